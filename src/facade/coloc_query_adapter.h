// What every per-query adapter of the colocation query engine shares: ending
// its query (which frees it) on every path out of a slot, keeping exceptions
// of the application's callbacks out of the colocation client's threads,
// and the status slot.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "common/log_call.h"
#include "facade/pooled_block.h"
#include "facade/zyl_spi_manager.h"
#include "facade/zyl_utils.h"

namespace orvane::zyl::coloc_query {

// Log code of a delivery ended by an exception of the application.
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
// application callback costs that one delivery and a log line under
// `module`. Blocks already handed over stay the application's.
template <typename Body>
void Guarded(const std::string& module, const char* title, Body&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    OZM_LOG_FOR(module, wug::log::kError, kCallbackThrewCode, title,
                "delivery ended by an exception: {1}", e.what());
  } catch (...) {
    OZM_LOG_FOR(module, wug::log::kError, kCallbackThrewCode, title,
                "delivery ended by an exception");
  }
}

// The status slot of every adapter: the colocation status converted by
// `convert` (null after its own log line without a pool block) and handed
// to the application's OnStatus; the colocation block goes back to the
// colocation pool and the query ends, on every path.
template <typename LowerStatus, typename AppSpi, typename Convert>
void DeliverStatus(const std::string& module, uint64_t task_id, AppSpi* app, LowerStatus* status,
                   Convert&& convert) {
  const EndOfQuery end(task_id);
  const LowerBlockRelease release_status(status);
  if (status == nullptr) return;
  Guarded(module, "OnStatus Error", [&] {
    auto* block = convert(status);
    if (block != nullptr) app->OnStatus(block);
  });
}

// A data slot of the record kinds converted one to one: `count` colocation
// records into a new pool block of `Public` records, handed to
// `deliver(block)`; the colocation block goes back to the colocation pool
// and the query ends, on every path. Without a pool block the failure is
// logged for `site` and the application is not called.
template <typename Public, typename Lower, typename Deliver>
void DeliverData(const std::string& module, uint64_t task_id, const AllocSite& site, Lower* data,
                 uint32_t count, Deliver&& deliver) {
  const EndOfQuery end(task_id);
  if (data == nullptr) return;
  Guarded(module, site.title,
          [&] { ZylUtils::ConvertAndDeliver<Public>(data, count, site, deliver); });
}

}  // namespace orvane::zyl::coloc_query
