/*
 * Implements the facade's public operations over one process-wide object. Init and Release are
 * serialised by a mutex and refuse reentry from their own callbacks; they start or stop the
 * colocation or internet client and record the result in one atomic word holding an inited bit and
 * the mode. Every other call reads that word without the lock. In internet mode it goes to the
 * internet client or query engine. In colocation mode it converts requests into temporary lower
 * arrays or hands them to the colocation query and replay engines, whose results pass through
 * TranslateWjpResult.
 */
#include "facade/zyl_impl.h"

#include <openssl/crypto.h>

#include <new>

#include "common/exit_stop.h"
#include "common/log_call.h"
#include "facade/code_tables.h"
#include "facade/coloc_query_engine.h"
#include "facade/coloc_replay_engine.h"
#include "facade/internet_client.h"
#include "facade/internet_query_engine.h"
#include "facade/memory_pool.h"
#include "facade/task_id.h"
#include "facade/zyl_utils.h"

namespace orvane::zyl {
namespace {

namespace wjp = ::ozm::wjp;

// State word layout: bit 16 marks an Init that ran, and the low 16 bits hold the mode. Internet
// mode (2) after Init reads 0x10002, and Release leaves 0x00002.
constexpr uint32_t kInitedBit = uint32_t{1} << 16;
constexpr uint32_t kModeMask = 0xFFFF;

constexpr uint32_t kColocInitFailedCode = 345005;
constexpr uint32_t kInternetInitFailedCode = 345006;
constexpr uint32_t kColocSubscribeCode = 345007;
constexpr uint32_t kInternetSubscribeCode = 345008;
constexpr uint32_t kColocUnSubscribeCode = 345009;
constexpr uint32_t kInternetUnSubscribeCode = 345010;
constexpr uint32_t kModeChangedCode = 345011;
constexpr uint32_t kReentryCode = 345013;
constexpr uint32_t kInitAfterFailureCode = 345014;
constexpr uint32_t kInitModeDiffersCode = 345015;
constexpr uint32_t kReleaseInCallbackCode = 345016;

// Test switch read by NewTempArray. While it is set, every temporary array comes back null, so
// callers take their kFailure path.
std::atomic<bool> g_temp_array_fails{false};

// Set while this thread runs Init or Release with the lifecycle mutex held.
thread_local bool t_in_lifecycle = false;

// Sets t_in_lifecycle for exactly the span in which the lifecycle mutex is held. The destructor
// clears it on every way out of Init or Release, including exceptions.
class LifecycleScope {
 public:
  LifecycleScope() { t_in_lifecycle = true; }
  ~LifecycleScope() { t_in_lifecycle = false; }
  LifecycleScope(const LifecycleScope&) = delete;
  LifecycleScope& operator=(const LifecycleScope&) = delete;
};

// A log line of the facade core naming `function` (the public operation)
// rather than the helper that writes it.
template <typename... Args>
void LogLine(uint32_t level, uint32_t code, const char* function, uint32_t line, const char* title,
             const char* format, const Args&... args) {
  namespace log_call = ::ozm::common::log_call_internal;
  // Returns before any formatting is requested when the level is disabled; title and arguments
  // reach Emit only as callbacks.
  const log_call::LogTarget target = log_call::CheckLevel(level);
  if (!target.enabled) return;
  log_call::Emit(
      target, level, code, ZylImpl::_module_name, function, line,
      [&] { return wug::log::_FormatLog(title); },
      [&] { return wug::log::_FormatLog(format, args...); });
}

// A zero-filled temporary array of `count` lower items, or null when it
// cannot be had. Never throws.
template <typename T>
std::unique_ptr<T[]> NewTempArray(uint32_t count) {
  // A relaxed load is enough because the flag guards no other data.
  if (g_temp_array_fails.load(std::memory_order_relaxed)) return nullptr;
  // A count of 0 still gets an array, so the lower client sees a valid
  // pointer with its count of 0.
  return std::unique_ptr<T[]>(new (std::nothrow) T[count == 0 ? 1 : count]());
}

// Whether internet mode accepts a subscription data type (kAll to
// kFutureSnapshot).
bool InternetAcceptsDataType(uint32_t data_type) { return data_type <= kFutureSnapshot; }

}  // namespace

const std::string ZylImpl::_module_name = "ZylImpl";

ZylImpl& ZylImpl::GetRef() {
  // The object is never destroyed, so the at-exit Release that Init registers always finds it
  // alive.
  static ZylImpl* const impl = new ZylImpl();  // lives until process exit
  return *impl;
}

void ZylImpl::SetTempArrayFailureForTesting(bool fail) {
  g_temp_array_fails.store(fail, std::memory_order_relaxed);
}

bool ZylImpl::inited() const { return (state_.load(std::memory_order_acquire) & kInitedBit) != 0; }

// The mode stays readable after Release, since Release clears only the inited bit.
uint16_t ZylImpl::mode() const {
  return static_cast<uint16_t>(state_.load(std::memory_order_acquire) & kModeMask);
}

// ---- Lifecycle -------------------------------------------------------------

int ZylImpl::Init(const IHRVSpi* spi, const Cfg& cfg, uint16_t mode) {
  // A callback that Init or Release triggers on this thread would otherwise lock the mutex this
  // thread already holds.
  if (t_in_lifecycle) {
    LogLine(wug::log::kWarn, kReentryCode, "Init", __LINE__, "Check Init",
            "Init called from inside a callback of Init or Release; refused.");
    return kFailure;
  }
  std::lock_guard<std::mutex> lock(lifecycle_mutex_);
  LifecycleScope scope;
  // A repeated Init succeeds only when the earlier one started its client. The new spi,
  // configuration and mode are then ignored.
  if (inited()) {
    const uint16_t running = this->mode();
    if (!started_) {
      // Nothing runs behind the mark of a failed Init: a 0 here would let a
      // retry loop go on as if it had logged on.
      LogLine(wug::log::kError, kInitAfterFailureCode, "Init", __LINE__, "Check Init",
              "Init called again after a failed Init; call Release before Init.");
      return kFailure;
    }
    if (mode != running) {
      LogLine(wug::log::kWarn, kInitModeDiffersCode, "Init", __LINE__, "Check Init",
              "Init called again with mode {1} while mode {2} runs; mode {2} stays.", mode,
              running);
    }
    return kSuccess;
  }
  // A null spi is refused before anything is recorded, so the facade stays uninitialised.
  if (spi == nullptr) return kNullSpi;
  // Registered before the client below, so that an exit without Release
  // stops the facade first, as Release would.
  ::ozm::common::StopAtExit([] { GetRef().Release(); });
  // Sequentially consistent: the full fence behind the flag.
  state_.store(kInitedBit | mode, std::memory_order_seq_cst);
  // The inited mark is already set here, so even a failed start or an unknown mode leaves it set.
  // The next Init then takes the repeat path with started_ false and fails until Release clears
  // the mark.
  MemoryPool::Init(mode);
  // An unsupported mode keeps kIllegalMode, and no client is started.
  int result = kIllegalMode;
  switch (mode) {
    case kColocationMode:
      result = InitColocation(spi, cfg);
      break;
    case kInternetMode:
      result = InitInternet(spi, cfg);
      break;
    default:
      break;
  }
  // started_ is read and written only while lifecycle_mutex_ is held, by Init and Release.
  started_ = result == kSuccess;
  return result;
}

int ZylImpl::InitColocation(const IHRVSpi* spi, const Cfg& cfg) {
  int result = kFailure;
  // Any exception from building the adapter, converting the configuration or starting the client
  // becomes kFailure.
  try {
    // The application's object is called through non-const slots; the const
    // of the interface only says that the facade does not own it.
    coloc_push_spi_ = std::make_unique<ColocPushSpi>(const_cast<IHRVSpi*>(spi));
    ZylUtils::ConvertColocCfg(cfg, coloc_cfg_);
    result = TranslateWjpResult(wjp::IOZMApi::Init(coloc_push_spi_.get(), coloc_cfg_));
  } catch (...) {
    result = kFailure;
  }
  // The client copied the configuration at once; the password goes.
  OPENSSL_cleanse(coloc_cfg_.password, sizeof(coloc_cfg_.password));
  // The cleanse above runs first, so the password is wiped on failure as well as on success.
  if (result == kSuccess) return kSuccess;
  LogLine(wug::log::kError, kColocInitFailedCode, "Init", __LINE__, "Check Init",
          "The colocation mode of zyl inits failed.");
  return kFailure;
}

int ZylImpl::InitInternet(const IHRVSpi* spi, const Cfg& cfg) {
  // Any result other than kSuccess becomes kFailure, whatever code the internet client returned.
  if (InternetClient::Init(spi, cfg) == kSuccess) return kSuccess;
  LogLine(wug::log::kError, kInternetInitFailedCode, "Init", __LINE__, "Check Init",
          "The internet mode of zyl init failed.");
  return kFailure;
}

int ZylImpl::Release() {
  // Same reentry guard as Init, but here the refusal returns kSuccess.
  if (t_in_lifecycle) {
    LogLine(wug::log::kWarn, kReentryCode, "Release", __LINE__, "Check Release",
            "Release called from inside a callback of Init or Release; ignored.");
    return kSuccess;
  }
  // The internet client cannot stop the thread this runs on, and the push
  // adapter it would delete is the caller.
  if (InternetClient::OnOwnThread()) {
    LogLine(wug::log::kError, kReleaseInCallbackCode, "Release", __LINE__, "Check Release",
            "Release called from inside a callback of the internet client; ignored.");
    return kSuccess;
  }
  std::lock_guard<std::mutex> lock(lifecycle_mutex_);
  LifecycleScope scope;
  const uint32_t state = state_.load(std::memory_order_acquire);
  // Release before any Init, or a second Release, does nothing and returns kSuccess.
  if ((state & kInitedBit) == 0) return kSuccess;
  // The mode stays; only the flag goes.
  state_.store(state & kModeMask, std::memory_order_seq_cst);
  started_ = false;
  // The client is chosen from the mode the state word held, so the client that Init started is the
  // one that gets stopped.
  switch (state & kModeMask) {
    case kColocationMode:
      wjp::IOZMApi::Release();
      // No callback arrives after IOZMApi::Release has returned.
      coloc_push_spi_.reset();
      break;
    case kInternetMode:
      InternetClient::Release();
      break;
    default:
      break;
  }
  return kSuccess;
}

// ---- Dispatch --------------------------------------------------------------

bool ZylImpl::InternetRouted() const {
  // One load gives the bit and the mode from the same moment; two separate loads could straddle an
  // Init or Release.
  const uint32_t state = state_.load(std::memory_order_acquire);
  return (state & kInitedBit) != 0 && (state & kModeMask) == kInternetMode;
}

// Outcomes: not inited gives kUnInited; colocation always passes; internet passes unless
// colocation_only is set; mode 0 or any unknown mode gives kIllegalMode. *mode is written whenever
// the facade is inited.
int ZylImpl::Route(bool colocation_only, uint16_t* mode) const {
  const uint32_t state = state_.load(std::memory_order_acquire);
  if ((state & kInitedBit) == 0) return kUnInited;
  *mode = static_cast<uint16_t>(state & kModeMask);
  if (*mode == kColocationMode) return kSuccess;
  if (*mode == kInternetMode && !colocation_only) return kSuccess;
  return kIllegalMode;
}

int ZylImpl::UpdatePassWord(const UpdatePassWordReq& req) {
  uint16_t mode = 0;
  const int routed = Route(false, &mode);
  if (routed != kSuccess) return routed;
  // Internet mode receives the public request unconverted.
  if (mode == kInternetMode) return InternetClient::UpdatePassWord(req);
  wjp::UpdatePassWordItem item;
  ZylUtils::ConvertColocPasswordReq(req, item);
  const int result = wjp::IOZMApi::UpdatePassWord(item);
  // The lower item holds the converted passwords, and it is wiped even when the call failed.
  OPENSSL_cleanse(&item, sizeof(item));
  return TranslateWjpResult(result);
}

int ZylImpl::Subscribe(const SubscribeItem* items, uint32_t count) {
  return SubscribeCall(items, count, true);
}

int ZylImpl::UnSubscribe(const SubscribeItem* items, uint32_t count) {
  return SubscribeCall(items, count, false);
}

int ZylImpl::SubscribeCall(const SubscribeItem* items, uint32_t count, bool subscribe) {
  const char* const function = subscribe ? "Subscribe" : "UnSubscribe";
  uint16_t mode = 0;
  const int routed = Route(false, &mode);
  if (routed != kSuccess) return routed;
  // A null array is accepted with a count of 0 and reaches the lower client as an empty call.
  if (items == nullptr && count != 0) return kParamIllegal;

  if (mode == kInternetMode) {
    // Internet mode refuses the whole call for one item it does not accept.
    for (uint32_t i = 0; i < count; ++i) {
      const uint64_t flag = items[i].flag;
      // One unaccepted flag anywhere refuses the whole call. With 5 items and a bad one at index
      // 3, index 3 is logged and nothing is sent.
      if (!InternetAcceptsDataType(static_cast<uint32_t>(flag))) {
        LogLine(wug::log::kWarn, subscribe ? kInternetSubscribeCode : kInternetUnSubscribeCode,
                function, __LINE__, "ZYL param check",
                subscribe ? "Subscribe req {1}th flag <{2}> is not support"
                          : "UnSubscribe req {1}th flag <{2}> is not support",
                i, flag);
        return kParamIllegal;
      }
    }
    return subscribe ? InternetClient::Subscribe(items, count)
                     : InternetClient::UnSubscribe(items, count);
  }

  // Colocation mode drops the items it does not accept and goes on with the
  // rest, even when none is left.
  std::unique_ptr<wjp::SubscribeItem[]> lower = NewTempArray<wjp::SubscribeItem>(count);
  // Running out of memory, or the test switch, fails the whole call before any item reaches the
  // lower client.
  if (lower == nullptr) return kFailure;
  uint32_t accepted = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t flag = items[i].flag;
    if (ZylUtils::CheckSubScribeType(static_cast<uint32_t>(flag))) {
      // accepted++ packs the kept items at the front. Flags kept, dropped, kept give lower[0] and
      // lower[1] and a count of 2.
      ZylUtils::ConvertReq(items[i], lower[accepted++]);
    } else {
      LogLine(wug::log::kWarn, subscribe ? kColocSubscribeCode : kColocUnSubscribeCode, function,
              __LINE__, "ZYL param check", "Subscribe req {1}th flag <{2}> is not support", i,
              flag);
    }
  }
  // When every item was dropped, the lower client still gets the call, with a count of 0.
  const int result = subscribe ? wjp::IOZMApi::Subscribe(lower.get(), accepted)
                               : wjp::IOZMApi::UnSubscribe(lower.get(), accepted);
  return TranslateWjpResult(result);
}

