// The service start and release of the core, driven directly on the test's
// thread with stand-in components; no UMS and no Init involved.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "coloc/core/auth_store.h"
#include "coloc/core/fake_components.h"
#include "coloc/core/impl.h"
#include "coloc/core/output_impl.h"
#include "log_capture.h"

namespace {

using coloc_test::FakeFactories;
using coloc_test::FakeScript;
using coloc_test::Journal;
using ozm::wjp::Impl;

// Six services: two TCP, of which p2 has Enable false, two QTCP of which only q1 sets
// QueryMaxPoints, one RTCP, and one FPGA without instances. Per the tests below, the push set and
// the securities service each receive 2 records and the query engine gets q1's settings. Union
// types mix numbers and strings.
constexpr const char* kFullList = R"({
  "DataAuthority": {"UnionType": [1, "2", 23, 40], "Factor": ["style:value{pe;pb}"],
                    "TripartiteInfo": ["t1"]},
  "AuthService": [
    {"ChannelMode": "TCP", "Name": "p1", "Instance": ["a"]},
    {"ChannelMode": "TCP", "Name": "p2", "Instance": ["b"], "Enable": false},
    {"ChannelMode": "QTCP", "Name": "q1", "Instance": [], "QueryMaxPoints": 50},
    {"ChannelMode": "QTCP", "Name": "q2", "Instance": []},
    {"ChannelMode": "RTCP", "Name": "r1", "Instance": ["c"]},
    {"ChannelMode": "FPGA", "Name": "f1"}
  ]})";

// Records the logon summary into the journal, so its place among the
// components' calls shows.
class SummarySpi : public ozm::wjp::IOZMSpi {
 public:
  explicit SummarySpi(Journal* journal) : journal_(journal) {}
  // Joins the three permission texts with '/', so an empty push list shows as "OnLogon:/..." in
  // the journal.
  void OnLogon(ozm::wjp::LogonResponse rsp) override {
    journal_->Add(std::string("OnLogon:") + rsp.push_permission + "/" + rsp.query_permission + "/" +
                  rsp.replay_permission);
  }

 private:
  Journal* journal_;
};

// Plugs the fake factories into the process-wide core and routes the logon summary to SummarySpi,
// so every component call and the summary land in one journal.
class ImplServiceTest : public ::testing::Test {
 protected:
  // Reset first, so authority texts left by other tests cannot shape this test's records.
  void SetUp() override {
    ozm::wjp::AuthStore::ResetForTesting();
    impl_.SetComponentFactoriesForTesting(FakeFactories(&journal_, &script_));
    ozm::wjp::OutputImpl::Init(&spi_, false);
  }
  // Releases before restoring the built-in factories, so components made through the fakes are
  // stopped while their journal and script still exist.
  void TearDown() override {
    impl_.ReleaseService();
    impl_.SetComponentFactoriesForTesting(ozm::wjp::BuiltInComponentFactories());
    ozm::wjp::OutputImpl::Release();
    ozm::wjp::AuthStore::ResetForTesting();
  }

  // Joins title and text as "title | text", the form every expected line below uses.
  std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    for (const auto& line : capture_.lines()) texts.push_back(line.title + " | " + line.text);
    return texts;
  }
  bool Logged(const std::string& line) {
    const auto texts = Texts();
    return std::find(texts.begin(), texts.end(), line) != texts.end();
  }

  // The core is a single shared object, so counts such as started_services carry over between
  // tests. Tests compare against values read at their own start.
  Impl& impl_ = Impl::GetRef();
  Journal journal_;
  FakeScript script_;
  // Declared after journal_, so the journal exists when its address is taken here.
  SummarySpi spi_{&journal_};
  coloc_test::ScopedLogCapture capture_;
};

