/*
 * Keeps one io_engine endpoint with its status, addresses and counters, all under mutex_. Connect
 * or Attach supplies the endpoint, Attach marks it Connected, and EnterLogon moves Connected to
 * LoggedOn. Send works only in those two states. Close, Detach and ForgetEndpoint clear the
 * endpoint, and Detach also resets the counters and the remote address. The endpoint property list
 * is walked round-robin by NextEndpointProperty.
 */
#include "modules/common/session.h"

#include <cstring>
#include <ctime>

namespace ozm::modules {
namespace {

uint32_t NowSeconds() { return static_cast<uint32_t>(std::time(nullptr)); }

}  // namespace

std::string Session::GetRemark() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return remark_;
}

bool Session::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The member is cleared before Close is called, so a Send that follows sees no endpoint.
  wug::io_engine::Endpoint* endpoint = endpoint_;
  endpoint_ = nullptr;
  if (endpoint != nullptr) endpoint->Close(0);
  return true;
}

bool Session::Send(const char* data, uint64_t length) {
  // Message sizes are 32-bit, so a longer length is refused before the lock is taken.
  if (length > UINT32_MAX) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  const uint16_t status = status_.load();
  if (endpoint_ == nullptr || (status != kStatusConnected && status != kStatusLoggedOn)) {
    return false;
  }
  wug::io_engine::Message* msg = endpoint_->NewMessage(static_cast<uint32_t>(length));
  if (msg == nullptr) return false;
  if (length > 0) std::memcpy(msg->data(), data, length);
  msg->set_data_len(static_cast<uint32_t>(length));
  // When SendMsgBlock fails, the message is deleted here rather than left behind.
  if (endpoint_->SendMsgBlock(msg) != 0) {
    endpoint_->DeleteMessage(msg);
    return false;
  }
  // Only messages the endpoint accepted are counted.
  send_bytes_ += static_cast<uint32_t>(length);
  ++send_msgs_;
  return true;
}

void Session::AddEndpointProperty(const wug::Property& property) {
  std::lock_guard<std::mutex> lock(mutex_);
  endpoint_list_.push_back(property);
}

bool Session::NextEndpointProperty(wug::Property* property) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (endpoint_list_.empty()) return false;
  // The index keeps growing and is reduced modulo the list size, so with 3 entries the calls
  // return entries 0, 1, 2, 0, and so on.
  const uint32_t index = round_robin_index_.fetch_add(1);
  *property = endpoint_list_[index % endpoint_list_.size()];
  return true;
}

bool Session::Connect(wug::io_engine::TcpEngine* engine, const wug::Property& entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Connect changes no status; the status becomes Connected only when Attach runs.
  endpoint_ = engine->Connect(entry);
  return endpoint_ != nullptr;
}

void Session::Attach(wug::io_engine::Endpoint* endpoint) {
  std::lock_guard<std::mutex> lock(mutex_);
  endpoint_ = endpoint;
  status_.store(kStatusConnected);
  remote_ip_ = endpoint->remote_ip();
  remote_port_ = endpoint->remote_port();
  local_ip_ = endpoint->local_ip();
  local_port_ = endpoint->local_port();
  remark_ = "[" + remote_ip_ + ":" + std::to_string(remote_port_) + "]";
  connect_time_.store(NowSeconds());
}

bool Session::Detach(wug::io_engine::Endpoint* endpoint) {
  std::lock_guard<std::mutex> lock(mutex_);
  // One connection exists at a time, so a different current endpoint means a
  // late event of an older one; the newer connection stays as it is.
  if (endpoint_ != nullptr && endpoint_ != endpoint) return false;
  endpoint_ = nullptr;
  recv_bytes_.store(0);
  recv_msgs_.store(0);
  send_bytes_.store(0);
  send_msgs_.store(0);
  remote_ip_.clear();
  remote_port_ = 0;
  remark_.clear();
  status_.store(kStatusDisconnected);
  return true;
}

void Session::ForgetEndpoint() {
  std::lock_guard<std::mutex> lock(mutex_);
  endpoint_ = nullptr;
  const uint16_t status = status_.load();
  // Other statuses are kept, and the endpoint itself is not closed here.
  if (status == kStatusConnecting || status == kStatusConnected || status == kStatusLoggedOn) {
    status_.store(kStatusDisconnected);
  }
}

bool Session::EnterLogon() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Logon is accepted only from Connected, so a repeated logon returns false and leaves logon_time
  // unchanged.
  if (endpoint_ == nullptr || status_.load() != kStatusConnected) return false;
  status_.store(kStatusLoggedOn);
  logon_time_.store(NowSeconds());
  return true;
}

SessionSnapshot Session::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  SessionSnapshot snapshot;
  snapshot.status = status_.load();
  snapshot.remote_ip = remote_ip_;
  snapshot.remote_port = remote_port_;
  snapshot.local_ip = local_ip_;
  snapshot.local_port = local_port_;
  snapshot.recv_bytes = recv_bytes_.load();
  snapshot.recv_msgs = recv_msgs_.load();
  snapshot.send_bytes = send_bytes_.load();
  snapshot.send_msgs = send_msgs_.load();
  snapshot.connect_time = connect_time_.load();
  snapshot.logon_time = logon_time_.load();
  return snapshot;
}

}  // namespace ozm::modules
