/*
 * Forwards each static call to one process-wide wjp::RecordPool, created on first use and never
 * destroyed. DeleteMemory instead calls the RecordPool's static DeleteMemory, so freeing a block
 * never creates the pool.
 */
#include "modules/replay/memory_pool.h"

namespace ozm::modules::replay {

const std::string MemoryPool::_module_name = "MemoryPool";

wjp::RecordPool& MemoryPool::Pool() {
  // Never destroyed: blocks may come back from late threads at exit.
  static wjp::RecordPool* const pool = new wjp::RecordPool(_module_name, 20000);
  return *pool;
}

bool MemoryPool::Init() { return Pool().Init(); }

bool MemoryPool::Release() { return Pool().Release(); }

void* MemoryPool::NewMemory(uint64_t size) { return Pool().NewMemory(size); }

void* MemoryPool::NewMemoryUncleared(uint64_t size) { return Pool().NewMemoryUncleared(size); }

void MemoryPool::DeleteMemory(void* block) { wjp::RecordPool::DeleteMemory(block); }

wug::variant::PoolStats MemoryPool::Stats() { return Pool().Stats(); }

}  // namespace ozm::modules::replay
