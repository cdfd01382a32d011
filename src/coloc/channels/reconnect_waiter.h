// The connect side shared by the connections through the colocation relay
// (the push channels and the securities-information client): the endpoint
// entry that hands the engine the connection's handlers, and the pacing of
// the thread that connects and reconnects.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "coloc/channels/session.h"
#include "wug/io_engine/tcp_engine.h"

namespace ozm::wjp {

// The engine entry of one relay connection: the relay's address, a
// heartbeat time-out of three heartbeat periods, one connect try per
// attempt (the reconnect thread does the retrying), and `handler` as all
// four of the engine's handlers.
template <typename Handler>
wug::Property RelayEndpointEntry(Handler* handler, const std::string& relay_ip, uint16_t relay_port,
                                 uint32_t heartbeat_period_seconds);

// Decides when the owner's reconnect thread tries the next connection: only
// while the session is disconnected, and at least the interval (4 s unless the
// owner gives its own, 3 s for the query client) after the previous attempt
// whatever ended that connection. While connected it sleeps until a Wake,
// which the owner gives whenever its connection ends (an event 2 that
// detaches it) and when it starts or stops; a Wake makes it look at once.
// All waits are on the steady clock and sleep, never spin.
//
// Threads: Wake from any thread (the engine's threads when the connection
// drops, the owner when it starts or stops). NextAttempt from the owner's
// reconnect thread only. mutex_ guards wake_ only; last_attempt_ belongs to
// the reconnect thread.
class ReconnectWaiter {
 public:
  static constexpr std::chrono::milliseconds kDefaultInterval{4000};

  explicit ReconnectWaiter(std::chrono::milliseconds interval = kDefaultInterval)
      : interval_(interval) {}

  // Ends the current wait of NextAttempt early, or the next one when none
  // is under way.
  void Wake();
  // Blocks until an attempt is due and returns the endpoint entry to connect
  // to, or nullptr once `running` is false (the owner wakes it when it clears
  // `running`). The attempt counts from the moment this returns; after a
  // nullptr the next call starts afresh, without a previous attempt.
  const wug::Property* NextAttempt(Session& session, const std::atomic<bool>& running);
  // The same for any connection record: blocks until `wanted()` holds (the
  // connection is down) and an attempt is due; true then, and the attempt
  // counts from now. False once `running` is false.
  bool AwaitAttempt(const std::function<bool()>& wanted, const std::atomic<bool>& running);

 private:
  using Clock = std::chrono::steady_clock;
  // Waits until `deadline`, a wake-up, or `running` turning false.
  void WaitUntil(Clock::time_point deadline, const std::atomic<bool>& running);
  // Waits for a wake-up or `running` turning false, however long.
  void WaitForWake(const std::atomic<bool>& running);

  const std::chrono::milliseconds interval_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool wake_ = false;
  std::optional<Clock::time_point> last_attempt_;
};

// Out of line: needs only the handler's four engine bases.
wug::Property RelayEndpointEntry(wug::io_engine::EventHandler* event_handler,
                                 wug::io_engine::ConnectHandler* connect_handler,
                                 wug::io_engine::MessageHandler* message_handler,
                                 wug::io_engine::HeartbeatHandler* heartbeat_handler,
                                 const std::string& relay_ip, uint16_t relay_port,
                                 uint32_t heartbeat_period_seconds);

template <typename Handler>
wug::Property RelayEndpointEntry(Handler* handler, const std::string& relay_ip, uint16_t relay_port,
                                 uint32_t heartbeat_period_seconds) {
  return RelayEndpointEntry(static_cast<wug::io_engine::EventHandler*>(handler),
                            static_cast<wug::io_engine::ConnectHandler*>(handler),
                            static_cast<wug::io_engine::MessageHandler*>(handler),
                            static_cast<wug::io_engine::HeartbeatHandler*>(handler), relay_ip,
                            relay_port, heartbeat_period_seconds);
}

}  // namespace ozm::wjp
