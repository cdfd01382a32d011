#include "facade/coloc_query_secur_info_spi.h"

#include <exception>

#include "common/log_call.h"
#include "facade/pooled_block.h"
#include "facade/zyl_spi_manager.h"
#include "facade/zyl_utils.h"

namespace orvane::zyl {
namespace {

namespace wjp = ::ozm::wjp;

constexpr AllocSite kDataSite{"ColocQuerySecurInfoSpi", "OnMDSecuritiesInfo", 347617,
                              "OnMDSecuritiesInfo Error"};
constexpr uint32_t kCallbackThrewCode = 347618;

// Ends the query when a slot returns, on every path: removes the registry
// entry, which frees the adapter. Declared first in a slot, so that it runs
// after everything else of the slot; it keeps its own copy of the id because
// the adapter is gone once it has run.
class EndOfQuery {
 public:
  explicit EndOfQuery(uint64_t task_id) : task_id_(task_id) {}
  ~EndOfQuery() { ZylSpiManager::GetRef().DeleteQuerySpiMap(task_id_); }
  EndOfQuery(const EndOfQuery&) = delete;
  EndOfQuery& operator=(const EndOfQuery&) = delete;

 private:
  const uint64_t task_id_;
};

// Nothing may unwind into the colocation client's worker: a throwing
// application callback costs that one delivery and a log line. Blocks
// already handed over stay the application's.
template <typename Body>
void Guarded(const char* title, Body&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    OZM_LOG_FOR(ColocQuerySecurInfoSpi::_module_name, wug::log::kError, kCallbackThrewCode, title,
                "delivery ended by an exception: {1}", e.what());
  } catch (...) {
    OZM_LOG_FOR(ColocQuerySecurInfoSpi::_module_name, wug::log::kError, kCallbackThrewCode, title,
                "delivery ended by an exception");
  }
}

}  // namespace

const std::string ColocQuerySecurInfoSpi::_module_name = "ColocQuerySecurInfoSpi";

void ColocQuerySecurInfoSpi::OnMDSecuritiesInfo(wjp::MDCodeTableRecord* data, uint32_t count) {
  const EndOfQuery end(task_id_);
  // The client always answers with a block; without one there is nothing
  // to convert, and the query ends all the same.
  if (data == nullptr) return;
  Guarded(kDataSite.title, [&] {
    // ConvertAndDeliver gives the colocation block back itself, on every path.
    ZylUtils::ConvertAndDeliver<MDCodeTableRecord>(
        data, count, kDataSite,
        [&](MDCodeTableRecord* block) { spi_->OnMDSecuritiesInfo(block, count); });
  });
}

void ColocQuerySecurInfoSpi::OnStatus(wjp::RspQueryStatus* status) {
  const EndOfQuery end(task_id_);
  const LowerBlockRelease release_status(status);
  if (status == nullptr) return;
  Guarded("OnStatus Error", [&] {
    // Null after its own log line when the pool has no block.
    RspQueryStatus* block = ZylUtils::ConvertStatus(status, ZylUtils::kKindSecuritiesInfo);
    if (block != nullptr) spi_->OnStatus(block);
  });
}

}  // namespace orvane::zyl
