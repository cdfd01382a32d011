// Delivery helpers shared by the internet adapters: public blocks built from
// internet record arrays, the internet input returned before the application
// is called.
#pragma once

#include <cstdint>

#include "facade/memory_pool.h"
#include "facade/pooled_block.h"
#include "ozm/tevn/tevn_api.h"

namespace orvane::zyl {

// Returns a block the internet client handed up to its own pool.
inline void ReleaseInternetBlock(void* block) { ozm::tevn::ITEVNapi::FreeMemory(block); }

// Converts `count` internet records into a new zero-filled block of public
// records and hands it to `deliver`. The internet input goes back to its pool
// before `deliver` runs, on every path. Without a block (logged for `site`),
// or when `convert` fails (the public block goes back too), `deliver` is not
// called. Returns whether it was.
template <typename Public, typename Internet, typename Convert, typename Deliver>
bool DeliverConverted(Internet* data, uint32_t count, const AllocSite& site, Convert&& convert,
                      Deliver&& deliver) {
  const uint64_t size = uint64_t{sizeof(Public)} * count;
  auto* block = static_cast<Public*>(NewBlock(size, site));
  if (block == nullptr) {
    ReleaseInternetBlock(data);
    return false;
  }
  const bool converted = convert(data, block, count);
  ReleaseInternetBlock(data);
  if (!converted) {
    MemoryPool::DeleteMemory(block);
    return false;
  }
  deliver(block);
  return true;
}

}  // namespace orvane::zyl