int ZylImpl::SubFactor(const SubFactorItem* items, uint32_t count) {
  return SubFactorCall(items, count, true);
}

int ZylImpl::UnSubFactor(const SubFactorItem* items, uint32_t count) {
  return SubFactorCall(items, count, false);
}

int ZylImpl::SubFactorCall(const SubFactorItem* items, uint32_t count, bool subscribe) {
  uint16_t mode = 0;
  const int routed = Route(false, &mode);
  if (routed != kSuccess) return routed;
  // Factor items get no per-item check in either mode; every item is converted and sent.
  if (items == nullptr && count != 0) return kParamIllegal;
  if (mode == kInternetMode) {
    return subscribe ? InternetClient::SubFactor(items, count)
                     : InternetClient::UnSubFactor(items, count);
  }
  std::unique_ptr<wjp::SubFactorItem[]> lower = NewTempArray<wjp::SubFactorItem>(count);
  if (lower == nullptr) return kFailure;
  // lower has at least count elements here, since NewTempArray sized it from the same count.
  for (uint32_t i = 0; i < count; ++i) ZylUtils::ConvertReq(items[i], lower[i]);
  const int result = subscribe ? wjp::IOZMApi::SubFactor(lower.get(), count)
                               : wjp::IOZMApi::UnSubFactor(lower.get(), count);
  return TranslateWjpResult(result);
}

