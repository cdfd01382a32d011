/*
 * Keeps replay tasks in two id-keyed tables, one for snapshot and tick-execution requests and one
 * for K-line requests, each under its own mutex. Adding a task copies the request's items into the
 * entry and points the stored req_items at that copy; every getter copies them again into the
 * caller's vector, so no pointer handed out reaches into a table. Lookups try the union table
 * first and then the K-line table, releasing one lock before taking the other. Each entry owns a
 * shared TaskGate, which deletion hands back so that exactly one caller ends the task. The
 * watchdog's scan lists stalled tasks, and ThreadCache pins task ids to worker slots.
 */
#include "modules/replay/cache_impl.h"

#include <chrono>
#include <cstring>
#include <utility>

namespace ozm::modules::replay {
namespace {

// The caller's items, copied: market byte, code of at most 32 bytes.
std::vector<uint8_t> CopyItems(const uint8_t* items, uint32_t count) {
  std::vector<uint8_t> copy;
  // Null items or a zero count give an empty vector, which the add methods turn into a null
  // req_items.
  if (items == nullptr || count == 0) return copy;
  // Each item is kReplayItemSize bytes; widening count to size_t first makes the multiplication
  // run in size_t rather than in 32 bits.
  copy.assign(items, items + size_t{count} * kReplayItemSize);
  return copy;
}

}  // namespace

// The steady clock keeps elapsed times in the stall scan unaffected by wall-clock changes.
int64_t SteadyMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool TaskGate::Begin() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Once Finish has run, no new delivery starts, so nothing can follow the final status.
  if (ended_) return false;
  ++deliveries_;
  return true;
}

std::optional<TaskGate::Final> TaskGate::End() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Each End pairs with a Begin that returned true; only the delivery that brings the count to
  // zero takes a pending final status.
  --deliveries_;
  if (deliveries_ > 0 || !pending_) return std::nullopt;
  std::optional<Final> final = std::move(pending_);
  // A moved-from optional still holds a value, so the reset keeps a later End from returning a
  // second status.
  pending_.reset();
  return final;
}

bool TaskGate::Finish(std::optional<Final> final) {
  std::lock_guard<std::mutex> lock(mutex_);
  ended_ = true;
  // No delivery is under way, so the caller delivers the final status itself, if there is one.
  if (deliveries_ == 0) return final.has_value();
  // The last running delivery's End returns this status; an empty final leaves nothing for it to
  // return.
  pending_ = std::move(final);
  return false;
}

bool TaskGate::ended() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ended_;
}

bool CacheImpl::AddReplayTask(const ReqReplay& req) {
  const uint64_t task_id = req.task_id;
  // An id held by either table is refused, so the id alone decides which table later lookups find.
  if (FindReplayTask(task_id)) return false;
  std::lock_guard<std::mutex> lock(union_mutex_);
  UnionEntry entry;
  entry.last_time = SteadyMillis();
  entry.req = req;
  entry.items = CopyItems(req.req_items, req.item_cnt);
  // Moving the entry into the map moves the vector's buffer along with it, and map nodes never
  // move, so this pointer stays valid for the entry's life.
  entry.req.req_items = entry.items.empty() ? nullptr : entry.items.data();
  return union_table_.emplace(task_id, std::move(entry)).second;
}

bool CacheImpl::AddReplayKlineTask(const ReqReplayKline& req) {
  const uint64_t task_id = req.task_id;
  if (FindReplayTask(task_id)) return false;
  std::lock_guard<std::mutex> lock(kline_mutex_);
  KlineEntry entry;
  entry.last_time = SteadyMillis();
  entry.req = req;
  entry.items = CopyItems(req.req_items, req.item_cnt);
  entry.req.req_items = entry.items.empty() ? nullptr : entry.items.data();
  return kline_table_.emplace(task_id, std::move(entry)).second;
}

bool CacheImpl::FindReplayTask(uint64_t task_id) const {
  {
    std::lock_guard<std::mutex> lock(union_mutex_);
    if (union_table_.count(task_id) != 0) return true;
  }
  std::lock_guard<std::mutex> lock(kline_mutex_);
  return kline_table_.count(task_id) != 0;
}

