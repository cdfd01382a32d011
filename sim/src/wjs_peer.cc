/*
 * Plays the code-table server for tests. OnData splits each connection's stream into frames made
 * of a request header plus the declared body, parses the one item each frame carries, and records
 * it as a WjsRequest. For a well-formed code-table request, React answers from the next queued
 * WjsScript or from the default one. Heartbeats are counted, and optionally echoed, instead of
 * recorded. Shared state is under mu_, and waiters are woken through cv_.
 */
#include "sim/wjs_peer.h"

#include <algorithm>
#include <utility>

#include "wire_bytes.h"

namespace sim {
namespace {

using wire_bytes::GetLe;
using wire_bytes::PutLe;
using wire_bytes::PutText;

}  // namespace

WjsPeer::WjsPeer(Loop& loop) : Peer(loop) {}

WjsPeer::~WjsPeer() { Stop(); }

void WjsPeer::SetDefaultScript(const WjsScript& script) {
  std::lock_guard<std::mutex> lock(mu_);
  default_script_ = script;
}

void WjsPeer::QueueScript(const WjsScript& script) {
  std::lock_guard<std::mutex> lock(mu_);
  scripts_.push_back(script);
}

void WjsPeer::SetEchoHeartbeats(bool echo) {
  std::lock_guard<std::mutex> lock(mu_);
  echo_heartbeats_ = echo;
}

void WjsPeer::SetRefuseConnections(bool refuse) {
  std::lock_guard<std::mutex> lock(mu_);
  refuse_ = refuse;
}

std::vector<WjsRequest> WjsPeer::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

bool WjsPeer::WaitForRequests(size_t count, Millis timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

size_t WjsPeer::heartbeats() const {
  std::lock_guard<std::mutex> lock(mu_);
  return heartbeats_;
}

bool WjsPeer::WaitForHeartbeats(size_t count, Millis timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return heartbeats_ >= count; });
}

size_t WjsPeer::malformed_frames() const {
  std::lock_guard<std::mutex> lock(mu_);
  return malformed_frames_;
}

size_t WjsPeer::refused_connections() const {
  std::lock_guard<std::mutex> lock(mu_);
  return refused_;
}

// Returns the most recently listed connection, or null when there are none.
std::shared_ptr<Connection> WjsPeer::Latest() const {
  const auto connections = Connections();
  return connections.empty() ? nullptr : connections.back();
}

Bytes WjsPeer::FrameHeader(uint64_t task_id, uint32_t body_length) {
  // Bytes not written below stay 0xEE. Body length is a u32 at 7 and task id a u64 at 11; bytes 0
  // to 6 are left for Frame.
  Bytes header(wjs::kAnswerHeaderSize, '\xEE');
  PutLe<uint32_t>(header, 7, body_length);
  PutLe<uint64_t>(header, 11, task_id);
  return header;
}

Bytes WjsPeer::Frame(uint64_t task_id, const Bytes& items, char filler) {
  Bytes frame = FrameHeader(task_id, static_cast<uint32_t>(items.size()));
  std::fill(frame.begin(), frame.begin() + 7, filler);
  return frame + items;
}

// OnData treats a request item as well formed only when msg_len * msg_cnt equals the payload size.
Bytes WjsPeer::Item(uint16_t msg_type, uint16_t msg_len, uint32_t msg_cnt, const Bytes& payload) {
  Bytes item(wjs::kItemHeaderSize, '\0');
  PutLe<uint16_t>(item, 0, msg_type);
  PutLe<uint16_t>(item, 2, msg_len);
  PutLe<uint32_t>(item, 4, msg_cnt);
  return item + payload;
}

Bytes WjsPeer::CodeTableItem(const std::vector<Bytes>& records, uint16_t record_length) {
  Bytes payload;
  for (const Bytes& record : records) {
    // Each record is cut or zero-padded to record_length, so the payload is records.size() *
    // record_length bytes, matching msg_len and msg_cnt.
    Bytes cut = record.substr(0, record_length);
    cut.resize(record_length, '\0');
    payload += cut;
  }
  return Item(wjs::kCodeTable, record_length, static_cast<uint32_t>(records.size()), payload);
}

Bytes WjsPeer::HeartbeatItem() { return Item(wjs::kHeartbeat, 0, 1, Bytes()); }

Bytes WjsPeer::Record(const WireCodeTableRecord& record) {
  // Fields sit at fixed offsets in a zeroed buffer, with text cut to its width and gaps left zero.
  // Integers are little-endian, e.g. pre_close_price fills bytes 250 to 257.
  Bytes out(wjs::kRecordSize, '\0');
  PutText(out, 0, record.security_code, 32);
  out[32] = static_cast<char>(record.market_type);
  PutText(out, 33, record.symbol, 128);
  PutText(out, 161, record.english_name, 64);
  PutText(out, 225, record.security_type, 16);
  PutText(out, 241, record.currency, 8);
  PutLe<int64_t>(out, 250, record.pre_close_price);
  PutLe<uint32_t>(out, 298, record.expire_date);
  PutLe<int64_t>(out, 334, record.price_tick);
  PutLe<uint32_t>(out, 438, record.list_day);
  PutText(out, 499, record.product_code, 32);
  PutLe<uint32_t>(out, 551, record.position_type);
  return out;
}

Bytes WjsPeer::PatternRecord(uint32_t seed) {
  // The same seed always gives the same bytes; each byte is the top byte of a linear congruential
  // state.
  Bytes out(wjs::kRecordSize, '\0');
  uint32_t state = seed * 2654435761u + 1;
  for (char& byte : out) {
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 24);
  }
  return out;
}

