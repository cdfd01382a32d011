#include "common/time_keyed_id.h"

#include <time.h>

namespace ozm {
namespace common {

int64_t TimeKeyedIdSequence::Next() { return NextFor(TimeKey(std::time(nullptr))); }

int64_t TimeKeyedIdSequence::NextFor(int64_t key) {
  int64_t last = last_.load(std::memory_order_acquire);
  int64_t next = IdAfter(last, key);
  // A failed exchange reloads `last`; the id is recomputed from what another
  // thread took, so no two callers leave with the same id.
  while (!last_.compare_exchange_weak(last, next, std::memory_order_acq_rel,
                                      std::memory_order_acquire)) {
    next = IdAfter(last, key);
  }
  return next;
}

int64_t TimeKeyedIdSequence::TimeKey(std::time_t when) {
  std::tm local{};
  if (localtime_r(&when, &local) == nullptr) return 0;
  return (((static_cast<int64_t>(local.tm_mon) + 1) * 100 + local.tm_mday) * 100 + local.tm_hour) *
             10000 +
         local.tm_min * 100 + local.tm_sec;
}

int64_t TimeKeyedIdSequence::IdAfter(int64_t last, int64_t key) {
  const int64_t first_of_key = key * 1000000 + 1;
  return first_of_key > last ? first_of_key : last + 1;
}

}  // namespace common
}  // namespace ozm
