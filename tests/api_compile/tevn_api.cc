// An application of the internet client written to its exported headers
// alone: every callback overridden with its exact signature, every static
// function called. Exits 0 when the functions that need no connection answer
// as documented.
#include "ozm/tevn/tevn_api.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ozm/tevn/tevn_records.h"
#include "ozm/tevn/tevn_spi.h"

namespace {

using namespace ozm::tevn;

// Overrides every ITEVNspi callback; each data callback passes its buffer to Free, which ignores
// count and releases the buffer with one call.
class Spi : public ITEVNspi {
 public:
  void OnLog(const int32_t& level, const char* text, uint32_t len) override {
    (void)level;
    (void)text;
    (void)len;
  }
  void OnLogon(LogonResponse rsp) override { (void)rsp; }
  void OnMDSnapshot(MDSnapshot* data, uint32_t count) override { Free(data, count); }
  void OnMDIndexSnapshot(MDIndexSnapshot* data, uint32_t count) override { Free(data, count); }
  void OnMDOptionSnapshot(MDOptionSnapshot* data, uint32_t count) override { Free(data, count); }
  void OnMDHKTSnapshot(MDHKTSnapshot* data, uint32_t count) override { Free(data, count); }
  void OnMDAfterHourFixedPriceSnapshot(MDAfterHourFixedPriceSnapshot* data,
                                       uint32_t count) override {
    Free(data, count);
  }
  void OnMDCSIIndexSnapshot(MDCSIIndexSnapshot* data, uint32_t count) override {
    Free(data, count);
  }
  void OnMDCnIndexSnapshot(MDCnIndexSnapshot* data, uint32_t count) override { Free(data, count); }
  void OnMDHKTRealtimeLimit(MDHKTRealtimeLimit* data, uint32_t count) override {
    Free(data, count);
  }
  void OnMDHKTProductStatus(MDHKTProductStatus* data, uint32_t count) override {
    Free(data, count);
  }
  void OnMDHKTVCM(MDHKTVCM* data, uint32_t count) override { Free(data, count); }
  void OnMDFutureSnapshot(MDFutureSnapshot* data, uint32_t count) override { Free(data, count); }
  void OnKLine(KLine* data, uint32_t count, uint32_t period) override {
    (void)period;
    Free(data, count);
  }
  void OnSnapshotDerive(MDSnapshotDerive* data, uint32_t count) override { Free(data, count); }
  // OnFactor here receives a single Factor with no count, released with one FreeMemory call.
  void OnFactor(Factor* factor) override { ITEVNapi::FreeMemory(factor); }

 private:
  static void Free(void* data, uint32_t /*count*/) { ITEVNapi::FreeMemory(data); }
};

class KlineSpi : public IKlineSpi {
 public:
  // IKlineSpi passes the period as uint16_t, while ITEVNspi::OnKLine uses uint32_t.
  void OnMDKLine(KLine* data, uint32_t count, uint16_t period) override {
    (void)count;
    (void)period;
    ITEVNapi::FreeMemory(data);
  }
  void OnStatus(RspQueryStatus* status) override { ITEVNapi::FreeMemory(status); }
};

class SnapshotSpi : public ISnapshotSpi {
 public:
  void OnMDSnapshot(MDSnapshot* data, uint32_t) override { ITEVNapi::FreeMemory(data); }
  void OnMDIndexSnapshot(MDIndexSnapshot* data, uint32_t) override { ITEVNapi::FreeMemory(data); }
  void OnMDHKTSnapshot(MDHKTSnapshot* data, uint32_t) override { ITEVNapi::FreeMemory(data); }
  void OnMDOptionSnapshot(MDOptionSnapshot* data, uint32_t) override { ITEVNapi::FreeMemory(data); }
  void OnMDFutureSnapshot(MDFutureSnapshot* data, uint32_t) override { ITEVNapi::FreeMemory(data); }
  void OnStatus(RspQueryStatus* status) override { ITEVNapi::FreeMemory(status); }
};

class FactorSpi : public IFactorSpi {
 public:
  void OnFactor(Factor* data, uint32_t count) override {
    // The null check stops the loop from reading data[i] when no buffer arrived; each element's
    // data is freed before the array that holds it.
    for (uint32_t i = 0; data != nullptr && i < count; ++i) ITEVNapi::FreeMemory(data[i].data);
    ITEVNapi::FreeMemory(data);
  }
  void OnStatus(RspFactorStatus* status) override { ITEVNapi::FreeMemory(status); }
};

class CodeTableSpi : public ICodeTableSpi {
 public:
  void OnMDCodeTable(CodeTableRecord* data, uint32_t) override { ITEVNapi::FreeMemory(data); }
  // ICodeTableSpi reports status with RspCodeListStatus, not RspQueryStatus.
  void OnStatus(RspCodeListStatus* status) override { ITEVNapi::FreeMemory(status); }
};

class ThirdInfoSpi : public IThirdInfoSpi {
 public:
  void OnThirdInfo(ThirdInfoData* data, uint32_t) override { ITEVNapi::FreeMemory(data); }
  void OnStatus(RspThirdInfoStatus* status) override { ITEVNapi::FreeMemory(status); }
};

class ExFactorSpi : public IExFactorSpi {
 public:
  void OnMDExFactor(MDExFactorTable* data, uint32_t) override { ITEVNapi::FreeMemory(data); }
  void OnStatus(RspQueryStatus* status) override { ITEVNapi::FreeMemory(status); }
};

class ReducedCodeTableSpi : public IReducedCodeTableSpi {
 public:
  // Counts both callbacks so main can check that QueryReducedCodeTable returned without calling
  // either one.
  int calls = 0;
  void OnMDReducedCodeTable(MDReducedCodeTable* data, uint32_t) override {
    ++calls;
    ITEVNapi::FreeMemory(data);
  }
  void OnStatus(RspQueryStatus* status) override {
    ++calls;
    ITEVNapi::FreeMemory(status);
  }
};

// Failures accumulate instead of stopping main, so one run reports every mismatch.
int failures = 0;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

}  // namespace

