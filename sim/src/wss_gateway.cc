// The only translation unit of the sim side that includes websocketpp.
#include "sim/wss_gateway.h"

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <zstd.h>

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <condition_variable>
#include <map>
#include <mutex>
#include <websocketpp/config/asio.hpp>
#include <websocketpp/server.hpp>

#include "sim/loop.h"

namespace sim {

namespace {

// websocketpp's TLS server, but a closing connection waits at most 100 ms for
// the client's close_notify before it drops TCP, so tests see a client's
// close at once rather than after the 5 s default.
struct GatewayConfig : public websocketpp::config::asio_tls {
  typedef GatewayConfig type;
  struct transport_config : public websocketpp::config::asio_tls::transport_config {
    static const long timeout_socket_shutdown = 100;
  };
  // The endpoint is rebuilt on the derived transport_config so that the shorter shutdown timeout
  // is the one used.
  typedef websocketpp::transport::asio::endpoint<transport_config> transport_type;
};

}  // namespace

using Server = websocketpp::server<GatewayConfig>;
using Hdl = websocketpp::connection_hdl;
using tcp = boost::asio::ip::tcp;

namespace {
// Incoming messages up to the size the client may send.
constexpr size_t kMaxMessageBytes = size_t{64} << 20;
}  // namespace

// Holds all gateway state. Fields under mu are written by websocketpp handlers on the loop thread
// and read by test threads.
struct WssGateway::Impl {
  struct Listener {
    std::string address;
    Server server;
  };
  // One record per websocket connection, in registration order. opened and closed stay set once
  // reached, while info.open follows the current state.
  struct Conn {
    ConnectionInfo info;
    Hdl hdl;
    Server* server = nullptr;
    bool opened = false;
    bool closed = false;
  };

  // Parses both server identities once. A PEM that fails to parse leaves its pointer null.
  explicit Impl(const TestPki& p) : pki(p) {
    trusted_cert = ReadCert(pki.server_cert_pem);
    trusted_key = ReadKey(pki.server_key_pem);
    foreign_cert = ReadCert(pki.foreign_cert_pem);
    foreign_key = ReadKey(pki.foreign_key_pem);
  }
  ~Impl() {
    X509_free(trusted_cert);
    X509_free(foreign_cert);
    EVP_PKEY_free(trusted_key);
    EVP_PKEY_free(foreign_key);
  }

  static X509* ReadCert(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return cert;
  }
  static EVP_PKEY* ReadKey(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return key;
  }

  // OpenSSL's certificate callback, in the handshake on the loop thread.
  static int ChooseCertificate(SSL* ssl, void* arg) {
    // The setting is read at handshake time, so ServeCertificate affects handshakes that start
    // after it. Returning 0 fails the handshake.
    Impl* impl = static_cast<Impl*>(arg);
    bool trusted;
    {
      std::lock_guard<std::mutex> lock(impl->mu);
      trusted = impl->certificate == Certificate::kTrusted;
    }
    X509* cert = trusted ? impl->trusted_cert : impl->foreign_cert;
    EVP_PKEY* key = trusted ? impl->trusted_key : impl->foreign_key;
    return SSL_use_certificate(ssl, cert) == 1 && SSL_use_PrivateKey(ssl, key) == 1 ? 1 : 0;
  }

  // Loop thread: the connection behind `hdl`, registering it when new.
  Conn& ConnOf(Server* server, const std::string& address, Hdl hdl) {
    // Whichever handler first sees a handle registers it. Ids are 1-based and never reused, so
    // conns[id - 1] is the connection with that id.
    auto it = ids.find(hdl);
    if (it != ids.end()) return conns[it->second - 1];
    Conn conn;
    conn.info.id = conns.size() + 1;
    conn.info.local_address = address;
    conn.hdl = hdl;
    conn.server = server;
    conns.push_back(conn);
    ids[hdl] = conn.info.id;
    return conns.back();
  }