bool CacheImpl::Empty() const {
  {
    std::lock_guard<std::mutex> lock(union_mutex_);
    if (!union_table_.empty()) return false;
  }
  std::lock_guard<std::mutex> lock(kline_mutex_);
  return kline_table_.empty();
}

ReqReplay CacheImpl::GetReplayTask(uint64_t task_id, std::vector<uint8_t>* items) const {
  std::lock_guard<std::mutex> lock(union_mutex_);
  const auto found = union_table_.find(task_id);
  ReqReplay req{};
  // For an unknown id, the result is a value-initialised request with an empty handler, and
  // `items` is left untouched.
  if (found == union_table_.end()) return req;
  req = found->second.req;
  *items = found->second.items;
  // The copy points into the caller's vector, so it stays usable after the entry is deleted, for
  // as long as that vector lives.
  req.req_items = items->empty() ? nullptr : items->data();
  return req;
}

ReqReplayKline CacheImpl::GetReplayKlineTask(uint64_t task_id, std::vector<uint8_t>* items) const {
  std::lock_guard<std::mutex> lock(kline_mutex_);
  const auto found = kline_table_.find(task_id);
  ReqReplayKline req{};
  if (found == kline_table_.end()) return req;
  req = found->second.req;
  *items = found->second.items;
  req.req_items = items->empty() ? nullptr : items->data();
  return req;
}

ReplayHandler CacheImpl::GetHandler(uint64_t task_id, uint8_t* auto_complete) const {
  *auto_complete = 0;
  {
    std::lock_guard<std::mutex> lock(union_mutex_);
    const auto found = union_table_.find(task_id);
    // Snapshot and tick tasks have no auto-complete flag, so the 0 written above stands.
    if (found != union_table_.end()) return found->second.req.replay_handler;
  }
  std::lock_guard<std::mutex> lock(kline_mutex_);
  const auto found = kline_table_.find(task_id);
  if (found == kline_table_.end()) return ReplayHandler();
  *auto_complete = found->second.req.auto_complete;
  return found->second.req.replay_handler;
}

std::shared_ptr<TaskGate> CacheImpl::GetGate(uint64_t task_id) const {
  {
    std::lock_guard<std::mutex> lock(union_mutex_);
    const auto found = union_table_.find(task_id);
    if (found != union_table_.end()) return found->second.gate;
  }
  std::lock_guard<std::mutex> lock(kline_mutex_);
  const auto found = kline_table_.find(task_id);
  return found != kline_table_.end() ? found->second.gate : nullptr;
}

// Runs fn on the entry, seen as its base Entry, while holding the lock of the table that holds it;
// an unknown id does nothing.
template <typename Fn>
void CacheImpl::WithEntry(uint64_t task_id, Fn fn) {
  {
    std::lock_guard<std::mutex> lock(union_mutex_);
    const auto found = union_table_.find(task_id);
    if (found != union_table_.end()) {
      fn(found->second);
      return;
    }
  }
  std::lock_guard<std::mutex> lock(kline_mutex_);
  const auto found = kline_table_.find(task_id);
  if (found != kline_table_.end()) fn(found->second);
}

void CacheImpl::UpdateReplayTaskTime(const uint64_t& task_id, const uint16_t& packet_count,
                                     const uint16_t& packet_num) {
  WithEntry(task_id, [&](Entry& entry) {
    // A fresh last_time keeps an active task out of the stall listing until limit_ms passes again
    // without an update.
    entry.last_time = SteadyMillis();
    entry.packet_count = packet_count;
    entry.packet_num = packet_num;
  });
}

void CacheImpl::UpdateReplayTaskCheckFlag(const uint64_t& task_id, const uint16_t& packet_count,
                                          const uint16_t& packet_num) {
  WithEntry(task_id, [&](Entry& entry) {
    // An inactive entry is skipped by every later scan, while its packet position is still
    // recorded.
    entry.active = false;
    entry.packet_count = packet_count;
    entry.packet_num = packet_num;
  });
}

