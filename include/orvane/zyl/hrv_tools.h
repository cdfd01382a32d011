// Helper kit for applications of IHRVApi: request item arrays, indexed access
// into the record arrays the callbacks deliver, typed release of those
// records, one-line text dumps and a CSV recorder. The library never calls it.
//
// The item, index, release and dump functions keep no state and may be called
// from any thread. The CSV recorder is static state without locks: the
// application never runs Init, Release or WriteTitle together with another
// recorder call, nor two writers of the same file at once. CSV fields are not
// quoted or escaped: a comma, quote or line feed inside a server text passes
// through as it is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "orvane/zyl/hrv_records.h"
#include "orvane/zyl/hrv_types.h"
#include "zyl_export.h"

namespace orvane::zyl {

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

  static const SubCodeTableItem* GetSubCodeTableItemByIndex(const SubCodeTableItem* items,
                                                            uint32_t index);

  // Address of record `index` of a received array.
  static const MDKLine* GetDataByIndex(const MDKLine* records, uint32_t index);
  static const MDSnapshotDerive* GetDataByIndex(const MDSnapshotDerive* records, uint32_t index);
  static const MDSnapshotL1* GetDataByIndex(const MDSnapshotL1* records, uint32_t index);
  static const MDSnapshotL2* GetDataByIndex(const MDSnapshotL2* records, uint32_t index);
  static const MDIndexSnapshot* GetDataByIndex(const MDIndexSnapshot* records, uint32_t index);
  static const MDHKTSnapshot* GetDataByIndex(const MDHKTSnapshot* records, uint32_t index);
  static const MDOptionSnapshot* GetDataByIndex(const MDOptionSnapshot* records, uint32_t index);
  static const MDOrderQueue* GetDataByIndex(const MDOrderQueue* records, uint32_t index);
  static const MDTickExecution* GetDataByIndex(const MDTickExecution* records, uint32_t index);
  static const MDTickOrder* GetDataByIndex(const MDTickOrder* records, uint32_t index);
  static const MDCodeTable* GetDataByIndex(const MDCodeTable* records, uint32_t index);
  static const MDStockInfo* GetDataByIndex(const MDStockInfo* records, uint32_t index);
  static const MDExFactorTable* GetDataByIndex(const MDExFactorTable* records, uint32_t index);
  static const MDFutureSnapshot* GetDataByIndex(const MDFutureSnapshot* records, uint32_t index);
  static const Factor* GetDataByIndex(const Factor* records, uint32_t index);
  static const MDAfterHourFixedPriceSnapshot* GetDataByIndex(
      const MDAfterHourFixedPriceSnapshot* records, uint32_t index);
  static const MDCSIIndexSnapshot* GetDataByIndex(const MDCSIIndexSnapshot* records,
                                                  uint32_t index);
  static const MDCnIndexSnapshot* GetDataByIndex(const MDCnIndexSnapshot* records, uint32_t index);
  static const MDHKTRealtimeLimit* GetDataByIndex(const MDHKTRealtimeLimit* records,
                                                  uint32_t index);
  static const MDHKTProductStatus* GetDataByIndex(const MDHKTProductStatus* records,
                                                  uint32_t index);
  static const MDHKTVCM* GetDataByIndex(const MDHKTVCM* records, uint32_t index);
  static const MDCodeTableRecord* GetDataByIndex(const MDCodeTableRecord* records, uint32_t index);
  static const int64_t* GetInt64DataByIndex(const int64_t* values, uint32_t index);

  // Returns one received block (an array is one block) as IHRVApi::FreeMemory
  // does: to the pool of the mode the facade was initialised in; nothing
  // before the first IHRVApi::Init.
  static void FreeMemory(MDKLine* data);
  static void FreeMemory(MDSnapshotDerive* data);
  static void FreeMemory(MDOrderQueue* data);
  static void FreeMemory(MDTickExecution* data);
  static void FreeMemory(MDTickOrder* data);
  static void FreeMemory(MDCodeTable* data);
  static void FreeMemory(MDStockInfo* data);
  static void FreeMemory(MDExFactorTable* data);
  static void FreeMemory(MDFutureSnapshot* data);
  static void FreeMemory(MDSnapshotL2* data);
  static void FreeMemory(MDSnapshotL1* data);
  static void FreeMemory(MDIndexSnapshot* data);
  static void FreeMemory(MDOptionSnapshot* data);
  static void FreeMemory(MDHKTSnapshot* data);
  static void FreeMemory(RspTaskStatus* data);
  static void FreeMemory(RspQueryStatus* data);
  static void FreeMemory(RspFactorStatus* data);
  // A pushed factor: record and text in one block.
  static void FreeMemory(Factor* data);
  // The result of a factor query: every record's text block in record order,
  // then the array block.
  static void FreeMemory(Factor* factors, uint32_t count);

