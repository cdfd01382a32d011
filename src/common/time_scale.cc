#include "common/time_scale.h"

#include <atomic>
#include <cmath>
#include <limits>

namespace ozm {
namespace common {
namespace {

std::atomic<double> g_time_scale{1.0};

}  // namespace

int64_t ScaledMillis(int64_t ms) {
  const double factor = g_time_scale.load(std::memory_order_relaxed);
  if (ms <= 0 || factor == 1.0) return ms;
  const double scaled = std::round(static_cast<double>(ms) * factor);
  // 2^63 is exactly representable; anything at or above it would overflow.
  if (scaled >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
  const int64_t result = static_cast<int64_t>(scaled);
  return result < 1 ? 1 : result;
}

std::chrono::milliseconds Scaled(std::chrono::milliseconds ms) {
  return std::chrono::milliseconds(ScaledMillis(ms.count()));
}

double TimeScale() { return g_time_scale.load(std::memory_order_relaxed); }

void SetTimeScaleForTesting(double factor) {
  if (!(factor > 0.0) || !std::isfinite(factor)) factor = 1.0;
  g_time_scale.store(factor, std::memory_order_relaxed);
}

ScopedTimeScale::ScopedTimeScale(double factor) : previous_(TimeScale()) {
  SetTimeScaleForTesting(factor);
}

ScopedTimeScale::~ScopedTimeScale() { SetTimeScaleForTesting(previous_); }

}  // namespace common
}  // namespace ozm
