// Market-data records that the public interface hands to the application through
// the callback interfaces of hrv_spi.h. Both modes deliver these same records.
//
// Layout rules are those of hrv_types.h: 1-byte packing, little-endian integers,
// NUL-padded char[N] text without a NUL when full, and the record size as the
// stride of an array. A single `char` is a one-character flag as the services
// send it. `market_type` is a MarketType; `security_code` carries no market
// suffix.
//
// Values: prices, amounts, index values and volumes are 64-bit integers in the
// scale the market-data services deliver; the library fixes no scale and does
// not rescale them (the local platform zyl-sim sends prices x 10000), except
// the K-line volume and value described at MDKLine. Times of day and time
// stamps are 64-bit integers as the services deliver them unless a field says
// otherwise (the library converts only the K-line times noted at MDKLine);
// dates are yyyyMMdd. The first element of a price or volume array is level 1
// (best price). A field the delivering mode does not fill is 0, since every
// block is zero-filled before use. README.md, "Records", tabulates the time
// forms per mode.
//
// Ownership: a callback receives its records as one block of the library's
// record pool holding `count` records back to back; the application returns the
// block once with IHRVApi::FreeMemory. Factor texts are the exception described
// at Factor.
#pragma once

#include <cstdint>

namespace orvane::zyl {

#pragma pack(push, 1)

// ---------------------------------------------------------------------------
// Snapshots
// ---------------------------------------------------------------------------

// Level-1 stock snapshot (internet mode; levels 6 to 10 are 0 there).
struct MDSnapshotL1 {
  uint8_t market_type;
  char security_code[16];
  uint8_t variety_category;  // category of the security, as the gateway sends it
  int64_t orig_time;         // as the gateway sends it
  char trading_phase_code[8];
  int64_t pre_close_price;
  int64_t open_price;
  int64_t high_price;
  int64_t low_price;
  int64_t last_price;
  int64_t close_price;
  int64_t bid_price[10];
  int64_t bid_volume[10];
  int64_t offer_price[10];
  int64_t offer_volume[10];
  int64_t num_trades;
  int64_t total_volume_trade;
  int64_t total_value_trade;
  int64_t IOPV;
  int64_t high_limited;
  int64_t low_limited;
};
static_assert(sizeof(MDSnapshotL1) == 450, "MDSnapshotL1 is 450 bytes on the interface");

// Level-2 stock snapshot (colocation queries and replay).
struct MDSnapshotL2 {
  uint8_t market_type;
  char security_code[16];
  int64_t orig_time;  // as the query or replay service sends it
  char trading_phase_code[8];
  int64_t pre_close_price;
  int64_t open_price;
  int64_t high_price;
  int64_t low_price;
  int64_t last_price;
  int64_t close_price;
  int64_t bid_price[10];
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
static_assert(sizeof(MDSnapshotL2) == 521, "MDSnapshotL2 is 521 bytes on the interface");

struct MDIndexSnapshot {
  uint8_t market_type;
  char security_code[16];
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
static_assert(sizeof(MDIndexSnapshot) == 97, "MDIndexSnapshot is 97 bytes on the interface");

struct MDOptionSnapshot {
  uint8_t market_type;
  char security_code[16];
  int64_t orig_time;
  char trading_phase_code[8];
  int64_t total_long_position;
  int64_t total_volume_trade;
  int64_t total_value_trade;
  int64_t pre_settle_price;
  int64_t pre_close_price;
  int64_t open_price;
  int64_t auction_price;
  int64_t auction_volume;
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
  // From here on internet mode only; colocation leaves these 0.
  int64_t ref_price;
  char contract_type;
  int32_t expire_date;  // yyyyMMdd
  char underlying_security_code[16];
  int64_t exercise_price;
};
static_assert(sizeof(MDOptionSnapshot) == 350, "MDOptionSnapshot is 350 bytes on the interface");

// Hong Kong connect snapshot. Colocation leaves ref_price and the limit fields 0.
struct MDHKTSnapshot {
  uint8_t market_type;
  char security_code[16];
  int64_t orig_time;
  char trading_phase_code[8];
  int64_t total_volume_trade;
  int64_t total_value_trade;
  int64_t pre_close_price;
  int64_t nominal_price;
  int64_t high_price;
  int64_t low_price;
  int64_t last_price;
  int64_t bid_price[5];
  int64_t bid_volume[5];
  int64_t offer_price[5];
  int64_t offer_volume[5];
  int64_t ref_price;
  int64_t high_limited;
  int64_t low_limited;
  int64_t bid_price_limit_up;
  int64_t bid_price_limit_down;
  int64_t offer_price_limit_up;
  int64_t offer_price_limit_down;
};
static_assert(sizeof(MDHKTSnapshot) == 305, "MDHKTSnapshot is 305 bytes on the interface");

struct MDFutureSnapshot {
  uint8_t market_type;
  char security_code[32];
  int64_t orig_time;
  int32_t action_day;  // yyyyMMdd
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
  int32_t trading_day;  // yyyyMMdd, as action_day
  // Colocation only, from here to total_ask_volume_trade; internet leaves them 0.
  uint8_t variety_category;
  int64_t latest_volume_trade;
  int64_t init_volume_trade;
  int64_t change_volume_trade;
  int64_t bid_imply_volume;
  int64_t offer_imply_volume;
  int64_t total_bid_volume_trade;
  int64_t total_ask_volume_trade;
  char exchange_inst_id[31];  // internet only
};
static_assert(sizeof(MDFutureSnapshot) == 433, "MDFutureSnapshot is 433 bytes on the interface");

// ---------------------------------------------------------------------------
// Snapshots pushed in internet mode only
// ---------------------------------------------------------------------------

struct MDAfterHourFixedPriceSnapshot {
  uint8_t market_type;
  char security_code[16];
  char variety_category;
  int64_t orig_time;
  char trading_phase_code[8];
  int64_t close_price;
  int64_t bid_price;
  int64_t bid_volume;
  int64_t offer_price;
  int64_t offer_volume;
  int64_t pre_close_price;
  int64_t num_trades;
  int64_t total_volume_trade;
  int64_t total_value_trade;
};
static_assert(sizeof(MDAfterHourFixedPriceSnapshot) == 106,
              "MDAfterHourFixedPriceSnapshot is 106 bytes on the interface");

struct MDCSIIndexSnapshot {
  uint8_t market_type;
  char index_market;
  char security_code[16];
  int64_t orig_time;
  int64_t last_index;
  int64_t open_index;
  int64_t high_index;
  int64_t low_index;
  int64_t close_index;
  int64_t pre_close_index;
  int64_t change;
  int64_t ratio_of_change;
  int64_t total_volume_trade;
  int64_t total_value_trade;
  int64_t exchange_rate;
  char currency_symbol;
};
static_assert(sizeof(MDCSIIndexSnapshot) == 115,
              "MDCSIIndexSnapshot is 115 bytes on the interface");

struct MDCnIndexSnapshot {
  uint8_t market_type;
  char security_code[16];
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
static_assert(sizeof(MDCnIndexSnapshot) == 97, "MDCnIndexSnapshot is 97 bytes on the interface");

// Hong Kong connect real-time quota; a market-wide record without security code.
struct MDHKTRealtimeLimit {
  uint8_t market_type;
  int64_t orig_time;
  int64_t threshold_amount;
  int64_t pos_amt;
  char amount_status;
  char mkt_status[8];
};
static_assert(sizeof(MDHKTRealtimeLimit) == 34, "MDHKTRealtimeLimit is 34 bytes on the interface");

struct MDHKTProductStatus {
  uint8_t market_type;
  char security_code[16];
  int64_t orig_time;
  char trading_status1[8];
  char trading_status2[8];
};
static_assert(sizeof(MDHKTProductStatus) == 41, "MDHKTProductStatus is 41 bytes on the interface");

// Hong Kong connect volatility control mechanism.
struct MDHKTVCM {
  uint8_t market_type;
  char security_code[16];
  int64_t orig_time;
  int64_t start_time;  // the window of the control, in the gateway's time form
  int64_t end_time;
  int64_t ref_price;
  int64_t low_price;
  int64_t high_price;
};
static_assert(sizeof(MDHKTVCM) == 65, "MDHKTVCM is 65 bytes on the interface");

// ---------------------------------------------------------------------------
// K-lines, derived snapshots and factors
// ---------------------------------------------------------------------------

// One K-line bar. Queries of both modes and colocation replays leave orig_time 0.
//
// kline_time, by source:
//   colocation push     yyyyMMddHHmm in local time (the service sends seconds
//                       since 1970; the library converts them)
//   colocation query    as the service sends it (yyyyMMdd for day and longer
//                       bars, yyyyMMddHHmm for minute bars) when begin_time was
//                       HHmm; the same padded with zeros to yyyyMMddHHmmssSSS
//                       when begin_time was HHmmssSSS
//   colocation replay,  as the service sends it
//   internet push and query
//
// volume_trade and value_trade are of this bar only. Both modes divide the
// service's figures: the volume by 100 and the value by 100000, truncating
// (colocation: pushes, replays and queries; internet: pushes and queries).
struct MDKLine {
  uint8_t market_type;
  char security_code[32];
  int64_t orig_time;   // as the service sends it
  int64_t kline_time;  // see above
  int64_t open_price;
  int64_t high_price;
  int64_t low_price;
  int64_t close_price;
  int64_t volume_trade;  // service volume / 100
  int64_t value_trade;   // service value / 100000
};
static_assert(sizeof(MDKLine) == 97, "MDKLine is 97 bytes on the interface");

// Derived indicators of a snapshot. The ratios are integers in the service's
// own scale, passed through like the prices.
struct MDSnapshotDerive {
  uint8_t market_type;
  char security_code[16];
  int64_t orig_time;  // as the push service sends it
  uint64_t average_price;
  uint64_t circulation_value;
  uint64_t total_value;
  uint64_t initiative_buy_volume;
  uint64_t initiative_sell_volume;
  uint32_t turnover_rate;
  int32_t volume_ratio;
  int32_t ask_bid_ratio;
  uint32_t amplitude;
  int32_t PE_static;
  int32_t PE_dynamic;
  int32_t PE_TTM;
  int32_t PB;
  int64_t entrustment_diff;
  char initiative_flag;
};
static_assert(sizeof(MDSnapshotDerive) == 106, "MDSnapshotDerive is 106 bytes on the interface");

// One factor value: `json_data` points at its JSON text of `data_size` bytes and
// a NUL. A pushed factor is one block with the text right behind the record
// (byte 12), released once. A factor query delivers an array block plus one
// block per record's text: release every text, then the array.
struct Factor {
  uint32_t data_size;
  char* json_data;
};
static_assert(sizeof(Factor) == 12, "Factor is 12 bytes on the interface");

// ---------------------------------------------------------------------------
// Tick-by-tick records and order queues (colocation mode)
// ---------------------------------------------------------------------------

struct MDTickOrder {
  uint8_t market_type;
  char security_code[16];
  int64_t appl_seq_num;
  int32_t channel_no;
  int64_t order_time;  // as the query service sends it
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

// Unlike every other record, market_type is 32 bits wide here, and exec_time
// comes before channel_no and appl_seq_num.
struct MDTickExecution {
  int32_t market_type;
  char security_code[16];
  int64_t exec_time;  // as the query or replay service sends it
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
  uint8_t variety_category;  // 0 from a replay
};
static_assert(sizeof(MDTickExecution) == 97, "MDTickExecution is 97 bytes on the interface");

// `volume` always has 50 slots; `items` and `num_of_orders` are passed through
// as the service sends them.
struct MDOrderQueue {
  uint8_t market_type;
  char security_code[16];
  int64_t order_time;  // as the query service sends it
  char side;
  int64_t order_price;
  int64_t order_volume;
  int32_t num_of_orders;
  int32_t items;
  int64_t volume[50];
  int32_t channel_no;
  char md_stream_id[6];
};
static_assert(sizeof(MDOrderQueue) == 460, "MDOrderQueue is 460 bytes on the interface");

// ---------------------------------------------------------------------------
// Reference data
// ---------------------------------------------------------------------------

struct MDCodeTable {
  char security_code[16];
  char symbol[32];
  char english_name[128];
  uint8_t market_type;
  char security_type[10];
  char currency[4];
};
static_assert(sizeof(MDCodeTable) == 191, "MDCodeTable is 191 bytes on the interface");

// Securities information (QuerySecuritiesInfo).
struct MDCodeTableRecord {
  char security_code[32];
  uint8_t market_type;
  char symbol[128];
  char english_name[64];
  char security_type[16];
  char currency[8];
  uint8_t variety_category;  // category of the security, as the service sends it
  int64_t pre_close_price;
  char underlying_security_id[16];
  char contract_type[16];
  int64_t exercise_price;
  uint32_t expire_date;  // yyyyMMdd, as list_day and the *_date fields below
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

// No callback delivers this record; it exists for the record helper kit.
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
  double eps;  // the doubles are IEEE double precision
  double eps_cell;
  double net_profit_ttm;
  double net_profit;
  double net_asset;
  double net_profit_recent_annual;
  double net_profit_first_quarter;
};
static_assert(sizeof(MDStockInfo) == 170, "MDStockInfo is 170 bytes on the interface");

struct MDExFactorTable {
  char inner_code[16];
  char security_code[16];
  uint32_t ex_date;   // yyyyMMdd
  double ex_factor;   // single-step ex-rights factor of ex_date
  double cum_factor;  // cumulative ex-rights factor
};
static_assert(sizeof(double) == 8, "double fields take 8 bytes");
static_assert(sizeof(MDExFactorTable) == 52, "MDExFactorTable is 52 bytes on the interface");

#pragma pack(pop)

}  // namespace orvane::zyl
