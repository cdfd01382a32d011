/*
 * Checks that a text starts with a JSON array whose elements are all escape-free strings. It
 * counts the elements and records the array's span, so PlainRows::ForEach can later walk the rows
 * without scanning again.
 */
#include "internet/convert/plain_rows.h"

#include "common/json_plain_text.h"

namespace ozm {
namespace tevn {
namespace {

using ::ozm::common::PlainStringStop;

using ::ozm::common::SkipJsonBlanks;

}  // namespace

bool ScanPlainRows(const char* text, size_t size, PlainRows* rows, size_t* used) {
  const char* const begin = text;
  const char* const end = text + size;
  if (size == 0 || *begin != '[') return false;
  const char* p = SkipJsonBlanks(begin + 1, end);
  uint32_t count = 0;
  if (p < end && *p == ']') {
    ++p;
  } else {
    for (;;) {
      if (p == end || *p != '"') return false;
      // If the string scan stops at anything but a quote, the element is not plain and the text
      // goes to the parsed tree.
      p = PlainStringStop(p + 1, end);
      if (p == end || *p != '"') return false;
      // The count must fit the 32-bit `count` field.
      if (count == UINT32_MAX) return false;
      ++count;
      p = SkipJsonBlanks(p + 1, end);
      if (p == end) return false;
      if (*p == ']') {
        ++p;
        break;
      }
      if (*p != ',') return false;
      p = SkipJsonBlanks(p + 1, end);
    }
  }
  rows->array = std::string_view(begin, static_cast<size_t>(p - begin));
  rows->count = count;
  *used = static_cast<size_t>(p - begin);
  return true;
}

}  // namespace tevn
}  // namespace ozm
