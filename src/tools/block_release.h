// The one place where a helper kit hands a received block back to a client's
// pool, with a seam through which tests watch every hand-over.
#pragma once

namespace ozm::tools {

// Called with every block a kit hands to a release rule, before the rule runs
// (whether or not the rule then releases it). Tests only.
using ReleaseObserver = void (*)(void* block);
// Returns the observer set before; nullptr removes it.
ReleaseObserver SetReleaseObserverForTest(ReleaseObserver observer);

// Tells the observer, if one is set, about `block`.
void ObserveRelease(void* block);

}  // namespace ozm::tools
