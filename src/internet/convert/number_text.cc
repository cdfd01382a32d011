#include "internet/convert/number_text.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace ozm {
namespace tevn {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Skips blanks and reads the sign; `pos` ends at the first digit (if any).
bool ReadSign(std::string_view text, size_t* pos) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  *pos = i;
  return negative;
}

// The magnitude of the digits at `pos`; false when there is none. `overflow`
// is set when it passes 2^64 - 1.
bool ReadMagnitude(std::string_view text, size_t pos, uint64_t* magnitude, bool* overflow) {
  if (pos >= text.size() || text[pos] < '0' || text[pos] > '9') return false;
  uint64_t value = 0;
  *overflow = false;
  for (size_t i = pos; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
      *overflow = true;
      value = std::numeric_limits<uint64_t>::max();
    } else if (!*overflow) {
      value = value * 10 + digit;
    }
  }
  *magnitude = value;
  return true;
}

}  // namespace

ParseResult ParseInt64(std::string_view text, int64_t* value) {
  size_t pos = 0;
  const bool negative = ReadSign(text, &pos);
  uint64_t magnitude = 0;
  bool overflow = false;
  if (!ReadMagnitude(text, pos, &magnitude, &overflow)) return ParseResult::kInvalid;
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (overflow || magnitude > kMax + (negative ? 1 : 0)) return ParseResult::kOutOfRange;
  *value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return ParseResult::kOk;
}

ParseResult ParseUInt64(std::string_view text, uint64_t* value) {
  size_t pos = 0;
  const bool negative = ReadSign(text, &pos);
  uint64_t magnitude = 0;
  bool overflow = false;
  if (!ReadMagnitude(text, pos, &magnitude, &overflow)) return ParseResult::kInvalid;
  if (overflow) return ParseResult::kOutOfRange;
  *value = negative ? 0 - magnitude : magnitude;
  return ParseResult::kOk;
}

ParseResult ParseInt32(std::string_view text, int32_t* value) {
  int64_t wide = 0;
  const ParseResult result = ParseInt64(text, &wide);
  if (result != ParseResult::kOk) return result;
  if (wide < std::numeric_limits<int32_t>::min() || wide > std::numeric_limits<int32_t>::max()) {
    return ParseResult::kOutOfRange;
  }
  *value = static_cast<int32_t>(wide);
  return ParseResult::kOk;
}

ParseResult ParseLongDouble(std::string_view text, long double* value) {
  // strtold needs a terminated text; the fields are short.
  char small[64];
  std::string large;
  const char* begin = nullptr;
  if (text.size() < sizeof(small)) {
    std::memcpy(small, text.data(), text.size());
    small[text.size()] = '\0';
    begin = small;
  } else {
    large.assign(text.data(), text.size());
    begin = large.c_str();
  }
  char* end = nullptr;
  errno = 0;
  const long double result = std::strtold(begin, &end);
  if (end == begin) return ParseResult::kInvalid;
  if (errno == ERANGE) return ParseResult::kOutOfRange;
  *value = result;
  return ParseResult::kOk;
}

}  // namespace tevn
}  // namespace ozm
