// The facade core's state rules and routing, through IHRVApi, in the states
// that need no lower client: before Init, after a refused Init, with an
// unknown mode, and in internet mode without a CA file (the client cannot
// start).
// Colocation mode against the platform is in the end-to-end tests.
#include "facade/zyl_impl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "coloc/core/log_capture.h"
#include "coloc/core/memory_pool.h"
#include "facade/recording_hrv_spi.h"
#include "facade/zyl_spi_manager.h"
#include "orvane/zyl/hrv_api.h"
#include "sim/temp_home.h"

namespace {

namespace zyl = ::orvane::zyl;
using zyl::IHRVApi;

struct Operation {
  const char* name;
  bool colocation_only;
  std::function<int()> call;
};

// Every operation but Init, Release, GetVersion, GetTaskID and FreeMemory,
// with well-formed arguments.
std::vector<Operation> AllOperations() {
  static zyl::IHRVKlineSpi kline_spi;
  static zyl::IHRVSnapshotSpi snapshot_spi;
  static zyl::IHRVOrderQueueSpi order_queue_spi;
  static zyl::IHRVTickExecutionSpi tick_execution_spi;
  static zyl::IHRVTickOrderSpi tick_order_spi;
  static zyl::IHRVCodeTableSpi code_table_spi;
  static zyl::IHRVSecuritiesInfoSpi securities_info_spi;
  static zyl::IHRVExFactorSpi ex_factor_spi;
  static zyl::IHRVFactorSpi factor_spi;
  static zyl::IHRVThirdInfoSpi third_info_spi;
  static zyl::IHRVHistorySpi history_spi;
  static zyl::SubscribeItem subscribe_item{zyl::kSSE, zyl::k1MinKline, "600000", 0};
  static zyl::SubFactorItem factor_item{"style", "value", "pe"};
  static zyl::SubCodeTableItem code_item{zyl::kSSE, "600000"};
  static zyl::ReqHistoryItem history_item{zyl::kSSE, "600000"};
  return {
      {"UpdatePassWord", false, [] { return IHRVApi::UpdatePassWord(zyl::UpdatePassWordReq{}); }},
      {"Subscribe", false, [] { return IHRVApi::Subscribe(&subscribe_item, 1); }},
      {"UnSubscribe", false, [] { return IHRVApi::UnSubscribe(&subscribe_item, 1); }},
      {"SubFactor", false, [] { return IHRVApi::SubFactor(&factor_item, 1); }},
      {"UnSubFactor", false, [] { return IHRVApi::UnSubFactor(&factor_item, 1); }},
      {"QueryKline", false,
       [] {
         zyl::ReqKline req{};
         req.cyc_type = zyl::MDDayKline;
         return IHRVApi::QueryKline(&kline_spi, req);
       }},
      {"QuerySnapshot", false,
       [] { return IHRVApi::QuerySnapshot(&snapshot_spi, zyl::ReqDefault{}); }},
      {"QueryOrderQueue", true,
       [] { return IHRVApi::QueryOrderQueue(&order_queue_spi, zyl::ReqDefault{}); }},
      {"QueryTickExecution", true,
       [] { return IHRVApi::QueryTickExecution(&tick_execution_spi, zyl::ReqDefault{}); }},
      {"QueryTickOrder", true,
       [] { return IHRVApi::QueryTickOrder(&tick_order_spi, zyl::ReqDefault{}); }},
      {"QueryCodeTable", false, [] { return IHRVApi::QueryCodeTable(&code_table_spi); }},
      {"QuerySecuritiesInfo", false,
       [] { return IHRVApi::QuerySecuritiesInfo(&securities_info_spi, &code_item, 1); }},
      {"QueryExFactorTable", false,
       [] { return IHRVApi::QueryExFactorTable(&ex_factor_spi, "600000.sh"); }},
      {"QueryFactor", false, [] { return IHRVApi::QueryFactor(&factor_spi, zyl::ReqFactor{}); }},
      {"SetThirdInfoParam", false,
       [] { return IHRVApi::SetThirdInfoParam(7, "function_id", "f1"); }},
      {"QueryThirdInfo", false, [] { return IHRVApi::QueryThirdInfo(&third_info_spi, 7); }},
      {"ReplayKline", true,
       [] {
         zyl::ReqReplayKline req{};
         req.cyc_type = zyl::MD1MinKline;
         req.items = &history_item;
         req.item_cnt = 1;
         return IHRVApi::ReplayKline(&history_spi, req);
       }},
      {"ReplayRequest", true,
       [] {
         zyl::ReqReplay req{};
         req.data_type = zyl::kReplaySnapshot;
         req.items = &history_item;
         req.item_cnt = 1;
         return IHRVApi::ReplayRequest(&history_spi, req);
       }},
      {"CancelTask", true, [] { return IHRVApi::CancelTask(1); }},
  };
}

zyl::Cfg SomeCfg() {
  zyl::Cfg cfg{};
  std::strcpy(cfg.server_vip, "127.0.0.1");
  cfg.port = 1;
  std::strcpy(cfg.username, "trader01");
  std::strcpy(cfg.password, "Secret#2024");
  return cfg;
}

class ZylImplTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(IHRVApi::Release(), zyl::kSuccess);
    zyl::ZylImpl::SetTempArrayFailureForTesting(false);
  }

  static size_t CountText(coloc_test::ScopedLogCapture& log, uint32_t code,
                          const std::string& text) {
    size_t n = 0;
    for (const auto& line : log.WithCode(code)) n += line.text == text ? 1 : 0;
    return n;
  }

  facade_test::RecordingHrvSpi spi_;
};

