// The colocation query engine: what the colocation core asks of the adapter
// between itself and the TCP query client.
#pragma once

#include <boost/property_tree/ptree_fwd.hpp>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ozm/modules/query/query_records.h"
#include "ozm/wjp/ozm_records.h"
#include "ozm/wjp/ozm_spi.h"

namespace ozm {
namespace wjp {

// The core creates one engine, under shared ownership, at each start of the
// query service, calls Init once, forwards every query with its
// subscription-and-query mutex held, and calls Release when it stops or
// restarts the services. The monitor hook reads GetIndicator on the monitor's
// thread through a shared reference.
//
// The concrete engine (QueryEngineImpl) derives from this class and from
// ozm::modules::query::QuerySpi; on its client's logged-on status it signals
// the core's channel event (Impl::SignalChannelEvent). A core made without a
// query factory reports the query service as not available.
//
// Results: the query operations return -96 for a null callback object or an
// empty function object, otherwise the query client's result unchanged.
class QueryEngine {
 public:
  // Records, their count and the record type, as the query client delivers
  // them; the receiver releases the array with IOZMApi::FreeMemory.
  using RecordsFn = std::function<void(void*, uint32_t, uint16_t)>;
  using FactorTextsFn = std::function<void(std::vector<std::string>&)>;

  virtual ~QueryEngine() = default;

  // The first call starts the query client with `settings` and
  // `api_query_points` (query_flow of the configuration) and returns whether
  // it started; every later call returns false.
  virtual bool Init(const ozm::modules::query::QueryService& settings,
                    uint32_t api_query_points) = 0;
  // Stops the query client when started; otherwise nothing.
  virtual void Release() = 0;
  // Fills the query connection's indicators ("RemoteIp", ..., "LogonTime").
  virtual bool GetIndicator(boost::property_tree::ptree& tree) = 0;
  virtual int64_t GetTaskID() = 0;
  virtual int SetThirdInfoParam(int64_t task_id, std::string key, std::string value) = 0;

  virtual int QueryKline(const IKlineSpi* spi, const ReqKline& req) = 0;
  virtual int QueryTick(const ISnapshotSpi* spi, const ReqQueryDefault& req) = 0;
  virtual int QueryOrderQueue(const IOrderQueueSpi* spi, const ReqQueryDefault& req) = 0;
  virtual int QueryTickExecution(const ITickExecutionSpi* spi, const ReqQueryDefault& req) = 0;
  virtual int QueryTickOrder(const ITickOrderSpi* spi, const ReqQueryDefault& req) = 0;
  virtual int QueryCodeTable(const ICodeTableSpi* spi) = 0;
  virtual int QueryStockInfo(const IStockInfoSpi* spi, const char* code) = 0;
  virtual int QueryExFactorTable(const IExFactorSpi* spi, const char* code) = 0;
  virtual int QueryFactor(const IFactorSpi* spi, const ReqQueryFactor& req) = 0;
  virtual int QueryThirdInfo(const IThirdInfoSpi* spi, int64_t task_id) = 0;

  virtual int QueryKline(const ReqKline& req, RecordsFn fn) = 0;
  virtual int QueryTick(const ReqDefault& req, RecordsFn fn) = 0;
  virtual int QueryOrderQueue(const ReqDefault& req, RecordsFn fn) = 0;
  virtual int QueryTickExecution(const ReqDefault& req, RecordsFn fn) = 0;
  virtual int QueryTickOrder(const ReqDefault& req, RecordsFn fn) = 0;
  virtual int QueryFutureTick(const ReqDefault& req, RecordsFn fn) = 0;
  virtual int QueryCodeTable(RecordsFn fn) = 0;
  virtual int QueryStockInfo(const char* code, RecordsFn fn) = 0;
  virtual int QueryExFactorTable(const char* code, RecordsFn fn) = 0;
  virtual int QueryFactor(const ReqQueryFactor& req, FactorTextsFn fn) = 0;
};

}  // namespace wjp
}  // namespace ozm
