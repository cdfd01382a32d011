// One pass over a row answer of the query service ({"code":..,"body":{"code":
// ..,"dataType":..,"data":["row",...]}}) without building a document: the
// bytes are copied into a buffer this object owns, terminated here and read
// in place by RapidJSON's iterative reader, and only the members the row
// decoders read are kept, as views into that buffer. What is kept is what a
// document parsed by length with numbers as strings would give through its
// first member of each name. One object per decoding call; not shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace ozm::modules::query {

class AnswerScan {
 public:
  // How a member was found. kText: a string, or a number as its digits
  // (true/false/null too for the answer's "code", by name).
  enum class Member : uint8_t { kAbsent, kText, kOther };

  // Bytes that can be read past the end of any row (and so of any piece of
  // one): the buffer ends in that many zero bytes after the parsed text.
  // Sixteen, because the reader scans whitespace and strings in aligned
  // sixteen-byte loads, the last of which may reach that far past the end.
  static constexpr size_t kReadablePast = 16;

  // Parses `length` bytes from `body`; false with error_text() set when
  // they are not one JSON value.
  bool Parse(const char* body, uint32_t length);
  // What the reader found wrong, in English; null after a good parse.
  const char* error_text() const { return error_text_; }

  bool root_is_object() const { return root_is_object_; }
  Member code() const { return code_; }
  std::string_view code_text() const { return code_text_; }
  // "body" is an object; and its members (only looked for when it is).
  bool body_is_object() const { return body_is_object_; }
  Member body_code() const { return body_code_; }
  std::string_view body_code_text() const { return body_code_text_; }
  Member data_type() const { return data_type_; }
  std::string_view data_type_text() const { return data_type_text_; }
  bool data_is_array() const { return data_is_array_; }
  // The entries of "body.data" in order; an entry that is no text (an
  // object, array, true, false or null) has a null data().
  const std::vector<std::string_view>& rows() const { return rows_; }

 private:
  friend struct AnswerScanHandler;

  std::vector<char> buffer_;
  const char* error_text_ = nullptr;
  bool root_is_object_ = false;
  Member code_ = Member::kAbsent;
  std::string_view code_text_;
  bool body_seen_ = false;
  bool body_is_object_ = false;
  Member body_code_ = Member::kAbsent;
  std::string_view body_code_text_;
  Member data_type_ = Member::kAbsent;
  std::string_view data_type_text_;
  bool data_seen_ = false;
  bool data_is_array_ = false;
  std::vector<std::string_view> rows_;
};

}  // namespace ozm::modules::query