// ---- Queries and replays ---------------------------------------------------
// Each routes first (-99 before Init, -86 where the mode lacks the
// operation); in colocation mode the query and replay engines carry them out.

bool ZylImpl::RouteQuery(bool colocation_only, const char* operation, int* result) const {
  // Returns true only for colocation mode. Otherwise *result holds the code that the public call
  // returns.
  uint16_t mode = 0;
  *result = Route(colocation_only, &mode);
  if (*result != kSuccess) return false;
  // Calls made with colocation_only never get here in internet mode, because Route already gave
  // kIllegalMode. The others get here only when their InternetRouted load and this Route load saw
  // different states.
  if (mode == kInternetMode) {
    // Internet mode's queries go to InternetQueryEngine before routing; this
    // is reached only when Init switched to internet mode meanwhile.
    LogLine(wug::log::kError, kModeChangedCode, operation, __LINE__, "Check Mode",
            "the mode changed while {1} was routed", operation);
    *result = kFailure;
    return false;
  }
  return true;
}

int ZylImpl::QueryKline(const IHRVKlineSpi* spi, const ReqKline& req) {
  // Internet calls bypass RouteQuery, so the check below runs only when this load did not see
  // internet mode.
  if (InternetRouted()) return InternetQueryEngine::QueryKline(spi, req);
  int result = kSuccess;
  if (!RouteQuery(false, "QueryKline", &result)) return result;
  return ColocQueryEngine::QueryKline(spi, req);
}

