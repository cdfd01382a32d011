#include "common/time_scale.h"

#include <atomic>
#include <cmath>
#include <limits>

namespace ozm {
namespace common {
namespace {

constexpr int kKinds = 2;

std::atomic<double> g_time_scale[kKinds] = {{1.0}, {1.0}};

std::atomic<double>& FactorOf(DurationKind kind) {
  const int index = static_cast<int>(kind);
  return g_time_scale[index >= 0 && index < kKinds ? index : 0];
}

}  // namespace

int64_t ScaledMillis(int64_t ms, DurationKind kind) {
  const double factor = FactorOf(kind).load(std::memory_order_relaxed);
  if (ms <= 0 || factor == 1.0) return ms;
  const double scaled = std::round(static_cast<double>(ms) * factor);
  // 2^63 is exactly representable; anything at or above it would overflow.
  if (scaled >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  const int64_t result = static_cast<int64_t>(scaled);
  return result < 1 ? 1 : result;
}

std::chrono::milliseconds Scaled(std::chrono::milliseconds ms, DurationKind kind) {
  return std::chrono::milliseconds(ScaledMillis(ms.count(), kind));
}

double TimeScale(DurationKind kind) { return FactorOf(kind).load(std::memory_order_relaxed); }

void SetTimeScaleForTesting(double factor, DurationKind kind) {
  if (!(factor > 0.0) || !std::isfinite(factor)) factor = 1.0;
  FactorOf(kind).store(factor, std::memory_order_relaxed);
}

ScopedTimeScale::ScopedTimeScale(double factor, DurationKind kind)
    : kind_(kind), previous_(TimeScale(kind)) {
  SetTimeScaleForTesting(factor, kind);
}

ScopedTimeScale::~ScopedTimeScale() { SetTimeScaleForTesting(previous_, kind_); }

}  // namespace common
}  // namespace ozm
