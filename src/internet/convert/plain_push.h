// A pushed record document of the form the gateway sends, read straight
// from its text instead of a parsed tree: the members the push worker and
// the push conversion look at, with the values the parse would give them.
//
// The plain form: one JSON object (JSON blanks around the tokens) whose
// members are all plain values, but for the first "headers" and the first
// "data", which are objects of plain members. A plain value is a string
// without an escape or a control character, a signed 64-bit integer (a '-'
// allowed, no leading zero, no fraction, no exponent), true, false or
// null; in "data" only strings and integers. Any other text -- nesting, an
// escape, a double, a number outside that range, a number where the header
// reads a text, a member name with an escape, more than kMaxMembers
// members in "data", a syntax error -- is not plain: the caller then
// parses it, so that whatever the parse makes of it stays as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace ozm {
namespace tevn {

// One member of a plain object: a text or an integer.
struct PlainMember {
  const char* name;
  uint32_t name_size;
  bool is_text;
  uint32_t text_size;
  const char* text;  // is_text: its characters as received
  int64_t number;    // !is_text
};

// The members of a pushed document's "data" object in their order (equal
// names kept apart, as the parsed object keeps them).
struct PlainObject {
  static constexpr size_t kMaxMembers = 64;

  // The first member called `name`, as the parsed object's lookup finds
  // it; null when there is none.
  const PlainMember* Find(const char* name) const {
    const size_t size = std::strlen(name);
    for (size_t i = 0; i < count; ++i) {
      const PlainMember& member = members[i];
      if (member.name_size == size && std::memcmp(member.name, name, size) == 0) return &member;
    }
    return nullptr;
  }

  size_t count = 0;
  PlainMember members[kMaxMembers];
};

// The members of a plain pushed document, each as the header reading and
// the record handlers read it from the parsed document.
struct PlainPush {
  // "headers"."tag" when it is a string; empty otherwise (a number there
  // makes the text not plain).
  std::string_view tag;
  bool has_id = false;  // "headers"."id" is an unsigned integer
  uint64_t id = 0;
  bool has_status = false;  // "status" is an integer
  int64_t status = 0;
  bool delta = false;  // "is_delta" is true
  PlainObject data;
};

// True when the `size` bytes at `text` are a plain pushed document; `push`
// then holds its members, viewing the text. False, with `push` undefined,
// for any other text. The text is only read.
bool ScanPlainPush(const char* text, size_t size, PlainPush* push);

// The key of a record document as the record handlers make it: the text
// member `code_member` of "data", then the low byte of its integer member
// `market_member`; `time` its integer member `time_member`. False when one
// of them is missing or of the other kind, or the header has no "id".
bool PlainRecordKey(const PlainPush& push, const char* code_member, const char* market_member,
                    const char* time_member, std::string* key, int64_t* time);

}  // namespace tevn
}  // namespace ozm
