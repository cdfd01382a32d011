/*
 * Simulates the server side of a replay protocol. OnData cuts the stream into frames using the
 * request header and records each frame with its connection index. React answers logon, heartbeat
 * and cancel frames from settings and passes every other type to a responder. Settings are copied
 * under mu_ before any reply is made, so responders run without the lock. Static helpers build
 * answer frames, whose header also carries a packet count and number, and JSON row bodies.
 */
#include "sim/replay_peer.h"

#include <utility>

#include "wire_bytes.h"

namespace sim {
namespace {

using wire_bytes::GetLe;
using wire_bytes::PutLe;

// A JSON string literal of `text` (quotes, backslashes and control bytes
// escaped).
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      static const char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out += kHex[(c >> 4) & 0xF];
      out += kHex[c & 0xF];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// These four types are the ones left out of Requests.
bool IsControlOrCancel(uint16_t type) {
  return type == replay::kLogon || type == replay::kHeartbeat || type == replay::kLogout ||
         type == replay::kCancel;
}

}  // namespace

ReplayPeer::ReplayPeer(Loop& loop) : Peer(loop) {}

ReplayPeer::~ReplayPeer() { Stop(); }

void ReplayPeer::SetLogonScript(const ReplayLogonScript& script) {
  std::lock_guard<std::mutex> lock(mu_);
  logon_ = script;
}

void ReplayPeer::SetEchoHeartbeats(bool echo) {
  std::lock_guard<std::mutex> lock(mu_);
  echo_heartbeats_ = echo;
}

void ReplayPeer::SetAckCancels(bool ack) {
  std::lock_guard<std::mutex> lock(mu_);
  ack_cancels_ = ack;
}

void ReplayPeer::SetRefuseConnections(bool refuse) {
  std::lock_guard<std::mutex> lock(mu_);
  refuse_ = refuse;
}

void ReplayPeer::SetResponder(Responder responder) {
  std::lock_guard<std::mutex> lock(mu_);
  responder_ = std::move(responder);
  // Only one responder kind is active at a time: setting either one clears the other.
  shared_responder_ = nullptr;
}

void ReplayPeer::SetSharedResponder(SharedResponder responder) {
  std::lock_guard<std::mutex> lock(mu_);
  shared_responder_ = std::move(responder);
  responder_ = nullptr;
}

void ReplayPeer::SetCoalesceResponses(bool coalesce) {
  std::lock_guard<std::mutex> lock(mu_);
  coalesce_ = coalesce;
}

std::vector<ReplayFrame> ReplayPeer::Frames() const {
  std::lock_guard<std::mutex> lock(mu_);
  return frames_;
}

std::vector<ReplayFrame> ReplayPeer::FramesOfType(uint16_t type) const {
  std::vector<ReplayFrame> out;
  for (const ReplayFrame& frame : Frames()) {
    if (frame.type == type) out.push_back(frame);
  }
  return out;
}

std::vector<ReplayFrame> ReplayPeer::Requests() const {
  std::vector<ReplayFrame> out;
  for (const ReplayFrame& frame : Frames()) {
    if (!IsControlOrCancel(frame.type)) out.push_back(frame);
  }
  return out;
}

bool ReplayPeer::WaitForFrames(const std::function<bool(const std::vector<ReplayFrame>&)>& pred,
                               Millis timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return pred(frames_); });
}

bool ReplayPeer::WaitForType(uint16_t type, size_t count, Millis timeout) const {
  return WaitForFrames(
      [type, count](const std::vector<ReplayFrame>& frames) {
        size_t n = 0;
        for (const ReplayFrame& frame : frames) n += frame.type == type ? 1 : 0;
        return n >= count;
      },
      timeout);
}

size_t ReplayPeer::refused_connections() const {
  std::lock_guard<std::mutex> lock(mu_);
  return refused_;
}

size_t ReplayPeer::malformed_frames() const {
  std::lock_guard<std::mutex> lock(mu_);
  return malformed_;
}

std::shared_ptr<Connection> ReplayPeer::Latest() const {
  const auto connections = Connections();
  return connections.empty() ? nullptr : connections.back();
}

Bytes ReplayPeer::FrameHeader(uint16_t type, uint64_t task_id, uint32_t body_length,
                              uint16_t packet_count, uint16_t packet_num) {
  // In the answer header, the version is fixed at 1, the type sits at 1, the task id at 3, the
  // body length at 11, the packet count at 15 and the packet number at 17.
  Bytes header(replay::kAnswerHeaderSize, '\0');
  header[0] = 1;
  PutLe<uint16_t>(header, 1, type);
  PutLe<uint64_t>(header, 3, task_id);
  PutLe<uint32_t>(header, 11, body_length);
  PutLe<uint16_t>(header, 15, packet_count);
  PutLe<uint16_t>(header, 17, packet_num);
  return header;
}

Bytes ReplayPeer::Frame(uint16_t type, uint64_t task_id, const Bytes& body, uint16_t packet_count,
                        uint16_t packet_num) {
  return FrameHeader(type, task_id, static_cast<uint32_t>(body.size()), packet_count, packet_num) +
         body;
}

// Control frames use task id 0 and the default packet fields.
Bytes ReplayPeer::Control(uint16_t type, const Bytes& body) { return Frame(type, 0, body); }

