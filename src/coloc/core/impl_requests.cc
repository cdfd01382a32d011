// The requests of the colocation interface: each checks that the core is
// started and that its component runs, then hands the request on unchanged
// and returns the component's result.
#include <utility>

#include "coloc/channels/factor_sub_manager.h"
#include "coloc/channels/subscribe_manager.h"
#include "coloc/channels/update_pw_manager.h"
#include "coloc/core/impl.h"
#include "common/log_call.h"

namespace ozm {
namespace wjp {
namespace {

// States 7 to 11: from the start of the UMS client until Release begins.
bool IsStarted(int32_t state) { return state > Impl::kStateReleased; }

// Shared refusal text of Subscribe, UnSubscribe, SubFactor and UnSubFactor when the core is not
// started; each still logs it under its own code.
constexpr const char* kNotReadySubscribe =
    "subscribe service is not get ready, please try again later.";
// Logged when the core is started but the needed component is absent, by QuerySecuritiesInfo and
// by every query form through OZM_FORWARD_QUERY.
constexpr const char* kQueryNotCreated = "tcp query instance is not created.";

// Log-call codes of one refusing call site: not started, component missing.
struct Refusal {
  // Log code used when IsStarted refuses the call, that is, while the state is 5 or lower.
  uint32_t not_started;
  // Log code used when the state test passes but components_.query is empty; the call then returns
  // kFailed whatever not_started_code is.
  uint32_t not_created;
};

}  // namespace

// ---- Push channel and securities information ------------------------------

int Impl::Subscribe(const SubscribeItem* items, uint32_t count) {
  // request_mutex_ is held for the whole call, the manager's work included, so subscription
  // changes, password updates and securities-information queries run one at a time. The manager's
  // own mutex nests inside it, as the header's lock order requires.
  std::lock_guard<std::mutex> lock(request_mutex_);
  // IsStarted accepts states 7 to 11. It refuses New, Initialising, Joining, Joined, Releasing and
  // Released, so a Subscribe during Init (state 1) or Release (state 4) is refused. The state is
  // read under request_mutex_, but the work thread changes it without that mutex.
  if (!IsStarted(state_.load())) {
    OZM_LOG(wug::log::kWarn, 245560, "Check SubscribeData", kNotReadySubscribe);
    // The push-channel family returns kFailed (-100) here, not the kNotStarted (-98) that the
    // callback-object queries return.
    return kFailed;
  }
  // The manager's result reaches the caller unchanged.
  return SubscribeManager::Subscribe(items, count);
}

// Mirrors Subscribe under the same mutex and gate; only the log code and the manager call differ.
int Impl::UnSubscribe(const SubscribeItem* items, uint32_t count) {
  std::lock_guard<std::mutex> lock(request_mutex_);
  if (!IsStarted(state_.load())) {
    OZM_LOG(wug::log::kWarn, 245561, "Check SubscribeData", kNotReadySubscribe);
    return kFailed;
  }
  return SubscribeManager::UnSubscribe(items, count);
}

// Factor subscriptions pass the same gate but go to FactorSubManager rather than SubscribeManager.
int Impl::SubFactor(const SubFactorItem* items, uint32_t count) {
  std::lock_guard<std::mutex> lock(request_mutex_);
  if (!IsStarted(state_.load())) {
    OZM_LOG(wug::log::kWarn, 245562, "Check SubFactor", kNotReadySubscribe);
    return kFailed;
  }
  return FactorSubManager::Subscribe(items, count);
}

// Mirrors SubFactor, handing the items to FactorSubManager::UnSubscribe.
int Impl::UnSubFactor(const SubFactorItem* items, uint32_t count) {
  std::lock_guard<std::mutex> lock(request_mutex_);
  if (!IsStarted(state_.load())) {
    OZM_LOG(wug::log::kWarn, 245563, "Check UnSubFactor", kNotReadySubscribe);
    return kFailed;
  }
  return FactorSubManager::UnSubscribe(items, count);
}

// Serialised with the subscriptions by request_mutex_; the password change itself is left wholly
// to UpdatePWManager.
int Impl::UpdatePassWord(const UpdatePassWordItem& item) {
  std::lock_guard<std::mutex> lock(request_mutex_);
  if (!IsStarted(state_.load())) {
    OZM_LOG(wug::log::kWarn, 245564, "Check UpdatePassWord",
            "service is not get ready, please try again later.");
    return kFailed;
  }
  return UpdatePWManager::UpdatePassWord(item);
}

// Unlike the query family, the component is called while request_mutex_ is still held. This is
// sound only because components_ changes solely with all three family mutexes held, so no
// reference is taken.
int Impl::QuerySecuritiesInfo(const ISecuritiesInfoSpi* spi, const SubCodeTableItem* items,
                              uint32_t count) {
  std::lock_guard<std::mutex> lock(request_mutex_);
  if (!IsStarted(state_.load())) {
    OZM_LOG(wug::log::kWarn, 245565, "Check QuerySecuritiesInfo",
            "Query securitiesInfo service is not get ready, please try again later.");
    return kFailed;
  }
  // A started core may still lack this component, for example while a service start is replacing
  // the components. That case is logged with the generic query text and returns kFailed.
  if (!components_.securities_info) {
    OZM_LOG(wug::log::kWarn, 245566, "wjp", kQueryNotCreated);
    return kFailed;
  }
  // The component's result is returned unchanged; any callbacks it makes on this thread happen
  // under request_mutex_.
  return components_.securities_info->QuerySecuritiesInfo(spi, items, count);
}

// ---- Queries ----------------------------------------------------------------

// Every query family takes the same steps; only the code for a core that is
// not started differs (-98 with a callback object, -100 with a function).
// The engine is taken as a shared reference under the mutex and called with
// the mutex released: a query may wait up to 10 s for the query channel's
// logon, and a refusal's status reaches the application on this thread,
// which may query again from it. The engine refuses calls once its Release
// has begun, and Release waits for calls in progress.
#define OZM_FORWARD_QUERY(not_started_code, codes, title, text, call)           \
  do {                                                                          \
    std::shared_ptr<QueryEngine> engine;                                        \
    {                                                                           \
      std::lock_guard<std::mutex> lock(request_mutex_);                         \
      if (!IsStarted(state_.load())) {                                          \
        OZM_LOG(wug::log::kWarn, (codes).not_started, title, text);             \
        return not_started_code;                                                \
      }                                                                         \
      engine = components_.query;                                               \
      if (engine == nullptr) {                                                  \
        OZM_LOG(wug::log::kWarn, (codes).not_created, "wjp", kQueryNotCreated); \
        return kFailed;                                                         \
      }                                                                         \
    }                                                                           \
    return engine->call;                                                        \
  } while (false)

// Callback-object forms answer a core that is not started with kNotStarted (-98). The Refusal
// initialiser is parenthesised so that its inner comma does not split the macro's arguments.
int Impl::QueryKline(const IKlineSpi* spi, ReqKline req) {
  OZM_FORWARD_QUERY(kNotStarted, (Refusal{245567, 245578}), "Check QueryKline",
                    "Query kline service is not get ready, please try again later.",
                    QueryKline(spi, req));
}

// Snapshot query; the log codes are 245568 when not started and 245579 when the engine is missing.
int Impl::QueryTick(const ISnapshotSpi* spi, ReqQueryDefault req) {
  OZM_FORWARD_QUERY(kNotStarted, (Refusal{245568, 245579}), "Check QueryTick",
                    "Query snapshot service is not get ready, please try again later.",
                    QueryTick(spi, req));
}

// Same steps as QueryKline; req is taken by value and handed to the engine as it is.
int Impl::QueryOrderQueue(const IOrderQueueSpi* spi, ReqQueryDefault req) {
  OZM_FORWARD_QUERY(kNotStarted, (Refusal{245569, 245580}), "Check QueryOrderQueue",
                    "Query orderqueue service is not get ready, please try again later.",
                    QueryOrderQueue(spi, req));
}

// Tick-execution query through the shared engine, with the mutex released before the call.
int Impl::QueryTickExecution(const ITickExecutionSpi* spi, ReqQueryDefault req) {
  OZM_FORWARD_QUERY(kNotStarted, (Refusal{245570, 245581}), "Check QueryTickExecution",
                    "Query tick_exec service is not get ready, please try again later.",
                    QueryTickExecution(spi, req));
}

// Tick-order query; the refusal texts differ from the others only in the service name.
int Impl::QueryTickOrder(const ITickOrderSpi* spi, ReqQueryDefault req) {
  OZM_FORWARD_QUERY(kNotStarted, (Refusal{245571, 245582}), "Check QueryTickOrder",
                    "Query tick_order service is not get ready, please try again later.",
                    QueryTickOrder(spi, req));
}

// Takes no request, so the only checks are the state and the engine's presence.
int Impl::QueryCodeTable(const ICodeTableSpi* spi) {
  OZM_FORWARD_QUERY(kNotStarted, (Refusal{245572, 245583}), "Check QueryCodeTable",
                    "Query code_table service is not get ready, please try again later.",
                    QueryCodeTable(spi));
}

// The code pointer is passed to the engine unchecked; a null code is left to the engine.
int Impl::QueryStockInfo(const IStockInfoSpi* spi, const char* code) {
  OZM_FORWARD_QUERY(kNotStarted, (Refusal{245573, 245584}), "Check QueryStockInfo",
                    "Query stock_info service is not get ready, please try again later.",
                    QueryStockInfo(spi, code));
}

// Same gate as QueryStockInfo, routed to the engine's ex-factor table query.
int Impl::QueryExFactorTable(const IExFactorSpi* spi, const char* code) {
  OZM_FORWARD_QUERY(kNotStarted, (Refusal{245574, 245585}), "Check QueryExFactorTable",
                    "Query ex_factor service is not get ready, please try again later.",
                    QueryExFactorTable(spi, code));
}

// Factor query with a callback object; req stays a reference into the caller's object.
int Impl::QueryFactor(const IFactorSpi* spi, const ReqQueryFactor& req) {
  OZM_FORWARD_QUERY(kNotStarted, (Refusal{245575, 245586}), "Check QueryFactor",
                    "Query factor service is not get ready, please try again later.",
                    QueryFactor(spi, req));
}

// task_id is forwarded as the signed value the caller gave.
int Impl::QueryThirdInfo(const IThirdInfoSpi* spi, int64_t task_id) {
  OZM_FORWARD_QUERY(kNotStarted, (Refusal{245576, 245587}), "Check QueryThirdInfo",
                    "Query third_info service is not get ready, please try again later.",
                    QueryThirdInfo(spi, task_id));
}

// Even with no callback object, this uses the callback family's not-started code, -98. key and
// value are copies owned by this frame and are passed as lvalues to the engine.
int Impl::SetThirdInfoParam(int64_t task_id, std::string key, std::string value) {
  OZM_FORWARD_QUERY(kNotStarted, (Refusal{245577, 245588}), "Check SetThirdInfoParam",
                    "Query third_info service is not get ready, please try again later.",
                    SetThirdInfoParam(task_id, key, value));
}

// Function-object forms return kFailed (-100) both when not started and when the engine is
// missing. Only the log code tells the two apart, for example 245589 against 245599 here.
int Impl::QueryKline(const ReqKline& req, QueryEngine::RecordsFn fn) {
  OZM_FORWARD_QUERY(kFailed, (Refusal{245589, 245599}), "Check QueryKline",
                    "Query kline service is not get ready, please try again later.",
                    QueryKline(req, fn));
}

// Function-object tick query; fn is a by-value parameter passed on as an lvalue.
int Impl::QueryTick(const ReqDefault& req, QueryEngine::RecordsFn fn) {
  OZM_FORWARD_QUERY(kFailed, (Refusal{245590, 245600}), "Check QueryTick",
                    "Query tick service is not get ready, please try again later.",
                    QueryTick(req, fn));
}

// Function-object order-queue query, under the same gate as its callback counterpart.
int Impl::QueryOrderQueue(const ReqDefault& req, QueryEngine::RecordsFn fn) {
  OZM_FORWARD_QUERY(kFailed, (Refusal{245591, 245601}), "Check QueryOrderQueue",
                    "Query orderqueue service is not get ready, please try again later.",
                    QueryOrderQueue(req, fn));
}

// Function-object tick-execution query; it returns -100 when not started.
int Impl::QueryTickExecution(const ReqDefault& req, QueryEngine::RecordsFn fn) {
  OZM_FORWARD_QUERY(kFailed, (Refusal{245592, 245602}), "Check QueryTickExecution",
                    "Query tick execution service is not get ready, please try again later.",
                    QueryTickExecution(req, fn));
}

// Function-object tick-order query; it returns -100 when not started.
int Impl::QueryTickOrder(const ReqDefault& req, QueryEngine::RecordsFn fn) {
  OZM_FORWARD_QUERY(kFailed, (Refusal{245593, 245603}), "Check QueryTickOrder",
                    "Query tick order service is not get ready, please try again later.",
                    QueryTickOrder(req, fn));
}

// Function-object code-table query; fn receives the records the engine delivers.
int Impl::QueryCodeTable(QueryEngine::RecordsFn fn) {
  OZM_FORWARD_QUERY(kFailed, (Refusal{245594, 245604}), "Check QueryCodeTable",
                    "Query codeTable service is not get ready, please try again later.",
                    QueryCodeTable(fn));
}

// Function-object stock-info query; the code pointer is handed on unchecked.
int Impl::QueryStockInfo(const char* code, QueryEngine::RecordsFn fn) {
  OZM_FORWARD_QUERY(kFailed, (Refusal{245595, 245605}), "Check QueryStockInfo",
                    "Query stockInfo service is not get ready, please try again later.",
                    QueryStockInfo(code, fn));
}

// Function-object ex-factor-table query; the code pointer is handed on unchecked.
int Impl::QueryExFactorTable(const char* code, QueryEngine::RecordsFn fn) {
  OZM_FORWARD_QUERY(kFailed, (Refusal{245596, 245606}), "Check QueryExFactorTable",
                    "Query exFactorTable service is not get ready, please try again later.",
                    QueryExFactorTable(code, fn));
}

// Futures ticks exist only in the function-object form; there is no callback-object counterpart in
// this interface.
int Impl::QueryFutureTick(const ReqDefault& req, QueryEngine::RecordsFn fn) {
  OZM_FORWARD_QUERY(kFailed, (Refusal{245597, 245607}), "Check QueryFutureTick",
                    "Query futureTick service is not get ready, please try again later.",
                    QueryFutureTick(req, fn));
}

// The only form that takes FactorTextsFn rather than RecordsFn.
int Impl::QueryFactor(const ReqQueryFactor& req, QueryEngine::FactorTextsFn fn) {
  OZM_FORWARD_QUERY(kFailed, (Refusal{245598, 245608}), "Check QueryFactor",
                    "Query factor service is not get ready, please try again later.",
                    QueryFactor(req, fn));
}

#undef OZM_FORWARD_QUERY

// ---- Replay -------------------------------------------------------------------

// Replays need only the history engine; there is no state test. The engine
// is taken as a shared reference under the replay mutex and called with the
// mutex released: a refusal status delivered on this thread, or an
// application that replays or cancels from a callback, must not run under it.
#define OZM_FORWARD_REPLAY(code, call)                                              \
  do {                                                                              \
    std::shared_ptr<HistoryEngine> engine;                                          \
    {                                                                               \
      std::lock_guard<std::mutex> lock(replay_mutex_);                              \
      engine = components_.history;                                                 \
    }                                                                               \
    if (engine == nullptr) {                                                        \
      OZM_LOG(wug::log::kWarn, code, "wjp", "tcp replay instance is not created."); \
      return kFailed;                                                               \
    }                                                                               \
    return engine->call;                                                            \
  } while (false)

// Replays skip the state test, so they are accepted in any state while components_.history is set,
// and refused with kFailed otherwise.
int Impl::ReplayKline(const IHistorySpi* spi, const ReqReplayKline& req) {
  OZM_FORWARD_REPLAY(245609, ReqReplayKlineTask(spi, req));
}

// Same path as ReplayKline, handing the generic replay request to ReqReplayTask.
int Impl::ReplayRequest(const IHistorySpi* spi, const ReqReplay& req) {
  OZM_FORWARD_REPLAY(245610, ReqReplayTask(spi, req));
}

int Impl::CancelTask(const int64_t& task_id) {
  // The signed id is reinterpreted as unsigned for the engine. A negative id wraps: -1 becomes
  // 18446744073709551615, which the engine receives as that task id.
  const uint64_t id = static_cast<uint64_t>(task_id);
  OZM_FORWARD_REPLAY(245611, CancelTask(id));
}

#undef OZM_FORWARD_REPLAY

}  // namespace wjp
}  // namespace ozm
