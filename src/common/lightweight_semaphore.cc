#include "common/lightweight_semaphore.h"

#include <errno.h>
#include <time.h>

#include "wug/log.h"

namespace {

// Longer timed waits are cut to this, so the deadline never overflows.
constexpr int64_t kMaxWaitMicros = int64_t{10} * 365 * 24 * 3600 * 1000000;

timespec MonotonicDeadline(int64_t timeout_us) {
  if (timeout_us > kMaxWaitMicros) timeout_us = kMaxWaitMicros;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  timespec deadline{};
  deadline.tv_sec = now.tv_sec + static_cast<time_t>(timeout_us / 1000000);
  long nsec = now.tv_nsec + static_cast<long>(timeout_us % 1000000) * 1000L;
  if (nsec >= 1000000000L) {
    nsec -= 1000000000L;
    ++deadline.tv_sec;
  }
  deadline.tv_nsec = nsec;
  return deadline;
}

void PauseAfterFailure() {
  const timespec pause{0, 1000000L};
  nanosleep(&pause, nullptr);
}

}  // namespace

LightweightSemaphore::LightweightSemaphore(int spin_attempts) : spin_attempts_(spin_attempts) {
  // Process-private, initial value 0; fails only for a value above SEM_VALUE_MAX.
  sem_init(&sema_, 0, 0);
}

LightweightSemaphore::~LightweightSemaphore() { sem_destroy(&sema_); }

void LightweightSemaphore::signal() {
  const int64_t old_count = count_.fetch_add(1, std::memory_order_release);
  if (old_count < 0) sem_post(&sema_);
}

bool LightweightSemaphore::tryWait() {
  int64_t old_count = count_.load(std::memory_order_relaxed);
  while (old_count > 0) {
    if (count_.compare_exchange_weak(old_count, old_count - 1, std::memory_order_acquire,
                                     std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

void LightweightSemaphore::wait() {
  if (!tryWait()) waitWithPartialSpinning(-1);
}

bool LightweightSemaphore::wait(int64_t timeout_ms) {
  if (timeout_ms > kMaxWaitMicros / 1000) timeout_ms = kMaxWaitMicros / 1000;
  return waitFor(std::chrono::milliseconds(timeout_ms));
}

bool LightweightSemaphore::waitFor(std::chrono::microseconds timeout) {
  if (tryWait()) return true;
  if (timeout.count() <= 0) return false;
  return waitWithPartialSpinning(timeout.count());
}

bool LightweightSemaphore::waitWithPartialSpinning(int64_t timeout_us) {
  for (int attempt = 0; attempt < spin_attempts_; ++attempt) {
    int64_t old_count = count_.load(std::memory_order_relaxed);
    if (old_count > 0 &&
        count_.compare_exchange_strong(old_count, old_count - 1, std::memory_order_acquire,
                                       std::memory_order_relaxed)) {
      return true;
    }
    wug::impl::CpuPause();
  }
  const int64_t old_count = count_.fetch_sub(1, std::memory_order_acquire);
  if (old_count > 0) return true;
  if (SleepInOs(timeout_us)) return true;

  // Timed out while counted as a sleeper. Either withdraw from the count, or,
  // if a signal already claimed this sleeper (the count is no longer
  // negative), take the post that signal makes so it is not lost.
  int64_t current = count_.load(std::memory_order_relaxed);
  for (;;) {
    if (current < 0) {
      if (count_.compare_exchange_weak(current, current + 1, std::memory_order_relaxed,
                                       std::memory_order_relaxed)) {
        return false;
      }
    } else {
      SleepInOs(-1);
      return true;
    }
  }
}

bool LightweightSemaphore::SleepInOs(int64_t timeout_us) {
  if (timeout_us < 0) {
    for (;;) {
      if (sem_wait(&sema_) == 0) return true;
      // EINTR is retried. Other failures cannot happen on a live semaphore;
      // should one occur, retry after a pause rather than give up a count
      // this thread is already registered for.
      if (errno != EINTR) PauseAfterFailure();
    }
  }
  const timespec deadline = MonotonicDeadline(timeout_us);
  for (;;) {
    if (sem_clockwait(&sema_, CLOCK_MONOTONIC, &deadline) == 0) return true;
    // Any failure but an interruption ends the wait like a time-out; the
    // caller then settles the count.
    if (errno != EINTR) return false;
  }
}
