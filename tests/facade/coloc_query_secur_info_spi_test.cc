// ColocQuerySecurInfoSpi called directly, as the securities-information
// client calls it, with blocks from the colocation pool and the adapter
// registered the way the query engine registers it.
#include "facade/coloc_query_secur_info_spi.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "coloc/core/log_capture.h"
#include "coloc/core/memory_pool.h"
#include "facade/pool_seam.h"
#include "facade/recording_securities_info_spi.h"
#include "facade/task_id.h"
#include "facade/zyl_spi_manager.h"

namespace {

namespace zyl = ::orvane::zyl;
namespace wjp = ::ozm::wjp;
using facade_test::ColocPoolTest;
using facade_test::RecordingSecuritiesInfoSpi;
using facade_test::ScopedPoolSeam;

constexpr size_t kRecordSize = sizeof(wjp::MDCodeTableRecord);

// `count` records of bytes that differ from record to record and from byte
// to byte, in a colocation pool block as the client delivers them; a count
// of 0 still comes with a block.
wjp::MDCodeTableRecord* LowerRecords(uint32_t count, std::string* bytes) {
  const size_t size = count == 0 ? kRecordSize : count * kRecordSize;
  auto* block = static_cast<char*>(wjp::MemoryPool::NewMemory(size));
  EXPECT_NE(block, nullptr);
  bytes->clear();
  for (size_t i = 0; i < count * kRecordSize; ++i) {
    bytes->push_back(static_cast<char>((i * 7 + i / kRecordSize * 13 + 1) & 0xFF));
  }
  std::memcpy(block, bytes->data(), bytes->size());
  return reinterpret_cast<wjp::MDCodeTableRecord*>(block);
}

// A colocation query status: the 54-byte fixed part, then the text and a NUL.
wjp::RspQueryStatus* LowerStatus(int32_t error_code, const std::string& text) {
  auto* block =
      static_cast<char*>(wjp::MemoryPool::NewMemory(sizeof(wjp::RspQueryStatus) + text.size() + 1));
  EXPECT_NE(block, nullptr);
  auto* status = reinterpret_cast<wjp::RspQueryStatus*>(block);
  status->data_type = 23;
  std::strcpy(status->security_code, "600000.sh");
  status->error_code = error_code;
  status->msg_len = static_cast<uint16_t>(text.size());
  status->error_msg = block + sizeof(wjp::RspQueryStatus);
  std::memcpy(status->error_msg, text.data(), text.size());
  return status;
}

class ColocQuerySecurInfoSpiTest : public ColocPoolTest {
 protected:
  // A new adapter for `app`, owned by the registry under a fresh query task
  // id, as the engine leaves it before calling the client.
  zyl::ColocQuerySecurInfoSpi* NewRegisteredAdapter(RecordingSecuritiesInfoSpi* app) {
    task_id_ = zyl::ZylTaskIdManager::GetRef().GetQueryTaskId();
    auto adapter = std::make_unique<zyl::ColocQuerySecurInfoSpi>(app, task_id_);
    zyl::ColocQuerySecurInfoSpi* raw = adapter.get();
    EXPECT_TRUE(zyl::ZylSpiManager::GetRef().SetQuerySpiMap(task_id_, std::move(adapter)));
    return raw;
  }
  bool QueryEnded() const { return !zyl::ZylSpiManager::GetRef().HasQuerySpi(task_id_); }

  RecordingSecuritiesInfoSpi app_;
  uint64_t task_id_ = 0;
};

TEST_F(ColocQuerySecurInfoSpiTest, RecordsArriveByteForByteAndEndTheQuery) {
  for (const uint32_t count : {1u, 3u, 0u}) {
    SCOPED_TRACE(count);
    RecordingSecuritiesInfoSpi app;
    std::string sent;
    wjp::MDCodeTableRecord* lower = LowerRecords(count, &sent);
    ScopedPoolSeam seam;
    NewRegisteredAdapter(&app)->OnMDSecuritiesInfo(lower, count);

    const auto received = app.securities();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].count, count);
    EXPECT_EQ(received[0].bytes, sent);
    EXPECT_EQ(seam.sizes(), std::vector<uint64_t>{count * kRecordSize});
    EXPECT_TRUE(app.statuses().empty());
    EXPECT_TRUE(QueryEnded());
  }
}