  void Install(Listener* listener) {
    Server& server = listener->server;
    const std::string address = listener->address;
    Server* s = &server;
    server.clear_access_channels(websocketpp::log::alevel::all);
    server.clear_error_channels(websocketpp::log::elevel::all);
    // The server runs on the gateway's own loop, so all its handlers run on the loop thread.
    server.init_asio(&loop.io());
    server.set_reuse_addr(true);
    // 64 << 20 = 67108864 bytes is the largest incoming message websocketpp accepts here.
    server.set_max_message_size(kMaxMessageBytes);
    // websocketpp makes the next connection's context before it accepts, so
    // the certificate is chosen in the handshake, from the setting then.
    server.set_tls_init_handler([this](Hdl) {
      // Each connection gets a fresh context with no certificate loaded; ChooseCertificate
      // supplies one during the handshake.
      auto ctx = std::make_shared<boost::asio::ssl::context>(boost::asio::ssl::context::tls_server);
      SSL_CTX_set_cert_cb(ctx->native_handle(), &Impl::ChooseCertificate, this);
      return ctx;
    });
    // Small frames go at once (no Nagle wait on the client's delayed ACK).
    server.set_tcp_pre_init_handler([s](Hdl hdl) {
      websocketpp::lib::error_code ec;
      const auto con = s->get_con_from_hdl(hdl, ec);
      if (ec || !con) return;
      boost::system::error_code option_ec;
      // A failure to set TCP_NODELAY is ignored.
      con->get_raw_socket().set_option(boost::asio::ip::tcp::no_delay(true), option_ec);
    });
    server.set_validate_handler([this, s, address](Hdl hdl) {
      std::lock_guard<std::mutex> lock(mu);
      Conn& conn = ConnOf(s, address, hdl);
      conn.info.path = s->get_con_from_hdl(hdl)->get_resource();
      // refused[address] inserts false for an address never passed to Refuse, so connections are
      // accepted by default. The path is recorded whether or not the handshake is accepted.
      conn.info.accepted = !refused[address];
      cv.notify_all();
      return conn.info.accepted;
    });
    server.set_open_handler([this, s, address](Hdl hdl) {
      std::lock_guard<std::mutex> lock(mu);
      Conn& conn = ConnOf(s, address, hdl);
      conn.info.open = true;
      conn.opened = true;
      cv.notify_all();
    });
    // Used for both normal closes and failures. The close code and reason are whatever the client
    // sent.
    auto closed = [this, s, address](Hdl hdl) {
      std::lock_guard<std::mutex> lock(mu);
      Conn& conn = ConnOf(s, address, hdl);
      conn.info.open = false;
      conn.closed = true;
      Server::connection_ptr con = s->get_con_from_hdl(hdl);
      conn.info.close_code = con->get_remote_close_code();
      conn.info.close_reason = con->get_remote_close_reason();
      cv.notify_all();
    };
    server.set_close_handler(closed);
    server.set_fail_handler(closed);
    // Text and binary messages from every connection go into one list in arrival order, with
    // opcode, payload and time.
    server.set_message_handler([this, s, address](Hdl hdl, Server::message_ptr msg) {
      std::lock_guard<std::mutex> lock(mu);
      Conn& conn = ConnOf(s, address, hdl);
      Frame frame;
      frame.connection = conn.info.id;
      frame.path = conn.info.path;
      frame.opcode = static_cast<int>(msg->get_opcode());
      frame.bytes = msg->get_payload();
      frame.time = Clock::now();
      frames.push_back(std::move(frame));
      cv.notify_all();
    });
    // Pings share the frame list, marked kOpPing. The return value, read from answer_pings at that
    // moment, tells websocketpp whether to answer.
    server.set_ping_handler([this, s, address](Hdl hdl, std::string payload) {
      std::lock_guard<std::mutex> lock(mu);
      Conn& conn = ConnOf(s, address, hdl);
      Frame frame;
      frame.connection = conn.info.id;
      frame.path = conn.info.path;
      frame.opcode = kOpPing;
      frame.bytes = payload;
      frame.time = Clock::now();
      frames.push_back(std::move(frame));
      cv.notify_all();
      return answer_pings;
    });
  }

  // Runs `f(server, hdl)` on the loop thread for an open connection.
  template <typename F>
  bool WithOpen(uint64_t id, F&& f) {
    // Blocks until the loop thread has run the body, then returns its result. Ids outside
    // 1..conns.size() and connections not open give false without calling f.
    return loop.Call([&]() -> bool {
      Server* server = nullptr;
      Hdl hdl;
      {
        std::lock_guard<std::mutex> lock(mu);
        if (id == 0 || id > conns.size() || !conns[id - 1].info.open) return false;
        server = conns[id - 1].server;
        hdl = conns[id - 1].hdl;
      }
      websocketpp::lib::error_code ec;
      Server::connection_ptr con = server->get_con_from_hdl(hdl, ec);
      if (ec || !con) return false;
      return f(*server, con);
    });
  }

  // Loop thread: counts the silent connection's close.
  static void ReadSilent(Impl* impl, const std::shared_ptr<tcp::socket>& socket);

  // pred runs with mu held, so it may read guarded fields directly.
  template <typename Pred>
  bool WaitFor(Millis timeout, Pred&& pred) const {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, timeout, pred);
  }

