// The only translation unit of the library that includes websocketpp.
#include "internet/core/wss_client.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>
#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_client.hpp>

#include "common/exit_stop.h"
#include "common/log_call.h"
#include "common/thread_group.h"
#include "common/time_scale.h"

namespace ozm {
namespace tevn {

using WsClient = websocketpp::client<websocketpp::config::asio_tls_client>;

namespace {
// The largest message either side accepts.
constexpr size_t kMaxMessageBytes = size_t{64} << 20;
// How long Stop waits for this client's connections to finish closing.
constexpr int64_t kStopGraceMs = 1000;
}  // namespace

void BuildWssStatics() {
  websocketpp::error::get_category();
  websocketpp::transport::error::get_category();
  websocketpp::transport::asio::error::get_category();
  websocketpp::transport::asio::socket::get_socket_category();
  websocketpp::processor::error::get_processor_category();
  websocketpp::extensions::error::get_category();
}

// Members are destroyed in reverse order: the endpoint before the thread
// group whose io context its sockets use.
struct WssEndpoint {
  common::ThreadGroup group{1};
  WsClient client;
  std::atomic<std::thread::id> io_thread{};
};

const std::string WssConnectConn::_module_name = "WssConnectConn";
const std::string WssClient::_module_name = "WssClient";

// ---------------------------------------------------------------- connection

WssConnectConn::WssConnectConn(WssConnectionHandle handle, std::shared_ptr<WssEndpoint> endpoint)
    : handle_(std::move(handle)), endpoint_(std::move(endpoint)) {}

void WssConnectConn::SetConnectConnHandler(std::weak_ptr<WssConnectConnHandler> handler) {
  std::lock_guard<std::mutex> lock(handler_mutex_);
  handler_ = std::move(handler);
}

std::shared_ptr<WssConnectConnHandler> WssConnectConn::LockHandler() {
  std::lock_guard<std::mutex> lock(handler_mutex_);
  return handler_.lock();
}

bool WssConnectConn::Send(const std::string& message) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!alive_) return false;
  websocketpp::lib::error_code ec;
  endpoint_->client.send(handle_, message, websocketpp::frame::opcode::binary, ec);
  if (ec) {
    OZM_LOG(wug::log::kError, 21900, "Send", "fail, reason: {1}", ec.message());
    return false;
  }
  return true;
}

void WssConnectConn::SendHeartbeat(std::string payload) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!alive_) return;
  websocketpp::lib::error_code ec;
  endpoint_->client.ping(handle_, payload, ec);
  if (ec) {
    OZM_LOG(wug::log::kError, 21901, "Heartbeat", "Heartbeat send fail, reason: {1}", ec.message());
  }
}

void WssConnectConn::Close(const uint16_t& code, const std::string& reason) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (WssConnectConnManager* manager = WssConnectConnManager::GetInstance()) {
    manager->RemoveConn(handle_);
  }
  alive_ = false;
  PostClose(code, reason);
}

void WssConnectConn::InnerClose(const uint16_t& code, const std::string& reason) {
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    alive_ = false;
    PostClose(code, reason);
  }
  if (auto handler = LockHandler()) handler->OnClose();
}

void WssConnectConn::PostClose(uint16_t code, const std::string& reason) {
  if (!endpoint_) return;
  // websocketpp's read path looks at the connection state without its lock,
  // so the close runs on the I/O thread. A raw pointer: the io context that
  // holds this task never outlives the endpoint.
  WssEndpoint* endpoint = endpoint_.get();
  auto close = [endpoint, handle = handle_, code, reason, weak = weak_from_this()] {
    websocketpp::lib::error_code ignored;
    endpoint->client.close(handle, code, reason, ignored);
    // The close handshake needs the peer's close frame: a held reader reads
    // again (data frames are dropped by websocketpp once closing, and so are
    // the ones kept while held).
    if (auto self = weak.lock()) {
      self->held_messages_.clear();
      self->ResumeReading();
    }
  };
  if (endpoint->io_thread.load() == std::this_thread::get_id()) {
    close();
  } else {
    boost::asio::post(endpoint->group.GetIOService(), std::move(close));
  }
}

