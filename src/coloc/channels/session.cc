/*
 * Implements the connection record's locked operations: the round-robin address list the reconnect
 * thread draws from, Connect keeping the engine's endpoint, Attach and Detach following the
 * engine's connect and endpoint-closed events, and the one send path, which copies bytes into an
 * engine message while mutex_ is held. Attach enters state 2, EnterLogon moves 2 to 4, and Detach
 * or ForgetEndpoint drop back to 3. Snapshot copies every reported field under that same lock. The
 * local-time formatter for indicator time stamps lives here too.
 */
#include "coloc/channels/session.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace ozm {

// localtime_r fills the broken-down time in the local zone; tm_year counts from 1900 and tm_mon
// from 0, so both are shifted before printing. Milliseconds are padded to three digits, so 7
// prints as "007".
std::string Utils::convert_time_t_to_quote_refresh_string(const int64_t& seconds,
                                                          uint32_t milliseconds) {
  char text[64] = {};
  // Zero seconds gives the all-zero text, not the first instant of 1970.
  if (seconds == 0) {
    std::snprintf(text, sizeof(text), "0000/00/00 00:00:00.000");
    return text;
  }
  const time_t as_time = static_cast<time_t>(seconds);
  struct tm local = {};
  // A failed conversion falls back to the same all-zero text.
  if (localtime_r(&as_time, &local) == nullptr) return "0000/00/00 00:00:00.000";
  std::snprintf(text, sizeof(text), "%04d/%02d/%02d %02d:%02d:%02d.%03u", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                milliseconds);
  return text;
}

namespace wjp {
namespace {

// Seconds since 1970, cut to the 32 bits that the snapshot's time fields hold.
uint32_t NowSeconds() { return static_cast<uint32_t>(std::time(nullptr)); }

}  // namespace

const char* SessionStateText(uint8_t state) {
  switch (state) {
    case kSessionNone:
      return "kNone";
    case kSessionConnecting:
      return "kConnecting";
    case kSessionDisconnected:
      return "kDisConnect";
    case kSessionLogon:
      return "kLogon";
    default:
      // Connected but not logged on has no name of its own.
      return "kUnknown";
  }
}

std::string Session::GetRemark() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return remark_;
}

bool Session::Send(const char* data, size_t length) { return SendIn(data, length, false); }

bool Session::SendLoggedOn(const char* data, size_t length) { return SendIn(data, length, true); }

// The state and endpoint are checked under the lock that Detach also takes, so the endpoint cannot
// be detached between the check and the send. With logged_on_only false, states 2 and 4 pass; with
// true, only 4 passes.
bool Session::SendIn(const char* data, size_t length, bool logged_on_only) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint8_t state = state_.load();
  const bool state_allows =
      state == kSessionLogon || (!logged_on_only && state == kSessionConnected);
  if (endpoint_ == nullptr || !state_allows) return false;
  wug::io_engine::Message* msg = endpoint_->NewMessage(static_cast<uint32_t>(length));
  if (msg == nullptr) return false;
  // The lock is held from the copy until the message is queued, so two senders' frames never
  // interleave; a message the engine refuses is handed back with DeleteMessage, and the counters
  // move only on success.
  std::memcpy(msg->data(), data, length);
  msg->set_data_len(static_cast<uint32_t>(length));
  if (endpoint_->SendMsgBlock(msg) != 0) {
    endpoint_->DeleteMessage(msg);
    return false;
  }
  bytes_sent_ += static_cast<uint32_t>(length);
  ++frames_sent_;
  return true;
}

void Session::AddEndpointProperty(const wug::Property& property) {
  std::lock_guard<std::mutex> lock(mutex_);
  endpoint_list_.push_back(property);
}

const wug::Property* Session::NextEndpointProperty() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (endpoint_list_.empty()) return nullptr;
  // The index is taken modulo the size: with two entries, calls 0, 1, 2, 3 pick entries 0, 1, 0,
  // 1.
  const wug::Property* entry = &endpoint_list_[round_robin_index_ % endpoint_list_.size()];
  ++round_robin_index_;
  return entry;
}

bool Session::Connect(wug::io_engine::TcpEngine* engine, const wug::Property& entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  endpoint_ = engine->Connect(entry);
  return endpoint_ != nullptr;
}

void Session::Attach(wug::io_engine::Endpoint* endpoint) {
  std::lock_guard<std::mutex> lock(mutex_);
  endpoint_ = endpoint;
  state_.store(kSessionConnected);
  remote_ip_ = endpoint->remote_ip();
  remote_port_ = endpoint->remote_port();
  local_ip_ = endpoint->local_ip();
  local_port_ = endpoint->local_port();
  remark_ = "[" + remote_ip_ + ":" + std::to_string(remote_port_) + "]";
  connect_time_.store(NowSeconds());
}

bool Session::CloseEndpoint() {
  std::lock_guard<std::mutex> lock(mutex_);
  // endpoint_ is cleared before Close, so a send that starts afterwards finds no endpoint and
  // fails, and a second call returns false.
  wug::io_engine::Endpoint* endpoint = endpoint_;
  endpoint_ = nullptr;
  if (endpoint == nullptr) return false;
  endpoint->Close(0);
  return true;
}

bool Session::Detach(wug::io_engine::Endpoint* endpoint) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only one connection exists at a time, so a different current endpoint
  // means a late event of an older one; the newer connection stays as it is.
  if (endpoint_ != nullptr && endpoint_ != endpoint) return false;
  endpoint_ = nullptr;
  // The base takes the running count, so Snapshot's difference restarts at zero: a count of 120 at
  // Detach and 125 later reports 5.
  bytes_received_.store(0);
  frames_base_.store(frames_counted_.load());
  bytes_sent_.store(0);
  frames_sent_.store(0);
  remote_ip_.clear();
  remote_port_ = 0;
  remark_.clear();
  state_.store(kSessionDisconnected);
  return true;
}

void Session::ForgetEndpoint() {
  std::lock_guard<std::mutex> lock(mutex_);
  endpoint_ = nullptr;
  const uint8_t state = state_.load();
  // States 1 and 3 are left as they are; only the two connected states drop to 3.
  if (state == kSessionConnected || state == kSessionLogon) state_.store(kSessionDisconnected);
}

void Session::StampLogonTime() { logon_time_.store(NowSeconds()); }

bool Session::EnterLogon() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Logon needs both a live endpoint and state 2; a connection that has gone or is already logged
  // on returns false.
  if (endpoint_ == nullptr || state_.load() != kSessionConnected) return false;
  state_.store(kSessionLogon);
  logon_time_.store(NowSeconds());
  return true;
}

SessionSnapshot Session::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  SessionSnapshot snapshot;
  snapshot.state = state_.load();
  snapshot.remote_ip = remote_ip_;
  snapshot.remote_port = remote_port_;
  snapshot.local_ip = local_ip_;
  snapshot.local_port = local_port_;
  snapshot.bytes_received = bytes_received_.load();
  // The base first: the count read after it is never below it.
  const uint32_t frames_base = frames_base_.load();
  // Unsigned subtraction still gives the right count when the running count wraps: a base of
  // 4294967290 and a count of 2 give 8.
  snapshot.frames_received = frames_counted_.load() - frames_base;
  snapshot.bytes_sent = bytes_sent_.load();
  snapshot.frames_sent = frames_sent_.load();
  snapshot.connect_time = connect_time_.load();
  snapshot.logon_time = logon_time_.load();
  return snapshot;
}

}  // namespace wjp
}  // namespace ozm
