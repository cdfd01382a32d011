/*
 * Builds, for each market-data record type, ordered column tables that pair a record member with
 * the way its value is printed, one for record dumps and one for CSV rows, and publishes them as
 * FieldList constants. The order within an array is the column order. A record's dump and row
 * tables often differ in column order or in how a character or code member is printed. Each block
 * of form macros sits between a #define and #undef of R, which names the record that owns the
 * members. kCsvFiles then ties each recorder file, by set and key, to its row list or fixed title,
 * and two functions map K-line type numbers to those keys.
 */
#include "tools/hrv_tables.h"

#include "orvane/zyl/hrv_records.h"
#include "orvane/zyl/hrv_types.h"

namespace orvane::zyl::tools {
namespace {

using ozm::tools::Field;
using ozm::tools::Form;
using ozm::tools::List;

// Value forms, for the record named by R: N signed, U unsigned (also a uint8
// code), T text, C character or nothing, RAW the byte itself, L int64 array,
// FIX "%f", G "%.17g". TITLE gives a column whose title name differs from
// the member's.
#define N(m) ZYL_FIELD(R, m, Form::kSigned)
// R is left unresolved in every form macro, so it is looked up where the macro is used. A macro
// may therefore appear only while some #define R names a record that has member m.
#define U(m) ZYL_FIELD(R, m, Form::kUnsigned)
#define T(m) ZYL_FIELD(R, m, Form::kText)
#define C(m) ZYL_FIELD(R, m, Form::kChar)
#define RAW(m) ZYL_FIELD(R, m, Form::kRaw)
#define L(m) ZYL_FIELD(R, m, Form::kInt64Array)
#define FIX(m) ZYL_FIELD(R, m, Form::kFixed)
#define G(m) ZYL_FIELD(R, m, Form::kDouble17)
// The form is passed bare, such as kText, and pasted after Form::. The title string is kept
// exactly, blanks included, which is how the two rows below match titles that carry stray blanks.
#define TITLE(m, title, form) ZYL_FIELD_AS(R, m, title, Form::form)

// Every record block keeps its own #define and #undef pair, because defining R again without the
// #undef would be a conflicting macro redefinition. This one array backs kKLineDump and kKLineRow,
// which serves every K-line file in all three sets.
#define R MDKLine
// Dump and row alike.
const Field kKLineFields[] = {U(market_type),  T(security_code), N(orig_time), N(kline_time),
                              N(open_price),   N(high_price),    N(low_price), N(close_price),
                              N(volume_trade), N(value_trade)};
#undef R

// The dump and row tables of this record match column for column except in the last one.
#define R MDSnapshotDerive
// C writes initiative_flag as a character, or nothing when there is none to write.
const Field kDeriveDumpFields[] = {U(market_type),
                                   T(security_code),
                                   N(orig_time),
                                   U(average_price),
                                   U(circulation_value),
                                   U(total_value),
                                   U(initiative_buy_volume),
                                   U(initiative_sell_volume),
                                   U(turnover_rate),
                                   N(volume_ratio),
                                   N(ask_bid_ratio),
                                   U(amplitude),
                                   N(PE_static),
                                   N(PE_dynamic),
                                   N(PE_TTM),
                                   N(PB),
                                   N(entrustment_diff),
                                   C(initiative_flag)};
// The row writes initiative_flag as the byte itself (RAW), so a CSV line keeps one cell for it in
// every case.
const Field kDeriveRowFields[] = {U(market_type),
                                  T(security_code),
                                  N(orig_time),
                                  U(average_price),
                                  U(circulation_value),
                                  U(total_value),
                                  U(initiative_buy_volume),
                                  U(initiative_sell_volume),
                                  U(turnover_rate),
                                  N(volume_ratio),
                                  N(ask_bid_ratio),
                                  U(amplitude),
                                  N(PE_static),
                                  N(PE_dynamic),
                                  N(PE_TTM),
                                  N(PB),
                                  N(entrustment_diff),
                                  RAW(initiative_flag)};
#undef R

// One array serves the dump and the row. The row is used by the query StockSnapshotL2 file and
// also by the replay StockSnapshot file.
#define R MDSnapshotL2
// Dump and row alike.
const Field kSnapshotL2Fields[] = {U(market_type),
                                   T(security_code),
                                   N(orig_time),
                                   T(trading_phase_code),
                                   N(pre_close_price),
                                   N(open_price),
                                   N(high_price),
                                   N(low_price),
                                   N(last_price),
                                   N(close_price),
                                   L(bid_price),
                                   L(bid_volume),
                                   L(offer_price),
                                   L(offer_volume),
                                   N(num_trades),
                                   N(total_volume_trade),
                                   N(total_value_trade),
                                   N(total_bid_volume),
                                   N(total_offer_volume),
                                   N(weighted_avg_bid_price),
                                   N(weighted_avg_offer_price),
                                   N(IOPV),
                                   N(yield_to_maturity),
                                   N(high_limited),
                                   N(low_limited),
                                   N(price_earning_ratio1),
                                   N(price_earning_ratio2),
                                   N(change1),
                                   N(change2)};
#undef R

// The L1 dump and row have the same columns in the same order and differ only in how
// variety_category is printed.
#define R MDSnapshotL1
// In the dump, variety_category is written as its byte (RAW). The four L columns print the whole
// bid and offer price and volume arrays.
const Field kSnapshotL1DumpFields[] = {U(market_type), T(security_code),      RAW(variety_category),
                                       N(orig_time),   T(trading_phase_code), N(pre_close_price),
                                       N(open_price),  N(high_price),         N(low_price),
                                       N(last_price),  N(close_price),        L(bid_price),
                                       L(bid_volume),  L(offer_price),        L(offer_volume),
                                       N(num_trades),  N(total_volume_trade), N(total_value_trade),
                                       N(IOPV),        N(high_limited),       N(low_limited)};
// In the row, variety_category is written as an unsigned number (U), which the forms allow for a
// uint8 code. This row backs the subscribe StockSnapshot file and the query StockSnapshotL1 file.
const Field kSnapshotL1RowFields[] = {U(market_type), T(security_code),      U(variety_category),
                                      N(orig_time),   T(trading_phase_code), N(pre_close_price),
                                      N(open_price),  N(high_price),         N(low_price),
                                      N(last_price),  N(close_price),        L(bid_price),
                                      L(bid_volume),  L(offer_price),        L(offer_volume),
                                      N(num_trades),  N(total_volume_trade), N(total_value_trade),
                                      N(IOPV),        N(high_limited),       N(low_limited)};
#undef R

// The row form of this table serves three files: subscribe keys 13 and 16 and query key 10.
#define R MDIndexSnapshot
// Dump and row alike; MDCnIndexSnapshot has the same layout.
const Field kIndexSnapshotFields[] = {
    U(market_type),     T(security_code), N(orig_time),          T(trading_phase_code),
    N(pre_close_index), N(open_index),    N(high_index),         N(low_index),
    N(last_index),      N(close_index),   N(total_volume_trade), N(total_value_trade)};
#undef R

// Both tables hold the same 22 members, but the row reorders them.
#define R MDHKTSnapshot
// In the dump, total_volume_trade and total_value_trade come last, and nominal_price follows
// last_price.
const Field kHKTSnapshotDumpFields[] = {U(market_type),
                                        T(security_code),
                                        N(orig_time),
                                        T(trading_phase_code),
                                        N(pre_close_price),
                                        N(high_price),
                                        N(low_price),
                                        N(last_price),
                                        N(nominal_price),
                                        L(bid_price),
                                        L(bid_volume),
                                        L(offer_price),
                                        L(offer_volume),
                                        N(ref_price),
                                        N(high_limited),
                                        N(low_limited),
                                        N(bid_price_limit_up),
                                        N(bid_price_limit_down),
                                        N(offer_price_limit_up),
                                        N(offer_price_limit_down),
                                        N(total_volume_trade),
                                        N(total_value_trade)};
// In the row, the two totals follow trading_phase_code and nominal_price comes right after
// pre_close_price. Each column's position must match the file title that this list also names.
const Field kHKTSnapshotRowFields[] = {U(market_type),
                                       T(security_code),
                                       N(orig_time),
                                       T(trading_phase_code),
                                       N(total_volume_trade),
                                       N(total_value_trade),
                                       N(pre_close_price),
                                       N(nominal_price),
                                       N(high_price),
                                       N(low_price),
                                       N(last_price),
                                       L(bid_price),
                                       L(bid_volume),
                                       L(offer_price),
                                       L(offer_volume),
                                       N(ref_price),
                                       N(high_limited),
                                       N(low_limited),
                                       N(bid_price_limit_up),
                                       N(bid_price_limit_down),
                                       N(offer_price_limit_up),
                                       N(offer_price_limit_down)};
#undef R

// Both option tables hold the same 28 members. contract_type is written as its byte (RAW) in both.
#define R MDOptionSnapshot
// Dump order: the totals come last, settle_price comes just before them, and open_price follows
// auction_volume.
const Field kOptionSnapshotDumpFields[] = {
    U(market_type),         T(security_code),    N(orig_time),          T(trading_phase_code),
    N(total_long_position), N(pre_settle_price), N(pre_close_price),    N(auction_price),
    N(auction_volume),      N(open_price),       N(high_price),         N(low_price),
    N(last_price),          N(close_price),      N(high_limited),       N(low_limited),
    L(bid_price),           L(bid_volume),       L(offer_price),        L(offer_volume),
    N(ref_price),           RAW(contract_type),  N(expire_date),        T(underlying_security_code),
    N(exercise_price),      N(settle_price),     N(total_volume_trade), N(total_value_trade)};
// Row order: the totals follow total_long_position, open_price comes before auction_price, and
// settle_price comes before ref_price.
const Field kOptionSnapshotRowFields[] = {
    U(market_type),        T(security_code),       N(orig_time),
    T(trading_phase_code), N(total_long_position), N(total_volume_trade),
    N(total_value_trade),  N(pre_settle_price),    N(pre_close_price),
    N(open_price),         N(auction_price),       N(auction_volume),
    N(high_price),         N(low_price),           N(last_price),
    N(close_price),        N(high_limited),        N(low_limited),
    L(bid_price),          L(bid_volume),          L(offer_price),
    L(offer_volume),       N(settle_price),        N(ref_price),
    RAW(contract_type),    N(expire_date),         T(underlying_security_code),
    N(exercise_price)};
#undef R

// The future dump and row hold the same 35 members in the same forms.
#define R MDFutureSnapshot
// The dump puts security_code before market_type. The row swaps these two and leaves every other
// column in place.
const Field kFutureSnapshotDumpFields[] = {T(security_code),
                                           U(market_type),
                                           N(orig_time),
                                           N(action_day),
                                           N(last_price),
                                           N(pre_settle_price),
                                           N(pre_close_price),
                                           N(pre_open_interest),
                                           N(open_price),
                                           N(high_price),
                                           N(low_price),
                                           N(total_volume_trade),
                                           N(total_value_trade),
                                           N(open_interest),
                                           N(close_price),
                                           N(settle_price),
                                           N(high_limited),
                                           N(low_limited),
                                           N(pre_delta),
                                           N(curr_delta),
                                           L(bid_price),
                                           L(bid_volume),
                                           L(offer_price),
                                           L(offer_volume),
                                           N(average_price),
                                           N(trading_day),
                                           U(variety_category),
                                           N(latest_volume_trade),
                                           N(init_volume_trade),
                                           N(change_volume_trade),
                                           N(bid_imply_volume),
                                           N(offer_imply_volume),
                                           N(total_bid_volume_trade),
                                           N(total_ask_volume_trade),
                                           T(exchange_inst_id)};
// Because the row list also names the file title, a member moved here changes both the title and
// the cell order of the FutureSnapshot files.
const Field kFutureSnapshotRowFields[] = {U(market_type),
                                          T(security_code),
                                          N(orig_time),
                                          N(action_day),
                                          N(last_price),
                                          N(pre_settle_price),
                                          N(pre_close_price),
                                          N(pre_open_interest),
                                          N(open_price),
                                          N(high_price),
                                          N(low_price),
                                          N(total_volume_trade),
                                          N(total_value_trade),
                                          N(open_interest),
                                          N(close_price),
                                          N(settle_price),
                                          N(high_limited),
                                          N(low_limited),
                                          N(pre_delta),
                                          N(curr_delta),
                                          L(bid_price),
                                          L(bid_volume),
                                          L(offer_price),
                                          L(offer_volume),
                                          N(average_price),
                                          N(trading_day),
                                          U(variety_category),
                                          N(latest_volume_trade),
                                          N(init_volume_trade),
                                          N(change_volume_trade),
                                          N(bid_imply_volume),
                                          N(offer_imply_volume),
                                          N(total_bid_volume_trade),
                                          N(total_ask_volume_trade),
                                          T(exchange_inst_id)};
#undef R

// Order queue dump and row differ only in how side is printed.
#define R MDOrderQueue
// Here side is C, so an empty side prints nothing. L(volume) writes the whole int64 volume array.
const Field kOrderQueueDumpFields[] = {U(market_type), T(security_code), N(order_time),    C(side),
                                       N(order_price), N(order_volume),  N(num_of_orders), N(items),
                                       L(volume),      N(channel_no),    T(md_stream_id)};
// Here side is RAW, the byte itself, which keeps the CSV columns aligned.
const Field kOrderQueueRowFields[] = {U(market_type), T(security_code), N(order_time),    RAW(side),
                                      N(order_price), N(order_volume),  N(num_of_orders), N(items),
                                      L(volume),      N(channel_no),    T(md_stream_id)};
#undef R

// Execution dump and row differ in three ways: market_type form, column order, and how the two
// character members print.
#define R MDTickExecution
// The dump prints market_type signed (N) and puts appl_seq_num before exec_time. side and
// exec_type are C.
const Field kTickExecutionDumpFields[] = {
    N(market_type), T(security_code), N(appl_seq_num), N(channel_no),       N(exec_time),
    N(exec_price),  N(exec_volume),   N(value_trade),  N(bid_appl_seq_num), N(offer_appl_seq_num),
    C(side),        C(exec_type),     T(md_stream_id), N(biz_index),        U(variety_category)};
// market_type is the whole int32 in unsigned decimal.
const Field kTickExecutionRowFields[] = {
    U(market_type), T(security_code), N(exec_time),    N(channel_no),       N(appl_seq_num),
    N(exec_price),  N(exec_volume),   N(value_trade),  N(bid_appl_seq_num), N(offer_appl_seq_num),
    RAW(side),      RAW(exec_type),   T(md_stream_id), N(biz_index),        U(variety_category)};
#undef R

// Tick order dump and row hold the same 13 members in the same order.
#define R MDTickOrder
// Here side and order_type are C: a character, or nothing.
const Field kTickOrderDumpFields[] = {
    U(market_type),    T(security_code), N(appl_seq_num), N(channel_no), N(order_time),
    N(order_price),    N(order_volume),  C(side),         C(order_type), T(md_stream_id),
    T(product_status), N(orig_order_no), N(biz_index)};
// Here side and order_type are RAW, written as their bytes.
const Field kTickOrderRowFields[] = {
    U(market_type),    T(security_code), N(appl_seq_num), N(channel_no),   N(order_time),
    N(order_price),    N(order_volume),  RAW(side),       RAW(order_type), T(md_stream_id),
    T(product_status), N(orig_order_no), N(biz_index)};
#undef R

// One array serves the dump and the row of query key 4.
#define R MDCodeTable
// Dump and row alike.
const Field kCodeTableFields[] = {T(security_code), T(symbol),        T(english_name),
                                  U(market_type),   T(security_type), T(currency)};
#undef R

// MDStockInfo has a dump list only; no CSV file writes it.
#define R MDStockInfo
// FIX prints with "%f", so six decimals always follow the point: 1.5 prints as 1.500000. The three
// flags are C, so an unset flag prints nothing.
const Field kStockInfoDumpFields[] = {T(security_code),
                                      T(symbol),
                                      U(market_type),
                                      T(security_type),
                                      T(currency),
                                      T(security_status),
                                      U(pre_close_price),
                                      U(total_shares),
                                      U(flow_shares),
                                      C(noprofit),
                                      C(weighted_voting_rights),
                                      C(registration_flag),
                                      FIX(eps),
                                      FIX(eps_cell),
                                      FIX(net_profit_ttm),
                                      FIX(net_profit),
                                      FIX(net_asset),
                                      FIX(net_profit_recent_annual),
                                      FIX(net_profit_first_quarter)};
#undef R

// Both lists share one member sequence and differ only in variety_category.
#define R MDCodeTableRecord
// The parameter is the name of a form macro, so variety_form(variety_category) becomes
// RAW(variety_category) or U(variety_category). The body is a bare comma-separated list, meant to
// sit inside an array's braces.
#define CODE_TABLE_RECORD(variety_form)                                                          \
  T(security_code), U(market_type), T(symbol), T(english_name), T(security_type), T(currency),   \
      variety_form(variety_category), N(pre_close_price), T(underlying_security_id),             \
      T(contract_type), N(exercise_price), U(expire_date), N(high_limited), N(low_limited),      \
      T(security_status), N(price_tick), N(buy_qty_unit), N(sell_qty_unit),                      \
      N(market_buy_qty_unit), N(market_sell_qty_unit), N(buy_qty_lower_limit),                   \
      N(buy_qty_upper_limit), N(sell_qty_lower_limit), N(sell_qty_upper_limit),                  \
      N(market_buy_qty_lower_limit), N(market_buy_qty_upper_limit),                              \
      N(market_sell_qty_lower_limit), N(market_sell_qty_upper_limit), U(list_day), N(par_value), \
      N(outstanding_share), N(public_float_share_quantity), N(contract_multiplier),              \
      T(regular_share), N(interest), N(coupon_rate), T(product_code), U(delivery_year),          \
      U(delivery_month), U(create_date), U(start_deliv_date), U(end_deliv_date), U(position_type)
// The dump writes variety_category as its byte, the row as a number.
const Field kCodeTableRecordDumpFields[] = {CODE_TABLE_RECORD(RAW)};
// Each member is named once in CODE_TABLE_RECORD, so the dump and row keep the same order; that
// order is the SecuritiesInfo file's title.
const Field kCodeTableRecordRowFields[] = {CODE_TABLE_RECORD(U)};
#undef CODE_TABLE_RECORD
#undef R

// G prints with "%.17g", which keeps 17 significant digits, enough to read a double back
// unchanged. For example, 0.1 prints as 0.10000000000000001.
#define R MDExFactorTable
// Dump and row alike.
const Field kExFactorFields[] = {T(inner_code), T(security_code), U(ex_date), G(ex_factor),
                                 G(cum_factor)};
#undef R

// The after-hour dump and row share their order and differ in variety_category form and in one
// column title.
#define R MDAfterHourFixedPriceSnapshot
// Here bid and offer price and volume are single N values, not L arrays; variety_category is RAW.
const Field kAfterHourDumpFields[] = {
    U(market_type),        T(security_code),    RAW(variety_category), N(orig_time),
    T(trading_phase_code), N(close_price),      N(bid_price),          N(bid_volume),
    N(offer_price),        N(offer_volume),     N(pre_close_price),    N(num_trades),
    N(total_volume_trade), N(total_value_trade)};
// The file's title has two blanks before trading_phase_code.
const Field kAfterHourRowFields[] = {U(market_type),
                                     T(security_code),
                                     U(variety_category),
                                     N(orig_time),
                                     TITLE(trading_phase_code, " trading_phase_code", kText),
                                     N(close_price),
                                     N(bid_price),
                                     N(bid_volume),
                                     N(offer_price),
                                     N(offer_volume),
                                     N(pre_close_price),
                                     N(num_trades),
                                     N(total_volume_trade),
                                     N(total_value_trade)};
#undef R

// CSI index dump and row differ only in index_market.
#define R MDCSIIndexSnapshot
// The dump writes index_market as its byte. currency_symbol is RAW here and in the row.
const Field kCSIIndexDumpFields[] = {
    U(market_type),        RAW(index_market),    T(security_code), N(orig_time),
    N(last_index),         N(open_index),        N(high_index),    N(low_index),
    N(close_index),        N(pre_close_index),   N(change),        N(ratio_of_change),
    N(total_volume_trade), N(total_value_trade), N(exchange_rate), RAW(currency_symbol)};
// The row writes index_market as an unsigned number.
const Field kCSIIndexRowFields[] = {
    U(market_type),        U(index_market),      T(security_code), N(orig_time),
    N(last_index),         N(open_index),        N(high_index),    N(low_index),
    N(close_index),        N(pre_close_index),   N(change),        N(ratio_of_change),
    N(total_volume_trade), N(total_value_trade), N(exchange_rate), RAW(currency_symbol)};
#undef R

// This record has no security_code column in either table.
#define R MDHKTRealtimeLimit
// amount_status is RAW in both tables. The dump's mkt_status uses the member name as its title.
const Field kHKTRealtimeLimitDumpFields[] = {U(market_type),      N(orig_time),
                                             N(threshold_amount), N(pos_amt),
                                             RAW(amount_status),  T(mkt_status)};
// The file's title ends with a blank.
const Field kHKTRealtimeLimitRowFields[] = {
    U(market_type), N(orig_time),       N(threshold_amount),
    N(pos_amt),     RAW(amount_status), TITLE(mkt_status, "mkt_status ", kText)};
#undef R

// One array serves the dump and the row.
#define R MDHKTProductStatus
// Dump and row alike.
const Field kHKTProductStatusFields[] = {U(market_type), T(security_code), N(orig_time),
                                         T(trading_status1), T(trading_status2)};
#undef R

// One array serves the dump and the row. Its price columns print in low-then-high order.
#define R MDHKTVCM
// Dump and row alike.
const Field kHKTVCMFields[] = {U(market_type), T(security_code), N(orig_time), N(start_time),
                               N(end_time),    N(ref_price),     N(low_price), N(high_price)};
#undef R

// ThirdInfoData has no dump list, only this head of its CSV row.
#define R ThirdInfoData
// Only task_id and data_size are listed. The third column named in kThirdInfoTitle is written
// after them, outside this table.
const Field kThirdInfoHeadFields[] = {U(task_id), U(data_size)};
#undef R

#undef N
#undef U
#undef T
#undef C
#undef RAW
#undef L
#undef FIX
#undef G
#undef TITLE

}  // namespace

// The header's extern declarations, included above, give these const definitions external linkage;
// otherwise const would make each one internal to this file. Some arrays back both a dump and a
// row constant, so an edit to them changes both outputs.
const FieldList kKLineDump = List(kKLineFields);
const FieldList kSnapshotDeriveDump = List(kDeriveDumpFields);
const FieldList kSnapshotL2Dump = List(kSnapshotL2Fields);
const FieldList kSnapshotL1Dump = List(kSnapshotL1DumpFields);
// This list is the dump for both MDIndexSnapshot and MDCnIndexSnapshot, since they share a layout.
const FieldList kIndexSnapshotDump = List(kIndexSnapshotFields);
const FieldList kHKTSnapshotDump = List(kHKTSnapshotDumpFields);
const FieldList kOptionSnapshotDump = List(kOptionSnapshotDumpFields);
const FieldList kFutureSnapshotDump = List(kFutureSnapshotDumpFields);
const FieldList kOrderQueueDump = List(kOrderQueueDumpFields);
const FieldList kTickExecutionDump = List(kTickExecutionDumpFields);
const FieldList kTickOrderDump = List(kTickOrderDumpFields);
const FieldList kCodeTableDump = List(kCodeTableFields);
const FieldList kStockInfoDump = List(kStockInfoDumpFields);
const FieldList kCodeTableRecordDump = List(kCodeTableRecordDumpFields);
const FieldList kExFactorDump = List(kExFactorFields);
const FieldList kAfterHourDump = List(kAfterHourDumpFields);
const FieldList kCSIIndexDump = List(kCSIIndexDumpFields);
const FieldList kHKTRealtimeLimitDump = List(kHKTRealtimeLimitDumpFields);
const FieldList kHKTProductStatusDump = List(kHKTProductStatusFields);
const FieldList kHKTVCMDump = List(kHKTVCMFields);

// Row lists must stay defined above kCsvFiles, which copies them by value. Within one file,
// namespace-scope objects are initialized in order of definition.
const FieldList kKLineRow = List(kKLineFields);
const FieldList kTickExecutionRow = List(kTickExecutionRowFields);
// This shares kSnapshotL2Fields with kSnapshotL2Dump.
const FieldList kSnapshotL2Row = List(kSnapshotL2Fields);
const FieldList kSnapshotDeriveRow = List(kDeriveRowFields);
const FieldList kSnapshotL1Row = List(kSnapshotL1RowFields);
const FieldList kOptionSnapshotRow = List(kOptionSnapshotRowFields);
const FieldList kHKTSnapshotRow = List(kHKTSnapshotRowFields);
const FieldList kIndexSnapshotRow = List(kIndexSnapshotFields);
const FieldList kAfterHourRow = List(kAfterHourRowFields);
const FieldList kCSIIndexRow = List(kCSIIndexRowFields);
const FieldList kHKTRealtimeLimitRow = List(kHKTRealtimeLimitRowFields);
const FieldList kHKTProductStatusRow = List(kHKTProductStatusFields);
const FieldList kHKTVCMRow = List(kHKTVCMFields);
const FieldList kFutureSnapshotRow = List(kFutureSnapshotRowFields);
const FieldList kTickOrderRow = List(kTickOrderRowFields);
const FieldList kOrderQueueRow = List(kOrderQueueRowFields);
// This shares kCodeTableFields with kCodeTableDump, so the CodeTable file's title equals the
// dump's names.
const FieldList kCodeTableRow = List(kCodeTableFields);
const FieldList kCodeTableRecordRow = List(kCodeTableRecordRowFields);
const FieldList kExFactorRow = List(kExFactorFields);
// This list yields only the first two cells and two title names of a ThirdInfoData line.
const FieldList kThirdInfoHeadRow = List(kThirdInfoHeadFields);

namespace {
// The Factor files in the subscribe and query sets have an empty row list, FieldList{nullptr, 0},
// so this string is their whole title line.
constexpr const char kFactorTitle[] = "Receive Factor Info : data, size";
// This title names three columns, while kThirdInfoHeadRow lists only two. The title is given here
// so the trailing json_data column appears in it.
constexpr const char kThirdInfoTitle[] = "task_id, data_size, json_data";
}  // namespace

// Subscribe keys are the SubscribeDataType numbers (998 for factors); query
// and replay keys are the recorder's own. The query set has no key 14.
const CsvFile kCsvFiles[] = {
    {CsvSet::kSubscribe, 1, "1MinKline.csv", kKLineRow, nullptr},
    {CsvSet::kSubscribe, 2, "3MinKline.csv", kKLineRow, nullptr},
    {CsvSet::kSubscribe, 3, "5MinKline.csv", kKLineRow, nullptr},
    {CsvSet::kSubscribe, 4, "10MinKline.csv", kKLineRow, nullptr},
    {CsvSet::kSubscribe, 5, "15MinKline.csv", kKLineRow, nullptr},
    {CsvSet::kSubscribe, 6, "30MinKline.csv", kKLineRow, nullptr},
    {CsvSet::kSubscribe, 7, "60MinKline.csv", kKLineRow, nullptr},
    {CsvSet::kSubscribe, 8, "120MinKline.csv", kKLineRow, nullptr},
    {CsvSet::kSubscribe, 9, "SnapshotDerive.csv", kSnapshotDeriveRow, nullptr},
    {CsvSet::kSubscribe, 10, "StockSnapshot.csv", kSnapshotL1Row, nullptr},
    {CsvSet::kSubscribe, 11, "OptionSnapshot.csv", kOptionSnapshotRow, nullptr},
    {CsvSet::kSubscribe, 12, "HKTSnapshot.csv", kHKTSnapshotRow, nullptr},
    {CsvSet::kSubscribe, 13, "IndexSnapshot.csv", kIndexSnapshotRow, nullptr},
    {CsvSet::kSubscribe, 14, "AfterHourFixPriceSnapshot.csv", kAfterHourRow, nullptr},
    {CsvSet::kSubscribe, 15, "CSIIndexSnapshot.csv", kCSIIndexRow, nullptr},
    {CsvSet::kSubscribe, 16, "CnIndexSnapshot.csv", kIndexSnapshotRow, nullptr},
    {CsvSet::kSubscribe, 17, "HKTRealLimit.csv", kHKTRealtimeLimitRow, nullptr},
    {CsvSet::kSubscribe, 18, "HKTProduStatus.csv", kHKTProductStatusRow, nullptr},
    {CsvSet::kSubscribe, 19, "HKTVCM.csv", kHKTVCMRow, nullptr},
    {CsvSet::kSubscribe, 20, "FutureSnapshot.csv", kFutureSnapshotRow, nullptr},
    {CsvSet::kSubscribe, 998, "Factor.csv", FieldList{nullptr, 0}, kFactorTitle},

    {CsvSet::kQuery, 1, "TickOrder.csv", kTickOrderRow, nullptr},
    {CsvSet::kQuery, 2, "TickExecution.csv", kTickExecutionRow, nullptr},
    {CsvSet::kQuery, 3, "OrderQueue.csv", kOrderQueueRow, nullptr},
    {CsvSet::kQuery, 4, "CodeTable.csv", kCodeTableRow, nullptr},
    {CsvSet::kQuery, 5, "SecuritiesInfo.csv", kCodeTableRecordRow, nullptr},
    {CsvSet::kQuery, 6, "ExFactorTable.csv", kExFactorRow, nullptr},
    {CsvSet::kQuery, 7, "ThirdInfoData.csv", kThirdInfoHeadRow, kThirdInfoTitle},
    {CsvSet::kQuery, 8, "StockSnapshotL1.csv", kSnapshotL1Row, nullptr},
    {CsvSet::kQuery, 9, "StockSnapshotL2.csv", kSnapshotL2Row, nullptr},
    {CsvSet::kQuery, 10, "IndexSnapshot.csv", kIndexSnapshotRow, nullptr},
    {CsvSet::kQuery, 11, "OptionSnapshot.csv", kOptionSnapshotRow, nullptr},
    {CsvSet::kQuery, 12, "HKTSnapshot.csv", kHKTSnapshotRow, nullptr},
    {CsvSet::kQuery, 13, "FutureSnapshot.csv", kFutureSnapshotRow, nullptr},
    {CsvSet::kQuery, 15, "Factor.csv", FieldList{nullptr, 0}, kFactorTitle},
    {CsvSet::kQuery, 16, "1MinKline.csv", kKLineRow, nullptr},
    {CsvSet::kQuery, 17, "3MinKline.csv", kKLineRow, nullptr},
    {CsvSet::kQuery, 18, "5MinKline.csv", kKLineRow, nullptr},
    {CsvSet::kQuery, 19, "10MinKline.csv", kKLineRow, nullptr},
    {CsvSet::kQuery, 20, "15MinKline.csv", kKLineRow, nullptr},
    {CsvSet::kQuery, 21, "30MinKline.csv", kKLineRow, nullptr},
    {CsvSet::kQuery, 22, "60MinKline.csv", kKLineRow, nullptr},
    {CsvSet::kQuery, 23, "120MinKline.csv", kKLineRow, nullptr},
    {CsvSet::kQuery, 24, "DayKline.csv", kKLineRow, nullptr},
    {CsvSet::kQuery, 25, "WeekKline.csv", kKLineRow, nullptr},
    {CsvSet::kQuery, 26, "MonthKline.csv", kKLineRow, nullptr},
    {CsvSet::kQuery, 27, "SeasonKline.csv", kKLineRow, nullptr},
    {CsvSet::kQuery, 28, "YearKline.csv", kKLineRow, nullptr},

    {CsvSet::kReplay, 2, "TickExecution.csv", kTickExecutionRow, nullptr},
    {CsvSet::kReplay, 9, "StockSnapshot.csv", kSnapshotL2Row, nullptr},
    {CsvSet::kReplay, 16, "1MinKline.csv", kKLineRow, nullptr},
    {CsvSet::kReplay, 17, "3MinKline.csv", kKLineRow, nullptr},
    {CsvSet::kReplay, 18, "5MinKline.csv", kKLineRow, nullptr},
    {CsvSet::kReplay, 19, "10MinKline.csv", kKLineRow, nullptr},
    {CsvSet::kReplay, 20, "15MinKline.csv", kKLineRow, nullptr},
    {CsvSet::kReplay, 21, "30MinKline.csv", kKLineRow, nullptr},
    {CsvSet::kReplay, 22, "60MinKline.csv", kKLineRow, nullptr},
    {CsvSet::kReplay, 23, "120MinKline.csv", kKLineRow, nullptr},
    {CsvSet::kReplay, 24, "DayKline.csv", kKLineRow, nullptr},
};
// The count is taken from the array itself, so it always matches the number of entries. The
// header's extern declaration gives this const object external linkage.
const size_t kCsvFileCount = sizeof(kCsvFiles) / sizeof(kCsvFiles[0]);
// The entries are 21 subscribe, 27 query and 11 replay. Adding or removing a file needs this
// number changed too. Names repeat across sets, and StockSnapshot.csv uses kSnapshotL1Row in the
// subscribe set but kSnapshotL2Row in the replay set.
static_assert(sizeof(kCsvFiles) / sizeof(kCsvFiles[0]) == 59, "the recorder has 59 files");

// K-line types 10000 (MD1MinKline) to 10007 have subscribe keys 1 to 8; types
// 10000 to 10012 (MDYearKline) have query and replay keys 16 to 28.
uint64_t SubKlineKey(uint32_t kline_type) {
  // The lower bound is checked first, because kline_type - MD1MinKline is unsigned and would wrap
  // for a smaller type. Zero is returned because no subscribe entry has key 0.
  if (kline_type < MD1MinKline || kline_type > MD120MinKline) return 0;
  // For example, type 10002 gives 10002 - 10000 + 1 = 3, the subscribe key of 5MinKline.csv. The
  // 32-bit result is widened to the uint64_t return type.
  return kline_type - MD1MinKline + 1;
}

// Unlike SubKlineKey, this accepts all thirteen types up to MDYearKline and offsets them to start
// at 16.
uint32_t KlineKey(uint32_t kline_type) {
  // Out-of-range types return 0 before the subtraction, so it cannot wrap.
  if (kline_type < MD1MinKline || kline_type > MDYearKline) return 0;
  // For example, type 10000 gives 16 (1MinKline.csv) and type 10012 gives 10012 - 10000 + 16 = 28
  // (YearKline.csv in the query set).
  return kline_type - MD1MinKline + 16;
}

}  // namespace orvane::zyl::tools
