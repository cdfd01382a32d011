// Field tables of the internet kit's CSV recorder (global Tools): one row
// table per record kind; the names are the title names. Push and query files
// of the same record share the rows; the titles differ only in their
// separator.
#pragma once

#include "tools/field_table.h"

namespace ozm::tevn::tools {

using ozm::tools::FieldList;

extern const FieldList kSnapshotRow;
extern const FieldList kIndexSnapshotRow;  // MDIndexSnapshot
extern const FieldList kCnIndexSnapshotRow;
extern const FieldList kOptionSnapshotRow;
extern const FieldList kHKTSnapshotRow;
extern const FieldList kFutureSnapshotRow;
extern const FieldList kAfterHourRow;
extern const FieldList kCSIIndexRow;
extern const FieldList kHKTRealtimeLimitRow;  // its last title name ends with a blank
extern const FieldList kHKTProductStatusRow;
extern const FieldList kHKTVCMRow;
extern const FieldList kSnapshotDeriveRow;
extern const FieldList kKLineRow;  // period_type after kline_time
extern const FieldList kCodeTableRecordRow;

}  // namespace ozm::tevn::tools
