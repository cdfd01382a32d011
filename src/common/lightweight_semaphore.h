// A counting semaphore that spins briefly before it sleeps, so a count that
// arrives soon after a wait began is taken without a system call.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <chrono>
#include <cstdint>

// Lock-free up to the operating-system wait: count_ changes only by
// compare-and-swap or atomic add, so any number of threads may signal and
// wait at once.
//
// count_ > 0: counts that can be taken at once. count_ = -N: N threads sleep,
// or are about to sleep, in sema_; each signal that finds the count negative
// posts sema_ once for one of them.
class LightweightSemaphore {
 public:
  // A count due within a few hundred nanoseconds is taken without sleeping;
  // longer spinning only burns the core that the producer may need.
  static constexpr int kDefaultSpinAttempts = 40;

  // `spin_attempts` tries before a wait sleeps; tests pass 0 to reach the
  // sleeping path at once.
  explicit LightweightSemaphore(int spin_attempts = kDefaultSpinAttempts);
  ~LightweightSemaphore();
  LightweightSemaphore(const LightweightSemaphore&) = delete;
  LightweightSemaphore& operator=(const LightweightSemaphore&) = delete;

  // Releases one count, waking one sleeper if there is one.
  void signal();

  // Takes one count, sleeping until one is released.
  void wait();

  // Takes one count if one is released within `timeout_ms` (steady clock,
  // not scaled: callers pass durations they have already scaled); false when
  // the time ran out, with nothing taken. 0 or less only tries.
  bool wait(int64_t timeout_ms);
  bool waitFor(std::chrono::microseconds timeout);

  // Takes one count if one is available now.
  bool tryWait();

  // The count as last seen; for tests and diagnostics only.
  int64_t availableApprox() const { return count_.load(std::memory_order_relaxed); }

 private:
  // Slow path of taking a count; a negative timeout waits without limit.
  bool waitWithPartialSpinning(int64_t timeout_us);
  // sem_wait, or sem_clockwait on CLOCK_MONOTONIC, retried on EINTR.
  bool SleepInOs(int64_t timeout_us);

  const int spin_attempts_;

  std::atomic<int64_t> count_{0};
  sem_t sema_;
};