bool WssConnectConn::CloseAsLost(const uint16_t& code, const std::string& reason) {
  WssConnectConnManager* manager = WssConnectConnManager::GetInstance();
  if (manager == nullptr || manager->RemoveConn(handle_) == nullptr) return false;
  InnerClose(code, reason);
  return true;
}

void WssConnectConn::OnMessage(const std::string& payload) {
  // A held reader still gets the messages that websocketpp completes from the
  // read in hand. Unpacked now, each could add a whole frame's texts past the
  // handler's bound (a few KiB of compressed frames can stand for hundreds of
  // MiB); kept as received, they cost no more than that read.
  if (reading_held_) {
    held_messages_.push_back(payload);
    return;
  }
  Deliver(payload);
}

bool WssConnectConn::Deliver(const std::string& payload) {
  std::shared_ptr<WssConnectConnHandler> handler = LockHandler();
  if (!handler) return true;
  handler->OnMessage(payload);
  std::weak_ptr<WssConnectConn> weak = weak_from_this();
  const std::function<void()> resume = [weak] {
    std::shared_ptr<WssConnectConn> self = weak.lock();
    if (!self) return;
    // A raw pointer: the endpoint outlives its io context's tasks, and the
    // connection that holds the endpoint is alive here.
    WssEndpoint* endpoint = self->endpoint_.get();
    boost::asio::post(endpoint->group.GetIOService(), [weak] {
      if (auto conn = weak.lock()) conn->ResumeReading();
    });
  };
  if (handler->KeepReading(resume)) return true;
  if (!reading_held_) HoldReading();
  return false;
}

void WssConnectConn::HoldReading() {
  websocketpp::lib::error_code ec;
  WsClient::connection_ptr con = endpoint_->client.get_con_from_hdl(handle_, ec);
  if (ec || !con) return;
  // Called directly rather than through pause_reading, which only posts it:
  // by then the read handler that delivered this message has issued the next
  // read, and a later resume would issue a second one beside it. Here, on
  // the I/O thread inside that read handler, the flag is seen before the
  // next read is issued.
  con->handle_pause_reading();
  // With no read in flight nothing else keeps websocketpp's connection
  // object alive: the hold does, until reading goes on.
  held_connection_ = con;
  reading_held_ = true;
}

void WssConnectConn::ResumeReading() {
  if (!reading_held_) return;
  while (!held_messages_.empty()) {
    const std::string payload = std::move(held_messages_.front());
    held_messages_.pop_front();
    // Held again: the handler's next resume comes back here.
    if (!Deliver(payload)) return;
  }
  reading_held_ = false;
  const auto con = std::static_pointer_cast<WsClient::connection_type>(held_connection_);
  held_connection_.reset();
  // The posted resume holds the connection from here on.
  if (con) con->resume_reading();
}

void WssConnectConn::HandleHeartbeat(const std::string& payload) {
  if (auto handler = LockHandler()) handler->HandleHeartbeat(payload);
}

// ------------------------------------------------------------------ registry

std::shared_ptr<WssConnectConn> WssConnectConnManager::GetConn(const WssConnectionHandle& handle) {
  std::shared_lock<std::shared_mutex> lock(mutex_);
  auto it = conns_.find(handle);
  return it == conns_.end() ? nullptr : it->second;
}

bool WssConnectConnManager::AddConn(const WssConnectionHandle& handle,
                                    std::shared_ptr<WssConnectConn> conn) {
  std::unique_lock<std::shared_mutex> lock(mutex_);
  return conns_.emplace(handle, std::move(conn)).second;
}

std::shared_ptr<WssConnectConn> WssConnectConnManager::RemoveConn(
    const WssConnectionHandle& handle) {
  std::unique_lock<std::shared_mutex> lock(mutex_);
  auto it = conns_.find(handle);
  if (it == conns_.end()) return nullptr;
  std::shared_ptr<WssConnectConn> conn = std::move(it->second);
  conns_.erase(it);
  return conn;
}

bool WssConnectConnManager::ClearConn() {
  std::vector<std::shared_ptr<WssConnectConn>> taken;
  {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    for (auto& entry : conns_) taken.push_back(std::move(entry.second));
    conns_.clear();
  }
  for (auto& conn : taken) conn->InnerClose(1000, "client clear connect connection");
  return true;
}

