// Bounded copies into the fixed-width, NUL-padded text fields of packed
// records.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace text_field_detail {
// 16 bytes of 0xFF then 16 of zero: 16 bytes loaded from `kKeep + 16 - n`
// keep the first n bytes of a block and clear the rest.
alignas(32) inline constexpr uint8_t kKeep[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0};
}  // namespace text_field_detail

// From another fixed field, which may be full without a NUL: the same rule
// as above, sixteen bytes at a time. Records carry several such fields each
// and are converted by the thousand, so the copy stays inline; it reads no
// byte outside `src` and writes every byte of `dst`.
template <size_t N, size_t M>
void CopyText(char (&dst)[N], const char (&src)[M]) {
  constexpr size_t kCopy = N < M ? N : M;
  size_t at = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; at + 16 <= kCopy; at += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + at));
    const auto nul = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero)));
    if (nul != 0) {
      const size_t kept = static_cast<size_t>(__builtin_ctz(nul));
      const __m128i keep =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(text_field_detail::kKeep + 16 - kept));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + at), _mm_and_si128(bytes, keep));
      // The rest cleared sixteen bytes at a time: a call to memset of a
      // length known only here costs more than these few stores.
      size_t rest = at + 16;
      for (; rest + 16 <= N; rest += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + rest), zero);
      }
      if (N % 16 != 0) std::memset(dst + rest, 0, N - rest);
      return;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + at), bytes);
  }
#endif
  for (; at < kCopy && src[at] != '\0'; ++at) dst[at] = src[at];
  std::memset(dst + at, 0, N - at);
}

}  // namespace ozm::common