std::shared_ptr<TaskGate> CacheImpl::DeleteReplayTask(uint64_t task_id) {
  {
    std::lock_guard<std::mutex> lock(union_mutex_);
    const auto found = union_table_.find(task_id);
    if (found != union_table_.end()) {
      // The gate is copied out before erase so that it outlives the entry; only the caller whose
      // call erased the entry receives it.
      std::shared_ptr<TaskGate> gate = found->second.gate;
      union_table_.erase(found);
      return gate;
    }
  }
  std::lock_guard<std::mutex> lock(kline_mutex_);
  const auto found = kline_table_.find(task_id);
  if (found == kline_table_.end()) return nullptr;
  std::shared_ptr<TaskGate> gate = found->second.gate;
  kline_table_.erase(found);
  return gate;
}

std::vector<std::pair<uint64_t, std::shared_ptr<TaskGate>>> CacheImpl::ClearReplayTask() {
  std::vector<std::pair<uint64_t, std::shared_ptr<TaskGate>>> ids;
  {
    std::lock_guard<std::mutex> lock(union_mutex_);
    for (const auto& [id, entry] : union_table_) ids.emplace_back(id, entry.gate);
    union_table_.clear();
  }
  std::lock_guard<std::mutex> lock(kline_mutex_);
  for (const auto& [id, entry] : kline_table_) ids.emplace_back(id, entry.gate);
  kline_table_.clear();
  return ids;
}

template <typename Table>
void CacheImpl::Scan(std::mutex& mutex, Table& table, uint16_t kind, int64_t now, int64_t limit_ms,
                     std::vector<TimeOutId>& out) {
  std::lock_guard<std::mutex> lock(mutex);
  for (auto& [id, entry] : table) {
    // Example: with limit 5000, last_time 1000 and now 6000, the gap is 5000, which is not a
    // stall; a gap of 5001 is.
    if (!entry.active || now - entry.last_time <= limit_ms) continue;
    uint8_t report = 0;
    // stall_count counts stalls since the last report: starting from 0, the first three stalls
    // raise it to 3, and the fourth reports and resets it.
    if (entry.stall_count > 2) {
      report = 1;
      entry.stall_count = 0;
    } else {
      ++entry.stall_count;
    }
    // Restarting the clock means the next listing needs another full limit_ms without progress.
    entry.last_time = now;
    // Every stall is listed, reported or not, together with the packet number the task had
    // reached.
    out.push_back(TimeOutId{report, kind, entry.packet_num, id});
  }
}

void CacheImpl::CirculateDeleteTask(int64_t limit_ms, std::vector<TimeOutId>& out) {
  const int64_t now = SteadyMillis();
  // Both scans use the same `now`; the kinds are 2 for this table and 1 for the K-line table.
  Scan(union_mutex_, union_table_, 2, now, limit_ms, out);
  Scan(kline_mutex_, kline_table_, 1, now, limit_ms, out);
}

void ThreadCache::Init(uint32_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Every slot starts free (0); calling Init again drops all pinnings.
  slots_.assign(count, 0);
}

bool ThreadCache::AddThreadTask(uint64_t task_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (uint64_t& slot : slots_) {
    // 0 marks a free slot, so a task id of 0 never counts as pinned.
    if (slot == 0) {
      slot = task_id;
      return true;
    }
  }
  return false;
}

bool ThreadCache::GetThreadNum(uint64_t task_id, uint32_t& slot) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i] == task_id) {
      // The first slot holding the id wins; `slot` is left unchanged when the answer is false.
      slot = static_cast<uint32_t>(i);
      return true;
    }
  }
  return false;
}

void ThreadCache::ResetAllThreadTask() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (uint64_t& slot : slots_) slot = 0;
}

void ThreadCache::RestThreadTask(uint32_t slot, uint64_t task_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A slot that is out of range, or that now holds another task, is left alone.
  if (slot < slots_.size() && slots_[slot] == task_id) slots_[slot] = 0;
}

void ThreadCache::RestTask(uint64_t task_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (uint64_t& slot : slots_) {
    if (slot == task_id) {
      slot = 0;
      return;
    }
  }
}

uint32_t ThreadCache::FreeSlots() const {
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t free = 0;
  for (uint64_t slot : slots_) free += slot == 0 ? 1 : 0;
  return free;
}

}  // namespace ozm::modules::replay
