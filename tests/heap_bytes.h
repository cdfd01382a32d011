// The heap's live bytes by its own count, for tests that bound memory.
// Under AddressSanitizer freed blocks wait in its quarantine and under
// ThreadSanitizer every byte touched has a shadow, so neither glibc's figures
// (which never see the sanitizer's allocator) nor resident memory measure
// what a test means there: the sanitizer runtime's count stands in.
#pragma once

#include <malloc.h>

#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZYL_TEST_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZYL_TEST_SANITIZER_HEAP 1
#endif
#endif

#ifdef ZYL_TEST_SANITIZER_HEAP
// From the sanitizer runtime's allocator interface (GCC ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace zyl_test {

// Bytes the heap has handed out and not taken back.
inline uint64_t HeapBytes() {
#ifdef ZYL_TEST_SANITIZER_HEAP
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

}  // namespace zyl_test
