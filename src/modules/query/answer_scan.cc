#include "modules/query/answer_scan.h"

// The reader here scans whitespace and strings sixteen bytes at a time
// (SSE2, part of every x86-64). It lives in a namespace of its own, so that
// its inline functions never stand in for the byte-by-byte ones the rest of
// the library uses on buffers without the padding those loads need.
#define RAPIDJSON_SSE2
#define RAPIDJSON_NAMESPACE zyl_answer_json
#define RAPIDJSON_NAMESPACE_BEGIN namespace zyl_answer_json {
#define RAPIDJSON_NAMESPACE_END }
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <cstring>

#include "common/json_nesting.h"

namespace ozm::modules::query {

// The reader's events for one answer. The depth counts the open containers;
// the first "body" is open at depth 2 and its first "data" at depth 3.
struct AnswerScanHandler
    : public zyl_answer_json::BaseReaderHandler<zyl_answer_json::UTF8<>, AnswerScanHandler> {
  enum class Slot : uint8_t { kNone, kCode, kBody, kBodyCode, kData, kDataType };
  enum class Kind : uint8_t { kText, kLiteral, kObject, kArray };

  explicit AnswerScanHandler(AnswerScan& scan) : s(scan) {}

  void Value(Kind kind, std::string_view text) {
    if (depth == 0) {
      s.root_is_object_ = kind == Kind::kObject;
      return;
    }
    if (in_data && depth == 3) {
      s.rows_.push_back(kind == Kind::kText ? text : std::string_view());
      return;
    }
    const Slot slot = pending;
    pending = Slot::kNone;
    const bool is_text = kind == Kind::kText;
    switch (slot) {
      case Slot::kNone:
        return;
      case Slot::kCode:
        s.code_ = is_text || kind == Kind::kLiteral ? AnswerScan::Member::kText
                                                    : AnswerScan::Member::kOther;
        s.code_text_ = text;
        return;
      case Slot::kBody:
        s.body_seen_ = true;
        s.body_is_object_ = kind == Kind::kObject;
        in_body = s.body_is_object_;
        return;
      case Slot::kBodyCode:
        s.body_code_ = is_text ? AnswerScan::Member::kText : AnswerScan::Member::kOther;
        if (is_text) s.body_code_text_ = text;
        return;
      case Slot::kDataType:
        s.data_type_ = is_text ? AnswerScan::Member::kText : AnswerScan::Member::kOther;
        if (is_text) s.data_type_text_ = text;
        return;
      case Slot::kData:
        s.data_seen_ = true;
        s.data_is_array_ = kind == Kind::kArray;
        in_data = s.data_is_array_;
        return;
    }
  }

  bool Null() {
    Value(Kind::kLiteral, "null");
    return true;
  }
  bool Bool(bool b) {
    Value(Kind::kLiteral, b ? "true" : "false");
    return true;
  }
  // In place the digits stay where they were sent; `str` points at them.
  bool RawNumber(const char* str, zyl_answer_json::SizeType length, bool) {
    Value(Kind::kText, std::string_view(str, length));
    return true;
  }
  bool String(const char* str, zyl_answer_json::SizeType length, bool) {
    Value(Kind::kText, std::string_view(str, length));
    return true;
  }
  bool StartObject() {
    Value(Kind::kObject, std::string_view());
    // Past the library's bound the answer is refused, as every path refuses
    // JSON nested that deep.
    return ++depth <= static_cast<uint64_t>(::ozm::common::kMaxJsonNesting);
  }
  bool Key(const char* str, zyl_answer_json::SizeType length, bool) {
    const std::string_view name(str, length);
    if (depth == 1) {
      if (name == "code" && s.code_ == AnswerScan::Member::kAbsent) {
        pending = Slot::kCode;
      } else if (name == "body" && !s.body_seen_) {
        pending = Slot::kBody;
      }
    } else if (depth == 2 && in_body) {
      if (name == "code" && s.body_code_ == AnswerScan::Member::kAbsent) {
        pending = Slot::kBodyCode;
      } else if (name == "data" && !s.data_seen_) {
        pending = Slot::kData;
      } else if (name == "dataType" && s.data_type_ == AnswerScan::Member::kAbsent) {
        pending = Slot::kDataType;
      }
    }
    return true;
  }
  bool EndObject(zyl_answer_json::SizeType) {
    --depth;
    if (depth == 1) in_body = false;
    return true;
  }
  bool StartArray() {
    Value(Kind::kArray, std::string_view());
    // Past the library's bound the answer is refused, as every path refuses
    // JSON nested that deep.
    return ++depth <= static_cast<uint64_t>(::ozm::common::kMaxJsonNesting);
  }
  bool EndArray(zyl_answer_json::SizeType) {
    --depth;
    if (depth == 2) in_data = false;
    return true;
  }

  AnswerScan& s;
  uint64_t depth = 0;
  Slot pending = Slot::kNone;
  bool in_body = false;
  bool in_data = false;
};

bool AnswerScan::Parse(const char* body, uint32_t length) {
  *this = AnswerScan();
  // The answer once, then its zero bytes: answers run to megabytes, which
  // would otherwise be written twice.
  buffer_.reserve(size_t{length} + 1 + kReadablePast);
  if (length > 0) buffer_.insert(buffer_.end(), body, body + length);
  buffer_.insert(buffer_.end(), 1 + kReadablePast, '\0');
  char* start = buffer_.data();
  // Parsed by length, the bytes of a UTF-8 byte order mark are passed over
  // at the start, each of them on its own: the same here.
  if (static_cast<unsigned char>(*start) == 0xEF) ++start;
  if (static_cast<unsigned char>(*start) == 0xBB) ++start;
  if (static_cast<unsigned char>(*start) == 0xBF) ++start;
  zyl_answer_json::InsituStringStream stream(start);
  AnswerScanHandler handler(*this);
  zyl_answer_json::Reader reader;
  const zyl_answer_json::ParseResult result =
      reader.Parse<zyl_answer_json::kParseInsituFlag | zyl_answer_json::kParseIterativeFlag |
                   zyl_answer_json::kParseNumbersAsStringsFlag>(stream, handler);
  if (result.Code() == zyl_answer_json::kParseErrorTermination) {
    error_text_ = ::ozm::common::kJsonTooDeepText;  // the handler stops only there
  } else if (result.IsError()) {
    error_text_ = zyl_answer_json::GetParseError_En(result.Code());
  }
  return !result.IsError();
}

}  // namespace ozm::modules::query
