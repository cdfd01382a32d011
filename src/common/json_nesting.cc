#include "common/json_nesting.h"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ozm {
namespace common {

static_assert(kMaxJsonNesting == 256, "the refusal's text names the bound");
const char kJsonTooDeepText[] = "JSON nested deeper than 256 levels";

namespace {

// The scan's state between bytes: the depth outside strings, whether a
// string is open, and the first byte not yet consumed by an escape.
struct Nesting {
  int depth = 0;
  bool in_string = false;
  size_t next = 0;

  // False once the text nests too deeply.
  bool Step(const char* text, size_t i) {
    if (i < next) return true;
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        next = i + 2;
      } else if (c == '"') {
        in_string = false;
      }
      return true;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > kMaxJsonNesting) return false;
        break;
      case ']':
      case '}':
        // Stray closers do not lower the count below the root.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
    return true;
  }
};

}  // namespace

bool JsonNestingWithinLimit(const char* text, size_t length) {
  // A text this short cannot nest too deeply.
  if (length <= static_cast<size_t>(kMaxJsonNesting)) return true;
  Nesting nesting;
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: most of a document holds none of the six bytes
  // the scan cares about.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i open_array = _mm_set1_epi8('[');
  const __m128i close_array = _mm_set1_epi8(']');
  const __m128i open_object = _mm_set1_epi8('{');
  const __m128i close_object = _mm_set1_epi8('}');
  for (; i + 16 <= length; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
    const __m128i hits = _mm_or_si128(
        _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
            _mm_or_si128(_mm_cmpeq_epi8(bytes, open_array), _mm_cmpeq_epi8(bytes, close_array))),
        _mm_or_si128(_mm_cmpeq_epi8(bytes, open_object), _mm_cmpeq_epi8(bytes, close_object)));
    uint32_t mask = static_cast<uint32_t>(_mm_movemask_epi8(hits));
    while (mask != 0) {
      const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
      if (!nesting.Step(text, at)) return false;
      mask &= mask - 1;
    }
  }
#endif
  for (; i < length; ++i) {
    if (!nesting.Step(text, i)) return false;
  }
  return true;
}

}  // namespace common
}  // namespace ozm
