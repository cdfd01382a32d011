// IOZMApi: the exported entry of the colocation client. Every function but
// GetVersion, FreeMemory (ozm_api_memory.cc) and Query30AvgVolume hands the
// call to the core and returns its result; nothing thrown inside leaves here.
#include "ozm/wjp/ozm_api.h"

#include <string>
#include <utility>

#include "coloc/core/impl.h"

namespace ozm {
namespace wjp {
namespace {

// Runs `call`; any exception becomes `on_failure`.
template <typename Call, typename Result>
Result Guarded(Call&& call, Result on_failure) noexcept {
  // The try covers both the lookup of the core singleton and the core method; call()'s result is
  // converted to Result, which is why GetTaskID passes an int64_t failure value.
  try {
    return call();
  } catch (...) {
    // Every exception is swallowed without logging, including those not derived from
    // std::exception, so the caller only sees on_failure.
    return on_failure;
  }
}

// This is the core's own failure code, so a caught exception returns the same value as a failure
// the core reports itself.
constexpr int kFailure = Impl::kFailed;

}  // namespace

const char* IOZMApi::GetVersion() {
  // Built once on the first call; the returned pointer stays valid for the rest of the process.
  static const std::string version = "V4.2.0.230121-rc3.5-QOVU";
  return version.c_str();
}

int IOZMApi::Init(const IOZMSpi* spi, const Cfg& cfg) {
  // spi and cfg are captured by reference, which holds because the lambda runs before Guarded
  // returns.
  return Guarded([&] { return Impl::GetRef().Init(spi, cfg); }, kFailure);
}

void IOZMApi::Release() {
  // The core's result and any exception are both dropped; the 0 only gives Guarded its Result
  // type.
  Guarded([] { return Impl::GetRef().Release(); }, 0);
}

int IOZMApi::Subscribe(const SubscribeItem* items, uint32_t count) {
  return Guarded([&] { return Impl::GetRef().Subscribe(items, count); }, kFailure);
}

int IOZMApi::UnSubscribe(const SubscribeItem* items, uint32_t count) {
  return Guarded([&] { return Impl::GetRef().UnSubscribe(items, count); }, kFailure);
}

int IOZMApi::SubFactor(const SubFactorItem* items, uint32_t count) {
  return Guarded([&] { return Impl::GetRef().SubFactor(items, count); }, kFailure);
}

int IOZMApi::UnSubFactor(const SubFactorItem* items, uint32_t count) {
  return Guarded([&] { return Impl::GetRef().UnSubFactor(items, count); }, kFailure);
}

int IOZMApi::UpdatePassWord(const UpdatePassWordItem& item) {
  return Guarded([&] { return Impl::GetRef().UpdatePassWord(item); }, kFailure);
}

int IOZMApi::QueryKline(const IKlineSpi* spi, const ReqKline& req) {
  return Guarded([&] { return Impl::GetRef().QueryKline(spi, req); }, kFailure);
}

int IOZMApi::QueryTick(const ISnapshotSpi* spi, const ReqQueryDefault& req) {
  return Guarded([&] { return Impl::GetRef().QueryTick(spi, req); }, kFailure);
}

int IOZMApi::QueryOrderQueue(const IOrderQueueSpi* spi, const ReqQueryDefault& req) {
  return Guarded([&] { return Impl::GetRef().QueryOrderQueue(spi, req); }, kFailure);
}

int IOZMApi::QueryTickExecution(const ITickExecutionSpi* spi, const ReqQueryDefault& req) {
  return Guarded([&] { return Impl::GetRef().QueryTickExecution(spi, req); }, kFailure);
}

int IOZMApi::QueryTickOrder(const ITickOrderSpi* spi, const ReqQueryDefault& req) {
  return Guarded([&] { return Impl::GetRef().QueryTickOrder(spi, req); }, kFailure);
}

int IOZMApi::QueryCodeTable(const ICodeTableSpi* spi) {
  return Guarded([&] { return Impl::GetRef().QueryCodeTable(spi); }, kFailure);
}

int IOZMApi::QueryStockInfo(const IStockInfoSpi* spi, const char* code) {
  return Guarded([&] { return Impl::GetRef().QueryStockInfo(spi, code); }, kFailure);
}

int IOZMApi::QueryExFactorTable(const IExFactorSpi* spi, const char* code) {
  return Guarded([&] { return Impl::GetRef().QueryExFactorTable(spi, code); }, kFailure);
}

int IOZMApi::Query30AvgVolume(const I30AvgVolumeSpi* /*spi*/, const Req30AvgVolume& /*req*/) {
  // Returns the failure code at once, without reaching the core or using the callback object.
  return kFailure;
}

int IOZMApi::QueryFactor(const IFactorSpi* spi, const ReqQueryFactor& req) {
  return Guarded([&] { return Impl::GetRef().QueryFactor(spi, req); }, kFailure);
}

int IOZMApi::SetThirdInfoParam(int64_t task_id, std::string key, std::string value) {
  // key and value were taken by value and are moved on to the core inside the guarded lambda.
  return Guarded(
      [&] { return Impl::GetRef().SetThirdInfoParam(task_id, std::move(key), std::move(value)); },
      kFailure);
}

int IOZMApi::QueryThirdInfo(const IThirdInfoSpi* spi, int64_t task_id) {
  return Guarded([&] { return Impl::GetRef().QueryThirdInfo(spi, task_id); }, kFailure);
}

int IOZMApi::QuerySecuritiesInfo(const ISecuritiesInfoSpi* spi, const SubCodeTableItem* items,
                                 uint32_t count) {
  // items and count are passed through unchanged; the core's securities-information path may block
  // while it connects.
  return Guarded([&] { return Impl::GetRef().QuerySecuritiesInfo(spi, items, count); }, kFailure);
}

int IOZMApi::ReplayKline(const IHistorySpi* spi, const ReqReplayKline& req) {
  return Guarded([&] { return Impl::GetRef().ReplayKline(spi, req); }, kFailure);
}

int IOZMApi::ReplayRequest(const IHistorySpi* spi, const ReqReplay& req) {
  return Guarded([&] { return Impl::GetRef().ReplayRequest(spi, req); }, kFailure);
}

int64_t IOZMApi::GetTaskID() {
  // An exception yields 0 as the task ID, because this entry returns an ID rather than a status
  // code.
  return Guarded([] { return Impl::GetRef().GetTaskID(); }, int64_t{0});
}

int IOZMApi::CancelTask(const int64_t& task_id) {
  // task_id is captured by reference and handed to the core as it is.
  return Guarded([&] { return Impl::GetRef().CancelTask(task_id); }, kFailure);
}

}  // namespace wjp
}  // namespace ozm
