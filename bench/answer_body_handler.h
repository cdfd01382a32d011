// Where a SAX reader stands in an answer {"code":"0","body":{"code":...,
// "dataType":...,"data":["row",...]}} of the query and replay services: the
// position that the hand-written baselines reading such answers share. A
// handler derives from it (CRTP, as RapidJSON's handlers do) and adds its
// String.
#pragma once

#include <rapidjson/reader.h>

#include <string_view>

namespace bench {

template <typename Derived>
class AnswerBodyHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Derived> {
 public:
  bool StartObject() {
    if (++depth_ == 2 && key_ == kBody) in_body_ = true;
    return true;
  }
  bool EndObject(rapidjson::SizeType) {
    if (depth_-- == 2) in_body_ = false;
    return true;
  }
  bool StartArray() {
    if (++arrays_ == 1 && in_body_ && depth_ == 2 && key_ == kData) in_data_ = true;
    return true;
  }
  bool EndArray(rapidjson::SizeType) {
    if (arrays_-- == 1) in_data_ = false;
    return true;
  }
  bool Key(const char* text, rapidjson::SizeType length, bool) {
    const std::string_view name(text, length);
    key_ = name == "code"       ? kCode
           : name == "body"     ? kBody
           : name == "data"     ? kData
           : name == "dataType" ? kDataType
                                : kOther;
    return true;
  }

 protected:
  enum KeyName { kCode, kBody, kData, kDataType, kOther };

  // Before each answer.
  void ResetPosition() {
    depth_ = 0;
    arrays_ = 0;
    key_ = kOther;
    in_body_ = false;
    in_data_ = false;
  }

  int depth_ = 0;         // objects open: 1 the answer, 2 its "body"
  int arrays_ = 0;        // arrays open
  KeyName key_ = kOther;  // the member whose value comes next
  bool in_body_ = false;
  bool in_data_ = false;  // inside "body"."data"
};

}  // namespace bench
