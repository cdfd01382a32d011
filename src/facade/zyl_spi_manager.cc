#include "facade/zyl_spi_manager.h"

#include <new>
#include <utility>

namespace orvane::zyl {

ZylSpiManager& ZylSpiManager::GetRef() {
  static ZylSpiManager* const manager = new ZylSpiManager();  // lives until process exit
  return *manager;
}

// A refused adapter is freed with the parameter `adapter`, after the lock has
// been released.
bool ZylSpiManager::Set(std::mutex& mutex, Map& map, uint64_t id, Owned adapter) {
  try {
    std::lock_guard<std::mutex> lock(mutex);
    return map.try_emplace(id, std::move(adapter)).second;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// The adapter is freed after the lock has been released.
void ZylSpiManager::Delete(std::mutex& mutex, Map& map, uint64_t id) {
  Owned removed(nullptr, [](void*) {});
  {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = map.find(id);
    if (it == map.end()) return;
    removed = std::move(it->second);
    map.erase(it);
  }
}

void ZylSpiManager::DeleteQuerySpiMap(uint64_t id) { Delete(query_mutex_, query_map_, id); }

void ZylSpiManager::DeleteReplaySpiMap(uint64_t id) { Delete(replay_mutex_, replay_map_, id); }

bool ZylSpiManager::HasQuerySpi(uint64_t id) const {
  std::lock_guard<std::mutex> lock(query_mutex_);
  return query_map_.count(id) != 0;
}

bool ZylSpiManager::HasReplaySpi(uint64_t id) const {
  std::lock_guard<std::mutex> lock(replay_mutex_);
  return replay_map_.count(id) != 0;
}

size_t ZylSpiManager::QueryCount() const {
  std::lock_guard<std::mutex> lock(query_mutex_);
  return query_map_.size();
}

size_t ZylSpiManager::ReplayCount() const {
  std::lock_guard<std::mutex> lock(replay_mutex_);
  return replay_map_.size();
}

}  // namespace orvane::zyl
