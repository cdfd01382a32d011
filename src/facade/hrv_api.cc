// IHRVApi: the exported entry of the library. Every function hands the call
// to the facade core (FreeMemory to the record pool selector, GetVersion to
// a text of its own) and returns its result; nothing thrown inside leaves
// here.
#include "orvane/zyl/hrv_api.h"

#include <string>

#include "facade/memory_pool.h"
#include "facade/zyl_impl.h"

namespace orvane::zyl {
namespace {

// Runs `call`; any exception becomes `on_failure`.
template <typename Call, typename Result>
Result Guarded(Call&& call, Result on_failure) noexcept {
  // Result is deduced from `on_failure`, so callers cast kFailure to int to match the core's
  // return type. GetTaskID passes int64_t{0} so that its result stays 64 bits wide.
  try {
    // The function is noexcept and catches everything, so no exception from the core reaches the
    // application.
    return call();
  } catch (...) {
    return on_failure;
  }
}

// Core is fetched inside each guarded lambda, so an exception while the singleton is obtained is
// caught as well.
ZylImpl& Core() { return ZylImpl::GetRef(); }

}  // namespace

// Returns the same static text on every call; the pointer stays valid for the life of the process.
const char* IHRVApi::GetVersion() {
  static const char* const kVersion = "V4.2.0.230121-rc3.5-QOVU";
  return kVersion;
}

// Each forwarding call returns the core's code unchanged and kFailure only when something throws.
int IHRVApi::Init(const IHRVSpi* spi, const Cfg& cfg, uint16_t mode) {
  return Guarded([&] { return Core().Init(spi, cfg, mode); }, static_cast<int>(kFailure));
}

int IHRVApi::Release() {
  // Unlike the other calls, an exception during Release is reported as kSuccess.
  return Guarded([] { return Core().Release(); }, static_cast<int>(kSuccess));
}

// The lambda returns 0 only so that Guarded has a Result type; the value is discarded and any
// exception from the pool is swallowed.
void IHRVApi::FreeMemory(void* data) {
  Guarded(
      [&] {
        MemoryPool::DeleteMemory(data);
        return 0;
      },
      0);
}

int IHRVApi::UpdatePassWord(const UpdatePassWordReq& req) {
  return Guarded([&] { return Core().UpdatePassWord(req); }, static_cast<int>(kFailure));
}

int IHRVApi::Subscribe(const SubscribeItem* items, uint32_t count) {
  return Guarded([&] { return Core().Subscribe(items, count); }, static_cast<int>(kFailure));
}

int IHRVApi::UnSubscribe(const SubscribeItem* items, uint32_t count) {
  return Guarded([&] { return Core().UnSubscribe(items, count); }, static_cast<int>(kFailure));
}

int IHRVApi::SubFactor(const SubFactorItem* items, uint32_t count) {
  return Guarded([&] { return Core().SubFactor(items, count); }, static_cast<int>(kFailure));
}

int IHRVApi::UnSubFactor(const SubFactorItem* items, uint32_t count) {
  return Guarded([&] { return Core().UnSubFactor(items, count); }, static_cast<int>(kFailure));
}

int IHRVApi::QueryKline(const IHRVKlineSpi* spi, const ReqKline& req) {
  return Guarded([&] { return Core().QueryKline(spi, req); }, static_cast<int>(kFailure));
}

int IHRVApi::QuerySnapshot(const IHRVSnapshotSpi* spi, const ReqDefault& req) {
  return Guarded([&] { return Core().QuerySnapshot(spi, req); }, static_cast<int>(kFailure));
}

int IHRVApi::QueryOrderQueue(const IHRVOrderQueueSpi* spi, const ReqDefault& req) {
  return Guarded([&] { return Core().QueryOrderQueue(spi, req); }, static_cast<int>(kFailure));
}

int IHRVApi::QueryTickExecution(const IHRVTickExecutionSpi* spi, const ReqDefault& req) {
  return Guarded([&] { return Core().QueryTickExecution(spi, req); }, static_cast<int>(kFailure));
}

int IHRVApi::QueryTickOrder(const IHRVTickOrderSpi* spi, const ReqDefault& req) {
  return Guarded([&] { return Core().QueryTickOrder(spi, req); }, static_cast<int>(kFailure));
}

int IHRVApi::QueryCodeTable(const IHRVCodeTableSpi* spi) {
  return Guarded([&] { return Core().QueryCodeTable(spi); }, static_cast<int>(kFailure));
}

int IHRVApi::QuerySecuritiesInfo(const IHRVSecuritiesInfoSpi* spi, const SubCodeTableItem* items,
                                 uint32_t count) {
  return Guarded([&] { return Core().QuerySecuritiesInfo(spi, items, count); },
                 static_cast<int>(kFailure));
}

int IHRVApi::QueryExFactorTable(const IHRVExFactorSpi* spi, const char* security_code) {
  return Guarded([&] { return Core().QueryExFactorTable(spi, security_code); },
                 static_cast<int>(kFailure));
}

int IHRVApi::QueryFactor(const IHRVFactorSpi* spi, const ReqFactor& req) {
  return Guarded([&] { return Core().QueryFactor(spi, req); }, static_cast<int>(kFailure));
}

// key and value arrive by value and are passed on as they are; the core's signature decides
// whether they are copied again.
int IHRVApi::SetThirdInfoParam(int64_t task_id, std::string key, std::string value) {
  return Guarded([&] { return Core().SetThirdInfoParam(task_id, key, value); },
                 static_cast<int>(kFailure));
}

int IHRVApi::QueryThirdInfo(const IHRVThirdInfoSpi* spi, int64_t task_id) {
  return Guarded([&] { return Core().QueryThirdInfo(spi, task_id); }, static_cast<int>(kFailure));
}

// Replay calls go to the core, which chooses the path for the current mode.
int IHRVApi::ReplayKline(const IHRVHistorySpi* spi, const ReqReplayKline& req) {
  return Guarded([&] { return Core().ReplayKline(spi, req); }, static_cast<int>(kFailure));
}

int IHRVApi::ReplayRequest(const IHRVHistorySpi* spi, const ReqReplay& req) {
  return Guarded([&] { return Core().ReplayRequest(spi, req); }, static_cast<int>(kFailure));
}

int64_t IHRVApi::GetTaskID() {
  // Taking an id cannot fail; 0 is never an id, should anything throw.
  return Guarded([] { return Core().GetTaskID(); }, int64_t{0});
}

int IHRVApi::CancelTask(int64_t task_id) {
  return Guarded([&] { return Core().CancelTask(task_id); }, static_cast<int>(kFailure));
}

}  // namespace orvane::zyl
