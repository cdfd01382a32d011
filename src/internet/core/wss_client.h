// The transport under both internet links: a WebSocket client over TLS
// ("wss://") on websocketpp's asio_tls_client, one io context and one I/O
// thread per client.
//
//   WssClient              one per link session; opens connections with a
//                          bounded wait and receives the endpoint's callbacks.
//   WssConnectConn         one open connection: binary sends, pings, close.
//   WssConnectConnHandler  the owner's side: received messages, pongs, close.
//   WssConnectConnManager  the process-wide registry from connection handle
//                          to connection (the endpoint's callbacks only get a
//                          handle).
//
// TLS: version 1.2 or later; the gateway's certificate must chain to the CA
// file given to Start and nothing else, and must name the host of the URL (an
// IP literal among its IP names, a host name among its DNS names; the name
// also goes out as SNI). No setting turns either check off.
//
// websocketpp is included by wss_client.cc only; this header stays light.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace ozm {
namespace tevn {

// The websocketpp client endpoint with its io context and I/O thread;
// defined in wss_client.cc.
struct WssEndpoint;

// Builds websocketpp's error categories, function statics that the I/O
// threads reach on every failed or closed connection. Called before the
// client registers its stop at exit, so that they outlive the stop.
void BuildWssStatics();

// websocketpp's connection handle: a weak reference to the endpoint's
// connection object, compared by owner.
using WssConnectionHandle = std::weak_ptr<void>;

// Implemented by the owners of a link (the push and query channels). Every
// call comes on the link's I/O thread.
class WssConnectConnHandler {
 public:
  virtual ~WssConnectConnHandler() = default;
  // One received message, text or binary frame alike, as received.
  virtual void OnMessage(const std::string& payload) = 0;
  // The connection closed: by the peer, the network or the registry's clear.
  virtual void OnClose() = 0;
  // A pong; the payload is its application data.
  virtual void HandleHeartbeat(const std::string& payload) = 0;
  // Asked after each message: true to go on reading. False holds the link's
  // reader: nothing more is taken from the socket, so TCP pushes back on the
  // peer, until `resume` is called, once, from any thread. Messages that the
  // read already in hand completes are kept as received and handed over one
  // by one after `resume`, each only while this answers true. Pings still go
  // out meanwhile.
  virtual bool KeepReading(const std::function<void()>& /*resume*/) { return true; }
};

// One open connection; always owned by a shared pointer.
//
// Threads: Send and SendHeartbeat from any thread; OnMessage and
// HandleHeartbeat on the I/O thread; Close from the owner, InnerClose from
// the I/O thread or a Stop. mutex_ serialises send, ping and close and
// guards alive_; handler_mutex_ guards handler_ only (a handler is called
// with no lock of this object held). reading_held_, held_connection_ and
// held_messages_ belong to the I/O thread.
class WssConnectConn : public std::enable_shared_from_this<WssConnectConn> {
 public:
  static const std::string _module_name;

  WssConnectConn(WssConnectionHandle handle, std::shared_ptr<WssEndpoint> endpoint);
  WssConnectConn(const WssConnectConn&) = delete;
  WssConnectConn& operator=(const WssConnectConn&) = delete;

  void SetConnectConnHandler(std::weak_ptr<WssConnectConnHandler> handler);

  // One binary frame. False once closed, or on a send error (logged).
  bool Send(const std::string& message);
  // One ping carrying `payload`; skipped once closed.
  void SendHeartbeat(std::string payload);
  // Deregisters and closes; the handler is not told.
  void Close(const uint16_t& code, const std::string& reason);
  // Closes and tells the handler OnClose.
  void InnerClose(const uint16_t& code, const std::string& reason);
  // Closes as a loss: deregisters, closes and tells the handler OnClose,
  // once (the endpoint's own close callback then finds nothing). False when
  // the connection was no longer registered.
  bool CloseAsLost(const uint16_t& code, const std::string& reason);

  // I/O thread: hand a message or a pong to the handler, if it still exists.
  void OnMessage(const std::string& payload);
  void HandleHeartbeat(const std::string& payload);

  const WssConnectionHandle& handle() const { return handle_; }
  // The endpoint this connection belongs to (which client made it).
  const WssEndpoint* endpoint() const { return endpoint_.get(); }

 private:
  std::shared_ptr<WssConnectConnHandler> LockHandler();
  // Closes the websocketpp connection on the I/O thread, errors ignored.
  void PostClose(uint16_t code, const std::string& reason);
  // I/O thread, inside the connection's read handler: no further read is
  // issued once the buffer in hand is consumed.
  void HoldReading();
  // I/O thread: the messages kept while held go to the handler first; then
  // reading goes on, unless the handler held it again.
  void ResumeReading();
  // I/O thread: the message to the handler, then its answer whether to read
  // on. False: reading is held (it is paused here if it was not already).
  bool Deliver(const std::string& payload);

  std::mutex handler_mutex_;
  std::weak_ptr<WssConnectConnHandler> handler_;
  const WssConnectionHandle handle_;
  const std::shared_ptr<WssEndpoint> endpoint_;
  bool alive_ = true;
  std::recursive_mutex mutex_;
  bool reading_held_ = false;
  // websocketpp's connection object while reading is held.
  std::shared_ptr<void> held_connection_;
  // Messages completed from the read in hand while reading was held, as
  // received (compressed): at most that read's bytes.
  std::deque<std::string> held_messages_;
};

// A process-wide instance created at first use, living until the process
// ends.
template <typename T>
class WssSingleton {
 public:
  virtual ~WssSingleton() = default;

