#include "facade/coloc_query_engine.h"

#include <cstddef>
#include <exception>
#include <memory>
#include <new>
#include <utility>

#include "common/log_call.h"
#include "facade/code_tables.h"
#include "facade/coloc_query_secur_info_spi.h"
#include "facade/coloc_query_spis.h"
#include "facade/task_id.h"
#include "facade/zyl_spi_manager.h"
#include "facade/zyl_utils.h"
#include "ozm/wjp/ozm_api.h"
#include "ozm/wjp/ozm_records.h"

namespace orvane::zyl {
namespace {

namespace wjp = ::ozm::wjp;

// The public and the colocation items are handed over as one array, so their
// layouts must stay identical.
static_assert(sizeof(SubCodeTableItem) == sizeof(wjp::SubCodeTableItem));
static_assert(offsetof(SubCodeTableItem, market) == offsetof(wjp::SubCodeTableItem, market));
static_assert(offsetof(SubCodeTableItem, security_code) ==
              offsetof(wjp::SubCodeTableItem, security_code));
static_assert(sizeof(SubCodeTableItem::security_code) ==
              sizeof(wjp::SubCodeTableItem::security_code));

constexpr uint32_t kNoAdapterCode = 347601;
constexpr uint32_t kNotRegisteredCode = 347602;
constexpr uint32_t kThrewCode = 347603;
constexpr uint32_t kKlineTypeCode = 33422;

// The steps every query shares: a fresh task id, the adapter of kind
// `Adapter` around the application's `spi` registered under it, then
// `call(adapter)` to the colocation client. A refused query's adapter is
// removed again (the client may have ended it itself already, with a status
// on this thread, and then the removal finds nothing). `function` and
// `title` name the query in log lines.
template <typename Adapter, typename AppSpi, typename Call>
int RunQuery(const char* function, const char* title, const AppSpi* spi, Call&& call) {
  const std::string& module = ColocQueryEngine::_module_name;
  try {
    const uint64_t task_id = ZylTaskIdManager::GetRef().GetQueryTaskId();
    // The application's object is called through non-const slots; the const
    // of the interface only says that the facade does not own it.
    std::unique_ptr<Adapter> adapter(new (std::nothrow) Adapter(const_cast<AppSpi*>(spi), task_id));
    if (adapter == nullptr) {
      OZM_LOG_AT(module, function, wug::log::kError, kNoAdapterCode, title,
                 "no memory for the adapter of query {1}", task_id);
      return kFailure;
    }
    const Adapter* lower_spi = adapter.get();
    if (!ZylSpiManager::GetRef().SetQuerySpiMap(task_id, std::move(adapter))) {
      // A taken id keeps its entry: its query is still running.
      OZM_LOG_AT(module, function, wug::log::kError, kNotRegisteredCode, title,
                 "query task id {1} cannot be registered (taken, or no memory); query refused",
                 task_id);
      return kFailure;
    }
    // From here the registry owns the adapter and the answer may free it
    // before the call returns; it is reached only through its task id.
    const int result = TranslateWjpResult(call(lower_spi));
    if (result != kSuccess) ZylSpiManager::GetRef().DeleteQuerySpiMap(task_id);
    return result;
  } catch (const std::exception& e) {
    // Only the steps before the colocation call can throw, so no adapter is
    // left behind with a running query.
    OZM_LOG_AT(module, function, wug::log::kError, kThrewCode, title,
               "query ended by an exception: {1}", e.what());
  } catch (...) {
    OZM_LOG_AT(module, function, wug::log::kError, kThrewCode, title,
               "query ended by an exception");
  }
  return kFailure;
}

}  // namespace

const std::string ColocQueryEngine::_module_name = "ColocQueryEngine";

int ColocQueryEngine::QueryStockInfo(const IHRVSecuritiesInfoSpi* spi,
                                     const SubCodeTableItem* items, uint32_t count) {
  if (spi == nullptr) return kParamIllegal;
  if (items == nullptr && count != 0) return kParamIllegal;
  return RunQuery<ColocQuerySecurInfoSpi>(
      "QueryStockInfo", "QuerySecuritiesInfo Error", spi,
      [&](const wjp::ISecuritiesInfoSpi* lower) {
        return wjp::IOZMApi::QuerySecuritiesInfo(
            lower, reinterpret_cast<const wjp::SubCodeTableItem*>(items), count);
      });
}

int ColocQueryEngine::QueryKline(const IHRVKlineSpi* spi, const ReqKline& req) {
  if (spi == nullptr) return kParamIllegal;
  if (!ZylUtils::CheckWjpQueryType(req.cyc_type)) {
    const uint32_t kline_type = req.cyc_type;
    OZM_LOG(wug::log::kWarn, kKlineTypeCode, "ZYL param check",
            "QueryKline req cyc_type <{1}> is not support", kline_type);
    return kParamIllegal;
  }
  const wjp::ReqKline lower_req = ZylUtils::ConvertReq(req);
  return RunQuery<ColocQueryKlineSpi>(
      "QueryKline", "QueryKline Error", spi,
      [&](const wjp::IKlineSpi* lower) { return wjp::IOZMApi::QueryKline(lower, lower_req); });
}

int ColocQueryEngine::QueryTick(const IHRVSnapshotSpi* spi, const ReqDefault& req) {
  if (spi == nullptr) return kParamIllegal;
  const wjp::ReqQueryDefault lower_req = ZylUtils::ConvertReq(req);
  return RunQuery<ColocQuerySnapshotSpi>(
      "QueryTick", "QueryTick Error", spi,
      [&](const wjp::ISnapshotSpi* lower) { return wjp::IOZMApi::QueryTick(lower, lower_req); });
}

int ColocQueryEngine::QueryOrderQueue(const IHRVOrderQueueSpi* spi, const ReqDefault& req) {
  if (spi == nullptr) return kParamIllegal;
  const wjp::ReqQueryDefault lower_req = ZylUtils::ConvertReq(req);
  return RunQuery<ColocQueryOrderQueueSpi>("QueryOrderQueue", "QueryOrderQueue Error", spi,
                                           [&](const wjp::IOrderQueueSpi* lower) {
                                             return wjp::IOZMApi::QueryOrderQueue(lower, lower_req);
                                           });
}

int ColocQueryEngine::QueryTickExecution(const IHRVTickExecutionSpi* spi, const ReqDefault& req) {
  if (spi == nullptr) return kParamIllegal;
  const wjp::ReqQueryDefault lower_req = ZylUtils::ConvertReq(req);
  return RunQuery<ColocQueryTickExecutionSpi>("QueryTickExecution", "QueryTickExecution Error", spi,
                                              [&](const wjp::ITickExecutionSpi* lower) {
                                                return wjp::IOZMApi::QueryTickExecution(lower,
                                                                                        lower_req);
                                              });
}

int ColocQueryEngine::QueryTickOrder(const IHRVTickOrderSpi* spi, const ReqDefault& req) {
  if (spi == nullptr) return kParamIllegal;
  const wjp::ReqQueryDefault lower_req = ZylUtils::ConvertReq(req);
  return RunQuery<ColocQueryTickOrderSpi>("QueryTickOrder", "QueryTickOrder Error", spi,
                                          [&](const wjp::ITickOrderSpi* lower) {
                                            return wjp::IOZMApi::QueryTickOrder(lower, lower_req);
                                          });
}

int ColocQueryEngine::QueryCodeTable(const IHRVCodeTableSpi* spi) {
  if (spi == nullptr) return kParamIllegal;
  return RunQuery<ColocQueryCodeTableSpi>(
      "QueryCodeTable", "QueryCodeTable Error", spi,
      [](const wjp::ICodeTableSpi* lower) { return wjp::IOZMApi::QueryCodeTable(lower); });
}

int ColocQueryEngine::QueryExFactorTable(const IHRVExFactorSpi* spi, const char* security_code) {
  if (spi == nullptr) return kParamIllegal;
  return RunQuery<ColocQueryExFactorSpi>(
      "QueryExFactorTable", "QueryExFactorTable Error", spi, [&](const wjp::IExFactorSpi* lower) {
        return wjp::IOZMApi::QueryExFactorTable(lower, security_code);
      });
}

int ColocQueryEngine::QueryFactor(const IHRVFactorSpi* spi, const ReqFactor& req) {
  if (spi == nullptr) return kParamIllegal;
  const wjp::ReqQueryFactor lower_req = ZylUtils::ConvertReq(req);
  return RunQuery<ColocQueryFactorSpi>(
      "QueryFactor", "QueryFactor Error", spi,
      [&](const wjp::IFactorSpi* lower) { return wjp::IOZMApi::QueryFactor(lower, lower_req); });
}

int ColocQueryEngine::QueryThirdInfo(const IHRVThirdInfoSpi* spi, int64_t task_id) {
  if (spi == nullptr) return kNullSpi;
  return RunQuery<ColocQueryThirdInfoSpi>("QueryThirdInfo", "QueryThirdInfo Error", spi,
                                          [&](const wjp::IThirdInfoSpi* lower) {
                                            return wjp::IOZMApi::QueryThirdInfo(lower, task_id);
                                          });
}

int ColocQueryEngine::SetThirdInfoParam(int64_t task_id, const std::string& key,
                                        const std::string& value) {
  try {
    return TranslateWjpResult(wjp::IOZMApi::SetThirdInfoParam(task_id, key, value));
  } catch (const std::exception& e) {
    OZM_LOG(wug::log::kError, kThrewCode, "SetThirdInfoParam Error",
            "call ended by an exception: {1}", e.what());
  } catch (...) {
    OZM_LOG(wug::log::kError, kThrewCode, "SetThirdInfoParam Error", "call ended by an exception");
  }
  return kFailure;
}

}  // namespace orvane::zyl
