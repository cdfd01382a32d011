/*
 * Simulates the server side of a framed query protocol for tests: it cuts each connection's byte
 * stream into frames, decodes body fields by request kind, records every frame and answers from
 * queued or default scripts. Each frame starts with a little-endian header of version, type,
 * request id and body length. A connection's first frame must be a well-formed logon, which is
 * answered by the next queued logon script or by the default one. Later frames go to React, which
 * picks the next queued reply script. Scripts, settings, counters and recorded frames share mu_,
 * and cv_ wakes the WaitFor methods whenever a frame is recorded.
 */
#include "sim/query_peer.h"

#include <algorithm>
#include <utility>

#include "wire_bytes.h"

namespace sim {
namespace {

using wire_bytes::FieldText;
using wire_bytes::GetLe;
using wire_bytes::PutLe;

// Matches the 13 types 10000 through 10013 except 10005; their bodies use the 69-byte layout read
// at the end of ParseFields.
bool IsKline(uint16_t type) { return type >= 10000 && type <= 10013 && type != 10005; }

// Body length each request kind must have; -1: any (JSON).
int64_t ExpectedBody(uint16_t type) {
  // Each size is the sum of the field widths ParseFields reads; for example, logon is 2+4+32+64+1
  // = 103. Kind 10200 must be empty, and -1 leaves the size unchecked, so any body passes.
  switch (type) {
    case query_wire::kLogon:
      return 103;
    case query_wire::kHeartbeat:
    case query_wire::kLogout:
    case 10200:
      return 0;
    case 100:
    case 107:
    case 108:
    case 109:
      return 50;
    case 10205:
      return 46;
    case 10203:
    case 10204:
      return 38;
    case 10206:
      return 208;
    case 10210:
      return -1;
    default:
      return IsKline(type) ? 69 : -1;
  }
}

// Reads the fields of the frame's kind; `f.frame` holds the whole frame.
void ParseFields(QueryFrame& f) {
  // The body is everything after the fixed header. Its size is checked against ExpectedBody before
  // any offset is read, so a wrong-sized body is flagged malformed and keeps every field at its
  // default.
  const Bytes body = f.frame.substr(query_wire::kHeaderSize);
  const int64_t expected = ExpectedBody(f.type);
  f.malformed = expected >= 0 && static_cast<int64_t>(body.size()) != expected;
  if (f.malformed) return;
  switch (f.type) {
    case query_wire::kLogon:
      f.source = GetLe<uint16_t>(body, 0);
      f.heartbeat_ms = GetLe<int32_t>(body, 2);
      f.user = FieldText(body, 6, 32);
      f.password = FieldText(body, 38, 64);
      f.encoding = static_cast<uint8_t>(body[102]);
      return;
    case 100:
    case 107:
    case 108:
    case 109:
      // The 50-byte layout is a 38-byte code text at 0, then date, begin time and end time as
      // int32 at 38, 42 and 46.
      f.security_code = FieldText(body, 0, 38);
      f.date = GetLe<int32_t>(body, 38);
      f.begin_time = GetLe<int32_t>(body, 42);
      f.end_time = GetLe<int32_t>(body, 46);
      return;
    case 10205:
      // The 46-byte layout is a 32-byte code, a uint16 level at 32 and three int32 values from 34.
      f.security_code = FieldText(body, 0, 32);
      f.level = GetLe<uint16_t>(body, 32);
      f.date = GetLe<int32_t>(body, 34);
      f.begin_time = GetLe<int32_t>(body, 38);
      f.end_time = GetLe<int32_t>(body, 42);
      return;
    case 10203:
    case 10204:
      f.security_code = FieldText(body, 0, 38);
      return;
    case 10206:
      f.factor_type = FieldText(body, 0, 64);
      f.factor_sub_type = FieldText(body, 64, 64);
      f.factor_name = FieldText(body, 128, 64);
      f.begin_date = GetLe<int32_t>(body, 192);
      f.end_date = GetLe<int32_t>(body, 196);
      f.begin_time = GetLe<int32_t>(body, 200);
      f.end_time = GetLe<int32_t>(body, 204);
      return;
    case 10210:
      // Kind 10210 keeps the raw body, whatever its length.
      f.json = body;
      return;
    default:
      break;
  }
  // Types that match neither a case above nor IsKline keep only their header fields.
  if (IsKline(f.type)) {
    f.security_code = FieldText(body, 0, 38);
    f.cq_flag = static_cast<uint8_t>(body[38]);
    f.cq_date = GetLe<int32_t>(body, 39);
    f.qj_flag = GetLe<int32_t>(body, 43);
    f.cyc_type = static_cast<uint8_t>(body[47]);
    f.cyc_param = GetLe<int32_t>(body, 48);
    f.auto_complete = static_cast<uint8_t>(body[52]);
    f.begin_date = GetLe<int32_t>(body, 53);
    f.end_date = GetLe<int32_t>(body, 57);
    f.begin_time = GetLe<int32_t>(body, 61);
    f.end_time = GetLe<int32_t>(body, 65);
  }
}

// Types 665 to 669 are left out of Requests and WaitForRequests, and React never receives them.
bool IsControl(uint16_t type) { return type >= 665 && type <= 669; }

}  // namespace

QueryPeer::QueryPeer(Loop& loop) : Peer(loop) {}

QueryPeer::~QueryPeer() { Stop(); }

void QueryPeer::SetLogonScript(const QueryLogonScript& script) {
  std::lock_guard<std::mutex> lock(mu_);
  default_logon_ = script;
}

void QueryPeer::QueueLogonScript(const QueryLogonScript& script) {
  std::lock_guard<std::mutex> lock(mu_);
  logon_scripts_.push_back(script);
}

void QueryPeer::SetDefaultScript(const QueryScript& script) {
  std::lock_guard<std::mutex> lock(mu_);
  default_script_ = script;
}

void QueryPeer::SetResponder(Responder responder) {
  std::lock_guard<std::mutex> lock(mu_);
  responder_ = std::move(responder);
}

void QueryPeer::QueueScript(const QueryScript& script) {
  std::lock_guard<std::mutex> lock(mu_);
  scripts_.push_back(script);
}

void QueryPeer::SetEchoHeartbeats(bool echo) {
  std::lock_guard<std::mutex> lock(mu_);
  echo_heartbeats_ = echo;
}

void QueryPeer::SetRefuseConnections(bool refuse) {
  std::lock_guard<std::mutex> lock(mu_);
  refuse_ = refuse;
}

// Returns a copy taken under the lock, so callers can scan it while OnData keeps appending.
std::vector<QueryFrame> QueryPeer::Frames() const {
  std::lock_guard<std::mutex> lock(mu_);
  return frames_;
}

// Filters a snapshot with the same test that WaitForRequests counts: malformed frames and control
// types are dropped.
std::vector<QueryFrame> QueryPeer::Requests() const {
  std::vector<QueryFrame> out;
  for (const QueryFrame& f : Frames()) {
    if (!IsControl(f.type) && !f.malformed) out.push_back(f);
  }
  return out;
}

std::vector<QueryFrame> QueryPeer::Logons() const {
  std::vector<QueryFrame> out;
  for (const QueryFrame& f : Frames()) {
    if (f.type == query_wire::kLogon) out.push_back(f);
  }
  return out;
}

bool QueryPeer::WaitForFrames(const std::function<bool(const std::vector<QueryFrame>&)>& pred,
                              Millis timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  // The predicate runs with mu_ held, on each wake-up from a recorded frame, so it must not call
  // this peer's locked methods.
  return cv_.wait_for(lock, timeout, [&] { return pred(frames_); });
}

bool QueryPeer::WaitForRequests(size_t count, Millis timeout) const {
  return WaitForFrames(
      [count](const std::vector<QueryFrame>& frames) {
        size_t n = 0;
        for (const QueryFrame& f : frames) n += !IsControl(f.type) && !f.malformed ? 1 : 0;
        return n >= count;
      },
      timeout);
}

bool QueryPeer::WaitForLogons(size_t count, Millis timeout) const {
  return WaitForFrames(
      [count](const std::vector<QueryFrame>& frames) {
        size_t n = 0;
        for (const QueryFrame& f : frames) n += f.type == query_wire::kLogon ? 1 : 0;
        return n >= count;
      },
      timeout);
}

size_t QueryPeer::heartbeats() const {
  std::lock_guard<std::mutex> lock(mu_);
  return heartbeats_;
}

size_t QueryPeer::refused_connections() const {
  std::lock_guard<std::mutex> lock(mu_);
  return refused_;
}

// The most recently adopted connection, or null before any has been adopted.
std::shared_ptr<Connection> QueryPeer::Latest() const {
  const auto connections = Connections();
  return connections.empty() ? nullptr : connections.back();
}

// Byte 0 is the version, the type is at 1, the request id at 3 and the body length at 11; any
// further header bytes stay zero.
Bytes QueryPeer::Header(uint16_t type, uint64_t request_id, uint32_t body_length, uint8_t version) {
  Bytes header(query_wire::kHeaderSize, '\0');
  header[0] = static_cast<char>(version);
  PutLe<uint16_t>(header, 1, type);
  PutLe<uint64_t>(header, 3, request_id);
  PutLe<uint32_t>(header, 11, body_length);
  return header;
}

Bytes QueryPeer::Frame(uint16_t type, uint64_t request_id, const Bytes& body, uint8_t version) {
  return Header(type, request_id, static_cast<uint32_t>(body.size()), version) + body;
}

// Logon answers always carry request id 0.
Bytes QueryPeer::LogonAnswer(const std::string& json) {
  return Frame(query_wire::kLogonAnswer, 0, json);
}

void QueryPeer::OnConnection(const std::shared_ptr<Connection>& conn) {
  // A refused connection still gets a ConnState, so it takes a place in the zero-based connection
  // numbering recorded on frames.
  bool refuse = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    refuse = refuse_;
    if (refuse) ++refused_;
    ConnState state;
    // Adopt has already listed the connection.
    state.index = ConnectionCount() - 1;
    states_[conn.get()] = state;
  }
  // The abort happens only after mu_ is released.
  if (refuse) conn->Abort();
}

