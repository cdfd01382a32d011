// Helpers of the one-pass readers that take JSON texts of a plain form (no
// escapes) where they lie, without a parse.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ozm::common {

// A JSON blank as the parser skips it between tokens.
inline bool IsJsonBlank(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

inline const char* SkipJsonBlanks(const char* p, const char* end) {
  while (p < end && IsJsonBlank(*p)) ++p;
  return p;
}

// The first byte at or after `p` that ends a plain string's characters: a
// quote, a backslash or a control character (0x00 to 0x1F); `end` when none.
inline const char* PlainStringStop(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // min(byte, 0x1F) == byte exactly for the bytes up to 0x1F.
    const __m128i hits =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                     _mm_cmpeq_epi8(_mm_min_epu8(bytes, control), bytes));
    const int mask = _mm_movemask_epi8(hits);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  for (; p < end; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20) return p;
  }
  return end;
}

}  // namespace ozm::common