int ZylImpl::QuerySnapshot(const IHRVSnapshotSpi* spi, const ReqDefault& req) {
  if (InternetRouted()) return InternetQueryEngine::QuerySnapshot(spi, req);
  int result = kSuccess;
  if (!RouteQuery(false, "QuerySnapshot", &result)) return result;
  // In colocation mode, a snapshot query is answered through the tick query.
  return ColocQueryEngine::QueryTick(spi, req);
}

int ZylImpl::QueryOrderQueue(const IHRVOrderQueueSpi* spi, const ReqDefault& req) {
  int result = kSuccess;
  // colocation_only is true, so internet mode gets kIllegalMode for order queues, and likewise for
  // tick executions and tick orders.
  if (!RouteQuery(true, "QueryOrderQueue", &result)) return result;
  return ColocQueryEngine::QueryOrderQueue(spi, req);
}

int ZylImpl::QueryTickExecution(const IHRVTickExecutionSpi* spi, const ReqDefault& req) {
  int result = kSuccess;
  if (!RouteQuery(true, "QueryTickExecution", &result)) return result;
  return ColocQueryEngine::QueryTickExecution(spi, req);
}

int ZylImpl::QueryTickOrder(const IHRVTickOrderSpi* spi, const ReqDefault& req) {
  int result = kSuccess;
  if (!RouteQuery(true, "QueryTickOrder", &result)) return result;
  return ColocQueryEngine::QueryTickOrder(spi, req);
}

