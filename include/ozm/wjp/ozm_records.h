// Records, requests, items and status records that cross the colocation client's
// interface (IOZMApi and the callback interfaces of ozm_spi.h).
//
// Every record here except LogonResponse is packed with 1-byte alignment: fields
// follow each other without padding and an array of records has the record size
// as its stride. The facade, the helper kit and the query module exchange these
// records byte for byte, so each size is pinned by a static_assert.
//
// Integers are little-endian (native x86-64). char[N] is text of at most N bytes,
// NUL-padded when shorter and without a NUL when it fills the field, so readers
// bound every read by the field width. A single `char` is a one-character flag.
// `long double` is the x87 80-bit format in a 16-byte slot. Prices, volumes and
// values are passed through as the services send them, never rescaled here.
// `market_type` / `market` hold the market numbers (101 SSE, 102 SZSE, 2 NEEQ,
// 3 SHFE, 4 CFFEX, 5 DCE, 6 CZCE, 7 INE, 103 HKEx, 201 BK, 0 none).
//
// Ownership: a record array handed to the application is one block of the
// client's record pool holding n records back to back; the receiver returns the
// block with IOZMApi::FreeMemory. A status record is one zero-filled block whose
// message text (NUL-terminated, `msg_len` bytes without the NUL) follows the
// fixed part in the same block; `error_msg` points at that text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ozm::wjp {

#pragma pack(push, 1)

// ---------------------------------------------------------------------------
// Market-data records
// ---------------------------------------------------------------------------

// One K-line bar of the push channel and of K-line replay.
struct KLine {
  char security_code[32];
  uint8_t market_type;
  int64_t orig_time;
  int64_t kline_time;  // pushed bars: yyyyMMddHHmm in local time
  int64_t open_price;
  int64_t high_price;
  int64_t low_price;
  int64_t close_price;
  int64_t total_volume_trade;
  int64_t volume_trade;  // volume of this bar only
  int64_t total_value_trade;
  int64_t value_trade;  // value of this bar only
};
static_assert(sizeof(KLine) == 113, "KLine is 113 bytes on the interface");

// Derived snapshot of the push channel.
struct MDSnapshotDerive {
  uint8_t market_type;
  char security_code[16];
  int64_t orig_time;
  int64_t pre_close_price;
  int64_t open_price;
  int64_t high_price;
  int64_t low_price;
  int64_t last_price;
  int64_t close_price;
  int64_t total_volume_trade;
  int64_t total_value_trade;
  int64_t total_bid_volume;
  int64_t total_offer_volume;
  int64_t high_limited;
  int64_t low_limited;
  int64_t change_price;
  int64_t change_percent;
  uint64_t average_price;
  uint64_t circulation_shares;
  uint64_t total_shares;
  uint64_t circulation_value;
  uint64_t total_value;
  uint64_t initiative_buy_volume;
  uint64_t initiative_sell_volume;
  int64_t net_asset_per_share;
  uint64_t afterhour_volume;
  uint64_t afterhour_value;
  uint32_t turnover_rate;
  int32_t volume_ratio;
  int32_t ask_bid_ratio;
  uint32_t amplitude;
  int32_t PE_static;
  int32_t PE_dynamic;
  int32_t PE_TTM;
  int32_t PB;
  uint8_t same_share_same_right;  // one-character flag
  int64_t entrustment_diff;
  uint8_t initiative_flag;  // one-character flag
  uint64_t volume_between_snapshots;
};
static_assert(sizeof(MDSnapshotDerive) == 267, "MDSnapshotDerive is 267 bytes on the interface");

// One factor value: `data` points at its JSON text (NUL-terminated, `data_len`
// bytes without the NUL). A pushed factor is one block with the text right behind
// the record. The factors of a factor query are an array block whose texts each
// live in a block of their own: release every text block, then the array.
struct Factor {
  uint16_t data_len;
  char* data;
};
static_assert(sizeof(Factor) == 10, "Factor is 10 bytes on the interface");

