// The least work a conversion of peer JSON into records must do beyond the
// parse: every number of the rows read. Baselines of the conversion
// benchmarks call these after their parse.
#pragma once

#include <rapidjson/document.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace bench {

// Reads each field of `text` (separated by ',' or '|') in one pass as a
// decimal number (sign, digits, one point), or copies it into a text field
// when it is not one; returns a sum of what was read, so that nothing is
// optimised away.
inline int64_t ReadFields(const char* text, size_t size) {
  int64_t sum = 0;
  char field[64];
  const char* const end = text + size;
  const char* begin = text;
  while (begin <= end) {
    const char* p = begin;
    const bool negative = p < end && *p == '-';
    if (negative) ++p;
    int64_t value = 0;
    int64_t scale = 0;  // digits after the point
    bool number = p < end && *p >= '0' && *p <= '9';
    for (; p < end && *p != ',' && *p != '|'; ++p) {
      if (*p >= '0' && *p <= '9') {
        value = value * 10 + (*p - '0');
        if (scale > 0) ++scale;
      } else if (*p == '.' && scale == 0) {
        scale = 1;
      } else {
        number = false;
      }
    }
    if (number) {
      sum += (negative ? -value : value) + scale;
    } else {
      const size_t n = std::min(static_cast<size_t>(p - begin), sizeof(field) - 1);
      std::memcpy(field, begin, n);
      field[n] = '\0';
      sum += field[0];
    }
    begin = p + 1;
  }
  return sum;
}

// Reads every number of a DOM value: numbers as they are, strings field by
// field as above.
inline int64_t ReadValue(const rapidjson::Value& value) {
  if (value.IsInt64()) return value.GetInt64();
  if (value.IsUint64()) return static_cast<int64_t>(value.GetUint64());
  if (value.IsDouble()) return static_cast<int64_t>(value.GetDouble());
  if (value.IsString()) return ReadFields(value.GetString(), value.GetStringLength());
  int64_t sum = 0;
  if (value.IsObject()) {
    for (const auto& member : value.GetObject()) sum += ReadValue(member.value);
  } else if (value.IsArray()) {
    for (const auto& element : value.GetArray()) sum += ReadValue(element);
  }
  return sum;
}

}  // namespace bench
