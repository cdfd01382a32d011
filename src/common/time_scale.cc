/*
 * Keeps one process-wide atomic factor per DurationKind and scales millisecond durations by it.
 * Setting a factor stores it, then calls each registered TimeScaleWatch callback under one mutex,
 * on the setting thread. A watch registers the address of its own stored callback on construction
 * and removes it on destruction. ScopedTimeScale reads the current factor before setting its own,
 * and sets that value back on exit.
 */
#include "common/time_scale.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

namespace ozm {
namespace common {
namespace {

constexpr int kKinds = 2;

std::atomic<double> g_time_scale[kKinds] = {{1.0}, {1.0}};

std::atomic<double>& FactorOf(DurationKind kind) {
  const int index = static_cast<int>(kind);
  // A kind outside the table falls back to slot 0, the kBehaviour factor.
  return g_time_scale[index >= 0 && index < kKinds ? index : 0];
}

std::mutex& WatchMutex() {
  static std::mutex* mutex = new std::mutex;  // never destroyed: used at exit
  return *mutex;
}

std::vector<const std::function<void()>*>& Watches() {
  static auto* watches = new std::vector<const std::function<void()>*>;
  return *watches;
}

}  // namespace

int64_t ScaledMillis(int64_t ms, DurationKind kind) {
  const double factor = FactorOf(kind).load(std::memory_order_relaxed);
  if (ms <= 0 || factor == 1.0) return ms;
  const double scaled = std::round(static_cast<double>(ms) * factor);
  // 2^63 is exactly representable; anything at or above it would overflow.
  if (scaled >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  const int64_t result = static_cast<int64_t>(scaled);
  // Example: 50 ms at factor 0.001 rounds to 0 and becomes 1; 30000 ms at 0.01 gives 300.
  return result < 1 ? 1 : result;
}

std::chrono::milliseconds Scaled(std::chrono::milliseconds ms, DurationKind kind) {
  return std::chrono::milliseconds(ScaledMillis(ms.count(), kind));
}

double TimeScale(DurationKind kind) { return FactorOf(kind).load(std::memory_order_relaxed); }

void SetTimeScaleForTesting(double factor, DurationKind kind) {
  // Written as !(factor > 0.0) so that NaN also resets to 1.0.
  if (!(factor > 0.0) || !std::isfinite(factor)) factor = 1.0;
  FactorOf(kind).store(factor, std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(WatchMutex());
  // Callbacks run with the watch mutex held, so a callback that set a factor would lock it again.
  for (const std::function<void()>* on_change : Watches()) (*on_change)();
}

TimeScaleWatch::TimeScaleWatch(std::function<void()> on_change) : on_change_(std::move(on_change)) {
  std::lock_guard<std::mutex> lock(WatchMutex());
  // The address of the member is stored, which is why copying is deleted.
  Watches().push_back(&on_change_);
}

TimeScaleWatch::~TimeScaleWatch() {
  std::lock_guard<std::mutex> lock(WatchMutex());
  auto& watches = Watches();
  for (auto it = watches.begin(); it != watches.end(); ++it) {
    if (*it == &on_change_) {
      watches.erase(it);
      break;
    }
  }
}

ScopedTimeScale::ScopedTimeScale(double factor, DurationKind kind)
    : kind_(kind), previous_(TimeScale(kind)) {
  SetTimeScaleForTesting(factor, kind);
}

ScopedTimeScale::~ScopedTimeScale() { SetTimeScaleForTesting(previous_, kind_); }

}  // namespace common
}  // namespace ozm
