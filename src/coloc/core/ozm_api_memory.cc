// IOZMApi::FreeMemory: the application's way back into the record pool.
#include "coloc/core/memory_pool.h"
#include "ozm/wjp/ozm_api.h"

namespace ozm {
namespace wjp {

void IOZMApi::FreeMemory(void* data) {
  if (data == nullptr) return;
  // The block header names the pool and class, so this works whatever the
  // client's state, also after Release.
  try {
    MemoryPool::DeleteMemory(data);
  } catch (...) {
    // Only the report of a double release can throw; the block is ignored.
  }
}

}  // namespace wjp
}  // namespace ozm