int main() {
  Check(std::strcmp(ITEVNapi::GetVersion(), "V4.2.0.230121-rc3.5-QOVU") == 0, "GetVersion");
  ReducedCodeTableSpi reduced;
  // QueryReducedCodeTable must answer DataEmpty before Init and call neither callback.
  Check(ITEVNapi::QueryReducedCodeTable(&reduced) == DataEmpty, "QueryReducedCodeTable");
  Check(reduced.calls == 0, "QueryReducedCodeTable calls nothing");
  ITEVNapi::FreeMemory(nullptr);

  // Without a callback object and a gateway nothing can start; each call
  // only has to come back with a negative code.
  Cfg cfg;
  // Init without a callback object must fail with a negative code, so every later call runs on a
  // client that never started.
  Check(ITEVNapi::Init(nullptr, cfg) < 0, "Init without a callback object");
  SubscribeItem item{};
  SubFactorItem factor_item{};
  SubCodeTableItem code_item{};
  UpdatePassWordReq password{};
  ReqKline kline{};
  ReqSnapshot snapshot{};
  ReqFactor factor{};
  QueryData data{};
  CodeTableRecordList list{};
  std::vector<std::string> texts;
  KlineSpi kline_spi;
  SnapshotSpi snapshot_spi;
  FactorSpi factor_spi;
  CodeTableSpi code_table_spi;
  ThirdInfoSpi third_info_spi;
  ExFactorSpi ex_factor_spi;
  Check(ITEVNapi::Subscribe(&item, 1) < 0, "Subscribe");
  Check(ITEVNapi::UnSubscribe(&item, 1) < 0, "UnSubscribe");
  Check(ITEVNapi::SubFactor(&factor_item, 1) < 0, "SubFactor");
  Check(ITEVNapi::UnSubFactor(&factor_item, 1) < 0, "UnSubFactor");
  Check(ITEVNapi::UpdatePassWord(password) < 0, "UpdatePassWord");
  // GetCodeTableList, QueryKline, QuerySnapshot and QueryFactor each have a synchronous form that
  // fills an output argument and a callback form; both forms must fail here.
  Check(ITEVNapi::GetCodeTableList(list, &code_item, 1) < 0, "GetCodeTableList sync");
  Check(ITEVNapi::GetCodeTableList(&code_table_spi, &code_item, 1) < 0, "GetCodeTableList");
  Check(ITEVNapi::QueryKline(kline, data) < 0, "QueryKline sync");
  Check(ITEVNapi::QuerySnapshot(snapshot, data) < 0, "QuerySnapshot sync");
  Check(ITEVNapi::QueryFactor(factor, texts) < 0, "QueryFactor sync");
  Check(ITEVNapi::QueryKline(&kline_spi, kline) < 0, "QueryKline");
  Check(ITEVNapi::QuerySnapshot(&snapshot_spi, snapshot) < 0, "QuerySnapshot");
  Check(ITEVNapi::QueryFactor(&factor_spi, factor) < 0, "QueryFactor");
  Check(ITEVNapi::QueryExFactorTable(&ex_factor_spi, "600000") < 0, "QueryExFactorTable");
  // SetThirdInfoParam is held to <= 0 rather than < 0, so 0 also passes.
  Check(ITEVNapi::SetThirdInfoParam(1, "function_id", "f") <= 0, "SetThirdInfoParam");
  Check(ITEVNapi::QueryThirdInfo(&third_info_spi, 1) < 0, "QueryThirdInfo");
  (void)ITEVNapi::GetTaskID();
  ITEVNapi::Release();

  // Declaring Spi compiles only if no pure virtual function of ITEVNspi is left unoverridden; none
  // of its callbacks is called.
  Spi spi;
  (void)spi;
  if (failures == 0) std::printf("internet client interface ok\n");
  // Exits 0 only when no Check failed.
  return failures == 0 ? 0 : 1;
}
