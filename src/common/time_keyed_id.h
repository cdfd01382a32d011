// Identifiers that read MMDDhhmmss x 10^6 + sequence in local time and are
// strictly increasing in the process: after a clock step back, a year wrap or
// more than 10^6 ids in one second they go on from the last one plus 1 and
// stop spelling the time until the clock catches up.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>

namespace ozm {
namespace common {

// Lock-free; any number of threads take ids at once.
class TimeKeyedIdSequence {
 public:
  // The next id for the current local second.
  int64_t Next();
  // The next id for a given time key; the clock-free core of Next.
  int64_t NextFor(int64_t key);

  // MMDDhhmmss of the local time `when` (0 when it cannot be converted).
  static int64_t TimeKey(std::time_t when);
  // The key's first id when that is larger than `last`, else last + 1.
  static int64_t IdAfter(int64_t last, int64_t key);

 private:
  std::atomic<int64_t> last_{0};
};

}  // namespace common
}  // namespace ozm