// Stock snapshot of queries and replay.
struct MDQuerySnapshot {
  char security_code[16];
  uint8_t market_type;
  int64_t orig_time;
  char trading_phase_code[8];
  int64_t pre_close_price;
  int64_t open_price;
  int64_t high_price;
  int64_t low_price;
  int64_t last_price;
  int64_t close_price;
  int64_t bid_price[10];  // by level, best first
  int64_t bid_volume[10];
  int64_t offer_price[10];
  int64_t offer_volume[10];
  int64_t num_trades;
  int64_t total_volume_trade;
  int64_t total_value_trade;
  int64_t total_bid_volume;
  int64_t total_offer_volume;
  int64_t weighted_avg_bid_price;
  int64_t weighted_avg_offer_price;
  int64_t IOPV;
  int64_t yield_to_maturity;
  int64_t high_limited;
  int64_t low_limited;
  int64_t price_earning_ratio1;
  int64_t price_earning_ratio2;
  int64_t change1;
  int64_t change2;
};
static_assert(sizeof(MDQuerySnapshot) == 521, "MDQuerySnapshot is 521 bytes on the interface");

// Index snapshot of queries and replay.
struct MDQueryIndexSnapshot {
  char security_code[16];
  uint8_t market_type;
  int64_t orig_time;
  char trading_phase_code[8];
  int64_t pre_close_index;
  int64_t open_index;
  int64_t high_index;
  int64_t low_index;
  int64_t last_index;
  int64_t close_index;
  int64_t total_volume_trade;
  int64_t total_value_trade;
};
static_assert(sizeof(MDQueryIndexSnapshot) == 97,
              "MDQueryIndexSnapshot is 97 bytes on the interface");

// Hong Kong connect snapshot of queries and replay.
struct MDQueryHKTSnapshot {
  char security_code[16];
  uint8_t market_type;
  int64_t orig_time;
  char trading_phase_code[8];
  int64_t pre_close_price;
  int64_t high_price;
  int64_t low_price;
  int64_t last_price;
  int64_t nominal_price;
  int64_t bid_price[5];
  int64_t bid_volume[5];
  int64_t offer_price[5];
  int64_t offer_volume[5];
  int64_t total_volume_trade;
  int64_t total_value_trade;
};
static_assert(sizeof(MDQueryHKTSnapshot) == 249,
              "MDQueryHKTSnapshot is 249 bytes on the interface");

// Option snapshot of queries and replay.
struct MDQueryOptionSnapshot {
  char security_code[16];
  uint8_t market_type;
  int64_t orig_time;
  char trading_phase_code[8];
  int64_t total_long_position;
  int64_t pre_settle_price;
  int64_t pre_close_price;
  int64_t auction_price;
  int64_t auction_volume;
  int64_t open_price;
  int64_t high_price;
  int64_t low_price;
  int64_t last_price;
  int64_t close_price;
  int64_t high_limited;
  int64_t low_limited;
  int64_t bid_price[5];
  int64_t bid_volume[5];
  int64_t offer_price[5];
  int64_t offer_volume[5];
  int64_t settle_price;
  int64_t total_volume_trade;
  int64_t total_value_trade;
};
static_assert(sizeof(MDQueryOptionSnapshot) == 313,
              "MDQueryOptionSnapshot is 313 bytes on the interface");

