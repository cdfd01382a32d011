#include "facade/task_id.h"

#include <time.h>

#include "common/time_keyed_id.h"

namespace orvane::zyl {

ZylTaskIdManager& ZylTaskIdManager::GetRef() {
  static ZylTaskIdManager manager;
  return manager;
}

int64_t ZylTaskIdManager::GetReplayTaksId() { return NextReplayId(TimeKey(std::time(nullptr))); }

uint64_t ZylTaskIdManager::GetQueryTaskId() {
  return query_counter_.fetch_add(1, std::memory_order_acq_rel) + 1;
}

int64_t ZylTaskIdManager::ReplayIdAfter(int64_t last, int64_t key) {
  return ozm::common::TimeKeyedIdSequence::IdAfter(last, key);
}

int64_t ZylTaskIdManager::TimeKey(std::time_t when) {
  return ozm::common::TimeKeyedIdSequence::TimeKey(when);
}

int64_t ZylTaskIdManager::NextReplayId(int64_t key) {
  int64_t last = replay_counter_.load(std::memory_order_acquire);
  int64_t next = ReplayIdAfter(last, key);
  // A failed exchange reloads `last`; the id is recomputed from what another
  // thread took, so no two callers leave with the same id.
  while (!replay_counter_.compare_exchange_weak(last, next, std::memory_order_acq_rel,
                                                std::memory_order_acquire)) {
    next = ReplayIdAfter(last, key);
  }
  return next;
}

}  // namespace orvane::zyl
