// Settings, requests, items and number sets of the public interface IHRVApi, and
// the small records it hands back besides market data: the logon summary block,
// the status records of queries and replay tasks, and the tripartite result.
//
// Every record here is packed with 1-byte alignment: fields follow each other
// without padding, integers are little-endian (native x86-64), and an item array
// has the record size as its stride. The application and the library exchange
// these records as raw memory, so each size is pinned by a static_assert.
//
// char[N] is text of at most N bytes, NUL-padded when shorter and without a NUL
// when it fills the field, so a reader bounds every read by the field width.
// Dates are yyyyMMdd; times of day are HHmmssSSS unless a field says otherwise.
//
// Ownership: requests and items belong to the application; the library reads
// them during the call and keeps no pointer to them afterwards. LogonResponse,
// the status records and ThirdInfoData are blocks of the library's record pool:
// the receiver returns each block once with IHRVApi::FreeMemory. Their text
// lies in the same block, behind the fixed part, so one release frees both.
#pragma once

#include <cstdint>

namespace orvane::zyl {

// ---------------------------------------------------------------------------
// Number sets. Unscoped enums with fixed underlying types, so that a value goes
// straight into the integer field or result it names.
// ---------------------------------------------------------------------------

// The mode given to IHRVApi::Init.
enum ApiMode : uint16_t {
  kColocationMode = 1,  // binary protocols over TCP through the colocation relay
  kInternetMode = 2,    // JSON over WebSocket with TLS to the gateway
};

// Result of every IHRVApi operation: 0 success, otherwise one of these. Codes
// the facade does not return itself arrive translated from the client of the
// current mode.
enum ErrorCode : int32_t {
  kSuccess = 0,
  kFailure = -100,      // Init: the client of the mode did not start
  kUnInited = -99,      // any operation before Init
  kNullSpi = -98,       // Init without callback object
  kParamIllegal = -97,  // a request item or argument the facade refuses
  kNetError = -96,
  kPermissionError = -95,
  kLogonFailed = -94,
  kAllocateMemoryFailed = -93,
  kChannelError = -92,
  kOverLoad = -91,
  kLogoned = -90,
  kVudError = -89,
  kNonQueryTimePeriod = -88,
  kDbAndCodeTableNoCode = -87,
  kIllegalMode = -86,  // Init with a mode other than 1 or 2; operation absent in this mode
  kThreadBusy = -85,
  kParseDataError = -84,
  kTimeout = -83,
  kFlowOverLimit = -82,
  kCodeTableCacheNotAvailable = -81,
  kOverMaxSubLimit = -80,
  kLostConnection = -79,
  kOverMaxQueryLimit = -78,
  kFunctionIdNull = -77,
  kDataEmpty = -76,
  kUserNotExist = -75,
  kVerifyFailure = -74,
  kApiInterfaceUsing = -73,
};

// SubscribeItem::flag. Colocation mode accepts kAll to kSnapshotDerive, internet
// mode every value.
enum SubscribeDataType : uint32_t {
  kAll = 0,
  k1MinKline = 1,
  k3MinKline = 2,
  k5MinKline = 3,
  k10MinKline = 4,
  k15MinKline = 5,
  k30MinKline = 6,
  k60MinKline = 7,
  k120MinKline = 8,
  kSnapshotDerive = 9,
  kSnapshot = 10,
  kOptionSnapshot = 11,
  kHKTSnapshot = 12,
  kIndexSnapshot = 13,
  kAfterHourFixedPriceSnapshot = 14,
  kCSIIndexSnapshot = 15,
  kCnIndexSnapshot = 16,
  kHKTRealtimeLimit = 17,
  kHKTProductStatus = 18,
  kHKTVCM = 19,
  kFutureSnapshot = 20,
};

// K-line type: `cyc_type` of the K-line requests and the type argument of the
// K-line callbacks.
enum KlineType : uint16_t {
  MD1MinKline = 10000,
  MD3MinKline = 10001,
  MD5MinKline = 10002,
  MD10MinKline = 10003,
  MD15MinKline = 10004,
  MD30MinKline = 10005,
  MD60MinKline = 10006,
  MD120MinKline = 10007,
  MDDayKline = 10008,
  MDWeekKline = 10009,
  MDMonthKline = 10010,
  MDSeasonKline = 10011,
  MDYearKline = 10012,
};

// ReqReplay::data_type. K-line replay has a request of its own, ReqReplayKline.
enum ReplayDataType : uint16_t {
  kReplayTickExecution = 10013,
  kReplaySnapshot = 10014,  // level-2 snapshots
};

// `market` of requests and items, `market_type` of records.
enum MarketType : uint8_t {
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

// Channel bits of Cfg::channel_mode (colocation mode); other bits are ignored.
// The bits are the channels the logon asks the platform for; the client then
// starts every service the logon answer lists, whichever bits were set. A bit
// left out therefore matters only where the platform leaves that service out
// of its answer (zyl-sim lists all three whatever the bits): without a push
// service nothing is pushed (subscriptions are still taken), and without a
// query or replay service those calls are refused (log line "tcp query
// instance is not created." or "tcp replay instance is not created.").
// kChannelModeRtcp also makes Init wait, once the services have started, up
// to 30 s for the query or the replay client to log on, and fail with -100
// ("RTCP channel init timeout.") when neither does; without it Init returns as
// soon as one service has started.
inline constexpr uint64_t kChannelModeTcp = uint64_t{1} << 33;   // push ("TCP")
inline constexpr uint64_t kChannelModeQtcp = uint64_t{1} << 35;  // query ("QTCP")
inline constexpr uint64_t kChannelModeRtcp = uint64_t{1} << 36;  // replay ("RTCP")

#pragma pack(push, 1)

// ---------------------------------------------------------------------------
// Settings and requests the application fills.
// ---------------------------------------------------------------------------

// Configuration passed to IHRVApi::Init. Internet mode reads only the first four
// fields.
struct Cfg {
  char server_vip[24];  // colocation: the relay every connection goes through; internet: gateway
  uint16_t port;        // host byte order
  char username[32];
  char password[64];      // clear text; the library never logs it
  uint64_t channel_mode;  // kChannelMode* bits (above: what a bit left out does)
  // Answer decoder threads of the query client; it keeps the value within 3..16.
  uint16_t query_thread_num;
  // Time-out of one query request; the query client keeps it within 1..10.
  uint16_t query_timeout_minutes;
  // Query points, from which the query client derives its limit of requests in
  // flight: the value itself, kept within 100..3000, when it does not exceed the
  // query points the service list grants; otherwise a warning and 90 % of the
  // service's points, kept within the same range.
  uint16_t query_points;
};
static_assert(sizeof(Cfg) == 136, "Cfg is 136 bytes on the interface");

// Entry of Subscribe and UnSubscribe.
struct SubscribeItem {
  uint8_t market;          // MarketType
  uint64_t flag;           // SubscribeDataType; only the low 32 bits are read
  char security_code[32];  // without market suffix
  // Variety category; only the internet client receives it. Values: the
  // CategoryType codes of ozm/tevn/tevn_records.h (0 none, 1 stock, 2 fund,
  // 3 bond, ...); an item with another value is skipped with a warning. Stock
  // snapshots (kSnapshot) and after-hours fixed-price snapshots need 0 to 3, as
  // the market allows; the other data types but kAll are sent with 0 whatever
  // is given.
  uint8_t category_type;
};
static_assert(sizeof(SubscribeItem) == 42, "SubscribeItem is 42 bytes on the interface");

// Entry of SubFactor and UnSubFactor.
struct SubFactorItem {
  char factor_type[64];
  char factor_sub_type[64];
  char factor_name[64];
};
static_assert(sizeof(SubFactorItem) == 192, "SubFactorItem is 192 bytes on the interface");

// One security of QuerySecuritiesInfo, and of the code-list status of internet
// mode.
struct SubCodeTableItem {
  int32_t market;  // MarketType
  char security_code[32];
};
static_assert(sizeof(SubCodeTableItem) == 36, "SubCodeTableItem is 36 bytes on the interface");

// One security of a replay.
struct ReqHistoryItem {
  uint8_t market;  // MarketType
  char security_code[32];
};
static_assert(sizeof(ReqHistoryItem) == 33, "ReqHistoryItem is 33 bytes on the interface");

// Request of QuerySnapshot, QueryOrderQueue, QueryTickExecution and
// QueryTickOrder.
// Both modes: date yyyyMMdd, times HHmmssSSS (93000000 is 09:30:00.000).
struct ReqDefault {
  char security_code[32];  // without market suffix
  char reserved[6];        // not read by the library
  uint8_t market;          // MarketType
  uint32_t date;           // yyyyMMdd
  uint32_t begin_time;     // HHmmssSSS
  uint32_t end_time;       // HHmmssSSS
};
static_assert(sizeof(ReqDefault) == 51, "ReqDefault is 51 bytes on the interface");

// Request of QueryKline. Fields marked "colocation only" are dropped by the
// internet client; their meaning belongs to the services behind the clients.
// Dates are yyyyMMdd. Times: colocation accepts HHmm (930) or HHmmssSSS
// (93000000), and the form of begin_time sets the form of the answer's
// kline_time (see MDKLine in hrv_records.h); internet accepts HHmm only and
// refuses HHmmssSSS with -97 and a log line naming the field ("QueryKline
// begin_time <93000000> is not a time HHmm").
struct ReqKline {
  char security_code[32];  // without market suffix
  char reserved[6];        // not read by the library
  uint8_t market;          // MarketType
  uint8_t cq_flag;         // ex-rights adjustment
  uint32_t cq_date;        // goes with cq_flag; colocation only
  uint32_t qj_flag;        // colocation only
  uint16_t cyc_type;       // KlineType
  uint32_t cyc_param;      // colocation only
  uint8_t auto_complete;   // non-zero: fill in empty K-lines
  uint32_t begin_date;     // yyyyMMdd
  uint32_t end_date;       // yyyyMMdd
  uint32_t begin_time;     // HHmm; colocation also HHmmssSSS
  uint32_t end_time;       // in the form of begin_time
};
static_assert(sizeof(ReqKline) == 71, "ReqKline is 71 bytes on the interface");

// Request of QueryFactor. Both modes: one day only (begin_date equal to
// end_date), times HHmmssSSS.
struct ReqFactor {
  char factor_type[64];
  char factor_sub_type[64];
  char factor_name[64];
  uint32_t begin_date;   // yyyyMMdd
  uint32_t end_date;     // yyyyMMdd, equal to begin_date
  uint32_t begin_time;   // HHmmssSSS
  uint32_t end_time;     // HHmmssSSS
  char factor_ext1[64];  // handed to the colocation client unchanged; internet ignores it
  char factor_ext2[64];  // as factor_ext1
};
static_assert(sizeof(ReqFactor) == 336, "ReqFactor is 336 bytes on the interface");

// Request of ReplayRequest (colocation only). `items` is borrowed for the call.
struct ReqReplay {
  uint16_t data_type;     // ReplayDataType
  int32_t begin_date;     // yyyyMMdd
  int32_t end_date;       // yyyyMMdd
  int32_t begin_time;     // HHmmssSSS, the window of every day of the range
  int32_t end_time;       // HHmmssSSS
  uint16_t replay_speed;  // handed to the colocation client unchanged
  int64_t task_id;        // normally from IHRVApi::GetTaskID
  ReqHistoryItem* items;
  uint32_t item_cnt;
};
static_assert(sizeof(ReqReplay) == 40, "ReqReplay is 40 bytes on the interface");

// Request of ReplayKline (colocation only). `items` is borrowed for the call.
struct ReqReplayKline {
  uint8_t cq_flag;
  int32_t cq_date;
  int32_t qj_flag;
  uint16_t cyc_type;  // KlineType
  int32_t cyc_param;
  uint8_t auto_complete;
  int32_t begin_date;  // yyyyMMdd
  int32_t end_date;    // yyyyMMdd
  int32_t begin_time;  // HHmm (K-line replays take minutes)
  int32_t end_time;    // HHmm
  uint16_t replay_speed;
  int64_t task_id;  // normally from IHRVApi::GetTaskID
  ReqHistoryItem* items;
  uint32_t item_cnt;
};
static_assert(sizeof(ReqReplayKline) == 54, "ReqReplayKline is 54 bytes on the interface");

// Request of UpdatePassWord; both clients receive all 160 bytes unchanged.
struct UpdatePassWordReq {
  char username[32];
  char old_password[64];
  char new_password[64];
};
static_assert(sizeof(UpdatePassWordReq) == 160, "UpdatePassWordReq is 160 bytes on the interface");

// ---------------------------------------------------------------------------
// Records the library hands back besides market data. Each is one pool block:
// the fixed part below, then in the same block its text (and items) ending with
// a NUL; the pointer fields point into that same block.
// ---------------------------------------------------------------------------

// Logon summary of IHRVSpi::OnLogon: this 14-byte head, then the JSON document
// of `data_size` bytes and a NUL at byte 14.
struct LogonResponse {
  uint16_t mode;       // ApiMode
  uint32_t data_size;  // document length without the NUL
  char* json_data;     // byte 14 of this block
};
static_assert(sizeof(LogonResponse) == 14, "LogonResponse head is 14 bytes on the interface");

// Final status of a query: this 261-byte fixed part, then the items (36 bytes
// each, code-list status of internet mode only), then the message text of
// `msg_len` bytes and a NUL. Each kind fills only its own fields; the rest are 0.
struct RspQueryStatus {
  int32_t error_code;  // ErrorCode
  int16_t msg_len;
  char* error_msg;  // the message text in this block
  // Query statuses. Colocation: the colocation client's data type of the query;
  // internet: the KlineType of a K-line query, else 0.
  uint16_t data_type;
  uint8_t market;
  char security_code[32];
  // Factor statuses: as in the request.
  char factor_type[64];
  char factor_sub_type[64];
  char factor_name[64];
  // Code-list status of internet mode: `items` points to byte 261 of this block.
  uint32_t item_count;
  SubCodeTableItem* items;
  int64_t task_id;  // tripartite statuses: the tripartite task id
};
static_assert(sizeof(RspQueryStatus) == 261, "RspQueryStatus fixed part is 261 bytes");

// Factor and tripartite statuses share the query status layout; they are types
// of their own so that each callback names the status it receives.
struct RspFactorStatus : RspQueryStatus {};
static_assert(sizeof(RspFactorStatus) == 261, "RspFactorStatus fixed part is 261 bytes");

struct RspThirdInfoStatus : RspQueryStatus {};
static_assert(sizeof(RspThirdInfoStatus) == 261, "RspThirdInfoStatus fixed part is 261 bytes");

// State of a replay task: this 24-byte head, then the message text of `msg_len`
// bytes and a NUL at byte 24.
struct RspTaskStatus {
  int64_t task_id;
  // 0 success, 1 failed, 2 cancelled: these end the task. 3 waiting, 4 timed out
  // and requested again.
  uint16_t status;
  uint16_t status_ext;
  int16_t error_code;  // ErrorCode
  uint16_t msg_len;
  char* error_msg;  // byte 24 of this block
};
static_assert(sizeof(RspTaskStatus) == 24, "RspTaskStatus head is 24 bytes on the interface");

// One result of a tripartite query: this 24-byte head, then `data_size` bytes of
// data and a NUL at byte 24.
struct ThirdInfoData {
  int64_t task_id;  // the tripartite task id
  int64_t data_size;
  char* json_data;  // byte 24 of this block
};
static_assert(sizeof(ThirdInfoData) == 24, "ThirdInfoData head is 24 bytes on the interface");

#pragma pack(pop)

}  // namespace orvane::zyl
