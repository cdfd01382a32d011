// The rows of a query answer pack as the answer text holds them: a JSON
// array whose elements are all strings without an escape or a control
// character, so that the characters between each pair of quotes are the
// row's value. Such rows are converted straight from the text; any other
// "data" goes through the parsed tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/json_plain_text.h"

namespace ozm {
namespace tevn {

struct PlainRows {
  std::string_view array;  // from '[' to ']' as received
  uint32_t count = 0;      // elements

  // Calls `row(std::string_view)` for each element in order until it
  // returns false; false then, true when every row was taken.
  template <typename RowFn>
  bool ForEach(RowFn&& row) const {
    const char* p = array.data();
    const char* const end = p + array.size();
    for (uint32_t i = 0; i < count; ++i) {
      // Scanned already: every element is '"', its characters, '"', and
      // only blanks and separators lie before it, one or two bytes as a rule.
      const char* open = p;
      while (*open != '"') ++open;
      const char* const close =
          static_cast<const char*>(std::memchr(open + 1, '"', end - (open + 1)));
      if (!row(std::string_view(open + 1, static_cast<size_t>(close - open - 1)))) return false;
      p = close + 1;
    }
    return true;
  }
};

// True when `text` starts with such an array (JSON blanks between the
// tokens); `rows` then views it and `*used` counts the bytes up to and with
// its ']'. False, with nothing set, for any other text: an element of
// another kind, an escape, a control character, a missing separator or an
// array that does not end.
bool ScanPlainRows(const char* text, size_t size, PlainRows* rows, size_t* used);

using ::ozm::common::IsJsonBlank;

}  // namespace tevn
}  // namespace ozm
