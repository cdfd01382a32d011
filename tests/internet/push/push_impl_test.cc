// PushImpl::Init when one of its members cannot be created: each member has
// its own line and code, and Init fails before anything connects.
#include "internet/push/push_impl.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "coloc/core/log_capture.h"
#include "internet/core/check_permission.h"
#include "internet/core/hide_cfg.h"
#include "internet/core/indicator_collect.h"
#include "internet/core/session.h"

namespace {

namespace tevn = ::ozm::tevn;

TEST(PushImplTest, EachMemberThatCannotBeCreatedFailsInitWithItsOwnCode) {
  const char* const members[] = {
      "event_",
      "handle_file",
      "push_request_cache_",
      "push_send_request_",
      "codelist_handle_",
      "other_request_cache_",
      "push_decoder_",
      "thread_group_ptr_",
      "timer_ptr_",
      "thread_group_timeout_ptr_",
      "timer_timeout_ptr_",
  };
  for (int i = 0; i < static_cast<int>(std::size(members)); ++i) {
    coloc_test::ScopedLogCapture log;
    auto session = std::make_shared<tevn::Session>();
    auto push = std::make_shared<tevn::PushImpl>(session, std::make_shared<tevn::CheckPermission>(),
                                                 std::make_shared<tevn::IndicatorCollect>(session));
    tevn::PushImpl::FailMemberCreationForTesting(i);
    EXPECT_EQ(push->Init(nullptr, tevn::Cfg{}, tevn::HideCfg{}), -100) << members[i];
    tevn::PushImpl::FailMemberCreationForTesting(-1);
    int init_lines = 0;
    for (const auto& line : log.lines()) {
      if (line.code >= 20500 && line.code <= 20513) {
        ++init_lines;
        EXPECT_EQ(line.code, 20500u + i) << members[i];
        EXPECT_EQ(line.level, wug::log::kError);
        EXPECT_EQ(line.title, "Init check");
        EXPECT_EQ(line.text, std::string(members[i]) + " create failed, Init failed");
      }
    }
    EXPECT_EQ(init_lines, 1) << members[i];
    // Nothing was started: no connection attempt, and Release copes with
    // the members that were never made.
    EXPECT_TRUE(log.WithCode(21504).empty()) << members[i];
    EXPECT_EQ(push->Release(), 0);
  }
}

}  // namespace
