/*
 * Plays the server side of an authentication exchange for tests. OnConnection numbers each
 * connection and notes whether the bytes received so far begin with Preamble(). OnData cuts the
 * pending stream into length-prefixed frames, and HandleRequest validates and records each
 * authentication request before Reply sends whatever the connection's UmsScript says. Heartbeats
 * are counted per connection, and ArmHeartbeat can send them periodically. State that tests read
 * sits under state_mu_ and is signalled through state_cv_, while conns_ is touched without that
 * lock.
 */
#include "sim/ums_peer.h"

#include <openssl/sha.h>

#include <cstring>
#include <utility>

#include "sim/loop.h"

namespace sim {
namespace {

// Frame header.
constexpr size_t kMarkerAOffset = 0;  // 6
constexpr size_t kMarkerBOffset = 7;  // 6
constexpr size_t kMarkerCOffset = 8;  // 0
constexpr size_t kMarkerDOffset = 9;  // 2
// A frame is header length (32) plus body length bytes. The body starts with the 6-byte item
// header of msg_type, msg_cnt and msg_len at bytes 32 to 37.
constexpr size_t kBodyLengthOffset = 26;
constexpr size_t kHeaderLengthOffset = 30;
constexpr size_t kMsgTypeOffset = 32;
constexpr size_t kMsgCntOffset = 34;
constexpr size_t kMsgLenOffset = 36;
// Authentication request.
constexpr size_t kChannelModeOffset = 38;
constexpr size_t kHeartbeatMsOffset = 42;
constexpr size_t kUsernameOffset = 46;
constexpr size_t kUsernameSize = 64;
constexpr size_t kPasswordOffset = 110;
constexpr size_t kPasswordSize = 128;
// Name i starts at 239 + 32 * i, so the third name (i = 2) starts at byte 303.
constexpr size_t kNameCntOffset = 238;
constexpr size_t kNamesOffset = 239;
constexpr size_t kNameSize = 32;
// Authentication answer, from the payload start.
constexpr size_t kMessageSize = 256;
constexpr size_t kTokenSize = 128;

// Appends the low `size` bytes of v, least significant first, so PutLe(&b, 0x0126, 2) appends 0x26
// then 0x01.
void PutLe(Bytes* b, uint64_t v, int size) {
  for (int i = 0; i < size; ++i) b->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Folds from the highest byte down, so the bytes 0x26 0x01 give 0x0126. The caller keeps offset +
// size within b.
uint64_t LoadLe(const Bytes& b, size_t offset, int size) {
  uint64_t v = 0;
  for (int i = size - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[offset + i]);
  return v;
}

// The text up to the first NUL of a fixed-width field.
std::string FieldText(const Bytes& b, size_t offset, size_t width) {
  // With no NUL, find returns npos and the whole width is kept.
  Bytes field = b.substr(offset, width);
  return field.substr(0, field.find('\0'));
}

// A fixed-width field: the text cut to the width, NUL-padded.
Bytes Field(const std::string& text, size_t width) {
  // Longer text is cut and shorter text is NUL-padded, so the result is always exactly width
  // bytes.
  Bytes b = text.substr(0, width);
  b.resize(width, '\0');
  return b;
}

// What is wrong with a whole frame's header, or empty.
std::string CheckFrame(const Bytes& frame) {
  // The checks run in order and the first failure's text is returned. The frame must hold the full
  // 32-byte header.
  if (static_cast<unsigned char>(frame[kMarkerAOffset]) != 6) return "byte 0 is not 6";
  if (static_cast<unsigned char>(frame[kMarkerBOffset]) != 6) return "byte 7 is not 6";
  if (static_cast<unsigned char>(frame[kMarkerCOffset]) != 0) return "byte 8 is not 0";
  if (static_cast<unsigned char>(frame[kMarkerDOffset]) != 2) return "byte 9 is not 2";
  const uint64_t body = LoadLe(frame, kBodyLengthOffset, 4);
  if (LoadLe(frame, kMsgCntOffset, 2) != 1) return "msg_cnt is not 1";
  // Both callers have already ensured body >= kItemHeaderSize, so the subtraction cannot wrap. A
  // heartbeat with body 6 must carry msg_len 0.
  if (LoadLe(frame, kMsgLenOffset, 2) != body - UmsPeer::kItemHeaderSize) {
    return "msg_len is not body length - 6";
  }
  return std::string();
}

}  // namespace

UmsPeer::UmsPeer(Loop& loop) : Peer(loop), life_(std::make_shared<int>(0)) {}

UmsPeer::~UmsPeer() {
  // Stop runs first. Then, on the loop thread, resetting life_ makes any timer handler that still
  // runs return early, and the timers are cancelled before conns_, which owns them, is cleared.
  Stop();
  loop().Call([this] {
    life_.reset();
    for (auto& entry : conns_) {
      if (entry.second.heartbeat_timer) entry.second.heartbeat_timer->cancel();
    }
    conns_.clear();
  });
}

void UmsPeer::SetScript(const UmsScript& script) {
  std::lock_guard<std::mutex> lock(state_mu_);
  script_ = script;
}

void UmsPeer::SetScriptFor(size_t connection, const UmsScript& script) {
  std::lock_guard<std::mutex> lock(state_mu_);
  scripts_[connection] = script;
}

// A script set with SetScriptFor wins over the common one.
UmsScript UmsPeer::ScriptFor(size_t index) const {
  std::lock_guard<std::mutex> lock(state_mu_);
  auto it = scripts_.find(index);
  return it != scripts_.end() ? it->second : script_;
}

std::vector<UmsRequest> UmsPeer::Requests() const {
  std::lock_guard<std::mutex> lock(state_mu_);
  return requests_;
}

// Rejected requests count toward n too, because HandleRequest records them.
bool UmsPeer::WaitForRequests(size_t n, Millis timeout) const {
  std::unique_lock<std::mutex> lock(state_mu_);
  return state_cv_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

size_t UmsPeer::HeartbeatsReceived(size_t connection) const {
  std::lock_guard<std::mutex> lock(state_mu_);
  return connection < heartbeats_.size() ? heartbeats_[connection] : 0;
}

bool UmsPeer::WaitForHeartbeats(size_t connection, size_t n, Millis timeout) const {
  std::unique_lock<std::mutex> lock(state_mu_);
  return state_cv_.wait_for(lock, timeout, [&] {
    return connection < heartbeats_.size() && heartbeats_[connection] >= n;
  });
}

size_t UmsPeer::OtherFrames() const {
  std::lock_guard<std::mutex> lock(state_mu_);
  return other_frames_;
}

bool UmsPeer::PreambleSeen(size_t connection) const {
  std::lock_guard<std::mutex> lock(state_mu_);
  return connection < preamble_seen_.size() && preamble_seen_[connection];
}

// Markers sit at bytes 0, 7, 8 and 9, and the rest of the first 26 bytes are zero. An empty
// payload gives body 6 and a 38-byte frame.
Bytes UmsPeer::Frame(uint16_t msg_type, const Bytes& payload) {
  const uint64_t body = kItemHeaderSize + payload.size();
  Bytes b;
  PutLe(&b, 6, 1);
  PutLe(&b, 0, 1);
  b.append(5, '\0');
  PutLe(&b, 6, 1);
  PutLe(&b, 0, 1);
  PutLe(&b, 2, 1);
  b.append(16, '\0');
  PutLe(&b, body, 4);
  PutLe(&b, kFrameHeaderSize, 2);
  PutLe(&b, msg_type, 2);
  PutLe(&b, 1, 2);
  PutLe(&b, payload.size(), 2);
  return b + payload;
}

Bytes UmsPeer::Heartbeat() { return Frame(kHeartbeatType, Bytes()); }

// With service_info "{}", the payload is 4 + 256 + 128 + 2 + 1 = 391 bytes, the body 397 and the
// frame 429.
Bytes UmsPeer::Answer(int32_t code, const std::string& message, const std::string& token,
                      const std::string& service_info) {
  Bytes payload;
  PutLe(&payload, static_cast<uint32_t>(code), 4);
  payload += Field(message, kMessageSize);
  payload += Field(token, kTokenSize);
  payload += service_info;
  payload.push_back('\0');
  return Frame(kAuthAnswerType, payload);
}

// Seventeen bytes in the order u16, u8, u32, u32, u16, u32.
Bytes UmsPeer::Preamble() {
  Bytes b;
  PutLe(&b, 0x7EA5, 2);
  PutLe(&b, 1, 1);
  PutLe(&b, 1, 4);
  PutLe(&b, 4, 4);
  PutLe(&b, 13, 2);
  PutLe(&b, 1, 4);  // service type UMS
  return b;
}

void UmsPeer::OnConnection(const std::shared_ptr<Connection>& conn) {
  // If fewer bytes than the preamble have arrived, the comparison fails and preamble_seen_ is
  // false.
  const bool preamble = conn->Received().compare(0, Preamble().size(), Preamble()) == 0;
  size_t index = 0;
  {
    std::lock_guard<std::mutex> lock(state_mu_);
    // Indexes count up from 0 in connection order, and the per-index vectors grow with them so
    // that lookups by index stay in range.
    index = next_index_++;
    heartbeats_.resize(next_index_, 0);
    preamble_seen_.resize(next_index_, false);
    preamble_seen_[index] = preamble;
  }
  state_cv_.notify_all();
  conns_[conn.get()].index = index;
}

void UmsPeer::OnData(const std::shared_ptr<Connection>& conn) {
  auto it = conns_.find(conn.get());
  if (it == conns_.end() || it->second.rejected) return;
  const size_t index = it->second.index;
  // Handles every complete pending frame. A partial frame waits for the next OnData call.
  for (;;) {
    const Bytes pending = conn->Pending();
    if (pending.size() < kFrameHeaderSize) return;
    const uint64_t body = LoadLe(pending, kBodyLengthOffset, 4);
    const uint64_t header = LoadLe(pending, kHeaderLengthOffset, 2);
    // When the header cannot describe a usable frame, the whole pending buffer becomes one
    // rejected request, because no frame boundary can be found.
    if (header != kFrameHeaderSize || body < kItemHeaderSize ||
        kFrameHeaderSize + body > kMaxRequestFrame) {
      HandleRequest(conn, index, pending);
      return;
    }
    // Waits for the rest of the frame, e.g. a body of 397 needs 429 pending bytes.
    if (pending.size() < kFrameHeaderSize + body) return;
    const Bytes frame = pending.substr(0, kFrameHeaderSize + body);
    conn->Consume(frame.size());
    const uint64_t type = LoadLe(frame, kMsgTypeOffset, 2);
    // A heartbeat-typed frame that fails CheckFrame goes to HandleRequest and is rejected there.
    if (type == kHeartbeatType && body == kItemHeaderSize && CheckFrame(frame).empty()) {
      {
        std::lock_guard<std::mutex> lock(state_mu_);
        ++heartbeats_[index];
      }
      state_cv_.notify_all();
    } else if (type == kAuthRequestType || !CheckFrame(frame).empty()) {
      HandleRequest(conn, index, frame);
    } else {
      std::lock_guard<std::mutex> lock(state_mu_);
      ++other_frames_;
    }
    // HandleRequest may have closed or aborted the connection or marked it rejected. In that case
    // no further frames are read.
    if (conn->closed() || it->second.rejected) return;
  }
}

void UmsPeer::OnClosed(const std::shared_ptr<Connection>& conn) {
  auto it = conns_.find(conn.get());
  // Only stops the periodic heartbeats; the conns_ entry is kept.
  if (it != conns_.end() && it->second.heartbeat_timer) it->second.heartbeat_timer->cancel();
}

void UmsPeer::HandleRequest(const std::shared_ptr<Connection>& conn, size_t index,
                            const Bytes& frame) {
  UmsRequest req;
  req.connection = index;
  req.frame = frame;
  const uint64_t header = LoadLe(frame, kHeaderLengthOffset, 2);
  const uint64_t body = LoadLe(frame, kBodyLengthOffset, 4);
  // Only the first problem is kept. The order is: header length, body length against the frame's
  // real size, markers, message type, then length of the fixed part.
  if (header != kFrameHeaderSize) {
    req.problem = "header length is not 32";
  } else if (body < kItemHeaderSize || kFrameHeaderSize + body > kMaxRequestFrame ||
             frame.size() != kFrameHeaderSize + body) {
    req.problem = "bad body length";
  } else {
    req.problem = CheckFrame(frame);
  }
  if (req.problem.empty() && LoadLe(frame, kMsgTypeOffset, 2) != kAuthRequestType) {
    req.problem = "msg_type is not 11";
  }
  if (req.problem.empty() && frame.size() < kRequestJsonOffset) {
    req.problem = "request shorter than its fixed part";
  }
  // password_field keeps all 128 raw bytes, while password stops at the first NUL.
  if (req.problem.empty()) {
    req.channel_mode = static_cast<uint32_t>(LoadLe(frame, kChannelModeOffset, 4));
    req.heartbeat_ms = static_cast<uint32_t>(LoadLe(frame, kHeartbeatMsOffset, 4));
    req.username = FieldText(frame, kUsernameOffset, kUsernameSize);
    req.password_field = frame.substr(kPasswordOffset, kPasswordSize);
    req.password = FieldText(frame, kPasswordOffset, kPasswordSize);
    req.name_cnt = static_cast<uint8_t>(frame[kNameCntOffset]);
    for (size_t i = 0; i < req.name_cnt && i < 256; ++i) {
      req.names.push_back(FieldText(frame, kNamesOffset + i * kNameSize, kNameSize));
    }
    req.json = frame.substr(kRequestJsonOffset);
  }
  const bool bad = !req.problem.empty();
  // A bad request is still recorded, with its problem, before the abort. Setting rejected makes
  // OnData ignore any later data.
  if (bad) conns_[conn.get()].rejected = true;
  {
    std::lock_guard<std::mutex> lock(state_mu_);
    requests_.push_back(std::move(req));
  }
  state_cv_.notify_all();
  if (bad) {
    conn->Abort();
    return;
  }
  // When an account is set and the username or NUL-cut password differ from it, the script is
  // overridden by an answer carrying the account's code and message, an empty token and "{}".
  UmsScript script = ScriptFor(index);
  {
    std::lock_guard<std::mutex> lock(state_mu_);
    const UmsRequest& checked = requests_.back();
    if (account_ &&
        (checked.username != account_->username || checked.password != account_->password_text)) {
      script.reply = UmsScript::Reply::kAnswer;
      script.code = account_->code;
      script.message = account_->message;
      script.token.clear();
      script.service_info = "{}";
    }
  }
  Reply(conn, script);
}

void UmsPeer::SetAccount(std::optional<UmsAccount> account) {
  std::lock_guard<std::mutex> lock(state_mu_);
  account_ = std::move(account);
}

// Lowercase hex SHA-256 of the hex SHA-256 of the password, always 64 characters.
std::string UmsPeer::PasswordText(const std::string& password) {
  const auto hex_sha256 = [](const std::string& text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : digest) {
      hex += kDigits[byte >> 4];
      hex += kDigits[byte & 0xf];
    }
    return hex;
  };
  return hex_sha256(hex_sha256(password));
}

void UmsPeer::Reply(const std::shared_ptr<Connection>& conn, const UmsScript& script) {
  Bytes bytes;
  switch (script.reply) {
    case UmsScript::Reply::kSilent:
      return;
    case UmsScript::Reply::kClose:
      conn->Close();
      return;
    case UmsScript::Reply::kAnswer:
      bytes = Answer(script.code, script.message, script.token, script.service_info);
      break;
    case UmsScript::Reply::kRaw:
      bytes = script.raw;
      break;
  }
  // The heartbeat leaves in the same buffer as the reply.
  if (script.heartbeat_in_same_write) bytes += Heartbeat();
  if (script.cuts.empty()) {
    conn->Send(std::move(bytes));
  } else {
    conn->SendSplit(bytes, script.cuts, script.split_pause);
  }
  if (script.close_after_reply) {
    conn->Close();
    return;
  }
  // kSilent and kClose returned earlier, and a period of zero or less arms nothing.
  if (script.heartbeat_period.count() > 0) ArmHeartbeat(conn, script.heartbeat_period);
}

void UmsPeer::ArmHeartbeat(const std::shared_ptr<Connection>& conn, Millis period) {
  auto it = conns_.find(conn.get());
  if (it == conns_.end() || conn->closed()) return;
  auto& timer = it->second.heartbeat_timer;
  // There is one timer per connection, reused on re-arm. expires_after cancels a pending wait, and
  // that wait's handler then sees an error and returns.
  if (!timer) timer = std::make_unique<boost::asio::steady_timer>(loop().io());
  timer->expires_after(period);
  // A timer that expired just before the peer went away still runs its
  // handler; `life` tells it the peer is gone.
  timer->async_wait([this, life = std::weak_ptr<int>(life_), weak = std::weak_ptr<Connection>(conn),
                     period](const boost::system::error_code& ec) {
    if (ec || life.expired()) return;
    std::shared_ptr<Connection> c = weak.lock();
    if (!c || c->closed()) return;
    c->Send(Heartbeat());
    // Re-arming repeats the heartbeat every period until the connection closes, the timer is
    // cancelled, or the peer is gone.
    ArmHeartbeat(c, period);
  });
}

}  // namespace sim
