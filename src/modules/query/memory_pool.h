// The query module's record pool: record arrays, status records, request
// buffers and outgoing frames of the module come from here, and the
// application gives back what it receives through QueryApi::FreeMemory.
#pragma once

#include <cstdint>
#include <string>

#include "wug/variant/memory_pool.h"

namespace ozm::modules::query {

// Static members only, over one colocation-design pool that is created at the
// first Init and lives until the process exits (Release only marks it
// released). NewMemory and DeleteMemory run on any thread.
class MemoryPool {
 public:
  static const std::string _module_name;

  static bool Init();
  static bool Release();
  // A zero-filled block of at least `size` bytes, or null when there is no
  // pool yet or memory is exhausted. The receiver releases it with
  // DeleteMemory.
  static void* NewMemory(uint64_t size);
  // Null does nothing; before the first Init there is no pool and nothing
  // happens either.
  static void DeleteMemory(void* block);
  static wug::variant::PoolStats Stats();
};

}  // namespace ozm::modules::query
