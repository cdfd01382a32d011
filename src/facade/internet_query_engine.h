// Internet mode's queries: the public request checked and converted, one
// per-query adapter registered around the application's callback object, and
// the internet client's asynchronous query started with that adapter.
#pragma once

#include <cstdint>
#include <string>

#include "orvane/zyl/hrv_spi.h"
#include "orvane/zyl/hrv_types.h"

namespace orvane::zyl {

// Static functions, no state; called on the application's threads, several
// at once. Results are public codes: 0 when the query was started and its
// one answer (records or a final status) will reach the callback object;
// otherwise no callback comes. Each adapter is registered in ZylSpiManager's
// query map under a query task id before the internet call, since its answer
// may arrive before that call returns; a refusal removes it again.
class InternetQueryEngine {
 public:
  static const std::string _module_name;

  InternetQueryEngine() = delete;

  static int QueryKline(const IHRVKlineSpi* spi, const ReqKline& req);
  static int QuerySnapshot(const IHRVSnapshotSpi* spi, const ReqDefault& req);
  static int QueryFactor(const IHRVFactorSpi* spi, const ReqFactor& req);
  static int QueryExFactorTable(const IHRVExFactorSpi* spi, const char* security_code);
  // No items (null or count 0) asks for every security.
  static int QueryStockInfo(const IHRVSecuritiesInfoSpi* spi, const SubCodeTableItem* items,
                            uint32_t count);
  // -97 for a null callback object; otherwise the internet client's refusal
  // (-76): internet mode has no reduced code table.
  static int QueryCodeTable(const IHRVCodeTableSpi* spi);
  static int SetThirdInfoParam(int64_t task_id, const std::string& key, const std::string& value);
  static int QueryThirdInfo(const IHRVThirdInfoSpi* spi, int64_t task_id);
};

}  // namespace orvane::zyl