Bytes ReplayPeer::RowsBody(const std::vector<std::string>& rows, const std::string& code,
                           const std::string& data_type) {
  // For example, rows {a, b} with code 0 and no data type give
  // {"code":"0","body":{"data":["a","b"]}}. Each row is quoted as a JSON string, and dataType
  // appears only when it is non-empty.
  std::string json = "{\"code\":" + Quoted(code) + ",\"body\":{";
  if (!data_type.empty()) json += "\"dataType\":" + Quoted(data_type) + ",";
  json += "\"data\":[";
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) json += ",";
    json += Quoted(rows[i]);
  }
  return json + "]}}";
}

Bytes ReplayPeer::Packet(uint16_t type, uint64_t task_id, uint16_t packet_count,
                         uint16_t packet_num, const std::vector<std::string>& rows,
                         const std::string& data_type) {
  // Packets always carry code "0".
  return Frame(type, task_id, RowsBody(rows, "0", data_type), packet_count, packet_num);
}

void ReplayPeer::OnConnection(const std::shared_ptr<Connection>& conn) {
  bool refuse = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    refuse = refuse_;
    if (refuse) ++refused_;
    // Adopt has already listed the connection.
    index_of_[conn.get()] = ConnectionCount() - 1;
  }
  // A refused connection is still indexed before it is aborted.
  if (refuse) conn->Abort();
}

void ReplayPeer::OnData(const std::shared_ptr<Connection>& conn) {
  while (!conn->closed()) {
    const Bytes pending = conn->Pending();
    // Frames are cut by the request header size, which is a separate constant from the answer
    // header size used by FrameHeader.
    if (pending.size() < replay::kRequestHeaderSize) return;
    const auto body_length = GetLe<uint32_t>(pending, 11);
    // An oversized length counts as malformed and aborts the connection before the body is
    // buffered; bodies of any smaller length are accepted here.
    if (body_length > replay::kMaxFrameBody) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        ++malformed_;
      }
      conn->Abort();
      return;
    }
    const size_t frame_size = replay::kRequestHeaderSize + body_length;
    if (pending.size() < frame_size) return;
    conn->Consume(frame_size);

    ReplayFrame frame;
    frame.frame = pending.substr(0, frame_size);
    frame.version = static_cast<uint8_t>(frame.frame[0]);
    frame.type = GetLe<uint16_t>(frame.frame, 1);
    frame.id = GetLe<uint64_t>(frame.frame, 3);
    frame.body_length = body_length;
    frame.body = frame.frame.substr(replay::kRequestHeaderSize);
    // json stops at the first NUL; if there is none, find returns npos and the whole body is kept.
    frame.json = frame.body.substr(0, frame.body.find('\0'));
    {
      std::lock_guard<std::mutex> lock(mu_);
      const auto index = index_of_.find(conn.get());
      // A connection missing from index_of_ is recorded as 0.
      frame.connection = index != index_of_.end() ? index->second : 0;
      frames_.push_back(frame);
    }
    cv_.notify_all();
    // Each frame is recorded before React answers it, so waiters can see a request before its
    // reply is sent.
    React(conn, frame);
  }
}

void ReplayPeer::React(const std::shared_ptr<Connection>& conn, const ReplayFrame& frame) {
  ReplayLogonScript logon;
  bool echo = false;
  bool ack = false;
  bool coalesce = false;
  Responder responder;
  SharedResponder shared_responder;
  {
    std::lock_guard<std::mutex> lock(mu_);
    logon = logon_;
    echo = echo_heartbeats_;
    ack = ack_cancels_;
    coalesce = coalesce_;
    responder = responder_;
    shared_responder = shared_responder_;
  }
  switch (frame.type) {
    case replay::kLogon:
      switch (logon.reply) {
        case ReplayLogonScript::Reply::kCodeText:
          // kCodeText quotes the code as a JSON string, while kCodeNumber inserts it exactly as
          // written.
          conn->Send(Control(replay::kLogonAnswer, "{\"code\":" + Quoted(logon.code) + "}"));
          break;
        case ReplayLogonScript::Reply::kCodeNumber:
          conn->Send(Control(replay::kLogonAnswer, "{\"code\":" + logon.code + "}"));
          break;
        case ReplayLogonScript::Reply::kNotJson:
          conn->Send(Control(replay::kLogonAnswer, "logon refused"));
          break;
        case ReplayLogonScript::Reply::kSilent:
          break;
      }
      return;
    case replay::kHeartbeat:
      if (echo) conn->Send(Control(replay::kHeartbeat));
      return;
    case replay::kCancel:
      // Cancel acknowledgements echo the cancelled frame's id.
      if (ack) conn->Send(Frame(replay::kCancel, frame.id, "{\"code\":\"20004\"}"));
      return;
    // Every other type, logout included, falls through to the responders.
    default:
      break;
  }
  if (shared_responder) {
    // The header and body of each shared frame are sent as a pair, in the order returned.
    for (SharedFrame& answer : shared_responder(frame)) {
      conn->Send(std::move(answer.header), std::move(answer.body));
    }
    return;
  }
  if (!responder) return;
  const std::vector<Bytes> answers = responder(frame);
  // Coalescing joins all answers into one Send and sends nothing when the result is empty;
  // otherwise each answer, even an empty one, is sent on its own.
  if (coalesce) {
    Bytes all;
    for (const Bytes& answer : answers) all += answer;
    if (!all.empty()) conn->Send(all);
  } else {
    for (const Bytes& answer : answers) conn->Send(answer);
  }
}

}  // namespace sim