  // Null only when the instance could not be allocated.
  static T* GetInstance() {
    T* instance = instance_.load(std::memory_order_acquire);
    if (instance != nullptr) return instance;
    std::lock_guard<std::mutex> lock(mutex_);
    instance = instance_.load(std::memory_order_relaxed);
    if (instance == nullptr) {
      instance = new (std::nothrow) T();
      instance_.store(instance, std::memory_order_release);
    }
    return instance;
  }

 private:
  static inline std::atomic<T*> instance_{nullptr};
  static inline std::mutex mutex_;
};

// Every open connection of the process, push and query links of every
// client. Lookups take the shared lock, changes the exclusive one. Lock
// order: a connection's mutex may be held while this lock is taken, never the
// other way round; the clears release this lock before closing.
class WssConnectConnManager : public WssSingleton<WssConnectConnManager> {
 public:
  std::shared_ptr<WssConnectConn> GetConn(const WssConnectionHandle& handle);
  // False when the handle is already registered (the entry stays).
  bool AddConn(const WssConnectionHandle& handle, std::shared_ptr<WssConnectConn> conn);
  // The removed connection, null when absent.
  std::shared_ptr<WssConnectConn> RemoveConn(const WssConnectionHandle& handle);
  // Takes every connection out and closes it (handlers told). Always true.
  bool ClearConn();
  // The same for the connections of one client only.
  bool ClearConn(const WssEndpoint* owner);

 private:
  std::shared_mutex mutex_;
  std::map<WssConnectionHandle, std::shared_ptr<WssConnectConn>,
           std::owner_less<WssConnectionHandle>>
      conns_;
};

// Always owned by a shared pointer.
//
// Threads: Start, Connect and Stop from the owner's threads (Connect calls
// are serialised by connect_mutex_); the endpoint callbacks on the I/O
// thread. state_mutex_ guards the attempt in progress (pending_,
// attempt_opened_, attempt_failed_, current_) and open_connections_.
class WssClient : public std::enable_shared_from_this<WssClient> {
 public:
  static const std::string _module_name;

  WssClient();
  // Stops the client (see Stop).
  ~WssClient();
  WssClient(const WssClient&) = delete;
  WssClient& operator=(const WssClient&) = delete;

  // Prepares the endpoint and starts the I/O thread. False when already
  // started once, or when the CA file is missing or a directory (a client
  // whose start failed cannot be started again).
  bool Start(const std::string& certificate_file);

  // Opens one connection to `url` and waits up to `timeout` ms (through the
  // time-scale seam) for it. Empty on an invalid URL, a failed or closed
  // attempt, or time-out; a timed-out attempt is closed with 1000 "client
  // connect fail", and if it opens later it is closed at once, never
  // registered or returned.
  //
  // On an empty result `tls_failure`, when given, says what failed in TLS
  // when that is known: the CA file could not be loaded, the peer's
  // certificate did not verify (OpenSSL's text of the verify error, such as
  // "certificate has expired", "unable to get local issuer certificate" or
  // "IP address mismatch"), or the handshake failed otherwise. It is left
  // empty when the failure lies elsewhere (refused, unreachable, time-out).
  std::shared_ptr<WssConnectConn> Connect(const std::string& url, const unsigned int& timeout,
                                          std::string* tls_failure = nullptr);

  // Closes this client's connections (their handlers told), stops the I/O
  // thread and joins it. True when stopped (or never started); false, doing
  // nothing, when called on the client's own I/O thread.
  bool Stop();

  // True when `path` exists and is not a directory.
  static bool PublicKeyExist(const std::string& path);

  // True on this client's I/O thread.
  bool OnIoThread() const;

 private:
  friend struct WssClientCallbacks;

  // I/O thread.
  void OnOpen(const WssConnectionHandle& hdl);
  void OnFail(const WssConnectionHandle& hdl);
  void OnMessage(const WssConnectionHandle& hdl, const std::string& payload);
  void OnClose(const WssConnectionHandle& hdl);
  void HandlePong(const WssConnectionHandle& hdl, const std::string& payload);

  std::shared_ptr<WssEndpoint> endpoint_;
  std::atomic<bool> started_{false};
  std::atomic<bool> stopped_{false};
  std::string certificate_file_;
  // Why the last TLS context could not be made; written by the TLS init
  // handler inside Connect's get_connection, under connect_mutex_.
  const std::shared_ptr<std::string> tls_init_error_ = std::make_shared<std::string>();

  std::mutex connect_mutex_;
  std::mutex state_mutex_;
  std::condition_variable state_cv_;
  WssConnectionHandle pending_;  // The attempt Connect waits for; empty otherwise.
  bool attempt_opened_ = false;
  bool attempt_failed_ = false;
  std::string attempt_tls_failure_;  // What failed in TLS, set by OnFail.
  std::shared_ptr<WssConnectConn> current_;
  int open_connections_ = 0;  // Opened and not closed yet, of this client.
};

}  // namespace tevn
}  // namespace ozm
