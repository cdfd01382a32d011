// Requests, the task status, the status interface, the connection state, the
// received frame header and the result codes of the TCP replay client.
//
// Packed records follow the conventions of ozm/wjp/ozm_records.h: 1-byte
// packing, little-endian, NUL-padded text bounded by the field width.
#pragma once

#include <cstdint>
#include <functional>

#include "ozm/modules/replay/replay_service.h"

namespace ozm::modules::replay {

// The data handler of a task: (records, count, task id, data type). It runs
// on the decoding worker of the task, once per packet, and owns the record
// array from then on: it returns it with ReplayApi::FreeMemory. `data_type`
// names the record layout (ozm/modules/replay/replay_records.h).
using ReplayHandler = std::function<void(void*, uint32_t, uint64_t, uint16_t)>;

// One request item: uint8 market, then char security code[32], NUL-padded.
constexpr uint32_t kReplayItemSize = 33;

#pragma pack(push, 1)

// The fields of ReqReplay up to its handler: the fields, order and widths of
// the colocation client's ReqReplay.
struct ReqReplayFields {
  uint16_t md_data_type;  // 10201 tick executions, 10203 snapshots
  uint32_t begin_date;    // yyyyMMdd
  uint32_t end_date;      // yyyyMMdd
  uint32_t begin_time;    // HHmmssSSS
  uint32_t end_time;      // HHmmssSSS
  uint16_t replay_speed;  // not sent
  uint64_t task_id;       // non-zero: 0 marks control frames and "all tasks"
  uint8_t* req_items;     // item_cnt items of kReplayItemSize bytes, read during the call
  uint32_t item_cnt;
};
static_assert(sizeof(ReqReplayFields) == 40, "ReqReplay is 40 bytes up to its handler");

// The fields of ReqReplayKline up to its handler, as the colocation client's
// ReqReplayKline has them.
struct ReqReplayKlineFields {
  uint8_t cq_flag;        // 0 to 2, "nCQFlag"
  uint32_t cq_date;       // "nCQDate"
  uint32_t qj_flag;       // "nQJFlag"
  uint8_t cyc_type;       // K-line cycle type
  uint32_t reserved;      // neither sent nor checked
  uint8_t auto_complete;  // 0 or 1, "nAutoComplete"
  uint32_t begin_date;    // yyyyMMdd
  uint32_t end_date;      // yyyyMMdd
  uint32_t begin_time;    // HHmm
  uint32_t end_time;      // HHmm
  uint16_t replay_speed;  // not sent
  uint64_t task_id;       // non-zero
  uint8_t* req_items;     // item_cnt items of kReplayItemSize bytes, read during the call
  uint32_t item_cnt;
};
static_assert(sizeof(ReqReplayKlineFields) == 53, "ReqReplayKline is 53 bytes up to its handler");

#pragma pack(pop)

// Snapshot or tick-execution replay. The handler follows the packed fields,
// naturally aligned.
struct ReqReplay : ReqReplayFields {
  ReplayHandler replay_handler;
};

// K-line replay.
struct ReqReplayKline : ReqReplayKlineFields {
  ReplayHandler replay_handler;
};

// Values of TaskStatus::status. 0, 1 and 2 end a task; 3 and 4 do not.
enum TaskStatusValue : int16_t {
  kTaskSucceeded = 0,
  kTaskFailed = 1,
  kTaskCanceled = 2,
  kTaskInProgress = 3,
  kTaskTimedOut = 4,
};

#pragma pack(push, 1)

// One status of one task, in one block of the replay pool: the text follows
// the fixed part in the same block, NUL-terminated; `error_msg_len` excludes
// the NUL. The module frees the block as soon as OnResponseStatus returns:
// the receiver copies what it keeps.
struct TaskStatus {
  uint64_t task_id;
  int16_t status;  // TaskStatusValue
  int16_t reserved;
  int32_t error_code;  // 0 or a result code below
  uint32_t error_msg_len;
  char* error_msg;
};
static_assert(sizeof(TaskStatus) == 28, "TaskStatus fixed part is 28 bytes");

// Header of every frame the replay service sends; the body follows.
struct ReplayRspHeader {
  uint8_t version;
  uint16_t msg_type;  // 666, 667, 668 control; 700 cancel answer; task answers
  uint64_t task_id;   // 0 for control frames
  uint32_t body_len;
  uint16_t packet_count;
  uint16_t packet_num;  // from 1; equal to packet_count on the last packet
};
static_assert(sizeof(ReplayRspHeader) == 19, "ReplayRspHeader is 19 bytes on the wire");

#pragma pack(pop)

// State of the replay connection, a plain 16-bit number so that it compares
// with its values (7: logged on). 0 is the state before Init.
enum SocketStatus : uint16_t {
  kDisconnected = 2,  // no connection; the reconnect thread may try
  kConnecting = 3,    // an attempt is under way
  kConnected = 4,     // connected; the preamble and the logon go out
  kLoggedOn = 7,      // requests and heartbeats may be sent
};

// Result codes of the module (0 success).
enum ReplayResult : int32_t {
  kReplaySuccess = 0,
  kReplayCancelAck = -89,        // internal: an answer acknowledging a cancel
  kReplayDataError = -90,        // an answer that cannot be decoded
  kReplayServerError = -91,      // the server answered with a failure code
  kReplayLoggedElsewhere = -92,  // the server answered "300001"
  kReplayNotLoggedOn = -93,      // not sent: the connection is not logged on
  kReplayParamError = -94,       // refused by the request checks
  kReplayThreadBusy = -95,       // all five worker slots are taken
  kReplaySendFailed = -96,       // the connection did not take the frame
  kReplayTimeout = -97,          // the task stalled
  kReplayNullSpi = -98,          // Init without a status interface
  kReplayNotInited = -99,        // the module is not started
  kReplayFailure = -100,         // Init failed (pool, decoder, TCP client)
};

// The status interface; the caller implements it. Its operations run on the
// module's threads and must be thread-safe; they must not call
// ReplayApi::Release.
class ReplaySpi {
 public:
  // One status of one task.
  virtual void OnResponseStatus(TaskStatus const* /*status*/) {}
  // The replay connection changed state.
  virtual void OnSocketStatus(SocketStatus const& /*status*/) {}

 protected:
  ~ReplaySpi() = default;
};

}  // namespace ozm::modules::replay
