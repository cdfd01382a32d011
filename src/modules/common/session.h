// The connection record of the query and replay clients: the current
// endpoint of the io engine, the addresses to connect to, the connection
// status, traffic counters, and the one send path. Each module names it in its
// own namespace (ozm::modules::query::Session, ozm::modules::replay::Session)
// and numbers the status with its own SocketStatus names.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "wug/io_engine/tcp_engine.h"
#include "wug/property.h"

namespace ozm::modules {

// Connection statuses, the numbers of both modules' SocketStatus.
constexpr uint16_t kStatusNone = 0;          // not started
constexpr uint16_t kStatusDisconnected = 2;  // a reconnect is wanted
constexpr uint16_t kStatusConnecting = 3;
constexpr uint16_t kStatusConnected = 4;  // preamble and logon go out
constexpr uint16_t kStatusLoggedOn = 7;   // requests and heartbeats go out

// What an indicator report needs, copied under the session lock.
struct SessionSnapshot {
  uint16_t status = kStatusNone;
  std::string remote_ip;
  uint16_t remote_port = 0;
  std::string local_ip;
  uint16_t local_port = 0;
  uint32_t recv_bytes = 0;
  uint32_t recv_msgs = 0;
  uint32_t send_bytes = 0;
  uint32_t send_msgs = 0;
  uint32_t connect_time = 0;  // seconds since 1970
  uint32_t logon_time = 0;    // seconds since 1970
};

// Threads: the owner's reconnect thread (Connect), the engine's threads
// (Attach and Detach from the handlers, Close), and every thread that sends.
// mutex_ guards endpoint_, the endpoint list, the remark and the four address
// fields, and is held across each whole send so that frames of different
// threads never interleave on the wire. The status, the counters and the two
// times are atomics read without the lock.
//
// The engine frees an endpoint only after its endpoint-closed event, which the
// owner hands to Detach under mutex_; so an endpoint taken under the lock is
// alive for as long as the lock is held. Endpoint::Close only posts the close
// to the engine, so Close calls it under the lock too: an endpoint taken out
// and closed after unlocking could be freed in between by a close the peer
// started.
class Session {
 public:
  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // "[remote address:port]" of the current connection; empty when there is
  // none.
  std::string GetRemark() const;

  // Takes the endpoint out and closes it; its endpoint-closed event follows.
  // Always true; without an endpoint nothing happens.
  bool Close();

  // Sends `length` bytes as one engine message, in statuses 4 and 7 only.
  // The caller keeps the data.
  bool Send(const char* data, uint64_t length);

  uint16_t status() const { return status_.load(); }
  void set_status(uint16_t status) { status_.store(status); }

  // Before the reconnect thread starts.
  void AddEndpointProperty(const wug::Property& property);
  // Copies the next entry of the endpoint list, round robin; false when the
  // list is empty.
  bool NextEndpointProperty(wug::Property* property);

  // Asks the engine for a connection to `entry` and keeps the endpoint. Under
  // the lock, because a connect that fails at once raises its events before
  // Connect returns, and those must find the endpoint stored. False when the
  // engine gave none.
  bool Connect(wug::io_engine::TcpEngine* engine, const wug::Property& entry);

  // The connection is up (connect handler): keeps the endpoint, copies its
  // addresses, sets the remark, stamps the connect time and enters status 4.
  void Attach(wug::io_engine::Endpoint* endpoint);

  // The endpoint-closed event of `endpoint`: forgets it without closing it,
  // sets the four counters to 0, clears the remote address and the remark and
  // enters status 2. False, with nothing changed, when another endpoint is
  // current (a late event of an older connection).
  bool Detach(wug::io_engine::Endpoint* endpoint);

  // Drops the endpoint without touching it, once the engine that owned it is
  // destroyed; statuses 3, 4 and 7 become 2 so that nothing more is sent.
  void ForgetEndpoint();

  // A logon answer accepted the connection: status 4 becomes 7 and the logon
  // time is stamped. False, with nothing changed, when the connection has
  // gone meanwhile or is not waiting for a logon answer.
  bool EnterLogon();

  // Raised by the owner for what it takes from the connection.
  void AddRecvBytes(uint64_t n) { recv_bytes_ += static_cast<uint32_t>(n); }
  void AddRecvMsg() { ++recv_msgs_; }

  uint32_t connect_time() const { return connect_time_.load(); }
  uint32_t logon_time() const { return logon_time_.load(); }

  SessionSnapshot Snapshot() const;

 private:
  mutable std::mutex mutex_;
  wug::io_engine::Endpoint* endpoint_ = nullptr;
  std::vector<wug::Property> endpoint_list_;
  std::atomic<uint32_t> round_robin_index_{0};
  std::atomic<uint16_t> status_{kStatusNone};
  std::string remark_;
  std::atomic<uint32_t> recv_bytes_{0};
  std::atomic<uint32_t> recv_msgs_{0};
  std::atomic<uint32_t> send_bytes_{0};
  std::atomic<uint32_t> send_msgs_{0};
  std::string remote_ip_;
  uint16_t remote_port_ = 0;
  std::string local_ip_;
  uint16_t local_port_ = 0;
  std::atomic<uint32_t> connect_time_{0};
  std::atomic<uint32_t> logon_time_{0};
};

}  // namespace ozm::modules
