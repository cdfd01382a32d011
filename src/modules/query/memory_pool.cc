/*
 * Forwards every MemoryPool call to one RecordPool object, made on the first call of any of them
 * and never destroyed. DeleteMemory ignores null blocks, and ignores any block while the pool
 * reports it is not created. The release itself goes through RecordPool's static DeleteMemory
 * rather than the pool object.
 */
#include "modules/query/memory_pool.h"

#include "coloc/core/memory_pool.h"

namespace ozm::modules::query {
namespace {

wjp::RecordPool& Pool() {
  // Never destroyed: blocks may come back from threads that outlive static
  // destruction.
  static wjp::RecordPool* pool = new wjp::RecordPool(MemoryPool::_module_name, 40700);
  return *pool;
}

}  // namespace

const std::string MemoryPool::_module_name = "MemoryPool";

bool MemoryPool::Init() { return Pool().Init(); }

bool MemoryPool::Release() { return Pool().Release(); }

void* MemoryPool::NewMemory(uint64_t size) { return Pool().NewMemory(size); }

void MemoryPool::DeleteMemory(void* block) {
  if (block == nullptr || !Pool().created()) return;
  wjp::RecordPool::DeleteMemory(block);
}

wug::variant::PoolStats MemoryPool::Stats() { return Pool().Stats(); }

}  // namespace ozm::modules::query
