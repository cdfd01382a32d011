// The per-query adapters of the colocation query engine, one per query kind
// (securities information has its own file): each turns the colocation
// client's answer into the application's callback with public records.
#pragma once

#include <cstdint>
#include <string>

#include "coloc/query/takes_module_records.h"
#include "orvane/zyl/hrv_spi.h"
#include "ozm/wjp/ozm_records.h"
#include "ozm/wjp/ozm_spi.h"

namespace orvane::zyl {

// Common to every adapter below (as for ColocQuerySecurInfoSpi):
//
// Created by ColocQueryEngine around the application's callback object
// (borrowed; the application keeps it alive until the query has ended) and
// owned from then on by the entry of its query task id in the query map of
// ZylSpiManager. Each slot removes that entry as its last step, which frees
// the adapter, so nothing may touch it after a slot has returned.
//
// Threads: the colocation client calls exactly one slot per accepted query,
// on its decoder or time-out threads, or OnStatus on the querying thread
// when it refuses a query after checking it. One thread at a time touches
// an adapter; it holds two constant members and takes no lock, and the
// application is called with no lock of the facade held.
//
// Blocks: the public records and status records are new blocks of the
// facade's record pool, owned by the application from the call on (it
// returns them with IHRVApi::FreeMemory). Colocation blocks go back to the
// colocation pool on every path. The adapters of records converted one to
// one take the query module's arrays as they come (TakesModuleRecords):
// their conversions read texts up to the first NUL, and the blocks go back
// to the pool they came from. Without a pool block the failure is logged
// and the application is not called at all.

class ColocQuerySnapshotSpi : public ozm::wjp::ISnapshotSpi, public ozm::wjp::TakesModuleRecords {
 public:
  static const std::string _module_name;
  ColocQuerySnapshotSpi(IHRVSnapshotSpi* spi, uint64_t task_id) : spi_(spi), task_id_(task_id) {}
  ColocQuerySnapshotSpi(const ColocQuerySnapshotSpi&) = delete;
  ColocQuerySnapshotSpi& operator=(const ColocQuerySnapshotSpi&) = delete;

  void OnMDSnapshot(ozm::wjp::MDQuerySnapshot* data, const uint32_t& count) override;
  void OnMDIndexSnapshot(ozm::wjp::MDQueryIndexSnapshot* data, const uint32_t& count) override;
  void OnMDHKTSnapshot(ozm::wjp::MDQueryHKTSnapshot* data, const uint32_t& count) override;
  void OnMDOptionSnapshot(ozm::wjp::MDQueryOptionSnapshot* data, const uint32_t& count) override;
  // Futures ticks reach the application as OnMDFutureSnapshot.
  void OnMDFutureTick(ozm::wjp::MDQueryFutureSnapshot* data, const uint32_t& count) override;
  void OnStatus(ozm::wjp::RspQueryStatus* status) override;

 private:
  IHRVSnapshotSpi* const spi_;
  const uint64_t task_id_;
};

class ColocQueryTickOrderSpi : public ozm::wjp::ITickOrderSpi, public ozm::wjp::TakesModuleRecords {
 public:
  static const std::string _module_name;
  ColocQueryTickOrderSpi(IHRVTickOrderSpi* spi, uint64_t task_id) : spi_(spi), task_id_(task_id) {}
  ColocQueryTickOrderSpi(const ColocQueryTickOrderSpi&) = delete;
  ColocQueryTickOrderSpi& operator=(const ColocQueryTickOrderSpi&) = delete;

  void OnMDTickOrder(ozm::wjp::MDTickOrder* data, const uint32_t& count) override;
  void OnStatus(ozm::wjp::RspQueryStatus* status) override;

 private:
  IHRVTickOrderSpi* const spi_;
  const uint64_t task_id_;
};

class ColocQueryTickExecutionSpi : public ozm::wjp::ITickExecutionSpi,
                                   public ozm::wjp::TakesModuleRecords {
 public:
  static const std::string _module_name;
  ColocQueryTickExecutionSpi(IHRVTickExecutionSpi* spi, uint64_t task_id)
      : spi_(spi), task_id_(task_id) {}
  ColocQueryTickExecutionSpi(const ColocQueryTickExecutionSpi&) = delete;
  ColocQueryTickExecutionSpi& operator=(const ColocQueryTickExecutionSpi&) = delete;

  void OnMDTickExecution(ozm::wjp::MDTickExecution* data, const uint32_t& count) override;
  void OnStatus(ozm::wjp::RspQueryStatus* status) override;

 private:
  IHRVTickExecutionSpi* const spi_;
  const uint64_t task_id_;
};

class ColocQueryOrderQueueSpi : public ozm::wjp::IOrderQueueSpi,
                                public ozm::wjp::TakesModuleRecords {
 public:
  static const std::string _module_name;
  ColocQueryOrderQueueSpi(IHRVOrderQueueSpi* spi, uint64_t task_id)
      : spi_(spi), task_id_(task_id) {}
  ColocQueryOrderQueueSpi(const ColocQueryOrderQueueSpi&) = delete;
  ColocQueryOrderQueueSpi& operator=(const ColocQueryOrderQueueSpi&) = delete;

  void OnMDOrderQueue(ozm::wjp::MDOrderQueue* data, const uint32_t& count) override;
  void OnStatus(ozm::wjp::RspQueryStatus* status) override;

 private:
  IHRVOrderQueueSpi* const spi_;
  const uint64_t task_id_;
};

class ColocQueryKlineSpi : public ozm::wjp::IKlineSpi, public ozm::wjp::TakesModuleRecords {
 public:
  static const std::string _module_name;
  ColocQueryKlineSpi(IHRVKlineSpi* spi, uint64_t task_id) : spi_(spi), task_id_(task_id) {}
  ColocQueryKlineSpi(const ColocQueryKlineSpi&) = delete;
  ColocQueryKlineSpi& operator=(const ColocQueryKlineSpi&) = delete;

