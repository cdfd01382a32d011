/*
 * Implements the query engine on top of the static QueryApi module. Every query first rejects a
 * null callback object or an empty function with -96. It then takes a task id from the module,
 * registers a wrapper for that id in one of two maps and calls the module; a non-zero result
 * removes the entry again. The module later reports each task's end through OnResponseStatus,
 * which removes and destroys that task's wrapper. Release stops the module and then empties both
 * maps, and inited_ lets Init and Release each make their module call at most once per cycle.
 */
#include "coloc/query/query_engine_impl.h"

#include <utility>

#include "coloc/core/impl.h"
#include "coloc/core/utils.h"
#include "common/log_call.h"
#include "ozm/modules/query/query_api.h"

namespace ozm::wjp {
namespace {

namespace mq = ::ozm::modules::query;
using mq::QueryApi;

}  // namespace

const std::string QueryEngineImpl::_module_name = "QueryEngine";

// Release is idempotent through inited_, so destroying an engine that was already released does
// nothing more, while one never released still stops the module here.
QueryEngineImpl::~QueryEngineImpl() { Release(); }

bool QueryEngineImpl::Init(const mq::QueryService& settings, uint32_t api_query_points) {
  bool expected = false;
  // Only the first call passes. inited_ turns true before QueryApi::Init runs and stays true even
  // if Init returns false, so any later Init returns false and Release still calls
  // QueryApi::Release.
  if (!inited_.compare_exchange_strong(expected, true)) return false;
  return QueryApi::Init(settings, this, api_query_points);
}

void QueryEngineImpl::Release() {
  // exchange lets exactly one of several concurrent Release calls proceed; a Release with no prior
  // Init returns here.
  if (!inited_.exchange(false)) return;
  QueryApi::Release();
  // The module has ended every open query (each end removed its wrapper)
  // and stopped: no wrapper is named by a request or called any more.
  {
    // The maps are cleared only after QueryApi::Release has returned, each under its own lock, one
    // after the other.
    std::lock_guard<std::mutex> lock(spi_mutex_);
    spi_wrappers_.clear();
  }
  {
    std::lock_guard<std::mutex> lock(callback_mutex_);
    callback_wrappers_.clear();
  }
  OZM_LOG(wug::log::kInfo, 246710, "Release QueryEngine", "Release query engine successfully");
}

bool QueryEngineImpl::GetIndicator(boost::property_tree::ptree& tree) {
  return QueryApi::GetIndicator(tree);
}

int64_t QueryEngineImpl::GetTaskID() { return static_cast<int64_t>(QueryApi::GetTaskID()); }

int QueryEngineImpl::SetThirdInfoParam(int64_t task_id, std::string key, std::string value) {
  return QueryApi::SetThirdInfoParam(static_cast<uint64_t>(task_id), std::move(key),
                                     std::move(value));
}

// Each map is counted under its own lock, so while queries run concurrently the sum need not match
// any single moment.
size_t QueryEngineImpl::registered_wrappers() {
  size_t n = 0;
  {
    std::lock_guard<std::mutex> lock(spi_mutex_);
    n += spi_wrappers_.size();
  }
  std::lock_guard<std::mutex> lock(callback_mutex_);
  return n + callback_wrappers_.size();
}

template <typename Wrapper, typename Call>
int QueryEngineImpl::WithSpiWrapper(std::unique_ptr<Wrapper> wrapper, Call&& call) {
  // The id is taken and the wrapper registered before the module sees the task. That way an
  // OnResponseStatus for the task, even one raised at once on this thread, finds the entry to
  // remove.
  const uint64_t task_id = QueryApi::GetTaskID();
  std::shared_ptr<Wrapper> shared(std::move(wrapper));
  // The module receives only this raw pointer; the map entry keeps the wrapper alive until
  // OnResponseStatus or Release removes it.
  Wrapper* raw = shared.get();
  {
    std::lock_guard<std::mutex> lock(spi_mutex_);
    // operator[] would replace an entry already stored under the same id, destroying the earlier
    // wrapper.
    spi_wrappers_[task_id] = shared;
  }
  // The call runs without spi_mutex_ because the module may report a refused task through
  // OnResponseStatus on this thread, which takes spi_mutex_ again, and std::mutex is not
  // recursive.
  const int result = call(task_id, raw);
  if (result != 0) {
    // Refused: the module either ended the task already (then this finds
    // nothing) or never will.
    std::lock_guard<std::mutex> lock(spi_mutex_);
    spi_wrappers_.erase(task_id);
  }
  return result;
}

template <typename Call>
int QueryEngineImpl::WithCallbackWrapper(std::unique_ptr<QueryOldInterfaceWrapper> wrapper,
                                         Call&& call) {
  // Same steps as WithSpiWrapper, but with callback_mutex_ and the callback map; the call receives
  // the shared pointer itself rather than a raw one.
  const uint64_t task_id = QueryApi::GetTaskID();
  std::shared_ptr<QueryOldInterfaceWrapper> shared(std::move(wrapper));
  {
    std::lock_guard<std::mutex> lock(callback_mutex_);
    callback_wrappers_[task_id] = shared;
  }
  // The bound functions hold the wrapper, so a late call never finds it gone.
  const int result = call(task_id, shared);
  // A refused query drops the map's reference; after that the wrapper survives only while a
  // function object kept by the module still holds it.
  if (result != 0) {
    std::lock_guard<std::mutex> lock(callback_mutex_);
    callback_wrappers_.erase(task_id);
  }
  return result;
}

namespace {

// Copies the shared pointer into the lambda. The wrapper then outlives its map entry for as long
// as the module holds this function, so OnResponseStatus can erase the entry without leaving the
// function pointing at nothing.
mq::QueryDataFunction Bound(const std::shared_ptr<QueryOldInterfaceWrapper>& wrapper) {
  return [wrapper](void* records, uint32_t count, uint16_t type) {
    wrapper->OnQueryData(records, count, type);
  };
}

}  // namespace

int QueryEngineImpl::QueryKline(const IKlineSpi* spi, const ReqKline& req) {
  // A null spi returns -96 before any task id is taken or any wrapper is made.
  if (spi == nullptr) return -96;
  return WithSpiWrapper(std::make_unique<QueryKlineSpiWrapper>(spi),
                        [&](uint64_t id, QueryKlineSpiWrapper* w) {
                          return QueryApi::QueryKline(w, Utils::ConvertReq(req, id));
                        });
}

int QueryEngineImpl::QueryTick(const ISnapshotSpi* spi, const ReqQueryDefault& req) {
  if (spi == nullptr) return -96;
  return WithSpiWrapper(std::make_unique<QuerySnapshotSpiWrapper>(spi),
                        [&](uint64_t id, QuerySnapshotSpiWrapper* w) {
                          return QueryApi::QueryTick(w, Utils::ConvertReq(req, id));
                        });
}

int QueryEngineImpl::QueryOrderQueue(const IOrderQueueSpi* spi, const ReqQueryDefault& req) {
  if (spi == nullptr) return -96;
  return WithSpiWrapper(std::make_unique<QueryOrderQueueSpiWrapper>(spi),
                        [&](uint64_t id, QueryOrderQueueSpiWrapper* w) {
                          return QueryApi::QueryOrderQueue(w, Utils::ConvertReq(req, id));
                        });
}

int QueryEngineImpl::QueryTickExecution(const ITickExecutionSpi* spi, const ReqQueryDefault& req) {
  if (spi == nullptr) return -96;
  return WithSpiWrapper(std::make_unique<QueryTickExecutionSpiWrapper>(spi),
                        [&](uint64_t id, QueryTickExecutionSpiWrapper* w) {
                          return QueryApi::QueryTickExecution(w, Utils::ConvertReq(req, id));
                        });
}

int QueryEngineImpl::QueryTickOrder(const ITickOrderSpi* spi, const ReqQueryDefault& req) {
  if (spi == nullptr) return -96;
  return WithSpiWrapper(std::make_unique<QueryTickOrderSpiWrapper>(spi),
                        [&](uint64_t id, QueryTickOrderSpiWrapper* w) {
                          return QueryApi::QueryTickOrder(w, Utils::ConvertReq(req, id));
                        });
}

int QueryEngineImpl::QueryCodeTable(const ICodeTableSpi* spi) {
  if (spi == nullptr) return -96;
  return WithSpiWrapper(std::make_unique<QueryCodeTableSpiWrapper>(spi),
                        [&](uint64_t id, QueryCodeTableSpiWrapper* w) {
                          // The code table query passes an empty code string to ConvertReq.
                          return QueryApi::QueryCodeTable(w, Utils::ConvertReq(id, ""));
                        });
}

int QueryEngineImpl::QueryStockInfo(const IStockInfoSpi* spi, const char* code) {
  if (spi == nullptr) return -96;
  return WithSpiWrapper(std::make_unique<QueryStockInfoSpiWrapper>(spi),
                        [&](uint64_t id, QueryStockInfoSpiWrapper* w) {
                          return QueryApi::QueryStockInfo(w, Utils::ConvertReq(id, code));
                        });
}

int QueryEngineImpl::QueryExFactorTable(const IExFactorSpi* spi, const char* code) {
  if (spi == nullptr) return -96;
  return WithSpiWrapper(std::make_unique<QueryExFactorSpiWrapper>(spi),
                        [&](uint64_t id, QueryExFactorSpiWrapper* w) {
                          return QueryApi::QueryExFactorTable(w, Utils::ConvertReq(id, code));
                        });
}

int QueryEngineImpl::QueryFactor(const IFactorSpi* spi, const ReqQueryFactor& req) {
  if (spi == nullptr) return -96;
  return WithSpiWrapper(std::make_unique<QueryFactorSpiWrapper>(spi),
                        [&](uint64_t id, QueryFactorSpiWrapper* w) {
                          return QueryApi::QueryFactor(w, Utils::ConvertReq(req, id));
                        });
}

int QueryEngineImpl::QueryThirdInfo(const IThirdInfoSpi* spi, int64_t task_id) {
  if (spi == nullptr) return -96;
  return WithSpiWrapper(
      std::make_unique<QueryThirdInfoSpiWrapper>(spi),
      [&](uint64_t id, QueryThirdInfoSpiWrapper* w) {
        // The request pairs the caller's task_id with the new id taken for this query; only the
        // new id keys the wrapper.
        return QueryApi::QueryThirdInfo(w, mq::ReqQueryThirdInfoDefualt{task_id, id});
      });
}

int QueryEngineImpl::QueryKline(const ReqKline& req, RecordsFn fn) {
  // An empty std::function returns -96 with nothing registered.
  if (!fn) return -96;
  // The wrapper holds the records function and a null factor function; QueryFactor below builds
  // the reverse pair.
  return WithCallbackWrapper(std::make_unique<QueryOldInterfaceWrapper>(std::move(fn), nullptr),
                             [&](uint64_t id, const std::shared_ptr<QueryOldInterfaceWrapper>& w) {
                               return QueryApi::QueryKline(Utils::ConvertReq(req, id), Bound(w));
                             });
}

int QueryEngineImpl::QueryTick(const ReqDefault& req, RecordsFn fn) {
  if (!fn) return -96;
  return WithCallbackWrapper(std::make_unique<QueryOldInterfaceWrapper>(std::move(fn), nullptr),
                             [&](uint64_t id, const std::shared_ptr<QueryOldInterfaceWrapper>& w) {
                               return QueryApi::QueryTick(Utils::ConvertReq(req, id), Bound(w));
                             });
}

int QueryEngineImpl::QueryOrderQueue(const ReqDefault& req, RecordsFn fn) {
  if (!fn) return -96;
  return WithCallbackWrapper(std::make_unique<QueryOldInterfaceWrapper>(std::move(fn), nullptr),
                             [&](uint64_t id, const std::shared_ptr<QueryOldInterfaceWrapper>& w) {
                               return QueryApi::QueryOrderQueue(Utils::ConvertReq(req, id),
                                                                Bound(w));
                             });
}

int QueryEngineImpl::QueryTickExecution(const ReqDefault& req, RecordsFn fn) {
  if (!fn) return -96;
  return WithCallbackWrapper(std::make_unique<QueryOldInterfaceWrapper>(std::move(fn), nullptr),
                             [&](uint64_t id, const std::shared_ptr<QueryOldInterfaceWrapper>& w) {
                               return QueryApi::QueryTickExecution(Utils::ConvertReq(req, id),
                                                                   Bound(w));
                             });
}

int QueryEngineImpl::QueryTickOrder(const ReqDefault& req, RecordsFn fn) {
  if (!fn) return -96;
  return WithCallbackWrapper(std::make_unique<QueryOldInterfaceWrapper>(std::move(fn), nullptr),
                             [&](uint64_t id, const std::shared_ptr<QueryOldInterfaceWrapper>& w) {
                               return QueryApi::QueryTickOrder(Utils::ConvertReq(req, id),
                                                               Bound(w));
                             });
}

int QueryEngineImpl::QueryFutureTick(const ReqDefault& req, RecordsFn fn) {
  if (!fn) return -96;
  return WithCallbackWrapper(std::make_unique<QueryOldInterfaceWrapper>(std::move(fn), nullptr),
                             [&](uint64_t id, const std::shared_ptr<QueryOldInterfaceWrapper>& w) {
                               return QueryApi::QueryFutureTick(Utils::ConvertReq(req, id),
                                                                Bound(w));
                             });
}

int QueryEngineImpl::QueryCodeTable(RecordsFn fn) {
  if (!fn) return -96;
  return WithCallbackWrapper(std::make_unique<QueryOldInterfaceWrapper>(std::move(fn), nullptr),
                             [&](uint64_t id, const std::shared_ptr<QueryOldInterfaceWrapper>& w) {
                               return QueryApi::QueryCodeTable(Utils::ConvertReq(id, ""), Bound(w));
                             });
}

int QueryEngineImpl::QueryStockInfo(const char* code, RecordsFn fn) {
  if (!fn) return -96;
  return WithCallbackWrapper(std::make_unique<QueryOldInterfaceWrapper>(std::move(fn), nullptr),
                             [&](uint64_t id, const std::shared_ptr<QueryOldInterfaceWrapper>& w) {
                               return QueryApi::QueryStockInfo(Utils::ConvertReq(id, code),
                                                               Bound(w));
                             });
}

int QueryEngineImpl::QueryExFactorTable(const char* code, RecordsFn fn) {
  if (!fn) return -96;
  return WithCallbackWrapper(std::make_unique<QueryOldInterfaceWrapper>(std::move(fn), nullptr),
                             [&](uint64_t id, const std::shared_ptr<QueryOldInterfaceWrapper>& w) {
                               return QueryApi::QueryExFactorTable(Utils::ConvertReq(id, code),
                                                                   Bound(w));
                             });
}

int QueryEngineImpl::QueryFactor(const ReqQueryFactor& req, FactorTextsFn fn) {
  if (!fn) return -96;
  // Same registration as the other function-based queries, but the module gets a factor-text
  // callback that holds the wrapper by value, as Bound does.
  return WithCallbackWrapper(std::make_unique<QueryOldInterfaceWrapper>(nullptr, std::move(fn)),
                             [&](uint64_t id, const std::shared_ptr<QueryOldInterfaceWrapper>& w) {
                               return QueryApi::QueryFactor(
                                   Utils::ConvertReq(req, id),
                                   [w](std::vector<std::string>& texts) { w->OnFactor(texts); });
                             });
}

void QueryEngineImpl::OnResponseStatus(uint64_t task_id) {
  // Held as shared_ptr<void>, which still runs the deleter for the wrapper's real type when the
  // last reference goes.
  std::shared_ptr<void> spi_wrapper;
  {
    std::lock_guard<std::mutex> lock(spi_mutex_);
    // The id is looked up in both maps because a task is registered in one or the other; an
    // unknown id, such as one already erased after a refused call, changes nothing.
    const auto it = spi_wrappers_.find(task_id);
    if (it != spi_wrappers_.end()) {
      spi_wrapper = std::move(it->second);
      spi_wrappers_.erase(it);
    }
  }
  std::shared_ptr<QueryOldInterfaceWrapper> callback_wrapper;
  {
    std::lock_guard<std::mutex> lock(callback_mutex_);
    const auto it = callback_wrappers_.find(task_id);
    if (it != callback_wrappers_.end()) {
      // Once moved out, a callback wrapper outlives this function only if a bound function still
      // held by the module keeps a reference.
      callback_wrapper = std::move(it->second);
      callback_wrappers_.erase(it);
    }
  }
  // Both are destroyed here, outside the map locks.
}

void QueryEngineImpl::OnSocketStatus(const mq::SocketStatus& status) {
  // Only a logged-on status wakes the core; every other socket status is ignored.
  if (status != mq::kLogon) return;
  // socket_mutex_ serializes the signal when several connection threads report logon at once.
  std::lock_guard<std::mutex> lock(socket_mutex_);
  Impl::GetRef().SignalChannelEvent();
}

}  // namespace ozm::wjp
