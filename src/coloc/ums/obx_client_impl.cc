/*
 * Keeps a client logged on to one of up to kMaxUmsServers ums servers, moving to the next server
 * whenever a connection ends. Start stores the settings and hashes the password in place unless it
 * is marked pre-hashed. It then creates the TCP engine once and begins a connection. OnConnect,
 * OnMessage, OnEvent and SendHBMsg run on the engine threads. They send an optional relay preamble
 * and the auth request, read the auth answer into a token and service info, then expect only
 * heartbeats. After a close they call Handover, which pauses, takes `control_mu_` and connects to
 * the next server in turn. Shared state is `stopped_`, `endpoint_` under `endpoint_mu_`, `token_`
 * under `token_mu_`, and the server index, which is moved only while `control_mu_` is held.
 */
#include "coloc/ums/obx_client_impl.h"

#include <openssl/crypto.h>

#include <chrono>
#include <cstring>
#include <exception>

#include "common/item_header.h"
#include "common/service_type_req.h"
#include "common/time_scale.h"
#include "wug/property_keys.h"

namespace ozm::ums {
namespace {

using wug::io_engine::Endpoint;
using wug::io_engine::Event;
using wug::io_engine::Message;

// Pause before trying the next server. Handover also waits for the control lock in slices of
// kControlAttemptMs, so a Stop is noticed between slices. Both values go through ScaledMillis.
constexpr int64_t kHandoverPauseMs = 2000;
constexpr int64_t kControlAttemptMs = 100;
// Declared in the request, and used as the period, for an entry with
// interval 0.
constexpr uint32_t kDefaultIntervalSeconds = 3;
// Engine sizing: at most 8 connections, with one send thread and one receive thread.
constexpr uint32_t kEngineMaxConnections = 8;

constexpr char kInfo[] = "Info";
constexpr char kError[] = "Error";

std::string AddressText(const std::string& ip, uint16_t port) {
  return ip + ":" + std::to_string(port);
}

}  // namespace

OBXClientImpl::OBXClientImpl() = default;

// Stop runs first so the endpoint is closed before the engine is destroyed. The credentials and
// the token are then wiped, so they do not remain in freed memory.
OBXClientImpl::~OBXClientImpl() {
  Stop();
  if (tcp_engine_ != nullptr) {
    wug::io_engine::TcpEngine::Destroy(tcp_engine_);
    tcp_engine_ = nullptr;
  }
  spi_ = nullptr;
  OPENSSL_cleanse(&auth_info_, sizeof(auth_info_));
  std::lock_guard<std::mutex> lock(token_mu_);
  WipeString(&token_);
}

bool OBXClientImpl::Start(OBXClientSpi* spi, const Config& config, const OBXAuthInfo& auth_info) {
  // The control lock is held for all of Start, so a Handover on an engine thread cannot move the
  // server index or connect in the middle of it.
  std::lock_guard<TimedLock> control(control_mu_);
  // Clearing `stopped_` lets a client that was stopped once connect again.
  stopped_ = false;
  if (spi == nullptr) return false;
  {
    std::lock_guard<std::mutex> lock(endpoint_mu_);
    endpoint_ = nullptr;
  }
  spi_ = spi;
  config_ = config;
  OPENSSL_cleanse(&auth_info_, sizeof(auth_info_));
  auth_info_ = auth_info;
  server_index_ = 0;
  logged_on_ = false;

  if (config_.ums_cnt == 0) {
    Log(kError, "config_.ums_cnt > 0");
    return false;
  }
  // The list has room for kMaxUmsServers; a larger count would read past it.
  if (config_.ums_cnt > kMaxUmsServers) config_.ums_cnt = kMaxUmsServers;

  // A pre_hashed value of 0 means the field holds the plain password, which is replaced in place
  // by its hex hash. The hash must be shorter than the field. For example, a 64-character hex text
  // needs a field of at least 65 bytes, which leaves a terminating NUL.
  if (auth_info_.pre_hashed == 0) {
    char* password = auth_info_.account_info.password;
    const size_t field = sizeof(auth_info_.account_info.password);
    WipedString password_hex(HashPassword(password, strnlen(password, field)));
    if (password_hex.get().size() >= field) {
      Log(kError, "password_hex.length() < sizeof(auth_info_.account_info.password)");
      return false;
    }
    // The whole field is wiped before the copy. Bytes past the hash stay zero, and the hash is
    // NUL-terminated.
    OPENSSL_cleanse(password, field);
    std::memset(password, 0, field);
    std::memcpy(password, password_hex.get().data(), password_hex.get().size());
  }

  // The engine is made only once and kept across Stop and Start. Only the destructor destroys it.
  if (tcp_engine_ == nullptr) {
    wug::Property property;
    property.SetValue(wug::keys::kMaxConnections, kEngineMaxConnections);
    property.SetValue(wug::keys::kTxThreadNum, uint32_t{1});
    property.SetValue(wug::keys::kRxThreadNum, uint32_t{1});
    tcp_engine_ = wug::io_engine::TcpEngine::Create(property);
  }
  if (tcp_engine_ == nullptr) {
    Log(kError, "tcp_engine_ != nullptr");
    return false;
  }
  // True only means a connection attempt was started. Its outcome arrives later through OnConnect
  // or OnEvent.
  const bool connecting = Connect();
  if (!connecting) Log(kError, "Connect()");
  return connecting;
}

void OBXClientImpl::Stop() {
  // The unlocked check lets a repeated Stop return at once instead of queuing for the control
  // lock. The check under the lock settles a race between two Stops.
  if (stopped_) return;
  std::lock_guard<TimedLock> control(control_mu_);
  if (stopped_) return;
  {
    // `stopped_` is set under `pause_mu_`, so a PauseUnlessStopped that is about to wait cannot
    // miss the notify at 721.
    std::lock_guard<std::mutex> lock(pause_mu_);
    stopped_ = true;
  }
  pause_cv_.notify_all();
  Report(kUmsStopping, "OBX/WJP Client is Stopping");
  CloseEndpoint();
  Report(kUmsStopped, "OBX/WJP client has stopped");
}

bool OBXClientImpl::Connect() {
  // Returning true while stopped ends the Handover loop in OnEvent.
  if (stopped_) return true;
  logged_on_ = false;
  const ServerEntry& server = CurrentServer();
  const uint32_t interval = IntervalSeconds();
  wug::Property property;
  property.SetValue(wug::keys::kRemoteIp,
                    std::string(server.host, strnlen(server.host, sizeof(server.host))));
  property.SetValue(wug::keys::kRemotePort, server.port);
  // With no engine retries, a failed connect comes back as an event, and Handover then tries the
  // next server.
  property.SetValue(wug::keys::kRetryConnectTimes, uint32_t{0});
  property.SetValue(wug::keys::kMessageHandler,
                    static_cast<void*>(static_cast<wug::io_engine::MessageHandler*>(this)));
  property.SetValue(wug::keys::kHeartbeatHandler,
                    static_cast<void*>(static_cast<wug::io_engine::HeartbeatHandler*>(this)));
  property.SetValue(wug::keys::kConnectHandler,
                    static_cast<void*>(static_cast<wug::io_engine::ConnectHandler*>(this)));
  property.SetValue(wug::keys::kEventHandler,
                    static_cast<void*>(static_cast<wug::io_engine::EventHandler*>(this)));
  property.SetValue(wug::keys::kTcpNoDelay, true);
  // The heartbeat timeout is three periods. An interval of 0 becomes 3 s, so the timeout is 3 *
  // 3000 = 9000 ms before scaling.
  property.SetValue(wug::keys::kHeartbeatTimeoutMilli,
                    static_cast<int>(common::ScaledMillis(int64_t{interval} * 3000)));
  {
    std::lock_guard<std::mutex> lock(token_mu_);
    WipeString(&token_);
  }
  // Reported before the engine starts: the connection proceeds on the
  // engine threads at once, and "connected" must not come before it.
  Report(kUmsConnecting, "Connecting to ums " + ServerText());
  Endpoint* endpoint = nullptr;
  std::string engine_error;
  {
    std::lock_guard<std::mutex> lock(endpoint_mu_);
    endpoint = tcp_engine_->Connect(property);
    if (endpoint == nullptr) engine_error = wug::io_engine::TcpEngine::GetLastError();
    endpoint_ = endpoint;
  }
  if (endpoint != nullptr) return true;
  Report(kUmsDisconnected,
         "Connect to ums " + ServerText() + " fail, tcp engine error: " + engine_error);
  return false;
}

// When the current server is the last in the list, every server has now failed once. For example,
// with ums_cnt 3 and index 2 this is reported, and 784 wraps the index to 0.
bool OBXClientImpl::Handover() {
  if (stopped_) return true;
  if (server_index_ + 1 >= config_.ums_cnt) {
    Report(kUmsAllConnectFailed, "All ums services connect failed");
  }
  // True means Stop arrived during the pause, so no new connection is made.
  if (PauseUnlessStopped(kHandoverPauseMs)) return true;
  for (;;) {
    if (stopped_) return true;
    if (control_mu_.try_lock_for(
            std::chrono::milliseconds(common::ScaledMillis(kControlAttemptMs)))) {
      break;
    }
  }
  // Adopts the lock taken at 777, so it is released when this function returns.
  std::lock_guard<TimedLock> control(control_mu_, std::adopt_lock);
  if (stopped_) return true;
  server_index_ = (server_index_ + 1) % config_.ums_cnt;
  return Connect();
}

// Returns true as soon as `stopped_` is set, and false after the whole pause.
bool OBXClientImpl::PauseUnlessStopped(int64_t ms) {
  std::unique_lock<std::mutex> lock(pause_mu_);
  return pause_cv_.wait_for(lock, std::chrono::milliseconds(common::ScaledMillis(ms)),
                            [this] { return stopped_.load(); });
}

void OBXClientImpl::CloseEndpoint() {
  std::lock_guard<std::mutex> lock(endpoint_mu_);
  if (endpoint_ == nullptr) return;
  endpoint_->Close(0);
  endpoint_ = nullptr;
}

// Clears `endpoint_` only when it still names this endpoint. A late event from an older endpoint
// cannot then drop a newer one.
void OBXClientImpl::CloseEndpoint(Endpoint* endpoint) {
  std::lock_guard<std::mutex> lock(endpoint_mu_);
  if (endpoint_ == endpoint) endpoint_ = nullptr;
  endpoint->Close(0);
}

// The endpoint is already closed, so it is only forgotten here.
void OBXClientImpl::ForgetEndpoint(Endpoint* endpoint) {
  std::lock_guard<std::mutex> lock(endpoint_mu_);
  if (endpoint_ == endpoint) endpoint_ = nullptr;
}

void OBXClientImpl::OnConnect(Endpoint* endpoint, wug::Property&) {
  if (stopped_) {
    // A Stop raced the connection; it goes without a word.
    CloseEndpoint(endpoint);
    return;
  }
  Report(kUmsConnected, "OBX/WJP client connect to ums " +
                            AddressText(endpoint->remote_ip(), endpoint->remote_port()) +
                            " success");
  // A non-zero use_relay means the ServiceTypeReq preamble must come before the auth request on
  // the same connection.
  if (auth_info_.use_relay != 0) {
    const auto preamble = protocol::ServiceTypeReqBytes(protocol::ServiceType::kUms);
    if (!SendBytes(endpoint, reinterpret_cast<const char*>(preamble.data()), preamble.size())) {
      if (!stopped_) Error(kUmsLocalError, "send ServiceTypeReq fail!");
      CloseEndpoint(endpoint);
      return;
    }
  }
  if (!SendAuthRequest(endpoint)) {
    if (!stopped_) Error(kUmsLocalError, "send OBXAuthReq/WJPAuthReq fail!");
    CloseEndpoint(endpoint);
  }
}

bool OBXClientImpl::SendAuthRequest(Endpoint* endpoint) {
  const std::string json = BuildRequestJson(auth_info_);
  const size_t size = AuthRequestSize(json.size());
  // A size of 0 means the request cannot be encoded, and nothing is sent. The request declares the
  // heartbeat interval in milliseconds.
  if (size == 0) return false;
  Message* msg = endpoint->NewMessage(static_cast<uint32_t>(size));
  msg->set_data_len(static_cast<uint32_t>(size));
  EncodeAuthRequest(auth_info_, IntervalSeconds() * 1000, json, msg->data());
  if (endpoint->SendMsgBlock(msg) == 0) return true;
  // Only a failed send leaves the message with this code. It is wiped before deletion because it
  // may hold credentials.
  OPENSSL_cleanse(msg->data(), size);
  endpoint->DeleteMessage(msg);
  return false;
}

bool OBXClientImpl::SendBytes(Endpoint* endpoint, const char* data, size_t len) {
  Message* msg = endpoint->NewMessage(static_cast<uint32_t>(len));
  msg->set_data_len(static_cast<uint32_t>(len));
  std::memcpy(msg->data(), data, len);
  if (endpoint->SendMsgBlock(msg) == 0) return true;
  OPENSSL_cleanse(msg->data(), len);
  endpoint->DeleteMessage(msg);
  return false;
}

int32_t OBXClientImpl::OnMessage(Message* msg) {
  Endpoint* endpoint = msg->endpoint();
  const char* data = msg->const_data();
  const size_t len = msg->data_len();
  size_t done = 0;
  try {
    while (done < len) {
      // After a Stop the endpoint is closing; what is left is dropped.
      if (stopped_) return 0;
      const FrameScan scan = ScanFrame(data + done, len - done);
      switch (scan.status) {
        case FrameStatus::kIncomplete:
          // An incomplete frame is reported with the bytes consumed and the bytes still missing,
          // so the engine can deliver the rest of it later.
          msg->set_follow_up(static_cast<uint32_t>(done), static_cast<int32_t>(scan.missing));
          return 0;
        case FrameStatus::kMalformed:
        case FrameStatus::kOversize:
          Log(kError, scan.problem);
          Error(kUmsLocalError, "msg header check fail!!!");
          CloseEndpoint(endpoint);
          return 0;
        case FrameStatus::kComplete:
          // False means this endpoint was closed or the client stopped, and the rest of the buffer
          // is dropped.
          if (!HandleFrame(endpoint, data + done, scan)) return 0;
          done += scan.frame_len;
          break;
      }
    }
  } catch (const std::exception& e) {
    Log(kError, std::string("ums message handling failed: ") + e.what());
    CloseEndpoint(endpoint);
  }
  return 0;
}

bool OBXClientImpl::HandleFrame(Endpoint* endpoint, const char* frame, const FrameScan& scan) {
  // After log on, each frame is accepted. A frame that is not a heartbeat is only logged.
  if (logged_on_) {
    if (scan.msg_type != datatype::kHeartbeat) {
      Log(kError, "msg_type == datatype::GeneralMsgType::kHeartbeat");
    }
    return true;
  }
  // Before log on, only an auth answer is valid. Anything else ends the connection.
  if (scan.msg_type != datatype::kOBXAuthRsp) {
    Log(kError, "ums msg type is not kOBXAuthRsp/WJPAuthRsp");
    CloseEndpoint(endpoint);
    return false;
  }
  return HandleAuthAnswer(endpoint, frame, scan.frame_len);
}

bool OBXClientImpl::HandleAuthAnswer(Endpoint* endpoint, const char* frame, uint32_t len) {
  AuthAnswer answer;
  std::string problem;
  if (!DecodeAuthAnswer(frame, len, &answer, &problem)) {
    Log(kError, problem);
    Error(kUmsLocalError, "msg header check fail!!!");
    CloseEndpoint(endpoint);
    return false;
  }
  // A non-zero answer code is passed to OnError as the error code. The endpoint is then closed,
  // which leads to Handover.
  if (answer.code != 0) {
    Error(static_cast<uint32_t>(answer.code), answer.message);
    if (!logged_on_) CloseEndpoint(endpoint);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(token_mu_);
    WipeString(&token_);
    token_ = answer.token;
  }
  logged_on_ = true;
  Log(kInfo, answer.message);

  const ServiceInfoFacts facts = ReadServiceInfo(answer.service_info);
  if (!facts.valid_json) Log(kError, "ums service info is not valid JSON");
  // A repeated non-zero start_id leaves the spi untouched. For example, two answers with start_id
  // 5 tell OnGetServiceInfo only once. A start_id of 0 tells it every time.
  if (facts.start_id != 0 && facts.start_id == start_id_) {
    Log(kInfo, "OZM doesn't restart, so it doesn't need to Initialize");
  } else {
    start_id_ = facts.start_id;
    if (spi_ != nullptr) spi_->OnGetServiceInfo(answer.token, answer.service_info);
  }
  // When the service info does not ask to keep the link, the client stops. Returning false also
  // ends the frame loop.
  if (!facts.keeps_link) {
    Log(kInfo, "get service info success, can release the client!!!");
    Stop();
    return false;
  }
  return true;
}

void OBXClientImpl::OnEvent(Endpoint* endpoint, Event* event) {
  switch (event->type()) {
    // These events only close the endpoint. Moving to another server happens once kEndpointClosed
    // arrives.
    case wug::io_engine::kSessionClosed:
    case wug::io_engine::kConnectFailed:
      Log(kError, event->error());
      Report(kUmsDisconnected, "disconnect to ums " + ServerText() + ", local address: " +
                                   AddressText(endpoint->local_ip(), endpoint->local_port()));
      CloseEndpoint(endpoint);
      break;
    case wug::io_engine::kEndpointClosed:
      ForgetEndpoint(endpoint);
      // Loops until a connection has started or the client is stopped. Each failed try pauses
      // first inside Handover.
      while (!Handover()) {
      }
      break;
    case wug::io_engine::kHeartbeatTimeout:
      Log(kError, event->error());
      Report(kUmsHeartbeatTimeout, "Heartbeat timeout to ums " + ServerText());
      CloseEndpoint(endpoint);
      break;
    // A lack of engine resources stops the client altogether instead of trying another server.
    case wug::io_engine::kNoResources:
      Error(kUmsLocalError, event->error());
      Stop();
      break;
    default:
      break;
  }
}

void OBXClientImpl::SendHBMsg(Endpoint* endpoint) {
  // No heartbeats are sent before log on. Until then the only outgoing frames are the preamble and
  // the auth request.
  if (!logged_on_) return;
  char frame[kHeartbeatFrameSize];
  EncodeHeartbeat(frame);
  if (!SendBytes(endpoint, frame, sizeof(frame))) {
    Error(kUmsLocalError, "send heartbeat msg fail!");
    CloseEndpoint(endpoint);
  }
}

uint32_t OBXClientImpl::GetPeriodMilli() {
  return static_cast<uint32_t>(common::ScaledMillis(int64_t{IntervalSeconds()} * 1000));
}

const ServerEntry& OBXClientImpl::CurrentServer() const {
  // The modulo keeps the index within the servers array, even before Start has clamped `ums_cnt`.
  return config_.servers[server_index_ % kMaxUmsServers];
}

std::string OBXClientImpl::ServerText() const {
  const ServerEntry& server = CurrentServer();
  return AddressText(std::string(server.host, strnlen(server.host, sizeof(server.host))),
                     server.port);
}

uint32_t OBXClientImpl::IntervalSeconds() const {
  const uint16_t interval = CurrentServer().heartbeat_interval;
  // A heartbeat_interval of 0 uses kDefaultIntervalSeconds. The same value is declared in the auth
  // request and used for the period and the heartbeat timeout.
  return interval == 0 ? kDefaultIntervalSeconds : interval;
}

void OBXClientImpl::Log(const char* level, const std::string& text) {
  if (spi_ != nullptr) spi_->OnLog(level, text);
}

void OBXClientImpl::Report(uint32_t code, const std::string& text) {
  if (spi_ != nullptr) spi_->OnEvent(code, text);
}

void OBXClientImpl::Error(uint32_t code, const std::string& text) {
  if (spi_ != nullptr) spi_->OnError(code, text);
}

}  // namespace ozm::ums
