// The per-query adapter of a colocation securities-information query: the
// colocation client's answer turned into the application's
// IHRVSecuritiesInfoSpi calls with public records.
#pragma once

#include <cstdint>
#include <string>

#include "orvane/zyl/hrv_spi.h"
#include "ozm/wjp/ozm_records.h"
#include "ozm/wjp/ozm_spi.h"

namespace orvane::zyl {

// Created by ColocQueryEngine::QueryStockInfo around the application's
// callback object (borrowed; the application keeps it alive until the query
// has ended) and owned from then on by the entry of its query task id in the
// query map of ZylSpiManager. The adapter ends its own life: each slot
// removes that entry as its last step, which frees the adapter, so nothing
// may touch it after a slot has returned.
//
// Threads: the colocation client calls exactly one slot per accepted query,
// OnMDSecuritiesInfo on the securities-information client's worker thread
// (OnStatus, should the client ever call it, on any of its threads). The
// adapter is reached only as the callback object of that one query, so one
// thread at a time touches it; it holds nothing but two constant members and
// takes no lock, and the application is called with no lock of the facade
// held.
//
// Blocks: the public records and the status record are new blocks of the
// facade's record pool, handed to the application, who owns them from the
// call on and returns them with IHRVApi::FreeMemory. The colocation block
// goes back to the colocation pool on every path. Without a pool block the
// failure is logged and the application is not called at all.
class ColocQuerySecurInfoSpi : public ozm::wjp::ISecuritiesInfoSpi {
 public:
  static const std::string _module_name;

  ColocQuerySecurInfoSpi(IHRVSecuritiesInfoSpi* spi, uint64_t task_id)
      : spi_(spi), task_id_(task_id) {}
  ~ColocQuerySecurInfoSpi() override = default;

  ColocQuerySecurInfoSpi(const ColocQuerySecurInfoSpi&) = delete;
  ColocQuerySecurInfoSpi& operator=(const ColocQuerySecurInfoSpi&) = delete;

  // `count` MDCodeTableRecord records, copied whole (the layouts are the
  // same); a count of 0 still reaches the application, with a block.
  void OnMDSecuritiesInfo(ozm::wjp::MDCodeTableRecord* data, uint32_t count) override;
  // The public query status of a securities-information query: the result
  // code translated, no security code, market 0.
  void OnStatus(ozm::wjp::RspQueryStatus* status) override;

  uint64_t task_id() const { return task_id_; }

 private:
  IHRVSecuritiesInfoSpi* const spi_;
  const uint64_t task_id_;
};

}  // namespace orvane::zyl
