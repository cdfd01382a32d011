// Helpers of the internet client that the record conversions, the log file,
// the usage reports and the channels share: rounding, local time texts, the
// text-to-integer conversion of record fields and two text splitters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ozm {
namespace tevn {

// Static functions only. None of the helpers below keeps state; any thread may
// call any of them at any time.
class Utils {
 public:
  static const std::string _module_name;

  Utils() = delete;

  // `value` rounded half up at the `digits`-th decimal (negative digits count
  // as 0), judged on the next decimal of the truncated product, so 1.005 with
  // 2 digits gives 1.0 and a negative value is truncated toward zero. A
  // product outside the signed 64-bit range returns the value unchanged.
  static double DoubleRound(double value, int32_t digits);

  // Local wall-clock time "YYYY-MM-DD hh:mm:ss.uuuuuu" of one clock reading.
  static std::string get_string_local_time();
  // Local date "YYYY-MM-DD".
  static std::string get_string_local_date();

  // Splits `text` at any character of `separators` into the non-empty pieces
  // between them, views into `text`. An empty separator set gives the whole
  // text as one piece; an empty text gives none.
  static void SplitSVPtr(std::vector<std::string_view>& pieces, std::string_view text,
                         std::string_view separators);

  // Splits a list field at every '|': adjacent separators give an empty
  // piece, the empty text one empty piece. The pieces are copies.
  static void SplitList(const std::string& text, std::vector<std::string>& pieces);
};

// Base-10 signed 64-bit integer as std::stoll reads it (leading blanks, sign,
// digits, the rest ignored); the empty text gives 0. Throws
// std::invalid_argument("stoll") when no number starts the text and
// std::out_of_range("stoll") outside the 64-bit range.
int64_t StringToInt64(std::string text);

}  // namespace tevn
}  // namespace ozm
