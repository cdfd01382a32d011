// The TCP query client's exported entry points. All static; any thread.
//
// Every function except Init, Release, GetIndicator and GetTaskID returns -98
// while the module is not initialised. A query returns 0 once it is accepted
// and queued; its records, or one status, arrive later on the module's
// threads, followed by QuerySpi::OnResponseStatus with its task id. A query
// refused at intake returns its code after the callback object (spi forms)
// has had its status, on the calling thread.
#pragma once

#include <boost/property_tree/ptree_fwd.hpp>
#include <cstdint>
#include <string>

#include "ozm/modules/query/query_records.h"
#include "ozm/modules/query/query_spi.h"
#include "zyl_export.h"

namespace ozm::modules::query {

class ZYL_API QueryApi {
 public:
  QueryApi() = delete;

  static bool Init(const QueryService& service, QuerySpi* spi, const uint32_t& api_points);
  // Stops the module. Every accepted query still open ends first, once: a
  // whole answer already received with its records, any other with status
  // -99 "The program is exit or not init" (spi forms), then
  // OnResponseStatus. No callback comes after Release has returned, and no
  // request of this session is remembered by the next Init.
  static void Release();
  static bool GetIndicator(boost::property_tree::ptree& tree);
  // MMDDhhmmss x 10^6 + n, strictly increasing in the process.
  static uint64_t GetTaskID();
  static int SetThirdInfoParam(uint64_t third_task_id, std::string key, std::string value);
  // Gives back a record or status block of the module; null does nothing.
  // Works after Release too.
  static void FreeMemory(void* data);

  static int QueryKline(const IKlineSpi* spi, ReqKline req);
  static int QueryTick(const ISnapshotSpi* spi, ReqQueryDefault req);
  static int QueryOrderQueue(const IOrderQueueSpi* spi, ReqQueryDefault req);
  static int QueryTickExecution(const ITickExecutionSpi* spi, ReqQueryDefault req);
  static int QueryTickOrder(const ITickOrderSpi* spi, ReqQueryDefault req);
  static int QueryCodeTable(const ICodeTableSpi* spi, const ReqQueryCodeDefualt& req);
  static int QueryStockInfo(const IStockInfoSpi* spi, const ReqQueryCodeDefualt& req);
  static int QueryExFactorTable(const IExFactorSpi* spi, const ReqQueryCodeDefualt& req);
  static int QueryFactor(const IFactorSpi* spi, const ReqQueryFactor& req);
  static int QueryThirdInfo(const IThirdInfoSpi* spi, const ReqQueryThirdInfoDefualt& req);

  static int QueryKline(const ReqKline& req, QueryDataFunction handle);
  static int QueryTick(const ReqDefault& req, QueryDataFunction handle);
  static int QueryOrderQueue(const ReqDefault& req, QueryDataFunction handle);
  static int QueryTickExecution(const ReqDefault& req, QueryDataFunction handle);
  static int QueryTickOrder(const ReqDefault& req, QueryDataFunction handle);
  static int QueryFutureTick(const ReqDefault& req, QueryDataFunction handle);
  static int QueryCodeTable(const ReqQueryCodeDefualt& req, QueryDataFunction handle);
  static int QueryStockInfo(const ReqQueryCodeDefualt& req, QueryDataFunction handle);
  static int QueryExFactorTable(const ReqQueryCodeDefualt& req, QueryDataFunction handle);
  static int QueryFactor(const ReqQueryFactor& req, QueryFactorFunction handle);
};

}  // namespace ozm::modules::query
