/*
 * Parses the leading decimal integer of a text. Up to 18 digits are summed as unsigned in one
 * pass, which cannot overflow. Longer runs are parsed again by LongNumber, which sums them as a
 * negative value so that INT64_MIN can be reached, and checks each step against the range.
 */
#include "modules/common/leading_number.h"

#include <limits>
#include <stdexcept>

namespace ozm::modules {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Beyond 18 digits, with the range checked.
int64_t LongNumber(const char* at, const char* digits_end, bool negative, const char* what) {
  // Accumulated as a negative number, which reaches INT64_MIN.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t value = 0;
  for (; at < digits_end; ++at) {
    const int digit = *at - '0';
    // This rejects the step when value * 10 - digit would fall below INT64_MIN. With 19 digits,
    // "9223372036854775808" reaches exactly INT64_MIN, which is returned for "-" and rejected
    // below for "+".
    if (value < (kMin + digit) / 10) throw std::out_of_range(what);
    value = value * 10 - digit;
  }
  if (negative) return value;
  if (value == kMin) throw std::out_of_range(what);
  return -value;
}

}  // namespace

int64_t LeadingNumber(std::string_view text, const char* what) {
  const char* at = text.data();
  const char* const end = at + text.size();
  while (at < end && IsBlank(*at)) ++at;
  bool negative = false;
  if (at < end && (*at == '+' || *at == '-')) {
    negative = *at == '-';
    ++at;
  }
  // One pass; up to 18 digits cannot leave the 64-bit range.
  const char* const first = at;
  uint64_t value = 0;
  while (at < end) {
    const unsigned digit = static_cast<unsigned char>(*at) - '0';
    if (digit > 9) break;
    value = value * 10 + digit;
    ++at;
  }
  if (at == first) throw std::invalid_argument(what);
  // Leading zeros count as digits, so "0000000000000000001" goes through the checked path as well.
  if (at - first > 18) return LongNumber(first, at, negative, what);
  const auto signed_value = static_cast<int64_t>(value);
  return negative ? -signed_value : signed_value;
}

}  // namespace ozm::modules
