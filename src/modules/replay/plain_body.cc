#include "modules/replay/plain_body.h"

#include "common/json_plain_text.h"

namespace ozm::modules::replay {
namespace {

using ::ozm::common::PlainStringStop;
using ::ozm::common::SkipJsonBlanks;

// A plain string at `p`: its text, and the byte after its closing quote;
// null when there is none.
const char* ReadString(const char* p, const char* end, std::string_view* text) {
  if (p == end || *p != '"') return nullptr;
  const char* const stop = PlainStringStop(p + 1, end);
  if (stop == end || *stop != '"') return nullptr;
  *text = std::string_view(p + 1, static_cast<size_t>(stop - (p + 1)));
  return stop + 1;
}

// The members of an object whose '{' is at `p`, up to and with its '}':
// `value(name, at)` reads each member's value at `at` and gives the byte
// after it, or null. The byte after the '}', or null.
template <typename Value>
const char* ReadObject(const char* p, const char* end, Value&& value) {
  if (p == end || *p != '{') return nullptr;
  p = SkipJsonBlanks(p + 1, end);
  if (p != end && *p == '}') return p + 1;
  for (;;) {
    std::string_view name;
    p = ReadString(p, end, &name);
    if (p == nullptr) return nullptr;
    p = SkipJsonBlanks(p, end);
    if (p == end || *p != ':') return nullptr;
    p = value(name, SkipJsonBlanks(p + 1, end));
    if (p == nullptr) return nullptr;
    p = SkipJsonBlanks(p, end);
    if (p == end) return nullptr;
    if (*p == '}') return p + 1;
    if (*p != ',') return nullptr;
    p = SkipJsonBlanks(p + 1, end);
  }
}

// An array of plain strings whose '[' is at `p`, into `rows`.
const char* ReadRows(const char* p, const char* end, std::vector<std::string_view>* rows) {
  if (p == end || *p != '[') return nullptr;
  p = SkipJsonBlanks(p + 1, end);
  if (p != end && *p == ']') return p + 1;
  for (;;) {
    std::string_view row;
    p = ReadString(p, end, &row);
    if (p == nullptr) return nullptr;
    rows->push_back(row);
    p = SkipJsonBlanks(p, end);
    if (p == end) return nullptr;
    if (*p == ']') return p + 1;
    if (*p != ',') return nullptr;
    p = SkipJsonBlanks(p + 1, end);
  }
}

}  // namespace

bool ScanPlainBody(const char* text, size_t length, PlainBody* body) {
  body->code = std::string_view();
  body->data_type = std::string_view();
  body->rows->clear();
  const char* const end = text + length;
  // The document takes the first member of each name; a later one of the
  // same name is read only to pass over it, so it must be a plain string.
  bool code_seen = false;
  bool body_seen = false;
  bool data_seen = false;
  bool data_type_seen = false;
  const auto body_member = [&](std::string_view name, const char* at) -> const char* {
    if (name == "data" && !data_seen) {
      data_seen = true;
      return ReadRows(at, end, body->rows);
    }
    std::string_view value;
    const char* const next = ReadString(at, end, &value);
    if (next != nullptr && name == "dataType" && !data_type_seen) {
      data_type_seen = true;
      body->data_type = value;
    }
    return next;
  };
  const auto root_member = [&](std::string_view name, const char* at) -> const char* {
    if (name == "body" && !body_seen) {
      body_seen = true;
      return ReadObject(at, end, body_member);
    }
    std::string_view value;
    const char* const next = ReadString(at, end, &value);
    if (next != nullptr && name == "code" && !code_seen) {
      code_seen = true;
      body->code = value;
    }
    return next;
  };
  const char* p = ReadObject(SkipJsonBlanks(text, end), end, root_member);
  if (p == nullptr || !data_seen) return false;
  return SkipJsonBlanks(p, end) == end;
}

}  // namespace ozm::modules::replay
