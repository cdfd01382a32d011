// The public interface as an application sees it: IHRVApi, IHRVSpi and the
// per-query and replay callback interfaces, with the number sets' names.
#include "orvane/zyl/hrv_api.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>

#include "orvane/zyl/hrv_records.h"
#include "orvane/zyl/hrv_spi.h"
#include "orvane/zyl/hrv_types.h"

namespace {

using namespace orvane::zyl;

// Each assertion pins one static function of IHRVApi to its exact type, including return type and
// parameter constness, so a change to a declared signature stops this file from compiling instead
// of surfacing in an application. Taking &IHRVApi::X as a plain function pointer also requires
// every member named here to be static.
static_assert(std::is_same_v<decltype(&IHRVApi::GetVersion), const char* (*)()>);
// Init takes the callback object as a pointer to const, so a null pointer can be passed, as the
// first test does to get kNullSpi.
static_assert(
    std::is_same_v<decltype(&IHRVApi::Init), int (*)(const IHRVSpi*, const Cfg&, uint16_t)>);
static_assert(std::is_same_v<decltype(&IHRVApi::Release), int (*)()>);
// FreeMemory takes void*, so one function serves every pointer type; the test below also calls it
// with nullptr.
static_assert(std::is_same_v<decltype(&IHRVApi::FreeMemory), void (*)(void*)>);
static_assert(
    std::is_same_v<decltype(&IHRVApi::UpdatePassWord), int (*)(const UpdatePassWordReq&)>);
// Subscribe and UnSubscribe share one shape, a pointer to the first item plus a uint32_t count, so
// plain arrays pass without a container.
static_assert(
    std::is_same_v<decltype(&IHRVApi::Subscribe), int (*)(const SubscribeItem*, uint32_t)>);
static_assert(
    std::is_same_v<decltype(&IHRVApi::UnSubscribe), int (*)(const SubscribeItem*, uint32_t)>);
static_assert(
    std::is_same_v<decltype(&IHRVApi::SubFactor), int (*)(const SubFactorItem*, uint32_t)>);
static_assert(
    std::is_same_v<decltype(&IHRVApi::UnSubFactor), int (*)(const SubFactorItem*, uint32_t)>);
// Each query takes its own callback interface as its first argument; QueryKline alone has a
// ReqKline, and four queries share ReqDefault.
static_assert(
    std::is_same_v<decltype(&IHRVApi::QueryKline), int (*)(const IHRVKlineSpi*, const ReqKline&)>);
static_assert(std::is_same_v<decltype(&IHRVApi::QuerySnapshot),
                             int (*)(const IHRVSnapshotSpi*, const ReqDefault&)>);
static_assert(std::is_same_v<decltype(&IHRVApi::QueryOrderQueue),
                             int (*)(const IHRVOrderQueueSpi*, const ReqDefault&)>);
static_assert(std::is_same_v<decltype(&IHRVApi::QueryTickExecution),
                             int (*)(const IHRVTickExecutionSpi*, const ReqDefault&)>);
static_assert(std::is_same_v<decltype(&IHRVApi::QueryTickOrder),
                             int (*)(const IHRVTickOrderSpi*, const ReqDefault&)>);
// QueryCodeTable takes nothing but its callback object.
static_assert(std::is_same_v<decltype(&IHRVApi::QueryCodeTable), int (*)(const IHRVCodeTableSpi*)>);
static_assert(
    std::is_same_v<decltype(&IHRVApi::QuerySecuritiesInfo),
                   int (*)(const IHRVSecuritiesInfoSpi*, const SubCodeTableItem*, uint32_t)>);
// The ex-factor table is requested by a C string, which the test fills with a six-digit code.
static_assert(std::is_same_v<decltype(&IHRVApi::QueryExFactorTable),
                             int (*)(const IHRVExFactorSpi*, const char*)>);
static_assert(std::is_same_v<decltype(&IHRVApi::QueryFactor),
                             int (*)(const IHRVFactorSpi*, const ReqFactor&)>);
// SetThirdInfoParam is the only function here that takes std::string, both by value; the test
// passes string literals, which convert implicitly.
static_assert(std::is_same_v<decltype(&IHRVApi::SetThirdInfoParam),
                             int (*)(int64_t, std::string, std::string)>);
static_assert(
    std::is_same_v<decltype(&IHRVApi::QueryThirdInfo), int (*)(const IHRVThirdInfoSpi*, int64_t)>);
// Both replay functions deliver through IHRVHistorySpi, whose callbacks carry a task id.
static_assert(std::is_same_v<decltype(&IHRVApi::ReplayKline),
                             int (*)(const IHRVHistorySpi*, const ReqReplayKline&)>);
static_assert(std::is_same_v<decltype(&IHRVApi::ReplayRequest),
                             int (*)(const IHRVHistorySpi*, const ReqReplay&)>);
// GetTaskID and CancelTask use the same int64_t, so an id from the first can be passed straight to
// the second, as the first test does.
static_assert(std::is_same_v<decltype(&IHRVApi::GetTaskID), int64_t (*)()>);
static_assert(std::is_same_v<decltype(&IHRVApi::CancelTask), int (*)(int64_t)>);

// The K-line kinds by their interface names.
static_assert(MD1MinKline == 10000 && MD3MinKline == 10001 && MD5MinKline == 10002 &&
              MD10MinKline == 10003 && MD15MinKline == 10004 && MD30MinKline == 10005 &&
              MD60MinKline == 10006 && MD120MinKline == 10007 && MDDayKline == 10008 &&
              MDWeekKline == 10009 && MDMonthKline == 10010 && MDSeasonKline == 10011 &&
              MDYearKline == 10012);

// Overrides every IHRVSpi callback, but only OnLog, OnLogon and OnKLine count calls. The second
// test uses that count to show that calls made through an IHRVSpi pointer reach these overrides.
class AppSpi : public IHRVSpi {
 public:
  void OnLog(const int& level, const char* text, uint32_t len) override { ++calls; }
  void OnLogon(LogonResponse* rsp) override { ++calls; }
  void OnIndicator(const char* text, uint32_t len) override {}
  void OnEvent(uint32_t level, uint32_t code, const char* text, uint32_t len) override {}
  void OnMDSnapshotL1(MDSnapshotL1* data, uint32_t count) override {}
  void OnMDIndexSnapshot(MDIndexSnapshot* data, uint32_t count) override {}
  void OnMDOptionSnapshot(MDOptionSnapshot* data, uint32_t count) override {}
  void OnMDHKTSnapshot(MDHKTSnapshot* data, uint32_t count) override {}
  void OnMDAfterHourFixedPriceSnapshot(MDAfterHourFixedPriceSnapshot* data,
                                       uint32_t count) override {}
  void OnMDCSIIndexSnapshot(MDCSIIndexSnapshot* data, uint32_t count) override {}
  void OnMDCnIndexSnapshot(MDCnIndexSnapshot* data, uint32_t count) override {}
  void OnMDHKTRealtimeLimit(MDHKTRealtimeLimit* data, uint32_t count) override {}
  void OnMDHKTProductStatus(MDHKTProductStatus* data, uint32_t count) override {}
  void OnMDHKTVCM(MDHKTVCM* data, uint32_t count) override {}
  void OnMDFutureSnapshot(MDFutureSnapshot* data, uint32_t count) override {}
  // Records kline_type so the test can compare it with the value pinned for MD15MinKline.
  void OnKLine(MDKLine* data, uint32_t count, uint32_t kline_type) override {
    ++calls;
    last_kline_type = kline_type;
  }
  void OnSnapshotDerive(MDSnapshotDerive* data, uint32_t count) override {}
  void OnFactor(Factor* factor) override {}
  // Starts at 0; the test expects 3 after one call each to OnLog, OnLogon and OnKLine.
  int calls = 0;
  uint32_t last_kline_type = 0;
};

// The per-query callback classes are empty. Declaring one compiles only if no pure virtual
// function of its interface is left unoverridden, and each override keyword fails the build if a
// signature drifts.
class AppSnapshotSpi : public IHRVSnapshotSpi {
 public:
  void OnMDSnapshotL2(MDSnapshotL2* data, uint32_t count) override {}
  void OnMDSnapshotL1(MDSnapshotL1* data, uint32_t count) override {}
  void OnMDIndexSnapshot(MDIndexSnapshot* data, uint32_t count) override {}
  void OnMDHKTSnapshot(MDHKTSnapshot* data, uint32_t count) override {}
  void OnMDOptionSnapshot(MDOptionSnapshot* data, uint32_t count) override {}
  void OnMDFutureSnapshot(MDFutureSnapshot* data, uint32_t count) override {}
  void OnStatus(RspQueryStatus* status) override {}
};
class AppKlineSpi : public IHRVKlineSpi {
 public:
  void OnMDKLine(MDKLine* data, uint32_t count, uint32_t kline_type) override {}
  void OnStatus(RspQueryStatus* status) override {}
};
class AppTickOrderSpi : public IHRVTickOrderSpi {
 public:
  void OnMDTickOrder(MDTickOrder* data, uint32_t count) override {}
  void OnStatus(RspQueryStatus* status) override {}
};
class AppTickExecutionSpi : public IHRVTickExecutionSpi {
 public:
  void OnMDTickExecution(MDTickExecution* data, uint32_t count) override {}
  void OnStatus(RspQueryStatus* status) override {}
};
class AppOrderQueueSpi : public IHRVOrderQueueSpi {
 public:
  void OnMDOrderQueue(MDOrderQueue* data, uint32_t count) override {}
  void OnStatus(RspQueryStatus* status) override {}
};
class AppCodeTableSpi : public IHRVCodeTableSpi {
 public:
  void OnMDCodeTable(MDCodeTable* data, uint32_t count) override {}
  void OnStatus(RspQueryStatus* status) override {}
};
class AppSecuritiesInfoSpi : public IHRVSecuritiesInfoSpi {
 public:
  void OnMDSecuritiesInfo(MDCodeTableRecord* data, uint32_t count) override {}
  void OnStatus(RspQueryStatus* status) override {}
};
class AppExFactorSpi : public IHRVExFactorSpi {
 public:
  void OnMDExFactor(MDExFactorTable* data, uint32_t count) override {}
  void OnStatus(RspQueryStatus* status) override {}
};
class AppFactorSpi : public IHRVFactorSpi {
 public:
  // IHRVFactorSpi and IHRVThirdInfoSpi report status with their own types rather than the
  // RspQueryStatus the other query interfaces use.
  void OnFactor(Factor* data, uint32_t count) override {}
  void OnStatus(RspFactorStatus* status) override {}
};
class AppThirdInfoSpi : public IHRVThirdInfoSpi {
 public:
  void OnThirdInfo(ThirdInfoData* data, uint32_t count) override {}
  void OnStatus(RspThirdInfoStatus* status) override {}
};
class AppHistorySpi : public IHRVHistorySpi {
 public:
  // Replay callbacks take the task id first, so one object can serve ReplayKline and ReplayRequest
  // together and tell their tasks apart. OnMDKLine here takes kline_type as uint16_t, where the
  // live OnKLine takes uint32_t.
  void OnMDSnapshotL2(int64_t task_id, MDSnapshotL2* data, uint32_t count) override {}
  void OnMDIndexSnapshot(int64_t task_id, MDIndexSnapshot* data, uint32_t count) override {}
  void OnMDHKTSnapshot(int64_t task_id, MDHKTSnapshot* data, uint32_t count) override {}
  void OnMDOptionSnapshot(int64_t task_id, MDOptionSnapshot* data, uint32_t count) override {}
  void OnMDTickExecution(int64_t task_id, MDTickExecution* data, uint32_t count) override {}
  void OnMDKLine(int64_t task_id, MDKLine* data, uint32_t count, uint16_t kline_type) override {}
  void OnRspTaskStatus(int64_t task_id, RspTaskStatus* status) override {}
};

// Before Init every operation but the four that need none answers -99.
TEST(HrvApiTest, EveryFunctionCallableBeforeInit) {
  // GetVersion needs no initialisation and must return this exact string.
  EXPECT_STREQ(IHRVApi::GetVersion(), "V4.2.0.230121-rc3.5-QOVU");
  // Two successive ids must strictly increase, even before Init.
  const int64_t task_id = IHRVApi::GetTaskID();
  EXPECT_GT(IHRVApi::GetTaskID(), task_id);
  IHRVApi::FreeMemory(nullptr);
  // A null callback object is answered with kNullSpi rather than kUnInited, so this argument check
  // is reached without any earlier state.
  EXPECT_EQ(IHRVApi::Init(nullptr, Cfg{}, kColocationMode), kNullSpi);
  // Release on a module that was never initialised still reports kSuccess.
  EXPECT_EQ(IHRVApi::Release(), kSuccess);

  // Only three request fields are set here; the other requests stay value-initialised. Every call
  // must still answer kUnInited, so that answer cannot depend on what the request holds.
  SubscribeItem sub_items[1]{};
  sub_items[0].flag = k1MinKline;
  SubFactorItem factor_items[1]{};
  SubCodeTableItem codes[1]{};
  AppKlineSpi kline_spi;
  AppSnapshotSpi snapshot_spi;
  AppOrderQueueSpi order_queue_spi;
  AppTickExecutionSpi tick_execution_spi;
  AppTickOrderSpi tick_order_spi;
  AppCodeTableSpi code_table_spi;
  AppSecuritiesInfoSpi securities_info_spi;
  AppExFactorSpi ex_factor_spi;
  AppFactorSpi factor_spi;
  AppThirdInfoSpi third_info_spi;
  AppHistorySpi history_spi;
  ReqKline kline_req{};
  kline_req.cyc_type = MDDayKline;
  ReqReplay replay_req{};
  replay_req.data_type = kReplaySnapshot;

  // The calls run in order while the array is built, so each one runs once before any result is
  // checked.
  const int results[] = {
      IHRVApi::UpdatePassWord(UpdatePassWordReq{}),
      IHRVApi::Subscribe(sub_items, 1),
      IHRVApi::UnSubscribe(sub_items, 1),
      IHRVApi::SubFactor(factor_items, 1),
      IHRVApi::UnSubFactor(factor_items, 1),
      IHRVApi::QueryKline(&kline_spi, kline_req),
      IHRVApi::QuerySnapshot(&snapshot_spi, ReqDefault{}),
      IHRVApi::QueryOrderQueue(&order_queue_spi, ReqDefault{}),
      IHRVApi::QueryTickExecution(&tick_execution_spi, ReqDefault{}),
      IHRVApi::QueryTickOrder(&tick_order_spi, ReqDefault{}),
      IHRVApi::QueryCodeTable(&code_table_spi),
      IHRVApi::QuerySecuritiesInfo(&securities_info_spi, codes, 1),
      IHRVApi::QueryExFactorTable(&ex_factor_spi, "600000"),
      IHRVApi::QueryFactor(&factor_spi, ReqFactor{}),
      IHRVApi::SetThirdInfoParam(task_id, "key", "value"),
      IHRVApi::QueryThirdInfo(&third_info_spi, task_id),
      IHRVApi::ReplayKline(&history_spi, ReqReplayKline{}),
      IHRVApi::ReplayRequest(&history_spi, replay_req),
      IHRVApi::CancelTask(task_id),
  };
  // EXPECT_EQ prints only the value, so a failure is traced to its call by the element's position
  // in results.
  for (const int result : results) EXPECT_EQ(result, kUnInited);
}

TEST(HrvApiTest, CallbacksOverrideThroughTheInterface) {
  AppSpi app;
  IHRVSpi* spi = &app;
  // Calling through the base pointer shows that each override binds to its virtual in IHRVSpi;
  // OnLogon gets nullptr, which this override never reads.
  spi->OnLog(2, "line", 4);
  spi->OnLogon(nullptr);
  spi->OnKLine(nullptr, 0, MD15MinKline);
  EXPECT_EQ(app.calls, 3);
  // 10004 is the value pinned for MD15MinKline above, so the kind passed through unchanged.
  EXPECT_EQ(app.last_kline_type, 10004u);
}

}  // namespace
