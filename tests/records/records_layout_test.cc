// Pins the byte layout of every record, request, item and status record that
// crosses the colocation client's interface, the query module's requests and the
// item header. The expected sizes and offsets are the interface's, written out as
// numbers so that a reordered, resized or padded field fails here rather than as
// garbage in a peer or in the facade.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "common/item_header.h"
#include "ozm/modules/query/query_records.h"
#include "ozm/modules/replay/replay_service.h"
#include "ozm/wjp/ozm_api.h"
#include "ozm/wjp/ozm_records.h"
#include "ozm/wjp/ozm_spi.h"

namespace {

namespace wjp = ::ozm::wjp;
namespace query = ::ozm::modules::query;
namespace protocol = ::ozm::protocol;

// One row per record in kSizes: the qualified name as text for the failure message, the size the
// compiler computed, and the size the interface fixes. Keeping both numbers in one row lets a
// single loop check every record and report all mismatches in one run.
struct SizeCase {
  // The name is spelled with its namespace alias, so wjp and query records of the same name can be
  // told apart in the output.
  const char* record;
  // Computed by sizeof when the table is initialised, so it reflects the packing the headers
  // actually apply.
  size_t actual;
  // Written out as a literal; deriving it from sizeof would make the check pass whatever the
  // layout.
  size_t expected;
};

// One row per field in kOffsets, built by FIELD, so the record and field names shown on failure
// are the very tokens passed to offsetof.
struct OffsetCase {
  const char* record;
  const char* field;
  // Field name as written in the FIELD line.
  size_t actual;
  // Byte offset from the record's start as the interface places it; subtracting adjacent rows
  // gives each field's width.
  size_t expected;
};

// #T and #f turn the macro arguments into strings and offsetof is a compile-time constant, so one
// FIELD line yields both names and the measured offset as an OffsetCase initializer. The macro is
// undefined right after the table so it does not reach later code.
#define FIELD(T, f, off) \
  { #T, #f, offsetof(T, f), off }

// Sizes follow from the offsets below with no padding. KLine takes bytes 0 to 31 for
// security_code, byte 32 for market_type, then ten 8-byte fields from 33, the last at 105, so 105
// + 8 = 113. SnapshotQueryUnion is 523 = 2 bytes of kind + 521, the size of MDQuerySnapshot, which
// is the largest of the five snapshot kinds (521, 97, 249, 313, 402). Each query request is its
// wjp counterpart plus a trailing 8-byte task_id: ReqQueryFactor 336 + 8 = 344, ReqDefault 47 + 8
// = 55, ReqQueryDefault 45 + 8 = 53.
const SizeCase kSizes[] = {
    {"wjp::KLine", sizeof(wjp::KLine), 113},
    {"wjp::MDSnapshotDerive", sizeof(wjp::MDSnapshotDerive), 267},
    {"wjp::Factor", sizeof(wjp::Factor), 10},
    {"wjp::MDQuerySnapshot", sizeof(wjp::MDQuerySnapshot), 521},
    {"wjp::MDQueryIndexSnapshot", sizeof(wjp::MDQueryIndexSnapshot), 97},
    {"wjp::MDQueryHKTSnapshot", sizeof(wjp::MDQueryHKTSnapshot), 249},
    {"wjp::MDQueryOptionSnapshot", sizeof(wjp::MDQueryOptionSnapshot), 313},
    {"wjp::MDQueryFutureSnapshot", sizeof(wjp::MDQueryFutureSnapshot), 402},
    {"wjp::SnapshotQueryUnion", sizeof(wjp::SnapshotQueryUnion), 523},
    {"wjp::MDQueryKline", sizeof(wjp::MDQueryKline), 121},
    {"wjp::MDOrderQueue", sizeof(wjp::MDOrderQueue), 460},
    {"wjp::MDTickExecution", sizeof(wjp::MDTickExecution), 97},
    {"wjp::MDTickOrder", sizeof(wjp::MDTickOrder), 85},
    {"wjp::MDCodeTable", sizeof(wjp::MDCodeTable), 191},
    {"wjp::MDStockInfo", sizeof(wjp::MDStockInfo), 170},
    {"wjp::MDExFactorTable", sizeof(wjp::MDExFactorTable), 68},
    {"wjp::MD30AvgVolume", sizeof(wjp::MD30AvgVolume), 47},
    {"wjp::MDCodeTableRecord", sizeof(wjp::MDCodeTableRecord), 555},
    {"wjp::ThirdInfoData", sizeof(wjp::ThirdInfoData), 24},
    {"wjp::RspQueryStatus", sizeof(wjp::RspQueryStatus), 54},
    {"wjp::RspFactorStatus", sizeof(wjp::RspFactorStatus), 204},
    {"wjp::RspThirdInfoStatus", sizeof(wjp::RspThirdInfoStatus), 22},
    {"wjp::RspTaskStatus", sizeof(wjp::RspTaskStatus), 24},
    {"wjp::SubscribeItem", sizeof(wjp::SubscribeItem), 41},
    {"wjp::SubFactorItem", sizeof(wjp::SubFactorItem), 192},
    {"wjp::UpdatePassWordItem", sizeof(wjp::UpdatePassWordItem), 160},
    {"wjp::SubCodeTableItem", sizeof(wjp::SubCodeTableItem), 36},
    {"wjp::ReqHistoryItem", sizeof(wjp::ReqHistoryItem), 33},
    {"wjp::ReqQueryDefault", sizeof(wjp::ReqQueryDefault), 45},
    {"wjp::ReqDefault", sizeof(wjp::ReqDefault), 47},
    {"wjp::ReqKline", sizeof(wjp::ReqKline), 64},
    {"wjp::ReqQueryFactor", sizeof(wjp::ReqQueryFactor), 336},
    {"wjp::ReqReplay", sizeof(wjp::ReqReplay), 40},
    {"wjp::ReqReplayKline", sizeof(wjp::ReqReplayKline), 53},
    {"wjp::Req30AvgVolume", sizeof(wjp::Req30AvgVolume), 41},
    {"wjp::Cfg", sizeof(wjp::Cfg), 147},
    {"query::ReqKline", sizeof(query::ReqKline), 56},
    {"query::ReqQueryDefault", sizeof(query::ReqQueryDefault), 53},
    {"query::ReqQueryFactor", sizeof(query::ReqQueryFactor), 344},
    {"query::ReqDefault", sizeof(query::ReqDefault), 55},
    {"query::ReqQueryCodeDefualt", sizeof(query::ReqQueryCodeDefualt), 46},
    {"query::ReqQueryThirdInfoDefualt", sizeof(query::ReqQueryThirdInfoDefualt), 16},
    {"query::SnapshotQueryUnion", sizeof(query::SnapshotQueryUnion), 523},
    {"query::Factor", sizeof(query::Factor), 12},
    {"query::ThirdInfoData", sizeof(query::ThirdInfoData), 24},
    {"query::RspQueryStatus", sizeof(query::RspQueryStatus), 54},
    {"query::RspFactorStatus", sizeof(query::RspFactorStatus), 204},
    {"query::RspThirdInfoStatus", sizeof(query::RspThirdInfoStatus), 22},
    {"protocol::ItemHeader", sizeof(protocol::ItemHeader), 6},
};

// Each row fixes where a field starts, and the gap to the next row gives its width. In
// MDQuerySnapshot bid_price starts at 81 and bid_volume at 161, an 80-byte block, and the four
// price and volume blocks end at 401; in MDQueryHKTSnapshot the same blocks are 40 bytes each (73,
// 113, 153, 193). ReqReplay puts req_items at 28 and item_cnt at 36, so they take 8 and the last 4
// of its 40 bytes. Factor's payload starts at 2 in wjp but at 4 in query, hence sizes 10 and 12.
const OffsetCase kOffsets[] = {
    FIELD(wjp::KLine, security_code, 0),
    FIELD(wjp::KLine, market_type, 32),
    FIELD(wjp::KLine, orig_time, 33),
    FIELD(wjp::KLine, kline_time, 41),
    FIELD(wjp::KLine, open_price, 49),
    FIELD(wjp::KLine, high_price, 57),
    FIELD(wjp::KLine, low_price, 65),
    FIELD(wjp::KLine, close_price, 73),
    FIELD(wjp::KLine, total_volume_trade, 81),
    FIELD(wjp::KLine, volume_trade, 89),
    FIELD(wjp::KLine, total_value_trade, 97),
    FIELD(wjp::KLine, value_trade, 105),
    FIELD(wjp::MDSnapshotDerive, market_type, 0),
    FIELD(wjp::MDSnapshotDerive, security_code, 1),
    FIELD(wjp::MDSnapshotDerive, orig_time, 17),
    FIELD(wjp::MDSnapshotDerive, pre_close_price, 25),
    FIELD(wjp::MDSnapshotDerive, open_price, 33),
    FIELD(wjp::MDSnapshotDerive, high_price, 41),
    FIELD(wjp::MDSnapshotDerive, low_price, 49),
    FIELD(wjp::MDSnapshotDerive, last_price, 57),
    FIELD(wjp::MDSnapshotDerive, close_price, 65),
    FIELD(wjp::MDSnapshotDerive, total_volume_trade, 73),
    FIELD(wjp::MDSnapshotDerive, total_value_trade, 81),
    FIELD(wjp::MDSnapshotDerive, total_bid_volume, 89),
    FIELD(wjp::MDSnapshotDerive, total_offer_volume, 97),
    FIELD(wjp::MDSnapshotDerive, high_limited, 105),
    FIELD(wjp::MDSnapshotDerive, low_limited, 113),
    FIELD(wjp::MDSnapshotDerive, change_price, 121),
    FIELD(wjp::MDSnapshotDerive, change_percent, 129),
    FIELD(wjp::MDSnapshotDerive, average_price, 137),
    FIELD(wjp::MDSnapshotDerive, circulation_shares, 145),
    FIELD(wjp::MDSnapshotDerive, total_shares, 153),
    FIELD(wjp::MDSnapshotDerive, circulation_value, 161),
    FIELD(wjp::MDSnapshotDerive, total_value, 169),
    FIELD(wjp::MDSnapshotDerive, initiative_buy_volume, 177),
    FIELD(wjp::MDSnapshotDerive, initiative_sell_volume, 185),
    FIELD(wjp::MDSnapshotDerive, net_asset_per_share, 193),
    FIELD(wjp::MDSnapshotDerive, afterhour_volume, 201),
    FIELD(wjp::MDSnapshotDerive, afterhour_value, 209),
    FIELD(wjp::MDSnapshotDerive, turnover_rate, 217),
    FIELD(wjp::MDSnapshotDerive, volume_ratio, 221),
    FIELD(wjp::MDSnapshotDerive, ask_bid_ratio, 225),
    FIELD(wjp::MDSnapshotDerive, amplitude, 229),
    FIELD(wjp::MDSnapshotDerive, PE_static, 233),
    FIELD(wjp::MDSnapshotDerive, PE_dynamic, 237),
    FIELD(wjp::MDSnapshotDerive, PE_TTM, 241),
    FIELD(wjp::MDSnapshotDerive, PB, 245),
    FIELD(wjp::MDSnapshotDerive, same_share_same_right, 249),
    FIELD(wjp::MDSnapshotDerive, entrustment_diff, 250),
    FIELD(wjp::MDSnapshotDerive, initiative_flag, 258),
    FIELD(wjp::MDSnapshotDerive, volume_between_snapshots, 259),
    FIELD(wjp::Factor, data_len, 0),
    FIELD(wjp::Factor, data, 2),
    FIELD(wjp::MDQuerySnapshot, security_code, 0),
    FIELD(wjp::MDQuerySnapshot, market_type, 16),
    FIELD(wjp::MDQuerySnapshot, orig_time, 17),
    FIELD(wjp::MDQuerySnapshot, trading_phase_code, 25),
    FIELD(wjp::MDQuerySnapshot, pre_close_price, 33),
    FIELD(wjp::MDQuerySnapshot, open_price, 41),
    FIELD(wjp::MDQuerySnapshot, high_price, 49),
    FIELD(wjp::MDQuerySnapshot, low_price, 57),
    FIELD(wjp::MDQuerySnapshot, last_price, 65),
    FIELD(wjp::MDQuerySnapshot, close_price, 73),
    FIELD(wjp::MDQuerySnapshot, bid_price, 81),
    FIELD(wjp::MDQuerySnapshot, bid_volume, 161),
    FIELD(wjp::MDQuerySnapshot, offer_price, 241),
    FIELD(wjp::MDQuerySnapshot, offer_volume, 321),
    FIELD(wjp::MDQuerySnapshot, num_trades, 401),
    FIELD(wjp::MDQuerySnapshot, total_volume_trade, 409),
    FIELD(wjp::MDQuerySnapshot, total_value_trade, 417),
    FIELD(wjp::MDQuerySnapshot, total_bid_volume, 425),
    FIELD(wjp::MDQuerySnapshot, total_offer_volume, 433),
    FIELD(wjp::MDQuerySnapshot, weighted_avg_bid_price, 441),
    FIELD(wjp::MDQuerySnapshot, weighted_avg_offer_price, 449),
    FIELD(wjp::MDQuerySnapshot, IOPV, 457),
    FIELD(wjp::MDQuerySnapshot, yield_to_maturity, 465),
    FIELD(wjp::MDQuerySnapshot, high_limited, 473),
    FIELD(wjp::MDQuerySnapshot, low_limited, 481),
    FIELD(wjp::MDQuerySnapshot, price_earning_ratio1, 489),
    FIELD(wjp::MDQuerySnapshot, price_earning_ratio2, 497),
    FIELD(wjp::MDQuerySnapshot, change1, 505),
    FIELD(wjp::MDQuerySnapshot, change2, 513),
    FIELD(wjp::MDQueryIndexSnapshot, security_code, 0),
    FIELD(wjp::MDQueryIndexSnapshot, market_type, 16),
    FIELD(wjp::MDQueryIndexSnapshot, orig_time, 17),
    FIELD(wjp::MDQueryIndexSnapshot, trading_phase_code, 25),
    FIELD(wjp::MDQueryIndexSnapshot, pre_close_index, 33),
    FIELD(wjp::MDQueryIndexSnapshot, open_index, 41),
    FIELD(wjp::MDQueryIndexSnapshot, high_index, 49),
    FIELD(wjp::MDQueryIndexSnapshot, low_index, 57),
    FIELD(wjp::MDQueryIndexSnapshot, last_index, 65),
    FIELD(wjp::MDQueryIndexSnapshot, close_index, 73),
    FIELD(wjp::MDQueryIndexSnapshot, total_volume_trade, 81),
    FIELD(wjp::MDQueryIndexSnapshot, total_value_trade, 89),
    FIELD(wjp::MDQueryHKTSnapshot, security_code, 0),
    FIELD(wjp::MDQueryHKTSnapshot, market_type, 16),
    FIELD(wjp::MDQueryHKTSnapshot, orig_time, 17),
    FIELD(wjp::MDQueryHKTSnapshot, trading_phase_code, 25),
    FIELD(wjp::MDQueryHKTSnapshot, pre_close_price, 33),
    FIELD(wjp::MDQueryHKTSnapshot, high_price, 41),
    FIELD(wjp::MDQueryHKTSnapshot, low_price, 49),
    FIELD(wjp::MDQueryHKTSnapshot, last_price, 57),
    FIELD(wjp::MDQueryHKTSnapshot, nominal_price, 65),
    FIELD(wjp::MDQueryHKTSnapshot, bid_price, 73),
    FIELD(wjp::MDQueryHKTSnapshot, bid_volume, 113),
    FIELD(wjp::MDQueryHKTSnapshot, offer_price, 153),
    FIELD(wjp::MDQueryHKTSnapshot, offer_volume, 193),
    FIELD(wjp::MDQueryHKTSnapshot, total_volume_trade, 233),
    FIELD(wjp::MDQueryHKTSnapshot, total_value_trade, 241),
    FIELD(wjp::MDQueryOptionSnapshot, security_code, 0),
    FIELD(wjp::MDQueryOptionSnapshot, market_type, 16),
    FIELD(wjp::MDQueryOptionSnapshot, orig_time, 17),
    FIELD(wjp::MDQueryOptionSnapshot, trading_phase_code, 25),
    FIELD(wjp::MDQueryOptionSnapshot, total_long_position, 33),
    FIELD(wjp::MDQueryOptionSnapshot, pre_settle_price, 41),
    FIELD(wjp::MDQueryOptionSnapshot, pre_close_price, 49),
    FIELD(wjp::MDQueryOptionSnapshot, auction_price, 57),
    FIELD(wjp::MDQueryOptionSnapshot, auction_volume, 65),
    FIELD(wjp::MDQueryOptionSnapshot, open_price, 73),
    FIELD(wjp::MDQueryOptionSnapshot, high_price, 81),
    FIELD(wjp::MDQueryOptionSnapshot, low_price, 89),
    FIELD(wjp::MDQueryOptionSnapshot, last_price, 97),
    FIELD(wjp::MDQueryOptionSnapshot, close_price, 105),
    FIELD(wjp::MDQueryOptionSnapshot, high_limited, 113),
    FIELD(wjp::MDQueryOptionSnapshot, low_limited, 121),
    FIELD(wjp::MDQueryOptionSnapshot, bid_price, 129),
    FIELD(wjp::MDQueryOptionSnapshot, bid_volume, 169),
    FIELD(wjp::MDQueryOptionSnapshot, offer_price, 209),
    FIELD(wjp::MDQueryOptionSnapshot, offer_volume, 249),
    FIELD(wjp::MDQueryOptionSnapshot, settle_price, 289),
    FIELD(wjp::MDQueryOptionSnapshot, total_volume_trade, 297),
    FIELD(wjp::MDQueryOptionSnapshot, total_value_trade, 305),
    FIELD(wjp::MDQueryFutureSnapshot, market_type, 0),
    FIELD(wjp::MDQueryFutureSnapshot, security_code, 1),
    FIELD(wjp::MDQueryFutureSnapshot, orig_time, 33),
    FIELD(wjp::MDQueryFutureSnapshot, action_day, 41),
    FIELD(wjp::MDQueryFutureSnapshot, last_price, 45),
    FIELD(wjp::MDQueryFutureSnapshot, pre_settle_price, 53),
    FIELD(wjp::MDQueryFutureSnapshot, pre_close_price, 61),
    FIELD(wjp::MDQueryFutureSnapshot, pre_open_interest, 69),
    FIELD(wjp::MDQueryFutureSnapshot, open_price, 77),
    FIELD(wjp::MDQueryFutureSnapshot, high_price, 85),
    FIELD(wjp::MDQueryFutureSnapshot, low_price, 93),
    FIELD(wjp::MDQueryFutureSnapshot, total_volume_trade, 101),
    FIELD(wjp::MDQueryFutureSnapshot, total_value_trade, 109),
    FIELD(wjp::MDQueryFutureSnapshot, open_interest, 117),
    FIELD(wjp::MDQueryFutureSnapshot, close_price, 125),
    FIELD(wjp::MDQueryFutureSnapshot, settle_price, 133),
    FIELD(wjp::MDQueryFutureSnapshot, high_limited, 141),
    FIELD(wjp::MDQueryFutureSnapshot, low_limited, 149),
    FIELD(wjp::MDQueryFutureSnapshot, pre_delta, 157),
    FIELD(wjp::MDQueryFutureSnapshot, curr_delta, 165),
    FIELD(wjp::MDQueryFutureSnapshot, bid_price, 173),
    FIELD(wjp::MDQueryFutureSnapshot, bid_volume, 213),
    FIELD(wjp::MDQueryFutureSnapshot, offer_price, 253),
    FIELD(wjp::MDQueryFutureSnapshot, offer_volume, 293),
    FIELD(wjp::MDQueryFutureSnapshot, average_price, 333),
    FIELD(wjp::MDQueryFutureSnapshot, trading_day, 341),
    FIELD(wjp::MDQueryFutureSnapshot, variety_category, 345),
    FIELD(wjp::MDQueryFutureSnapshot, latest_volume_trade, 346),
    FIELD(wjp::MDQueryFutureSnapshot, init_volume_trade, 354),
    FIELD(wjp::MDQueryFutureSnapshot, change_volume_trade, 362),
    FIELD(wjp::MDQueryFutureSnapshot, bid_imply_volume, 370),
    FIELD(wjp::MDQueryFutureSnapshot, offer_imply_volume, 378),
    FIELD(wjp::MDQueryFutureSnapshot, total_bid_volume_trade, 386),
    FIELD(wjp::MDQueryFutureSnapshot, total_ask_volume_trade, 394),
    FIELD(wjp::SnapshotQueryUnion, kind, 0),
    FIELD(wjp::SnapshotQueryUnion, data, 2),
    FIELD(wjp::MDQueryKline, security_code, 0),
    FIELD(wjp::MDQueryKline, market_type, 32),
    FIELD(wjp::MDQueryKline, kline_time, 33),
    FIELD(wjp::MDQueryKline, open_price, 41),
    FIELD(wjp::MDQueryKline, high_price, 49),
    FIELD(wjp::MDQueryKline, low_price, 57),
    FIELD(wjp::MDQueryKline, close_price, 65),
    FIELD(wjp::MDQueryKline, total_volume_trade, 73),
    FIELD(wjp::MDQueryKline, total_value_trade, 97),
    FIELD(wjp::MDOrderQueue, security_code, 0),
    FIELD(wjp::MDOrderQueue, market_type, 16),
    FIELD(wjp::MDOrderQueue, order_time, 17),
    FIELD(wjp::MDOrderQueue, side, 25),
    FIELD(wjp::MDOrderQueue, order_price, 26),
    FIELD(wjp::MDOrderQueue, order_volume, 34),
    FIELD(wjp::MDOrderQueue, num_of_orders, 42),
    FIELD(wjp::MDOrderQueue, items, 46),
    FIELD(wjp::MDOrderQueue, volume, 50),
    FIELD(wjp::MDOrderQueue, channel_no, 450),
    FIELD(wjp::MDOrderQueue, md_stream_id, 454),
    FIELD(wjp::MDTickExecution, market_type, 0),
    FIELD(wjp::MDTickExecution, security_code, 4),
    FIELD(wjp::MDTickExecution, exec_time, 20),
    FIELD(wjp::MDTickExecution, channel_no, 28),
    FIELD(wjp::MDTickExecution, appl_seq_num, 32),
    FIELD(wjp::MDTickExecution, exec_price, 40),
    FIELD(wjp::MDTickExecution, exec_volume, 48),
    FIELD(wjp::MDTickExecution, value_trade, 56),
    FIELD(wjp::MDTickExecution, bid_appl_seq_num, 64),
    FIELD(wjp::MDTickExecution, offer_appl_seq_num, 72),
    FIELD(wjp::MDTickExecution, side, 80),
    FIELD(wjp::MDTickExecution, exec_type, 81),
    FIELD(wjp::MDTickExecution, md_stream_id, 82),
    FIELD(wjp::MDTickExecution, biz_index, 88),
    FIELD(wjp::MDTickExecution, variety_category, 96),
    FIELD(wjp::MDTickOrder, security_code, 0),
    FIELD(wjp::MDTickOrder, market_type, 16),
    FIELD(wjp::MDTickOrder, appl_seq_num, 17),
    FIELD(wjp::MDTickOrder, channel_no, 25),
    FIELD(wjp::MDTickOrder, order_time, 29),
    FIELD(wjp::MDTickOrder, order_price, 37),
    FIELD(wjp::MDTickOrder, order_volume, 45),
    FIELD(wjp::MDTickOrder, side, 53),
    FIELD(wjp::MDTickOrder, order_type, 54),
    FIELD(wjp::MDTickOrder, md_stream_id, 55),
    FIELD(wjp::MDTickOrder, product_status, 61),
    FIELD(wjp::MDTickOrder, orig_order_no, 69),
    FIELD(wjp::MDTickOrder, biz_index, 77),
    FIELD(wjp::MDCodeTable, security_code, 0),
    FIELD(wjp::MDCodeTable, symbol, 16),
    FIELD(wjp::MDCodeTable, english_name, 48),
    FIELD(wjp::MDCodeTable, market_type, 176),
    FIELD(wjp::MDCodeTable, security_type, 177),
    FIELD(wjp::MDCodeTable, currency, 187),
    FIELD(wjp::MDStockInfo, security_code, 0),
    FIELD(wjp::MDStockInfo, symbol, 16),
    FIELD(wjp::MDStockInfo, market_type, 48),
    FIELD(wjp::MDStockInfo, security_type, 49),
    FIELD(wjp::MDStockInfo, currency, 59),
    FIELD(wjp::MDStockInfo, security_status, 63),
    FIELD(wjp::MDStockInfo, pre_close_price, 87),
    FIELD(wjp::MDStockInfo, total_shares, 95),
    FIELD(wjp::MDStockInfo, flow_shares, 103),
    FIELD(wjp::MDStockInfo, noprofit, 111),
    FIELD(wjp::MDStockInfo, weighted_voting_rights, 112),
    FIELD(wjp::MDStockInfo, registration_flag, 113),
    FIELD(wjp::MDStockInfo, eps, 114),
    FIELD(wjp::MDStockInfo, eps_cell, 122),
    FIELD(wjp::MDStockInfo, net_profit_ttm, 130),
    FIELD(wjp::MDStockInfo, net_profit, 138),
    FIELD(wjp::MDStockInfo, net_asset, 146),
    FIELD(wjp::MDStockInfo, net_profit_recent_annual, 154),
    FIELD(wjp::MDStockInfo, net_profit_first_quarter, 162),
    FIELD(wjp::MDExFactorTable, inner_code, 0),
    FIELD(wjp::MDExFactorTable, security_code, 16),
    FIELD(wjp::MDExFactorTable, ex_date, 32),
    FIELD(wjp::MDExFactorTable, ex_factor, 36),
    FIELD(wjp::MDExFactorTable, cum_factor, 52),
    FIELD(wjp::MD30AvgVolume, security_code, 0),
    FIELD(wjp::MD30AvgVolume, market_type, 16),
    FIELD(wjp::MD30AvgVolume, trade_date, 17),
    FIELD(wjp::MD30AvgVolume, kline_time, 21),
    FIELD(wjp::MD30AvgVolume, volume_trade, 29),
    FIELD(wjp::MD30AvgVolume, avg_volume_trade, 37),
    FIELD(wjp::MD30AvgVolume, days, 45),
    FIELD(wjp::MDCodeTableRecord, security_code, 0),
    FIELD(wjp::MDCodeTableRecord, market_type, 32),
    FIELD(wjp::MDCodeTableRecord, symbol, 33),
    FIELD(wjp::MDCodeTableRecord, english_name, 161),
    FIELD(wjp::MDCodeTableRecord, security_type, 225),
    FIELD(wjp::MDCodeTableRecord, currency, 241),
    FIELD(wjp::MDCodeTableRecord, variety_category, 249),
    FIELD(wjp::MDCodeTableRecord, pre_close_price, 250),
    FIELD(wjp::MDCodeTableRecord, underlying_security_id, 258),
    FIELD(wjp::MDCodeTableRecord, contract_type, 274),
    FIELD(wjp::MDCodeTableRecord, exercise_price, 290),
    FIELD(wjp::MDCodeTableRecord, expire_date, 298),
    FIELD(wjp::MDCodeTableRecord, high_limited, 302),
    FIELD(wjp::MDCodeTableRecord, low_limited, 310),
    FIELD(wjp::MDCodeTableRecord, security_status, 318),
    FIELD(wjp::MDCodeTableRecord, price_tick, 334),
    FIELD(wjp::MDCodeTableRecord, buy_qty_unit, 342),
    FIELD(wjp::MDCodeTableRecord, sell_qty_unit, 350),
    FIELD(wjp::MDCodeTableRecord, market_buy_qty_unit, 358),
    FIELD(wjp::MDCodeTableRecord, market_sell_qty_unit, 366),
    FIELD(wjp::MDCodeTableRecord, buy_qty_lower_limit, 374),
    FIELD(wjp::MDCodeTableRecord, buy_qty_upper_limit, 382),
    FIELD(wjp::MDCodeTableRecord, sell_qty_lower_limit, 390),
    FIELD(wjp::MDCodeTableRecord, sell_qty_upper_limit, 398),
    FIELD(wjp::MDCodeTableRecord, market_buy_qty_lower_limit, 406),
    FIELD(wjp::MDCodeTableRecord, market_buy_qty_upper_limit, 414),
    FIELD(wjp::MDCodeTableRecord, market_sell_qty_lower_limit, 422),
    FIELD(wjp::MDCodeTableRecord, market_sell_qty_upper_limit, 430),
    FIELD(wjp::MDCodeTableRecord, list_day, 438),
    FIELD(wjp::MDCodeTableRecord, par_value, 442),
    FIELD(wjp::MDCodeTableRecord, outstanding_share, 450),
    FIELD(wjp::MDCodeTableRecord, public_float_share_quantity, 458),
    FIELD(wjp::MDCodeTableRecord, contract_multiplier, 466),
    FIELD(wjp::MDCodeTableRecord, regular_share, 474),
    FIELD(wjp::MDCodeTableRecord, interest, 483),
    FIELD(wjp::MDCodeTableRecord, coupon_rate, 491),
    FIELD(wjp::MDCodeTableRecord, product_code, 499),
    FIELD(wjp::MDCodeTableRecord, delivery_year, 531),
    FIELD(wjp::MDCodeTableRecord, delivery_month, 535),
    FIELD(wjp::MDCodeTableRecord, create_date, 539),
    FIELD(wjp::MDCodeTableRecord, start_deliv_date, 543),
    FIELD(wjp::MDCodeTableRecord, end_deliv_date, 547),
    FIELD(wjp::MDCodeTableRecord, position_type, 551),
    FIELD(wjp::ThirdInfoData, task_id, 0),
    FIELD(wjp::ThirdInfoData, data_len, 8),
    FIELD(wjp::ThirdInfoData, data, 16),
    FIELD(wjp::RspQueryStatus, data_type, 0),
    FIELD(wjp::RspQueryStatus, security_code, 2),
    FIELD(wjp::RspQueryStatus, error_code, 40),
    FIELD(wjp::RspQueryStatus, msg_len, 44),
    FIELD(wjp::RspQueryStatus, error_msg, 46),
    FIELD(wjp::RspFactorStatus, factor_type, 0),
    FIELD(wjp::RspFactorStatus, factor_sub_type, 64),
    FIELD(wjp::RspFactorStatus, factor_name, 128),
    FIELD(wjp::RspFactorStatus, error_code, 192),
    FIELD(wjp::RspFactorStatus, msg_len, 194),
    FIELD(wjp::RspFactorStatus, error_msg, 196),
    FIELD(wjp::RspThirdInfoStatus, task_id, 0),
    FIELD(wjp::RspThirdInfoStatus, error_code, 8),
    FIELD(wjp::RspThirdInfoStatus, msg_len, 12),
    FIELD(wjp::RspThirdInfoStatus, error_msg, 14),
    FIELD(wjp::RspTaskStatus, task_id, 0),
    FIELD(wjp::RspTaskStatus, status, 8),
    FIELD(wjp::RspTaskStatus, reserved, 10),
    FIELD(wjp::RspTaskStatus, error_code, 12),
    FIELD(wjp::RspTaskStatus, msg_len, 14),
    FIELD(wjp::RspTaskStatus, error_msg, 16),
    FIELD(wjp::SubscribeItem, market, 0),
    FIELD(wjp::SubscribeItem, flag, 1),
    FIELD(wjp::SubscribeItem, security_code, 9),
    FIELD(wjp::SubFactorItem, factor_type, 0),
    FIELD(wjp::SubFactorItem, factor_sub_type, 64),
    FIELD(wjp::SubFactorItem, factor_name, 128),
    FIELD(wjp::UpdatePassWordItem, username, 0),
    FIELD(wjp::UpdatePassWordItem, old_password, 32),
    FIELD(wjp::UpdatePassWordItem, new_password, 96),
    FIELD(wjp::SubCodeTableItem, market, 0),
    FIELD(wjp::SubCodeTableItem, security_code, 4),
    FIELD(wjp::ReqHistoryItem, market, 0),
    FIELD(wjp::ReqHistoryItem, security_code, 1),
    FIELD(wjp::ReqQueryDefault, security_code, 0),
    FIELD(wjp::ReqQueryDefault, market, 32),
    FIELD(wjp::ReqQueryDefault, date, 33),
    FIELD(wjp::ReqQueryDefault, begin_time, 37),
    FIELD(wjp::ReqQueryDefault, end_time, 41),
    FIELD(wjp::ReqDefault, security_code, 0),
    FIELD(wjp::ReqDefault, market, 32),
    FIELD(wjp::ReqDefault, ext_type, 33),
    FIELD(wjp::ReqDefault, date, 35),
    FIELD(wjp::ReqDefault, begin_time, 39),
    FIELD(wjp::ReqDefault, end_time, 43),
    FIELD(wjp::ReqKline, security_code, 0),
    FIELD(wjp::ReqKline, market, 32),
    FIELD(wjp::ReqKline, cq_flag, 33),
    FIELD(wjp::ReqKline, kline_param1, 34),
    FIELD(wjp::ReqKline, kline_param2, 38),
    FIELD(wjp::ReqKline, cyc_type, 42),
    FIELD(wjp::ReqKline, kline_param3, 43),
    FIELD(wjp::ReqKline, auto_complete, 47),
    FIELD(wjp::ReqKline, begin_date, 48),
    FIELD(wjp::ReqKline, end_date, 52),
    FIELD(wjp::ReqKline, begin_time, 56),
    FIELD(wjp::ReqKline, end_time, 60),
    FIELD(wjp::ReqQueryFactor, factor_type, 0),
    FIELD(wjp::ReqQueryFactor, factor_sub_type, 64),
    FIELD(wjp::ReqQueryFactor, factor_name, 128),
    FIELD(wjp::ReqQueryFactor, begin_date, 192),
    FIELD(wjp::ReqQueryFactor, end_date, 196),
    FIELD(wjp::ReqQueryFactor, begin_time, 200),
    FIELD(wjp::ReqQueryFactor, end_time, 204),
    FIELD(wjp::ReqQueryFactor, ext_text1, 208),
    FIELD(wjp::ReqQueryFactor, ext_text2, 272),
    FIELD(wjp::ReqReplay, md_data_type, 0),
    FIELD(wjp::ReqReplay, begin_date, 2),
    FIELD(wjp::ReqReplay, end_date, 6),
    FIELD(wjp::ReqReplay, begin_time, 10),
    FIELD(wjp::ReqReplay, end_time, 14),
    FIELD(wjp::ReqReplay, replay_speed, 18),
    FIELD(wjp::ReqReplay, task_id, 20),
    FIELD(wjp::ReqReplay, req_items, 28),
    FIELD(wjp::ReqReplay, item_cnt, 36),
    FIELD(wjp::ReqReplayKline, cq_flag, 0),
    FIELD(wjp::ReqReplayKline, kline_param1, 1),
    FIELD(wjp::ReqReplayKline, kline_param2, 5),
    FIELD(wjp::ReqReplayKline, cyc_type, 9),
    FIELD(wjp::ReqReplayKline, kline_param3, 10),
    FIELD(wjp::ReqReplayKline, auto_complete, 14),
    FIELD(wjp::ReqReplayKline, begin_date, 15),
    FIELD(wjp::ReqReplayKline, end_date, 19),
    FIELD(wjp::ReqReplayKline, begin_time, 23),
    FIELD(wjp::ReqReplayKline, end_time, 27),
    FIELD(wjp::ReqReplayKline, replay_speed, 31),
    FIELD(wjp::ReqReplayKline, task_id, 33),
    FIELD(wjp::ReqReplayKline, req_items, 41),
    FIELD(wjp::ReqReplayKline, item_cnt, 49),
    FIELD(wjp::Req30AvgVolume, security_code, 0),
    FIELD(wjp::Req30AvgVolume, market, 32),
    FIELD(wjp::Req30AvgVolume, begin_date, 33),
    FIELD(wjp::Req30AvgVolume, end_date, 37),
    FIELD(wjp::Cfg, channel_mode, 0),
    FIELD(wjp::Cfg, reserved, 8),
    FIELD(wjp::Cfg, enable_monitor, 12),
    FIELD(wjp::Cfg, async_output, 13),
    FIELD(wjp::Cfg, compress, 14),
    FIELD(wjp::Cfg, write_log, 18),
    FIELD(wjp::Cfg, query_thread_num, 19),
    FIELD(wjp::Cfg, query_timeout, 21),
    FIELD(wjp::Cfg, query_flow, 23),
    FIELD(wjp::Cfg, ip, 25),
    FIELD(wjp::Cfg, port, 49),
    FIELD(wjp::Cfg, username, 51),
    FIELD(wjp::Cfg, password, 83),
    FIELD(query::ReqKline, security_code, 0),
    FIELD(query::ReqKline, market, 16),
    FIELD(query::ReqKline, cq_flag, 17),
    FIELD(query::ReqKline, cq_date, 18),
    FIELD(query::ReqKline, qj_flag, 22),
    FIELD(query::ReqKline, cyc_type, 26),
    FIELD(query::ReqKline, cyc_param, 27),
    FIELD(query::ReqKline, auto_complete, 31),
    FIELD(query::ReqKline, begin_date, 32),
    FIELD(query::ReqKline, end_date, 36),
    FIELD(query::ReqKline, begin_time, 40),
    FIELD(query::ReqKline, end_time, 44),
    FIELD(query::ReqKline, task_id, 48),
    FIELD(query::ReqQueryDefault, security_code, 0),
    FIELD(query::ReqQueryDefault, market, 32),
    FIELD(query::ReqQueryDefault, date, 33),
    FIELD(query::ReqQueryDefault, begin_time, 37),
    FIELD(query::ReqQueryDefault, end_time, 41),
    FIELD(query::ReqQueryDefault, task_id, 45),
    FIELD(query::ReqQueryFactor, factor_type, 0),
    FIELD(query::ReqQueryFactor, factor_sub_type, 64),
    FIELD(query::ReqQueryFactor, factor_name, 128),
    FIELD(query::ReqQueryFactor, begin_date, 192),
    FIELD(query::ReqQueryFactor, end_date, 196),
    FIELD(query::ReqQueryFactor, begin_time, 200),
    FIELD(query::ReqQueryFactor, end_time, 204),
    FIELD(query::ReqQueryFactor, factor_ext1, 208),
    FIELD(query::ReqQueryFactor, factor_ext2, 272),
    FIELD(query::ReqQueryFactor, task_id, 336),
    FIELD(query::ReqDefault, security_code, 0),
    FIELD(query::ReqDefault, market, 32),
    FIELD(query::ReqDefault, future_arg, 33),
    FIELD(query::ReqDefault, date, 35),
    FIELD(query::ReqDefault, begin_time, 39),
    FIELD(query::ReqDefault, end_time, 43),
    FIELD(query::ReqDefault, task_id, 47),
    FIELD(query::ReqQueryCodeDefualt, security_code, 0),
    FIELD(query::ReqQueryCodeDefualt, task_id, 38),
    FIELD(query::ReqQueryThirdInfoDefualt, third_task_id, 0),
    FIELD(query::ReqQueryThirdInfoDefualt, task_id, 8),
    FIELD(query::SnapshotQueryUnion, kind, 0),
    FIELD(query::SnapshotQueryUnion, data, 2),
    FIELD(query::Factor, data_size, 0),
    FIELD(query::Factor, json_data, 4),
    FIELD(query::ThirdInfoData, task_id, 0),
    FIELD(query::ThirdInfoData, data_size, 8),
    FIELD(query::ThirdInfoData, json_data, 16),
    FIELD(query::RspQueryStatus, data_type, 0),
    FIELD(query::RspQueryStatus, security_code, 2),
    FIELD(query::RspQueryStatus, error_code, 40),
    FIELD(query::RspQueryStatus, msg_len, 44),
    FIELD(query::RspQueryStatus, error_msg, 46),
    FIELD(query::RspFactorStatus, factor_type, 0),
    FIELD(query::RspFactorStatus, factor_sub_type, 64),
    FIELD(query::RspFactorStatus, factor_name, 128),
    FIELD(query::RspFactorStatus, error_code, 192),
    FIELD(query::RspFactorStatus, msg_len, 194),
    FIELD(query::RspFactorStatus, error_msg, 196),
    FIELD(query::RspThirdInfoStatus, third_task_id, 0),
    FIELD(query::RspThirdInfoStatus, error_code, 8),
    FIELD(query::RspThirdInfoStatus, msg_len, 12),
    FIELD(query::RspThirdInfoStatus, error_msg, 14),
    FIELD(protocol::ItemHeader, msg_type, 0),
    FIELD(protocol::ItemHeader, msg_cnt, 2),
    FIELD(protocol::ItemHeader, msg_len, 4),
};

#undef FIELD

// A size mismatch names the record. A reordered field of the same width leaves the size unchanged,
// which is why the offset test below is needed as well.
TEST(RecordsLayoutTest, RecordSizesMatchInterface) {
  for (const SizeCase& c : kSizes) {
    // EXPECT rather than ASSERT keeps the loop going, so every wrong record shows up in one run
    // instead of only the first.
    EXPECT_EQ(c.actual, c.expected) << c.record;
  }
}

// Catches what sizes alone miss: two equal-width fields swapped, or a field moved while the total
// size stays the same.
TEST(RecordsLayoutTest, FieldOffsetsMatchInterface) {
  for (const OffsetCase& c : kOffsets) {
    // The message prints as Record::field, for example wjp::KLine::open_price, using the text
    // captured by FIELD.
    EXPECT_EQ(c.actual, c.expected) << c.record << "::" << c.field;
  }
}

// sizeof already counts any trailing padding, so this adds a direct check that element i sits at
// the base address plus i times the fixed record size.
TEST(RecordsLayoutTest, RecordArraysHaveRecordSizeAsStride) {
  // Packing must hold in arrays too: no trailing padding between elements.
  wjp::MDTickExecution executions[3];
  // 97 is odd, which no member with alignment above 1 would allow, so elements 0 and 2 must be
  // exactly 2 × 97 = 194 bytes apart.
  EXPECT_EQ(reinterpret_cast<char*>(&executions[2]) - reinterpret_cast<char*>(&executions[0]),
            2 * 97);
  // An alignment of 1 means the type may start at any byte address. That is what packing gives,
  // and it is why packed members are read through a copy before EXPECT_EQ sees them.
  EXPECT_EQ(alignof(wjp::MDQuerySnapshot), 1u);
  // The union's alignment is the largest of its members' and its kind field's, so it needs its own
  // check.
  EXPECT_EQ(alignof(wjp::SnapshotQueryUnion), 1u);
  // query::ReqKline stands for the query module's own request records, which are declared apart
  // from the wjp ones.
  EXPECT_EQ(alignof(query::ReqKline), 1u);
  // The item header is declared in a different header from the records and is checked on its own.
  EXPECT_EQ(alignof(protocol::ItemHeader), 1u);
}

// std::is_same_v holds only when the query name aliases the very type declared in wjp. Every
// layout fixed above for a wjp data record therefore holds for the query module too, and a change
// to one changes both.
TEST(RecordsLayoutTest, QueryModuleSharesDataRecordsButNotRequests) {
  // The extra parentheses keep the comma inside the template argument list from splitting the
  // macro arguments.
  EXPECT_TRUE((std::is_same_v<query::MDTickOrder, wjp::MDTickOrder>));
  EXPECT_TRUE((std::is_same_v<query::MDQueryKline, wjp::MDQueryKline>));
  EXPECT_TRUE((std::is_same_v<query::MDQuerySnapshot, wjp::MDQuerySnapshot>));
  EXPECT_TRUE((std::is_same_v<query::MDQueryIndexSnapshot, wjp::MDQueryIndexSnapshot>));
  EXPECT_TRUE((std::is_same_v<query::MDQueryHKTSnapshot, wjp::MDQueryHKTSnapshot>));
  EXPECT_TRUE((std::is_same_v<query::MDQueryOptionSnapshot, wjp::MDQueryOptionSnapshot>));
  EXPECT_TRUE((std::is_same_v<query::MDQueryFutureSnapshot, wjp::MDQueryFutureSnapshot>));
  // MDTickExecution is shared too; its market_type takes bytes 0 to 3 (security_code starts at 4),
  // unlike the 1-byte market_type of most other records.
  EXPECT_TRUE((std::is_same_v<query::MDTickExecution, wjp::MDTickExecution>));
  EXPECT_TRUE((std::is_same_v<query::MDOrderQueue, wjp::MDOrderQueue>));
  EXPECT_TRUE((std::is_same_v<query::MDCodeTable, wjp::MDCodeTable>));
  EXPECT_TRUE((std::is_same_v<query::MDStockInfo, wjp::MDStockInfo>));
  EXPECT_TRUE((std::is_same_v<query::MDExFactorTable, wjp::MDExFactorTable>));

  // Requests must stay distinct types: query::ReqKline uses a 16-byte security_code (market at 16)
  // and ends in an 8-byte task_id at 48, giving 56 bytes, while wjp::ReqKline uses 32 bytes of
  // code (market at 32) and is 64 bytes.
  EXPECT_FALSE((std::is_same_v<query::ReqKline, wjp::ReqKline>));
  EXPECT_FALSE((std::is_same_v<query::ReqQueryDefault, wjp::ReqQueryDefault>));
  // The two ReqQueryFactor records match up to offset 272, with factor_ext1 and ext_text1 at the
  // same offset 208 under different names; only query's adds task_id at 336.
  EXPECT_FALSE((std::is_same_v<query::ReqQueryFactor, wjp::ReqQueryFactor>));
  EXPECT_FALSE((std::is_same_v<query::ReqDefault, wjp::ReqDefault>));
  // Both unions are 523 bytes with kind at 0 and data at 2, yet they are separate types, so each
  // is listed in kSizes and kOffsets on its own.
  EXPECT_FALSE((std::is_same_v<query::SnapshotQueryUnion, wjp::SnapshotQueryUnion>));
}

TEST(RecordsLayoutTest, SnapshotRowPayloadHoldsEveryKindAtItsStart) {
  // Decoders write a record of the row's kind behind the 2-byte kind; each member
  // of the payload must therefore start at byte 2 of the row.
  wjp::SnapshotQueryUnion row;
  // Zeroing gives the union a defined value; only member addresses are compared below, so no
  // member is actually read.
  std::memset(&row, 0, sizeof(row));
  // Offsets are taken as byte differences from the row's own address, the same quantity offsetof
  // reports.
  const char* base = reinterpret_cast<const char*>(&row);
  // Each member's address minus the row's base must equal 2, the width of kind, for all five
  // snapshot kinds.
  EXPECT_EQ(reinterpret_cast<const char*>(&row.data.stock) - base, 2);
  EXPECT_EQ(reinterpret_cast<const char*>(&row.data.index) - base, 2);
  EXPECT_EQ(reinterpret_cast<const char*>(&row.data.hkt) - base, 2);
  EXPECT_EQ(reinterpret_cast<const char*>(&row.data.option) - base, 2);
  EXPECT_EQ(reinterpret_cast<const char*>(&row.data.future) - base, 2);
  // raw must be exactly MDQuerySnapshot's 521 bytes, the largest member. Copying raw then copies
  // any kind in full, and the payload matches the 523 - 2 that kSizes fixes.
  EXPECT_EQ(sizeof(row.data.raw), sizeof(wjp::MDQuerySnapshot));
}

// Copies a field out of a packed record: binding a reference (as EXPECT_EQ
// does) to a misaligned member is undefined.
template <typename T>
T Copy(T value) {
  // Taking the argument by value makes the caller load the field into an aligned temporary, and
  // the returned copy is what EXPECT_EQ then binds to.
  return value;
}

// Each field of a default-constructed Cfg is checked on its own, so a changed default value or a
// field left uninitialised fails here.
TEST(RecordsLayoutTest, DefaultCfgCarriesDocumentedDefaults) {
  // A const object with no initializer compiles only because Cfg's default construction
  // initialises it, so every value checked below comes from Cfg itself.
  const wjp::Cfg cfg;
  // reserved defaults to 2; it occupies bytes 8 to 11, between channel_mode and enable_monitor.
  EXPECT_EQ(Copy(cfg.reserved), 2u);
  EXPECT_EQ(Copy(cfg.enable_monitor), 0u);
  EXPECT_EQ(Copy(cfg.async_output), 0u);
  EXPECT_EQ(Copy(cfg.write_log), 1u);
  // query_thread_num, query_timeout and query_flow are 2-byte fields (offsets 19, 21, 23, with ip
  // at 25), so 1000 fits without truncation.
  EXPECT_EQ(Copy(cfg.query_thread_num), 3u);
  EXPECT_EQ(Copy(cfg.query_timeout), 10u);
  EXPECT_EQ(Copy(cfg.query_flow), 1000u);
  // Fields the caller must fill start empty rather than indeterminate.
  EXPECT_EQ(Copy(cfg.channel_mode), 0u);
  // compress is the 4-byte field at offset 14, before write_log at 18.
  EXPECT_EQ(Copy(cfg.compress), 0u);
  // port is 2 bytes at offset 49, between the 24-byte ip and username.
  EXPECT_EQ(Copy(cfg.port), 0u);
  // Checking the first byte is enough to show each string reads as empty; by the offsets, ip is 24
  // bytes, username 32 and password 64.
  EXPECT_EQ(cfg.ip[0], '\0');
  EXPECT_EQ(cfg.username[0], '\0');
  EXPECT_EQ(cfg.password[0], '\0');
}

// GetRemark formats a known channel type as [type|service_name|] and returns Unknown for anything
// else. The match is exact, so a lower-case or empty type falls through to Unknown.
TEST(RecordsLayoutTest, QueryServiceRemarkNamesKnownChannelTypesOnly) {
  struct Case {
    const char* channel_type;
    const char* expected;
  };
  // Every case uses the same service name, so only the channel type varies between the expected
  // remarks.
  const Case cases[] = {
      {"QTCP", "[QTCP|svc|]"}, {"TCP", "[TCP|svc|]"}, {"RTCP", "[RTCP|svc|]"},
      {"qtcp", "Unknown"},     {"", "Unknown"},
  };
  for (const Case& c : cases) {
    // A fresh QueryService per case keeps one case's fields from carrying into the next.
    query::QueryService service;
    service.channel_type = c.channel_type;
    service.service_name = "svc";
    // The channel type is quoted in the failure message so an empty string is still visible.
    EXPECT_EQ(service.GetRemark(), c.expected) << '"' << c.channel_type << '"';
  }
}

// The named constants must equal the record's own layout, so reading a header through the
// constants or through ItemHeader gives the same bytes: msg_type at 0, msg_cnt at 2 and msg_len at
// 4, each two bytes wide.
TEST(RecordsLayoutTest, ItemHeaderFieldConstantsMatchTheRecord) {
  // 6 is the same literal listed for ItemHeader in kSizes, so the constant and the record's size
  // are pinned to one number.
  EXPECT_EQ(protocol::kItemHeaderSize, 6u);
  // Each offset constant is compared with offsetof rather than with a literal, so the constants
  // and the record must move together.
  EXPECT_EQ(protocol::kItemMsgTypeOffset, offsetof(protocol::ItemHeader, msg_type));
  EXPECT_EQ(protocol::kItemMsgCntOffset, offsetof(protocol::ItemHeader, msg_cnt));
  EXPECT_EQ(protocol::kItemMsgLenOffset, offsetof(protocol::ItemHeader, msg_len));
}

}  // namespace
