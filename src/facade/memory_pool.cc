/*
 * Chooses at call time, from the mode Init stored, which lower client's pool hands out a block,
 * with the test hook checked ahead of every pool. Blocks of either client go back through one
 * shared pool routine.
 */
#include "facade/memory_pool.h"

#include "coloc/core/memory_pool.h"
#include "internet/core/memory_pool.h"
#include "orvane/zyl/hrv_types.h"
#include "wug/variant/memory_pool.h"

namespace orvane::zyl {

const std::string MemoryPool::_module_name = "MemoryPool";
std::atomic<uint16_t> MemoryPool::api_mode_{0};
std::atomic<MemoryPool::NewMemoryFn> MemoryPool::new_memory_for_test_{nullptr};

// The release store pairs with the acquire load in api_mode, so a thread that reads the new mode
// also sees what the caller wrote before Init.
int MemoryPool::Init(uint16_t mode) {
  api_mode_.store(mode, std::memory_order_release);
  return 0;
}

int MemoryPool::Release() { return 1; }

uint16_t MemoryPool::api_mode() { return api_mode_.load(std::memory_order_acquire); }

void* MemoryPool::NewMemory(uint64_t size) {
  const NewMemoryFn for_test = new_memory_for_test_.load(std::memory_order_acquire);
  if (for_test != nullptr) return for_test(size);
  // Mode 0 (no Init yet) and any mode other than colocation and internet reach the default and
  // give null.
  switch (api_mode()) {
    case kColocationMode:
      return ozm::wjp::MemoryPool::NewMemory(size);
    case kInternetMode:
      // Null until the internet client's first Init has built its pool.
      return ozm::tevn::MemoryPool::NewMemory(size);
    default:
      return nullptr;
  }
}

void* MemoryPool::NewMemoryUncleared(uint64_t size) {
  const NewMemoryFn for_test = new_memory_for_test_.load(std::memory_order_acquire);
  if (for_test != nullptr) return for_test(size);
  // Only the colocation pool has an uncleared allocation. Internet mode takes the zero-filling
  // path through NewMemory.
  if (api_mode() == kColocationMode) return ozm::wjp::MemoryPool::NewMemoryUncleared(size);
  return NewMemory(size);
}

void MemoryPool::DeleteMemory(void* block) {
  if (block == nullptr || api_mode() == 0) return;
  wug::variant::MemoryPool::DeleteMemory(block);
}

MemoryPool::NewMemoryFn MemoryPool::SetNewMemoryForTest(NewMemoryFn fn) {
  // The atomic exchange hands back exactly the function that was set before, so a test can put it
  // back when it ends.
  return new_memory_for_test_.exchange(fn, std::memory_order_acq_rel);
}

}  // namespace orvane::zyl
