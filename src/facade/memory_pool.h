// The facade's record pool selector: which lower client's record pool the
// blocks handed to the application come from, and where IHRVApi::FreeMemory
// returns them.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace orvane::zyl {

// Static members only. Init runs inside IHRVApi::Init on the application's
// thread; NewMemory and DeleteMemory run on any thread at once (the lower
// clients' callback threads and the application's). api_mode_ is atomic
// because Init writes it while adapters of an earlier session may still read
// it; no lock is taken.
class MemoryPool {
 public:
  static const std::string _module_name;

  MemoryPool() = default;
  ~MemoryPool() = default;

  // Selects the pool of `mode` (1 colocation, 2 internet); always 0.
  static int Init(uint16_t mode);
  // Changes nothing and returns 1: the pools live until the process exits, so
  // blocks the application still holds stay valid after IHRVApi::Release.
  static int Release();
  static uint16_t api_mode();

  // A zero-filled block of at least `size` bytes from the record pool of the
  // current mode, or null when memory is exhausted or the mode has no pool
  // (before the first Init, internet mode before the internet client's first
  // Init, any other mode). The
  // receiver returns it with DeleteMemory (the application with
  // IHRVApi::FreeMemory).
  static void* NewMemory(uint64_t size);
  // The same block left as the pool had it, for a caller that writes every
  // byte of it before anyone reads it (internet mode zero-fills all the
  // same). The test seam applies as to NewMemory.
  static void* NewMemoryUncleared(uint64_t size);

  // Returns a block of any of the library's record pools. Every pool block
  // names the pool it came from, so a block of an earlier session goes back to
  // its own pool whatever mode the facade was initialised in since. Null, and
  // anything before the first Init (when no block can have been handed out),
  // is ignored.
  static void DeleteMemory(void* block);

  // Test seam: while set, NewMemory returns what `fn` returns instead of
  // taking a block (fn must give a zero-filled pool block or null). Returns
  // the function set before; nullptr restores the real pool.
  using NewMemoryFn = void* (*)(uint64_t size);
  static NewMemoryFn SetNewMemoryForTest(NewMemoryFn fn);

 private:
  static std::atomic<uint16_t> api_mode_;
  static std::atomic<NewMemoryFn> new_memory_for_test_;
};

}  // namespace orvane::zyl