// Futures snapshot. Unlike the other snapshots the market comes first and the
// code is 32 bytes wide, so it cannot be read with the stock-snapshot layout.
struct MDQueryFutureSnapshot {
  uint8_t market_type;
  char security_code[32];
  int64_t orig_time;
  int32_t action_day;
  int64_t last_price;
  int64_t pre_settle_price;
  int64_t pre_close_price;
  int64_t pre_open_interest;
  int64_t open_price;
  int64_t high_price;
  int64_t low_price;
  int64_t total_volume_trade;
  int64_t total_value_trade;
  int64_t open_interest;
  int64_t close_price;
  int64_t settle_price;
  int64_t high_limited;
  int64_t low_limited;
  int64_t pre_delta;
  int64_t curr_delta;
  int64_t bid_price[5];
  int64_t bid_volume[5];
  int64_t offer_price[5];
  int64_t offer_volume[5];
  int64_t average_price;
  int32_t trading_day;
  uint8_t variety_category;
  int64_t latest_volume_trade;
  int64_t init_volume_trade;
  int64_t change_volume_trade;
  int64_t bid_imply_volume;
  int64_t offer_imply_volume;
  int64_t total_bid_volume_trade;
  int64_t total_ask_volume_trade;
};
static_assert(sizeof(MDQueryFutureSnapshot) == 402,
              "MDQueryFutureSnapshot is 402 bytes on the interface");

// Kind numbers of a SnapshotQueryUnion row.
enum SnapshotKind : uint16_t {
  kSnapshotKindStock = 1,
  kSnapshotKindIndex = 2,
  kSnapshotKindHKT = 3,
  kSnapshotKindOption = 4,
  kSnapshotKindFuture = 5,
};

// Payload of a mixed snapshot row: one record of the row's kind at its start;
// the bytes behind a record shorter than the largest are unused.
union SnapshotQueryData {
  MDQuerySnapshot stock;
  MDQueryIndexSnapshot index;
  MDQueryHKTSnapshot hkt;
  MDQueryOptionSnapshot option;
  MDQueryFutureSnapshot future;
  char raw[521];
};
static_assert(sizeof(SnapshotQueryData) == 521, "a snapshot row payload is 521 bytes");

// One row of a mixed snapshot answer.
struct SnapshotQueryUnion {
  uint16_t kind;  // SnapshotKind: selects the member of `data`
  SnapshotQueryData data;
};
static_assert(sizeof(SnapshotQueryUnion) == 523,
              "SnapshotQueryUnion is 523 bytes on the interface");

// K-line of a K-line query. Volume and value are decimal text, as the service
// sends them, not integers.
struct MDQueryKline {
  char security_code[32];
  uint8_t market_type;
  int64_t kline_time;
  int64_t open_price;
  int64_t high_price;
  int64_t low_price;
  int64_t close_price;
  char total_volume_trade[24];
  char total_value_trade[24];
};
static_assert(sizeof(MDQueryKline) == 121, "MDQueryKline is 121 bytes on the interface");

// Order queue at one price.
struct MDOrderQueue {
  char security_code[16];
  uint8_t market_type;
  int64_t order_time;
  char side;
  int64_t order_price;
  int64_t order_volume;
  int32_t num_of_orders;
  int32_t items;
  int64_t volume[50];  // volumes of the queued orders, in queue order
  int32_t channel_no;
  char md_stream_id[6];
};
static_assert(sizeof(MDOrderQueue) == 460, "MDOrderQueue is 460 bytes on the interface");

// One trade. Its head differs from the other records: a 32-bit market first.
struct MDTickExecution {
  int32_t market_type;
  char security_code[16];
  int64_t exec_time;
  int32_t channel_no;
  int64_t appl_seq_num;
  int64_t exec_price;
  int64_t exec_volume;
  int64_t value_trade;
  int64_t bid_appl_seq_num;
  int64_t offer_appl_seq_num;
  char side;
  char exec_type;
  char md_stream_id[6];
  int64_t biz_index;
  uint8_t variety_category;
};
static_assert(sizeof(MDTickExecution) == 97, "MDTickExecution is 97 bytes on the interface");

// One order.
struct MDTickOrder {
  char security_code[16];
  uint8_t market_type;
  int64_t appl_seq_num;
  int32_t channel_no;
  int64_t order_time;
  int64_t order_price;
  int64_t order_volume;
  char side;
  char order_type;
  char md_stream_id[6];
  char product_status[8];
  int64_t orig_order_no;
  int64_t biz_index;
};
static_assert(sizeof(MDTickOrder) == 85, "MDTickOrder is 85 bytes on the interface");

