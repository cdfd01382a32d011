// Pins the public interface's binary layout: the size, packing, field offsets and
// field types of every record and request, the values of the number sets, and
// the virtual-table slot of every callback with its signature. The expected
// values are the interface's, written out as numbers, so that a reordered,
// resized, retyped or padded field, or a callback moved to another slot, fails
// here instead of in an application built against an older header.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "orvane/zyl/hrv_api.h"
#include "orvane/zyl/hrv_records.h"
#include "orvane/zyl/hrv_spi.h"
#include "orvane/zyl/hrv_types.h"

namespace {

using namespace ::orvane::zyl;  // NOLINT(build/namespaces): the table names every public type

// One record's measured size and alignment beside the size the interface fixes; record is the
// stringized type name, printed when a row fails.
struct SizeCase {
  const char* record;
  // sizeof as compiled against the header this test includes.
  size_t size;
  // alignof; the test requires 1 for every record, meaning no field is padded to its natural
  // alignment.
  size_t align;
  // Byte count the interface fixes. For MDKLine: market_type 1 + security_code 32 + eight int64_t
  // fields of 8 bytes = 97.
  size_t expected;
};

// Measures the type at compile time: SIZE(MDKLine, 97) becomes {"MDKLine", sizeof(MDKLine),
// alignof(MDKLine), 97}, so only the comparison waits for the test.
#define SIZE(T, n) \
  { #T, sizeof(T), alignof(T), n }

// For records whose last field is in the offset table, the sizes here agree with it: last offset
// plus that field's size gives the size. RspQueryStatus has task_id at 253, 253 + 8 = 261; Factor
// has json_data at 4, 4 + 8 = 12; MDCodeTableRecord has position_type at 551, 551 + 4 = 555;
// ThirdInfoData is 8 + 8 + 8 = 24.
const SizeCase kSizes[] = {
    SIZE(Cfg, 136),
    SIZE(SubscribeItem, 42),
    SIZE(SubFactorItem, 192),
    SIZE(SubCodeTableItem, 36),
    SIZE(ReqHistoryItem, 33),
    SIZE(ReqDefault, 51),
    SIZE(ReqKline, 71),
    SIZE(ReqFactor, 336),
    SIZE(ReqReplay, 40),
    SIZE(ReqReplayKline, 54),
    SIZE(UpdatePassWordReq, 160),
    // Fixed parts; the text (and items) follow in the same block.
    SIZE(LogonResponse, 14),
    SIZE(RspQueryStatus, 261),
    SIZE(RspFactorStatus, 261),
    SIZE(RspThirdInfoStatus, 261),
    SIZE(RspTaskStatus, 24),
    SIZE(ThirdInfoData, 24),

    SIZE(MDSnapshotL1, 450),
    SIZE(MDSnapshotL2, 521),
    SIZE(MDIndexSnapshot, 97),
    SIZE(MDOptionSnapshot, 350),
    SIZE(MDHKTSnapshot, 305),
    SIZE(MDFutureSnapshot, 433),
    SIZE(MDAfterHourFixedPriceSnapshot, 106),
    SIZE(MDCSIIndexSnapshot, 115),
    SIZE(MDCnIndexSnapshot, 97),
    SIZE(MDHKTRealtimeLimit, 34),
    SIZE(MDHKTProductStatus, 41),
    SIZE(MDHKTVCM, 65),
    SIZE(MDKLine, 97),
    SIZE(MDSnapshotDerive, 106),
    SIZE(Factor, 12),
    SIZE(MDTickOrder, 85),
    SIZE(MDTickExecution, 97),
    SIZE(MDOrderQueue, 460),
    SIZE(MDCodeTable, 191),
    SIZE(MDCodeTableRecord, 555),
    SIZE(MDStockInfo, 170),
    SIZE(MDExFactorTable, 52),
};

#undef SIZE

// One field's measured offset and declared-type check beside the offset the interface fixes.
struct FieldCase {
  // Stringized record name, printed in the failure message together with the field name.
  const char* record;
  const char* field;
  // The expected type as written in the table, printed when the declared type differs.
  const char* type;
  // offsetof as compiled against the current header.
  size_t offset;
  // The interface's offset. In ReqKline, cyc_type sits at 48 right after the 4-byte qj_flag at 44,
  // and cyc_param sits at 50 right after the 2-byte cyc_type; putting a 4-byte field at 50 needs
  // packing.
  size_t expected_offset;
  // True when decltype of the member equals the listed type. decltype of an unparenthesized member
  // access gives the declared type, so char[32] is told apart from char*, and RspQueryStatus's
  // int16_t msg_len is told apart from RspTaskStatus's uint16_t msg_len.
  bool type_matches;
};

// The type is the field's declared type; char[N] and int64_t[N] are arrays.
// clang-format off
#define FIELD(T, f, off, ...) \
  { #T, #f, #__VA_ARGS__, offsetof(T, f), off, std::is_same_v<decltype(T::f), __VA_ARGS__> }
// clang-format on

const FieldCase kFields[] = {
    FIELD(Cfg, server_vip, 0, char[24]),
    FIELD(Cfg, port, 24, uint16_t),
    FIELD(Cfg, username, 26, char[32]),
    FIELD(Cfg, password, 58, char[64]),
    FIELD(Cfg, channel_mode, 122, uint64_t),
    FIELD(Cfg, query_thread_num, 130, uint16_t),
    FIELD(Cfg, query_timeout_minutes, 132, uint16_t),
    FIELD(Cfg, query_points, 134, uint16_t),

    FIELD(SubscribeItem, market, 0, uint8_t),
    FIELD(SubscribeItem, flag, 1, uint64_t),
    FIELD(SubscribeItem, security_code, 9, char[32]),
    FIELD(SubscribeItem, category_type, 41, uint8_t),

    FIELD(SubFactorItem, factor_type, 0, char[64]),
    FIELD(SubFactorItem, factor_sub_type, 64, char[64]),
    FIELD(SubFactorItem, factor_name, 128, char[64]),

    FIELD(SubCodeTableItem, market, 0, int32_t),
    FIELD(SubCodeTableItem, security_code, 4, char[32]),

    FIELD(ReqHistoryItem, market, 0, uint8_t),
    FIELD(ReqHistoryItem, security_code, 1, char[32]),

    FIELD(ReqDefault, security_code, 0, char[32]),
    FIELD(ReqDefault, reserved, 32, char[6]),
    FIELD(ReqDefault, market, 38, uint8_t),
    FIELD(ReqDefault, date, 39, uint32_t),
    FIELD(ReqDefault, begin_time, 43, uint32_t),
    FIELD(ReqDefault, end_time, 47, uint32_t),

    FIELD(ReqKline, security_code, 0, char[32]),
    FIELD(ReqKline, reserved, 32, char[6]),
    FIELD(ReqKline, market, 38, uint8_t),
    FIELD(ReqKline, cq_flag, 39, uint8_t),
    FIELD(ReqKline, cq_date, 40, uint32_t),
    FIELD(ReqKline, qj_flag, 44, uint32_t),
    FIELD(ReqKline, cyc_type, 48, uint16_t),
    FIELD(ReqKline, cyc_param, 50, uint32_t),
    FIELD(ReqKline, auto_complete, 54, uint8_t),
    FIELD(ReqKline, begin_date, 55, uint32_t),
    FIELD(ReqKline, end_date, 59, uint32_t),
    FIELD(ReqKline, begin_time, 63, uint32_t),
    FIELD(ReqKline, end_time, 67, uint32_t),

    FIELD(ReqFactor, factor_type, 0, char[64]),
    FIELD(ReqFactor, factor_sub_type, 64, char[64]),
    FIELD(ReqFactor, factor_name, 128, char[64]),
    FIELD(ReqFactor, begin_date, 192, uint32_t),
    FIELD(ReqFactor, end_date, 196, uint32_t),
    FIELD(ReqFactor, begin_time, 200, uint32_t),
    FIELD(ReqFactor, end_time, 204, uint32_t),
    FIELD(ReqFactor, factor_ext1, 208, char[64]),
    FIELD(ReqFactor, factor_ext2, 272, char[64]),

    FIELD(ReqReplay, data_type, 0, uint16_t),
    FIELD(ReqReplay, begin_date, 2, int32_t),
    FIELD(ReqReplay, end_date, 6, int32_t),
    FIELD(ReqReplay, begin_time, 10, int32_t),
    FIELD(ReqReplay, end_time, 14, int32_t),
    FIELD(ReqReplay, replay_speed, 18, uint16_t),
    FIELD(ReqReplay, task_id, 20, int64_t),
    FIELD(ReqReplay, items, 28, ReqHistoryItem*),
    FIELD(ReqReplay, item_cnt, 36, uint32_t),

    FIELD(ReqReplayKline, cq_flag, 0, uint8_t),
    FIELD(ReqReplayKline, cq_date, 1, int32_t),
    FIELD(ReqReplayKline, qj_flag, 5, int32_t),
    FIELD(ReqReplayKline, cyc_type, 9, uint16_t),
    FIELD(ReqReplayKline, cyc_param, 11, int32_t),
    FIELD(ReqReplayKline, auto_complete, 15, uint8_t),
    FIELD(ReqReplayKline, begin_date, 16, int32_t),
    FIELD(ReqReplayKline, end_date, 20, int32_t),
    FIELD(ReqReplayKline, begin_time, 24, int32_t),
    FIELD(ReqReplayKline, end_time, 28, int32_t),
    FIELD(ReqReplayKline, replay_speed, 32, uint16_t),
    FIELD(ReqReplayKline, task_id, 34, int64_t),
    FIELD(ReqReplayKline, items, 42, ReqHistoryItem*),
    FIELD(ReqReplayKline, item_cnt, 50, uint32_t),

    FIELD(UpdatePassWordReq, username, 0, char[32]),
    FIELD(UpdatePassWordReq, old_password, 32, char[64]),
    FIELD(UpdatePassWordReq, new_password, 96, char[64]),

    FIELD(LogonResponse, mode, 0, uint16_t),
    FIELD(LogonResponse, data_size, 2, uint32_t),
    FIELD(LogonResponse, json_data, 6, char*),

    FIELD(RspQueryStatus, error_code, 0, int32_t),
    FIELD(RspQueryStatus, msg_len, 4, int16_t),
    FIELD(RspQueryStatus, error_msg, 6, char*),
    FIELD(RspQueryStatus, data_type, 14, uint16_t),
    FIELD(RspQueryStatus, market, 16, uint8_t),
    FIELD(RspQueryStatus, security_code, 17, char[32]),
    FIELD(RspQueryStatus, factor_type, 49, char[64]),
    FIELD(RspQueryStatus, factor_sub_type, 113, char[64]),
    FIELD(RspQueryStatus, factor_name, 177, char[64]),
    FIELD(RspQueryStatus, item_count, 241, uint32_t),
    FIELD(RspQueryStatus, items, 245, SubCodeTableItem*),
    FIELD(RspQueryStatus, task_id, 253, int64_t),

    FIELD(RspFactorStatus, error_msg, 6, char*),
    FIELD(RspFactorStatus, factor_name, 177, char[64]),
    FIELD(RspThirdInfoStatus, error_code, 0, int32_t),
    FIELD(RspThirdInfoStatus, task_id, 253, int64_t),

    FIELD(RspTaskStatus, task_id, 0, int64_t),
    FIELD(RspTaskStatus, status, 8, uint16_t),
    FIELD(RspTaskStatus, status_ext, 10, uint16_t),
    FIELD(RspTaskStatus, error_code, 12, int16_t),
    FIELD(RspTaskStatus, msg_len, 14, uint16_t),
    FIELD(RspTaskStatus, error_msg, 16, char*),

    FIELD(ThirdInfoData, task_id, 0, int64_t),
    FIELD(ThirdInfoData, data_size, 8, int64_t),
    FIELD(ThirdInfoData, json_data, 16, char*),

    FIELD(MDSnapshotL1, market_type, 0, uint8_t),
    FIELD(MDSnapshotL1, security_code, 1, char[16]),
    FIELD(MDSnapshotL1, variety_category, 17, uint8_t),
    FIELD(MDSnapshotL1, orig_time, 18, int64_t),
    FIELD(MDSnapshotL1, trading_phase_code, 26, char[8]),
    FIELD(MDSnapshotL1, pre_close_price, 34, int64_t),
    FIELD(MDSnapshotL1, open_price, 42, int64_t),
    FIELD(MDSnapshotL1, high_price, 50, int64_t),
    FIELD(MDSnapshotL1, low_price, 58, int64_t),
    FIELD(MDSnapshotL1, last_price, 66, int64_t),
    FIELD(MDSnapshotL1, close_price, 74, int64_t),
    FIELD(MDSnapshotL1, bid_price, 82, int64_t[10]),
    FIELD(MDSnapshotL1, bid_volume, 162, int64_t[10]),
    FIELD(MDSnapshotL1, offer_price, 242, int64_t[10]),
    FIELD(MDSnapshotL1, offer_volume, 322, int64_t[10]),
    FIELD(MDSnapshotL1, num_trades, 402, int64_t),
    FIELD(MDSnapshotL1, total_volume_trade, 410, int64_t),
    FIELD(MDSnapshotL1, total_value_trade, 418, int64_t),
    FIELD(MDSnapshotL1, IOPV, 426, int64_t),
    FIELD(MDSnapshotL1, high_limited, 434, int64_t),
    FIELD(MDSnapshotL1, low_limited, 442, int64_t),

    FIELD(MDSnapshotL2, market_type, 0, uint8_t),
    FIELD(MDSnapshotL2, security_code, 1, char[16]),
    FIELD(MDSnapshotL2, orig_time, 17, int64_t),
    FIELD(MDSnapshotL2, trading_phase_code, 25, char[8]),
    FIELD(MDSnapshotL2, pre_close_price, 33, int64_t),
    FIELD(MDSnapshotL2, open_price, 41, int64_t),
    FIELD(MDSnapshotL2, high_price, 49, int64_t),
    FIELD(MDSnapshotL2, low_price, 57, int64_t),
    FIELD(MDSnapshotL2, last_price, 65, int64_t),
    FIELD(MDSnapshotL2, close_price, 73, int64_t),
    FIELD(MDSnapshotL2, bid_price, 81, int64_t[10]),
    FIELD(MDSnapshotL2, bid_volume, 161, int64_t[10]),
    FIELD(MDSnapshotL2, offer_price, 241, int64_t[10]),
    FIELD(MDSnapshotL2, offer_volume, 321, int64_t[10]),
    FIELD(MDSnapshotL2, num_trades, 401, int64_t),
    FIELD(MDSnapshotL2, total_volume_trade, 409, int64_t),
    FIELD(MDSnapshotL2, total_value_trade, 417, int64_t),
    FIELD(MDSnapshotL2, total_bid_volume, 425, int64_t),
    FIELD(MDSnapshotL2, total_offer_volume, 433, int64_t),
    FIELD(MDSnapshotL2, weighted_avg_bid_price, 441, int64_t),
    FIELD(MDSnapshotL2, weighted_avg_offer_price, 449, int64_t),
    FIELD(MDSnapshotL2, IOPV, 457, int64_t),
    FIELD(MDSnapshotL2, yield_to_maturity, 465, int64_t),
    FIELD(MDSnapshotL2, high_limited, 473, int64_t),
    FIELD(MDSnapshotL2, low_limited, 481, int64_t),
    FIELD(MDSnapshotL2, price_earning_ratio1, 489, int64_t),
    FIELD(MDSnapshotL2, price_earning_ratio2, 497, int64_t),
    FIELD(MDSnapshotL2, change1, 505, int64_t),
    FIELD(MDSnapshotL2, change2, 513, int64_t),

    FIELD(MDIndexSnapshot, market_type, 0, uint8_t),
    FIELD(MDIndexSnapshot, security_code, 1, char[16]),
    FIELD(MDIndexSnapshot, orig_time, 17, int64_t),
    FIELD(MDIndexSnapshot, trading_phase_code, 25, char[8]),
    FIELD(MDIndexSnapshot, pre_close_index, 33, int64_t),
    FIELD(MDIndexSnapshot, open_index, 41, int64_t),
    FIELD(MDIndexSnapshot, high_index, 49, int64_t),
    FIELD(MDIndexSnapshot, low_index, 57, int64_t),
    FIELD(MDIndexSnapshot, last_index, 65, int64_t),
    FIELD(MDIndexSnapshot, close_index, 73, int64_t),
    FIELD(MDIndexSnapshot, total_volume_trade, 81, int64_t),
    FIELD(MDIndexSnapshot, total_value_trade, 89, int64_t),

    FIELD(MDOptionSnapshot, market_type, 0, uint8_t),
    FIELD(MDOptionSnapshot, security_code, 1, char[16]),
    FIELD(MDOptionSnapshot, orig_time, 17, int64_t),
    FIELD(MDOptionSnapshot, trading_phase_code, 25, char[8]),
    FIELD(MDOptionSnapshot, total_long_position, 33, int64_t),
    FIELD(MDOptionSnapshot, total_volume_trade, 41, int64_t),
    FIELD(MDOptionSnapshot, total_value_trade, 49, int64_t),
    FIELD(MDOptionSnapshot, pre_settle_price, 57, int64_t),
    FIELD(MDOptionSnapshot, pre_close_price, 65, int64_t),
    FIELD(MDOptionSnapshot, open_price, 73, int64_t),
    FIELD(MDOptionSnapshot, auction_price, 81, int64_t),
    FIELD(MDOptionSnapshot, auction_volume, 89, int64_t),
    FIELD(MDOptionSnapshot, high_price, 97, int64_t),
    FIELD(MDOptionSnapshot, low_price, 105, int64_t),
    FIELD(MDOptionSnapshot, last_price, 113, int64_t),
    FIELD(MDOptionSnapshot, close_price, 121, int64_t),
    FIELD(MDOptionSnapshot, high_limited, 129, int64_t),
    FIELD(MDOptionSnapshot, low_limited, 137, int64_t),
    FIELD(MDOptionSnapshot, bid_price, 145, int64_t[5]),
    FIELD(MDOptionSnapshot, bid_volume, 185, int64_t[5]),
    FIELD(MDOptionSnapshot, offer_price, 225, int64_t[5]),
    FIELD(MDOptionSnapshot, offer_volume, 265, int64_t[5]),
    FIELD(MDOptionSnapshot, settle_price, 305, int64_t),
    FIELD(MDOptionSnapshot, ref_price, 313, int64_t),
    FIELD(MDOptionSnapshot, contract_type, 321, char),
    FIELD(MDOptionSnapshot, expire_date, 322, int32_t),
    FIELD(MDOptionSnapshot, underlying_security_code, 326, char[16]),
    FIELD(MDOptionSnapshot, exercise_price, 342, int64_t),

    FIELD(MDHKTSnapshot, market_type, 0, uint8_t),
    FIELD(MDHKTSnapshot, security_code, 1, char[16]),
    FIELD(MDHKTSnapshot, orig_time, 17, int64_t),
    FIELD(MDHKTSnapshot, trading_phase_code, 25, char[8]),
    FIELD(MDHKTSnapshot, total_volume_trade, 33, int64_t),
    FIELD(MDHKTSnapshot, total_value_trade, 41, int64_t),
    FIELD(MDHKTSnapshot, pre_close_price, 49, int64_t),
    FIELD(MDHKTSnapshot, nominal_price, 57, int64_t),
    FIELD(MDHKTSnapshot, high_price, 65, int64_t),
    FIELD(MDHKTSnapshot, low_price, 73, int64_t),
    FIELD(MDHKTSnapshot, last_price, 81, int64_t),
    FIELD(MDHKTSnapshot, bid_price, 89, int64_t[5]),
    FIELD(MDHKTSnapshot, bid_volume, 129, int64_t[5]),
    FIELD(MDHKTSnapshot, offer_price, 169, int64_t[5]),
    FIELD(MDHKTSnapshot, offer_volume, 209, int64_t[5]),
    FIELD(MDHKTSnapshot, ref_price, 249, int64_t),
    FIELD(MDHKTSnapshot, high_limited, 257, int64_t),
    FIELD(MDHKTSnapshot, low_limited, 265, int64_t),
    FIELD(MDHKTSnapshot, bid_price_limit_up, 273, int64_t),
    FIELD(MDHKTSnapshot, bid_price_limit_down, 281, int64_t),
    FIELD(MDHKTSnapshot, offer_price_limit_up, 289, int64_t),
    FIELD(MDHKTSnapshot, offer_price_limit_down, 297, int64_t),

    FIELD(MDFutureSnapshot, market_type, 0, uint8_t),
    FIELD(MDFutureSnapshot, security_code, 1, char[32]),
    FIELD(MDFutureSnapshot, orig_time, 33, int64_t),
    FIELD(MDFutureSnapshot, action_day, 41, int32_t),
    FIELD(MDFutureSnapshot, last_price, 45, int64_t),
    FIELD(MDFutureSnapshot, pre_settle_price, 53, int64_t),
    FIELD(MDFutureSnapshot, pre_close_price, 61, int64_t),
    FIELD(MDFutureSnapshot, pre_open_interest, 69, int64_t),
    FIELD(MDFutureSnapshot, open_price, 77, int64_t),
    FIELD(MDFutureSnapshot, high_price, 85, int64_t),
    FIELD(MDFutureSnapshot, low_price, 93, int64_t),
    FIELD(MDFutureSnapshot, total_volume_trade, 101, int64_t),
    FIELD(MDFutureSnapshot, total_value_trade, 109, int64_t),
    FIELD(MDFutureSnapshot, open_interest, 117, int64_t),
    FIELD(MDFutureSnapshot, close_price, 125, int64_t),
    FIELD(MDFutureSnapshot, settle_price, 133, int64_t),
    FIELD(MDFutureSnapshot, high_limited, 141, int64_t),
    FIELD(MDFutureSnapshot, low_limited, 149, int64_t),
    FIELD(MDFutureSnapshot, pre_delta, 157, int64_t),
    FIELD(MDFutureSnapshot, curr_delta, 165, int64_t),
    FIELD(MDFutureSnapshot, bid_price, 173, int64_t[5]),
    FIELD(MDFutureSnapshot, bid_volume, 213, int64_t[5]),
    FIELD(MDFutureSnapshot, offer_price, 253, int64_t[5]),
    FIELD(MDFutureSnapshot, offer_volume, 293, int64_t[5]),
    FIELD(MDFutureSnapshot, average_price, 333, int64_t),
    FIELD(MDFutureSnapshot, trading_day, 341, int32_t),
    FIELD(MDFutureSnapshot, variety_category, 345, uint8_t),
    FIELD(MDFutureSnapshot, latest_volume_trade, 346, int64_t),
    FIELD(MDFutureSnapshot, init_volume_trade, 354, int64_t),
    FIELD(MDFutureSnapshot, change_volume_trade, 362, int64_t),
    FIELD(MDFutureSnapshot, bid_imply_volume, 370, int64_t),
    FIELD(MDFutureSnapshot, offer_imply_volume, 378, int64_t),
    FIELD(MDFutureSnapshot, total_bid_volume_trade, 386, int64_t),
    FIELD(MDFutureSnapshot, total_ask_volume_trade, 394, int64_t),
    FIELD(MDFutureSnapshot, exchange_inst_id, 402, char[31]),

    FIELD(MDAfterHourFixedPriceSnapshot, market_type, 0, uint8_t),
    FIELD(MDAfterHourFixedPriceSnapshot, security_code, 1, char[16]),
    FIELD(MDAfterHourFixedPriceSnapshot, variety_category, 17, char),
    FIELD(MDAfterHourFixedPriceSnapshot, orig_time, 18, int64_t),
    FIELD(MDAfterHourFixedPriceSnapshot, trading_phase_code, 26, char[8]),
    FIELD(MDAfterHourFixedPriceSnapshot, close_price, 34, int64_t),
    FIELD(MDAfterHourFixedPriceSnapshot, bid_price, 42, int64_t),
    FIELD(MDAfterHourFixedPriceSnapshot, bid_volume, 50, int64_t),
    FIELD(MDAfterHourFixedPriceSnapshot, offer_price, 58, int64_t),
    FIELD(MDAfterHourFixedPriceSnapshot, offer_volume, 66, int64_t),
    FIELD(MDAfterHourFixedPriceSnapshot, pre_close_price, 74, int64_t),
    FIELD(MDAfterHourFixedPriceSnapshot, num_trades, 82, int64_t),
    FIELD(MDAfterHourFixedPriceSnapshot, total_volume_trade, 90, int64_t),
    FIELD(MDAfterHourFixedPriceSnapshot, total_value_trade, 98, int64_t),

    FIELD(MDCSIIndexSnapshot, market_type, 0, uint8_t),
    FIELD(MDCSIIndexSnapshot, index_market, 1, char),
    FIELD(MDCSIIndexSnapshot, security_code, 2, char[16]),
    FIELD(MDCSIIndexSnapshot, orig_time, 18, int64_t),
    FIELD(MDCSIIndexSnapshot, last_index, 26, int64_t),
    FIELD(MDCSIIndexSnapshot, open_index, 34, int64_t),
    FIELD(MDCSIIndexSnapshot, high_index, 42, int64_t),
    FIELD(MDCSIIndexSnapshot, low_index, 50, int64_t),
    FIELD(MDCSIIndexSnapshot, close_index, 58, int64_t),
    FIELD(MDCSIIndexSnapshot, pre_close_index, 66, int64_t),
    FIELD(MDCSIIndexSnapshot, change, 74, int64_t),
    FIELD(MDCSIIndexSnapshot, ratio_of_change, 82, int64_t),
    FIELD(MDCSIIndexSnapshot, total_volume_trade, 90, int64_t),
    FIELD(MDCSIIndexSnapshot, total_value_trade, 98, int64_t),
    FIELD(MDCSIIndexSnapshot, exchange_rate, 106, int64_t),
    FIELD(MDCSIIndexSnapshot, currency_symbol, 114, char),

    FIELD(MDCnIndexSnapshot, market_type, 0, uint8_t),
    FIELD(MDCnIndexSnapshot, security_code, 1, char[16]),
    FIELD(MDCnIndexSnapshot, orig_time, 17, int64_t),
    FIELD(MDCnIndexSnapshot, trading_phase_code, 25, char[8]),
    FIELD(MDCnIndexSnapshot, pre_close_index, 33, int64_t),
    FIELD(MDCnIndexSnapshot, open_index, 41, int64_t),
    FIELD(MDCnIndexSnapshot, high_index, 49, int64_t),
    FIELD(MDCnIndexSnapshot, low_index, 57, int64_t),
    FIELD(MDCnIndexSnapshot, last_index, 65, int64_t),
    FIELD(MDCnIndexSnapshot, close_index, 73, int64_t),
    FIELD(MDCnIndexSnapshot, total_volume_trade, 81, int64_t),
    FIELD(MDCnIndexSnapshot, total_value_trade, 89, int64_t),

    FIELD(MDHKTRealtimeLimit, market_type, 0, uint8_t),
    FIELD(MDHKTRealtimeLimit, orig_time, 1, int64_t),
    FIELD(MDHKTRealtimeLimit, threshold_amount, 9, int64_t),
    FIELD(MDHKTRealtimeLimit, pos_amt, 17, int64_t),
    FIELD(MDHKTRealtimeLimit, amount_status, 25, char),
    FIELD(MDHKTRealtimeLimit, mkt_status, 26, char[8]),

    FIELD(MDHKTProductStatus, market_type, 0, uint8_t),
    FIELD(MDHKTProductStatus, security_code, 1, char[16]),
    FIELD(MDHKTProductStatus, orig_time, 17, int64_t),
    FIELD(MDHKTProductStatus, trading_status1, 25, char[8]),
    FIELD(MDHKTProductStatus, trading_status2, 33, char[8]),

    FIELD(MDHKTVCM, market_type, 0, uint8_t),
    FIELD(MDHKTVCM, security_code, 1, char[16]),
    FIELD(MDHKTVCM, orig_time, 17, int64_t),
    FIELD(MDHKTVCM, start_time, 25, int64_t),
    FIELD(MDHKTVCM, end_time, 33, int64_t),
    FIELD(MDHKTVCM, ref_price, 41, int64_t),
    FIELD(MDHKTVCM, low_price, 49, int64_t),
    FIELD(MDHKTVCM, high_price, 57, int64_t),

    FIELD(MDKLine, market_type, 0, uint8_t),
    FIELD(MDKLine, security_code, 1, char[32]),
    FIELD(MDKLine, orig_time, 33, int64_t),
    FIELD(MDKLine, kline_time, 41, int64_t),
    FIELD(MDKLine, open_price, 49, int64_t),
    FIELD(MDKLine, high_price, 57, int64_t),
    FIELD(MDKLine, low_price, 65, int64_t),
    FIELD(MDKLine, close_price, 73, int64_t),
    FIELD(MDKLine, volume_trade, 81, int64_t),
    FIELD(MDKLine, value_trade, 89, int64_t),

    FIELD(MDSnapshotDerive, market_type, 0, uint8_t),
    FIELD(MDSnapshotDerive, security_code, 1, char[16]),
    FIELD(MDSnapshotDerive, orig_time, 17, int64_t),
    FIELD(MDSnapshotDerive, average_price, 25, uint64_t),
    FIELD(MDSnapshotDerive, circulation_value, 33, uint64_t),
    FIELD(MDSnapshotDerive, total_value, 41, uint64_t),
    FIELD(MDSnapshotDerive, initiative_buy_volume, 49, uint64_t),
    FIELD(MDSnapshotDerive, initiative_sell_volume, 57, uint64_t),
    FIELD(MDSnapshotDerive, turnover_rate, 65, uint32_t),
    FIELD(MDSnapshotDerive, volume_ratio, 69, int32_t),
    FIELD(MDSnapshotDerive, ask_bid_ratio, 73, int32_t),
    FIELD(MDSnapshotDerive, amplitude, 77, uint32_t),
    FIELD(MDSnapshotDerive, PE_static, 81, int32_t),
    FIELD(MDSnapshotDerive, PE_dynamic, 85, int32_t),
    FIELD(MDSnapshotDerive, PE_TTM, 89, int32_t),
    FIELD(MDSnapshotDerive, PB, 93, int32_t),
    FIELD(MDSnapshotDerive, entrustment_diff, 97, int64_t),
    FIELD(MDSnapshotDerive, initiative_flag, 105, char),

    FIELD(Factor, data_size, 0, uint32_t),
    FIELD(Factor, json_data, 4, char*),

    FIELD(MDTickOrder, market_type, 0, uint8_t),
    FIELD(MDTickOrder, security_code, 1, char[16]),
    FIELD(MDTickOrder, appl_seq_num, 17, int64_t),
    FIELD(MDTickOrder, channel_no, 25, int32_t),
    FIELD(MDTickOrder, order_time, 29, int64_t),
    FIELD(MDTickOrder, order_price, 37, int64_t),
    FIELD(MDTickOrder, order_volume, 45, int64_t),
    FIELD(MDTickOrder, side, 53, char),
    FIELD(MDTickOrder, order_type, 54, char),
    FIELD(MDTickOrder, md_stream_id, 55, char[6]),
    FIELD(MDTickOrder, product_status, 61, char[8]),
    FIELD(MDTickOrder, orig_order_no, 69, int64_t),
    FIELD(MDTickOrder, biz_index, 77, int64_t),

    FIELD(MDTickExecution, market_type, 0, int32_t),
    FIELD(MDTickExecution, security_code, 4, char[16]),
    FIELD(MDTickExecution, exec_time, 20, int64_t),
    FIELD(MDTickExecution, channel_no, 28, int32_t),
    FIELD(MDTickExecution, appl_seq_num, 32, int64_t),
    FIELD(MDTickExecution, exec_price, 40, int64_t),
    FIELD(MDTickExecution, exec_volume, 48, int64_t),
    FIELD(MDTickExecution, value_trade, 56, int64_t),
    FIELD(MDTickExecution, bid_appl_seq_num, 64, int64_t),
    FIELD(MDTickExecution, offer_appl_seq_num, 72, int64_t),
    FIELD(MDTickExecution, side, 80, char),
    FIELD(MDTickExecution, exec_type, 81, char),
    FIELD(MDTickExecution, md_stream_id, 82, char[6]),
    FIELD(MDTickExecution, biz_index, 88, int64_t),
    FIELD(MDTickExecution, variety_category, 96, uint8_t),

    FIELD(MDOrderQueue, market_type, 0, uint8_t),
    FIELD(MDOrderQueue, security_code, 1, char[16]),
    FIELD(MDOrderQueue, order_time, 17, int64_t),
    FIELD(MDOrderQueue, side, 25, char),
    FIELD(MDOrderQueue, order_price, 26, int64_t),
    FIELD(MDOrderQueue, order_volume, 34, int64_t),
    FIELD(MDOrderQueue, num_of_orders, 42, int32_t),
    FIELD(MDOrderQueue, items, 46, int32_t),
    FIELD(MDOrderQueue, volume, 50, int64_t[50]),
    FIELD(MDOrderQueue, channel_no, 450, int32_t),
    FIELD(MDOrderQueue, md_stream_id, 454, char[6]),

    FIELD(MDCodeTable, security_code, 0, char[16]),
    FIELD(MDCodeTable, symbol, 16, char[32]),
    FIELD(MDCodeTable, english_name, 48, char[128]),
    FIELD(MDCodeTable, market_type, 176, uint8_t),
    FIELD(MDCodeTable, security_type, 177, char[10]),
    FIELD(MDCodeTable, currency, 187, char[4]),

    FIELD(MDCodeTableRecord, security_code, 0, char[32]),
    FIELD(MDCodeTableRecord, market_type, 32, uint8_t),
    FIELD(MDCodeTableRecord, symbol, 33, char[128]),
    FIELD(MDCodeTableRecord, english_name, 161, char[64]),
    FIELD(MDCodeTableRecord, security_type, 225, char[16]),
    FIELD(MDCodeTableRecord, currency, 241, char[8]),
    FIELD(MDCodeTableRecord, variety_category, 249, uint8_t),
    FIELD(MDCodeTableRecord, pre_close_price, 250, int64_t),
    FIELD(MDCodeTableRecord, underlying_security_id, 258, char[16]),
    FIELD(MDCodeTableRecord, contract_type, 274, char[16]),
    FIELD(MDCodeTableRecord, exercise_price, 290, int64_t),
    FIELD(MDCodeTableRecord, expire_date, 298, uint32_t),
    FIELD(MDCodeTableRecord, high_limited, 302, int64_t),
    FIELD(MDCodeTableRecord, low_limited, 310, int64_t),
    FIELD(MDCodeTableRecord, security_status, 318, char[16]),
    FIELD(MDCodeTableRecord, price_tick, 334, int64_t),
    FIELD(MDCodeTableRecord, buy_qty_unit, 342, int64_t),
    FIELD(MDCodeTableRecord, sell_qty_unit, 350, int64_t),
    FIELD(MDCodeTableRecord, market_buy_qty_unit, 358, int64_t),
    FIELD(MDCodeTableRecord, market_sell_qty_unit, 366, int64_t),
    FIELD(MDCodeTableRecord, buy_qty_lower_limit, 374, int64_t),
    FIELD(MDCodeTableRecord, buy_qty_upper_limit, 382, int64_t),
    FIELD(MDCodeTableRecord, sell_qty_lower_limit, 390, int64_t),
    FIELD(MDCodeTableRecord, sell_qty_upper_limit, 398, int64_t),
    FIELD(MDCodeTableRecord, market_buy_qty_lower_limit, 406, int64_t),
    FIELD(MDCodeTableRecord, market_buy_qty_upper_limit, 414, int64_t),
    FIELD(MDCodeTableRecord, market_sell_qty_lower_limit, 422, int64_t),
    FIELD(MDCodeTableRecord, market_sell_qty_upper_limit, 430, int64_t),
    FIELD(MDCodeTableRecord, list_day, 438, uint32_t),
    FIELD(MDCodeTableRecord, par_value, 442, int64_t),
    FIELD(MDCodeTableRecord, outstanding_share, 450, int64_t),
    FIELD(MDCodeTableRecord, public_float_share_quantity, 458, int64_t),
    FIELD(MDCodeTableRecord, contract_multiplier, 466, int64_t),
    FIELD(MDCodeTableRecord, regular_share, 474, char[9]),
    FIELD(MDCodeTableRecord, interest, 483, int64_t),
    FIELD(MDCodeTableRecord, coupon_rate, 491, int64_t),
    FIELD(MDCodeTableRecord, product_code, 499, char[32]),
    FIELD(MDCodeTableRecord, delivery_year, 531, uint32_t),
    FIELD(MDCodeTableRecord, delivery_month, 535, uint32_t),
    FIELD(MDCodeTableRecord, create_date, 539, uint32_t),
    FIELD(MDCodeTableRecord, start_deliv_date, 543, uint32_t),
    FIELD(MDCodeTableRecord, end_deliv_date, 547, uint32_t),
    FIELD(MDCodeTableRecord, position_type, 551, uint32_t),

    FIELD(MDStockInfo, security_code, 0, char[16]),
    FIELD(MDStockInfo, symbol, 16, char[32]),
    FIELD(MDStockInfo, market_type, 48, uint8_t),
    FIELD(MDStockInfo, security_type, 49, char[10]),
    FIELD(MDStockInfo, currency, 59, char[4]),
    FIELD(MDStockInfo, security_status, 63, char[24]),
    FIELD(MDStockInfo, pre_close_price, 87, uint64_t),
    FIELD(MDStockInfo, total_shares, 95, uint64_t),
    FIELD(MDStockInfo, flow_shares, 103, uint64_t),
    FIELD(MDStockInfo, noprofit, 111, char),
    FIELD(MDStockInfo, weighted_voting_rights, 112, char),
    FIELD(MDStockInfo, registration_flag, 113, char),
    FIELD(MDStockInfo, eps, 114, double),
    FIELD(MDStockInfo, eps_cell, 122, double),
    FIELD(MDStockInfo, net_profit_ttm, 130, double),
    FIELD(MDStockInfo, net_profit, 138, double),
    FIELD(MDStockInfo, net_asset, 146, double),
    FIELD(MDStockInfo, net_profit_recent_annual, 154, double),
    FIELD(MDStockInfo, net_profit_first_quarter, 162, double),

    FIELD(MDExFactorTable, inner_code, 0, char[16]),
    FIELD(MDExFactorTable, security_code, 16, char[16]),
    FIELD(MDExFactorTable, ex_date, 32, uint32_t),
    FIELD(MDExFactorTable, ex_factor, 36, double),
    FIELD(MDExFactorTable, cum_factor, 44, double),
};

#undef FIELD

// Both size and alignment are checked for every row, so a record that keeps its size but loses
// packing still fails.
TEST(PublicLayoutTest, RecordSizesMatchInterfaceAndArePacked) {
  // Rows are checked one by one with EXPECT, so a single run reports every record that drifted,
  // each by its stringized name.
  for (const SizeCase& c : kSizes) {
    EXPECT_EQ(c.size, c.expected) << c.record;
    // Alignment 1 makes the record size the stride of an array: no trailing pad.
    EXPECT_EQ(c.align, 1u) << c.record;
  }
}

// An offset can stay right while the type changes, for example a uint32_t field turned into
// int32_t, so offset and type are checked separately.
TEST(PublicLayoutTest, FieldOffsetsAndTypesMatchInterface) {
  for (const FieldCase& c : kFields) {
    // The failure names the row as record::field, for example MDKLine::close_price.
    EXPECT_EQ(c.offset, c.expected_offset) << c.record << "::" << c.field;
    // The message shows the type as spelled in the table, next to the record and field it belongs
    // to.
    EXPECT_TRUE(c.type_matches) << c.record << "::" << c.field << " is not " << c.type;
  }
}

TEST(PublicLayoutTest, StatusKindsShareOneLayoutButAreDistinctTypes) {
  // Distinct types keep each OnStatus naming its own kind; the shared layout
  // lets one routine fill any of them.
  EXPECT_FALSE((std::is_same_v<RspFactorStatus, RspQueryStatus>));
  EXPECT_FALSE((std::is_same_v<RspThirdInfoStatus, RspQueryStatus>));
  // RspFactorStatus derives from RspQueryStatus and is pinned at the same 261 bytes with alignment
  // 1, so it can add no field of its own; its error_msg at 6 and factor_name at 177 are the base's
  // offsets.
  EXPECT_TRUE((std::is_base_of_v<RspQueryStatus, RspFactorStatus>));
  // RspThirdInfoStatus likewise keeps the base's layout: its error_code is at 0 and task_id at
  // 253, exactly as in RspQueryStatus.
  EXPECT_TRUE((std::is_base_of_v<RspQueryStatus, RspThirdInfoStatus>));
  // Standard layout makes the offsetof calls on RspFactorStatus in the field table well defined,
  // not just conditionally supported.
  EXPECT_TRUE(std::is_standard_layout_v<RspFactorStatus>);
  // Trivially copyable means a RspThirdInfoStatus can be copied byte for byte with memcpy.
  EXPECT_TRUE(std::is_trivially_copyable_v<RspThirdInfoStatus>);
}

// A member of a public number set, its value as compiled, and the interface's value; name is the
// stringized enumerator.
struct ValueCase {
  const char* name;
  // Cast to int64_t so negative error codes and the 64-bit channel-mode flags compare in one type:
  // kChannelModeRtcp is 1 << 36 = 68719476736, beyond 32 bits, and kFailure is -100.
  int64_t value;
  // The interface's value, written as a plain number so that a renumbered enumerator cannot also
  // shift its expected value.
  int64_t expected;
};

// clang-format off
#define VALUE(e, v) \
  { #e, static_cast<int64_t>(e), v }
// clang-format on

const ValueCase kValues[] = {
    VALUE(kColocationMode, 1),
    VALUE(kInternetMode, 2),

    VALUE(kSuccess, 0),
    VALUE(kFailure, -100),
    VALUE(kUnInited, -99),
    VALUE(kNullSpi, -98),
    VALUE(kParamIllegal, -97),
    VALUE(kNetError, -96),
    VALUE(kPermissionError, -95),
    VALUE(kLogonFailed, -94),
    VALUE(kAllocateMemoryFailed, -93),
    VALUE(kChannelError, -92),
    VALUE(kOverLoad, -91),
    VALUE(kLogoned, -90),
    VALUE(kVudError, -89),
    VALUE(kNonQueryTimePeriod, -88),
    VALUE(kDbAndCodeTableNoCode, -87),
    VALUE(kIllegalMode, -86),
    VALUE(kThreadBusy, -85),
    VALUE(kParseDataError, -84),
    VALUE(kTimeout, -83),
    VALUE(kFlowOverLimit, -82),
    VALUE(kCodeTableCacheNotAvailable, -81),
    VALUE(kOverMaxSubLimit, -80),
    VALUE(kLostConnection, -79),
    VALUE(kOverMaxQueryLimit, -78),
    VALUE(kFunctionIdNull, -77),
    VALUE(kDataEmpty, -76),
    VALUE(kUserNotExist, -75),
    VALUE(kVerifyFailure, -74),
    VALUE(kApiInterfaceUsing, -73),

    VALUE(kAll, 0),
    VALUE(k1MinKline, 1),
    VALUE(k3MinKline, 2),
    VALUE(k5MinKline, 3),
    VALUE(k10MinKline, 4),
    VALUE(k15MinKline, 5),
    VALUE(k30MinKline, 6),
    VALUE(k60MinKline, 7),
    VALUE(k120MinKline, 8),
    VALUE(kSnapshotDerive, 9),
    VALUE(kSnapshot, 10),
    VALUE(kOptionSnapshot, 11),
    VALUE(kHKTSnapshot, 12),
    VALUE(kIndexSnapshot, 13),
    VALUE(kAfterHourFixedPriceSnapshot, 14),
    VALUE(kCSIIndexSnapshot, 15),
    VALUE(kCnIndexSnapshot, 16),
    VALUE(kHKTRealtimeLimit, 17),
    VALUE(kHKTProductStatus, 18),
    VALUE(kHKTVCM, 19),
    VALUE(kFutureSnapshot, 20),

    VALUE(MD1MinKline, 10000),
    VALUE(MD3MinKline, 10001),
    VALUE(MD5MinKline, 10002),
    VALUE(MD10MinKline, 10003),
    VALUE(MD15MinKline, 10004),
    VALUE(MD30MinKline, 10005),
    VALUE(MD60MinKline, 10006),
    VALUE(MD120MinKline, 10007),
    VALUE(MDDayKline, 10008),
    VALUE(MDWeekKline, 10009),
    VALUE(MDMonthKline, 10010),
    VALUE(MDSeasonKline, 10011),
    VALUE(MDYearKline, 10012),

    VALUE(kReplayTickExecution, 10013),
    VALUE(kReplaySnapshot, 10014),

    VALUE(kNone, 0),
    VALUE(kNEEQ, 2),
    VALUE(kSHFE, 3),
    VALUE(kCFFEX, 4),
    VALUE(kDCE, 5),
    VALUE(kCZCE, 6),
    VALUE(kINE, 7),
    VALUE(kSSE, 101),
    VALUE(kSZSE, 102),

    VALUE(kChannelModeTcp, int64_t{1} << 33),
    VALUE(kChannelModeQtcp, int64_t{1} << 35),
    VALUE(kChannelModeRtcp, int64_t{1} << 36),
};

#undef VALUE

// Error codes run without gaps from kFailure at -100 to kApiInterfaceUsing at -73, and the K-line
// periods from MD1MinKline at 10000 to MDYearKline at 10012; any inserted or removed enumerator
// shifts those after it and fails here.
TEST(PublicLayoutTest, NumberSetsHaveInterfaceValues) {
  for (const ValueCase& c : kValues) {
    // Each value is checked on its own and named on failure.
    EXPECT_EQ(c.value, c.expected) << c.name;
  }
}

// Virtual-table slot of a virtual member function. Under the Itanium C++ ABI
// (GCC and Clang on x86-64) a pointer to a virtual member function holds 1 plus
// the function's byte offset in the table; any other value (an even address)
// means the function is not virtual. Reading it needs neither an object nor the
// function's body.
template <typename M>
size_t SlotOf(M member) {
  // On an ABI whose member-function pointers are not two words, the test fails to compile instead
  // of misreading the words.
  static_assert(sizeof(M) == 2 * sizeof(uintptr_t), "Itanium member-function pointer");
  // Under the Itanium layout the first word is the function address or the table offset plus one,
  // and the second is the this-adjustment; only the first is read.
  uintptr_t words[2];
  // memcpy copies the member pointer's bytes; the language has no cast from a member-function
  // pointer to an integer.
  std::memcpy(words, &member, sizeof(words));
  // SIZE_MAX never equals any expected slot in the tables, so a callback that stopped being
  // virtual fails the comparison.
  if (words[0] % 2 == 0) return SIZE_MAX;
  // On x86-64, slot 3 is byte offset 24 and is stored as 25: (25 − 1) / 8 = 3.
  return (words[0] - 1) / sizeof(void*);
}

// One callback's measured slot and signature check beside the slot the interface fixes.
struct SlotCase {
  const char* function;
  // Measured through SlotOf when the table is initialized, before any test runs.
  size_t slot;
  // Counted from 0 with the destructor's two entries first, so the first callback of every
  // interface is at 2.
  size_t expected_slot;
  // True when &I::f has exactly the type void (I::*)(listed parameters). A changed parameter, a
  // non-void return, or f declared only in a base class, which makes &I::f a pointer to member of
  // that base, makes it false.
  bool signature_matches;
};

// Slots 0 and 1 are the virtual destructor. The arguments after the slot are
// the function's parameter types.
// clang-format off
#define SLOT(I, f, n, ...) \
  { #I "::" #f, SlotOf(&I::f), n, std::is_same_v<decltype(&I::f), void (I::*)(__VA_ARGS__)> }
// clang-format on

const SlotCase kSlots[] = {
    SLOT(IHRVSpi, OnLog, 2, const int32_t&, const char*, uint32_t),
    SLOT(IHRVSpi, OnLogon, 3, LogonResponse*),
    SLOT(IHRVSpi, OnIndicator, 4, const char*, uint32_t),
    SLOT(IHRVSpi, OnEvent, 5, uint32_t, uint32_t, const char*, uint32_t),
    SLOT(IHRVSpi, OnMDSnapshotL1, 6, MDSnapshotL1*, uint32_t),
    SLOT(IHRVSpi, OnMDIndexSnapshot, 7, MDIndexSnapshot*, uint32_t),
    SLOT(IHRVSpi, OnMDOptionSnapshot, 8, MDOptionSnapshot*, uint32_t),
    SLOT(IHRVSpi, OnMDHKTSnapshot, 9, MDHKTSnapshot*, uint32_t),
    SLOT(IHRVSpi, OnMDAfterHourFixedPriceSnapshot, 10, MDAfterHourFixedPriceSnapshot*, uint32_t),
    SLOT(IHRVSpi, OnMDCSIIndexSnapshot, 11, MDCSIIndexSnapshot*, uint32_t),
    SLOT(IHRVSpi, OnMDCnIndexSnapshot, 12, MDCnIndexSnapshot*, uint32_t),
    SLOT(IHRVSpi, OnMDHKTRealtimeLimit, 13, MDHKTRealtimeLimit*, uint32_t),
    SLOT(IHRVSpi, OnMDHKTProductStatus, 14, MDHKTProductStatus*, uint32_t),
    SLOT(IHRVSpi, OnMDHKTVCM, 15, MDHKTVCM*, uint32_t),
    SLOT(IHRVSpi, OnMDFutureSnapshot, 16, MDFutureSnapshot*, uint32_t),
    SLOT(IHRVSpi, OnKLine, 17, MDKLine*, uint32_t, uint32_t),
    SLOT(IHRVSpi, OnSnapshotDerive, 18, MDSnapshotDerive*, uint32_t),
    SLOT(IHRVSpi, OnFactor, 19, Factor*),

    SLOT(IHRVSnapshotSpi, OnMDSnapshotL2, 2, MDSnapshotL2*, uint32_t),
    SLOT(IHRVSnapshotSpi, OnMDSnapshotL1, 3, MDSnapshotL1*, uint32_t),
    SLOT(IHRVSnapshotSpi, OnMDIndexSnapshot, 4, MDIndexSnapshot*, uint32_t),
    SLOT(IHRVSnapshotSpi, OnMDHKTSnapshot, 5, MDHKTSnapshot*, uint32_t),
    SLOT(IHRVSnapshotSpi, OnMDOptionSnapshot, 6, MDOptionSnapshot*, uint32_t),
    SLOT(IHRVSnapshotSpi, OnMDFutureSnapshot, 7, MDFutureSnapshot*, uint32_t),
    SLOT(IHRVSnapshotSpi, OnStatus, 8, RspQueryStatus*),

    SLOT(IHRVKlineSpi, OnMDKLine, 2, MDKLine*, uint32_t, uint32_t),
    SLOT(IHRVKlineSpi, OnStatus, 3, RspQueryStatus*),
    SLOT(IHRVTickOrderSpi, OnMDTickOrder, 2, MDTickOrder*, uint32_t),
    SLOT(IHRVTickOrderSpi, OnStatus, 3, RspQueryStatus*),
    SLOT(IHRVTickExecutionSpi, OnMDTickExecution, 2, MDTickExecution*, uint32_t),
    SLOT(IHRVTickExecutionSpi, OnStatus, 3, RspQueryStatus*),
    SLOT(IHRVOrderQueueSpi, OnMDOrderQueue, 2, MDOrderQueue*, uint32_t),
    SLOT(IHRVOrderQueueSpi, OnStatus, 3, RspQueryStatus*),
    SLOT(IHRVCodeTableSpi, OnMDCodeTable, 2, MDCodeTable*, uint32_t),
    SLOT(IHRVCodeTableSpi, OnStatus, 3, RspQueryStatus*),
    SLOT(IHRVSecuritiesInfoSpi, OnMDSecuritiesInfo, 2, MDCodeTableRecord*, uint32_t),
    SLOT(IHRVSecuritiesInfoSpi, OnStatus, 3, RspQueryStatus*),
    SLOT(IHRVExFactorSpi, OnMDExFactor, 2, MDExFactorTable*, uint32_t),
    SLOT(IHRVExFactorSpi, OnStatus, 3, RspQueryStatus*),
    SLOT(IHRVFactorSpi, OnFactor, 2, Factor*, uint32_t),
    SLOT(IHRVFactorSpi, OnStatus, 3, RspFactorStatus*),
    SLOT(IHRVThirdInfoSpi, OnThirdInfo, 2, ThirdInfoData*, uint32_t),
    SLOT(IHRVThirdInfoSpi, OnStatus, 3, RspThirdInfoStatus*),

    SLOT(IHRVHistorySpi, OnMDSnapshotL2, 2, int64_t, MDSnapshotL2*, uint32_t),
    SLOT(IHRVHistorySpi, OnMDIndexSnapshot, 3, int64_t, MDIndexSnapshot*, uint32_t),
    SLOT(IHRVHistorySpi, OnMDHKTSnapshot, 4, int64_t, MDHKTSnapshot*, uint32_t),
    SLOT(IHRVHistorySpi, OnMDOptionSnapshot, 5, int64_t, MDOptionSnapshot*, uint32_t),
    SLOT(IHRVHistorySpi, OnMDTickExecution, 6, int64_t, MDTickExecution*, uint32_t),
    SLOT(IHRVHistorySpi, OnMDKLine, 7, int64_t, MDKLine*, uint32_t, uint16_t),
    SLOT(IHRVHistorySpi, OnRspTaskStatus, 8, int64_t, RspTaskStatus*),
};

#undef SLOT

// Slot and signature are both needed: a callback can keep its slot while its parameters change, or
// keep its parameters while moving to another slot.
TEST(PublicLayoutTest, CallbacksSitInTheirInterfaceSlotsWithInterfaceSignatures) {
  for (const SlotCase& c : kSlots) {
    // IHRVSpi::OnKLine at 17, for instance, is the eighteenth table entry, counting the two
    // destructor entries.
    EXPECT_EQ(c.slot, c.expected_slot) << c.function;
    // Signatures differ between interfaces on purpose: IHRVKlineSpi::OnMDKLine ends with uint32_t
    // while IHRVHistorySpi::OnMDKLine ends with uint16_t, and IHRVSpi::OnFactor has no count while
    // IHRVFactorSpi::OnFactor has one.
    EXPECT_TRUE(c.signature_matches) << c.function;
  }
}

// One virtual function more than the interface: its slot tells where the
// interface's table ends, so a function appended to an interface shows up.
template <typename I>
struct Extended : I {
  virtual void Extra() {}
};

// The slot table shows where each listed callback sits; this test adds the other half, that
// nothing follows the last of them.
TEST(PublicLayoutTest, CallbackInterfacesHaveNoSlotsBeyondTheListedOnes) {
  struct Case {
    const char* interface;
    size_t first_free_slot;
    size_t expected;
  };
  // IHRVKlineSpi has destructor entries 0 and 1, OnMDKLine at 2 and OnStatus at 3, so Extra lands
  // at 4. IHRVSpi ends with OnFactor at 19, giving 20, and IHRVSnapshotSpi and IHRVHistorySpi both
  // end at slot 8, giving 9.
  const Case cases[] = {
      {"IHRVSpi", SlotOf(&Extended<IHRVSpi>::Extra), 20},
      {"IHRVSnapshotSpi", SlotOf(&Extended<IHRVSnapshotSpi>::Extra), 9},
      {"IHRVKlineSpi", SlotOf(&Extended<IHRVKlineSpi>::Extra), 4},
      {"IHRVTickOrderSpi", SlotOf(&Extended<IHRVTickOrderSpi>::Extra), 4},
      {"IHRVTickExecutionSpi", SlotOf(&Extended<IHRVTickExecutionSpi>::Extra), 4},
      {"IHRVOrderQueueSpi", SlotOf(&Extended<IHRVOrderQueueSpi>::Extra), 4},
      {"IHRVCodeTableSpi", SlotOf(&Extended<IHRVCodeTableSpi>::Extra), 4},
      {"IHRVSecuritiesInfoSpi", SlotOf(&Extended<IHRVSecuritiesInfoSpi>::Extra), 4},
      {"IHRVExFactorSpi", SlotOf(&Extended<IHRVExFactorSpi>::Extra), 4},
      {"IHRVFactorSpi", SlotOf(&Extended<IHRVFactorSpi>::Extra), 4},
      {"IHRVThirdInfoSpi", SlotOf(&Extended<IHRVThirdInfoSpi>::Extra), 4},
      {"IHRVHistorySpi", SlotOf(&Extended<IHRVHistorySpi>::Extra), 9},
  };
  for (const Case& c : cases) {
    // A larger number means the interface gained a virtual function after its listed ones; a
    // smaller number means it has fewer entries than listed.
    EXPECT_EQ(c.first_free_slot, c.expected) << c.interface;
  }
}

}  // namespace
