// Helper kit for applications of the internet client ITEVNapi: the global
// class Tools. An application creates one object; its stateless members make
// request item arrays, result holders, typed views and copies of query
// records; its recorder writes received records into CSV files: pushed data
// into dir/csvfile/subscribe (emptied at every Init) and query results into
// dir/csvfile/query/YYYY-MM-DD (a folder per local day, appended over the
// runs of that day; Init removes the dated folders of earlier days). The
// library never calls it.
//
// Calls on one object must not overlap. Each writer writes its title line
// once per process (the query K-line files once per Init). Writers called
// before a successful Init write nothing. Fields are not escaped. Messages go
// to standard output.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ozm/tevn/tevn_records.h"
#include "zyl_export.h"

class ZYL_API Tools {
 public:
  using FactorMap =
      std::unordered_map<std::string,
                         std::unordered_map<std::string, std::unordered_set<std::string>>>;

  // A zeroed result holder for the synchronous queries; the caller deletes it
  // after returning its record block with ITEVNapi::FreeMemory.
  ozm::tevn::QueryData* CreateQueryData();

  // Item arrays on the heap, contents uninitialised; Destroy ignores null.
  ozm::tevn::SubscribeItem* CreateSubscribeItem(uint32_t count);
  void DestroySubscribeItem(ozm::tevn::SubscribeItem* items);
  ozm::tevn::SubFactorItem* CreateSubFactorItem(uint32_t count);
  void DestroySubFactorItem(ozm::tevn::SubFactorItem* items);
  ozm::tevn::SubCodeTableItem* CreateReqCodeListItem(uint32_t count);
  void DestroyReqCodeListItem(ozm::tevn::SubCodeTableItem* items);

  // The records of a QueryData as typed arrays (the same address).
  ozm::tevn::KLine* GetKlineArray(void* block);
  ozm::tevn::MDSnapshot* GetyStockSnapshotArray(void* block);
  ozm::tevn::MDIndexSnapshot* GetIndexSnapshotArray(void* block);
  ozm::tevn::MDOptionSnapshot* GetOptionSnapshotArray(void* block);
  ozm::tevn::MDHKTSnapshot* GetHKTSnapshotArray(void* block);
  ozm::tevn::MDFutureSnapshot* GetFutureSnapshotArray(void* block);

  // A copy of record `index` of the holder's records (index x record size in
  // 64 bits); the holder's type, count and size are not read. A null holder
  // or a holder without records gives a zeroed record.
  ozm::tevn::KLine GetKlineByIndex(const ozm::tevn::QueryData* data, uint32_t index);
  ozm::tevn::MDSnapshot GetStockSnapshotIndex(const ozm::tevn::QueryData* data, uint32_t index);
  ozm::tevn::MDIndexSnapshot GetIndexSnapshotIndex(const ozm::tevn::QueryData* data,
                                                   uint32_t index);
  ozm::tevn::MDOptionSnapshot GetOptionSnapshotIndex(const ozm::tevn::QueryData* data,
                                                     uint32_t index);
  ozm::tevn::MDHKTSnapshot GetHKTSnapshotIndex(const ozm::tevn::QueryData* data, uint32_t index);
  ozm::tevn::MDFutureSnapshot GetFutureSnapshotIndex(const ozm::tevn::QueryData* data,
                                                     uint32_t index);
  ozm::tevn::CodeTableRecord GetCodeTableListIndex(const ozm::tevn::CodeTableRecord* array,
                                                   uint32_t index);
  // Element `index` of a list of int64 values.
  int64_t& GetInt64DataByIndex(int64_t* values, uint32_t index);

  // Prepares the folders, removes the dated query folders of earlier days and
  // opens the files. False after a folder error (its message on standard
  // output); the files of an earlier Init then stay in use.
  bool Init(std::string dir);

