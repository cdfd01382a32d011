// Task identifiers of the facade: the replay task ids handed to the
// application by IHRVApi::GetTaskID and the query task ids that key the
// per-query adapters.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

namespace orvane::zyl {

// Process-wide, created at load (GetRef returns one static object); both
// counters start at 0 and are only ever advanced by compare-and-swap or
// atomic increment, so any number of threads may take ids at once without a
// lock.
//
// A replay task id reads MMDDhhmmss x 10^6 + sequence in local time. The
// sequence restarts at 1 with every new second, but an id is never smaller
// than or equal to one handed out before: after a clock step back, a year
// wrap (December to January) or more than 10^6 ids in one second, ids go on
// from the last one plus 1 and stop spelling the time until the clock
// catches up.
class ZylTaskIdManager {
 public:
  static ZylTaskIdManager& GetRef();

  // A counter pair of its own, both at 0; the library uses GetRef only.
  ZylTaskIdManager() = default;
  ZylTaskIdManager(const ZylTaskIdManager&) = delete;
  ZylTaskIdManager& operator=(const ZylTaskIdManager&) = delete;

  // The next replay task id for the current local second.
  int64_t GetReplayTaksId();
  // 1, 2, 3, ... over the life of the process; never handed to the
  // application.
  uint64_t GetQueryTaskId();

  // The next replay id for the time key `key` (MMDDhhmmss) after `last`:
  // the key's first id when that is larger than `last`, else last + 1.
  static int64_t ReplayIdAfter(int64_t last, int64_t key);
  // MMDDhhmmss of the local time `when`.
  static int64_t TimeKey(std::time_t when);
  // The replay id for a given time key; the clock-free core of
  // GetReplayTaksId, for tests that step the clock.
  int64_t NextReplayId(int64_t key);

 private:
  std::atomic<int64_t> replay_counter_{0};
  std::atomic<uint64_t> query_counter_{0};
};

}  // namespace orvane::zyl