int ZylImpl::QueryCodeTable(const IHRVCodeTableSpi* spi) {
  if (InternetRouted()) return InternetQueryEngine::QueryCodeTable(spi);
  int result = kSuccess;
  if (!RouteQuery(false, "QueryCodeTable", &result)) return result;
  return ColocQueryEngine::QueryCodeTable(spi);
}

int ZylImpl::QuerySecuritiesInfo(const IHRVSecuritiesInfoSpi* spi, const SubCodeTableItem* items,
                                 uint32_t count) {
  if (InternetRouted()) {
    // In internet mode the null-array check comes before the engine call. In colocation mode it
    // follows routing, so an uninitialised facade reports kUnInited first.
    if (items == nullptr && count != 0) return kParamIllegal;
    return InternetQueryEngine::QueryStockInfo(spi, items, count);
  }
  int result = kSuccess;
  if (!RouteQuery(false, "QuerySecuritiesInfo", &result)) return result;
  if (items == nullptr && count != 0) return kParamIllegal;
  return ColocQueryEngine::QueryStockInfo(spi, items, count);
}

int ZylImpl::QueryExFactorTable(const IHRVExFactorSpi* spi, const char* security_code) {
  if (InternetRouted()) return InternetQueryEngine::QueryExFactorTable(spi, security_code);
  int result = kSuccess;
  if (!RouteQuery(false, "QueryExFactorTable", &result)) return result;
  return ColocQueryEngine::QueryExFactorTable(spi, security_code);
}

