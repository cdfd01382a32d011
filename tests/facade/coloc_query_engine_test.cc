// ColocQueryEngine::QueryStockInfo without a running colocation client: what
// it refuses itself, how a refusal of the client comes back, and that a
// taken task id never costs the query registered under it. The answers of a
// running client are tested end to end in facade_e2e.
#include "facade/coloc_query_engine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "coloc/core/log_capture.h"
#include "facade/coloc_query_secur_info_spi.h"
#include "facade/pool_seam.h"
#include "facade/recording_securities_info_spi.h"
#include "facade/task_id.h"
#include "facade/zyl_spi_manager.h"
#include "ozm/wjp/ozm_records.h"

namespace {

namespace zyl = ::orvane::zyl;
namespace wjp = ::ozm::wjp;
using facade_test::ColocPoolTest;
using facade_test::RecordingSecuritiesInfoSpi;

zyl::SubCodeTableItem Item(int32_t market, const char* code) {
  zyl::SubCodeTableItem item{};
  item.market = market;
  std::strncpy(item.security_code, code, sizeof(item.security_code));
  return item;
}

// Task ids are taken from one process-wide counter; the next one the
// engine will take is the one after this.
uint64_t LastTaskId() { return zyl::ZylTaskIdManager::GetRef().GetQueryTaskId(); }

using ColocQueryEngineTest = ColocPoolTest;

TEST_F(ColocQueryEngineTest, RefusalsComeBackAsPublicCodesAndLeaveNoEntry) {
  RecordingSecuritiesInfoSpi app;
  const zyl::SubCodeTableItem item = Item(zyl::kSSE, "600000");
  struct Case {
    const char* name;
    const zyl::IHRVSecuritiesInfoSpi* spi;
    const zyl::SubCodeTableItem* items;
    uint32_t count;
    int expected;
    bool takes_task_id;  // whether the query got as far as the client
  };
  const Case cases[] = {
      {"null callback object", nullptr, &item, 1, zyl::kParamIllegal, false},
      {"null items with a count", &app, nullptr, 2, zyl::kParamIllegal, false},
      // The client is not running in this program: its -100 stays -100.
      {"client not running", &app, &item, 1, zyl::kFailure, true},
      {"no items, client not running", &app, nullptr, 0, zyl::kFailure, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t entries_before = zyl::ZylSpiManager::GetRef().QueryCount();
    const uint64_t before = LastTaskId();
    EXPECT_EQ(zyl::ColocQueryEngine::QueryStockInfo(c.spi, c.items, c.count), c.expected);
    EXPECT_EQ(LastTaskId(), before + (c.takes_task_id ? 2 : 1));
    EXPECT_EQ(zyl::ZylSpiManager::GetRef().QueryCount(), entries_before);
  }
  EXPECT_TRUE(app.securities().empty());
  EXPECT_TRUE(app.statuses().empty());
}

TEST_F(ColocQueryEngineTest, TakenTaskIdIsRefusedAndItsQueryKept) {
  coloc_test::ScopedLogCapture log;
  RecordingSecuritiesInfoSpi running_app;
  RecordingSecuritiesInfoSpi refused_app;
  // A query still waiting under the id the engine takes next.
  const uint64_t taken = LastTaskId() + 1;
  auto running = std::make_unique<zyl::ColocQuerySecurInfoSpi>(&running_app, taken);
  zyl::ColocQuerySecurInfoSpi* running_adapter = running.get();
  ASSERT_TRUE(zyl::ZylSpiManager::GetRef().SetQuerySpiMap(taken, std::move(running)));

  const zyl::SubCodeTableItem item = Item(zyl::kSZSE, "000001");
  EXPECT_EQ(zyl::ColocQueryEngine::QueryStockInfo(&refused_app, &item, 1), zyl::kFailure);
  const auto lines = log.WithCode(347602);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].module, "ColocQueryEngine");
  EXPECT_EQ(lines[0].function, "QueryStockInfo");

  // The waiting query's adapter is alive and still the registered one: its
  // answer reaches its own application and ends it.
  ASSERT_TRUE(zyl::ZylSpiManager::GetRef().HasQuerySpi(taken));
  auto* block = static_cast<char*>(wjp::MemoryPool::NewMemory(sizeof(wjp::RspQueryStatus) + 1));
  ASSERT_NE(block, nullptr);
  auto* status = reinterpret_cast<wjp::RspQueryStatus*>(block);
  status->error_msg = block + sizeof(wjp::RspQueryStatus);
  running_adapter->OnStatus(status);
  EXPECT_EQ(running_app.statuses().size(), 1u);
  EXPECT_FALSE(zyl::ZylSpiManager::GetRef().HasQuerySpi(taken));
  EXPECT_TRUE(refused_app.statuses().empty());
}

}  // namespace
