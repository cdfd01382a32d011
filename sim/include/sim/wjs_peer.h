// The platform's securities-information service, speaking its protocol byte
// for byte, behind the relay (service type 5).
//
// Client to service (all integers little-endian):
//
//   offset size
//   0      1    version, 1
//   1      2    1
//   3      4    body length: bytes after this 15-byte header
//   7      8    task id (0 in a heartbeat)
//   15     ...  items: {uint16 msg_type, uint16 msg_len, uint32 msg_cnt} and
//               msg_cnt records of msg_len bytes each
//
//   heartbeat: one item {4, 0, 1}, no payload (23 bytes in all)
//   request:   one item {10, 36 x n, 1} whose one record is n entries of
//              {uint32 market, char[32] security code}
//
// Service to client:
//
//   offset size
//   0      7    the service's own bytes; the client does not read them
//   7      4    body length: bytes after this 19-byte header
//   11     8    task id of the request answered
//   19     ...  items as above: {10, 555, n} and n code-table records of 555
//               bytes, or heartbeats {4, len, cnt}
//
// The relay has consumed the 17-byte preamble before the peer sees a
// connection, so the peer reads frames from the first byte. It records every
// frame the client sends and answers each request as its script says: with
// records (one per requested security unless the script names its own),
// twice, under a task id nobody asked for, or not at all. It answers
// heartbeats with a heartbeat (on by default) and can refuse new
// connections. Tests send further frames with the builders below, whole,
// split at any byte or several in one write.
//
// Threads: hooks run on the loop thread; everything public is safe from any
// thread. mu_ guards the scripts and the records.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/connection.h"
#include "sim/peer.h"

namespace sim {

namespace wjs {

constexpr size_t kRequestHeaderSize = 15;
constexpr size_t kAnswerHeaderSize = 19;
constexpr size_t kItemHeaderSize = 8;
constexpr size_t kEntrySize = 36;
constexpr size_t kRecordSize = 555;
// A client frame announcing more than this is treated as garbage.
constexpr uint32_t kMaxFrameBody = 64u << 20;

enum MsgType : uint16_t {
  kHeartbeat = 4,
  kCodeTable = 10,
};

}  // namespace wjs

// One security of a request.
struct WjsEntry {
  uint32_t market = 0;
  Bytes code_field;  // the 32 bytes as sent
  std::string code;  // up to the first NUL of the field
};

// One frame the client sent.
struct WjsRequest {
  size_t connection = 0;  // index of the connection, 0 first
  Bytes frame;            // the whole frame, header included
  uint8_t version = 0;
  uint16_t fixed = 0;
  uint32_t body_length = 0;
  uint64_t task_id = 0;
  // Of the frame's first item.
  uint16_t msg_type = 0;
  uint16_t msg_len = 0;
  uint32_t msg_cnt = 0;
  std::vector<WjsEntry> entries;  // of a request (msg_type 10)
  // More than one item, an item running past the body, or entries that do
  // not divide into 36-byte entries.
  bool malformed = false;
};

// The fields of a code-table record the tests look at, at their wire
// offsets; every other byte is 0.
struct WireCodeTableRecord {
  std::string security_code;    // offset 0, char[32]
  uint8_t market_type = 0;      // 32
  std::string symbol;           // 33, char[128]
  std::string english_name;     // 161, char[64]
  std::string security_type;    // 225, char[16]
  std::string currency;         // 241, char[8]
  int64_t pre_close_price = 0;  // 250
  uint32_t expire_date = 0;     // 298
  int64_t price_tick = 0;       // 334
  uint32_t list_day = 0;        // 438
  std::string product_code;     // 499, char[32]
  uint32_t position_type = 0;   // 551, the last 4 bytes
};

// What the peer does with one request.
struct WjsScript {
  enum class Reply {
    kRecords,    // one answer under the request's task id
    kTwice,      // the same answer twice, in separate writes
    kUnknownId,  // the answer under `unknown_task_id` instead
    kSilent,     // nothing
    kClose,      // close the connection
  };
  Reply reply = Reply::kRecords;
  // 555-byte records to answer with; none: one record per requested
  // security, carrying its code and market.
  std::optional<std::vector<Bytes>> records;
  uint64_t unknown_task_id = 0xFFFFFFFFFFFFFFFFULL;
  // Offsets at which the answer is cut into separate writes; empty: one.
  std::vector<size_t> cuts;
};

class WjsPeer : public Peer {
 public:
  explicit WjsPeer(Loop& loop);
  ~WjsPeer() override;

  // The script for every request without one of its own, and scripts for
  // the next requests, one each in order.
  void SetDefaultScript(const WjsScript& script);
  void QueueScript(const WjsScript& script);
  // Answers every heartbeat with a heartbeat (default on).
  void SetEchoHeartbeats(bool echo);
  // New connections are closed as soon as they arrive (counted, not kept).
  void SetRefuseConnections(bool refuse);

  // Requests (msg_type 10) in arrival order.
  std::vector<WjsRequest> Requests() const;
  bool WaitForRequests(size_t count, Millis timeout) const;
  // Heartbeat frames received, on all connections.
  size_t heartbeats() const;
  bool WaitForHeartbeats(size_t count, Millis timeout) const;
  size_t malformed_frames() const;
  size_t refused_connections() const;

  // The newest connection; null before the first.
  std::shared_ptr<Connection> Latest() const;

  // Builders of what the service sends. `filler` goes into the 7 bytes the
  // client does not read.
  static Bytes Frame(uint64_t task_id, const Bytes& items, char filler = '\xEE');
  // A frame header announcing `body_length` bytes, with no body.
  static Bytes FrameHeader(uint64_t task_id, uint32_t body_length);
  static Bytes Item(uint16_t msg_type, uint16_t msg_len, uint32_t msg_cnt, const Bytes& payload);
  static Bytes CodeTableItem(const std::vector<Bytes>& records,
                             uint16_t record_length = wjs::kRecordSize);
  static Bytes HeartbeatItem();
  static Bytes Record(const WireCodeTableRecord& record);
  // A 555-byte record of bytes that differ from record to record and from
  // byte to byte, for checks that the client copies byte for byte.
  static Bytes PatternRecord(uint32_t seed);

 protected:
  void OnConnection(const std::shared_ptr<Connection>& conn) override;
  void OnData(const std::shared_ptr<Connection>& conn) override;

 private:
  // Loop thread: answers what the script says for one recorded request.
  void React(const std::shared_ptr<Connection>& conn, const WjsRequest& request);

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::map<const Connection*, size_t> index_of_;
  std::vector<WjsRequest> requests_;
  size_t heartbeats_ = 0;
  size_t malformed_frames_ = 0;
  size_t refused_ = 0;
  WjsScript default_script_;
  std::deque<WjsScript> scripts_;
  bool echo_heartbeats_ = true;
  bool refuse_ = false;
};

}  // namespace sim
