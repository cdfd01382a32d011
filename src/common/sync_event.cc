#include "common/sync_event.h"

#include <chrono>

namespace {

// Longer waits are cut to this, so the deadline never overflows the clock.
constexpr int64_t kMaxWaitMillis = int64_t{10} * 365 * 24 * 3600 * 1000;

}  // namespace

SyncEvent::SyncEvent(bool manual_reset) : manual_reset_(manual_reset) {}

void SyncEvent::Signal() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (signaled_) return;
  signaled_ = true;
  cond_.notify_all();
}

bool SyncEvent::TimedWait(int64_t milliseconds, ozm::common::DurationKind kind) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!signaled_ && milliseconds > 0) {
    int64_t wait_ms = ozm::common::ScaledMillis(milliseconds, kind);
    if (wait_ms > kMaxWaitMillis) wait_ms = kMaxWaitMillis;
    // Computed once: spurious wake-ups wait again for the rest of the time,
    // and a step of the wall clock neither shortens nor stretches the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    cond_.wait_until(lock, deadline, [this] { return signaled_; });
  }
  if (!signaled_) return false;
  if (!manual_reset_) signaled_ = false;
  return true;
}

void SyncEvent::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  signaled_ = false;
}
