// Integer and floating-point texts read the way the standard conversions
// (stoll, stoul, stoi, stol, stold) read them -- leading blanks, a sign,
// digits, the rest ignored -- but from a view, without a copy and without
// throwing. The failure is named like the standard conversion ("stoll", ...).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace ozm {
namespace tevn {

enum class ParseResult : uint8_t { kOk, kInvalid, kOutOfRange };

// `readable`, when given, is the end of the memory around `text` that may be
// read (at or behind the text's end; a row holding the field): the digits
// are then loaded 8 at a time. Only the text's own characters count.

namespace number_text_internal {

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kPow10[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// How many of the 8 bytes of `word` (first character lowest), counted from
// the first, are decimal digits. A carry out of a byte only reaches bytes
// behind a non-digit, so the count is exact.
inline size_t LeadingDigits(uint64_t word) {
  const uint64_t high = (word & (0xF0 * kOnes)) ^ (0x30 * kOnes);
  const uint64_t low = ((word + 0x06 * kOnes) & (0xF0 * kOnes)) ^ (0x30 * kOnes);
  const uint64_t bad = high | low;  // a byte is 0 exactly for a digit
  const uint64_t nonzero = (((bad & (0x7F * kOnes)) + 0x7F * kOnes) | bad) & (0x80 * kOnes);
  return nonzero == 0 ? 8 : static_cast<size_t>(__builtin_ctzll(nonzero)) >> 3;
}

// The value of 8 digit values (0-9 per byte, the first the most significant).
inline uint64_t EightDigits(uint64_t digits) {
  digits = digits * 10 + (digits >> 8);
  return (((digits & 0x000000FF000000FFULL) * 0x000F424000000064ULL) +
          (((digits >> 16) & 0x000000FF000000FFULL) * 0x0000271000000001ULL)) >>
         32;
}

// Reads the digits at the start of [p, end), at most `max` (up to 19, so
// the value cannot overflow); returns how many, `*value` their value. Bytes
// up to `readable` (null: `end`) may be loaded 8 at a time.
inline size_t ReadDigitRun(const char* p, const char* end, const char* readable, size_t max,
                           uint64_t* value) {
  if (readable == nullptr || readable < end) readable = end;
  const char* const start = p;
  const char* const limit = static_cast<size_t>(end - p) > max ? p + max : end;
  uint64_t result = 0;
  while (readable - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, sizeof(word));
    const size_t count = std::min<size_t>(LeadingDigits(word), static_cast<size_t>(limit - p));
    if (count == 0) break;
    result = result * kPow10[count] + EightDigits((word - 0x30 * kOnes) << (8 * (8 - count)));
    p += count;
    if (count < 8) break;
  }
  for (; p < limit; ++p) {
    const unsigned digit = static_cast<unsigned char>(*p - '0');
    if (digit > 9) break;
    result = result * 10 + digit;
  }
  *value = result;
  return static_cast<size_t>(p - start);
}

// The common field: a text of at most 18 characters starting with a digit
// (no blank, no sign, cannot overflow). False for any other text.
inline bool ShortDigits(std::string_view text, const char* readable, uint64_t* value) {
  const size_t size = text.size();
  if (size == 0 || size > 18 || static_cast<unsigned char>(text[0] - '0') > 9) return false;
  ReadDigitRun(text.data(), text.data() + size, readable, 18, value);
  return true;
}

}  // namespace number_text_internal

// The readers below for any text; the inline forms take the common field
// without a call.
ParseResult ParseInt64Full(std::string_view text, int64_t* value, const char* readable);
ParseResult ParseUInt64Full(std::string_view text, uint64_t* value, const char* readable);

// std::stoll: base 10, signed 64-bit.
inline ParseResult ParseInt64(std::string_view text, int64_t* value,
                              const char* readable = nullptr) {
  uint64_t magnitude = 0;
  if (number_text_internal::ShortDigits(text, readable, &magnitude)) {
    *value = static_cast<int64_t>(magnitude);
    return ParseResult::kOk;
  }
  return ParseInt64Full(text, value, readable);
}
// std::stoul: base 10, unsigned 64-bit; a '-' negates modulo 2^64 as
// strtoul does.
inline ParseResult ParseUInt64(std::string_view text, uint64_t* value,
                               const char* readable = nullptr) {
  if (number_text_internal::ShortDigits(text, readable, value)) return ParseResult::kOk;
  return ParseUInt64Full(text, value, readable);
}
// std::stoi: signed 32-bit.
ParseResult ParseInt32(std::string_view text, int32_t* value, const char* readable = nullptr);
// std::stold: the C library's strtold notation.
ParseResult ParseLongDouble(std::string_view text, long double* value);

}  // namespace tevn
}  // namespace ozm
