// The conversion helpers as tables of cases.
#include "internet/convert/utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using ozm::tevn::StringToInt64;
using ozm::tevn::Utils;

// Positive halves are expected to round up (2.5 at 0 digits gives 3.0), but negative values move
// toward zero (-2.5 gives -2.0, and -1.256 at 2 digits gives -1.25). 1.005 is stored just below
// 1.005, so it goes down to 1.0. The 123.456 row expects a digit count of -3 to act like 0.
TEST(TevnUtilsTest, DoubleRoundTable) {
  struct Case {
    double value;
    int32_t digits;
    double expected;
  };
  const Case cases[] = {
      {1.256, 2, 1.26}, {1.25, 1, 1.3},  {-1.256, 2, -1.25},
      {-2.5, 0, -2.0},  {1.005, 2, 1.0}, {123.456, -3, 123.0},
      {0.0, 2, 0.0},    {2.5, 0, 3.0},   {12.3449, 3, 12.345},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(Utils::DoubleRound(c.value, c.digits), c.expected)
        << c.value << " with " << c.digits;
  }
}

// Huge, infinite and NaN inputs are all expected back unchanged. 9.3e17 alone still fits in int64
// (at most about 9.22e18), yet the last row also expects it back untouched.
TEST(TevnUtilsTest, DoubleRoundOutsideTheIntegerRangeReturnsTheValue) {
  const double huge = 1e300;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(Utils::DoubleRound(huge, 2), huge);
  EXPECT_EQ(Utils::DoubleRound(-huge, 0), -huge);
  EXPECT_EQ(Utils::DoubleRound(inf, 1), inf);
  EXPECT_TRUE(std::isnan(Utils::DoubleRound(nan, 1)));
  EXPECT_EQ(Utils::DoubleRound(9.3e17, 1), 9.3e17);  // x 100 leaves the range
}

// 'd' stands for a digit; every other character must match exactly.
bool MatchesPattern(const std::string& text, const std::string& pattern) {
  // A length mismatch fails at once, so a missing fractional digit or an extra character is caught
  // before any position is compared.
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (pattern[i] == 'd' ? (text[i] < '0' || text[i] > '9') : text[i] != pattern[i]) {
      return false;
    }
  }
  return true;
}

// Only the shape is checked, since the clock moves between calls. The local time text carries six
// fractional digits, and the date text holds only the date part.
TEST(TevnUtilsTest, TimeTextsHaveTheirFormats) {
  EXPECT_TRUE(MatchesPattern(Utils::get_string_local_time(), "dddd-dd-dd dd:dd:dd.dddddd"))
      << Utils::get_string_local_time();
  EXPECT_TRUE(MatchesPattern(Utils::get_string_local_date(), "dddd-dd-dd"));
}

// Leading spaces and a sign are accepted, and trailing junk ends the number ("12ab" gives 12). The
// empty text gives 0, but a lone space, a lone sign or a leading '|' throws invalid_argument. Both
// int64 limits parse exactly, and one past either end throws out_of_range.
TEST(TevnUtilsTest, StringToInt64Table) {
  struct Case {
    const char* text;
    int64_t expected;
  };
  const Case good[] = {{"", 0},
                       {"12ab", 12},
                       {" -7", -7},
                       {"+5", 5},
                       {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
                       {"9223372036854775807", std::numeric_limits<int64_t>::max()}};
  for (const Case& c : good) EXPECT_EQ(StringToInt64(c.text), c.expected) << c.text;

  for (const char* text : {"abc", " ", "-", "|3"}) {
    EXPECT_THROW(StringToInt64(text), std::invalid_argument) << text;
  }
  for (const char* text : {"12345678901234567890", "-9223372036854775809"}) {
    EXPECT_THROW(StringToInt64(text), std::out_of_range) << text;
  }
}

TEST(TevnUtilsTest, SplitSVPtrDropsEmptyPieces) {
  struct Case {
    const char* text;
    const char* separators;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"a,,b,", ",", {"a", "b"}},       {",,,", ",", {}},     {"abc", ",;", {"abc"}}, {"", ",", {}},
      {"a;b,c", ",;", {"a", "b", "c"}}, {"a,b", "", {"a,b"}},
  };
  for (const Case& c : cases) {
    // Seeded with a stale entry, so each row also proves that the call replaces earlier contents.
    std::vector<std::string_view> pieces{"stale"};
    // The views point into this string, so it must outlive the comparison below; a temporary would
    // leave them dangling.
    const std::string text = c.text;
    Utils::SplitSVPtr(pieces, text, c.separators);
    EXPECT_EQ(std::vector<std::string>(pieces.begin(), pieces.end()), c.expected) << c.text;
  }
}

// Unlike SplitSVPtr, empty pieces stay. A trailing '|' adds a final empty piece and the empty text
// gives one empty piece, so n separators give n + 1 pieces in every row.
TEST(TevnUtilsTest, SplitListKeepsEmptyPieces) {
  struct Case {
    const char* text;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"1||3|", {"1", "", "3", ""}},
      {"", {""}},
      {"42", {"42"}},
      {"|", {"", ""}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> pieces{"stale"};
    Utils::SplitList(c.text, pieces);
    EXPECT_EQ(pieces, c.expected) << c.text;
  }
}

}  // namespace
