// Helper kit for applications of IOZMApi: request item arrays, indexed access
// into the record arrays the callbacks deliver, typed release of those
// records, names of events and replay task states, one-line text dumps and CSV
// dumps. The library never calls it.
//
// Everything except the CSV writers keeps no state and may be called from any
// thread. The CSV writers write under "./data/" of the current working
// directory: pushed data into "push_data/" and query results into
// "tcp_query_data/" (both opened and emptied at the first call of the process,
// kept open until it ends), replay results appended to "tcp_replay_data/"
// (opened and closed on every call). Calls to WritePushData, and likewise to
// WriteQueryData, must not run at the same time. A directory that cannot be
// made raises a std::system_error to the caller. Fields are not escaped.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "ozm/wjp/ozm_records.h"
#include "zyl_export.h"

namespace ozm::wjp {

class ZYL_API Tools {
 public:
  // Item arrays on the heap: Create leaves the contents uninitialised, Set
  // copies all bytes of one item, Destroy ignores null. Addresses are
  // index x item size in 64 bits, without bounds check.
  static SubscribeItem* CreateSubscribeItem(uint32_t count);
  static void SetSubscribeItem(SubscribeItem* items, uint32_t index, const SubscribeItem& item);
  static const SubscribeItem* GetSubscribeItemByIndex(const SubscribeItem* items, uint32_t index);
  static void DestroySubscribeItem(SubscribeItem* items);

  static SubFactorItem* CreateSubFactorItem(uint32_t count);
  static void SetSubFactorItem(SubFactorItem* items, uint32_t index, const SubFactorItem& item);
  static const SubFactorItem* GetSubFactorItemByIndex(const SubFactorItem* items, uint32_t index);
  static void DestroySubFactorItem(SubFactorItem* items);

  static ReqHistoryItem* CreateReqHistoryItem(uint32_t count);
  static void SetReqHistoryItem(ReqHistoryItem* items, uint32_t index, const ReqHistoryItem& item);
  static const ReqHistoryItem* GetReqHistoryItemByIndex(const ReqHistoryItem* items,
                                                        uint32_t index);
  static void DestroyReqHistoryItem(ReqHistoryItem* items);

  // Address of record `index` of a received array.
  static const KLine* GetDataByIndex(const KLine* records, uint32_t index);
  static const MDSnapshotDerive* GetDataByIndex(const MDSnapshotDerive* records, uint32_t index);
  static const MDQuerySnapshot* GetDataByIndex(const MDQuerySnapshot* records, uint32_t index);
  static const MDQueryIndexSnapshot* GetDataByIndex(const MDQueryIndexSnapshot* records,
                                                    uint32_t index);
  static const MDQueryHKTSnapshot* GetDataByIndex(const MDQueryHKTSnapshot* records,
                                                  uint32_t index);
  static const MDQueryOptionSnapshot* GetDataByIndex(const MDQueryOptionSnapshot* records,
                                                     uint32_t index);
  static const MDQueryFutureSnapshot* GetDataByIndex(const MDQueryFutureSnapshot* records,
                                                     uint32_t index);
  static const MDQueryKline* GetDataByIndex(const MDQueryKline* records, uint32_t index);
  static const MDOrderQueue* GetDataByIndex(const MDOrderQueue* records, uint32_t index);
  static const MDTickExecution* GetDataByIndex(const MDTickExecution* records, uint32_t index);
  static const MDTickOrder* GetDataByIndex(const MDTickOrder* records, uint32_t index);
  static const MDCodeTable* GetDataByIndex(const MDCodeTable* records, uint32_t index);
  static const MDStockInfo* GetDataByIndex(const MDStockInfo* records, uint32_t index);
  static const MD30AvgVolume* GetDataByIndex(const MD30AvgVolume* records, uint32_t index);
  static const MDExFactorTable* GetDataByIndex(const MDExFactorTable* records, uint32_t index);
  static const Factor* GetDataByIndex(const Factor* records, uint32_t index);
  static const int64_t* GetInt64DataByIndex(const int64_t* values, uint32_t index);