TEST_F(ZylImplTest, BeforeInitOnlyTheFreeStandingFunctionsWork) {
  for (const Operation& op : AllOperations()) {
    EXPECT_EQ(op.call(), zyl::kUnInited) << op.name;
  }
  EXPECT_STREQ(IHRVApi::GetVersion(), "V4.2.0.230121-rc3.5-QOVU");
  EXPECT_EQ(IHRVApi::GetVersion(), IHRVApi::GetVersion());
  EXPECT_GT(IHRVApi::GetTaskID(), 0);
  IHRVApi::FreeMemory(nullptr);
  EXPECT_EQ(IHRVApi::Release(), zyl::kSuccess);
}

TEST_F(ZylImplTest, NullCallbackObjectIsRefusedAndChangesNothing) {
  EXPECT_EQ(IHRVApi::Init(nullptr, SomeCfg(), zyl::kColocationMode), zyl::kNullSpi);
  EXPECT_EQ(IHRVApi::Init(nullptr, SomeCfg(), 3), zyl::kNullSpi);
  EXPECT_FALSE(zyl::ZylImpl::GetRef().inited());
  EXPECT_EQ(IHRVApi::Subscribe(nullptr, 0), zyl::kUnInited);
}

// An unknown mode leaves the facade initialised until Release: no client
// runs, so a further Init fails and starts nothing, and every operation is
// illegal in that mode.
TEST_F(ZylImplTest, UnknownModeIsIllegalUntilRelease) {
  EXPECT_EQ(IHRVApi::Init(&spi_, SomeCfg(), 3), zyl::kIllegalMode);
  EXPECT_TRUE(zyl::ZylImpl::GetRef().inited());
  coloc_test::ScopedLogCapture log;
  EXPECT_EQ(IHRVApi::Init(&spi_, SomeCfg(), zyl::kColocationMode), zyl::kFailure);
  EXPECT_EQ(IHRVApi::Init(nullptr, SomeCfg(), zyl::kColocationMode), zyl::kFailure);
  EXPECT_EQ(
      CountText(log, 345014, "Init called again after a failed Init; call Release before Init."),
      2u);
  EXPECT_EQ(zyl::ZylImpl::GetRef().mode(), 3);
  for (const Operation& op : AllOperations()) {
    EXPECT_EQ(op.call(), zyl::kIllegalMode) << op.name;
  }
  EXPECT_EQ(IHRVApi::Release(), zyl::kSuccess);
  EXPECT_FALSE(zyl::ZylImpl::GetRef().inited());
  for (const Operation& op : AllOperations()) {
    EXPECT_EQ(op.call(), zyl::kUnInited) << op.name;
  }
}

// Without a CA file the internet client cannot start: Init fails and the
// facade stays initialised in internet mode until Release; no
// query leaves an adapter behind.
TEST_F(ZylImplTest, InternetModeInitFailureStaysInitialised) {
  sim::TempHome home;
  EXPECT_EQ(IHRVApi::Init(&spi_, SomeCfg(), zyl::kInternetMode), zyl::kFailure);
  // Still initialised: a second Init changes nothing and fails.
  EXPECT_EQ(IHRVApi::Init(&spi_, SomeCfg(), zyl::kColocationMode), zyl::kFailure);
  EXPECT_EQ(zyl::ZylImpl::GetRef().mode(), zyl::kInternetMode);

  const size_t adapters = zyl::ZylSpiManager::GetRef().QueryCount();
  for (const Operation& op : AllOperations()) {
    const int result = op.call();
    if (op.colocation_only) {
      EXPECT_EQ(result, zyl::kIllegalMode) << op.name;
    } else {
      EXPECT_LT(result, 0) << op.name;
      EXPECT_NE(result, zyl::kIllegalMode) << op.name;
    }
  }
  EXPECT_EQ(zyl::ZylSpiManager::GetRef().QueryCount(), adapters);
}

