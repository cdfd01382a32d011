/*
 * Builds the column layouts used by the colocation kit's text dumps and CSV lines. Each Field
 * array lists, in output order, the members of one record type and the form in which each is
 * printed. List then wraps the array as an exported FieldList. The letter macros bind a member of
 * the record named by R to a Form, so redefining R before each group aims the same macros at a new
 * type. Where a type has both a dump and a line list, they often differ only in column order or in
 * how characters are printed.
 */
#include "tools/ozm_tables.h"

#include "ozm/wjp/ozm_records.h"

namespace ozm::wjp::tools {
namespace {

using ozm::tools::Field;
using ozm::tools::Form;
using ozm::tools::List;

// Value forms, for the record named by R: N signed, U unsigned (also a uint8
// code), T text, Q text in double quotes, C character or nothing, RAW the
// byte itself, L int64 array, FIX "%f", LG long double "%.21Lg". AS gives a
// column whose title name differs from the member's; EXTRA a column the
// caller fills.
#define N(m) ZYL_FIELD(R, m, Form::kSigned)
#define U(m) ZYL_FIELD(R, m, Form::kUnsigned)
#define T(m) ZYL_FIELD(R, m, Form::kText)
#define C(m) ZYL_FIELD(R, m, Form::kChar)
// RAW writes the stored byte as it is, where C prints nothing for a zero character.
#define RAW(m) ZYL_FIELD(R, m, Form::kRaw)
#define L(m) ZYL_FIELD(R, m, Form::kInt64Array)
#define FIX(m) ZYL_FIELD(R, m, Form::kFixed)
#define LG(m) ZYL_FIELD(R, m, Form::kLongDouble21)
// The title name is the one PushTitle prints, and the form is given by its Form enumerator name.
#define AS(m, title, form) ZYL_FIELD_AS(R, m, title, Form::form)
// slot indexes the extras array the caller passes to AppendRow. FormatRows passes the row number
// and a value, so slot 0 is the row number and slot 1 the timestamp.
#define EXTRA(title, slot) ZYL_EXTRA(title, slot)

// R must be undefined before the next group redefines it, or the macros would bind to the wrong
// record type.
#define R KLine
// Twelve columns, market first, exported as kKLineDump.
const Field kKLineDumpFields[] = {U(market_type),  T(security_code),     N(orig_time),
                                  N(kline_time),   N(open_price),        N(high_price),
                                  N(low_price),    N(close_price),       N(total_volume_trade),
                                  N(volume_trade), N(total_value_trade), N(value_trade)};
// Replayed K-lines: no orig_time.
const Field kReplayKlineLineFields[] = {
    U(market_type),  T(security_code),     N(kline_time),  N(open_price),
    N(high_price),   N(low_price),         N(close_price), N(total_volume_trade),
    N(volume_trade), N(total_value_trade), N(value_trade)};
// Each row has fourteen values, two filled by the caller: the record number first and the
// timestamp sixth. PushTitle prints these titles in this order and adds kPushKlineExtraTitle after
// them, so reordering here changes both the title line and every row.
const Field kPushKlineRowFields[] = {EXTRA("record num", 0),
                                     AS(security_code, "security code", kQuotedText),
                                     AS(market_type, "market type", kUnsigned),
                                     AS(orig_time, "original time", kSigned),
                                     AS(total_volume_trade, "total volume trade", kSigned),
                                     EXTRA("timestamp", 1),
                                     AS(kline_time, "kline time", kSigned),
                                     AS(open_price, "open price", kSigned),
                                     AS(high_price, "high price", kSigned),
                                     AS(low_price, "low price", kSigned),
                                     AS(close_price, "last price", kSigned),
                                     AS(total_value_trade, "total value trade", kSigned),
                                     AS(volume_trade, "volume trade", kSigned),
                                     AS(value_trade, "value trade", kSigned)};
#undef R

#define R MDSnapshotDerive
// Exported as kSnapshotDeriveDump; the two C columns print nothing when their character is zero.
const Field kSnapshotDeriveDumpFields[] = {U(market_type),
                                           T(security_code),
                                           N(orig_time),
                                           N(pre_close_price),
                                           N(open_price),
                                           N(high_price),
                                           N(low_price),
                                           N(last_price),
                                           N(close_price),
                                           N(total_volume_trade),
                                           N(total_value_trade),
                                           N(total_bid_volume),
                                           N(total_offer_volume),
                                           N(high_limited),
                                           N(low_limited),
                                           N(change_price),
                                           N(change_percent),
                                           U(average_price),
                                           U(circulation_shares),
                                           U(total_shares),
                                           U(circulation_value),
                                           U(total_value),
                                           U(initiative_buy_volume),
                                           U(initiative_sell_volume),
                                           N(net_asset_per_share),
                                           U(afterhour_volume),
                                           U(afterhour_value),
                                           U(turnover_rate),
                                           N(volume_ratio),
                                           N(ask_bid_ratio),
                                           U(amplitude),
                                           N(PE_static),
                                           N(PE_dynamic),
                                           N(PE_TTM),
                                           N(PB),
                                           C(same_share_same_right),
                                           N(entrustment_diff),
                                           C(initiative_flag),
                                           U(volume_between_snapshots)};
// Row number, code, time and total volume come before the timestamp, and market_type moves from
// first to sixth. Rows are read with a stride of sizeof(MDSnapshotDerive).
const Field kPushDeriveRowFields[] = {
    EXTRA("record num", 0),
    AS(security_code, "security code", kQuotedText),
    AS(orig_time, "original time", kSigned),
    AS(total_volume_trade, "total volume trade", kSigned),
    EXTRA("timestamp", 1),
    AS(market_type, "market type", kUnsigned),
    AS(pre_close_price, "pre close price", kSigned),
    AS(open_price, "open price", kSigned),
    AS(high_price, "high price", kSigned),
    AS(low_price, "low price", kSigned),
    AS(last_price, "last price", kSigned),
    AS(close_price, "close price", kSigned),
    AS(total_value_trade, "total value trade", kSigned),
    AS(total_bid_volume, "total bid volume", kSigned),
    AS(total_offer_volume, "total offer volume", kSigned),
    AS(high_limited, "high limited", kSigned),
    AS(low_limited, "low limited", kSigned),
    AS(change_price, "change price", kSigned),
    AS(change_percent, "change percent", kSigned),
    AS(average_price, "average price", kUnsigned),
    AS(circulation_shares, "circulation shares", kUnsigned),
    AS(total_shares, "total shares", kUnsigned),
    AS(circulation_value, "circulation value", kUnsigned),
    AS(total_value, "total value", kUnsigned),
    AS(initiative_buy_volume, "initiative buy volume", kUnsigned),
    AS(initiative_sell_volume, "initiative sell volume", kUnsigned),
    AS(net_asset_per_share, "net asset per share", kSigned),
    AS(afterhour_volume, "afterhour volume", kUnsigned),
    AS(afterhour_value, "afterhour value", kUnsigned),
    AS(turnover_rate, "turnover rate", kUnsigned),
    AS(volume_ratio, "volume ratio", kSigned),
    AS(ask_bid_ratio, "ask bid ratio", kSigned),
    AS(amplitude, "amplitude", kUnsigned),
    AS(PE_static, "PE static", kSigned),
    AS(PE_dynamic, "PE dynamic", kSigned),
    AS(PE_TTM, "PE TTM", kSigned),
    AS(PB, "PB", kSigned),
    AS(same_share_same_right, "same share same right", kChar),
    AS(entrustment_diff, "entrustment diff", kSigned),
    AS(initiative_flag, "initiative flag", kChar),
    AS(volume_between_snapshots, "volume between snapshots", kUnsigned)};
#undef R

#define R MDQuerySnapshot
// Shared by dump and line, so the two differ only in their first columns. The four L columns are
// int64 arrays.
#define SNAPSHOT_TAIL                                                                            \
  N(pre_close_price), N(open_price), N(high_price), N(low_price), N(last_price), N(close_price), \
      L(bid_price), L(bid_volume), L(offer_price), L(offer_volume), N(num_trades),               \
      N(total_volume_trade), N(total_value_trade), N(total_bid_volume), N(total_offer_volume),   \
      N(weighted_avg_bid_price), N(weighted_avg_offer_price), N(IOPV), N(yield_to_maturity),     \
      N(high_limited), N(low_limited), N(price_earning_ratio1), N(price_earning_ratio2),         \
      N(change1), N(change2)
// Dump order: market, then code.
const Field kQuerySnapshotDumpFields[] = {U(market_type), T(security_code), N(orig_time),
                                          T(trading_phase_code), SNAPSHOT_TAIL};
// The line for "snapshots": code before market, otherwise the same as the dump.
const Field kSnapshotLineFields[] = {T(security_code), U(market_type), N(orig_time),
                                     T(trading_phase_code), SNAPSHOT_TAIL};
#undef SNAPSHOT_TAIL
#undef R

#define R MDQueryIndexSnapshot
#define INDEX_TAIL                                                                               \
  N(pre_close_index), N(open_index), N(high_index), N(low_index), N(last_index), N(close_index), \
      N(total_volume_trade), N(total_value_trade)
// Dump order: market, then code.
const Field kQueryIndexSnapshotDumpFields[] = {U(market_type), T(security_code), N(orig_time),
                                               T(trading_phase_code), INDEX_TAIL};
// Serves both "index_snapshots" and "IndexSnapshot", with a stride of
// sizeof(MDQueryIndexSnapshot).
const Field kIndexSnapshotLineFields[] = {T(security_code), U(market_type), N(orig_time),
                                          T(trading_phase_code), INDEX_TAIL};
#undef INDEX_TAIL
#undef R

#define R MDQueryHKTSnapshot
#define HKT_TAIL                                                                                  \
  N(pre_close_price), N(high_price), N(low_price), N(last_price), N(nominal_price), L(bid_price), \
      L(bid_volume), L(offer_price), L(offer_volume), N(total_volume_trade), N(total_value_trade)
// Dump order: market, then code.
const Field kQueryHKTSnapshotDumpFields[] = {U(market_type), T(security_code), N(orig_time),
                                             T(trading_phase_code), HKT_TAIL};
// Serves both "hk_snapshots" and "HKSnapshot".
const Field kHKSnapshotLineFields[] = {T(security_code), U(market_type), N(orig_time),
                                       T(trading_phase_code), HKT_TAIL};
#undef HKT_TAIL
#undef R

#define R MDQueryOptionSnapshot
#define OPTION_TAIL                                                                  \
  N(total_long_position), N(pre_settle_price), N(pre_close_price), N(auction_price), \
      N(auction_volume), N(open_price), N(high_price), N(low_price), N(last_price),  \
      N(close_price), N(high_limited), N(low_limited), L(bid_price), L(bid_volume),  \
      L(offer_price), L(offer_volume), N(settle_price), N(total_volume_trade),       \
      N(total_value_trade)
// Dump order: market, then code.
const Field kQueryOptionSnapshotDumpFields[] = {U(market_type), T(security_code), N(orig_time),
                                                T(trading_phase_code), OPTION_TAIL};
// Serves both "opt_snapshots" and "OptionSnapshot".
const Field kOptionSnapshotLineFields[] = {T(security_code), U(market_type), N(orig_time),
                                           T(trading_phase_code), OPTION_TAIL};
#undef OPTION_TAIL
#undef R

// Exported as both kQueryFutureSnapshotDump and kFutureLine, so any change here alters both
// outputs.
#define R MDQueryFutureSnapshot
// Dump and line alike: the code comes before the market.
const Field kFutureFields[] = {T(security_code),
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
                               N(total_ask_volume_trade)};
#undef R

#define R MDQueryKline
// The two totals are texts.
const Field kQueryKlineDumpFields[] = {U(market_type), T(security_code),      N(kline_time),
                                       N(open_price),  N(high_price),         N(low_price),
                                       N(close_price), T(total_volume_trade), T(total_value_trade)};
// The line for "klines", read with a stride of sizeof(MDQueryKline): code first.
const Field kQueryKlineLineFields[] = {
    T(security_code), U(market_type), N(kline_time),         N(open_price),       N(high_price),
    N(low_price),     N(close_price), T(total_volume_trade), T(total_value_trade)};
#undef R

#define R MDOrderQueue
// The dump prints side with C, which gives nothing for a zero byte.
const Field kOrderQueueDumpFields[] = {U(market_type), T(security_code), N(order_time),    C(side),
                                       N(order_price), N(order_volume),  N(num_of_orders), N(items),
                                       L(volume),      N(channel_no),    T(md_stream_id)};
// The line for "order_queues" writes side as its raw byte.
const Field kOrderQueueLineFields[] = {
    T(security_code), U(market_type), N(order_time), RAW(side),     N(order_price), N(order_volume),
    N(num_of_orders), N(items),       L(volume),     N(channel_no), T(md_stream_id)};
#undef R

#define R MDTickExecution
// Here market_type prints signed. The dump puts appl_seq_num before exec_time, and prints side and
// exec_type as characters.
const Field kTickExecutionDumpFields[] = {
    N(market_type), T(security_code), N(appl_seq_num), N(channel_no),       N(exec_time),
    N(exec_price),  N(exec_volume),   N(value_trade),  N(bid_appl_seq_num), N(offer_appl_seq_num),
    C(side),        C(exec_type),     T(md_stream_id), N(biz_index),        U(variety_category)};
// In storage order.
const Field kTickExecutionLineFields[] = {
    N(market_type), T(security_code), N(exec_time),    N(channel_no),       N(appl_seq_num),
    N(exec_price),  N(exec_volume),   N(value_trade),  N(bid_appl_seq_num), N(offer_appl_seq_num),
    RAW(side),      RAW(exec_type),   T(md_stream_id), N(biz_index),        U(variety_category)};
#undef R

#define R MDTickOrder
// side and order_type print as characters; product_status prints as text.
const Field kTickOrderDumpFields[] = {
    U(market_type),    T(security_code), N(appl_seq_num), N(channel_no), N(order_time),
    N(order_price),    N(order_volume),  C(side),         C(order_type), T(md_stream_id),
    T(product_status), N(orig_order_no), N(biz_index)};
// The line for "tick_orders": code first, with side and order_type as raw bytes.
const Field kTickOrderLineFields[] = {
    T(security_code),  U(market_type),   N(appl_seq_num), N(channel_no),   N(order_time),
    N(order_price),    N(order_volume),  RAW(side),       RAW(order_type), T(md_stream_id),
    T(product_status), N(orig_order_no), N(biz_index)};
#undef R

#define R MDCodeTable
// Dump and line alike.
const Field kCodeTableFields[] = {T(security_code), T(symbol),        T(english_name),
                                  U(market_type),   T(security_type), T(currency)};
#undef R

#define R MDStockInfo
// Dump and line alike.
const Field kStockInfoFields[] = {T(security_code),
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

#define R MD30AvgVolume
// Code first; trade_date and days print unsigned, the volumes signed.
const Field k30AvgVolumeDumpFields[] = {T(security_code), U(market_type),  U(trade_date),
                                        N(kline_time),    N(volume_trade), N(avg_volume_trade),
                                        U(days)};
#undef R

#define R MDExFactorTable
// Dump and line alike.
const Field kExFactorFields[] = {T(inner_code), T(security_code), U(ex_date), LG(ex_factor),
                                 LG(cum_factor)};
#undef R

#undef N
#undef U
#undef T
#undef C
#undef RAW
#undef L
#undef FIX
#undef LG
#undef AS
#undef EXTRA

}  // namespace

// Each FieldList wraps one array; PushTitle reads its count and fields. The dump lists come first.
const FieldList kKLineDump = List(kKLineDumpFields);
const FieldList kSnapshotDeriveDump = List(kSnapshotDeriveDumpFields);
const FieldList kQuerySnapshotDump = List(kQuerySnapshotDumpFields);
const FieldList kQueryIndexSnapshotDump = List(kQueryIndexSnapshotDumpFields);
const FieldList kQueryHKTSnapshotDump = List(kQueryHKTSnapshotDumpFields);
const FieldList kQueryOptionSnapshotDump = List(kQueryOptionSnapshotDumpFields);
const FieldList kQueryFutureSnapshotDump = List(kFutureFields);
const FieldList kQueryKlineDump = List(kQueryKlineDumpFields);
const FieldList kOrderQueueDump = List(kOrderQueueDumpFields);
const FieldList kTickExecutionDump = List(kTickExecutionDumpFields);
const FieldList kTickOrderDump = List(kTickOrderDumpFields);
const FieldList kCodeTableDump = List(kCodeTableFields);
const FieldList kStockInfoDump = List(kStockInfoFields);
const FieldList k30AvgVolumeDump = List(k30AvgVolumeDumpFields);
const FieldList kExFactorDump = List(kExFactorFields);

// The line lists reach ConvertVec through its table of line forms, together with each record's
// stride.
const FieldList kQueryKlineLine = List(kQueryKlineLineFields);
const FieldList kReplayKlineLine = List(kReplayKlineLineFields);
const FieldList kTickOrderLine = List(kTickOrderLineFields);
const FieldList kSnapshotLine = List(kSnapshotLineFields);
const FieldList kIndexSnapshotLine = List(kIndexSnapshotLineFields);
const FieldList kHKSnapshotLine = List(kHKSnapshotLineFields);
const FieldList kOptionSnapshotLine = List(kOptionSnapshotLineFields);
// The same array as kQueryFutureSnapshotDump.
const FieldList kFutureLine = List(kFutureFields);
const FieldList kTickExecutionLine = List(kTickExecutionLineFields);
const FieldList kOrderQueueLine = List(kOrderQueueLineFields);
const FieldList kStockInfoLine = List(kStockInfoFields);
const FieldList kCodeTableLine = List(kCodeTableFields);
const FieldList kExFactorLine = List(kExFactorFields);

// Push rows whose extra slots FormatRows fills with the row number and the timestamp.
const FieldList kPushKlineRow = List(kPushKlineRowFields);
const FieldList kPushDeriveRow = List(kPushDeriveRowFields);
// PushTitle adds this after the K-line row's fourteen names, giving the title line fifteen names.
const char kPushKlineExtraTitle[] = "IOPV";

}  // namespace ozm::wjp::tools
