/*
 * Stateless helpers: half-up rounding by truncating a scaled product, local time and date texts
 * from the common clock helpers, two splitters that clear their output vector before filling it,
 * and a text-to-integer conversion that accepts the empty text.
 */
#include "internet/convert/utils.h"

#include <cmath>

#include "common/local_time.h"

namespace ozm {
namespace tevn {

const std::string Utils::_module_name = "Utils";

double Utils::DoubleRound(double value, int32_t digits) {
  const int32_t n = digits > 0 ? digits : 0;
  // Scaled one decimal past `digits`, so the last digit decides: 2.5 with 0 digits gives 25,
  // quotient 2, remainder 5, result 3.0; -2.5 gives remainder -5, so the result is -2.0.
  const double product = value * std::pow(10.0, n + 1);
  // -2^63 is exact as a double; 2^63 is the first value past the range.
  if (!(product >= -9223372036854775808.0 && product < 9223372036854775808.0)) return value;
  // The negated range test also rejects NaN, so this cast is always in range.
  const int64_t truncated = static_cast<int64_t>(product);
  int64_t quotient = truncated / 10;
  const int64_t remainder = truncated - 10 * quotient;
  if (remainder >= 5) ++quotient;
  return static_cast<double>(quotient) / std::pow(10.0, n);
}

std::string Utils::get_string_local_time() { return common::LocalTimeText(); }

std::string Utils::get_string_local_date() { return common::LocalDateText(); }

void Utils::SplitSVPtr(std::vector<std::string_view>& pieces, std::string_view text,
                       std::string_view separators) {
  pieces.clear();
  size_t begin = 0;
  // Running to text.size() lets the final piece flush without a trailing separator.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && separators.find(text[i]) == std::string_view::npos) continue;
    // Skipping when i equals begin drops empty pieces between adjacent separators.
    if (i > begin) pieces.push_back(text.substr(begin, i - begin));
    begin = i + 1;
  }
}

void Utils::SplitList(const std::string& text, std::vector<std::string>& pieces) {
  pieces.clear();
  size_t begin = 0;
  for (;;) {
    const size_t end = text.find('|', begin);
    if (end == std::string::npos) {
      // The tail is always pushed, so "a|" gives "a" and "".
      pieces.push_back(text.substr(begin));
      return;
    }
    pieces.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
}

int64_t StringToInt64(std::string text) {
  // Checked first because std::stoll throws on the empty text.
  if (text.empty()) return 0;
  return std::stoll(text);
}

}  // namespace tevn
}  // namespace ozm
