// The colocation client as an application sees it: IOZMApi, IOZMSpi and the
// per-query callback interfaces, and the UMS client OBXClient.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include "ozm/ums/obx_client.h"
#include "ozm/wjp/ozm_api.h"
#include "ozm/wjp/ozm_records.h"
#include "ozm/wjp/ozm_spi.h"

namespace {

using namespace ozm::wjp;

// Exact signatures, parameter types and constness included.
static_assert(std::is_same_v<decltype(&IOZMApi::GetVersion), const char* (*)()>);
// These are static member functions, so their addresses are plain function pointers; any change to
// a return type, parameter type or constness stops the build here.
static_assert(std::is_same_v<decltype(&IOZMApi::Init), int (*)(const IOZMSpi*, const Cfg&)>);
static_assert(std::is_same_v<decltype(&IOZMApi::Release), void (*)()>);
static_assert(std::is_same_v<decltype(&IOZMApi::FreeMemory), void (*)(void*)>);
static_assert(
    std::is_same_v<decltype(&IOZMApi::Subscribe), int (*)(const SubscribeItem*, uint32_t)>);
static_assert(
    std::is_same_v<decltype(&IOZMApi::UnSubscribe), int (*)(const SubscribeItem*, uint32_t)>);
static_assert(
    std::is_same_v<decltype(&IOZMApi::SubFactor), int (*)(const SubFactorItem*, uint32_t)>);
static_assert(
    std::is_same_v<decltype(&IOZMApi::UnSubFactor), int (*)(const SubFactorItem*, uint32_t)>);
static_assert(
    std::is_same_v<decltype(&IOZMApi::UpdatePassWord), int (*)(const UpdatePassWordItem&)>);
static_assert(
    std::is_same_v<decltype(&IOZMApi::QueryKline), int (*)(const IKlineSpi*, const ReqKline&)>);
static_assert(std::is_same_v<decltype(&IOZMApi::QueryTick),
                             int (*)(const ISnapshotSpi*, const ReqQueryDefault&)>);
static_assert(std::is_same_v<decltype(&IOZMApi::QueryOrderQueue),
                             int (*)(const IOrderQueueSpi*, const ReqQueryDefault&)>);
static_assert(std::is_same_v<decltype(&IOZMApi::QueryTickExecution),
                             int (*)(const ITickExecutionSpi*, const ReqQueryDefault&)>);
static_assert(std::is_same_v<decltype(&IOZMApi::QueryTickOrder),
                             int (*)(const ITickOrderSpi*, const ReqQueryDefault&)>);
static_assert(std::is_same_v<decltype(&IOZMApi::QueryCodeTable), int (*)(const ICodeTableSpi*)>);
static_assert(
    std::is_same_v<decltype(&IOZMApi::QueryStockInfo), int (*)(const IStockInfoSpi*, const char*)>);
static_assert(std::is_same_v<decltype(&IOZMApi::QueryExFactorTable),
                             int (*)(const IExFactorSpi*, const char*)>);
static_assert(std::is_same_v<decltype(&IOZMApi::Query30AvgVolume),
                             int (*)(const I30AvgVolumeSpi*, const Req30AvgVolume&)>);
static_assert(std::is_same_v<decltype(&IOZMApi::QueryFactor),
                             int (*)(const IFactorSpi*, const ReqQueryFactor&)>);
static_assert(std::is_same_v<decltype(&IOZMApi::SetThirdInfoParam),
                             int (*)(int64_t, std::string, std::string)>);
static_assert(
    std::is_same_v<decltype(&IOZMApi::QueryThirdInfo), int (*)(const IThirdInfoSpi*, int64_t)>);
static_assert(
    std::is_same_v<decltype(&IOZMApi::QuerySecuritiesInfo),
                   int (*)(const ISecuritiesInfoSpi*, const SubCodeTableItem*, uint32_t)>);
static_assert(std::is_same_v<decltype(&IOZMApi::ReplayKline),
                             int (*)(const IHistorySpi*, const ReqReplayKline&)>);
static_assert(std::is_same_v<decltype(&IOZMApi::ReplayRequest),
                             int (*)(const IHistorySpi*, const ReqReplay&)>);
static_assert(std::is_same_v<decltype(&IOZMApi::GetTaskID), int64_t (*)()>);
// The task id is taken by const reference, which the assert pins down as it does for the other
// parameters.
static_assert(std::is_same_v<decltype(&IOZMApi::CancelTask), int (*)(const int64_t&)>);

// The task states are plain constants of the record's int16_t field.
static_assert(kSuccess == 0 && kFailed == 1 && kTaskCancel == 2 && kTaskWaiting == 3);
// Success, failure and cancel end a task; kTaskWaiting, and any value outside the four constants,
// leave it running.
constexpr bool EndsTask(const RspTaskStatus& status) {
  return status.status == kSuccess || status.status == kFailed || status.status == kTaskCancel;
}

// Every callback, with the declared parameter types.
class AppSpi : public IOZMSpi {
 public:
  // Every override counts its call; the test checks that all seven are reached through the base
  // pointer.
  void OnLog(const int32_t& level, char* text, uint32_t len) override { ++calls; }
  void OnLogon(LogonResponse rsp) override { ++calls; }
  void OnIndicator(char* text, uint32_t len) override { ++calls; }
  void OnEvent(uint32_t level, uint32_t code, char* text, uint32_t len) override { ++calls; }
  void OnKLine(KLine* data, uint32_t count, uint16_t kline_type) override {
    ++calls;
    // The data handed to OnKLine, OnSnapshotDerive and OnFactor is returned with FreeMemory; the
    // test passes null, which the earlier test shows FreeMemory accepts.
    IOZMApi::FreeMemory(data);
  }
  void OnSnapshotDerive(MDSnapshotDerive* data, uint32_t count) override {
    ++calls;
    IOZMApi::FreeMemory(data);
  }
  void OnFactor(Factor* factor) override {
    ++calls;
    IOZMApi::FreeMemory(factor);
  }
  // Starts at 0 and grows by one per callback, whatever its arguments.
  int calls = 0;
};

// Empty bodies are enough: with override, each signature must match the interface exactly or the
// build fails, and the objects must be creatable to be passed to the queries.
class AppSnapshotSpi : public ISnapshotSpi {
 public:
  void OnMDSnapshot(MDQuerySnapshot* data, const uint32_t& count) override {}
  void OnMDIndexSnapshot(MDQueryIndexSnapshot* data, const uint32_t& count) override {}
  void OnMDHKTSnapshot(MDQueryHKTSnapshot* data, const uint32_t& count) override {}
  void OnMDOptionSnapshot(MDQueryOptionSnapshot* data, const uint32_t& count) override {}
  void OnMDFutureTick(MDQueryFutureSnapshot* data, const uint32_t& count) override {}
  void OnStatus(RspQueryStatus* status) override {}
};
class AppTickOrderSpi : public ITickOrderSpi {
 public:
  void OnMDTickOrder(MDTickOrder* data, const uint32_t& count) override {}
  void OnStatus(RspQueryStatus* status) override {}
};
class AppTickExecutionSpi : public ITickExecutionSpi {
 public:
  void OnMDTickExecution(MDTickExecution* data, const uint32_t& count) override {}
  void OnStatus(RspQueryStatus* status) override {}
};
class AppOrderQueueSpi : public IOrderQueueSpi {
 public:
  void OnMDOrderQueue(MDOrderQueue* data, const uint32_t& count) override {}
  void OnStatus(RspQueryStatus* status) override {}
};
class AppKlineSpi : public IKlineSpi {
 public:
  void OnMDKLine(MDQueryKline* data, const uint32_t& count, const uint16_t& kline_type) override {}
  void OnStatus(RspQueryStatus* status) override {}
};
class AppCodeTableSpi : public ICodeTableSpi {
 public:
  void OnMDCodeTable(MDCodeTable* data, const uint32_t& count) override {}
  void OnStatus(RspQueryStatus* status) override {}
};
class AppStockInfoSpi : public IStockInfoSpi {
 public:
  void OnMDStockInfo(MDStockInfo* data, const uint32_t& count) override {}
  void OnStatus(RspQueryStatus* status) override {}
};
class AppExFactorSpi : public IExFactorSpi {
 public:
  void OnMDExFactor(MDExFactorTable* data, const uint32_t& count) override {}
  void OnStatus(RspQueryStatus* status) override {}
};
class App30AvgVolumeSpi : public I30AvgVolumeSpi {
 public:
  void OnMD30AvgVolume(MD30AvgVolume* data, const uint32_t& count) override {}
  void OnStatus(RspQueryStatus* status) override {}
};
// Unlike the other query callbacks, its status callback takes RspFactorStatus.
class AppFactorSpi : public IFactorSpi {
 public:
  void OnFactor(Factor* data, const uint32_t& count) override {}
  void OnStatus(RspFactorStatus* status) override {}
};
// Its status callback takes RspThirdInfoStatus, another type of its own.
class AppThirdInfoSpi : public IThirdInfoSpi {
 public:
  void OnThirdInfo(ThirdInfoData* data, const uint32_t& count) override {}
  void OnStatus(RspThirdInfoStatus* status) override {}
};
class AppSecuritiesInfoSpi : public ISecuritiesInfoSpi {
 public:
  // The count comes by value here, where the other query callbacks take const uint32_t&.
  void OnMDSecuritiesInfo(MDCodeTableRecord* data, uint32_t count) override {}
  void OnStatus(RspQueryStatus* status) override {}
};
class AppHistorySpi : public IHistorySpi {
 public:
  // Replay callbacks carry the task id first, so several replays can share one callback object.
  void OnMDSnapshot(const int64_t& task_id, MDQuerySnapshot* data, const uint32_t& count) override {
  }
  void OnMDIndexSnapshot(const int64_t& task_id, MDQueryIndexSnapshot* data,
                         const uint32_t& count) override {}
  // Spelled OnMDHKSnapshot, unlike OnMDHKTSnapshot in ISnapshotSpi.
  void OnMDHKSnapshot(const int64_t& task_id, MDQueryHKTSnapshot* data,
                      const uint32_t& count) override {}
  void OnMDOptionSnapshot(const int64_t& task_id, MDQueryOptionSnapshot* data,
                          const uint32_t& count) override {}
  void OnMDTickExecution(const int64_t& task_id, MDTickExecution* data,
                         const uint32_t& count) override {}
  // The K-line type comes by value, unlike AppKlineSpi's const reference.
  void OnMDKline(const int64_t& task_id, KLine* data, const uint32_t& count,
                 uint16_t kline_type) override {}
  void OnRspTaskStatus(const int64_t& task_id, RspTaskStatus* status) override {
    // Recomputed on every status, so a later waiting status would set it back to false.
    ended = EndsTask(*status);
  }
  bool ended = false;
};

// The UMS callbacks take std::string values, not char pointers with lengths.
class AppUmsSpi : public ozm::ums::OBXClientSpi {
 public:
  void OnGetServiceInfo(const std::string& token, const std::string& service_info) override {}
  void OnError(uint32_t code, const std::string& text) override {}
  void OnLog(const std::string& level, const std::string& text) override {}
  void OnEvent(uint32_t code, const std::string& text) override {}
};

// Before Init every request is refused with its documented code and nothing
// blocks; the functions that need no Init work.
TEST(ColocApiTest, EveryFunctionCallableBeforeInit) {
  // Compares the full version text, so this line must change whenever the library's version string
  // does.
  EXPECT_STREQ(IOZMApi::GetVersion(), "V4.2.0.230121-rc3.5-QOVU");
  // The same pointer on each call, not a new string.
  EXPECT_EQ(IOZMApi::GetVersion(), IOZMApi::GetVersion());
  const int64_t first_id = IOZMApi::GetTaskID();
  // Each call returns a larger id, with no Init needed.
  EXPECT_GT(IOZMApi::GetTaskID(), first_id);
  // A null pointer must be accepted without effect.
  IOZMApi::FreeMemory(nullptr);

  const Cfg cfg;
  // A default Cfg has write_log set to 1.
  EXPECT_EQ(cfg.write_log, 1);
  // A null callback object makes Init return -97; Release is then called on a library that never
  // started and must return normally.
  EXPECT_EQ(IOZMApi::Init(nullptr, cfg), -97);
  IOZMApi::Release();

  SubscribeItem sub_items[1]{};
  SubFactorItem factor_items[1]{};
  // Subscribe, UnSubscribe, SubFactor, UnSubFactor and UpdatePassWord all return -100 before Init.
  EXPECT_EQ(IOZMApi::Subscribe(sub_items, 1), -100);
  EXPECT_EQ(IOZMApi::UnSubscribe(sub_items, 1), -100);
  EXPECT_EQ(IOZMApi::SubFactor(factor_items, 1), -100);
  EXPECT_EQ(IOZMApi::UnSubFactor(factor_items, 1), -100);
  UpdatePassWordItem password{};
  EXPECT_EQ(IOZMApi::UpdatePassWord(password), -100);

  AppKlineSpi kline_spi;
  AppSnapshotSpi snapshot_spi;
  AppOrderQueueSpi order_queue_spi;
  AppTickExecutionSpi tick_execution_spi;
  AppTickOrderSpi tick_order_spi;
  AppCodeTableSpi code_table_spi;
  AppStockInfoSpi stock_info_spi;
  AppExFactorSpi ex_factor_spi;
  App30AvgVolumeSpi avg_volume_spi;
  AppFactorSpi factor_spi;
  AppThirdInfoSpi third_info_spi;
  AppSecuritiesInfoSpi securities_info_spi;
  AppHistorySpi history_spi;
  const ReqKline kline_req{};
  const ReqQueryDefault default_req{};
  // Most queries return -98 before Init, with a valid callback object and an empty request.
  EXPECT_EQ(IOZMApi::QueryKline(&kline_spi, kline_req), -98);
  EXPECT_EQ(IOZMApi::QueryTick(&snapshot_spi, default_req), -98);
  EXPECT_EQ(IOZMApi::QueryOrderQueue(&order_queue_spi, default_req), -98);
  EXPECT_EQ(IOZMApi::QueryTickExecution(&tick_execution_spi, default_req), -98);
  EXPECT_EQ(IOZMApi::QueryTickOrder(&tick_order_spi, default_req), -98);
  EXPECT_EQ(IOZMApi::QueryCodeTable(&code_table_spi), -98);
  EXPECT_EQ(IOZMApi::QueryStockInfo(&stock_info_spi, "600000"), -98);
  EXPECT_EQ(IOZMApi::QueryExFactorTable(&ex_factor_spi, "600000"), -98);
  // Query30AvgVolume returns -100, not -98, as do QuerySecuritiesInfo, both replays and CancelTask
  // below.
  EXPECT_EQ(IOZMApi::Query30AvgVolume(&avg_volume_spi, Req30AvgVolume{}), -100);
  EXPECT_EQ(IOZMApi::QueryFactor(&factor_spi, ReqQueryFactor{}), -98);
  // first_id is used only as some id the library handed out, for the third-info calls and
  // CancelTask.
  EXPECT_EQ(IOZMApi::SetThirdInfoParam(first_id, "key", "value"), -98);
  EXPECT_EQ(IOZMApi::QueryThirdInfo(&third_info_spi, first_id), -98);
  SubCodeTableItem codes[1]{};
  EXPECT_EQ(IOZMApi::QuerySecuritiesInfo(&securities_info_spi, codes, 1), -100);
  EXPECT_EQ(IOZMApi::ReplayKline(&history_spi, ReqReplayKline{}), -100);
  EXPECT_EQ(IOZMApi::ReplayRequest(&history_spi, ReqReplay{}), -100);
  EXPECT_EQ(IOZMApi::CancelTask(first_id), -100);
}

// The library calls through the interfaces: overriding bodies are reached
// through base pointers, and default bodies accept what they are given.
TEST(ColocApiTest, CallbacksOverrideThroughTheInterface) {
  AppSpi app;
  IOZMSpi* spi = &app;
  char text[] = "line";
  spi->OnLog(2, text, 4);
  spi->OnLogon(LogonResponse{});
  spi->OnIndicator(text, 4);
  spi->OnEvent(1, 8, text, 4);
  // Null data with count 0; AppSpi still frees it, which FreeMemory allows.
  spi->OnKLine(nullptr, 0, 10000);
  spi->OnSnapshotDerive(nullptr, 0);
  spi->OnFactor(nullptr);
  // One count for each of the seven calls above.
  EXPECT_EQ(app.calls, 7);

  AppHistorySpi history;
  RspTaskStatus status{};
  // Cancel is one of the end states, so ended must become true.
  status.status = kTaskCancel;
  // Called through the base reference so that virtual dispatch reaches the override.
  static_cast<IHistorySpi&>(history).OnRspTaskStatus(1, &status);
  EXPECT_TRUE(history.ended);

  // OBXClient: refuses a start without a callback object, stops when idle.
  ozm::ums::OBXClient client;
  // Never passed to the client; creating it shows that AppUmsSpi overrides every pure function of
  // OBXClientSpi.
  AppUmsSpi ums_spi;
  (void)ums_spi;
  ozm::ums::Config config{};
  ozm::ums::OBXAuthInfo auth{};
  // Start refuses a null callback object and returns false.
  EXPECT_FALSE(client.Start(config, auth, nullptr));
  // Stop on a client that never started returns true.
  EXPECT_TRUE(client.Stop());
}

}  // namespace
