#include "internet/convert/plain_rows.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ozm {
namespace tevn {
namespace {

// The first byte at or after `p` that ends a plain string's characters: a
// quote, a backslash or a control character (0x00 to 0x1F); `end` when none.
const char* StringStop(const char* p, const char* end) {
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

const char* SkipBlanks(const char* p, const char* end) {
  while (p < end && IsJsonBlank(*p)) ++p;
  return p;
}

}  // namespace

bool ScanPlainRows(const char* text, size_t size, PlainRows* rows, size_t* used) {
  const char* const begin = text;
  const char* const end = text + size;
  if (size == 0 || *begin != '[') return false;
  const char* p = SkipBlanks(begin + 1, end);
  uint32_t count = 0;
  if (p < end && *p == ']') {
    ++p;
  } else {
    for (;;) {
      if (p == end || *p != '"') return false;
      p = StringStop(p + 1, end);
      if (p == end || *p != '"') return false;
      if (count == UINT32_MAX) return false;
      ++count;
      p = SkipBlanks(p + 1, end);
      if (p == end) return false;
      if (*p == ']') {
        ++p;
        break;
      }
      if (*p != ',') return false;
      p = SkipBlanks(p + 1, end);
    }
  }
  rows->array = std::string_view(begin, static_cast<size_t>(p - begin));
  rows->count = count;
  *used = static_cast<size_t>(p - begin);
  return true;
}

}  // namespace tevn
}  // namespace ozm
