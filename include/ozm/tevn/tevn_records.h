// Records, requests, items and status records that cross the internet client's
// interface (ITEVNapi and the callback interfaces of tevn_spi.h).
//
// Every record here except LogonResponse is packed with 1-byte alignment:
// fields follow each other without padding and an array of records has the
// record size as its stride. Each size is pinned by a static_assert.
//
// Integers are little-endian (native x86-64). char[N] is text of at most N
// bytes, NUL-padded when shorter and without a NUL when it fills the field, so
// readers bound every read by the field width. A single `char` holds one
// character code. `long double` is the x87 80-bit format in a 16-byte slot.
// Prices, volumes and values are the server's integers, passed through
// unscaled (the K-line volume and value excepted, see KLine).
//
// Ownership: a record array handed to the application is one block of the
// internet client's pool holding n records back to back; the receiver returns
// the block with ITEVNapi::FreeMemory. A status record is one zero-filled
// block whose message text (NUL-terminated, `msg_len` bytes without the NUL)
// follows the fixed part in the same block; `error_msg` points at that text.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace ozm::tevn {

// Result codes of the internet client; every int result is 0 or one of these.
enum ErrorCode : int32_t {
  Success = 0,
  Failure = -100,
  UnInited = -99,
  NullSpi = -98,
  TimeoutExit = -97,
  PermissionLost = -96,
  DataEmpty = -95,
  ParameterError = -94,
  VudServerError = -93,
  FlowOverLimit = -92,
  NoLogon = -91,
  NonWorkTime = -90,
  CodeTableCacheNotAvailable = -89,
  OverMaxSubLimit = -88,
  LostConnection = -87,
  SingleMode = -86,
  OverMaxQueryLimit = -85,
  FunctionIdNull = -84,
  UserNotExist = -83,
  VerifyFailure = -82,
  ApiInterfaceUsing = -81,
};

// Market codes of `market_type` / `market`.
enum class MarketType : uint8_t {
  kNone = 0,
  kNEEQ = 2,
  kSHFE = 3,
  kCFFEX = 4,
  kDCE = 5,
  kCZCE = 6,
  kINE = 7,
  kSSE = 101,
  kSZSE = 102,
};

// Security category codes of `category_type`.
enum class CategoryType : uint8_t {
  kNone = 0,
  kStock = 1,
  kFund = 2,
  kBond = 3,
  kOption = 4,
  kIndex = 5,
  kHKT = 6,
  kFutureOption = 7,
  kCFETSRMB = 8,
  kHKEx = 9,
  kOthers = 255,
};

#pragma pack(push, 1)

// ---------------------------------------------------------------------------
// Requests and items
// ---------------------------------------------------------------------------

// Handed to ITEVNapi::Init and copied there.
// Fields start zeroed, so a field the caller forgets reads as empty.
struct Cfg {
  char server_vip[24] = {};  // gateway host name or IP text, 1 to 23 characters
  uint16_t port = 0;
  char username[32] = {};  // 1 to 31 characters
  char password[64] = {};  // 1 to 63 characters, plain text
};
static_assert(sizeof(Cfg) == 122, "Cfg is 122 bytes on the interface");

// One subscription of Subscribe / UnSubscribe.
struct SubscribeItem {
  uint8_t market_type;
  uint64_t flag;  // subscription data type, 0 to 20
  char security_code[32];
  uint8_t category_type;
};
static_assert(sizeof(SubscribeItem) == 42, "SubscribeItem is 42 bytes on the interface");

// One factor subscription; each text 1 to 63 characters, "all" a wildcard.
struct SubFactorItem {
  char factor_type[64];
  char factor_sub_type[64];
  char factor_name[64];
};
static_assert(sizeof(SubFactorItem) == 192, "SubFactorItem is 192 bytes on the interface");

// One security of a code-table list request.
struct SubCodeTableItem {
  int32_t market;
  char security_code[32];
};
static_assert(sizeof(SubCodeTableItem) == 36, "SubCodeTableItem is 36 bytes on the interface");

struct UpdatePassWordReq {
  char user_name[32];  // must equal the logged-on user name
  char old_password[64];
  char new_password[64];  // must differ from old_password
};
static_assert(sizeof(UpdatePassWordReq) == 160, "UpdatePassWordReq is 160 bytes on the interface");

