// Records, requests, settings and the status interface of the TCP query client.
//
// The market-data records have exactly the packed layouts of the colocation
// records of the same names and are those very types, reused here. The requests
// carry the query's task id and have layouts of their own, so they are separate
// types even where the names match colocation requests. Packed records follow
// the conventions of ozm/wjp/ozm_records.h (1-byte packing, little-endian,
// NUL-padded text bounded by the field width).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ozm/wjp/ozm_records.h"
#include "zyl_export.h"

namespace ozm::modules::query {

using ::ozm::wjp::MDCodeTable;
using ::ozm::wjp::MDExFactorTable;
using ::ozm::wjp::MDOrderQueue;
using ::ozm::wjp::MDQueryFutureSnapshot;
using ::ozm::wjp::MDQueryHKTSnapshot;
using ::ozm::wjp::MDQueryIndexSnapshot;
using ::ozm::wjp::MDQueryKline;
using ::ozm::wjp::MDQueryOptionSnapshot;
using ::ozm::wjp::MDQuerySnapshot;
using ::ozm::wjp::MDStockInfo;
using ::ozm::wjp::MDTickExecution;
using ::ozm::wjp::MDTickOrder;
using ::ozm::wjp::SnapshotKind;
using ::ozm::wjp::SnapshotQueryData;

#pragma pack(push, 1)

// ---------------------------------------------------------------------------
// Requests; the module copies them at intake.
// ---------------------------------------------------------------------------

// Snapshot, tick-order, tick-execution, order-queue and future-tick queries.
struct ReqDefault {
  char security_code[32];  // without market suffix
  uint8_t market;          // the suffix is derived from it
  uint16_t future_arg;     // read only by the future-tick request
  int32_t date;            // yyyyMMdd
  int32_t begin_time;      // HHmmssSSS
  int32_t end_time;        // HHmmssSSS
  uint64_t task_id;
};
static_assert(sizeof(ReqDefault) == 55, "query ReqDefault is 55 bytes");

// Argument of the callback-object forms of the snapshot, tick-order,
// tick-execution and order-queue queries; converted into ReqDefault.
struct ReqQueryDefault {
  char security_code[32];
  uint8_t market;
  int32_t date;
  int32_t begin_time;
  int32_t end_time;
  uint64_t task_id;
};
static_assert(sizeof(ReqQueryDefault) == 53, "query ReqQueryDefault is 53 bytes");

// K-line query; the data type (10000..10013) follows from cyc_type.
struct ReqKline {
  char security_code[16];  // without suffix
  uint8_t market;
  uint8_t cq_flag;  // 0 to 2
  uint32_t cq_date;
  uint32_t qj_flag;
  uint8_t cyc_type;
  uint32_t cyc_param;
  uint8_t auto_complete;
  uint32_t begin_date;  // yyyyMMdd
  uint32_t end_date;    // yyyyMMdd
  // HHmm, or HHmmssSSS (more than five digits) which is cut to HHmm when sent.
  uint32_t begin_time;
  uint32_t end_time;
  uint64_t task_id;
};
static_assert(sizeof(ReqKline) == 56, "query ReqKline is 56 bytes");

// Code-table, stock-information and ex-factor queries.
struct ReqQueryCodeDefualt {
  char security_code[38];  // with market suffix; unused by the code-table query
  uint64_t task_id;
};
static_assert(sizeof(ReqQueryCodeDefualt) == 46, "ReqQueryCodeDefualt is 46 bytes");

// Factor query. factor_ext1/factor_ext2 travel with the request but are not sent.
struct ReqQueryFactor {
  char factor_type[64];
  char factor_sub_type[64];
  char factor_name[64];
  uint32_t begin_date;
  uint32_t end_date;
  uint32_t begin_time;
  uint32_t end_time;
  char factor_ext1[64];
  char factor_ext2[64];
  uint64_t task_id;
};
static_assert(sizeof(ReqQueryFactor) == 344, "query ReqQueryFactor is 344 bytes");

// Tripartite-information query of a task whose parameters were stored with
// SetThirdInfoParam.
struct ReqQueryThirdInfoDefualt {
  int64_t third_task_id;
  uint64_t task_id;
};
static_assert(sizeof(ReqQueryThirdInfoDefualt) == 16, "ReqQueryThirdInfoDefualt is 16 bytes");

// ---------------------------------------------------------------------------
// Records of this module that differ from the colocation ones.
// ---------------------------------------------------------------------------

// One row of a snapshot answer: every row is decoded into this first, and the
// function form receives an array of them.
struct SnapshotQueryUnion {
  uint16_t kind;  // SnapshotKind
  SnapshotQueryData data;
};
static_assert(sizeof(SnapshotQueryUnion) == 523, "query SnapshotQueryUnion is 523 bytes");

// One factor row. The array and every text (data_size bytes and a NUL) are
// separate pool blocks.
struct Factor {
  uint32_t data_size;
  char* json_data;
};
static_assert(sizeof(Factor) == 12, "query Factor is 12 bytes");

// Tripartite-information answer, delivered with count 1; the text and a NUL
// follow the fixed part in the same block and json_data points at it.
struct ThirdInfoData {
  int64_t task_id;
  uint64_t data_size;
  char* json_data;
};
static_assert(sizeof(ThirdInfoData) == 24, "query ThirdInfoData head is 24 bytes");

// Status records: one pool block each, the fixed part followed by the message
// text and a NUL; error_msg points at the text, msg_len excludes the NUL.

struct RspQueryStatus {
  uint16_t data_type;      // callback type of the query
  char security_code[38];  // with market suffix; empty for the code table
  int32_t error_code;
  uint16_t msg_len;
  char* error_msg;
};
static_assert(sizeof(RspQueryStatus) == 54, "query RspQueryStatus fixed part is 54 bytes");

struct RspFactorStatus {
  char factor_type[64];
  char factor_sub_type[64];
  char factor_name[64];
  int16_t error_code;  // result code narrowed to 16 bits
  uint16_t msg_len;
  char* error_msg;
};
static_assert(sizeof(RspFactorStatus) == 204, "query RspFactorStatus fixed part is 204 bytes");

struct RspThirdInfoStatus {
  int64_t third_task_id;
  int32_t error_code;
  uint16_t msg_len;
  char* error_msg;
};
static_assert(sizeof(RspThirdInfoStatus) == 22, "query RspThirdInfoStatus fixed part is 22 bytes");

#pragma pack(pop)

// ---------------------------------------------------------------------------
// Settings and status interface.
// ---------------------------------------------------------------------------

// State of the query session, reported through QuerySpi::OnSocketStatus. Plain
// numbers: a receiver compares the status with them (7 is logged on).
enum SocketStatus : uint16_t {
  kNull = 0,        // not started
  kDisConnect = 2,  // disconnected; the reconnect thread may try
  kConnecting = 3,
  kConnected = 4,  // preamble and logon sent, no answer yet
  kLogon = 7,      // logged on; queries may be sent
};
static_assert(sizeof(SocketStatus) == 2, "SocketStatus is a 16-bit state");

// Settings that start the module; the colocation core fills every field before
// each start of the query service and the module copies the record at Init.
struct QueryService {
  uint16_t timeout_minutes = 10;  // request time-out
  uint16_t port = 0;              // relay port
  char ip[24] = {};               // relay address
  int16_t decode_thread_num = 3;  // answer decoder threads
  int32_t source_from = 1;        // sent in the logon request
  int32_t query_max_points = 0;   // upper bound of the in-flight limit
  uint64_t user_channels = 0;     // channel bits; bit 35 is the query channel
  std::string channel_type = "QTCP";
  std::string service_name;
  std::string username;
  std::string password;
  std::string union_types;         // permitted data types, each followed by '%'
  std::string factor_permissions;  // "group:factors" entries, each followed by '%'
  std::vector<std::string> thirdinfo_function_ids;

  // Tag of the session's log lines: "[QTCP|name|]", or "Unknown" for a channel
  // type other than TCP, QTCP and RTCP.
  std::string GetRemark() const {
    if (channel_type != "TCP" && channel_type != "QTCP" && channel_type != "RTCP") {
      return "Unknown";
    }
    return "[" + channel_type + "|" + service_name + "|]";
  }
};

// Status interface of the module, implemented by its owner (the colocation query
// engine). OnResponseStatus runs on the module's request worker, answer decoders
// and time-out supervision, and on the caller's thread for a query refused at
// intake; OnSocketStatus on the session client's threads. The module never
// deletes its owner through this interface, hence no virtual destructor; the
// protected one keeps anyone else from doing so.
class ZYL_API QuerySpi {
 public:
  // The query with this task id has ended; the owner may drop what it keeps for
  // it.
  virtual void OnResponseStatus(uint64_t /*task_id*/) {}
  virtual void OnSocketStatus(const SocketStatus& /*status*/) {}

 protected:
  ~QuerySpi() = default;
};

}  // namespace ozm::modules::query