bool WssConnectConnManager::ClearConn(const WssEndpoint* owner) {
  std::vector<std::shared_ptr<WssConnectConn>> taken;
  {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    for (auto it = conns_.begin(); it != conns_.end();) {
      if (it->second->endpoint() == owner) {
        taken.push_back(std::move(it->second));
        it = conns_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& conn : taken) conn->InnerClose(1000, "client clear connect connection");
  return true;
}

// -------------------------------------------------------------------- client

namespace {

// Runs one endpoint callback of a client that may be gone already. Nothing
// thrown by a handler leaves the I/O thread: it is logged and the thread
// runs on.
template <typename F>
void Guarded(const std::weak_ptr<WssClient>& weak, const char* what, F&& f) {
  std::shared_ptr<WssClient> self = weak.lock();
  if (!self) return;
  try {
    f(*self);
  } catch (const std::exception& e) {
    OZM_LOG_FOR(WssClient::_module_name, wug::log::kError, 21801, "Handler failed",
                "{1} threw: {2}", what, e.what());
  } catch (...) {
    OZM_LOG_FOR(WssClient::_module_name, wug::log::kError, 21801, "Handler failed",
                "{1} threw: {2}", what, "unknown exception");
  }
}

bool IsIpLiteral(const std::string& host) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(host, ec);
  return !ec;
}

// The certificate must name `host`: an IP literal among its IP names, a
// host name among its DNS names (websocketpp sends the host as SNI).
bool RequireHostName(SSL* ssl, const std::string& host) {
  if (ssl == nullptr) return false;
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  const int named = IsIpLiteral(host)
                        ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                        : X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
  return named == 1;
}

// What failed in TLS on a connection whose attempt failed, empty when TLS is
// not to blame. The verify result holds the first error X509_verify_cert
// met, host name checks included.
std::string TlsFailure(WsClient::connection_type& con) {
  SSL* ssl = con.get_socket().native_handle();
  const long verify = ssl != nullptr ? SSL_get_verify_result(ssl) : X509_V_OK;
  if (verify != X509_V_OK) {
    return std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify);
  }
  namespace socket_error = websocketpp::transport::asio::socket;
  if (con.get_ec() == socket_error::make_error_code(socket_error::error::tls_handshake_failed)) {
    return "TLS handshake failed";
  }
  return std::string();
}

// Every started client's endpoint, for the process's exit. A client let go
// inside one of its own callbacks cannot join its I/O thread there: a helper
// thread stops and frees its endpoint once the callback has returned. At
// exit, before the statics those threads use (OpenSSL, the error categories)
// go away, every endpoint still running has its I/O thread stopped, and then
// every helper is joined: a client let go in a callback that was still
// running as the process began to exit included.
class ClientEndpoints {
 public:
  static ClientEndpoints& Get() {
    static ClientEndpoints* const endpoints = new ClientEndpoints();  // used at exit
    return *endpoints;
  }

  // Called by Start before the client has threads, so that the exit's stop
  // runs before the destructors of the statics those threads use.
  void Add(const std::shared_ptr<WssEndpoint>& endpoint) {
    BuildWssStatics();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      endpoints_.erase(std::remove_if(endpoints_.begin(), endpoints_.end(),
                                      [](const std::weak_ptr<WssEndpoint>& known) {
                                        return known.expired();
                                      }),
                       endpoints_.end());
      endpoints_.push_back(endpoint);
    }
    common::StopAtExit(&StopAll);
  }

  // On the endpoint's own I/O thread: stops and frees it on a helper thread.
  void StopLater(std::shared_ptr<WssEndpoint> endpoint) {
    std::lock_guard<std::mutex> lock(mutex_);
    JoinFinishedLocked();
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
      std::thread thread([endpoint = std::move(endpoint), done]() mutable {
        endpoint->group.Stop();
        endpoint.reset();
        done->store(true);
      });
      helpers_.push_back(Helper{std::move(thread), std::move(done)});
    } catch (const std::system_error& e) {
      // No thread to be had: the endpoint stays, its I/O thread running
      // until the exit's stop, rather than the process ending in a
      // destructor.
      OZM_LOG_FOR(WssClient::_module_name, wug::log::kError, 21801, "Handler failed",
                  "{1} threw: {2}", "~WssClient", e.what());
    }
  }

 private:
  struct Helper {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  static void StopAll() {
    ClientEndpoints& self = Get();
    std::vector<std::weak_ptr<WssEndpoint>> endpoints;
    {
      std::lock_guard<std::mutex> lock(self.mutex_);
      endpoints = self.endpoints_;
    }
    // Without the lock: a callback these stops wait for may let its client
    // go and hand the endpoint to a helper.
    for (const auto& known : endpoints) {
      if (std::shared_ptr<WssEndpoint> endpoint = known.lock()) endpoint->group.Stop();
    }
    std::vector<Helper> helpers;
    {
      std::lock_guard<std::mutex> lock(self.mutex_);
      helpers.swap(self.helpers_);
    }
    for (Helper& helper : helpers) helper.thread.join();
  }

  void JoinFinishedLocked() {
    for (auto it = helpers_.begin(); it != helpers_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = helpers_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::mutex mutex_;
  // Guarded by mutex_.
  std::vector<std::weak_ptr<WssEndpoint>> endpoints_;
  std::vector<Helper> helpers_;
};

}  // namespace

WssClient::WssClient() : endpoint_(std::make_shared<WssEndpoint>()) {}

WssClient::~WssClient() {
  if (!started_.load() || stopped_.load()) return;
  if (OnIoThread()) {
    // The last owner let go inside one of this client's own callbacks: the
    // I/O thread cannot join itself, so a helper thread stops it and frees
    // the endpoint once the callback has returned.
    WssConnectConnManager* manager = WssConnectConnManager::GetInstance();
    if (manager != nullptr) manager->ClearConn(endpoint_.get());
    ClientEndpoints::Get().StopLater(endpoint_);
    return;
  }
  Stop();
}

bool WssClient::PublicKeyExist(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool WssClient::OnIoThread() const {
  return endpoint_->io_thread.load() == std::this_thread::get_id();
}

bool WssClient::Start(const std::string& certificate_file) {
  bool expected = false;
  if (!started_.compare_exchange_strong(expected, true)) return false;
  if (!PublicKeyExist(certificate_file)) return false;
  certificate_file_ = certificate_file;
  ClientEndpoints::Get().Add(endpoint_);

  WsClient& client = endpoint_->client;
  try {
    client.clear_access_channels(websocketpp::log::alevel::all);
    client.clear_error_channels(websocketpp::log::elevel::all);
    client.init_asio(&endpoint_->group.GetIOService());
    client.set_max_message_size(kMaxMessageBytes);

    const std::weak_ptr<WssClient> weak = weak_from_this();
    client.set_pong_handler([weak](websocketpp::connection_hdl hdl, std::string payload) {
      Guarded(weak, "HandlePong", [&](WssClient& self) { self.HandlePong(hdl, payload); });
    });
    client.set_open_handler([weak](websocketpp::connection_hdl hdl) {
      Guarded(weak, "OnOpen", [&](WssClient& self) { self.OnOpen(hdl); });
    });
    client.set_fail_handler([weak](websocketpp::connection_hdl hdl) {
      Guarded(weak, "OnFail", [&](WssClient& self) { self.OnFail(hdl); });
    });
    client.set_message_handler([weak](websocketpp::connection_hdl hdl, WsClient::message_ptr msg) {
      Guarded(weak, "OnMessage", [&](WssClient& self) { self.OnMessage(hdl, msg->get_payload()); });
    });
    client.set_close_handler([weak](websocketpp::connection_hdl hdl) {
      Guarded(weak, "OnClose", [&](WssClient& self) { self.OnClose(hdl); });
    });
    // Requests and acknowledgements are small frames: without TCP_NODELAY
    // Nagle's algorithm holds them until the peer's delayed ACK (~40 ms).
    // Set once the TCP connection stands, before the TLS handshake.
    WsClient* const endpoint = &client;
    client.set_tcp_pre_init_handler([endpoint](websocketpp::connection_hdl hdl) {
      websocketpp::lib::error_code ec;
      const WsClient::connection_ptr con = endpoint->get_con_from_hdl(hdl, ec);
      if (ec || !con) return;
      boost::system::error_code option_ec;
      con->get_raw_socket().set_option(boost::asio::ip::tcp::no_delay(true), option_ec);
    });
    // A TLS context per connection: TLS 1.2 or later, the peer verified
    // against the CA file alone. The handler runs inside get_connection, on
    // the thread in Connect, which reads `tls_init_error` when that fails
    // (websocketpp itself reports only that no connection was created).
    const std::string ca_file = certificate_file_;
    const std::shared_ptr<std::string> tls_init_error = tls_init_error_;
    client.set_tls_init_handler([ca_file, tls_init_error](websocketpp::connection_hdl)
                                    -> std::shared_ptr<boost::asio::ssl::context> {
      try {
        namespace ssl = boost::asio::ssl;
        auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
        if (SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION) != 1) {
          *tls_init_error = "TLS 1.2 could not be set as the lowest version";
          return nullptr;
        }
        boost::system::error_code ec;
        ctx->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                             ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                             ssl::context::no_tlsv1_1 | ssl::context::single_dh_use,
                         ec);
        ctx->set_verify_mode(ssl::verify_peer, ec);
        if (ec) {
          *tls_init_error = "TLS context set-up failed: " + ec.message();
          return nullptr;
        }
        ctx->load_verify_file(ca_file, ec);
        if (ec) {
          *tls_init_error = "CA file <" + ca_file + "> could not be loaded: " + ec.message();
          return nullptr;
        }
        return ctx;
      } catch (const std::exception& e) {
        *tls_init_error = std::string("TLS context set-up failed: ") + e.what();
        return nullptr;
      }
    });
    client.start_perpetual();
  } catch (const std::exception& e) {
    OZM_LOG(wug::log::kError, 21803, "Start", "websocket endpoint init failed: {1}", e.what());
    return false;
  }
  // A raw pointer: the group's io context, and so this task, never outlives
  // the endpoint that holds the group.
  WssEndpoint* endpoint = endpoint_.get();
  boost::asio::post(endpoint_->group.GetIOService(),
                    [endpoint] { endpoint->io_thread.store(std::this_thread::get_id()); });
  return endpoint_->group.Start();
}