void QueryPeer::OnData(const std::shared_ptr<Connection>& conn) {
  // Loops so that one read holding several frames yields one frame per pass. It returns once less
  // than a full frame is buffered, leaving the partial bytes pending for the next call.
  while (!conn->closed()) {
    const Bytes pending = conn->Pending();
    if (pending.size() < query_wire::kHeaderSize) return;
    const auto body_length = GetLe<uint32_t>(pending, 11);
    // An oversized length aborts the connection before its body is ever buffered.
    if (body_length > query_wire::kMaxFrameBody) {
      conn->Abort();
      return;
    }
    const size_t frame_size = query_wire::kHeaderSize + body_length;
    if (pending.size() < frame_size) return;
    // Bytes are consumed only once the whole frame is present; pending is a copy, so the frame is
    // still cut from it below.
    conn->Consume(frame_size);

    QueryFrame frame;
    frame.at = std::chrono::steady_clock::now();
    frame.frame = pending.substr(0, frame_size);
    frame.version = static_cast<uint8_t>(frame.frame[0]);
    frame.type = GetLe<uint16_t>(frame.frame, 1);
    frame.request_id = GetLe<uint64_t>(frame.frame, 3);
    frame.body_length = body_length;
    ParseFields(frame);

    bool echo = false;
    bool first = false;
    ConnState* state = nullptr;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Any first frame on a connection sets logon_seen, whatever its type, so only that frame can
      // be a logon attempt.
      state = &states_[conn.get()];
      frame.connection = state->index;
      // This is true only if an accepting logon answer was chosen before this frame arrived.
      frame.after_logon_answer = state->accepted;
      first = !state->logon_seen;
      state->logon_seen = true;
      // Heartbeats are counted even when they arrive as the first frame, although that frame then
      // aborts the connection.
      if (frame.type == query_wire::kHeartbeat) {
        ++heartbeats_;
        echo = echo_heartbeats_;
      }
      frames_.push_back(frame);
    }
    cv_.notify_all();
    // A first frame that is not a well-formed logon aborts the connection, but it stays recorded
    // in frames_.
    if (first) {
      if (frame.type != query_wire::kLogon || frame.malformed) {
        conn->Abort();
        return;
      }
      AnswerLogon(conn, *state, frame);
      continue;
    }
    // Echoes carry request id 0 and go out before any scripted reply.
    if (echo) conn->Send(Frame(query_wire::kHeartbeat, 0, Bytes()));
    if (!IsControl(frame.type) && !frame.malformed) React(conn, frame);
  }
}

