// Helpers of the one-pass readers that take JSON texts of a plain form (no
// escapes) where they lie, without a parse.
#pragma once

#include <cstddef>
#include <cstring>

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

// A cursor over a JSON text for the one-pass readers; every step is false
// when the text takes a form the reader leaves to the parser. Readers add
// their own value steps over `p_`.
class PlainJsonCursor {
 public:
  PlainJsonCursor(const char* text, size_t size) : p_(text), end_(text + size) {}

  void SkipBlanks() { p_ = SkipJsonBlanks(p_, end_); }
  bool AtEnd() const { return p_ == end_; }
  bool Take(char c) {
    SkipBlanks();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  // Past the blanks, the next byte is `c` (not taken).
  bool Peek(char c) {
    SkipBlanks();
    return p_ < end_ && *p_ == c;
  }
  // A string without an escape or a control character: its characters.
  bool String(const char** text, size_t* size) {
    if (!Take('"')) return false;
    const char* const stop = PlainStringStop(p_, end_);
    if (stop == end_ || *stop != '"') return false;
    *text = p_;
    *size = static_cast<size_t>(stop - p_);
    p_ = stop + 1;
    return true;
  }

 protected:
  const char* p_;
  const char* const end_;
};

// Whether a member name read by the cursor is `word`.
inline bool NameIs(const char* name, size_t size, const char* word, size_t word_size) {
  return size == word_size && std::memcmp(name, word, size) == 0;
}

}  // namespace ozm::common