// One code-table entry.
struct MDCodeTable {
  char security_code[16];
  char symbol[32];
  char english_name[128];
  uint8_t market_type;
  char security_type[10];
  char currency[4];
};
static_assert(sizeof(MDCodeTable) == 191, "MDCodeTable is 191 bytes on the interface");

// Stock information of one security.
struct MDStockInfo {
  char security_code[16];
  char symbol[32];
  uint8_t market_type;
  char security_type[10];
  char currency[4];
  char security_status[24];
  uint64_t pre_close_price;
  uint64_t total_shares;
  uint64_t flow_shares;
  char noprofit;
  char weighted_voting_rights;
  char registration_flag;
  double eps;
  double eps_cell;
  double net_profit_ttm;
  double net_profit;
  double net_asset;
  double net_profit_recent_annual;
  double net_profit_first_quarter;
};
static_assert(sizeof(MDStockInfo) == 170, "MDStockInfo is 170 bytes on the interface");

// One ex-rights factor.
struct MDExFactorTable {
  char inner_code[16];
  char security_code[16];
  uint32_t ex_date;
  long double ex_factor;   // x87 extended precision in a 16-byte slot
  long double cum_factor;  // cumulative factor, same format
};
static_assert(sizeof(long double) == 16, "long double fields take 16 bytes on x86-64");
static_assert(sizeof(MDExFactorTable) == 68, "MDExFactorTable is 68 bytes on the interface");

// 30-day average volume. No operation delivers it (Query30AvgVolume is not
// supported); the helper kit still indexes, prints and releases it.
struct MD30AvgVolume {
  char security_code[16];
  uint8_t market_type;
  uint32_t trade_date;
  int64_t kline_time;
  int64_t volume_trade;
  int64_t avg_volume_trade;
  uint16_t days;
};
static_assert(sizeof(MD30AvgVolume) == 47, "MD30AvgVolume is 47 bytes on the interface");

// Securities information of the securities-information client; the facade's
// record of the same name has this exact layout.
struct MDCodeTableRecord {
  char security_code[32];
  uint8_t market_type;
  char symbol[128];
  char english_name[64];
  char security_type[16];
  char currency[8];
  uint8_t variety_category;
  int64_t pre_close_price;
  char underlying_security_id[16];
  char contract_type[16];
  int64_t exercise_price;
  uint32_t expire_date;
  int64_t high_limited;
  int64_t low_limited;
  char security_status[16];
  int64_t price_tick;
  int64_t buy_qty_unit;
  int64_t sell_qty_unit;
  int64_t market_buy_qty_unit;
  int64_t market_sell_qty_unit;
  int64_t buy_qty_lower_limit;
  int64_t buy_qty_upper_limit;
  int64_t sell_qty_lower_limit;
  int64_t sell_qty_upper_limit;
  int64_t market_buy_qty_lower_limit;
  int64_t market_buy_qty_upper_limit;
  int64_t market_sell_qty_lower_limit;
  int64_t market_sell_qty_upper_limit;
  uint32_t list_day;
  int64_t par_value;
  int64_t outstanding_share;
  int64_t public_float_share_quantity;
  int64_t contract_multiplier;
  char regular_share[9];
  int64_t interest;
  int64_t coupon_rate;
  char product_code[32];
  uint32_t delivery_year;
  uint32_t delivery_month;
  uint32_t create_date;
  uint32_t start_deliv_date;
  uint32_t end_deliv_date;
  uint32_t position_type;
};
static_assert(sizeof(MDCodeTableRecord) == 555, "MDCodeTableRecord is 555 bytes on the interface");

// Result of a tripartite-information query, delivered with count 1: this 24-byte
// head, then the text (`data_len` bytes and a NUL) in the same block; `data`
// points right behind the head.
struct ThirdInfoData {
  int64_t task_id;
  uint64_t data_len;
  char* data;
};
static_assert(sizeof(ThirdInfoData) == 24, "ThirdInfoData head is 24 bytes on the interface");