  // Returns one received block (an array is one block) to the colocation
  // record pool, exactly as IOZMApi::FreeMemory does.
  static void FreeMemory(KLine* data);
  static void FreeMemory(MDSnapshotDerive* data);
  static void FreeMemory(MDQueryKline* data);
  static void FreeMemory(MDOrderQueue* data);
  static void FreeMemory(MDTickExecution* data);
  static void FreeMemory(MDTickOrder* data);
  static void FreeMemory(MDCodeTable* data);
  static void FreeMemory(MDStockInfo* data);
  static void FreeMemory(MD30AvgVolume* data);
  static void FreeMemory(MDExFactorTable* data);
  static void FreeMemory(MDQueryFutureSnapshot* data);
  static void FreeMemory(MDQuerySnapshot* data);
  static void FreeMemory(MDQueryIndexSnapshot* data);
  static void FreeMemory(MDQueryOptionSnapshot* data);
  static void FreeMemory(MDQueryHKTSnapshot* data);
  static void FreeMemory(RspTaskStatus* data);
  static void FreeMemory(RspQueryStatus* data);
  static void FreeMemory(RspFactorStatus* data);
  static void FreeMemory(Factor* data);
  // The factors of a factor query: every record's text block in record
  // order, then the array block.
  static void FreeMemory(Factor* factors, uint32_t count);

  // "kInfo", "kWarn", "kError"; "kNone" for anything else.
  static std::string GetEventLevelString(uint32_t level);
  // "kUMSConnectSuccess" (1) to "kChannelTCPSessionClosed" (12); "kNone" for
  // anything else, the heartbeat time-out 13 included.
  static std::string GetEventCodeString(uint32_t code);
  // "kSuccess", "kFailed", "kTaskCancel", "kTaskWaiting"; "kNone" otherwise.
  static std::string GetTaskStatusString(int16_t status);

  // One line per record: "name:value" fields joined by one blank, no line end.
  static std::string Serialize(const KLine& data);
  static std::string Serialize(const MDSnapshotDerive& data);
  static std::string Serialize(const MDQuerySnapshot& data);
  static std::string Serialize(const MDQueryIndexSnapshot& data);
  static std::string Serialize(const MDQueryHKTSnapshot& data);
  static std::string Serialize(const MDQueryOptionSnapshot& data);
  static std::string Serialize(const MDQueryFutureSnapshot& data);
  static std::string Serialize(const MDQueryKline& data);
  static std::string Serialize(const MDOrderQueue& data);
  static std::string Serialize(const MDTickExecution& data);
  static std::string Serialize(const MDTickOrder& data);
  static std::string Serialize(const MDCodeTable& data);
  static std::string Serialize(const MDStockInfo& data);
  static std::string Serialize(const MD30AvgVolume& data);
  static std::string Serialize(const MDExFactorTable& data);
  // The factor's text alone; empty for a null text.
  static std::string Serialize(const Factor& data);
  // Serialize of the K-line followed by one blank.
  static std::string SerializeReplayKline(const KLine& data);
  // Every text followed by "\n".
  static std::string ShowFactorInfo(const std::vector<std::string>& texts);
  // The character as a one-character text; empty for NUL.
  static std::string FormatString(const unsigned char& ch);

  // CSV dumps. `type` names the records `data` points to: "kline",
  // "snapshot_derive" or "factor" for pushed data; "klines", "tick_orders",
  // "snapshots", "index_snapshots", "hk_snapshots", "opt_snapshots",
  // "future_ticks", "tick_execs", "order_queues", "stock_infos",
  // "code_tables", "ex_factor_tables" or "factors" for query results;
  // "klines_replay", "ticks", "snapshots", "IndexSnapshot", "HKSnapshot" or
  // "OptionSnapshot" for replay results. An unknown type writes nothing.
  static void WritePushData(const std::string& type, const void* data, uint32_t count,
                            uint16_t kline_type);
  static void WriteQueryData(const std::string& type, const void* data, uint32_t count);
  // The file is chosen by kline_type first (a K-line type number), then by type.
  static void WriteReplayData(const std::string& type, const void* data, uint32_t count,
                              uint16_t kline_type);
  // One CSV line (without line end) per record; empty for an unknown type.
  static std::vector<std::string> ConvertVec(const std::string& type, const void* data,
                                             uint32_t count);
  // Push rows into `out`: the record number `counter` (increased per row)
  // first, `value` in the "timestamp" column.
  static void FormatData(const std::string& type, std::ofstream& out, uint32_t count,
                         const void* data, uint64_t& counter, uint64_t value);
  // Every line followed by "\n".
  static void FormatQueryData(std::ofstream& out, const std::vector<std::string>& lines);
};

// The character as a one-character text; empty for NUL.
ZYL_API std::string FormatString(const unsigned char& ch);
// printf "%.2lf".
ZYL_API std::string DoubleToString(const double& value);

}  // namespace ozm::wjp
