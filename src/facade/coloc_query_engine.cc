#include "facade/coloc_query_engine.h"

#include <cstddef>
#include <exception>
#include <memory>
#include <new>
#include <utility>

#include "common/log_call.h"
#include "facade/code_tables.h"
#include "facade/coloc_query_secur_info_spi.h"
#include "facade/task_id.h"
#include "facade/zyl_spi_manager.h"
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

}  // namespace

const std::string ColocQueryEngine::_module_name = "ColocQueryEngine";

int ColocQueryEngine::QueryStockInfo(const IHRVSecuritiesInfoSpi* spi,
                                     const SubCodeTableItem* items, uint32_t count) {
  if (spi == nullptr) return kParamIllegal;
  if (items == nullptr && count != 0) return kParamIllegal;
  try {
    const uint64_t task_id = ZylTaskIdManager::GetRef().GetQueryTaskId();
    // The application's object is called through non-const slots; the const
    // of the interface only says that the facade does not own it.
    std::unique_ptr<ColocQuerySecurInfoSpi> adapter(new (std::nothrow) ColocQuerySecurInfoSpi(
        const_cast<IHRVSecuritiesInfoSpi*>(spi), task_id));
    if (adapter == nullptr) {
      OZM_LOG(wug::log::kError, kNoAdapterCode, "QuerySecuritiesInfo Error",
              "no memory for the adapter of query {1}", task_id);
      return kFailure;
    }
    const wjp::ISecuritiesInfoSpi* lower_spi = adapter.get();
    if (!ZylSpiManager::GetRef().SetQuerySpiMap(task_id, std::move(adapter))) {
      // A taken id keeps its entry: its query is still running.
      OZM_LOG(wug::log::kError, kNotRegisteredCode, "QuerySecuritiesInfo Error",
              "query task id {1} cannot be registered (taken, or no memory); query refused",
              task_id);
      return kFailure;
    }

    // From here the registry owns the adapter and the answer may free it
    // before the call returns; it is reached only through its task id.
    const int lower = wjp::IOZMApi::QuerySecuritiesInfo(
        lower_spi, reinterpret_cast<const wjp::SubCodeTableItem*>(items), count);
    const int result = TranslateWjpResult(lower);
    if (result == kSuccess) return kSuccess;
    // A refused query is not in the client's task table (a request it could
    // not send is taken out again), so nothing will call the adapter.
    ZylSpiManager::GetRef().DeleteQuerySpiMap(task_id);
    return result;
  } catch (const std::exception& e) {
    // Only the steps before the colocation call can throw, so no adapter is
    // left behind with a running query.
    OZM_LOG(wug::log::kError, kThrewCode, "QuerySecuritiesInfo Error",
            "query ended by an exception: {1}", e.what());
  } catch (...) {
    OZM_LOG(wug::log::kError, kThrewCode, "QuerySecuritiesInfo Error",
            "query ended by an exception");
  }
  return kFailure;
}

}  // namespace orvane::zyl
