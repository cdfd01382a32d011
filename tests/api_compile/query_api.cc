// The TCP query client's exported interface as an application sees it: every
// callback overridden with its declared types, every static function called.
// Run without a platform, so every query meets an uninitialised module.
#include "ozm/modules/query/query_api.h"

#include <boost/property_tree/ptree.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "ozm/modules/query/query_records.h"
#include "ozm/modules/query/query_spi.h"

namespace query = ozm::modules::query;

// Records whether the socket status equals 7. main passes kLogon and exits 0 only if that
// comparison holds, so the run also checks that kLogon compares equal to 7.
class StatusSpi : public query::QuerySpi {
 public:
  void OnResponseStatus(uint64_t task_id) override { (void)task_id; }
  void OnSocketStatus(const query::SocketStatus& status) override {
    logged_on = status == 7;  // the status compares with its numbers
  }
  bool logged_on = false;
};

class SnapshotSpi : public query::ISnapshotSpi {
 public:
  // Each data callback owns the buffer it receives and returns it through QueryApi::FreeMemory;
  // count is not needed for that release.
  void OnMDSnapshot(query::MDQuerySnapshot* data, const uint32_t& count) override {
    (void)count;
    query::QueryApi::FreeMemory(data);
  }
  void OnMDIndexSnapshot(query::MDQueryIndexSnapshot* data, const uint32_t& count) override {
    (void)count;
    query::QueryApi::FreeMemory(data);
  }
  void OnMDHKTSnapshot(query::MDQueryHKTSnapshot* data, const uint32_t& count) override {
    (void)count;
    query::QueryApi::FreeMemory(data);
  }
  void OnMDOptionSnapshot(query::MDQueryOptionSnapshot* data, const uint32_t& count) override {
    (void)count;
    query::QueryApi::FreeMemory(data);
  }
  // OnMDFutureTick takes count by non-const reference, unlike the other callbacks, and the
  // override must copy that exactly to compile.
  void OnMDFutureTick(query::MDQueryFutureSnapshot* data, uint32_t& count) override {
    (void)count;
    query::QueryApi::FreeMemory(data);
  }
  // Status objects are released with the same function as data buffers.
  void OnStatus(query::RspQueryStatus* status) override { query::QueryApi::FreeMemory(status); }
};

class TickOrderSpi : public query::ITickOrderSpi {
 public:
  void OnMDTickOrder(query::MDTickOrder* data, const uint32_t& count) override {
    (void)count;
    query::QueryApi::FreeMemory(data);
  }
  void OnStatus(query::RspQueryStatus* status) override { query::QueryApi::FreeMemory(status); }
};

class TickExecutionSpi : public query::ITickExecutionSpi {
 public:
  void OnMDTickExecution(query::MDTickExecution* data, const uint32_t& count) override {
    (void)count;
    query::QueryApi::FreeMemory(data);
  }
  void OnStatus(query::RspQueryStatus* status) override { query::QueryApi::FreeMemory(status); }
};

class OrderQueueSpi : public query::IOrderQueueSpi {
 public:
  void OnMDOrderQueue(query::MDOrderQueue* data, const uint32_t& count) override {
    (void)count;
    query::QueryApi::FreeMemory(data);
  }
  void OnStatus(query::RspQueryStatus* status) override { query::QueryApi::FreeMemory(status); }
};

class KlineSpi : public query::IKlineSpi {
 public:
  void OnMDKLine(query::MDQueryKline* data, const uint32_t& count,
                 const uint16_t& data_type) override {
    (void)count;
    (void)data_type;
    query::QueryApi::FreeMemory(data);
  }
  void OnStatus(query::RspQueryStatus* status) override { query::QueryApi::FreeMemory(status); }
};

class CodeTableSpi : public query::ICodeTableSpi {
 public:
  void OnMDCodeTable(query::MDCodeTable* data, const uint32_t& count) override {
    (void)count;
    query::QueryApi::FreeMemory(data);
  }
  void OnStatus(query::RspQueryStatus* status) override { query::QueryApi::FreeMemory(status); }
};

class StockInfoSpi : public query::IStockInfoSpi {
 public:
  void OnMDStockInfo(query::MDStockInfo* data, const uint32_t& count) override {
    (void)count;
    query::QueryApi::FreeMemory(data);
  }
  void OnStatus(query::RspQueryStatus* status) override { query::QueryApi::FreeMemory(status); }
};

class ExFactorSpi : public query::IExFactorSpi {
 public:
  void OnMDExFactor(query::MDExFactorTable* data, const uint32_t& count) override {
    (void)count;
    query::QueryApi::FreeMemory(data);
  }
  void OnStatus(query::RspQueryStatus* status) override { query::QueryApi::FreeMemory(status); }
};

