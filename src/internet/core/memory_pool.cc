#include "internet/core/memory_pool.h"

#include <cstring>
#include <exception>

#include "common/log_call.h"

namespace ozm {
namespace tevn {
namespace {

// Block size -> (count, name). The counts are bounds: classes grow lazily, so
// nothing is reserved up front. The second class is 2096 bytes on purpose.
// The 1 MiB and 4 MiB classes hold the record arrays of large answers and
// replays, so their pages stay mapped and warm from one answer to the next
// instead of going back to the kernel on every free; their small counts
// bound what they keep (at most 24 MiB, carved one block at a time, only
// when used). Larger arrays still come from the heap.
wug::variant::SizeClasses RecordClasses() {
  // clang-format off
  return wug::variant::SizeClasses{
      {1024, {819200, "MemoryPool1K"}},
      {2096, {4096, "MemoryPool2K"}},
      {8192, {1024, "MemoryPool8K"}},
      {65536, {256, "MemoryPoolUp"}},
      {1048576, {8, "MemoryPool1M"}},
      {4194304, {4, "MemoryPool4M"}},
  };
  // clang-format on
}

}  // namespace

const std::string MemoryPool::_module_name = "MemoryPool";
std::atomic<wug::variant::MemoryPoolMPMC*> MemoryPool::memory_pool_{nullptr};
std::mutex MemoryPool::lifecycle_mutex_;
bool MemoryPool::inited_ = false;

bool MemoryPool::Init() {
  std::lock_guard<std::mutex> lock(lifecycle_mutex_);
  OZM_LOG(wug::log::kInfo, 20200, "Init", "Memory pool start init");
  if (memory_pool_.load(std::memory_order_acquire) == nullptr) {
    wug::variant::MemoryPoolMPMC* pool = nullptr;
    try {
      pool = wug::variant::MemoryPoolMPMC::Create(RecordClasses());
    } catch (const std::exception&) {
      pool = nullptr;
    }
    // inited_ stays clear, so the next Init tries again.
    if (pool == nullptr) return false;
    memory_pool_.store(pool, std::memory_order_release);
  }
  if (!inited_) {
    inited_ = true;
    OZM_LOG(wug::log::kInfo, 20201, "Init", "Memory pool init success");
  }
  return true;
}

bool MemoryPool::Release() {
  std::lock_guard<std::mutex> lock(lifecycle_mutex_);
  if (!inited_) return true;
  OZM_LOG(wug::log::kInfo, 20202, "Release", "Memory pool start release");
  inited_ = false;
  OZM_LOG(wug::log::kInfo, 20203, "Release", "Memory pool release success");
  return true;
}

void* MemoryPool::NewMemory(uint64_t size) {
  wug::variant::MemoryPoolMPMC* pool = memory_pool_.load(std::memory_order_acquire);
  if (pool == nullptr) return nullptr;
  void* block = pool->NewMemoryNonblock(size);
  // A reused block still holds what its last user left there.
  if (block != nullptr && size > 0) std::memset(block, 0, static_cast<size_t>(size));
  return block;
}

void MemoryPool::DeleteMemory(void* block) {
  if (block == nullptr) return;
  try {
    wug::variant::MemoryPool::DeleteMemory(block);
  } catch (...) {
    // Only the report of a double release can throw; the block is ignored.
  }
}

wug::variant::PoolStats MemoryPool::Stats() {
  wug::variant::MemoryPoolMPMC* pool = memory_pool_.load(std::memory_order_acquire);
  return pool != nullptr ? pool->Stats() : wug::variant::PoolStats{};
}

}  // namespace tevn
}  // namespace ozm
