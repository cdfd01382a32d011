// Rate gate for repeated log lines, measured on the steady clock.
#include <chrono>
#include <limits>

#include "wug/log.h"

namespace wug {
namespace log {
namespace {

int64_t SecondsToNanos(uint64_t seconds) {
  constexpr uint64_t kMaxSeconds = std::numeric_limits<int64_t>::max() / 1000000000 / 2;
  return static_cast<int64_t>(seconds > kMaxSeconds ? kMaxSeconds : seconds) * 1000000000;
}

}  // namespace

IntervalLogger::IntervalLogger(uint64_t interval_seconds)
    : interval_ns_(SecondsToNanos(interval_seconds)) {}

bool IntervalLogger::ToLog() {
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  int64_t next = next_ns_.load(std::memory_order_relaxed);
  if (now < next) return false;
  // Of the threads that see the gate open at once, only the one whose CAS
  // moves the deadline lets its line through.
  return next_ns_.compare_exchange_strong(next, now + interval_ns_, std::memory_order_relaxed);
}

}  // namespace log
}  // namespace wug