void WjsPeer::OnConnection(const std::shared_ptr<Connection>& conn) {
  bool refuse = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    refuse = refuse_;
    // A refused connection still gets an index and is counted. It is aborted once the lock is
    // released.
    if (refuse) ++refused_;
    // Adopt has already listed the connection.
    index_of_[conn.get()] = ConnectionCount() - 1;
  }
  if (refuse) conn->Abort();
}

void WjsPeer::OnData(const std::shared_ptr<Connection>& conn) {
  while (!conn->closed()) {
    const Bytes pending = conn->Pending();
    // Request header: version byte at 0, u16 at 1, body length u32 at 3, task id u64 at 7.
    if (pending.size() < wjs::kRequestHeaderSize) return;
    const auto body_length = GetLe<uint32_t>(pending, 3);
    // An oversized body is never waited for. The frame counts as malformed and the connection is
    // aborted with nothing recorded.
    if (body_length > wjs::kMaxFrameBody) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        ++malformed_frames_;
      }
      conn->Abort();
      return;
    }
    const size_t frame_size = wjs::kRequestHeaderSize + body_length;
    // Waits for the rest of the frame. The loop also ends once the connection closes, e.g. after
    // React aborts it.
    if (pending.size() < frame_size) return;
    conn->Consume(frame_size);

    WjsRequest request;
    request.frame = pending.substr(0, frame_size);
    request.version = static_cast<uint8_t>(request.frame[0]);
    request.fixed = GetLe<uint16_t>(request.frame, 1);
    request.body_length = body_length;
    request.task_id = GetLe<uint64_t>(request.frame, 7);
    // A body too short for an item header is recorded as malformed, with no item fields parsed.
    if (body_length < wjs::kItemHeaderSize) {
      request.malformed = true;
    } else {
      const size_t item = wjs::kRequestHeaderSize;
      request.msg_type = GetLe<uint16_t>(request.frame, item);
      request.msg_len = GetLe<uint16_t>(request.frame, item + 2);
      request.msg_cnt = GetLe<uint32_t>(request.frame, item + 4);
      // Computed in 64 bits, because 65535 * 4294967295 would overflow 32.
      const uint64_t payload = uint64_t{request.msg_len} * request.msg_cnt;
      // Exactly one item per frame.
      request.malformed = payload != body_length - wjs::kItemHeaderSize;
      if (!request.malformed && request.msg_type == wjs::kCodeTable) {
        const Bytes entries = request.frame.substr(item + wjs::kItemHeaderSize);
        // A trailing partial entry marks the request malformed, but the complete entries before it
        // are still parsed.
        request.malformed = entries.size() % wjs::kEntrySize != 0;
        for (size_t at = 0; at + wjs::kEntrySize <= entries.size(); at += wjs::kEntrySize) {
          WjsEntry entry;
          entry.market = GetLe<uint32_t>(entries, at);
          entry.code_field = entries.substr(at + 4, 32);
          entry.code = entry.code_field.substr(0, entry.code_field.find('\0'));
          request.entries.push_back(std::move(entry));
        }
      }
    }

    bool echo = false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      const auto index = index_of_.find(conn.get());
      // Connections missing from index_of_ are attributed to index 0.
      request.connection = index != index_of_.end() ? index->second : 0;
      if (request.malformed) ++malformed_frames_;
      // Heartbeats never appear in Requests(). A heartbeat whose payload check failed still bumps
      // the counter.
      if (request.msg_type == wjs::kHeartbeat) {
        ++heartbeats_;
        echo = echo_heartbeats_;
      } else {
        requests_.push_back(request);
      }
    }
    cv_.notify_all();
    // The echo is sent after the lock is released, with task id 0.
    if (echo) conn->Send(Frame(0, HeartbeatItem()));
    if (request.msg_type == wjs::kCodeTable && !request.malformed) React(conn, request);
  }
}

void WjsPeer::React(const std::shared_ptr<Connection>& conn, const WjsRequest& request) {
  WjsScript script;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Each code-table request consumes one queued script, oldest first. With the queue empty, the
    // default script applies every time.
    if (scripts_.empty()) {
      script = default_script_;
    } else {
      script = std::move(scripts_.front());
      scripts_.pop_front();
    }
  }
  if (script.reply == WjsScript::Reply::kSilent) return;
  if (script.reply == WjsScript::Reply::kClose) {
    // kClose ends the connection through Abort and sends nothing.
    conn->Abort();
    return;
  }
  std::vector<Bytes> records;
  // Without script records, each requested entry is echoed with its code and market, and code
  // 600000 gets the symbol "SYM-600000".
  if (script.records) {
    records = *script.records;
  } else {
    for (const WjsEntry& entry : request.entries) {
      WireCodeTableRecord record;
      record.security_code = entry.code;
      record.market_type = static_cast<uint8_t>(entry.market);
      record.symbol = "SYM-" + entry.code;
      records.push_back(Record(record));
    }
  }
  // kUnknownId answers under script.unknown_task_id instead of the request's id.
  const uint64_t task_id =
      script.reply == WjsScript::Reply::kUnknownId ? script.unknown_task_id : request.task_id;
  const Bytes answer = Frame(task_id, CodeTableItem(records));
  // kTwice sends the identical answer twice, and each copy is split by the same cuts.
  const int copies = script.reply == WjsScript::Reply::kTwice ? 2 : 1;
  for (int i = 0; i < copies; ++i) {
    if (script.cuts.empty()) {
      conn->Send(answer);
    } else {
      conn->SendSplit(answer, script.cuts);
    }
  }
}

}  // namespace sim