// Internet mode refuses a whole subscription for one data type it does not
// know, before anything reaches the client; only the low 32 bits count.
TEST_F(ZylImplTest, InternetSubscriptionChecksEveryDataType) {
  sim::TempHome home;
  ASSERT_EQ(IHRVApi::Init(&spi_, SomeCfg(), zyl::kInternetMode), zyl::kFailure);
  struct Case {
    bool subscribe;
    std::vector<uint64_t> flags;
    int result;
    uint32_t code;     // of the warning; 0 none
    std::string text;  // of the warning
  };
  const Case cases[] = {
      {true, {3, 21}, zyl::kParamIllegal, 345008, "Subscribe req 1th flag <21> is not support"},
      {false, {21}, zyl::kParamIllegal, 345010, "UnSubscribe req 0th flag <21> is not support"},
      {true,
       {(uint64_t{1} << 32) + 22},
       zyl::kParamIllegal,
       345008,
       "Subscribe req 0th flag <4294967318> is not support"},
      // Accepted, so they reach the client, which has not started.
      {true, {0, 20, (uint64_t{1} << 32) + 1}, zyl::kFailure, 0, ""},
      {false, {}, zyl::kFailure, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    coloc_test::ScopedLogCapture log;
    std::vector<zyl::SubscribeItem> items(c.flags.size());
    for (size_t i = 0; i < c.flags.size(); ++i) items[i] = {zyl::kSSE, c.flags[i], "600000", 1};
    const auto count = static_cast<uint32_t>(items.size());
    EXPECT_EQ(c.subscribe ? IHRVApi::Subscribe(items.data(), count)
                          : IHRVApi::UnSubscribe(items.data(), count),
              c.result);
    if (c.code != 0) {
      const auto warnings = log.WithCode(c.code);
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0].level, wug::log::kWarn);
      EXPECT_EQ(warnings[0].title, "ZYL param check");
      EXPECT_EQ(warnings[0].function, c.subscribe ? "Subscribe" : "UnSubscribe");
      EXPECT_EQ(warnings[0].text, c.text);
    }
  }
}

TEST_F(ZylImplTest, NullItemArrayWithItemsIsAParameterError) {
  sim::TempHome home;
  ASSERT_EQ(IHRVApi::Init(&spi_, SomeCfg(), zyl::kInternetMode), zyl::kFailure);
  zyl::IHRVSecuritiesInfoSpi securities_info_spi;
  EXPECT_EQ(IHRVApi::Subscribe(nullptr, 1), zyl::kParamIllegal);
  EXPECT_EQ(IHRVApi::UnSubscribe(nullptr, 2), zyl::kParamIllegal);
  EXPECT_EQ(IHRVApi::SubFactor(nullptr, 1), zyl::kParamIllegal);
  EXPECT_EQ(IHRVApi::UnSubFactor(nullptr, 1), zyl::kParamIllegal);
  // A count of 0 goes on to the client.
  EXPECT_EQ(IHRVApi::SubFactor(nullptr, 0), zyl::kFailure);
}

// Blocks carry the pool they came from: the application returns them after
// Release, whatever mode the facade was initialised in since.
TEST_F(ZylImplTest, FreeMemoryWorksAfterReleaseInEitherMode) {
  ASSERT_TRUE(ozm::wjp::MemoryPool::Init());
  const uint64_t outstanding = ozm::wjp::MemoryPool::Stats().outstanding;
  void* first = ozm::wjp::MemoryPool::NewMemory(97);
  void* second = ozm::wjp::MemoryPool::NewMemory(106);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);

  ASSERT_EQ(IHRVApi::Init(&spi_, SomeCfg(), zyl::kInternetMode), zyl::kFailure);
  IHRVApi::FreeMemory(first);
  IHRVApi::FreeMemory(nullptr);
  EXPECT_EQ(IHRVApi::Release(), zyl::kSuccess);
  IHRVApi::FreeMemory(second);
  IHRVApi::FreeMemory(nullptr);
  EXPECT_EQ(ozm::wjp::MemoryPool::Stats().outstanding, outstanding);
}

// Init and Release race each other and the operations; every result is one
// the state rules allow, and the facade ends released.
TEST_F(ZylImplTest, LifecycleIsSerialisedAgainstConcurrentCalls) {
  std::atomic<bool> stop{false};
  std::atomic<int> unexpected{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        // kFailure when the other thread's Init came first.
        const int r = IHRVApi::Init(&spi_, SomeCfg(), 3);
        if (r != zyl::kIllegalMode && r != zyl::kFailure) ++unexpected;
        IHRVApi::Release();
      }
    });
  }
  threads.emplace_back([&] {
    const zyl::SubscribeItem item{zyl::kSSE, zyl::k1MinKline, "600000", 0};
    while (!stop) {
      const int r = IHRVApi::Subscribe(&item, 1);
      if (r != zyl::kUnInited && r != zyl::kIllegalMode) ++unexpected;
    }
  });
  threads[0].join();
  threads[1].join();
  stop = true;
  threads[2].join();
  EXPECT_EQ(unexpected, 0);
  EXPECT_FALSE(zyl::ZylImpl::GetRef().inited());
}

}  // namespace
