// The one place through which the library reads its time-outs, periods and
// idle limits. Production code always runs at factor 1.0, so every duration
// is exactly the value written at the call site; tests shorten long waits
// (10 s to 600 s) by lowering the factor instead of waiting them out.
#pragma once

#include <chrono>
#include <cstdint>

namespace ozm {
namespace common {

// `ms` times the current factor. A positive duration never scales below
// 1 ms, so a scaled time-out still waits; 0 and negative values pass
// unchanged. Any thread.
int64_t ScaledMillis(int64_t ms);
std::chrono::milliseconds Scaled(std::chrono::milliseconds ms);

// Current factor (1.0 unless a test changed it).
double TimeScale();

// Sets the factor for the whole process. A factor that is not a positive
// finite number resets it to 1.0. Tests only.
void SetTimeScaleForTesting(double factor);

// Applies a factor for one scope and restores the previous one on exit.
// Scopes must nest; the factor is process-wide, so waits already running on
// other threads keep the deadline they computed.
class ScopedTimeScale {
 public:
  explicit ScopedTimeScale(double factor);
  ~ScopedTimeScale();
  ScopedTimeScale(const ScopedTimeScale&) = delete;
  ScopedTimeScale& operator=(const ScopedTimeScale&) = delete;

 private:
  const double previous_;
};

}  // namespace common
}  // namespace ozm