// ---------------------------------------------------------------------------
// Status records: the fixed part below, then in the same block the message text
// and its NUL; an empty message has msg_len 0 and error_msg at that NUL.
// ---------------------------------------------------------------------------

// Final status of a query other than a factor or tripartite-information query.
struct RspQueryStatus {
  uint16_t data_type;      // data-type number of the query module (100, 107, 10000, ...)
  char security_code[38];  // request code, with market suffix where the query has one
  int32_t error_code;      // 0 or a negative result code of the query module
  uint16_t msg_len;
  char* error_msg;
};
static_assert(sizeof(RspQueryStatus) == 54, "RspQueryStatus fixed part is 54 bytes");

// Final status of a factor query.
struct RspFactorStatus {
  char factor_type[64];
  char factor_sub_type[64];
  char factor_name[64];
  int16_t error_code;
  uint16_t msg_len;
  char* error_msg;
};
static_assert(sizeof(RspFactorStatus) == 204, "RspFactorStatus fixed part is 204 bytes");

// Final status of a tripartite-information query.
struct RspThirdInfoStatus {
  int64_t task_id;
  int32_t error_code;
  uint16_t msg_len;
  char* error_msg;
};
static_assert(sizeof(RspThirdInfoStatus) == 22, "RspThirdInfoStatus fixed part is 22 bytes");

// Values of RspTaskStatus::status. kSuccess, kFailed and kTaskCancel end a task;
// kTaskWaiting and kTaskTimeout (a stalled task) do not. An unscoped enum, so
// that `status->status == kSuccess` reads the int16_t field directly.
enum TaskStatusCode : int16_t {
  kSuccess = 0,
  kFailed = 1,
  kTaskCancel = 2,
  kTaskWaiting = 3,
  kTaskTimeout = 4,
};

// Status of a replay task.
struct RspTaskStatus {
  int64_t task_id;
  int16_t status;      // TaskStatusCode
  int16_t reserved;    // always 0
  int16_t error_code;  // replay module's result code, narrowed to 16 bits
  uint16_t msg_len;
  char* error_msg;
};
static_assert(sizeof(RspTaskStatus) == 24, "RspTaskStatus fixed part is 24 bytes");

// ---------------------------------------------------------------------------
// Requests and items the application passes in. Security codes carry no market
// suffix; the query module adds one from `market`.
// ---------------------------------------------------------------------------

struct SubscribeItem {
  uint8_t market;          // 0: all markets
  uint64_t flag;           // 0: every data type, else one data-type bit
  char security_code[32];  // empty: all codes
};
static_assert(sizeof(SubscribeItem) == 41, "SubscribeItem is 41 bytes on the interface");

struct SubFactorItem {
  char factor_type[64];
  char factor_sub_type[64];
  char factor_name[64];
};
static_assert(sizeof(SubFactorItem) == 192, "SubFactorItem is 192 bytes on the interface");

struct UpdatePassWordItem {
  char username[32];
  char old_password[64];
  char new_password[64];
};
static_assert(sizeof(UpdatePassWordItem) == 160,
              "UpdatePassWordItem is 160 bytes on the interface");

// Element of the securities-information request array.
struct SubCodeTableItem {
  uint32_t market;
  char security_code[32];
};
static_assert(sizeof(SubCodeTableItem) == 36, "SubCodeTableItem is 36 bytes on the interface");

// Element of the item arrays of ReqReplay and ReqReplayKline.
struct ReqHistoryItem {
  uint8_t market;
  char security_code[32];
};
static_assert(sizeof(ReqHistoryItem) == 33, "ReqHistoryItem is 33 bytes on the interface");

// Tick, order-queue, tick-execution and tick-order queries.
struct ReqQueryDefault {
  char security_code[32];
  uint8_t market;
  uint32_t date;        // yyyyMMdd
  uint32_t begin_time;  // HHmmssSSS
  uint32_t end_time;    // HHmmssSSS
};
static_assert(sizeof(ReqQueryDefault) == 45, "ReqQueryDefault is 45 bytes on the interface");

