/*
 * Holds one WebSocket link and the settings it connects with. cfg_ is guarded by settings_mutex_;
 * status_, client_, connection_ and rr_position_ are guarded by status_mutex_. Either Init
 * overload starts a WssClient and stores it in client_. ReConnect then picks the next address in
 * round-robin order, connects and publishes the connection and status. SendMsg, SendHeartbeat and
 * CloseAsLost go through that connection, and Release takes it and the client out and stops them.
 * The only nesting is settings_mutex_ inside status_mutex_, in SetStatus, so the two must never be
 * taken in the other order.
 */
#include "internet/core/session.h"

#include <openssl/crypto.h>

#include <boost/asio/ip/address.hpp>
#include <cstring>

#include "common/log_call.h"
#include "internet/core/wire_conventions.h"

namespace ozm {
namespace tevn {

namespace {

constexpr unsigned int kConnectTimeoutMs = 1000;
// ValidAddress checks this bound before parsing, so even a well-formed IP literal longer than 23
// characters is rejected.
constexpr size_t kMaxAddressLength = 23;

void Wipe(std::string& text) {
  // Overwrites the bytes in place, so the length stays the same. An empty string is skipped
  // because &text[0] would have nothing to clear.
  if (!text.empty()) OPENSSL_cleanse(&text[0], text.size());
}

// The text of a fixed-width field up to its first NUL.
std::string FieldText(const char* field, size_t width) {
  // strnlen stops at width, so a field without a NUL gives all width characters and never reads
  // past the field.
  return std::string(field, strnlen(field, width));
}

}  // namespace

// Every SessionCfg wipes its secrets when destroyed, including each copy returned by GetCfg and
// the by-value argument of Init.
SessionCfg::~SessionCfg() {
  Wipe(password);
  Wipe(token);
}

const std::string Session::_module_name = "Session";

Session::Session() = default;

Session::~Session() {
  std::shared_ptr<WssClient> client;
  {
    std::lock_guard<std::mutex> lock(status_mutex_);
    client = std::move(client_);
    connection_.reset();
  }
  // The client is moved out under the lock but stopped outside it. This is skipped when the
  // destructor runs on the client's own I/O thread.
  if (client && !client->OnIoThread()) client->Stop();
}

bool Session::ValidAddress(const std::string& address) {
  if (address.empty() || address.size() > kMaxAddressLength) return false;
  boost::system::error_code ec;
  boost::asio::ip::make_address(address, ec);
  if (!ec) return true;
  // A host name: dot-separated labels of letters, digits and hyphens, none
  // empty, none starting or ending with a hyphen.
  size_t label = 0;
  for (size_t i = 0; i <= address.size(); ++i) {
    const char c = i < address.size() ? address[i] : '.';
    if (c == '.') {
      if (label == 0 || address[i - 1] == '-') return false;
      label = 0;
      continue;
    }
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    (c == '-' && label > 0);
    if (!ok) return false;
    ++label;
  }
  return true;
}

bool Session::Init(const Cfg& cfg, const std::string& certificate_file) {
  {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    if (initialised_) return true;
    // Set first: a failed start leaves it set, and a later call does nothing.
    initialised_ = true;
  }
  // ReConnect only acts while the status is disconnected.
  SetStatus(kSessionDisconnected);
  {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    cfg_.logon_id = 0;
    cfg_.logon_count = 0;
    cfg_.port = cfg.port;
    cfg_.server_vip = FieldText(cfg.server_vip, sizeof(cfg.server_vip));
    cfg_.username = FieldText(cfg.username, sizeof(cfg.username));
    Wipe(cfg_.password);
    cfg_.password = FieldText(cfg.password, sizeof(cfg.password));
    cfg_.certificate_file = certificate_file;
    cfg_.logon_time.clear();
    cfg_.vip_list.clear();
    // An invalid address leaves vip_list empty, and every ReConnect then fails without trying to
    // connect.
    if (ValidAddress(cfg_.server_vip)) {
      cfg_.vip_list.push_back(cfg_.server_vip);
    } else {
      OZM_LOG(wug::log::kWarn, 21506, "Address check",
              "address <{1}> is not a host name or IP of at most 23 characters, dropped",
              cfg_.server_vip);
    }
  }
  std::shared_ptr<WssClient> client = std::make_shared<WssClient>();
  if (!client) {
    OZM_LOG(wug::log::kError, 21500, "Init check", "{1} create failed, Init failed",
            "wss_client_sp_");
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(status_mutex_);
    client_ = client;
  }
  // client_ is already stored, so a failed Start leaves it in place while initialised_ stays set.
  if (!client->Start(certificate_file)) {
    OZM_LOG(wug::log::kError, 21501, "Connected check",
            "Push Websocket client start failed,please check certificate_file");
    if (!WssClient::PublicKeyExist(certificate_file)) {
      OZM_LOG(wug::log::kError, 21510, "Connected check",
              "Push Websocket client certificate_file <{1}> does not exist or is a directory",
              certificate_file);
    }
    return false;
  }
  return true;
}

// The settings are replaced on every call. Once initialised, it returns at the check below without
// starting a new client. initialised_ is only set after Start succeeds, so a failed start can be
// retried.
bool Session::Init(SessionCfg cfg) {
  std::string certificate_file;
  {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    cfg_.port = cfg.port;
    cfg_.server_vip = cfg.server_vip;
    cfg_.username = cfg.username;
    Wipe(cfg_.token);
    cfg_.token = cfg.token;
    cfg_.certificate_file = cfg.certificate_file;
    cfg_.vip_list.clear();
    for (const std::string& address : cfg.vip_list) {
      if (ValidAddress(address)) cfg_.vip_list.push_back(address);
    }
    if (initialised_) return true;
    certificate_file = cfg_.certificate_file;
  }
  std::shared_ptr<WssClient> client = std::make_shared<WssClient>();
  if (!client) {
    OZM_LOG(wug::log::kError, 21502, "Init check", "{1} create failed, Init failed",
            "wss_client_sp_");
    return false;
  }
  if (!client->Start(certificate_file)) {
    OZM_LOG(wug::log::kError, 21503, "Connected check",
            "Query Websocket client start failed,please check certificate_file");
    if (!WssClient::PublicKeyExist(certificate_file)) {
      OZM_LOG(wug::log::kError, 21511, "Connected check",
              "Query Websocket client certificate_file <{1}> does not exist or is a directory",
              certificate_file);
    }
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(status_mutex_);
    client_ = client;
  }
  std::lock_guard<std::mutex> lock(settings_mutex_);
  initialised_ = true;
  return true;
}

bool Session::ReConnect(std::weak_ptr<WssConnectConnHandler> handler, bool push) {
  std::shared_ptr<WssClient> client;
  uint64_t position;
  {
    std::lock_guard<std::mutex> lock(status_mutex_);
    // A connection is already up or logged on, so there is nothing to do.
    if (status_ != kSessionDisconnected) return true;
    client = client_;
    // The counter advances on every attempt. With three addresses, attempts 0, 1, 2, 3 use entries
    // 0, 1, 2, 0.
    position = rr_position_++;
  }
  std::string server;
  uint16_t port;
  {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    port = cfg_.port;
    // An empty list leaves server empty, so no connect is tried and the attempt counts as a
    // failure.
    if (!cfg_.vip_list.empty()) server = cfg_.vip_list[position % cfg_.vip_list.size()];
  }
  const char* name = push ? "PushImpl" : "QueryImpl";
  std::shared_ptr<WssConnectConn> connection;
  std::string tls_failure;
  if (client && !server.empty()) {
    connection = client->Connect(MakeLinkUrl(server, port, push), kConnectTimeoutMs, &tls_failure);
  }
  if (!connection) {
    {
      std::lock_guard<std::mutex> lock(status_mutex_);
      // Clears any leftover connection so senders see none while disconnected.
      connection_.reset();
    }
    OZM_LOG_GATED(connect_fail_gate_, wug::log::kError, 21504, "Connected check",
                  std::string(name) +
                      " wss client connect fail, please check server_vip and port <{1}:{2}> or "
                      "Abnormal server status",
                  server, port);
    // The line above sends the user to the address; when TLS refused the
    // gateway, say why.
    if (!tls_failure.empty()) {
      OZM_LOG_GATED(tls_fail_gate_, wug::log::kError, 21509, "Connected check",
                    std::string(name) + " wss client TLS fail with <{1}:{2}>, {3}", server, port,
                    tls_failure);
    }
    return false;
  }
  // The handler is attached before the connection is published under the lock.
  connection->SetConnectConnHandler(std::move(handler));
  {
    std::lock_guard<std::mutex> lock(status_mutex_);
    // The connection is installed only if no other attempt won and Release or a new Init has not
    // replaced client_ meanwhile. On success the counter resets, so the next reconnect starts
    // again at the first entry. A push link becomes Connected; a query link becomes Logon
    // directly.
    if (status_ == kSessionDisconnected && client_ == client) {
      rr_position_ = 0;
      connection_ = connection;
      status_ = push ? kSessionConnected : kSessionLogon;
      // A null connection marks it as installed; one still held below must be closed.
      connection.reset();
    }
  }
  // Waiters are woken after the lock is released.
  status_cv_.notify_all();
  if (connection) {
    // The session was released or given up while connecting.
    connection->Close(1000, "session no longer connecting");
    return true;
  }
  OZM_LOG(wug::log::kInfo, 21505, "Connect Status",
          std::string(name) + " connect success, ip <{1}>, port <{2}>", server, port);
  return true;
}

void Session::SetVip(const std::string& vips) {
  std::vector<std::string> pieces;
  size_t start = 0;
  // Splitting keeps empty pieces: "a;;b" gives "a", "", "b", and "" gives one empty piece.
  for (;;) {
    const size_t end = vips.find(';', start);
    pieces.push_back(
        vips.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::lock_guard<std::mutex> lock(settings_mutex_);
  std::vector<std::string> list;
  // The configured address, when valid, always leads the list. Its first repeat among the pieces
  // is skipped so it is not tried twice in a row; later repeats are kept.
  if (ValidAddress(cfg_.server_vip)) list.push_back(cfg_.server_vip);
  bool skipped_own = false;
  for (const std::string& piece : pieces) {
    if (!skipped_own && piece == cfg_.server_vip) {
      skipped_own = true;
      continue;
    }
    if (piece.empty()) {
      // Kept: a connect attempt on it fails and the cycle moves on.
      OZM_LOG(wug::log::kWarn, 21508, "Address check",
              "an empty address in <{1}> is kept; connecting to it fails", vips.substr(0, 256));
      list.push_back(piece);
      continue;
    }
    if (!ValidAddress(piece)) {
      OZM_LOG(wug::log::kWarn, 21506, "Address check",
              "address <{1}> is not a host name or IP of at most 23 characters, dropped",
              piece.substr(0, 64));
      continue;
    }
    list.push_back(piece);
  }
  cfg_.vip_list = std::move(list);
}

bool Session::SendMsg(std::string message) {
  bool sent = false;
  {
    std::lock_guard<std::mutex> lock(status_mutex_);
    // Sending under the lock keeps Release from taking the connection away mid-send.
    if (status_ != kSessionDisconnected && status_ != kSessionExit && connection_) {
      sent = connection_->Send(message);
    }
  }
  // The message is wiped whether or not it was sent.
  Wipe(message);
  return sent;
}

bool Session::SendHeartbeat(std::string payload) {
  std::lock_guard<std::mutex> lock(status_mutex_);
  // Heartbeats only go out once logged on.
  if (status_ != kSessionLogon || !connection_) return false;
  connection_->SendHeartbeat(std::move(payload));
  return true;
}

bool Session::CloseAsLost(const std::string& reason) {
  std::shared_ptr<WssConnectConn> connection;
  {
    std::lock_guard<std::mutex> lock(status_mutex_);
    connection = connection_;
  }
  // The call runs outside the lock on a copied pointer. The result is false when there is no
  // connection.
  return connection && connection->CloseAsLost(1000, reason);
}

void Session::SetStatus(SessionStatus status) {
  {
    std::lock_guard<std::mutex> lock(status_mutex_);
    status_ = status;
    // Entering Logon clears the logon count and the first logon time. settings_mutex_ is taken
    // inside status_mutex_ here, and taking the two in the opposite order elsewhere could
    // deadlock.
    if (status == kSessionLogon) {
      std::lock_guard<std::mutex> settings_lock(settings_mutex_);
      cfg_.logon_count = 0;
      cfg_.logon_time.clear();
    }
  }
  status_cv_.notify_all();
}

bool Session::EqualStatus(SessionStatus status) {
  // Reads the atomic without the lock, so the answer may already be stale when the caller acts on
  // it.
  return status_.load(std::memory_order_acquire) == status;
}

SessionStatus Session::GetStatus() {
  std::lock_guard<std::mutex> lock(status_mutex_);
  return status_;
}

void Session::SetLogonId(uint64_t id) {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  cfg_.logon_id = id;
  // Each new logon id counts one more attempt, until SetStatus(kSessionLogon) clears the count.
  ++cfg_.logon_count;
}

bool Session::EqualLogonId(uint64_t id) {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  return cfg_.logon_id == id;
}

void Session::SetLogonTime(const std::string& time) {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  // Keeps the first time seen until a logon clears it.
  if (cfg_.logon_time.empty()) cfg_.logon_time = time;
}

void Session::SetToken(const std::string& token) {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  Wipe(cfg_.token);
  cfg_.token = token;
}

void Session::SetPassword(const std::string& password) {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  Wipe(cfg_.password);
  cfg_.password = password;
}

SessionCfg Session::GetCfg() {
  std::lock_guard<std::mutex> lock(settings_mutex_);
  // The returned copy carries the password and token, and its destructor wipes them.
  return cfg_;
}

bool Session::Release(const std::string& reason) {
  {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    if (!initialised_) return true;
  }
  std::shared_ptr<WssClient> client;
  {
    std::lock_guard<std::mutex> lock(status_mutex_);
    client = client_;
  }
  // On the client's own I/O thread, nothing is stopped and it returns false with everything still
  // running.
  if (client && client->OnIoThread()) {
    OZM_LOG(wug::log::kError, 21507, "Release",
            "Session release called on its own I/O thread, nothing stopped");
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(settings_mutex_);
    // Checked again because another Release may have finished between the two locks.
    if (!initialised_) return true;
    initialised_ = false;
  }
  std::shared_ptr<WssConnectConn> connection;
  {
    std::lock_guard<std::mutex> lock(status_mutex_);
    connection = std::move(connection_);
    client = std::move(client_);
  }
  // Both are moved out under the lock, then closed and stopped outside it. Close uses code 1000
  // with the caller's reason.
  if (connection) connection->Close(1000, reason);
  if (client) client->Stop();
  return true;
}

}  // namespace tevn
}  // namespace ozm