  // Push writers: one row per record, one flush per call.
  void WriteStockSnapshot(ozm::tevn::MDSnapshot* records, uint32_t count);
  void WriteIndexSnapshot(ozm::tevn::MDIndexSnapshot* records, uint32_t count);
  void WriteOptionSnapshot(ozm::tevn::MDOptionSnapshot* records, uint32_t count);
  void WriteHKTSnapshot(ozm::tevn::MDHKTSnapshot* records, uint32_t count);
  void WriteAfterHourFixPriceSnapshot(ozm::tevn::MDAfterHourFixedPriceSnapshot* records,
                                      uint32_t count);
  void WriteCSIIndexSnapshot(ozm::tevn::MDCSIIndexSnapshot* records, uint32_t count);
  void WriteCnIndexSnapshot(ozm::tevn::MDCnIndexSnapshot* records, uint32_t count);
  void WriteHKTRealLimit(ozm::tevn::MDHKTRealtimeLimit* records, uint32_t count);
  void WriteHKTProduStatus(ozm::tevn::MDHKTProductStatus* records, uint32_t count);
  void WriteHKTVCM(ozm::tevn::MDHKTVCM* records, uint32_t count);
  void WriteFutureSnapshot(ozm::tevn::MDFutureSnapshot* records, uint32_t count);
  void WriteSnapshotDerive(ozm::tevn::MDSnapshotDerive* records, uint32_t count);
  void WriteCodeTableList(ozm::tevn::CodeTableRecord* records, uint32_t count);
  // Periods 10000 to 10007 (1 to 120 minutes); any other writes nothing.
  void WriteKLine(ozm::tevn::KLine* records, uint32_t count, uint32_t period);
  // The K-line rows into `file`, the push K-line title first while
  // `title_pending` is set (then cleared); one flush.
  void WriteKLine(bool& title_pending, ozm::tevn::KLine* records,
                  std::shared_ptr<std::ofstream> file, uint32_t count);
  // The text up to its NUL, ", " and the length; a null text gives no row.
  void WriteFactor(ozm::tevn::Factor* factor);

  // Query writers, into the folder of the date of the last Init.
  void WriteQueryStockSnapshot(ozm::tevn::MDSnapshot* records, uint32_t count);
  void WriteQueryIndexSnapshot(ozm::tevn::MDIndexSnapshot* records, uint32_t count);
  void WriteQueryOptionSnapshot(ozm::tevn::MDOptionSnapshot* records, uint32_t count);
  void WriteQueryHKTSnapshot(ozm::tevn::MDHKTSnapshot* records, uint32_t count);
  void WriteQueryFutureSnapshot(ozm::tevn::MDFutureSnapshot* records, uint32_t count);
  // Periods 10000 to 10007 and 10100 to 10104; any other writes nothing.
  void WriteQueryKline(ozm::tevn::KLine* records, uint32_t count, uint32_t period);
  void WriteQueryFactor(ozm::tevn::Factor* factors, uint32_t count);
  void WriteQueryFactor(const std::vector<std::string>& texts);

  // Prints " factor_type:  " and type->sub-type->name| for every name.
  void ShowFactorInfo(FactorMap factors);

 private:
  using Stream = std::shared_ptr<std::ofstream>;

  std::string date_;
  // Push files.
  Stream stock_snapshot_;
  Stream index_snapshot_;
  Stream option_snapshot_;
  Stream hkt_snapshot_;
  Stream after_hour_snapshot_;
  Stream csi_index_snapshot_;
  Stream cn_index_snapshot_;
  Stream hkt_real_limit_;
  Stream hkt_product_status_;
  Stream hkt_vcm_;
  Stream future_snapshot_;
  Stream snapshot_derive_;
  Stream kline_files_[8];  // 1, 3, 5, 10, 15, 30, 60, 120 minutes
  Stream factor_;
  Stream code_table_list_;
  // Query files.
  std::unordered_map<uint32_t, Stream> query_kline_files_;
  std::unordered_map<uint32_t, bool> query_kline_titles_;
  Stream query_stock_snapshot_;
  Stream query_index_snapshot_;
  Stream query_option_snapshot_;
  Stream query_hkt_snapshot_;
  Stream query_future_snapshot_;
  Stream query_factor_;
};