void QueryPeer::AnswerLogon(const std::shared_ptr<Connection>& conn, ConnState& state,
                            const QueryFrame&) {
  QueryLogonScript script;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Each queued logon script is used once, in order, one per connection logon; when none remain,
    // the default is used for every further logon.
    if (logon_scripts_.empty()) {
      script = default_logon_;
    } else {
      script = logon_scripts_.front();
      logon_scripts_.pop_front();
    }
  }
  switch (script.reply) {
    case QueryLogonScript::Reply::kAccept: {
      {
        std::lock_guard<std::mutex> lock(mu_);
        // Set under mu_ because OnData reads accepted under the same lock for later frames.
        state.accepted = true;
      }
      conn->Send(LogonAnswer(R"({"code":"0"})"));
      return;
    }
    case QueryLogonScript::Reply::kRefuse:
      conn->Send(LogonAnswer(R"({"code":")" + script.code + R"("})"));
      return;
    case QueryLogonScript::Reply::kNotJson:
      conn->Send(LogonAnswer("this is not json"));
      return;
    case QueryLogonScript::Reply::kSilent:
      return;
  }
}

// Chooses a script for each request. When scripts_ is empty, the default script is used with its
// body replaced by responder_'s result. responder_ runs with mu_ held, so it must not call Frames
// or other locked methods of this peer.
void QueryPeer::React(const std::shared_ptr<Connection>& conn, const QueryFrame& frame) {
  QueryScript script;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const auto held = held_.find(frame.request_id);
    if (held != held_.end()) {
      // A script with after_sends n > 1 is held by request id. For n = 3, the first request stores
      // count 1 and stays silent, the second raises it to 2 and stays silent, and the third
      // reaches 3 and the reply goes out. Entries are keyed by request id alone, across
      // connections.
      if (++held->second.second < held->second.first.after_sends) return;
      script = held->second.first;
      held_.erase(held);
    } else {
      if (scripts_.empty()) {
        script = default_script_;
        if (responder_) script.body = responder_(frame);
      } else {
        script = std::move(scripts_.front());
        scripts_.pop_front();
      }
      if (script.after_sends > 1) {
        held_[frame.request_id] = {script, 1};
        return;
      }
    }
  }
  // Only kAnswer takes this path. The shared body is handed to Send beside a freshly built header
  // instead of being joined into one frame, so cuts are not applied here.
  if (script.reply == QueryScript::Reply::kAnswer && script.shared_body) {
    const auto size = static_cast<uint32_t>(script.shared_body->size());
    // A copies value below 1 still sends once.
    for (int copy = 0; copy < std::max(script.copies, 1); ++copy) {
      conn->Send(Header(frame.type, frame.request_id, size), script.shared_body);
    }
    return;
  }
  Bytes answer;
  switch (script.reply) {
    case QueryScript::Reply::kSilent:
      return;
    case QueryScript::Reply::kClose:
      conn->Abort();
      return;
    case QueryScript::Reply::kLogout:
      // The logout frame carries request id 0, unlike retry-later frames and answers, which echo
      // the request's id.
      answer = Frame(query_wire::kLogout, 0, Bytes());
      break;
    case QueryScript::Reply::kRetryLater:
      answer = Frame(query_wire::kRetryLater, frame.request_id, Bytes());
      break;
    case QueryScript::Reply::kAnswer:
      answer = Frame(frame.type, frame.request_id, script.body);
      break;
  }
  for (int copy = 0; copy < std::max(script.copies, 1); ++copy) {
    if (script.cuts.empty()) {
      conn->Send(answer);
    } else {
      // Every copy is split at the same cut points.
      conn->SendSplit(answer, script.cuts);
    }
  }
}

}  // namespace sim