// Request of the function-object query forms.
struct ReqDefault {
  char security_code[32];
  uint8_t market;
  uint16_t ext_type;  // sent only with futures tick queries
  uint32_t date;
  uint32_t begin_time;
  uint32_t end_time;
};
static_assert(sizeof(ReqDefault) == 47, "ReqDefault is 47 bytes on the interface");

// K-line query. The kline_param fields are passed to the service unchanged.
struct ReqKline {
  char security_code[32];
  uint8_t market;
  uint8_t cq_flag;
  int32_t kline_param1;
  int32_t kline_param2;
  uint8_t cyc_type;  // cycle number of the requested K-line kind
  int32_t kline_param3;
  uint8_t auto_complete;  // 0 or 1
  uint32_t begin_date;
  uint32_t end_date;
  uint32_t begin_time;  // HHmm, or HHmmssSSS which the query module cuts to HHmm
  uint32_t end_time;
};
static_assert(sizeof(ReqKline) == 64, "ReqKline is 64 bytes on the interface");

// Factor query. ext_text1/ext_text2 travel into the module's request but are not
// sent.
struct ReqQueryFactor {
  char factor_type[64];
  char factor_sub_type[64];
  char factor_name[64];
  uint32_t begin_date;
  uint32_t end_date;
  uint32_t begin_time;
  uint32_t end_time;
  char ext_text1[64];
  char ext_text2[64];
};
static_assert(sizeof(ReqQueryFactor) == 336, "ReqQueryFactor is 336 bytes on the interface");

// Replay of snapshots or tick executions. `req_items` is borrowed for the call.
struct ReqReplay {
  uint16_t md_data_type;  // data-type number of the replay module, passed on unchanged
  uint32_t begin_date;
  uint32_t end_date;
  uint32_t begin_time;  // HHmmssSSS
  uint32_t end_time;    // HHmmssSSS
  uint16_t replay_speed;
  int64_t task_id;
  ReqHistoryItem* req_items;
  uint32_t item_cnt;
};
static_assert(sizeof(ReqReplay) == 40, "ReqReplay is 40 bytes on the interface");

// Replay of K-lines. `req_items` is borrowed for the call.
struct ReqReplayKline {
  uint8_t cq_flag;  // 0 to 2
  int32_t kline_param1;
  int32_t kline_param2;
  uint8_t cyc_type;
  int32_t kline_param3;
  uint8_t auto_complete;  // 0 or 1
  uint32_t begin_date;
  uint32_t end_date;
  uint32_t begin_time;  // HHmm
  uint32_t end_time;    // HHmm
  uint16_t replay_speed;
  int64_t task_id;
  ReqHistoryItem* req_items;
  uint32_t item_cnt;
};
static_assert(sizeof(ReqReplayKline) == 53, "ReqReplayKline is 53 bytes on the interface");

// Request of IOZMApi::Query30AvgVolume. The query is not supported and nothing
// reads this record; it exists so that the signature is complete.
struct Req30AvgVolume {
  char security_code[32];
  uint8_t market;
  uint32_t begin_date;  // yyyyMMdd
  uint32_t end_date;    // yyyyMMdd
};
static_assert(sizeof(Req30AvgVolume) == 41, "Req30AvgVolume is 41 bytes on the interface");

#pragma pack(pop)

// Logon summary handed by value to IOZMSpi::OnLogon once the service list is
// processed. It owns heap memory, so it is copied rather than pooled and the
// receiver releases nothing. Not packed: it never crosses a wire.
struct LogonResponse {
  // Permitted data-type codes of each kind of service, joined with '|'.
  char push_permission[128] = {};
  char query_permission[128] = {};
  char replay_permission[128] = {};
  std::vector<std::string> factor_permission;  // one text per permitted factor
};

}  // namespace ozm::wjp
