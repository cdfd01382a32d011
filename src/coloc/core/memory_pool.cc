#include "coloc/core/memory_pool.h"

#include <cstring>
#include <exception>
#include <utility>

#include "common/log_call.h"

namespace ozm {
namespace wjp {
namespace {

// Block size -> (count, name). Classes grow lazily up to their count; the
// second class is 2096 bytes on purpose, the size the pushed frames need.
// The 1 MiB and 4 MiB classes hold the record arrays of large answers and
// replays, so their pages stay mapped and warm from one answer to the next
// instead of going back to the kernel on every free; their small counts
// bound what they keep (at most 24 MiB, carved one block at a time, only
// when used). Larger arrays still come from the heap.
wug::variant::SizeClasses RecordClasses() {
  // clang-format off
  return wug::variant::SizeClasses{
      {1024, {8192, "MemoryPool1K"}},
      {2096, {4096, "MemoryPool2K"}},
      {8192, {1024, "MemoryPool8K"}},
      {65536, {256, "MemoryPoolUp"}},
      {1048576, {8, "MemoryPool1M"}},
      {4194304, {4, "MemoryPool4M"}},
  };
  // clang-format on
}

}  // namespace

RecordPool::RecordPool(std::string module_name, uint32_t first_code)
    : module_name_(std::move(module_name)), first_code_(first_code) {}

bool RecordPool::Init() {
  std::lock_guard<std::mutex> lock(lifecycle_mutex_);
  OZM_LOG_FOR(module_name_, wug::log::kInfo, first_code_, "Init", "Memory pool start init");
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
  OZM_LOG_FOR(module_name_, wug::log::kInfo, first_code_ + 1, "Init", "Memory pool init success");
  return true;
}

bool RecordPool::Release() {
  std::lock_guard<std::mutex> lock(lifecycle_mutex_);
  if (!initialised_) return true;
  OZM_LOG_FOR(module_name_, wug::log::kInfo, first_code_ + 2, "Release",
              "Memory pool start release");
  initialised_ = false;
  OZM_LOG_FOR(module_name_, wug::log::kInfo, first_code_ + 3, "Release",
              "Memory pool release success");
  return true;
}

void* RecordPool::NewMemory(uint64_t size) {
  wug::variant::MemoryPoolMPMC* pool = memory_pool_.load(std::memory_order_acquire);
  if (pool == nullptr) return nullptr;
  void* block = pool->NewMemoryNonblock(size);
  // A reused block still holds what its last user left there (frames,
  // credentials); nobody may see that.
  if (block != nullptr && size > 0) std::memset(block, 0, static_cast<size_t>(size));
  return block;
}

void* RecordPool::NewMemoryUncleared(uint64_t size) {
  wug::variant::MemoryPoolMPMC* pool = memory_pool_.load(std::memory_order_acquire);
  return pool != nullptr ? pool->NewMemoryNonblock(size) : nullptr;
}

void RecordPool::DeleteMemory(void* block) { wug::variant::MemoryPool::DeleteMemory(block); }

wug::variant::PoolStats RecordPool::Stats() const {
  wug::variant::MemoryPoolMPMC* pool = memory_pool_.load(std::memory_order_acquire);
  return pool != nullptr ? pool->Stats() : wug::variant::PoolStats{};
}

const std::string MemoryPool::_module_name = "MemoryPool";

// Made out of line: the callers' fast path then saves no registers for it.
__attribute__((noinline)) RecordPool* MemoryPool::NewPool() {
  return new RecordPool(_module_name, 200010);
}

namespace {
// The pool once Pool() has made it, for the record path: one load, without
// the guard of Pool()'s static and the calls behind it.
std::atomic<RecordPool*> g_record_pool{nullptr};
}  // namespace

RecordPool& MemoryPool::Pool() {
  // Never destroyed: blocks may come back from threads that outlive static
  // destruction.
  static RecordPool* const pool = [] {
    RecordPool* made = NewPool();
    g_record_pool.store(made, std::memory_order_release);
    return made;
  }();
  return *pool;
}

bool MemoryPool::Init() { return Pool().Init(); }

bool MemoryPool::Release() { return Pool().Release(); }

void* MemoryPool::NewMemory(uint64_t size) { return Pool().NewMemory(size); }

// The first request of the process, which may have to make the pool: out of
// line, a jump from the fast path below, which then saves no registers.
__attribute__((noinline)) void* MemoryPool::NewMemoryUnclearedFirst(uint64_t size) {
  return Pool().NewMemoryUncleared(size);
}

void* MemoryPool::NewMemoryUncleared(uint64_t size) {
  RecordPool* pool = g_record_pool.load(std::memory_order_acquire);
  if (__builtin_expect(pool == nullptr, 0)) return NewMemoryUnclearedFirst(size);
  return pool->NewMemoryUncleared(size);
}

void MemoryPool::DeleteMemory(void* block) { RecordPool::DeleteMemory(block); }

wug::variant::PoolStats MemoryPool::Stats() { return Pool().Stats(); }

}  // namespace wjp
}  // namespace ozm
