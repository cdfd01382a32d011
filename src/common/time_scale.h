// The one place through which the library reads its time-outs, periods and
// idle limits. Production code always runs at factor 1.0, so every duration
// is exactly the value written at the call site; tests shorten long waits
// (10 s to 600 s) by lowering the factor instead of waiting them out.
//
// Each duration belongs to a kind with its own factor, so a test shortens
// only the durations it is about. Set-up waits (how long a connect, a
// handshake or a logon may take) are a kind of their own: a test that
// shortens the library's rules leaves them at their real length, so a slow
// set-up on a busy machine is not cut short by a time-out meant for
// something else.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace ozm {
namespace common {

enum class DurationKind {
  kBehaviour,  // rules, periods, idle limits, answer time-outs: everything else
  kSetUp,      // bounds on connecting, handshakes and logging on
};

// `ms` times the current factor of `kind`. A positive duration never scales
// below 1 ms, so a scaled time-out still waits; 0 and negative values pass
// unchanged. Any thread.
int64_t ScaledMillis(int64_t ms, DurationKind kind = DurationKind::kBehaviour);
std::chrono::milliseconds Scaled(std::chrono::milliseconds ms,
                                 DurationKind kind = DurationKind::kBehaviour);

// Current factor of `kind` (1.0 unless a test changed it).
double TimeScale(DurationKind kind = DurationKind::kBehaviour);

// Sets the factor of `kind` for the whole process. A factor that is not a
// positive finite number resets it to 1.0. Tests only.
void SetTimeScaleForTesting(double factor, DurationKind kind = DurationKind::kBehaviour);

// Applies a factor to one kind for one scope and restores the previous one
// on exit. Scopes of one kind must nest; the factor is process-wide, so
// waits already running on other threads keep the deadline they computed
// (unless they keep a TimeScaleWatch).
class ScopedTimeScale {
 public:
  explicit ScopedTimeScale(double factor, DurationKind kind = DurationKind::kBehaviour);
  ~ScopedTimeScale();
  ScopedTimeScale(const ScopedTimeScale&) = delete;
  ScopedTimeScale& operator=(const ScopedTimeScale&) = delete;

 private:
  const DurationKind kind_;
  const double previous_;
};

// A thread that sleeps through a long scaled duration (an idle limit of
// minutes) keeps one of these while it sleeps: every change of a factor
// calls `on_change`, which wakes the sleeper to compute its deadline anew.
// Production never changes a factor; tests shorten such a limit while the
// thread already sleeps. `on_change` runs on the thread that changes the
// factor and must not change one itself.
class TimeScaleWatch {
 public:
  explicit TimeScaleWatch(std::function<void()> on_change);
  ~TimeScaleWatch();
  TimeScaleWatch(const TimeScaleWatch&) = delete;
  TimeScaleWatch& operator=(const TimeScaleWatch&) = delete;

 private:
  std::function<void()> on_change_;
};

}  // namespace common
}  // namespace ozm