  // Declared first: destroyed last, after every endpoint using its io.
  Loop loop;
  const TestPki& pki;
  X509* trusted_cert = nullptr;
  EVP_PKEY* trusted_key = nullptr;
  X509* foreign_cert = nullptr;
  EVP_PKEY* foreign_key = nullptr;

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  // Guarded by mu.
  uint16_t port = 0;
  Certificate certificate = Certificate::kTrusted;
  bool answer_pings = true;
  // Keyed by listening address; an address missing from the map is not refused.
  std::map<std::string, bool> refused;
  std::vector<Conn> conns;  // Index id - 1.
  // owner_less orders handles by the connection they refer to, so a handle stays a usable key
  // after its connection is gone.
  std::map<Hdl, uint64_t, std::owner_less<Hdl>> ids;
  std::vector<Frame> frames;
  size_t silent_accepted = 0;
  size_t silent_closed = 0;
  bool stopped = false;

  // Loop thread only (created under Call).
  std::vector<std::unique_ptr<Listener>> listeners;
  std::vector<std::unique_ptr<tcp::acceptor>> silent_acceptors;
  std::vector<std::shared_ptr<tcp::socket>> silent_sockets;
};

WssGateway::WssGateway(const TestPki& pki) : impl_(std::make_shared<Impl>(pki)) {
  // websocketpp's error categories are function statics that the loop thread
  // reaches while it stops: built before this constructor returns, they
  // outlive a gateway that is itself a static object.
  websocketpp::error::get_category();
  websocketpp::transport::error::get_category();
  websocketpp::transport::asio::error::get_category();
  websocketpp::transport::asio::socket::get_socket_category();
  websocketpp::processor::error::get_processor_category();
  // The loop thread starts here, before any Listen.
  impl_->loop.Start();
}

WssGateway::~WssGateway() { Stop(); }

uint16_t WssGateway::Listen(const std::string& address, uint16_t wanted) {
  Impl* impl = impl_.get();
  // Returns 0 on any failure: after Stop, a bad address, or a failed listen, accept or endpoint
  // lookup.
  return impl->loop.Call([impl, address, wanted]() -> uint16_t {
    uint16_t port;
    {
      std::lock_guard<std::mutex> lock(impl->mu);
      if (impl->stopped) return 0;
      // Once a listener is up, later ones reuse its port on their own address and ignore wanted.
      // The first may pass 0 to get a free port, which is read back below.
      port = impl->port != 0 ? impl->port : wanted;
    }
    auto listener = std::make_unique<Impl::Listener>();
    listener->address = address;
    // Handlers are installed before listening. If a later step fails, the listener and its
    // handlers are dropped together.
    impl->Install(listener.get());
    websocketpp::lib::error_code ec;
    boost::system::error_code bec;
    const auto ip = boost::asio::ip::make_address(address, bec);
    if (bec) return 0;
    listener->server.listen(tcp::endpoint(ip, port), ec);
    if (ec) return 0;
    listener->server.start_accept(ec);
    if (ec) return 0;
    const tcp::endpoint local = listener->server.get_local_endpoint(bec);
    if (bec) return 0;
    // Stored only after every step has succeeded; it then lives as long as the Impl.
    impl->listeners.push_back(std::move(listener));
    std::lock_guard<std::mutex> lock(impl->mu);
    impl->port = local.port();
    return local.port();
  });
}

uint16_t WssGateway::port() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->port;
}

uint16_t WssGateway::ListenSilent(const std::string& address) {
  // Raw pointers below: the handlers live in the loop's io context, which the
  // Impl owns, so the Impl outlives every one of them.
  Impl* impl = impl_.get();
  return impl->loop.Call([impl, address]() -> uint16_t {
    boost::system::error_code ec;
    const auto ip = boost::asio::ip::make_address(address, ec);
    if (ec) return 0;
    // Opens a plain IPv4 TCP listener, backlog 16, that never writes. Accepted sockets are read
    // and the bytes dropped; only accepts and closes are counted.
    auto acceptor = std::make_unique<tcp::acceptor>(impl->loop.io());
    acceptor->open(tcp::v4(), ec);
    if (!ec) acceptor->bind(tcp::endpoint(ip, 0), ec);
    if (!ec) acceptor->listen(16, ec);
    if (ec) return 0;
    // Bound to port 0, so the system picks the port that is returned.
    const uint16_t port = acceptor->local_endpoint(ec).port();
    tcp::acceptor* raw = acceptor.get();
    impl->silent_acceptors.push_back(std::move(acceptor));
    struct Accept {
      Impl* impl;
      tcp::acceptor* acceptor;
      // Each accept arms the next one with a fresh socket. Any accept error, such as the acceptor
      // closing in Stop, ends the chain.
      void operator()() const {
        auto socket = std::make_shared<tcp::socket>(impl->loop.io());
        Accept next = *this;
        acceptor->async_accept(*socket, [next, socket](const boost::system::error_code& e) {
          if (e) return;
          {
            std::lock_guard<std::mutex> lock(next.impl->mu);
            ++next.impl->silent_accepted;
            next.impl->cv.notify_all();
          }
          // Kept until Stop closes them.
          next.impl->silent_sockets.push_back(socket);
          Impl::ReadSilent(next.impl, socket);
          next();
        });
      }
    };
    Accept{impl, raw}();
    return port;
  });
}

