// The colocation query engine: adapts the colocation client's query
// interface to the query module. Each query takes a task id from the module,
// registers a per-task wrapper that turns the module's records and statuses
// into the colocation client's, and calls the module; as the module's
// QuerySpi it drops a task's wrapper when the task ends and wakes the core
// when the query channel logs on.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "coloc/query/query_engine.h"
#include "coloc/query/query_wrappers.h"
#include "ozm/modules/query/query_records.h"

namespace ozm::wjp {

// Threads: query operations on the caller's thread; OnResponseStatus and the
// wrappers on the module's threads (and on the caller's thread for a query
// refused at once); OnSocketStatus on the connection's threads. spi_mutex_
// and callback_mutex_ guard only inserting into and erasing from their maps;
// no engine lock is held while the module or a wrapper runs.
class QueryEngineImpl : public QueryEngine, public ::ozm::modules::query::QuerySpi {
 public:
  static const std::string _module_name;

  QueryEngineImpl() = default;
  ~QueryEngineImpl() override;

  bool Init(const ::ozm::modules::query::QueryService& settings,
            uint32_t api_query_points) override;
  // Stops the module, then frees every wrapper still registered.
  void Release() override;
  bool GetIndicator(boost::property_tree::ptree& tree) override;
  int64_t GetTaskID() override;
  int SetThirdInfoParam(int64_t task_id, std::string key, std::string value) override;

  int QueryKline(const IKlineSpi* spi, const ReqKline& req) override;
  int QueryTick(const ISnapshotSpi* spi, const ReqQueryDefault& req) override;
  int QueryOrderQueue(const IOrderQueueSpi* spi, const ReqQueryDefault& req) override;
  int QueryTickExecution(const ITickExecutionSpi* spi, const ReqQueryDefault& req) override;
  int QueryTickOrder(const ITickOrderSpi* spi, const ReqQueryDefault& req) override;
  int QueryCodeTable(const ICodeTableSpi* spi) override;
  int QueryStockInfo(const IStockInfoSpi* spi, const char* code) override;
  int QueryExFactorTable(const IExFactorSpi* spi, const char* code) override;
  int QueryFactor(const IFactorSpi* spi, const ReqQueryFactor& req) override;
  int QueryThirdInfo(const IThirdInfoSpi* spi, int64_t task_id) override;

  int QueryKline(const ReqKline& req, RecordsFn fn) override;
  int QueryTick(const ReqDefault& req, RecordsFn fn) override;
  int QueryOrderQueue(const ReqDefault& req, RecordsFn fn) override;
  int QueryTickExecution(const ReqDefault& req, RecordsFn fn) override;
  int QueryTickOrder(const ReqDefault& req, RecordsFn fn) override;
  int QueryFutureTick(const ReqDefault& req, RecordsFn fn) override;
  int QueryCodeTable(RecordsFn fn) override;
  int QueryStockInfo(const char* code, RecordsFn fn) override;
  int QueryExFactorTable(const char* code, RecordsFn fn) override;
  int QueryFactor(const ReqQueryFactor& req, FactorTextsFn fn) override;

  // QuerySpi
  void OnResponseStatus(uint64_t task_id) override;
  void OnSocketStatus(const ::ozm::modules::query::SocketStatus& status) override;

  size_t registered_wrappers();

 private:
  // Registers `wrapper` under a new task id, calls `call(task_id, wrapper)`;
  // on a non-zero result the wrapper goes again (the module ended nothing or
  // has already ended the task).
  template <typename Wrapper, typename Call>
  int WithSpiWrapper(std::unique_ptr<Wrapper> wrapper, Call&& call);
  template <typename Call>
  int WithCallbackWrapper(std::unique_ptr<QueryOldInterfaceWrapper> wrapper, Call&& call);

  std::unordered_map<uint64_t, std::shared_ptr<void>> spi_wrappers_;
  std::unordered_map<uint64_t, std::shared_ptr<QueryOldInterfaceWrapper>> callback_wrappers_;
  std::mutex socket_mutex_;
  std::atomic<bool> inited_{false};
  std::mutex spi_mutex_;
  std::mutex callback_mutex_;
};

}  // namespace ozm::wjp
