// Blocks the facade hands to the application: taken from the facade's record
// pool, zero-filled unless the caller writes them whole, and reported once
// when the pool has none.
#pragma once

#include <cstdint>

namespace orvane::zyl {

// The slot that wants a block, as its failure log line names it (module,
// function, call-site code and title).
struct AllocSite {
  const char* module;
  const char* function;
  uint32_t code;
  const char* title;
};

// Writes the error line "NewMemory failed, size = {size}" for `site`.
void LogNewMemoryFailed(const AllocSite& site, uint64_t size);

// A zero-filled block of `size` bytes from the facade's record pool of the
// current mode, or null after logging the failure for `site`. The receiver
// returns the block with MemoryPool::DeleteMemory (the application with
// IHRVApi::FreeMemory).
void* NewBlock(uint64_t size, const AllocSite& site);
// The same, not zero-filled first: for a caller that writes every byte.
void* NewBlockUncleared(uint64_t size, const AllocSite& site);

// Gives a block received from the colocation client back to the colocation
// client's pool when the scope ends, on every path. A scope guard on the
// thread that received the block; the pool itself is safe from any thread.
class LowerBlockRelease {
 public:
  explicit LowerBlockRelease(void* block) : block_(block) {}
  ~LowerBlockRelease();
  LowerBlockRelease(const LowerBlockRelease&) = delete;
  LowerBlockRelease& operator=(const LowerBlockRelease&) = delete;

 private:
  void* block_;
};

}  // namespace orvane::zyl