struct ReqKline {
  char security_code[32];
  uint8_t market_type;
  uint8_t cq_flag;        // 0, 1 or 2
  uint8_t auto_complete;  // 0 or 1
  // 10000..10007 (1, 3, 5, 10, 15, 30, 60, 120 minutes), 10100 day, 10101
  // week, 10102 month, 10103 season, 10104 year.
  uint16_t period_type;
  uint32_t begin_date;  // YYYYMMDD
  uint32_t end_date;
  uint32_t begin_time;  // HHmm
  uint32_t end_time;
};
static_assert(sizeof(ReqKline) == 53, "ReqKline is 53 bytes on the interface");

struct ReqSnapshot {
  char security_code[32];
  uint8_t market_type;
  uint32_t date;        // YYYYMMDD
  uint32_t begin_time;  // HHmmssSSS
  uint32_t end_time;
};
static_assert(sizeof(ReqSnapshot) == 45, "ReqSnapshot is 45 bytes on the interface");

struct ReqFactor {
  char factor_type[64];
  char factor_sub_type[64];
  char factor_name[64];
  uint32_t begin_date;  // YYYYMMDD
  uint32_t end_date;
  uint32_t begin_time;  // HHmmssSSS
  uint32_t end_time;
  char reserved[128];  // never read; copied whole with the request
};
static_assert(sizeof(ReqFactor) == 336, "ReqFactor is 336 bytes on the interface");

// Result of a synchronous K-line or snapshot query. `data` is one pool block
// of `count` records of `record_size` bytes; the caller returns it with
// FreeMemory.
struct QueryData {
  uint32_t data_type;  // K-line period, or 11000 stock, 11001 index, 11002
                       // option, 11003 HK connect, 11004 futures snapshots
  uint32_t count;
  uint32_t record_size;
  void* data;
};
static_assert(sizeof(QueryData) == 20, "QueryData is 20 bytes on the interface");

// One factor text. A pushed factor is one block holding this record and its
// text right behind it; a factor query answer is an array of these in one
// block, each `data` a block of its own.
struct Factor {
  uint32_t length;
  char* data;
};
static_assert(sizeof(Factor) == 12, "Factor is 12 bytes on the interface");

// ---------------------------------------------------------------------------
// Snapshot records
// ---------------------------------------------------------------------------

struct MDSnapshot {
  uint8_t market_type;
  char security_code[16];
  uint8_t variety_category;
  int64_t orig_time;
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
static_assert(sizeof(MDSnapshot) == 450, "MDSnapshot is 450 bytes on the interface");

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
  int64_t ref_price;
  char contract_type;
  int32_t expire_date;
  char underlying_security_code[16];
  int64_t exercise_price;
};
static_assert(sizeof(MDOptionSnapshot) == 350, "MDOptionSnapshot is 350 bytes on the interface");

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

// Fields that the server may send as 9223372036854775807 (no value) hold 0
// when they come from a push.
struct MDFutureSnapshot {
  uint8_t market_type;
  char security_code[32];
  int32_t action_day;
  int64_t orig_time;
  char exchange_inst_id[31];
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
};
static_assert(sizeof(MDFutureSnapshot) == 376, "MDFutureSnapshot is 376 bytes on the interface");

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

// Same layout as MDIndexSnapshot, a type of its own.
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