  // `kline_type` is the colocation data type (10000..10013); the
  // application gets the public K-line type.
  void OnMDKLine(ozm::wjp::MDQueryKline* data, const uint32_t& count,
                 const uint16_t& kline_type) override;
  void OnStatus(ozm::wjp::RspQueryStatus* status) override;

 private:
  IHRVKlineSpi* const spi_;
  const uint64_t task_id_;
};

class ColocQueryCodeTableSpi : public ozm::wjp::ICodeTableSpi, public ozm::wjp::TakesModuleRecords {
 public:
  static const std::string _module_name;
  ColocQueryCodeTableSpi(IHRVCodeTableSpi* spi, uint64_t task_id) : spi_(spi), task_id_(task_id) {}
  ColocQueryCodeTableSpi(const ColocQueryCodeTableSpi&) = delete;
  ColocQueryCodeTableSpi& operator=(const ColocQueryCodeTableSpi&) = delete;

  void OnMDCodeTable(ozm::wjp::MDCodeTable* data, const uint32_t& count) override;
  void OnStatus(ozm::wjp::RspQueryStatus* status) override;

 private:
  IHRVCodeTableSpi* const spi_;
  const uint64_t task_id_;
};

class ColocQueryExFactorSpi : public ozm::wjp::IExFactorSpi, public ozm::wjp::TakesModuleRecords {
 public:
  static const std::string _module_name;
  ColocQueryExFactorSpi(IHRVExFactorSpi* spi, uint64_t task_id) : spi_(spi), task_id_(task_id) {}
  ColocQueryExFactorSpi(const ColocQueryExFactorSpi&) = delete;
  ColocQueryExFactorSpi& operator=(const ColocQueryExFactorSpi&) = delete;

  void OnMDExFactor(ozm::wjp::MDExFactorTable* data, const uint32_t& count) override;
  void OnStatus(ozm::wjp::RspQueryStatus* status) override;

 private:
  IHRVExFactorSpi* const spi_;
  const uint64_t task_id_;
};

// Factor records: the array of 12-byte public records and, for each, its
// text in a block of its own (NUL-terminated, the length without the NUL).
// The application frees every text, then the array. Without a block for one
// text, the texts and the array already taken are freed again and the
// query ends with a log line: nothing half-filled reaches the application.
class ColocQueryFactorSpi : public ozm::wjp::IFactorSpi {
 public:
  static const std::string _module_name;
  ColocQueryFactorSpi(IHRVFactorSpi* spi, uint64_t task_id) : spi_(spi), task_id_(task_id) {}
  ColocQueryFactorSpi(const ColocQueryFactorSpi&) = delete;
  ColocQueryFactorSpi& operator=(const ColocQueryFactorSpi&) = delete;

  void OnFactor(ozm::wjp::Factor* data, const uint32_t& count) override;
  void OnStatus(ozm::wjp::RspFactorStatus* status) override;

 private:
  IHRVFactorSpi* const spi_;
  const uint64_t task_id_;
};

// Tripartite information: one block holding `count` 24-byte heads (the
// first filled), the text at byte 24 x count and its NUL.
class ColocQueryThirdInfoSpi : public ozm::wjp::IThirdInfoSpi {
 public:
  static const std::string _module_name;
  ColocQueryThirdInfoSpi(IHRVThirdInfoSpi* spi, uint64_t task_id) : spi_(spi), task_id_(task_id) {}
  ColocQueryThirdInfoSpi(const ColocQueryThirdInfoSpi&) = delete;
  ColocQueryThirdInfoSpi& operator=(const ColocQueryThirdInfoSpi&) = delete;

  void OnThirdInfo(ozm::wjp::ThirdInfoData* data, const uint32_t& count) override;
  void OnStatus(ozm::wjp::RspThirdInfoStatus* status) override;

 private:
  IHRVThirdInfoSpi* const spi_;
  const uint64_t task_id_;
};

}  // namespace orvane::zyl
