/*
 * Exported query entry points that forward each call to the single process-wide QueryImpl engine.
 * Every Query call runs inside Guarded, which returns -98 before the engine is initialised, -100
 * if anything throws, and otherwise the engine's own result. There are two families of query
 * calls: one takes a receiver interface pointer and the other takes a callback handle. Each call
 * passes the engine a fixed type code, except the K-line calls, which derive theirs from cyc_type.
 */
#include "ozm/modules/query/query_api.h"

#include <exception>

#include "modules/query/memory_pool.h"
#include "modules/query/query_impl.h"
#include "modules/query/query_utils.h"

namespace ozm::modules::query {
namespace {

// Every entry point reaches the same engine through GetInstance.
QueryImpl& Impl() { return *QueryImpl::GetInstance(); }

// No exception leaves an exported function.
template <typename Fn>
int Guarded(Fn&& fn) {
  try {
    // The check sits inside the try, so a throw from IsInit also yields -100. Returning -98 skips
    // fn, so no request is queued before Init.
    if (!Impl().IsInit()) return -98;
    return fn();
  } catch (...) {
    return -100;
  }
}

}  // namespace

bool QueryApi::Init(const QueryService& service, QuerySpi* spi, const uint32_t& api_points) {
  try {
    // Init is not wrapped in Guarded because it must be callable before IsInit holds. A throw is
    // reported as false, the same as a refused init.
    return Impl().Init(service, spi, api_points);
  } catch (...) {
    return false;
  }
}

void QueryApi::Release() {
  try {
    // Exceptions from Release are swallowed, and the caller gets no signal of them.
    Impl().Release();
  } catch (...) {
  }
}

bool QueryApi::GetIndicator(boost::property_tree::ptree& tree) {
  try {
    return Impl().GetIndicator(tree);
  } catch (...) {
    return false;
  }
}

// This call is neither guarded nor init-checked, so an exception from the engine reaches the
// caller.
uint64_t QueryApi::GetTaskID() { return Impl().GetTaskID(); }

int QueryApi::SetThirdInfoParam(uint64_t third_task_id, std::string key, std::string value) {
  return Guarded([&] { return Impl().SetThirdInfoParam(third_task_id, key, value); });
}

// The block goes to MemoryPool::DeleteMemory, not to delete or free.
void QueryApi::FreeMemory(void* data) { MemoryPool::DeleteMemory(data); }

int QueryApi::QueryKline(const IKlineSpi* spi, ReqKline req) {
  // The type code is derived from the request's cyc_type rather than being a fixed constant.
  return Guarded(
      [&] { return Impl().AddReq(spi, req, QueryUtils::TransforCycTypeDataType(req.cyc_type)); });
}

int QueryApi::QueryTick(const ISnapshotSpi* spi, ReqQueryDefault req) {
  // ConverReqDfault turns the public default request into the engine's form. The trailing number
  // is this query's fixed type code.
  return Guarded([&] { return Impl().AddReq(spi, QueryUtils::ConverReqDfault(req), 100); });
}

int QueryApi::QueryOrderQueue(const IOrderQueueSpi* spi, ReqQueryDefault req) {
  return Guarded([&] { return Impl().AddReq(spi, QueryUtils::ConverReqDfault(req), 109); });
}

int QueryApi::QueryTickExecution(const ITickExecutionSpi* spi, ReqQueryDefault req) {
  return Guarded([&] { return Impl().AddReq(spi, QueryUtils::ConverReqDfault(req), 108); });
}

int QueryApi::QueryTickOrder(const ITickOrderSpi* spi, ReqQueryDefault req) {
  return Guarded([&] { return Impl().AddReq(spi, QueryUtils::ConverReqDfault(req), 107); });
}

int QueryApi::QueryCodeTable(const ICodeTableSpi* spi, const ReqQueryCodeDefualt& req) {
  // Code-table style queries go through AddCodeReq rather than AddReq.
  return Guarded([&] { return Impl().AddCodeReq(spi, req, 10200); });
}

int QueryApi::QueryStockInfo(const IStockInfoSpi* spi, const ReqQueryCodeDefualt& req) {
  return Guarded([&] { return Impl().AddCodeReq(spi, req, 10203); });
}

int QueryApi::QueryExFactorTable(const IExFactorSpi* spi, const ReqQueryCodeDefualt& req) {
  return Guarded([&] { return Impl().AddCodeReq(spi, req, 10204); });
}

int QueryApi::QueryFactor(const IFactorSpi* spi, const ReqQueryFactor& req) {
  return Guarded([&] { return Impl().AddReq(spi, req, 10206); });
}

int QueryApi::QueryThirdInfo(const IThirdInfoSpi* spi, const ReqQueryThirdInfoDefualt& req) {
  return Guarded([&] { return Impl().AddReq(spi, req, 10210); });
}

int QueryApi::QueryKline(const ReqKline& req, QueryDataFunction handle) {
  // This is the callback form: the type code is derived the same way as in the receiver form, and
  // the handle is passed last.
  return Guarded([&] {
    return Impl().AddReq(req, QueryUtils::TransforCycTypeDataType(req.cyc_type), handle);
  });
}

int QueryApi::QueryTick(const ReqDefault& req, QueryDataFunction handle) {
  return Guarded([&] { return Impl().AddReq(req, 100, handle); });
}

int QueryApi::QueryOrderQueue(const ReqDefault& req, QueryDataFunction handle) {
  return Guarded([&] { return Impl().AddReq(req, 109, handle); });
}

int QueryApi::QueryTickExecution(const ReqDefault& req, QueryDataFunction handle) {
  return Guarded([&] { return Impl().AddReq(req, 108, handle); });
}

int QueryApi::QueryTickOrder(const ReqDefault& req, QueryDataFunction handle) {
  return Guarded([&] { return Impl().AddReq(req, 107, handle); });
}

int QueryApi::QueryFutureTick(const ReqDefault& req, QueryDataFunction handle) {
  // Future tick exists only in the callback form.
  return Guarded([&] { return Impl().AddReq(req, 10205, handle); });
}

int QueryApi::QueryCodeTable(const ReqQueryCodeDefualt& req, QueryDataFunction handle) {
  return Guarded([&] { return Impl().AddCodeReq(req, 10200, handle); });
}

int QueryApi::QueryStockInfo(const ReqQueryCodeDefualt& req, QueryDataFunction handle) {
  return Guarded([&] { return Impl().AddCodeReq(req, 10203, handle); });
}

int QueryApi::QueryExFactorTable(const ReqQueryCodeDefualt& req, QueryDataFunction handle) {
  return Guarded([&] { return Impl().AddCodeReq(req, 10204, handle); });
}

int QueryApi::QueryFactor(const ReqQueryFactor& req, QueryFactorFunction handle) {
  // Factor takes its own QueryFactorFunction handle type instead of QueryDataFunction.
  return Guarded([&] { return Impl().AddReq(req, 10206, handle); });
}

}  // namespace ozm::modules::query