TEST_F(ImplServiceTest, StartsEveryListedKindAfterTheSummary) {
  // Outside states 7 and 11 the texts are only stored.
  impl_.OnGetServiceInfo("tok-1", kFullList);
  // The token stored with the list is later passed to the history engine's Init, as
  // "history.Init:tok-1" shows.
  EXPECT_EQ(impl_.GetToken(), "tok-1");
  const uint16_t started_before = impl_.started_services();

  ASSERT_TRUE(impl_.StartService(kFullList));

  // The summary reaches the application before any component starts. Components then start in
  // push, query, history, securities order, and only q1's settings reach the query engine.
  EXPECT_EQ(
      journal_.entries(),
      (std::vector<std::string>{"OnLogon:1|2/1|2|23|40/1|2", "push.Init:2", "query.Init:q1:1000",
                                "history.Init:tok-1", "securities.Init:2"}));
  // Four components start, yet the count rises by 3.
  EXPECT_EQ(impl_.started_services(), started_before + 3);
  const uint64_t channels = impl_.GetUserChannels();
  EXPECT_NE(channels & ozm::wjp::kChannelModeTcp, 0u);
  EXPECT_NE(channels & ozm::wjp::kChannelModeQtcp, 0u);
  EXPECT_NE(channels & ozm::wjp::kChannelModeRtcp, 0u);
  EXPECT_TRUE(impl_.securities_info_switch());

  const ozm::wjp::ServiceComponents running = impl_.GetComponents();
  EXPECT_TRUE(running.push && running.query && running.history && running.securities_info);

  // Per these expectations, the query settings take the first QTCP entry's name and point limit,
  // and the authority texts in '%'-terminated form.
  const auto settings = impl_.GetQuerySettingsForTesting();
  EXPECT_EQ(settings.service_name, "q1");
  EXPECT_EQ(settings.query_max_points, 50);
  EXPECT_EQ(settings.union_types, "1%2%23%40%");
  EXPECT_EQ(settings.factor_permissions, "style:value{pe;pb}%");
  EXPECT_EQ(settings.channel_type, "QTCP");
  EXPECT_EQ(settings.source_from, 1);
  EXPECT_EQ(settings.user_channels & ozm::wjp::kChannelModeQtcp, ozm::wjp::kChannelModeQtcp);
  ASSERT_FALSE(settings.thirdinfo_function_ids.empty());
  EXPECT_EQ(settings.thirdinfo_function_ids.back(), "t1");
  EXPECT_EQ(impl_.GetReplaySettingsForTesting().sourceFrom, 1);

  const ozm::wjp::LogonResponse summary = impl_.GetLogonResponse();
  // The braced values become one entry each, and pb comes before pe even though the input lists pe
  // first.
  EXPECT_EQ(summary.factor_permission,
            (std::vector<std::string>{"style:value:pb", "style:value:pe"}));

  const std::vector<std::string> expected_order = {
      "Init | Begin to start ums auth service",
      "Init TCP | tcp auth service init success",
      "Init TCP | tcp query auth service init success",
      "Init TCP | tcp replay auth service init success",
      "Init TCP | Wjs tcp auth service init success",
      "Init | ums auth service start complete",
  };
  const auto texts = Texts();
  auto at = texts.begin();
  // Each search starts from the previous match, so these lines must appear in this order, with
  // others allowed between them.
  for (const std::string& line : expected_order) {
    at = std::find(at, texts.end(), line);
    ASSERT_NE(at, texts.end()) << line;
  }
}

TEST_F(ImplServiceTest, KindsTheBuildLacksCountAsNotStarted) {
  // With no factories set, no component can be made. Each kind logs that it is unavailable and
  // that its init failed, yet the start as a whole still returns true.
  impl_.SetComponentFactoriesForTesting(ozm::wjp::ComponentFactories{});
  const uint16_t started_before = impl_.started_services();

  ASSERT_TRUE(impl_.StartService(kFullList));

  EXPECT_EQ(impl_.started_services(), started_before);
  for (const char* line : {
           "wjp | tcp service is not available in this build.",
           "Init TCP | tcp auth service init fail",
           "wjp | tcp query service is not available in this build.",
           "Init TCP | tcp query auth service init fail",
           "wjp | tcp replay service is not available in this build.",
           "Init TCP | tcp replay auth service init fail",
           "wjp | securities information service is not available in this build.",
           "Init TCP | Wjs tcp auth service init fail",
           "Init | ums auth service start complete",
       }) {
    EXPECT_TRUE(Logged(line)) << line;
  }
  const ozm::wjp::ServiceComponents running = impl_.GetComponents();
  // None of the four component slots is filled.
  EXPECT_FALSE(running.push || running.query || running.history || running.securities_info);
  // The summary still reached the application.
  EXPECT_EQ(journal_.Count("OnLogon:1|2/1|2|23|40/1|2"), 1u);
}

