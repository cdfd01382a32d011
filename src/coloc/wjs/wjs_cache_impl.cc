/*
 * Keeps a process-wide, mutex-guarded map from task id to a pending securities-info query: its
 * spi, an owner pointer, a link number and a copy of the requested items. AddSecurInfoTask stores
 * or replaces an entry, TakeQueryTask and TakeTasksOf remove entries and hand back their spis, and
 * GetSpi and GetItems read without removing.
 */
#include "coloc/wjs/wjs_cache_impl.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace ozm::wjp {

WjsCacheImpl& WjsCacheImpl::GetInstance() {
  // Created on first use and never deleted, so the cache outlives static destruction at exit.
  static WjsCacheImpl* const instance = new WjsCacheImpl();
  return *instance;
}

ISecuritiesInfoSpi* WjsCacheImpl::AddSecurInfoTask(ISecuritiesInfoSpi* spi,
                                                   const SubCodeTableItem* items, uint32_t count,
                                                   uint64_t task_id, const void* owner,
                                                   uint64_t link) {
  // Copied before the lock is taken; a null items gives an empty list, and each code is copied up
  // to its first NUL with the rest zeroed.
  std::vector<SubCodeTableItem> copy(items != nullptr ? count : 0);
  for (size_t i = 0; i < copy.size(); ++i) {
    copy[i].market = items[i].market;
    const size_t length = strnlen(items[i].security_code, sizeof(items[i].security_code));
    std::memset(copy[i].security_code, 0, sizeof(copy[i].security_code));
    std::memcpy(copy[i].security_code, items[i].security_code, length);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  QuerySecuritiesInfoReqCache& entry = tasks_[task_id];
  // Re-adding a task id overwrites its entry; the old spi is returned only when it differs, so
  // re-adding with the same spi returns nullptr.
  ISecuritiesInfoSpi* displaced = entry.spi != spi ? entry.spi : nullptr;
  entry.spi = spi;
  entry.owner = owner;
  entry.link = link;
  entry.items = std::move(copy);
  return displaced;
}

ISecuritiesInfoSpi* WjsCacheImpl::GetSpi(uint64_t task_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = tasks_.find(task_id);
  return found != tasks_.end() ? found->second.spi : nullptr;
}

void WjsCacheImpl::DeleteQueryTask(uint64_t task_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  tasks_.erase(task_id);
}

ISecuritiesInfoSpi* WjsCacheImpl::TakeQueryTask(uint64_t task_id, const void* owner) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = tasks_.find(task_id);
  if (found == tasks_.end()) return nullptr;
  // A null owner on either side matches any; only two different non-null owners refuse, leaving
  // the entry in place.
  if (owner != nullptr && found->second.owner != nullptr && found->second.owner != owner) {
    return nullptr;
  }
  ISecuritiesInfoSpi* spi = found->second.spi;
  tasks_.erase(found);
  return spi;
}

std::vector<std::pair<uint64_t, ISecuritiesInfoSpi*>> WjsCacheImpl::TakeTasksOf(const void* owner,
                                                                                uint64_t link,
                                                                                bool any_link) {
  std::vector<std::pair<uint64_t, ISecuritiesInfoSpi*>> taken;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if (it->second.owner == owner && (any_link || it->second.link == link)) {
        taken.emplace_back(it->first, it->second.spi);
        it = tasks_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Sorted after the lock is released, by task id first, so the caller gets the tasks in ascending
  // id order.
  std::sort(taken.begin(), taken.end());
  return taken;
}

std::vector<SubCodeTableItem> WjsCacheImpl::GetItems(uint64_t task_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = tasks_.find(task_id);
  return found != tasks_.end() ? found->second.items : std::vector<SubCodeTableItem>();
}

size_t WjsCacheImpl::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tasks_.size();
}

}  // namespace ozm::wjp
