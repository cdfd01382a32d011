// The internet client's block pool: every record array, status record and
// query result the internet client hands upward is a block of this pool, and
// the receiver returns it with ITEVNapi::FreeMemory.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "wug/variant/memory_pool.h"

namespace ozm {
namespace tevn {

// Static members only. Init and Release run on the client's start and release
// path; NewMemory, DeleteMemory and Stats run on any thread at once.
//
// The pool is built at the first Init and lives until the process exits:
// Release only clears the mark, and a later Init takes the pool up again. So
// a block the application still holds after Release, or frees from a late
// thread, always goes back to a live pool. lifecycle_mutex_ guards inited_
// and the building of memory_pool_; memory_pool_ is read without a lock once
// set and never changes afterwards.
class MemoryPool {
 public:
  static const std::string _module_name;

  // Builds the pool on the first call; later calls reuse it. True only when
  // the pool exists afterwards.
  static bool Init();
  // Always true. Logs only when the pool was initialised.
  static bool Release();

  // A zero-filled block of at least `size` bytes, or null when there is no
  // pool yet or memory is exhausted. The receiver releases it with
  // DeleteMemory (the application with ITEVNapi::FreeMemory).
  static void* NewMemory(uint64_t size);
  // Returns a block of this pool; null does nothing.
  static void DeleteMemory(void* block);

  // Counters of the pool (all zero before the first Init); tests use
  // `outstanding` to prove that every block came back.
  static wug::variant::PoolStats Stats();

  // Null until the first successful Init, then the same pool until process
  // exit. Allocation sites that need no zero fill may use it directly.
  static std::atomic<wug::variant::MemoryPoolMPMC*> memory_pool_;

 private:
  static std::mutex lifecycle_mutex_;
  static bool inited_;
};

}  // namespace tevn
}  // namespace ozm