int ZylImpl::QueryFactor(const IHRVFactorSpi* spi, const ReqFactor& req) {
  if (InternetRouted()) return InternetQueryEngine::QueryFactor(spi, req);
  int result = kSuccess;
  if (!RouteQuery(false, "QueryFactor", &result)) return result;
  return ColocQueryEngine::QueryFactor(spi, req);
}

int ZylImpl::SetThirdInfoParam(int64_t task_id, const std::string& key, const std::string& value) {
  if (InternetRouted()) return InternetQueryEngine::SetThirdInfoParam(task_id, key, value);
  int result = kSuccess;
  if (!RouteQuery(false, "SetThirdInfoParam", &result)) return result;
  return ColocQueryEngine::SetThirdInfoParam(task_id, key, value);
}

int ZylImpl::QueryThirdInfo(const IHRVThirdInfoSpi* spi, int64_t task_id) {
  if (InternetRouted()) return InternetQueryEngine::QueryThirdInfo(spi, task_id);
  int result = kSuccess;
  if (!RouteQuery(false, "QueryThirdInfo", &result)) return result;
  return ColocQueryEngine::QueryThirdInfo(spi, task_id);
}

int ZylImpl::ReplayKline(const IHRVHistorySpi* spi, const ReqReplayKline& req) {
  int result = kSuccess;
  if (!RouteQuery(true, "ReplayKline", &result)) return result;
  // The items are checked after routing, so before Init the call reports kUnInited even when its
  // items are bad.
  if (req.items == nullptr && req.item_cnt != 0) return kParamIllegal;
  return ColocReplayEngine::ReplayKline(spi, req);
}

int ZylImpl::ReplayRequest(const IHRVHistorySpi* spi, const ReqReplay& req) {
  int result = kSuccess;
  if (!RouteQuery(true, "ReplayRequest", &result)) return result;
  if (req.items == nullptr && req.item_cnt != 0) return kParamIllegal;
  return ColocReplayEngine::ReplayRequest(spi, req);
}

// Only the colocation replay engine cancels tasks; internet mode gets kIllegalMode.
int ZylImpl::CancelTask(int64_t task_id) {
  int result = kSuccess;
  if (!RouteQuery(true, "CancelTask", &result)) return result;
  return ColocReplayEngine::CancelTask(task_id);
}

// Needs no Init and takes no route: ids come from the process-wide counter in any state.
int64_t ZylImpl::GetTaskID() { return ZylTaskIdManager::GetRef().GetReplayTaksId(); }

}  // namespace orvane::zyl
