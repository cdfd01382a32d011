// Field tables of the public kit orvane::zyl::Tools: one per record dump and
// one per CSV row, and the 59 files of the CSV recorder with their sets, keys,
// names and titles.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tools/field_table.h"

namespace orvane::zyl::tools {

using ozm::tools::FieldList;

// Dumps, in dump order (not always the storage order).
extern const FieldList kKLineDump;
extern const FieldList kSnapshotDeriveDump;
extern const FieldList kSnapshotL2Dump;
extern const FieldList kSnapshotL1Dump;
extern const FieldList kIndexSnapshotDump;  // MDIndexSnapshot and MDCnIndexSnapshot
extern const FieldList kHKTSnapshotDump;
extern const FieldList kOptionSnapshotDump;
extern const FieldList kFutureSnapshotDump;
extern const FieldList kOrderQueueDump;
extern const FieldList kTickExecutionDump;
extern const FieldList kTickOrderDump;
extern const FieldList kCodeTableDump;
extern const FieldList kStockInfoDump;
extern const FieldList kCodeTableRecordDump;
extern const FieldList kExFactorDump;
extern const FieldList kAfterHourDump;
extern const FieldList kCSIIndexDump;
extern const FieldList kHKTRealtimeLimitDump;
extern const FieldList kHKTProductStatusDump;
extern const FieldList kHKTVCMDump;

// CSV rows; the names are the file's title names.
extern const FieldList kKLineRow;
extern const FieldList kTickExecutionRow;
extern const FieldList kSnapshotL2Row;
extern const FieldList kSnapshotDeriveRow;
extern const FieldList kSnapshotL1Row;
extern const FieldList kOptionSnapshotRow;
extern const FieldList kHKTSnapshotRow;
extern const FieldList kIndexSnapshotRow;  // MDIndexSnapshot and MDCnIndexSnapshot
extern const FieldList kAfterHourRow;
extern const FieldList kCSIIndexRow;
extern const FieldList kHKTRealtimeLimitRow;
extern const FieldList kHKTProductStatusRow;
extern const FieldList kHKTVCMRow;
extern const FieldList kFutureSnapshotRow;
extern const FieldList kTickOrderRow;
extern const FieldList kOrderQueueRow;
extern const FieldList kCodeTableRow;
extern const FieldList kCodeTableRecordRow;
extern const FieldList kExFactorRow;
// The two numbers of a ThirdInfoData row; its text column follows them.
extern const FieldList kThirdInfoHeadRow;

enum class CsvSet : uint8_t { kSubscribe, kQuery, kReplay };

// One file of the recorder. `row` names its title and gives its columns;
// `title`, when set, is the title line instead (the factor and tripartite
// files, whose rows are not made from a table alone).
struct CsvFile {
  CsvSet set;
  uint32_t key;
  const char* name;
  FieldList row;
  const char* title;
};

extern const CsvFile kCsvFiles[];
extern const size_t kCsvFileCount;

// Keys of the K-line files (0: the type has no file in that set).
uint64_t SubKlineKey(uint32_t kline_type);
uint32_t KlineKey(uint32_t kline_type);

}  // namespace orvane::zyl::tools
