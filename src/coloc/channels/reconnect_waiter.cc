/*
 * Builds the connection property for a relay endpoint and paces a session's reconnection attempts.
 * Wake sets wake_ under mutex_ and notifies cv_. WaitUntil and WaitForWake sleep until wake_ is
 * set, `running` is false, or (for WaitUntil) the deadline passes, and then clear wake_.
 * NextAttempt loops on AwaitAttempt, which waits while the session is not disconnected and keeps
 * attempts at least interval_ apart, then asks the session for its next endpoint. The wait
 * predicates are rechecked only when the thread wakes, so whatever clears `running` or ends the
 * connection has to call Wake as well.
 */
#include "coloc/channels/reconnect_waiter.h"

#include "common/time_scale.h"
#include "wug/property_keys.h"

namespace ozm::wjp {
namespace {

namespace keys = wug::keys;

}  // namespace

wug::Property RelayEndpointEntry(wug::io_engine::EventHandler* event_handler,
                                 wug::io_engine::ConnectHandler* connect_handler,
                                 wug::io_engine::MessageHandler* message_handler,
                                 wug::io_engine::HeartbeatHandler* heartbeat_handler,
                                 const std::string& relay_ip, uint16_t relay_port,
                                 uint32_t heartbeat_period_seconds) {
  wug::Property entry;
  entry.SetValue(keys::kRxMinResidentMicro, 1);
  entry.SetValue(keys::kTxMinResidentMicro, 1);
  entry.SetValue(keys::kRemoteIp, relay_ip);
  entry.SetValue(keys::kRemotePort, relay_port);
  // The timeout is three heartbeat periods in milliseconds, taken before ScaledMillis; a 5-second
  // period gives 15000.
  entry.SetValue(keys::kHeartbeatTimeoutMilli,
                 static_cast<int>(common::ScaledMillis(heartbeat_period_seconds * 3000)));
  entry.SetValue(keys::kEventHandler, static_cast<void*>(event_handler));
  entry.SetValue(keys::kConnectHandler, static_cast<void*>(connect_handler));
  entry.SetValue(keys::kMessageHandler, static_cast<void*>(message_handler));
  entry.SetValue(keys::kHeartbeatHandler, static_cast<void*>(heartbeat_handler));
  entry.SetValue(keys::kRetryConnectTimes, 1);
  return entry;
}

void ReconnectWaiter::Wake() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // wake_ is set under the lock, so a waiter between testing its predicate and blocking cannot
    // miss it.
    wake_ = true;
  }
  cv_.notify_all();
}

void ReconnectWaiter::WaitUntil(Clock::time_point deadline, const std::atomic<bool>& running) {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait_until(lock, deadline, [this, &running] { return wake_ || !running.load(); });
  // The flag is cleared however the wait ended, so a Wake is used up by the first wait that
  // returns after it.
  wake_ = false;
}

void ReconnectWaiter::WaitForWake(const std::atomic<bool>& running) {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait(lock, [this, &running] { return wake_ || !running.load(); });
  wake_ = false;
}

const wug::Property* ReconnectWaiter::NextAttempt(Session& session,
                                                  const std::atomic<bool>& running) {
  const auto disconnected = [&session] { return session.state() == kSessionDisconnected; };
  // A null entry means no endpoint can be had yet. The loop returns to AwaitAttempt, which spaces
  // the next try by interval_ because last_attempt_ was just set.
  while (AwaitAttempt(disconnected, running)) {
    const wug::Property* entry = session.NextEndpointProperty();
    if (entry != nullptr) return entry;
  }
  return nullptr;
}

bool ReconnectWaiter::AwaitAttempt(const std::function<bool()>& wanted,
                                   const std::atomic<bool>& running) {
  while (running.load()) {
    const Clock::time_point now = Clock::now();
    if (!wanted()) {
      // Whatever ends the connection wakes this thread, so nothing needs
      // looking at until then.
      WaitForWake(running);
      continue;
    }
    // With interval_ 2 s, a last attempt at t=10 and now at t=11, the thread sleeps until t=12
    // (after scaling). It then loops, so `running` and the session state are checked again before
    // trying.
    if (last_attempt_ && now < *last_attempt_ + common::Scaled(interval_)) {
      WaitUntil(*last_attempt_ + common::Scaled(interval_), running);
      continue;
    }
    // The first attempt after a start goes ahead at once, because last_attempt_ is empty.
    last_attempt_ = now;
    return true;
  }
  // The thread ends here; a later start of the owner begins without a
  // previous attempt to wait for.
  last_attempt_.reset();
  return false;
}

}  // namespace ozm::wjp