class FactorSpi : public query::IFactorSpi {
 public:
  void OnFactor(query::Factor* data, const uint32_t& count) override {
    // Each element's json_data is released before the array that holds those pointers; freeing the
    // array first would leave data[i] unreadable.
    for (uint32_t i = 0; i < count; ++i) query::QueryApi::FreeMemory(data[i].json_data);
    query::QueryApi::FreeMemory(data);
  }
  void OnStatus(query::RspFactorStatus* status) override { query::QueryApi::FreeMemory(status); }
};

class ThirdInfoSpi : public query::IThirdInfoSpi {
 public:
  void OnThirdInfo(query::ThirdInfoData* data, const uint32_t& count) override {
    (void)count;
    query::QueryApi::FreeMemory(data);
  }
  void OnStatus(query::RspThirdInfoStatus* status) override { query::QueryApi::FreeMemory(status); }
};

int main() {
  SnapshotSpi snapshot;
  TickOrderSpi tick_order;
  TickExecutionSpi tick_execution;
  OrderQueueSpi order_queue;
  KlineSpi kline;
  CodeTableSpi code_table;
  StockInfoSpi stock_info;
  ExFactorSpi ex_factor;
  FactorSpi factor;
  ThirdInfoSpi third_info;

  query::ReqKline req_kline{};
  query::ReqQueryDefault req_query{};
  query::ReqDefault req_default{};
  query::ReqQueryCodeDefualt req_code{};
  query::ReqQueryFactor req_factor{};
  query::ReqQueryThirdInfoDefualt req_third{};
  // The function-style overloads deliver an untyped buffer, a count and a type, and this lambda
  // takes ownership by freeing the buffer itself.
  const query::QueryDataFunction data_fn = [](void* data, uint32_t, uint16_t) {
    query::QueryApi::FreeMemory(data);
  };
  // Factor results arrive as a vector of strings by non-const reference, with nothing to free.
  const query::QueryFactorFunction factor_fn = [](std::vector<std::string>&) {};

  // Both overload families, callback object and plain function, are called here before Init.
  const int results[] = {
      query::QueryApi::QueryKline(&kline, req_kline),
      query::QueryApi::QueryTick(&snapshot, req_query),
      query::QueryApi::QueryOrderQueue(&order_queue, req_query),
      query::QueryApi::QueryTickExecution(&tick_execution, req_query),
      query::QueryApi::QueryTickOrder(&tick_order, req_query),
      query::QueryApi::QueryCodeTable(&code_table, req_code),
      query::QueryApi::QueryStockInfo(&stock_info, req_code),
      query::QueryApi::QueryExFactorTable(&ex_factor, req_code),
      query::QueryApi::QueryFactor(&factor, req_factor),
      query::QueryApi::QueryThirdInfo(&third_info, req_third),
      query::QueryApi::QueryKline(req_kline, data_fn),
      query::QueryApi::QueryTick(req_default, data_fn),
      query::QueryApi::QueryOrderQueue(req_default, data_fn),
      query::QueryApi::QueryTickExecution(req_default, data_fn),
      query::QueryApi::QueryTickOrder(req_default, data_fn),
      query::QueryApi::QueryFutureTick(req_default, data_fn),
      query::QueryApi::QueryCodeTable(req_code, data_fn),
      query::QueryApi::QueryStockInfo(req_code, data_fn),
      query::QueryApi::QueryExFactorTable(req_code, data_fn),
      query::QueryApi::QueryFactor(req_factor, factor_fn),
      query::QueryApi::SetThirdInfoParam(1, "function_id", "F1"),
  };
  for (int result : results) {
    // Every call made before Init must answer -98; the first other value is printed and ends the
    // run with 1.
    if (result != -98) {
      std::fprintf(stderr, "a call before Init returned %d, not -98\n", result);
      return 1;
    }
  }
  // FreeMemory(nullptr) must return without effect.
  query::QueryApi::FreeMemory(nullptr);
  boost::property_tree::ptree tree;
  // GetIndicator is called only to show that it links and runs before Init; whatever it puts in
  // the tree is not checked.
  query::QueryApi::GetIndicator(tree);
  const uint64_t task_id = query::QueryApi::GetTaskID();
  // Task ids must strictly increase between two calls.
  if (query::QueryApi::GetTaskID() <= task_id) return 1;
  query::QueryService service;
  // Init with a null status interface must return 0, because any nonzero value fails the run;
  // Release is then called without checking its result.
  if (query::QueryApi::Init(service, nullptr, 100)) return 1;  // no status interface
  query::QueryApi::Release();
  StatusSpi status;
  query::SocketStatus logged_on = query::kLogon;
  status.OnSocketStatus(logged_on);
  return status.logged_on ? 0 : 1;
}
