#include "common/auto_reset_event.h"

#include "common/time_scale.h"

void AutoResetEvent::signal() {
  // Always a read-modify-write, even when the event already reads 1: a plain
  // load of 1 could be a stale value from before the waiter's fetch_sub, and
  // returning on it would leave the waiter asleep with the producer's work
  // unseen. The exchange puts this signal into the status's modification
  // order, so either the waiter's fetch_sub acquires it (and sees the work)
  // or it finds the event set on its next wait.
  int32_t old_status = status_.load(std::memory_order_relaxed);
  for (;;) {
    const int32_t new_status = old_status < 1 ? old_status + 1 : 1;
    if (status_.compare_exchange_weak(old_status, new_status, std::memory_order_acq_rel,
                                      std::memory_order_relaxed)) {
      break;
    }
  }
  if (old_status < 0) sema_.signal();
}

void AutoResetEvent::wait() {
  const int32_t old_status = status_.fetch_sub(1, std::memory_order_acq_rel);
  if (old_status == 1) return;
  sema_.wait();
}

bool AutoResetEvent::wait(int64_t timeout_ms) {
  const int32_t old_status = status_.fetch_sub(1, std::memory_order_acq_rel);
  if (old_status == 1) return true;
  if (sema_.wait(ozm::common::ScaledMillis(timeout_ms))) return true;

  // Timed out while counted as a waiter. While the status is negative some
  // waiter slot is still unclaimed and this thread withdraws one. Otherwise
  // every waiter, this one included, has been claimed by a signal that
  // releases (or is about to release) a semaphore count: take it.
  int32_t current = status_.load(std::memory_order_relaxed);
  for (;;) {
    if (current < 0) {
      if (status_.compare_exchange_weak(current, current + 1, std::memory_order_relaxed,
                                        std::memory_order_relaxed)) {
        return false;
      }
    } else {
      sema_.wait();
      return true;
    }
  }
}
