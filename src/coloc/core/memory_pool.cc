#include "coloc/core/memory_pool.h"

#include <cstring>
#include <exception>

#include "common/log_call.h"

namespace ozm {
namespace wjp {
namespace {

// Block size -> (count, name). Classes grow lazily up to their count; the
// second class is 2096 bytes on purpose, the size the pushed frames need.
wug::variant::SizeClasses RecordClasses() {
  return wug::variant::SizeClasses{
      {1024, {8192, "MemoryPool1K"}},
      {2096, {4096, "MemoryPool2K"}},
      {8192, {1024, "MemoryPool8K"}},
      {65536, {256, "MemoryPoolUp"}},
  };
}

}  // namespace

const std::string MemoryPool::_module_name = "MemoryPool";
std::atomic<wug::variant::MemoryPoolMPMC*> MemoryPool::memory_pool_{nullptr};
std::mutex MemoryPool::lifecycle_mutex_;
bool MemoryPool::initialised_ = false;

bool MemoryPool::Init() {
  std::lock_guard<std::mutex> lock(lifecycle_mutex_);
  OZM_LOG(wug::log::kInfo, 200010, "Init", "Memory pool start init");
  if (memory_pool_.load(std::memory_order_acquire) == nullptr) {
    wug::variant::MemoryPoolMPMC* pool = nullptr;
    try {
      pool = wug::variant::MemoryPoolMPMC::Create(RecordClasses());
    } catch (const std::exception&) {
      pool = nullptr;
    }
    if (pool == nullptr) return false;
    memory_pool_.store(pool, std::memory_order_release);
  }
  initialised_ = true;
  OZM_LOG(wug::log::kInfo, 200011, "Init", "Memory pool init success");
  return true;
}

bool MemoryPool::Release() {
  std::lock_guard<std::mutex> lock(lifecycle_mutex_);
  if (!initialised_) return true;
  OZM_LOG(wug::log::kInfo, 200012, "Release", "Memory pool start release");
  initialised_ = false;
  OZM_LOG(wug::log::kInfo, 200013, "Release", "Memory pool release success");
  return true;
}

void* MemoryPool::NewMemory(uint64_t size) {
  wug::variant::MemoryPoolMPMC* pool = memory_pool_.load(std::memory_order_acquire);
  if (pool == nullptr) return nullptr;
  void* block = pool->NewMemoryNonblock(size);
  // A reused block still holds what its last user left there (frames,
  // credentials); nobody may see that.
  if (block != nullptr && size > 0) std::memset(block, 0, static_cast<size_t>(size));
  return block;
}

void* MemoryPool::NewMemoryUncleared(uint64_t size) {
  wug::variant::MemoryPoolMPMC* pool = memory_pool_.load(std::memory_order_acquire);
  return pool != nullptr ? pool->NewMemoryNonblock(size) : nullptr;
}

void MemoryPool::DeleteMemory(void* block) { wug::variant::MemoryPool::DeleteMemory(block); }

wug::variant::PoolStats MemoryPool::Stats() {
  wug::variant::MemoryPoolMPMC* pool = memory_pool_.load(std::memory_order_acquire);
  return pool != nullptr ? pool->Stats() : wug::variant::PoolStats{};
}

}  // namespace wjp
}  // namespace ozm