TEST_F(ColocQuerySecurInfoSpiTest, StatusArrivesTranslatedWithoutSecurityCode) {
  struct Case {
    int32_t lower_code;
    std::string text;
    int32_t public_code;
  };
  const Case cases[] = {
      {0, "", zyl::kSuccess},
      {-96, "Query request param is error", zyl::kParamIllegal},
      {-93, "QTCP channel failed to logon successfully", zyl::kLogonFailed},
      // Not in the table: a failure, never a success.
      {-79, "odd", zyl::kFailure},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lower_code);
    RecordingSecuritiesInfoSpi app;
    NewRegisteredAdapter(&app)->OnStatus(LowerStatus(c.lower_code, c.text));

    const auto statuses = app.statuses();
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].error_code, c.public_code);
    EXPECT_EQ(statuses[0].text, c.text);
    EXPECT_EQ(statuses[0].msg_len, static_cast<int16_t>(c.text.size()));
    EXPECT_TRUE(statuses[0].text_in_block);
    EXPECT_EQ(statuses[0].data_type, 23);
    // A securities-information status names no single security.
    EXPECT_EQ(statuses[0].security_code, "");
    EXPECT_EQ(statuses[0].market, 0);
    EXPECT_TRUE(app.securities().empty());
    EXPECT_TRUE(QueryEnded());
  }
}

TEST_F(ColocQuerySecurInfoSpiTest, WithoutPoolBlockNothingReachesTheApplication) {
  coloc_test::ScopedLogCapture log;
  ScopedPoolSeam refuse_all(true);
  std::string sent;
  NewRegisteredAdapter(&app_)->OnMDSecuritiesInfo(LowerRecords(2, &sent), 2);
  EXPECT_TRUE(QueryEnded());
  const auto lines = log.WithCode(347617);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, wug::log::kError);
  EXPECT_EQ(lines[0].module, "ColocQuerySecurInfoSpi");
  EXPECT_EQ(lines[0].function, "OnMDSecuritiesInfo");
  EXPECT_EQ(lines[0].title, "OnMDSecuritiesInfo Error");
  EXPECT_EQ(lines[0].text, "NewMemory failed, size = 1110");

  NewRegisteredAdapter(&app_)->OnStatus(LowerStatus(-96, "Query request param is error"));
  EXPECT_TRUE(QueryEnded());
  EXPECT_EQ(log.WithCode(345901).size(), 1u);  // the status conversion's own line

  EXPECT_TRUE(app_.securities().empty());
  EXPECT_TRUE(app_.statuses().empty());
  // The fixture checks that both colocation blocks went back to the pool.
}

TEST_F(ColocQuerySecurInfoSpiTest, ThrowingApplicationCostsOneDeliveryAndALogLine) {
  coloc_test::ScopedLogCapture log;
  app_.set_throw(true);
  std::string sent;
  NewRegisteredAdapter(&app_)->OnMDSecuritiesInfo(LowerRecords(1, &sent), 1);
  EXPECT_TRUE(QueryEnded());
  NewRegisteredAdapter(&app_)->OnStatus(LowerStatus(-96, "x"));
  EXPECT_TRUE(QueryEnded());

  const auto lines = log.WithCode(347618);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].title, "OnMDSecuritiesInfo Error");
  EXPECT_EQ(lines[0].text, "delivery ended by an exception: application failure");
  EXPECT_EQ(lines[1].title, "OnStatus Error");
  EXPECT_EQ(app_.securities().size(), 1u);
  EXPECT_EQ(app_.statuses().size(), 1u);
}

}  // namespace