TEST_F(ImplServiceTest, AFailedStepIsReportedAndTheOthersGoOn) {
  // Push and history fail while query and securities succeed, and the count rises by 1.
  script_.push_init = false;
  script_.history_init = false;
  const uint16_t started_before = impl_.started_services();
  ASSERT_TRUE(impl_.StartService(kFullList));
  EXPECT_EQ(impl_.started_services(), started_before + 1);
  EXPECT_TRUE(Logged("Init TCP | tcp auth service init fail"));
  EXPECT_TRUE(Logged("Init TCP | tcp query auth service init success"));
  EXPECT_TRUE(Logged("Init TCP | tcp replay auth service init fail"));
  // What was made is kept, so that the next release stops it.
  EXPECT_TRUE(impl_.GetComponents().push);
}

TEST_F(ImplServiceTest, UnreadableListStopsBeforeAnyService) {
  // Broken syntax and two lists the parser rejects. Each must log a parse error and stop before
  // the start completes.
  for (const char* text : {"{not json", R"({"DataAuthority":{"UnionType":[]},"AuthService":[]})",
                           R"({"DataAuthority":{"UnionType":[],"Factor":["bad"]},)"
                           R"("AuthService":[{"ChannelMode":"TCP","Instance":[]}]})"}) {
    capture_.Clear();
    EXPECT_FALSE(impl_.StartService(text)) << text;
    bool parse_error = false;
    for (const auto& line : capture_.lines()) {
      parse_error |= line.title == "Parse Error" && line.level == wug::log::kError &&
                     line.text.rfind("parse ums service info, error <", 0) == 0;
    }
    EXPECT_TRUE(parse_error) << text;
    EXPECT_FALSE(Logged("Init | ums auth service start complete")) << text;
  }
  // Across all three attempts nothing reached any fake, not even the logon summary.
  EXPECT_TRUE(journal_.entries().empty());
}

TEST_F(ImplServiceTest, SecondStartFindsTheRunningComponents) {
  ASSERT_TRUE(impl_.StartService(kFullList));
  capture_.Clear();
  // The second start finds every component in place. It logs error level for push and securities
  // and warn level for query and replay.
  ASSERT_TRUE(impl_.StartService(kFullList));
  struct Expected {
    uint32_t level;
    const char* text;
  };
  const Expected expected[] = {
      {wug::log::kError, "tcp instance is already created."},
      {wug::log::kWarn, "tcp query instance is already created."},
      {wug::log::kWarn, "tcp replay instance is already created."},
      {wug::log::kError, "wjs query instance is already created."},
  };
  for (const Expected& e : expected) {
    bool found = false;
    for (const auto& line : capture_.lines()) {
      found |= line.title == "wjp" && line.text == e.text && line.level == e.level;
    }
    EXPECT_TRUE(found) << e.text;
  }
  // Still one push Init after two starts, so no second push set was made.
  EXPECT_EQ(journal_.Count("push.Init:2"), 1u);
}

TEST_F(ImplServiceTest, ReleaseDetachesEachComponentBeforeStoppingIt) {
  ASSERT_TRUE(impl_.StartService(kFullList));
  bool push_still_attached = true;
  // Reads the core's push slot while the push set is releasing; a null slot shows the core
  // detached the component before calling Release.
  script_.on_push_release = [&] { push_still_attached = impl_.GetComponents().push != nullptr; };
  journal_.Clear();
  capture_.Clear();

  impl_.ReleaseService();
  // The hook must not outlive this frame: the fixture releases again later.
  script_.on_push_release = nullptr;

  EXPECT_FALSE(push_still_attached);
  // Release follows the same order as start.
  EXPECT_EQ(journal_.entries(),
            (std::vector<std::string>{"push.Release", "query.Release", "history.Release",
                                      "securities.Release"}));
  const auto texts = Texts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts.front(), "wjp | ReleaseService start");
  EXPECT_EQ(texts.back(), "wjp | ReleaseService end");

  // The lists went with the release: a smaller list starts only its own.
  journal_.Clear();
  // One TCP entry with empty authority lists. Per the summary below, push now has no codes, while
  // query and replay still show the codes from the first start, because only the push kind was
  // fetched again. Only push and securities start.
  ASSERT_TRUE(impl_.StartService(R"({"DataAuthority":{"UnionType":[],"Factor":[]},)"
                                 R"("AuthService":[{"ChannelMode":"TCP","Instance":[]}]})"));
  EXPECT_EQ(journal_.entries(), (std::vector<std::string>{"OnLogon:/1|2|23|40/1|2", "push.Init:1",
                                                          "securities.Init:1"}));
}

}  // namespace
