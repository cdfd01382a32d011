#include "internet/convert/plain_push.h"

#include "common/json_plain_text.h"
#include "internet/convert/plain_rows.h"

namespace ozm {
namespace tevn {
namespace {

// A plain value as the scan found it.
enum class ValueKind : uint8_t { kText, kInteger, kTrue, kOtherLiteral };

struct Value {
  ValueKind kind;
  bool negative;  // kInteger: written with a '-'
  const char* text;
  size_t size;
  int64_t number;
};

// The scan's cursor over the text, with the plain values of pushed members;
// every step is false for a text the scan leaves to the parser.
class Cursor : public common::PlainJsonCursor {
 public:
  using PlainJsonCursor::PlainJsonCursor;

  // A plain value (blanks before it skipped).
  bool Plain(Value* value) {
    SkipBlanks();
    if (p_ == end_) return false;
    const char c = *p_;
    if (c == '"') {
      value->kind = ValueKind::kText;
      return String(&value->text, &value->size);
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      value->kind = ValueKind::kInteger;
      return Integer(value);
    }
    if (Literal("true", 4)) {
      value->kind = ValueKind::kTrue;
      return true;
    }
    if (Literal("false", 5) || Literal("null", 4)) {
      value->kind = ValueKind::kOtherLiteral;
      return true;
    }
    return false;
  }

 private:
  // At most 19 digits, so the magnitude cannot overflow, and within the
  // signed 64-bit range (the parse makes any other an unsigned integer or a
  // double); no leading zero; not followed by what would make it a double.
  bool Integer(Value* value) {
    value->negative = *p_ == '-';
    if (value->negative) ++p_;
    const char* const digits = p_;
    uint64_t magnitude = 0;
    while (p_ < end_ && static_cast<unsigned char>(*p_ - '0') <= 9) {
      if (p_ - digits == 19) return false;
      magnitude = magnitude * 10 + static_cast<unsigned>(*p_ - '0');
      ++p_;
    }
    const size_t count = static_cast<size_t>(p_ - digits);
    if (count == 0 || (count > 1 && *digits == '0')) return false;
    if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
    constexpr uint64_t kMax = static_cast<uint64_t>(INT64_MAX);
    if (magnitude > kMax + (value->negative ? 1 : 0)) return false;
    // Two's complement: the negative magnitude 2^63 is INT64_MIN.
    value->number = static_cast<int64_t>(value->negative ? 0 - magnitude : magnitude);
    return true;
  }

  bool Literal(const char* word, size_t size) {
    if (static_cast<size_t>(end_ - p_) < size || std::memcmp(p_, word, size) != 0) return false;
    p_ += size;
    return true;
  }
};

using common::NameIs;

// The members of an object whose '{' is taken, up to and with its '}':
// `member(name, size, value)` for each, false to stop the scan.
template <typename MemberFn>
bool ScanObject(Cursor& cursor, MemberFn&& member) {
  if (cursor.Take('}')) return true;
  for (;;) {
    const char* name = nullptr;
    size_t name_size = 0;
    if (!cursor.String(&name, &name_size) || !cursor.Take(':')) return false;
    if (!member(name, name_size)) return false;
    if (cursor.Take('}')) return true;
    if (!cursor.Take(',')) return false;
  }
}

bool ScanHeaders(Cursor& cursor, PlainPush* push) {
  bool seen_tag = false;
  bool seen_id = false;
  return ScanObject(cursor, [&](const char* name, size_t size) {
    Value value;
    if (!cursor.Plain(&value)) return false;
    // The first of equal names counts, as with the parsed object's lookup.
    if (!seen_tag && NameIs(name, size, "tag", 3)) {
      seen_tag = true;
      // A number there is read as its digits: left to the parse.
      if (value.kind == ValueKind::kInteger) return false;
      if (value.kind == ValueKind::kText) push->tag = std::string_view(value.text, value.size);
    } else if (!seen_id && NameIs(name, size, "id", 2)) {
      seen_id = true;
      if (value.kind == ValueKind::kInteger) {
        // "-0" would be an unsigned 0 to the parse: left to it.
        if (value.negative) return false;
        push->has_id = true;
        push->id = static_cast<uint64_t>(value.number);
      }
    }
    return true;
  });
}

bool ScanData(Cursor& cursor, PlainObject* data) {
  return ScanObject(cursor, [&](const char* name, size_t size) {
    if (data->count == PlainObject::kMaxMembers) return false;
    Value value;
    if (!cursor.Plain(&value)) return false;
    PlainMember& member = data->members[data->count++];
    member.name = name;
    member.name_size = static_cast<uint32_t>(size);
    switch (value.kind) {
      case ValueKind::kText:
        member.is_text = true;
        member.text = value.text;
        member.text_size = static_cast<uint32_t>(value.size);
        return true;
      case ValueKind::kInteger:
        member.is_text = false;
        member.number = value.number;
        return true;
      default:
        return false;
    }
  });
}

}  // namespace

bool ScanPlainPush(const char* text, size_t size, PlainPush* push) {
  if (size > UINT32_MAX) return false;
  Cursor cursor(text, size);
  // Field by field: the member table is left as it was, but for its count.
  push->tag = std::string_view();
  push->has_id = false;
  push->id = 0;
  push->has_status = false;
  push->status = 0;
  push->delta = false;
  push->data.count = 0;
  bool seen_headers = false;
  bool seen_data = false;
  bool seen_status = false;
  bool seen_delta = false;
  if (!cursor.Take('{')) return false;
  const bool scanned = ScanObject(cursor, [&](const char* name, size_t name_size) {
    if (!seen_headers && NameIs(name, name_size, "headers", 7)) {
      seen_headers = true;
      return cursor.Take('{') && ScanHeaders(cursor, push);
    }
    if (!seen_data && NameIs(name, name_size, "data", 4)) {
      seen_data = true;
      return cursor.Take('{') && ScanData(cursor, &push->data);
    }
    Value value;
    if (!cursor.Plain(&value)) return false;
    if (!seen_status && NameIs(name, name_size, "status", 6)) {
      seen_status = true;
      if (value.kind == ValueKind::kInteger) {
        push->has_status = true;
        push->status = value.number;
      }
    } else if (!seen_delta && NameIs(name, name_size, "is_delta", 8)) {
      seen_delta = true;
      push->delta = value.kind == ValueKind::kTrue;
    }
    return true;
  });
  if (!scanned || !seen_headers || !seen_data) return false;
  cursor.SkipBlanks();
  return cursor.AtEnd();
}

bool PlainRecordKey(const PlainPush& push, const char* code_member, const char* market_member,
                    const char* time_member, std::string* key, int64_t* time) {
  if (!push.has_id) return false;
  const PlainMember* const code = push.data.Find(code_member);
  const PlainMember* const market = push.data.Find(market_member);
  const PlainMember* const stamp = push.data.Find(time_member);
  if (code == nullptr || !code->is_text || market == nullptr || market->is_text ||
      stamp == nullptr || stamp->is_text) {
    return false;
  }
  key->assign(code->text, code->text_size);
  key->push_back(static_cast<char>(market->number & 0xFF));
  *time = stamp->number;
  return true;
}

}  // namespace tevn
}  // namespace ozm
