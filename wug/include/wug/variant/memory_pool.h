// Block pools with fixed size classes. Classes grow lazily up to their block
// count; a request no class can serve (too large, or its class and every larger
// class exhausted) comes from the heap. Every block carries a header naming its
// pool and class, so DeleteMemory returns it to where it came from, from any
// thread. Blocks are 16-byte aligned.
//
// A request goes to the smallest class whose block size fits; when that class
// has all its blocks out it goes to the next larger class, then to the heap.
// Delete(pool) with blocks still out only drops the pool's handle: its storage
// stays until the last block has come back through DeleteMemory, so late
// releases, from any thread, stay valid. A block returned on a thread may stay
// in that thread's cache of free blocks, and while it does it holds its pool's
// storage too: a long-lived thread that released blocks of a pool keeps the
// deleted pool's storage until the thread ends or its cache of that class
// fills and hands them back. DeleteMemory of a class block that
// was already returned is logged and ignored (a heap block freed twice is
// undefined, as with free).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace wug {
namespace variant {

// block size -> (block count, class name)
using SizeClasses = std::map<uint32_t, std::pair<uint32_t, std::string>>;

struct PoolStats {
  uint64_t outstanding = 0;      // blocks handed out and not yet returned
  uint64_t reserved_blocks = 0;  // blocks carved so far across all classes
  uint64_t heap_served = 0;      // requests served by the heap so far
};

class MemoryPool {
 public:
  virtual ~MemoryPool() = default;
  // A block of at least `size` bytes, or null only when memory is exhausted.
  // Never blocks.
  virtual void* NewMemoryNonblock(uint64_t size) = 0;
  // Returns a block of any pool (or of the heap fallback); null is ignored.
  static void DeleteMemory(void* block);
  virtual PoolStats Stats() const = 0;
};

// Any number of threads allocate and release.
class MemoryPoolMPMC : public MemoryPool {
 public:
  static MemoryPoolMPMC* Create(const SizeClasses& classes);
  static void Delete(MemoryPoolMPMC* pool);
  void DeleteMemory(void* block) { MemoryPool::DeleteMemory(block); }
};

// One thread allocates, any thread releases. (Same implementation as
// MemoryPoolMPMC, so several allocating threads are tolerated too.)
class MemoryPoolSPMC : public MemoryPool {
 public:
  static MemoryPoolSPMC* Create(const SizeClasses& classes);
  static void Delete(MemoryPoolSPMC* pool);
  void DeleteMemory(void* block) { MemoryPool::DeleteMemory(block); }
};

}  // namespace variant
}  // namespace wug
