// A replay answer body of the plain shape, read where it lies in one pass:
// {"code":"..","body":{"dataType":"..","data":["row",...]}} with the members
// in any order, JSON blanks between the tokens, and every string (names,
// values, rows) free of escapes and control characters, so that the bytes
// between each pair of quotes are the string's text. Such a body gives the
// row decoders exactly what its parsed document would give them; any other
// body is left to the document.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace ozm::modules::replay {

struct PlainBody {
  // The first "code" of the answer: its text, or a null view when absent.
  std::string_view code;
  // The first "dataType" of the first "body": its text, or a null view.
  std::string_view data_type;
  // The rows of the first "data" of the first "body", in order.
  std::vector<std::string_view>* rows = nullptr;
};

// True when the `length` bytes from `text` are one such answer object, with
// only JSON blanks after it: `body` then views its members (into `text`) and
// `*body->rows` holds the rows (cleared first). False for any other text:
// another kind of value anywhere (numbers, true/false/null, other objects or
// arrays), an escape or a control character in a string, a first "body" that
// is no object or holds no "data" array, or bytes that are not JSON; the
// rows may then hold a part. Nothing is read past `length`.
bool ScanPlainBody(const char* text, size_t length, PlainBody* body);

}  // namespace ozm::modules::replay
