// The colocation query engine: the facade's colocation queries handed to the
// colocation client, each with a per-query adapter that turns the answer into
// public records for the application.
#pragma once

#include <cstdint>
#include <string>

#include "orvane/zyl/hrv_spi.h"
#include "orvane/zyl/hrv_types.h"

namespace orvane::zyl {

// Static functions only: the engine keeps no state, so it needs no object,
// nothing to create at Init and nothing to release. The facade core calls it
// in colocation mode after its own routing.
//
// Threads: the application's threads, several at a time. Each query takes
// its own task id (an atomic counter) and registers its adapter in
// ZylSpiManager, whose query mutex serialises the map; the engine holds no
// lock while it calls the colocation client. From the moment the adapter is
// registered, the colocation client's threads may answer and free it, so the
// engine refers to it only by its task id afterwards.
//
// Results are public codes: the colocation client's result goes through
// TranslateWjpResult, so a lower failure the table lacks reads as kFailure,
// never as success.
class ColocQueryEngine {
 public:
  static const std::string _module_name;

  ColocQueryEngine() = delete;

  // Securities information for `count` securities. The items are passed to
  // the colocation client unchanged (the two item layouts are the same) and
  // are only borrowed for the call. 0 when sent: the answer then reaches
  // `spi` once, through OnMDSecuritiesInfo on the securities-information
  // client's worker thread, and `spi` must stay alive until then.
  // kParamIllegal for a null `spi` or null items with a non-zero count;
  // kFailure when the query cannot be registered; otherwise the colocation
  // client's refusal, translated.
  static int QueryStockInfo(const IHRVSecuritiesInfoSpi* spi, const SubCodeTableItem* items,
                            uint32_t count);
};

}  // namespace orvane::zyl
