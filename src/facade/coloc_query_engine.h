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

  // The other queries, the same way: 0 when sent (the answer, records or one
  // status, then reaches `spi` once on a thread of the colocation client,
  // and `spi` must stay alive until then); kParamIllegal for a null `spi`
  // (kNullSpi for QueryThirdInfo); kFailure when the query cannot be
  // registered; otherwise the colocation client's refusal, translated.
  // QueryKline also refuses a K-line type colocation mode lacks
  // (kParamIllegal, warning 33422).
  static int QueryKline(const IHRVKlineSpi* spi, const ReqKline& req);
  static int QueryTick(const IHRVSnapshotSpi* spi, const ReqDefault& req);
  static int QueryOrderQueue(const IHRVOrderQueueSpi* spi, const ReqDefault& req);
  static int QueryTickExecution(const IHRVTickExecutionSpi* spi, const ReqDefault& req);
  static int QueryTickOrder(const IHRVTickOrderSpi* spi, const ReqDefault& req);
  static int QueryCodeTable(const IHRVCodeTableSpi* spi);
  // `security_code` is passed on unchanged.
  static int QueryExFactorTable(const IHRVExFactorSpi* spi, const char* security_code);
  static int QueryFactor(const IHRVFactorSpi* spi, const ReqFactor& req);
  static int QueryThirdInfo(const IHRVThirdInfoSpi* spi, int64_t task_id);
  // Stores a parameter of the tripartite query `task_id` (a key of the
  // application's choosing) with the colocation client; its result,
  // translated.
  static int SetThirdInfoParam(int64_t task_id, const std::string& key, const std::string& value);
};

}  // namespace orvane::zyl
