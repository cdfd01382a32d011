// The colocation client's record pool: every record array, status record and
// request buffer of the client comes from here, and the application returns
// what it receives through IOZMApi::FreeMemory.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "wug/variant/memory_pool.h"

namespace ozm {
namespace wjp {

// One record pool of the colocation design with the log lines of its owner:
// the colocation client's (MemoryPool below) and the query module's are both
// one of these. Init and Release run on the owner's start and release path;
// NewMemory, DeleteMemory and Stats run on any thread at once.
//
// The pool is created at the first Init and lives until the process exits:
// Release only marks the pool released, and a later Init takes it up again.
// So a record the application still holds after Release, or frees from a
// late thread, always goes back to a live pool. lifecycle_mutex_ guards
// initialised_ and the creation of memory_pool_; memory_pool_ is read
// without a lock once set.
class RecordPool {
 public:
  // The four lines "Memory pool start init", "... init success", "... start
  // release" and "... release success" carry `first_code` to `first_code` + 3
  // under `module_name`.
  RecordPool(std::string module_name, uint32_t first_code);
  RecordPool(const RecordPool&) = delete;
  RecordPool& operator=(const RecordPool&) = delete;

  bool Init();
  bool Release();
  void* NewMemory(uint64_t size);
  // As NewMemory, but not cleared: only for a caller that writes every byte
  // of the first `size` before the block leaves it.
  void* NewMemoryUncleared(uint64_t size);
  static void DeleteMemory(void* block);
  wug::variant::PoolStats Stats() const;
  // A pool has been created (it then lives to process exit).
  bool created() const { return memory_pool_.load(std::memory_order_acquire) != nullptr; }

 private:
  const std::string module_name_;
  const uint32_t first_code_;
  std::atomic<wug::variant::MemoryPoolMPMC*> memory_pool_{nullptr};
  std::mutex lifecycle_mutex_;
  bool initialised_ = false;
};

// The colocation client's pool: static members only, over one RecordPool.
// Init and Release run on the client core's start and release path.
class MemoryPool {
 public:
  static const std::string _module_name;

  MemoryPool() = default;
  ~MemoryPool() = default;

  // Creates the pool on the first call; later calls reuse it. False only
  // when the pool cannot be created.
  static bool Init();
  // Always true. Logs only when the pool was initialised.
  static bool Release();

  // A zero-filled block of at least `size` bytes, or null when there is no
  // pool yet or memory is exhausted. Every allocating component of the
  // client goes through here, so no block reaches the application with stale
  // bytes. The receiver releases it with DeleteMemory (the application with
  // IOZMApi::FreeMemory).
  static void* NewMemory(uint64_t size);
  // As NewMemory, but the first `size` bytes are not cleared: only for a
  // caller that writes every one of them before the block leaves it.
  static void* NewMemoryUncleared(uint64_t size);
  // Returns a block of this pool; null does nothing.
  static void DeleteMemory(void* block);

  // Counters of the pool (all zero before the first Init); tests use
  // `outstanding` to prove that every block came back.
  static wug::variant::PoolStats Stats();

 private:
  static RecordPool& Pool();
  static RecordPool* NewPool();
  static void* NewMemoryUnclearedFirst(uint64_t size);
};

}  // namespace wjp
}  // namespace ozm