struct MDAfterHourFixedPriceSnapshot {
  uint8_t market_type;
  char security_code[16];
  uint8_t variety_category;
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
  uint8_t index_market;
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

// Real-time amount limit of Hong Kong connect; no code field.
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

// Volatility control mechanism window and price band.
struct MDHKTVCM {
  uint8_t market_type;
  char security_code[16];
  int64_t orig_time;
  int64_t start_time;
  int64_t end_time;
  int64_t ref_price;
  int64_t low_price;
  int64_t high_price;
};
static_assert(sizeof(MDHKTVCM) == 65, "MDHKTVCM is 65 bytes on the interface");

struct MDSnapshotDerive {
  uint8_t market_type;
  char security_code[16];
  int64_t orig_time;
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

// One K-line bar. volume_trade is the server's volume divided by 100 and
// value_trade its value divided by 100000.
struct KLine {
  char security_code[32];
  uint8_t market_type;
  uint16_t period_type;  // 10000..10007, 10100..10104
  int64_t orig_time;
  int64_t kline_time;
  int64_t open_price;
  int64_t high_price;
  int64_t low_price;
  int64_t close_price;
  int64_t volume_trade;
  int64_t value_trade;
};
static_assert(sizeof(KLine) == 99, "KLine is 99 bytes on the interface");

// ---------------------------------------------------------------------------
// Reference data
// ---------------------------------------------------------------------------

struct CodeTableRecord {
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
static_assert(sizeof(CodeTableRecord) == 555, "CodeTableRecord is 555 bytes on the interface");

// Never delivered by this client (QueryReducedCodeTable always answers -95).
struct MDReducedCodeTable {
  char security_code[16];
  char symbol[32];
  char english_name[32];
  uint8_t market_type;
  char security_type[10];
  char currency[4];
};
static_assert(sizeof(MDReducedCodeTable) == 95, "MDReducedCodeTable is 95 bytes on the interface");

// Adjustment factors of one security for one ex-right date.
struct MDExFactorTable {
  char inner_code[16];
  char security_code[16];
  uint32_t ex_date;
  long double ex_factor;   // x87 extended precision in a 16-byte slot
  long double cum_factor;  // cumulative factor, same format
};
static_assert(sizeof(long double) == 16, "long double fields take 16 bytes on x86-64");
static_assert(sizeof(MDExFactorTable) == 68, "MDExFactorTable is 68 bytes on the interface");

// Result of a synchronous code-table list request: `count` records in one
// pool block, which the caller returns with FreeMemory.
struct CodeTableRecordList {
  uint32_t count;
  CodeTableRecord* records;
};
static_assert(sizeof(CodeTableRecordList) == 12, "CodeTableRecordList is 12 bytes");

// ---------------------------------------------------------------------------
// Status records (fixed part; the message follows in the same block)
// ---------------------------------------------------------------------------

// Final status of a K-line, snapshot, ex-factor or reduced code-table query.
struct RspQueryStatus {
  uint16_t data_type;  // for K-line queries the K-line period
  uint16_t market;
  char security_code[32];
  int32_t error_code;
  uint16_t msg_len;
  char* error_msg;
};
static_assert(sizeof(RspQueryStatus) == 50, "RspQueryStatus fixed part is 50 bytes");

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

// Tripartite-information result: this head, then the NUL-terminated JSON text
// in the same block; `data` points at the text. Delivered with count 1.
struct ThirdInfoData {
  int64_t task_id;
  uint64_t data_len;
  char* data;
};
static_assert(sizeof(ThirdInfoData) == 24, "ThirdInfoData head is 24 bytes on the interface");

// Final status of an asynchronous code-table list request that ends without
// records: this 24-byte head, then `count` entries, then the message and its
// NUL, all in one block of msg_len + 36 * count + 25 bytes.
struct RspCodeListStatus {
  uint32_t count;
  SubCodeTableItem* items;
  int16_t error_code;
  uint16_t msg_len;
  char* msg;
};
static_assert(sizeof(RspCodeListStatus) == 24, "RspCodeListStatus head is 24 bytes");

#pragma pack(pop)

// Logon summary handed by value to ITEVNspi::OnLogon. It owns heap memory, so
// it is copied rather than pooled and the receiver releases nothing. Not
// packed: it never crosses a wire.
struct LogonResponse {
  using FactorNames = std::unordered_set<std::string>;
  using FactorSubTypes = std::unordered_map<std::string, FactorNames>;
  using FactorPermission = std::unordered_map<std::string, FactorSubTypes>;

  LogonResponse() : factor_permission(10) {}

  uint64_t id = 0;  // request id of the logon that this answers
  uint32_t subscribe_limit_num = 0;
  uint64_t push_bandwidth = 0;
  uint64_t query_bandwidth = 0;
  uint64_t total_week_flow = 0;
  double used_week_flow = 0;  // gigabytes, two decimals
  char token[128] = {};
  char permission_code[128] = {};
  // factor type -> sub type -> factor names
  FactorPermission factor_permission;
  std::list<std::string> function_id_permission;
};

}  // namespace ozm::tevn
