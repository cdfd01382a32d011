// The connection record of an io-engine client of the colocation mode (the
// push channel and the securities-information client): the current endpoint,
// the addresses to connect to, the connection state, traffic counters, and
// the one send path.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "wug/io_engine/tcp_engine.h"
#include "wug/property.h"

namespace ozm {

// Time stamps of indicator reports: "YYYY/MM/DD hh:mm:ss.mmm" in local time;
// 0 seconds gives "0000/00/00 00:00:00.000".
class Utils {
 public:
  Utils() = delete;
  static std::string convert_time_t_to_quote_refresh_string(const int64_t& seconds,
                                                            uint32_t milliseconds);
};

namespace wjp {

// Connection states; the numbers are reported and compared as they are.
enum SessionState : uint8_t {
  kSessionNone = 0,
  kSessionConnecting = 1,    // the reconnect thread started an attempt
  kSessionConnected = 2,     // connected, not logged on
  kSessionDisconnected = 3,  // the reconnect thread connects
  kSessionLogon = 4,         // logged on
};

// The indicator text of a state ("kNone", "kConnecting", ...).
const char* SessionStateText(uint8_t state);

// What GetIndicator reports, copied under the session lock.
struct SessionSnapshot {
  uint8_t state = kSessionNone;
  std::string remote_ip;
  uint16_t remote_port = 0;
  std::string local_ip;
  uint16_t local_port = 0;
  uint32_t bytes_received = 0;
  uint32_t frames_received = 0;
  uint32_t bytes_sent = 0;
  uint32_t frames_sent = 0;
  uint32_t connect_time = 0;  // seconds since 1970
  uint32_t logon_time = 0;    // seconds since 1970
};

// Threads: the owner's reconnect thread (Connect), the engine's threads
// (Attach, Detach, CloseEndpoint from the handlers), any thread that sends.
// mutex_ guards endpoint_, the remark and the four address fields, and is held
// across each whole send so that frames from different threads never
// interleave on the wire. The endpoint list is filled before the reconnect
// thread starts and only read afterwards. The state, the counters and the two
// times are atomics read without the lock.
//
// The engine frees an endpoint only after its endpoint-closed event, which
// Detach handles under mutex_; so a pointer taken under the lock is alive for
// as long as the lock is held. Endpoint::Close only posts, so it is called
// under the lock too.
class Session {
 public:
  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // "[remote address:port]" of the current connection; empty when there is
  // none.
  std::string GetRemark() const;

  // Sends `length` bytes as one engine message, in states 2 and 4 only.
  bool Send(const char* data, size_t length);
  // The same in state 4 only: requests of a logged-on connection never reach
  // a newer connection before its logon.
  bool SendLoggedOn(const char* data, size_t length);

  uint8_t state() const { return state_.load(); }
  void set_state(uint8_t state) { state_.store(state); }

  // Before the reconnect thread starts.
  void AddEndpointProperty(const wug::Property& property);
  // The next entry of the endpoint list, round robin; null when empty.
  const wug::Property* NextEndpointProperty();

  // Asks the engine for a connection to `entry` and keeps the endpoint. Under
  // the lock, because a connect that fails at once raises its events before
  // Connect returns, and those must find the pointer stored. False when the
  // engine gave no endpoint.
  bool Connect(wug::io_engine::TcpEngine* engine, const wug::Property& entry);

  // The connection is up (connect handler): keeps the endpoint, copies its
  // addresses, stamps the connect time and enters state 2.
  void Attach(wug::io_engine::Endpoint* endpoint);

  // Forgets the current endpoint and closes it; its endpoint-closed event
  // follows. False when there was none.
  bool CloseEndpoint();

  // The endpoint-closed event of `endpoint`: forgets it, clears the counters,
  // the remote address and the remark, and enters state 3. Local address and
  // port, connect and logon time stay. False, with nothing changed, when
  // another endpoint is current.
  bool Detach(wug::io_engine::Endpoint* endpoint);

  // Drops the endpoint pointer without touching the endpoint, once the engine
  // that owned it is destroyed; a connected state becomes 3 so that nothing
  // more is sent.
  void ForgetEndpoint();

  // A logon answer accepted the connection: state 2 becomes 4 and the logon
  // time is stamped. False, with nothing changed, in any other state (the
  // connection has gone meanwhile).
  bool EnterLogon();

  void AddBytesReceived(uint64_t n) { bytes_received_ += static_cast<uint32_t>(n); }
  // Received frames are counted by one thread, the owner's worker: a plain
  // add, not a locked one, which would wait for every record just written
  // to leave the store buffer. Detach resets the count by moving its base.
  void AddFrameReceived() { AddFramesReceived(1); }
  void AddFramesReceived(uint32_t n) {
    frames_counted_.store(frames_counted_.load(std::memory_order_relaxed) + n,
                          std::memory_order_relaxed);
  }
  void StampLogonTime();

  SessionSnapshot Snapshot() const;

 private:
  mutable std::mutex mutex_;
  wug::io_engine::Endpoint* endpoint_ = nullptr;
  std::vector<wug::Property> endpoint_list_;
  uint32_t round_robin_index_ = 0;  // reconnect thread only
  std::atomic<uint8_t> state_{kSessionNone};
  std::string remark_;
  std::atomic<uint32_t> bytes_received_{0};
  // Frames received on the current connection: frames_counted_ (the
  // worker's running count) less frames_base_ (the count at the last Detach,
  // set and read under mutex_).
  std::atomic<uint32_t> frames_counted_{0};
  std::atomic<uint32_t> frames_base_{0};
  std::atomic<uint32_t> bytes_sent_{0};
  std::atomic<uint32_t> frames_sent_{0};
  std::string remote_ip_;
  uint16_t remote_port_ = 0;
  std::string local_ip_;
  uint16_t local_port_ = 0;
  std::atomic<uint32_t> connect_time_{0};
  std::atomic<uint32_t> logon_time_{0};

  bool SendIn(const char* data, size_t length, bool logged_on_only);
};

}  // namespace wjp
}  // namespace ozm
