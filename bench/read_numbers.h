// Fields of the comma-separated row texts peers send, read the plainest fast
// way a hand-written conversion would: std::from_chars for each number,
// memchr for the end of a text, the record's fields assigned in place. The
// baselines of the conversion benchmarks build their records with these.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace bench {

// The integer at `p` up to the next ',' or `end`; an empty field reads 0.
// `p` is left on the ',' (or `end`). False when the field holds anything
// else.
template <typename Int>
inline bool ReadField(const char*& p, const char* end, Int* value) {
  if (p == end || *p == ',') {
    *value = 0;
    return true;
  }
  const auto result = std::from_chars(p, end, *value);
  if (result.ec != std::errc() || (result.ptr != end && *result.ptr != ',')) return false;
  p = result.ptr;
  return true;
}

// Steps over the ',' behind a field; false at the end of the row.
inline bool NextField(const char*& p, const char* end) {
  if (p == end) return false;
  ++p;
  return true;
}

// A text field up to the next ',' into `out` of `width` bytes, cut to
// `width`, the rest NUL-filled; `p` is left on the ','.
inline void ReadText(const char*& p, const char* end, char* out, size_t width) {
  const char* comma = static_cast<const char*>(std::memchr(p, ',', static_cast<size_t>(end - p)));
  if (comma == nullptr) comma = end;
  const size_t size = std::min(static_cast<size_t>(comma - p), width);
  std::memcpy(out, p, size);
  std::memset(out + size, 0, width - size);
  p = comma;
}

// A '|'-separated list up to the next ',' (or `stop` for a list that is a
// whole value), its first `levels` pieces into `out` (empty pieces read 0,
// pieces past `levels` skipped); `p` is left on the ',' or `stop`. Returns
// the pieces written, or -1 when one is not an integer.
inline int ReadLevels(const char*& p, const char* stop, int64_t* out, int levels) {
  int n = 0;
  for (;;) {
    int64_t value = 0;
    if (p != stop && *p != '|' && *p != ',') {
      const auto result = std::from_chars(p, stop, value);
      if (result.ec != std::errc()) return -1;
      p = result.ptr;
    }
    if (n < levels) out[n++] = value;
    if (p == stop || *p == ',') return n;
    if (*p != '|') return -1;
    ++p;
    if (n == levels) {
      // The pieces the record has no room for.
      while (p != stop && *p != ',') ++p;
      return n;
    }
  }
}

}  // namespace bench
