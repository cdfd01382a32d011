/*
 * Starts the internet client's asynchronous queries on the application's behalf. Most query
 * functions convert the public request and pass an internet call to StartQuery. StartQuery makes a
 * per-query adapter under a fresh task id from ZylTaskIdManager and registers it in
 * ZylSpiManager's query map before the call, because the answer may come at once. It maps the
 * internet result to a public code and unregisters the adapter when the query was not taken.
 * QueryKline checks the K-line type first, and SetThirdInfoParam is passed straight through with
 * no adapter.
 */
#include "facade/internet_query_engine.h"

#include <memory>
#include <new>

#include "common/log_call.h"
#include "facade/code_tables.h"
#include "facade/internet_convert.h"
#include "facade/internet_query_spi.h"
#include "facade/task_id.h"
#include "facade/zyl_spi_manager.h"
#include "ozm/tevn/tevn_api.h"

namespace orvane::zyl {
namespace {

namespace tevn = ::ozm::tevn;

// Log code of the warning for a cyc_type the K-line check refuses.
constexpr uint32_t kKlineTypeCode = 346501;

// Registers a new adapter around `spi` under a fresh query task id, runs
// `start` (the internet call, given the adapter), and removes the adapter
// again unless the internet client took the query.
template <typename Adapter, typename App, typename Start>
int StartQuery(const App* spi, Start&& start) {
  // A null callback object is refused before any task id is taken.
  if (spi == nullptr) return kNullSpi;
  const uint64_t task_id = ZylTaskIdManager::GetRef().GetQueryTaskId();
  // On an allocation failure it returns kFailure, and nothing is registered.
  std::unique_ptr<Adapter> owned(new (std::nothrow) Adapter(spi, task_id));
  if (owned == nullptr) return kFailure;
  Adapter* const adapter = owned.get();
  // Ownership moves to the manager's map, and only the raw pointer is kept to pass on.
  if (!ZylSpiManager::GetRef().SetQuerySpiMap(task_id, std::move(owned))) return kFailure;
  // From here the adapter may answer, and delete itself, at any moment: it is
  // only handed on, never touched.
  int result = kFailure;
  // An exception thrown by the call or by the translation counts as kFailure, so the adapter is
  // still removed.
  try {
    result = TranslateTevnResult(start(adapter));
  } catch (...) {
    result = kFailure;
  }
  // Any result other than kSuccess removes the adapter again, since no answer will come for it.
  if (result != kSuccess) ZylSpiManager::GetRef().DeleteQuerySpiMap(task_id);
  return result;
}

}  // namespace

const std::string InternetQueryEngine::_module_name = "InternetQueryEngine";

int InternetQueryEngine::QueryKline(const IHRVKlineSpi* spi, const ReqKline& req) {
  // The null check comes before the type check, so a null object gives kNullSpi even when the type
  // is bad.
  if (spi == nullptr) return kNullSpi;
  const uint32_t type = req.cyc_type;
  if (!InternetConvert::CheckQueryType(type)) {
    namespace log_call = ::ozm::common::log_call_internal;
    // The level is checked first, and both lambdas format only when warnings are enabled, so a
    // refused type costs no formatting otherwise.
    const log_call::LogTarget target = log_call::CheckLevel(wug::log::kWarn);
    if (target.enabled) {
      log_call::Emit(
          target, wug::log::kWarn, kKlineTypeCode, _module_name, "QueryKline", 15,
          [] { return wug::log::_FormatLog("ZYL param check"); },
          [&] {
            return wug::log::_FormatLog("QueryKline req cyc_type <{1}> is not support", type);
          });
    }
    return kParamIllegal;
  }
  // It is captured by reference below. That holds because StartQuery runs the lambda before
  // returning.
  const tevn::ReqKline lower = InternetConvert::KlineRequestConvert(req);
  return StartQuery<InternetKlineSpi>(
      spi, [&](InternetKlineSpi* adapter) { return tevn::ITEVNapi::QueryKline(adapter, lower); });
}

int InternetQueryEngine::QuerySnapshot(const IHRVSnapshotSpi* spi, const ReqDefault& req) {
  // The request is converted even for a null object. StartQuery then returns kNullSpi.
  const tevn::ReqSnapshot lower = InternetConvert::SnapshotRequestConvert(req);
  return StartQuery<InternetSnapshotSpi>(spi, [&](InternetSnapshotSpi* adapter) {
    return tevn::ITEVNapi::QuerySnapshot(adapter, lower);
  });
}

int InternetQueryEngine::QueryFactor(const IHRVFactorSpi* spi, const ReqFactor& req) {
  const tevn::ReqFactor lower = InternetConvert::FactorRequestConvert(req);
  return StartQuery<InternetFactorSpi>(
      spi, [&](InternetFactorSpi* adapter) { return tevn::ITEVNapi::QueryFactor(adapter, lower); });
}

// The code is passed to the internet call unchanged, with no check here.
int InternetQueryEngine::QueryExFactorTable(const IHRVExFactorSpi* spi, const char* security_code) {
  return StartQuery<InternetExFactorSpi>(spi, [&](InternetExFactorSpi* adapter) {
    return tevn::ITEVNapi::QueryExFactorTable(adapter, security_code);
  });
}

int InternetQueryEngine::QueryStockInfo(const IHRVSecuritiesInfoSpi* spi,
                                        const SubCodeTableItem* items, uint32_t count) {
  if (spi == nullptr) return kNullSpi;
  // It stays null, and the count becomes 0, when no items were given. It lives until this function
  // returns, after the internet call.
  std::unique_ptr<tevn::SubCodeTableItem[]> lower;
  if (items != nullptr && count != 0) {
    lower = InternetConvert::CodetableRequestConvert(items, count);
    // A failed conversion returns kFailure before any adapter is registered.
    if (lower == nullptr) return kFailure;
  } else {
    count = 0;
  }
  return StartQuery<InternetCodeTableSpi>(spi, [&](InternetCodeTableSpi* adapter) {
    return tevn::ITEVNapi::GetCodeTableList(adapter, lower.get(), count);
  });
}

int InternetQueryEngine::QueryCodeTable(const IHRVCodeTableSpi* spi) {
  // Here a null object gives kParamIllegal, not the kNullSpi the other queries return.
  if (spi == nullptr) return kParamIllegal;
  return StartQuery<InternetQueryReducedCodeTableSpi>(
      spi, [&](InternetQueryReducedCodeTableSpi* adapter) {
        return tevn::ITEVNapi::QueryReducedCodeTable(adapter);
      });
}

int InternetQueryEngine::SetThirdInfoParam(int64_t task_id, const std::string& key,
                                           const std::string& value) {
  // It runs synchronously. The internet result is only translated to a public code.
  return TranslateTevnResult(tevn::ITEVNapi::SetThirdInfoParam(task_id, key, value));
}

int InternetQueryEngine::QueryThirdInfo(const IHRVThirdInfoSpi* spi, int64_t task_id) {
  return StartQuery<InternetThirdInfoSpi>(spi, [&](InternetThirdInfoSpi* adapter) {
    return tevn::ITEVNapi::QueryThirdInfo(adapter, task_id);
  });
}

}  // namespace orvane::zyl
