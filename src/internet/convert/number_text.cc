/*
 * Reads decimal integers and long doubles from a string view the way strtoll, strtoul and strtold
 * read text: leading blanks, an optional sign, digits, and anything after them ignored. ReadSign
 * finds where the digits start. ReadMagnitude then builds the magnitude in three stages: 8-byte
 * loads while `readable` allows them, a plain byte loop up to 19 digits, and an overflow-checked
 * loop that consumes any further digits and saturates. The 64-bit readers apply their own range
 * rule to that magnitude, ParseInt32 narrows ParseInt64's result, and ParseLongDouble hands
 * strtold a NUL-terminated copy.
 */
#include "internet/convert/number_text.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

namespace ozm {
namespace tevn {
namespace {

using number_text_internal::EightDigits;
using number_text_internal::kOnes;
using number_text_internal::kPow10;
using number_text_internal::LeadingDigits;

// These are the six characters isspace accepts in the C locale.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Skips blanks and reads the sign; `pos` ends at the first digit (if any).
bool ReadSign(std::string_view text, size_t* pos) {
  size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  // A sign with no digit after it, as in "  -x", leaves `pos` past the sign; ReadMagnitude then
  // finds no digit and the reader returns kInvalid.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  *pos = i;
  return negative;
}

// The magnitude of the digits at `pos`; false when there is none. `overflow`
// is set when it passes 2^64 - 1. Bytes up to `readable` (at or behind the
// text's end) may be loaded, 8 at a time, though only the text's are used.
bool ReadMagnitude(std::string_view text, size_t pos, const char* readable, uint64_t* magnitude,
                   bool* overflow) {
  const char* p = text.data() + pos;
  const char* const end = text.data() + text.size();
  // The unsigned cast makes characters below '0' wrap to large values, so one comparison tests for
  // '0' to '9'.
  if (p >= end || static_cast<unsigned char>(*p - '0') > 9) return false;
  *overflow = false;
  uint64_t value = 0;
  size_t digits = 0;  // read so far; up to 19 cannot pass 2^64 - 1
  // A word is loaded only while 8 whole bytes from `p` lie before `readable`. `count` is clipped
  // to the text's end, so digits stored past the text never count.
  while (readable - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, sizeof(word));
    const size_t count = std::min<size_t>(LeadingDigits(word), static_cast<size_t>(end - p));
    // A word that starts with a non-digit, or one whose digits would pass 19 in total, ends the
    // word loop; the byte loops below finish the run.
    if (count == 0 || digits + count > 19) break;
    // The left shift moves the `count` digit bytes to the top of the word and drops the bytes
    // after them, so the zero low bytes act as leading zeros. For "123," the count is 3 and the
    // value becomes value * 1000 + 123.
    value = value * kPow10[count] + EightDigits((word - 0x30 * kOnes) << (8 * (8 - count)));
    digits += count;
    p += count;
    // Fewer than 8 digits means the run ended inside this word, so the value is complete.
    if (count < 8) {
      *magnitude = value;
      return true;
    }
  }
  // Capping the loop at 19 digits in total keeps the value below 10^19, which fits in 64 bits
  // without a check.
  const char* const fast_end = static_cast<size_t>(end - p) > 19 - digits ? p + (19 - digits) : end;
  while (p < fast_end) {
    const unsigned digit = static_cast<unsigned char>(*p - '0');
    if (digit > 9) break;
    value = value * 10 + digit;
    ++p;
  }
  for (; p < end; ++p) {
    const unsigned digit = static_cast<unsigned char>(*p - '0');
    if (digit > 9) break;
    // Once the value would pass 2^64 - 1 it is held at the maximum; later digits are only
    // consumed, so `p` still ends after the digit run.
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

const char* Readable(std::string_view text, const char* readable) {
  const char* const end = text.data() + text.size();
  // A null `readable`, or one before the text's end, falls back to the end, so no byte past the
  // text is loaded.
  return readable != nullptr && readable > end ? readable : end;
}

}  // namespace

ParseResult ParseInt64Full(std::string_view text, int64_t* value, const char* readable) {
  size_t pos = 0;
  const bool negative = ReadSign(text, &pos);
  uint64_t magnitude = 0;
  bool overflow = false;
  if (!ReadMagnitude(text, pos, Readable(text, readable), &magnitude, &overflow)) {
    return ParseResult::kInvalid;
  }
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  // A negative text may reach 2^63. "-9223372036854775808" is accepted, and 0 - 2^63 wraps to the
  // bit pattern of INT64_MIN. "9223372036854775808" is kOutOfRange.
  if (overflow || magnitude > kMax + (negative ? 1 : 0)) return ParseResult::kOutOfRange;
  *value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return ParseResult::kOk;
}

ParseResult ParseUInt64Full(std::string_view text, uint64_t* value, const char* readable) {
  size_t pos = 0;
  const bool negative = ReadSign(text, &pos);
  uint64_t magnitude = 0;
  bool overflow = false;
  if (!ReadMagnitude(text, pos, Readable(text, readable), &magnitude, &overflow)) {
    return ParseResult::kInvalid;
  }
  if (overflow) return ParseResult::kOutOfRange;
  *value = negative ? 0 - magnitude : magnitude;
  return ParseResult::kOk;
}

ParseResult ParseInt32(std::string_view text, int32_t* value, const char* readable) {
  int64_t wide = 0;
  // Going through ParseInt64 gives the same blank, sign and digit rules. "2147483648" passes there
  // but is rejected below as kOutOfRange.
  const ParseResult result = ParseInt64(text, &wide, readable);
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
  // Texts shorter than 64 bytes are terminated on the stack; longer ones are copied into a heap
  // string. An embedded NUL ends the text strtold sees.
  if (text.size() < sizeof(small)) {
    std::memcpy(small, text.data(), text.size());
    small[text.size()] = '\0';
    begin = small;
  } else {
    large.assign(text.data(), text.size());
    begin = large.c_str();
  }
  char* end = nullptr;
  // errno is cleared so that ERANGE can only come from this call.
  errno = 0;
  const long double result = std::strtold(begin, &end);
  // No conversion, as for an empty text or "abc", leaves `end` at the start.
  if (end == begin) return ParseResult::kInvalid;
  // ERANGE from overflow or underflow returns without storing the value.
  if (errno == ERANGE) return ParseResult::kOutOfRange;
  *value = result;
  return ParseResult::kOk;
}

}  // namespace tevn
}  // namespace ozm