void WssGateway::Impl::ReadSilent(Impl* impl, const std::shared_ptr<tcp::socket>& socket) {
  // The buffer is shared into the handler so it lives until the read completes.
  auto buffer = std::make_shared<std::array<char, 4096>>();
  socket->async_read_some(boost::asio::buffer(*buffer),
                          [impl, socket, buffer](const boost::system::error_code& e, size_t) {
                            // A read cancelled by Stop's close is not counted. Any other error,
                            // end of stream included, counts as the client closing.
                            if (e == boost::asio::error::operation_aborted) return;
                            if (e) {
                              std::lock_guard<std::mutex> lock(impl->mu);
                              ++impl->silent_closed;
                              impl->cv.notify_all();
                              return;
                            }
                            ReadSilent(impl, socket);
                          });
}

size_t WssGateway::SilentAccepted() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->silent_accepted;
}

size_t WssGateway::SilentClosed() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->silent_closed;
}

void WssGateway::ServeCertificate(Certificate which) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->certificate = which;
}

void WssGateway::Refuse(const std::string& address, bool refuse) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->refused[address] = refuse;
}

void WssGateway::AnswerPings(bool answer) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->answer_pings = answer;
}

std::vector<WssGateway::ConnectionInfo> WssGateway::Connections() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::vector<ConnectionInfo> out;
  for (const auto& conn : impl_->conns) out.push_back(conn.info);
  return out;
}

bool WssGateway::WaitForConnections(size_t n, Millis timeout) const {
  return impl_->WaitFor(timeout, [&] {
    size_t seen = 0;
    // Counts connections that reached validation, where the path is set, whether they were
    // accepted or refused.
    for (const auto& conn : impl_->conns) seen += conn.info.path.empty() ? 0 : 1;
    return seen >= n;
  });
}

bool WssGateway::WaitForOpen(size_t n, Millis timeout) const {
  return impl_->WaitFor(timeout, [&] {
    size_t opened = 0;
    // opened is never reset, so closed connections still count.
    for (const auto& conn : impl_->conns) opened += conn.opened;
    return opened >= n;
  });
}

bool WssGateway::WaitForClosed(uint64_t id, Millis timeout) const {
  return impl_->WaitFor(
      timeout, [&] { return id >= 1 && id <= impl_->conns.size() && impl_->conns[id - 1].closed; });
}

std::vector<WssGateway::Frame> WssGateway::Frames() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->frames;
}

std::vector<WssGateway::Frame> WssGateway::Messages() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::vector<Frame> out;
  for (const auto& frame : impl_->frames) {
    if (frame.opcode != kOpPing) out.push_back(frame);
  }
  return out;
}

bool WssGateway::WaitForMessages(size_t n, Millis timeout) const {
  return impl_->WaitFor(timeout, [&] {
    size_t seen = 0;
    for (const auto& frame : impl_->frames) seen += frame.opcode != kOpPing;
    return seen >= n;
  });
}

bool WssGateway::WaitForPings(size_t n, Millis timeout) const {
  return impl_->WaitFor(timeout, [&] {
    size_t seen = 0;
    for (const auto& frame : impl_->frames) seen += frame.opcode == kOpPing;
    return seen >= n;
  });
}

bool WssGateway::SendText(uint64_t id, const std::string& bytes) {
  return impl_->WithOpen(id, [&](Server& server, const Server::connection_ptr& con) {
    // send returns an error code, so success is its negation. The result is also false when the
    // connection is not open.
    return !con->send(bytes, websocketpp::frame::opcode::text);
  });
}

bool WssGateway::SendBinary(uint64_t id, const std::string& bytes) {
  return impl_->WithOpen(id, [&](Server& server, const Server::connection_ptr& con) {
    return !con->send(bytes, websocketpp::frame::opcode::binary);
  });
}

