// An event a thread waits on, with a time limit, for a start-up, a logon or
// an answer that another thread reports.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "common/time_scale.h"

// Any thread may Signal, Reset or TimedWait; mutex_ guards signaled_.
// A manual-reset event stays set until Reset, so every wait returns true at
// once meanwhile. An automatic-reset event is cleared by the wait that
// returns true; when several threads wait, one Signal releases one of them
// and the others keep waiting.
class SyncEvent {
 public:
  explicit SyncEvent(bool manual_reset);
  SyncEvent(const SyncEvent&) = delete;
  SyncEvent& operator=(const SyncEvent&) = delete;

  // Sets the event and wakes every waiter; setting a set event changes nothing.
  void Signal();

  // True when the event is set before the call or within `milliseconds`
  // (read through the time-scale seam as a duration of `kind`, measured on
  // the steady clock); false when the time ran out. 0 or less only looks at
  // the current state.
  bool TimedWait(int64_t milliseconds,
                 ozm::common::DurationKind kind = ozm::common::DurationKind::kBehaviour);

  void Reset();

 private:
  const bool manual_reset_;
  std::mutex mutex_;
  std::condition_variable cond_;
  bool signaled_ = false;
};
