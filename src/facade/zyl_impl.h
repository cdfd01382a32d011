// The facade core behind the static interface IHRVApi: one object per
// process that remembers whether Init has run and in which mode, owns the
// real-time adapter of that mode and routes every request to the client of
// the mode.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "facade/coloc_push_spi.h"
#include "orvane/zyl/hrv_api.h"
#include "orvane/zyl/hrv_spi.h"
#include "orvane/zyl/hrv_types.h"
#include "ozm/wjp/ozm_api.h"

namespace orvane::zyl {

// Threads: the application calls every operation from any thread; the
// facade has no thread of its own. Init and Release are serialised by
// lifecycle_mutex_, which guards coloc_cfg_, coloc_push_spi_ and started_; the other
// operations take no lock of the facade and read state_ once, atomically,
// at their start. An operation racing Release therefore reaches the lower
// client, which refuses it once it has stopped. lifecycle_mutex_ is held
// while the lower client starts or stops, and the lower client may log on
// the calling thread meanwhile (IHRVSpi::OnLog): Init and Release called
// from inside such a callback are refused instead of locking the mutex a
// second time.
//
// State: not initialised (load, Release), or initialised with the mode of
// the last Init that passed the callback check (1, 2 or any other value,
// which leaves every operation but Init and Release at kIllegalMode). A
// failed Init keeps the facade initialised until Release, as the interface
// promises; until then a further Init starts nothing and fails, while one
// after a successful Init succeeds without effect. The mode stays readable
// after Release; the record pool selector
// (MemoryPool) keeps it, so blocks still held go back with FreeMemory.
class ZylImpl {
 public:
  static const std::string _module_name;

  static ZylImpl& GetRef();

  ZylImpl(const ZylImpl&) = delete;
  ZylImpl& operator=(const ZylImpl&) = delete;

  int Init(const IHRVSpi* spi, const Cfg& cfg, uint16_t mode);
  int Release();

  int UpdatePassWord(const UpdatePassWordReq& req);
  int Subscribe(const SubscribeItem* items, uint32_t count);
  int UnSubscribe(const SubscribeItem* items, uint32_t count);
  int SubFactor(const SubFactorItem* items, uint32_t count);
  int UnSubFactor(const SubFactorItem* items, uint32_t count);

  int QueryKline(const IHRVKlineSpi* spi, const ReqKline& req);
  int QuerySnapshot(const IHRVSnapshotSpi* spi, const ReqDefault& req);
  int QueryOrderQueue(const IHRVOrderQueueSpi* spi, const ReqDefault& req);
  int QueryTickExecution(const IHRVTickExecutionSpi* spi, const ReqDefault& req);
  int QueryTickOrder(const IHRVTickOrderSpi* spi, const ReqDefault& req);
  int QueryCodeTable(const IHRVCodeTableSpi* spi);
  int QuerySecuritiesInfo(const IHRVSecuritiesInfoSpi* spi, const SubCodeTableItem* items,
                          uint32_t count);
  int QueryExFactorTable(const IHRVExFactorSpi* spi, const char* security_code);
  int QueryFactor(const IHRVFactorSpi* spi, const ReqFactor& req);
  int SetThirdInfoParam(int64_t task_id, const std::string& key, const std::string& value);
  int QueryThirdInfo(const IHRVThirdInfoSpi* spi, int64_t task_id);

  int ReplayKline(const IHRVHistorySpi* spi, const ReqReplayKline& req);
  int ReplayRequest(const IHRVHistorySpi* spi, const ReqReplay& req);
  int64_t GetTaskID();
  int CancelTask(int64_t task_id);

  bool inited() const;
  // The mode of the last Init that passed the callback check; 0 before.
  uint16_t mode() const;

  // Test seam: while set, every temporary item array fails to allocate.
  static void SetTempArrayFailureForTesting(bool fail);

 private:
  ZylImpl() = default;

  // 0 when the operation may go on in the current mode, written to *mode;
  // kUnInited before Init, kIllegalMode when the mode does not offer it.
  int Route(bool colocation_only, uint16_t* mode) const;
  // True when initialised in internet mode: the queries of that mode go to
  // InternetQueryEngine.
  bool InternetRouted() const;

  // True when the colocation form of a query or replay is to run; otherwise
  // *result is what the operation returns (the routing refusal, or the
  // internet client's answer in internet mode).
  bool RouteQuery(bool colocation_only, const char* operation, int* result) const;

  int InitColocation(const IHRVSpi* spi, const Cfg& cfg);
  int InitInternet(const IHRVSpi* spi, const Cfg& cfg);

  // Subscribe (subscribe true) or UnSubscribe, in either mode.
  int SubscribeCall(const SubscribeItem* items, uint32_t count, bool subscribe);
  int SubFactorCall(const SubFactorItem* items, uint32_t count, bool subscribe);

  // Inited flag in bit 16, the mode in the low 16 bits.
  std::atomic<uint32_t> state_{0};

  std::mutex lifecycle_mutex_;
  // Fixed fields keep the colocation configuration's defaults: direct
  // delivery, no monitor, log file on, no compression.
  ozm::wjp::Cfg coloc_cfg_;                       // guarded by lifecycle_mutex_
  std::unique_ptr<ColocPushSpi> coloc_push_spi_;  // guarded by lifecycle_mutex_
  // The client of the mode started at the last Init (false after an unknown
  // mode); guarded by lifecycle_mutex_.
  bool started_ = false;
};

}  // namespace orvane::zyl