std::shared_ptr<WssConnectConn> WssClient::Connect(const std::string& url,
                                                   const unsigned int& timeout,
                                                   std::string* tls_failure) {
  if (tls_failure != nullptr) tls_failure->clear();
  std::lock_guard<std::mutex> connect_lock(connect_mutex_);
  if (!started_.load() || stopped_.load() || certificate_file_.empty()) return nullptr;
  WsClient& client = endpoint_->client;
  websocketpp::lib::error_code ec;
  tls_init_error_->clear();
  WsClient::connection_ptr con = client.get_connection(url, ec);
  if ((ec || !con) && !tls_init_error_->empty()) {
    // The TLS context is made afresh for each connection: the CA file was
    // there at Start, but holds no certificate OpenSSL can load.
    if (tls_failure != nullptr) *tls_failure = *tls_init_error_;
    return nullptr;
  }
  if (ec || !con || !RequireHostName(con->get_socket().native_handle(), con->get_host())) {
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    pending_ = con->get_handle();
    attempt_opened_ = false;
    attempt_failed_ = false;
    attempt_tls_failure_.clear();
    current_.reset();
  }
  client.connect(con);

  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::milliseconds(common::ScaledMillis(timeout, common::DurationKind::kSetUp));
  std::unique_lock<std::mutex> lock(state_mutex_);
  state_cv_.wait_until(lock, deadline, [this] { return attempt_opened_ || attempt_failed_; });
  // Decided under the lock OnOpen takes: either the attempt opened in time,
  // or it is abandoned here and OnOpen will close it if it opens later.
  pending_.reset();
  if (attempt_opened_) return std::move(current_);
  const bool failed = attempt_failed_;
  if (failed && tls_failure != nullptr) *tls_failure = std::move(attempt_tls_failure_);
  attempt_tls_failure_.clear();
  lock.unlock();
  if (!failed) {
    // On the I/O thread: close it if it opened just now, or drop its socket
    // while it is still in its TCP or TLS handshake.
    boost::asio::post(endpoint_->group.GetIOService(), [con] {
      if (con->get_state() == websocketpp::session::state::connecting) {
        boost::system::error_code ignored_close;
        con->get_raw_socket().close(ignored_close);
      } else {
        websocketpp::lib::error_code ignored;
        con->close(1000, "client connect fail", ignored);
      }
    });
  }
  return nullptr;
}

