// The replay client's pool: request frames, received frame copies, record
// arrays and task statuses of the replay module all live in its blocks.
#pragma once

#include <cstdint>
#include <string>

#include "coloc/core/memory_pool.h"
#include "wug/variant/memory_pool.h"

namespace ozm::modules::replay {

// Static members only; any thread. The pool is created at the first Init and
// kept until the process exits: Release only marks it released, a later Init
// takes it up again, and blocks the application still holds stay valid
// (wjp::RecordPool).
class MemoryPool {
 public:
  static const std::string _module_name;

  MemoryPool() = delete;

  // False only when the pool cannot be created.
  static bool Init();
  // Always true.
  static bool Release();
  // A zero-filled block of at least `size` bytes, or null (no pool, or memory
  // exhausted). The receiver returns it with DeleteMemory.
  static void* NewMemory(uint64_t size);
  // As NewMemory, but not cleared: only for a caller that writes every byte
  // of the first `size` before the block leaves it.
  static void* NewMemoryUncleared(uint64_t size);
  // Null does nothing.
  static void DeleteMemory(void* block);
  static wug::variant::PoolStats Stats();

 private:
  static wjp::RecordPool& Pool();
};

}  // namespace ozm::modules::replay
