// Bounded copies into the fixed-width, NUL-padded text fields of packed
// records.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace ozm::common {

// The source up to its first NUL but no further than `src_width` bytes, cut at
// the field width N, the rest of the field zero. A text that fills the field
// stays without a terminator; a null source gives an empty field.
template <size_t N>
void CopyText(char (&dst)[N], const char* src, size_t src_width) {
  const size_t len = src == nullptr ? 0 : std::min(strnlen(src, src_width), N);
  if (len > 0) std::memcpy(dst, src, len);
  std::memset(dst + len, 0, N - len);
}

// From another fixed field, which may be full without a NUL.
template <size_t N, size_t M>
void CopyText(char (&dst)[N], const char (&src)[M]) {
  CopyText(dst, src, M);
}

}  // namespace ozm::common
