// The wake-up signal of worker, reconnect and flow-control threads: producers
// signal after handing over work, the worker drains its work and waits.
#pragma once

#include <atomic>
#include <cstdint>

#include "common/lightweight_semaphore.h"

// Lock-free up to the semaphore's sleep; any number of threads may signal
// and wait.
//
// status_ = 1: signalled; 0: not signalled, nobody waiting; -N: not
// signalled, N threads waiting. It never rises above 1, so signals given
// while nobody waits collapse into one.
class AutoResetEvent {
 public:
  AutoResetEvent() = default;
  AutoResetEvent(const AutoResetEvent&) = delete;
  AutoResetEvent& operator=(const AutoResetEvent&) = delete;

  // Wakes one waiter, or leaves the event set for the next wait.
  void signal();

  // Consumes the signal, sleeping until there is one.
  void wait();

  // As wait(), but gives up after `timeout_ms` (through the time-scale seam,
  // on the steady clock). True when a signal was consumed. A waiter that
  // times out while a signal is being handed to it takes that signal and
  // returns true, so no signal is lost.
  bool wait(int64_t timeout_ms);

  // The status as last seen; for tests and diagnostics only.
  int32_t status() const { return status_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int32_t> status_{0};
  LightweightSemaphore sema_;
};
