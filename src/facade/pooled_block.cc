/*
 * Wraps the facade's pool allocation so that each failure writes one error line naming the slot
 * that asked for the block. Also gives a scope guard that returns colocation-client blocks.
 */
#include "facade/pooled_block.h"

#include "coloc/core/memory_pool.h"
#include "common/log_call.h"
#include "facade/memory_pool.h"

namespace orvane::zyl {

void LogNewMemoryFailed(const AllocSite& site, uint64_t size) {
  namespace log_call = ::ozm::common::log_call_internal;
  // The site's own function name goes into the line, not this helper's, so
  // the call goes around OZM_LOG_FOR (which takes __func__).
  const log_call::LogTarget target = log_call::CheckLevel(wug::log::kError);
  // Returns before any formatting is requested when error logging is disabled.
  if (!target.enabled) return;
  // The function name, code and module come from the site, but the line number written is this
  // helper's own.
  log_call::Emit(
      target, wug::log::kError, site.code, site.module,
      site.function != nullptr ? site.function : "", static_cast<uint32_t>(__LINE__),
      [&]() { return wug::log::_FormatLog(site.title); },
      [&]() { return wug::log::_FormatLog("NewMemory failed, size = {1}", size); });
}

void* NewBlock(uint64_t size, const AllocSite& site) {
  void* block = MemoryPool::NewMemory(size);
  if (block == nullptr) LogNewMemoryFailed(site, size);
  return block;
}

void* NewBlockUncleared(uint64_t size, const AllocSite& site) {
  void* block = MemoryPool::NewMemoryUncleared(size);
  if (block == nullptr) LogNewMemoryFailed(site, size);
  return block;
}

// Goes straight to the colocation client's pool, whatever mode the facade is in now.
LowerBlockRelease::~LowerBlockRelease() { ozm::wjp::MemoryPool::DeleteMemory(block_); }

}  // namespace orvane::zyl