  // One line per record: "name:value" fields joined by one blank, no line end.
  static std::string Serialize(const MDKLine& data);
  static std::string Serialize(const MDSnapshotDerive& data);
  static std::string Serialize(const MDSnapshotL2& data);
  static std::string Serialize(const MDSnapshotL1& data);
  static std::string Serialize(const MDIndexSnapshot& data);
  static std::string Serialize(const MDHKTSnapshot& data);
  static std::string Serialize(const MDOptionSnapshot& data);
  static std::string Serialize(const MDFutureSnapshot& data);
  static std::string Serialize(const MDOrderQueue& data);
  static std::string Serialize(const MDTickExecution& data);
  static std::string Serialize(const MDTickOrder& data);
  static std::string Serialize(const MDCodeTable& data);
  static std::string Serialize(const MDStockInfo& data);
  static std::string Serialize(const MDCodeTableRecord& data);
  static std::string Serialize(const MDExFactorTable& data);
  static std::string Serialize(const MDAfterHourFixedPriceSnapshot& data);
  static std::string Serialize(const MDCSIIndexSnapshot& data);
  static std::string Serialize(const MDCnIndexSnapshot& data);
  static std::string Serialize(const MDHKTRealtimeLimit& data);
  static std::string Serialize(const MDHKTProductStatus& data);
  static std::string Serialize(const MDHKTVCM& data);
  // The factor's text alone; empty for a null text.
  static std::string Serialize(const Factor& data);
  // Every text followed by "\n".
  static std::string ShowFactorInfo(const std::vector<std::string>& texts);

  // CSV recorder. Init creates directory + "/csvfile/{subscribe,query,replay}",
  // truncates the 59 files and writes their titles; true when done or already
  // initialised, false (with an error log line) when a directory cannot be
  // made. Release flushes and closes every file; always true.
  static bool Init(std::string directory);
  static bool Release();
  static void WriteTitle();

  // Writers: one row per record, one flush per call (also for count 0);
  // nothing before Init, after Release, or for a K-line type without a file.
  // The records stay the caller's.
  static void WriteKline(MDKLine* data, uint32_t count, uint32_t kline_type);
  static void WriteQueryKline(MDKLine* data, uint32_t count, uint32_t kline_type);
  static void WriteReplayKline(MDKLine* data, uint32_t count, uint16_t kline_type);
  static void WriteReplayTickExecution(MDTickExecution* data, uint32_t count);
  static void WriteReplaySnapshot(MDSnapshotL2* data, uint32_t count);

  static void WriteSnapshotDerive(MDSnapshotDerive* data, uint32_t count);
  static void WriteStockSnapshot(MDSnapshotL1* data, uint32_t count);
  static void WriteOptionSnapshot(MDOptionSnapshot* data, uint32_t count);
  static void WriteHKTSnapshot(MDHKTSnapshot* data, uint32_t count);
  static void WriteIndexSnapshot(MDIndexSnapshot* data, uint32_t count);
  static void WriteAfterHourFixPriceSnapshot(MDAfterHourFixedPriceSnapshot* data, uint32_t count);
  static void WriteCSIIndexSnapshot(MDCSIIndexSnapshot* data, uint32_t count);
  static void WriteCnIndexSnapshot(MDCnIndexSnapshot* data, uint32_t count);
  static void WriteHKTRealLimit(MDHKTRealtimeLimit* data, uint32_t count);
  static void WriteHKTProduStatus(MDHKTProductStatus* data, uint32_t count);
  static void WriteHKTVCM(MDHKTVCM* data, uint32_t count);
  static void WriteFutureSnapshot(MDFutureSnapshot* data, uint32_t count);
  static void WriteFactor(Factor* factor);

  static void WriteQueryTickOrder(MDTickOrder* data, uint32_t count);
  static void WriteQueryTickExecution(MDTickExecution* data, uint32_t count);
  static void WriteQueryOrderQueue(MDOrderQueue* data, uint32_t count);
  static void WriteQueryCodeTable(MDCodeTable* data, uint32_t count);
  static void WriteQuerySecurInfo(MDCodeTableRecord* data, uint32_t count);
  static void WriteQueryExFactor(MDExFactorTable* data, uint32_t count);
  static void WriteQueryThirdInfo(ThirdInfoData* data, uint32_t count);
  static void WriteQueryStockSnapshot(MDSnapshotL1* data, uint32_t count);
  static void WriteQueryStockSnapshot(MDSnapshotL2* data, uint32_t count);
  static void WriteQueryIndexSnapshot(MDIndexSnapshot* data, uint32_t count);
  static void WriteQueryOptionSnapshot(MDOptionSnapshot* data, uint32_t count);
  static void WriteQueryHKTSnapshot(MDHKTSnapshot* data, uint32_t count);
  static void WriteQueryFutureSnapshot(MDFutureSnapshot* data, uint32_t count);
  static void WriteQueryFactor(Factor* data, uint32_t count);
};

// The character as a one-character text; empty for NUL.
ZYL_API std::string FormatString(const unsigned char& ch);
// printf "%.2lf".
ZYL_API std::string DoubleToString(const double& value);

}  // namespace orvane::zyl
