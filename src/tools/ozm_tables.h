// Field tables of the colocation kit ozm::wjp::Tools: the record dumps, the
// CSV lines of query and replay results, and the push rows with their titles.
#pragma once

#include "tools/field_table.h"

namespace ozm::wjp::tools {

using ozm::tools::FieldList;

// Dumps, in dump order.
extern const FieldList kKLineDump;
extern const FieldList kSnapshotDeriveDump;
extern const FieldList kQuerySnapshotDump;
extern const FieldList kQueryIndexSnapshotDump;
extern const FieldList kQueryHKTSnapshotDump;
extern const FieldList kQueryOptionSnapshotDump;
extern const FieldList kQueryFutureSnapshotDump;
extern const FieldList kQueryKlineDump;
extern const FieldList kOrderQueueDump;
extern const FieldList kTickExecutionDump;
extern const FieldList kTickOrderDump;
extern const FieldList kCodeTableDump;
extern const FieldList kStockInfoDump;
extern const FieldList k30AvgVolumeDump;
extern const FieldList kExFactorDump;

// CSV lines of ConvertVec, by type text.
extern const FieldList kQueryKlineLine;      // "klines"
extern const FieldList kReplayKlineLine;     // "klines_replay"
extern const FieldList kTickOrderLine;       // "tick_orders"
extern const FieldList kSnapshotLine;        // "snapshots"
extern const FieldList kIndexSnapshotLine;   // "index_snapshots", "IndexSnapshot"
extern const FieldList kHKSnapshotLine;      // "hk_snapshots", "HKSnapshot"
extern const FieldList kOptionSnapshotLine;  // "opt_snapshots", "OptionSnapshot"
extern const FieldList kFutureLine;          // "future_ticks"
extern const FieldList kTickExecutionLine;   // "tick_execs", "ticks"
extern const FieldList kOrderQueueLine;      // "order_queues"
extern const FieldList kStockInfoLine;       // "stock_infos"
extern const FieldList kCodeTableLine;       // "code_tables"
extern const FieldList kExFactorLine;        // "ex_factor_tables"

// Push rows; extras[0] is the record number, extras[1] the time stamp. The
// names are the title names. The K-line title has one name more ("IOPV")
// than its rows have values.
extern const FieldList kPushKlineRow;
extern const FieldList kPushDeriveRow;
extern const char kPushKlineExtraTitle[];

}  // namespace ozm::wjp::tools
