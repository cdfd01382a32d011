/*
 * Builds the column tables for the internet kit's record types: for each type, which members are
 * written, in what order and in which form. Each table is an array of Field entries. ZYL_FIELD
 * builds each entry from a member of the record type named by the macro R, tagged with a Form. The
 * column macros N, U, T, RAW and L all expand against R, so each table sits between a #define R
 * and an #undef R. Array order is column order. List then wraps each array into an exported
 * FieldList, and these exported rows are the only names other files can see.
 */
#include "tools/tevn_tables.h"

#include "ozm/tevn/tevn_records.h"

namespace ozm::tevn::tools {
namespace {

using ozm::tools::Field;
using ozm::tools::Form;
using ozm::tools::List;

// Column types, for the record named by R: N signed, U unsigned (also a
// uint8), T text (bounded by its width), RAW the byte itself, L int64 list.
#define N(m) ZYL_FIELD(R, m, Form::kSigned)
#define U(m) ZYL_FIELD(R, m, Form::kUnsigned)
#define T(m) ZYL_FIELD(R, m, Form::kText)
#define RAW(m) ZYL_FIELD(R, m, Form::kRaw)
#define L(m) ZYL_FIELD(R, m, Form::kInt64Array)

// Each column macro names R, so R must be defined before a table and undefined after it. That lets
// the next table define R afresh for its own record type without redefining a live macro.
#define R MDSnapshot
// The columns come out in the order listed here. Each of the four L columns carries a whole bid or
// offer price or volume list as one int64 list column.
const Field kSnapshotFields[] = {U(market_type), T(security_code),      U(variety_category),
                                 N(orig_time),   T(trading_phase_code), N(pre_close_price),
                                 N(open_price),  N(high_price),         N(low_price),
                                 N(last_price),  N(close_price),        L(bid_price),
                                 L(bid_volume),  L(offer_price),        L(offer_volume),
                                 N(num_trades),  N(total_volume_trade), N(total_value_trade),
                                 N(IOPV),        N(high_limited),       N(low_limited)};
#undef R

// The column macros inside expand where INDEX_FIELDS is used, so each use picks up the R in force
// at that point. Every index record type it is used with must have every member listed here, or
// the table does not compile.
#define INDEX_FIELDS                                                                         \
  U(market_type), T(security_code), N(orig_time), T(trading_phase_code), N(pre_close_index), \
      N(open_index), N(high_index), N(low_index), N(last_index), N(close_index),             \
      N(total_volume_trade), N(total_value_trade)
#define R MDIndexSnapshot
// The MDIndexSnapshot columns, taken wholly from the shared index list.
const Field kIndexSnapshotFields[] = {INDEX_FIELDS};
#undef R
#define R MDCnIndexSnapshot
// Same columns and order as kIndexSnapshotFields, but read from the members of MDCnIndexSnapshot.
const Field kCnIndexSnapshotFields[] = {INDEX_FIELDS};
#undef R
#undef INDEX_FIELDS

#define R MDOptionSnapshot
// contract_type is written as its raw byte rather than as a number. The underlying security code
// is a text column bounded by its width.
const Field kOptionSnapshotFields[] = {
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

#define R MDHKTSnapshot
// After the book lists and the two limit prices, the last four columns give the bid and offer
// price limits up and down, each as one signed column.
const Field kHKTSnapshotFields[] = {U(market_type),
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

#define R MDFutureSnapshot
// action_day comes before orig_time, and trading_day is the last column. exchange_inst_id is a
// text column alongside security_code.
const Field kFutureSnapshotFields[] = {
    U(market_type),        T(security_code),     N(action_day),       N(orig_time),
    T(exchange_inst_id),   N(last_price),        N(pre_settle_price), N(pre_close_price),
    N(pre_open_interest),  N(open_price),        N(high_price),       N(low_price),
    N(total_volume_trade), N(total_value_trade), N(open_interest),    N(close_price),
    N(settle_price),       N(high_limited),      N(low_limited),      N(pre_delta),
    N(curr_delta),         L(bid_price),         L(bid_volume),       L(offer_price),
    L(offer_volume),       N(average_price),     N(trading_day)};
#undef R

#define R MDAfterHourFixedPriceSnapshot
// Bid and offer price and volume are single N columns here, not the L lists that the snapshot
// tables use.
const Field kAfterHourFields[] = {U(market_type),        T(security_code),      U(variety_category),
                                  N(orig_time),          T(trading_phase_code), N(close_price),
                                  N(bid_price),          N(bid_volume),         N(offer_price),
                                  N(offer_volume),       N(pre_close_price),    N(num_trades),
                                  N(total_volume_trade), N(total_value_trade)};
#undef R

#define R MDCSIIndexSnapshot
// index_market is a second unsigned column beside market_type. currency_symbol is written as its
// raw byte.
const Field kCSIIndexFields[] = {
    U(market_type),        U(index_market),      T(security_code), N(orig_time),
    N(last_index),         N(open_index),        N(high_index),    N(low_index),
    N(close_index),        N(pre_close_index),   N(change),        N(ratio_of_change),
    N(total_volume_trade), N(total_value_trade), N(exchange_rate), RAW(currency_symbol)};
#undef R

#define R MDHKTRealtimeLimit
// ZYL_FIELD_AS gives this column an explicit name, the text "mkt_status " with its trailing space
// included, while still reading the member mkt_status as text.
const Field kHKTRealtimeLimitFields[] = {
    U(market_type), N(orig_time),       N(threshold_amount),
    N(pos_amt),     RAW(amount_status), ZYL_FIELD_AS(R, mkt_status, "mkt_status ", Form::kText)};
#undef R

#define R MDHKTProductStatus
// Both trading status members are text columns bounded by their widths.
const Field kHKTProductStatusFields[] = {U(market_type), T(security_code), N(orig_time),
                                         T(trading_status1), T(trading_status2)};
#undef R

#define R MDHKTVCM
// start_time and end_time are signed columns, like orig_time.
const Field kHKTVCMFields[] = {U(market_type), T(security_code), N(orig_time), N(start_time),
                               N(end_time),    N(ref_price),     N(low_price), N(high_price)};
#undef R

#define R MDSnapshotDerive
// Forms follow the member types: average price, circulation and total value, the initiative
// volumes, turnover rate and amplitude are unsigned. Volume ratio, ask-bid ratio, the PE and PB
// columns and entrustment_diff are signed, and initiative_flag is a raw byte.
const Field kSnapshotDeriveFields[] = {U(market_type),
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

#define R KLine
// Unlike the snapshot tables, security_code comes first and market_type second. period_type is
// unsigned.
const Field kKLineFields[] = {T(security_code), U(market_type),  N(orig_time),  N(kline_time),
                              U(period_type),   N(open_price),   N(high_price), N(low_price),
                              N(close_price),   N(volume_trade), N(value_trade)};
#undef R

#define R CodeTableRecord
// Names, types, currency and status are text columns. Dates such as expire_date, list_day,
// create_date and the delivery dates are unsigned, and the quantity units and limits are signed.
const Field kCodeTableRecordFields[] = {T(security_code),
                                        U(market_type),
                                        T(symbol),
                                        T(english_name),
                                        T(security_type),
                                        T(currency),
                                        U(variety_category),
                                        N(pre_close_price),
                                        T(underlying_security_id),
                                        T(contract_type),
                                        N(exercise_price),
                                        U(expire_date),
                                        N(high_limited),
                                        N(low_limited),
                                        T(security_status),
                                        N(price_tick),
                                        N(buy_qty_unit),
                                        N(sell_qty_unit),
                                        N(market_buy_qty_unit),
                                        N(market_sell_qty_unit),
                                        N(buy_qty_lower_limit),
                                        N(buy_qty_upper_limit),
                                        N(sell_qty_lower_limit),
                                        N(sell_qty_upper_limit),
                                        N(market_buy_qty_lower_limit),
                                        N(market_buy_qty_upper_limit),
                                        N(market_sell_qty_lower_limit),
                                        N(market_sell_qty_upper_limit),
                                        U(list_day),
                                        N(par_value),
                                        N(outstanding_share),
                                        N(public_float_share_quantity),
                                        N(contract_multiplier),
                                        T(regular_share),
                                        N(interest),
                                        N(coupon_rate),
                                        T(product_code),
                                        U(delivery_year),
                                        U(delivery_month),
                                        U(create_date),
                                        U(start_deliv_date),
                                        U(end_deliv_date),
                                        U(position_type)};
#undef R

#undef N
#undef U
#undef T
#undef RAW
#undef L

}  // namespace

// Each exported row wraps one of the arrays above. Those arrays live in the unnamed namespace, so
// these rows are the only way other files reach them.
const FieldList kSnapshotRow = List(kSnapshotFields);
const FieldList kIndexSnapshotRow = List(kIndexSnapshotFields);
const FieldList kCnIndexSnapshotRow = List(kCnIndexSnapshotFields);
const FieldList kOptionSnapshotRow = List(kOptionSnapshotFields);
const FieldList kHKTSnapshotRow = List(kHKTSnapshotFields);
const FieldList kFutureSnapshotRow = List(kFutureSnapshotFields);
const FieldList kAfterHourRow = List(kAfterHourFields);
const FieldList kCSIIndexRow = List(kCSIIndexFields);
const FieldList kHKTRealtimeLimitRow = List(kHKTRealtimeLimitFields);
const FieldList kHKTProductStatusRow = List(kHKTProductStatusFields);
const FieldList kHKTVCMRow = List(kHKTVCMFields);
const FieldList kSnapshotDeriveRow = List(kSnapshotDeriveFields);
const FieldList kKLineRow = List(kKLineFields);
const FieldList kCodeTableRecordRow = List(kCodeTableRecordFields);

}  // namespace ozm::tevn::tools