bool WssClient::Stop() {
  if (!started_.load()) return true;
  if (OnIoThread()) {
    OZM_LOG(wug::log::kError, 21804, "Stop",
            "WssClient stop called on its own I/O thread, not stopped");
    return false;
  }
  bool expected = false;
  if (!stopped_.compare_exchange_strong(expected, true)) return true;
  if (WssConnectConnManager* manager = WssConnectConnManager::GetInstance()) {
    manager->ClearConn(endpoint_.get());
  }
  {
    // Give the close frames a moment to go out: a gateway should see a
    // released link close cleanly, not just drop.
    std::unique_lock<std::mutex> lock(state_mutex_);
    current_.reset();
    pending_.reset();
    state_cv_.wait_for(lock, std::chrono::milliseconds(common::ScaledMillis(kStopGraceMs)),
                       [this] { return open_connections_ == 0; });
  }
  try {
    endpoint_->client.stop_perpetual();
  } catch (...) {
  }
  endpoint_->group.Stop();
  return true;
}

void WssClient::OnOpen(const WssConnectionHandle& hdl) {
  std::unique_lock<std::mutex> lock(state_mutex_);
  ++open_connections_;
  const bool wanted =
      !pending_.owner_before(hdl) && !hdl.owner_before(pending_) && !pending_.expired();
  if (!wanted) {
    lock.unlock();
    // An attempt Connect gave up on: never registered, never handed out.
    websocketpp::lib::error_code ignored;
    endpoint_->client.close(hdl, 1000, "client connect fail", ignored);
    return;
  }
  auto conn = std::make_shared<WssConnectConn>(hdl, endpoint_);
  current_ = conn;
  if (WssConnectConnManager* manager = WssConnectConnManager::GetInstance()) {
    manager->AddConn(hdl, conn);
  }
  attempt_opened_ = true;
  state_cv_.notify_all();
}

