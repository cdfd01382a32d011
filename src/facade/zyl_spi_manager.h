// The registry of the facade's per-request adapters: query adapters under
// their query task id, replay adapters under the application's task id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace orvane::zyl {

// Process-wide (GetRef creates it on first use; it lives until process
// exit). The query engines register an adapter before handing its request
// to the lower client, and remove it when the adapter has made its one
// final call (a query's data or status, a replay's final task status) or
// when the lower client refused the request.
//
// Threads: the application's threads register and remove; the lower
// clients' threads remove. query_mutex_ guards query_map_, replay_mutex_
// guards replay_map_; each is held for the whole of one set or delete, and
// a removed or refused adapter is destroyed after it has been released.
//
// An entry owns its adapter: removing it frees the adapter. An id that is
// already registered is refused and the existing entry stays as it is, so
// no adapter is ever orphaned or freed while its request is still running.
class ZylSpiManager {
 public:
  static ZylSpiManager& GetRef();

  ZylSpiManager(const ZylSpiManager&) = delete;
  ZylSpiManager& operator=(const ZylSpiManager&) = delete;

  // True when `adapter` was stored under `id`; false (and `adapter` freed
  // here) when `id` is already registered or the entry cannot be made.
  template <typename Adapter>
  bool SetQuerySpiMap(uint64_t id, std::unique_ptr<Adapter> adapter) {
    return Set(query_mutex_, query_map_, id, Erase(std::move(adapter)));
  }
  template <typename Adapter>
  bool SetReplaySpiMap(uint64_t id, std::unique_ptr<Adapter> adapter) {
    return Set(replay_mutex_, replay_map_, id, Erase(std::move(adapter)));
  }

  // Removes the entry and frees its adapter; an id not registered changes
  // nothing.
  void DeleteQuerySpiMap(uint64_t id);
  void DeleteReplaySpiMap(uint64_t id);

  bool HasQuerySpi(uint64_t id) const;
  bool HasReplaySpi(uint64_t id) const;
  size_t QueryCount() const;
  size_t ReplayCount() const;

 private:
  using Owned = std::unique_ptr<void, void (*)(void*)>;
  using Map = std::unordered_map<uint64_t, Owned>;

  ZylSpiManager() = default;

  template <typename Adapter>
  static Owned Erase(std::unique_ptr<Adapter> adapter) {
    return Owned(adapter.release(), [](void* p) { delete static_cast<Adapter*>(p); });
  }

  static bool Set(std::mutex& mutex, Map& map, uint64_t id, Owned adapter);
  static void Delete(std::mutex& mutex, Map& map, uint64_t id);

  mutable std::mutex query_mutex_;
  Map query_map_;  // guarded by query_mutex_
  mutable std::mutex replay_mutex_;
  Map replay_map_;  // guarded by replay_mutex_
};

}  // namespace orvane::zyl
