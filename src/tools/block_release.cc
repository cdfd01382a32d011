/*
 * Holds the test release observer in an atomic pointer: SetReleaseObserverForTest swaps it in, and
 * ObserveRelease loads it and calls it with the block when one is set.
 */
#include "tools/block_release.h"

#include <atomic>

namespace ozm::tools {
namespace {
std::atomic<ReleaseObserver> g_observer{nullptr};
}  // namespace

ReleaseObserver SetReleaseObserverForTest(ReleaseObserver observer) {
  return g_observer.exchange(observer, std::memory_order_acq_rel);
}

void ObserveRelease(void* block) {
  const ReleaseObserver observer = g_observer.load(std::memory_order_acquire);
  if (observer != nullptr) observer(block);
}

}  // namespace ozm::tools