bool WssGateway::SendBinaries(uint64_t id, const std::vector<std::string>& frames) {
  return impl_->WithOpen(id, [&](Server& server, const Server::connection_ptr& con) {
    for (const std::string& frame : frames) {
      // Stops at the first failing send; frames queued before it stay queued.
      if (con->send(frame, websocketpp::frame::opcode::binary)) return false;
    }
    return true;
  });
}

bool WssGateway::SendTexts(uint64_t id, const std::vector<std::string>& frames) {
  return impl_->WithOpen(id, [&](Server& server, const Server::connection_ptr& con) {
    for (const std::string& frame : frames) {
      if (con->send(frame, websocketpp::frame::opcode::text)) return false;
    }
    return true;
  });
}

bool WssGateway::SendDocuments(uint64_t id, const std::vector<std::string>& documents) {
  // An empty result means compression failed, and nothing is sent.
  const std::string frame = Compress(documents);
  return !frame.empty() && SendBinary(id, frame);
}

bool WssGateway::Close(uint64_t id, uint16_t code, const std::string& reason) {
  return impl_->WithOpen(id, [&](Server& server, const Server::connection_ptr& con) {
    websocketpp::lib::error_code ec;
    // Starts websocketpp's closing handshake with this code and reason.
    con->close(code, reason, ec);
    return !ec;
  });
}

bool WssGateway::Reset(uint64_t id) {
  return impl_->WithOpen(id, [&](Server& server, const Server::connection_ptr& con) {
    boost::system::error_code ec;
    auto& socket = con->get_socket().lowest_layer();
    // Lingering with zero time makes the close reset the TCP connection instead of shutting it
    // down gracefully.
    socket.set_option(boost::asio::socket_base::linger(true, 0), ec);
    socket.close(ec);
    return !ec;
  });
}

bool WssGateway::SendRaw(uint64_t id, const std::string& bytes) {
  return impl_->WithOpen(id, [&](Server& server, const Server::connection_ptr& con) {
    boost::system::error_code ec;
    // Writes the bytes straight into the TLS stream, outside websocket framing, synchronously on
    // the loop thread.
    boost::asio::write(con->get_socket(), boost::asio::buffer(bytes), ec);
    return !ec;
  });
}

size_t WssGateway::Unsent(uint64_t id) const {
  size_t unsent = 0;
  impl_->WithOpen(id, [&](Server&, const Server::connection_ptr& con) {
    // Bytes queued by websocketpp but not yet written. The result is 0 for an id that is not open.
    unsent = con->get_buffered_amount();
    return true;
  });
  return unsent;
}

void WssGateway::Stop() {
  Impl* impl = impl_.get();
  {
    std::lock_guard<std::mutex> lock(impl->mu);
    // Only the first call does the work; afterwards Listen returns 0.
    if (impl->stopped) return;
    impl->stopped = true;
  }
  impl->loop.Call([impl] {
    boost::system::error_code bec;
    // Closing these aborts their pending operations, which ends the silent accept and read chains.
    for (auto& acceptor : impl->silent_acceptors) acceptor->close(bec);
    for (auto& socket : impl->silent_sockets) socket->close(bec);
    for (auto& listener : impl->listeners) {
      websocketpp::lib::error_code ec;
      listener->server.stop_listening(ec);
    }
    // Handles of connections not yet closed are collected under mu, and their sockets are closed
    // after the lock is released.
    std::vector<std::pair<Server*, Hdl>> open;
    {
      std::lock_guard<std::mutex> lock(impl->mu);
      for (const auto& conn : impl->conns) {
        if (!conn.closed) open.emplace_back(conn.server, conn.hdl);
      }
    }
    for (auto& [server, hdl] : open) {
      websocketpp::lib::error_code ec;
      Server::connection_ptr con = server->get_con_from_hdl(hdl, ec);
      if (!ec && con) con->get_socket().lowest_layer().close(bec);
    }
    return 0;
  });
  // The loop is stopped only after the teardown above has run on it.
  impl->loop.Stop();
}

std::string WssGateway::Compress(const std::vector<std::string>& documents) {
  std::string text;
  for (size_t i = 0; i < documents.size(); ++i) {
    // Documents are joined with a backtick, so {"a", "b"} becomes "a`b". The result is compressed
    // with zstd at level 1 behind one 'Y' byte.
    if (i > 0) text += '`';
    text += documents[i];
  }
  // The buffer is sized for zstd's worst case plus the prefix, then cut to the actual length.
  std::string out(1 + ZSTD_compressBound(text.size()), '\0');
  out[0] = 'Y';
  const size_t n = ZSTD_compress(&out[1], out.size() - 1, text.data(), text.size(), 1);
  if (ZSTD_isError(n)) return std::string();
  out.resize(1 + n);
  return out;
}

}  // namespace sim