void WssClient::OnFail(const WssConnectionHandle& hdl) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (!pending_.owner_before(hdl) && !hdl.owner_before(pending_)) {
    if (!attempt_failed_ && !attempt_opened_) {
      websocketpp::lib::error_code ec;
      const WsClient::connection_ptr con = endpoint_->client.get_con_from_hdl(hdl, ec);
      if (!ec && con) attempt_tls_failure_ = TlsFailure(*con);
    }
    attempt_failed_ = true;
    state_cv_.notify_all();
  }
}

void WssClient::OnMessage(const WssConnectionHandle& hdl, const std::string& payload) {
  WssConnectConnManager* manager = WssConnectConnManager::GetInstance();
  std::shared_ptr<WssConnectConn> conn = manager ? manager->GetConn(hdl) : nullptr;
  if (!conn) {
    OZM_LOG(wug::log::kError, 21800, "OnMessage", "WssConnectConnManager::GetConn fail");
    return;
  }
  conn->OnMessage(payload);
}

void WssClient::HandlePong(const WssConnectionHandle& hdl, const std::string& payload) {
  WssConnectConnManager* manager = WssConnectConnManager::GetInstance();
  std::shared_ptr<WssConnectConn> conn = manager ? manager->GetConn(hdl) : nullptr;
  if (conn) conn->HandleHeartbeat(payload);
}

void WssClient::OnClose(const WssConnectionHandle& hdl) {
  OnFail(hdl);
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    --open_connections_;
    state_cv_.notify_all();
  }
  websocketpp::lib::error_code ec;
  WsClient::connection_ptr con = endpoint_->client.get_con_from_hdl(hdl, ec);
  if (!ec && con && con->get_local_close_code() == websocketpp::close::status::message_too_big) {
    OZM_LOG(wug::log::kError, 21802, "OnClose", "message over the 64 MiB limit, connection closed");
  }
  WssConnectConnManager* manager = WssConnectConnManager::GetInstance();
  std::shared_ptr<WssConnectConn> conn = manager ? manager->RemoveConn(hdl) : nullptr;
  if (conn) conn->InnerClose(1000, "wssclient conn on close");
}

}  // namespace tevn
}  // namespace ozm
