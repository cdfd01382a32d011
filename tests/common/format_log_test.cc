/*
 * Checks wug::log::_FormatLog against a table of cases, plus one test showing that an exception
 * thrown while an argument is streamed reaches the caller. Placeholders are 1-based: {n} takes the
 * n-th argument, may repeat or come in any order, and an index of 0 or above the argument count
 * prints nothing. "{{" gives one brace, and an unclosed "{" drops the rest of the format. With no
 * arguments, the text comes back unchanged, even if it contains "{1}". A null format gives an
 * empty result.
 */
#include "common/format_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/filesystem/path.hpp>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace {

// Two adjacent fixed-width fields, both full: reading the first one up to a
// NUL would run into the second.
struct FullFields {
  char first[4];
  char second[4];
};

struct Case {
  const char* what;
  std::string got;
  std::string expected;
};

TEST(FormatLogTest, FillsPlaceholdersAsTheTableSays) {
  // `first` holds no NUL, so the "[abcd]" row passes only if a char array is read no further than
  // its declared width of 4, never on into "XYZW".
  const FullFields full = {{'a', 'b', 'c', 'd'}, {'X', 'Y', 'Z', 'W'}};
  // 16 bytes holding "abc" followed by zeros: reading stops at the first NUL, giving "[abc]"
  // rather than 16 characters.
  const char padded[16] = "abc";
  const char* null_text = nullptr;
  const std::atomic<int64_t> counter{-42};
  const std::string format_text = "{2}/{1}";
  using wug::log::_FormatLog;

  // Every _FormatLog call runs while this vector is built, before any check, so a throwing row
  // would end the whole test instead of failing its own row. In the "placeholder above the count"
  // row, {3} with only two arguments is empty, which leaves two spaces in "a 1 b  c".
  const std::vector<Case> cases = {
      {"seven placeholders of mixed types",
       _FormatLog("{1}|{2}|{3}|{4}|{5}|{6}|{7}", uint8_t{65}, std::numeric_limits<int16_t>::min(),
                  std::numeric_limits<uint16_t>::max(), std::numeric_limits<int32_t>::min(),
                  std::numeric_limits<uint32_t>::max(), std::numeric_limits<int64_t>::min(),
                  std::numeric_limits<uint64_t>::max()),
       "A|-32768|65535|-2147483648|4294967295|-9223372036854775808|18446744073709551615"},
      {"repeated placeholder", _FormatLog("{1}-{1}-{2}", "x", 7), "x-x-7"},
      {"placeholders out of order", _FormatLog("{3}{2}{1}", 1, 2, 3), "321"},
      {"placeholder above the count", _FormatLog("a {1} b {3} c", 1, 2), "a 1 b  c"},
      {"placeholder 0", _FormatLog("[{0}]", 1), "[]"},
      {"placeholder 99", _FormatLog("[{99}]", 1), "[]"},
      {"doubled braces", _FormatLog("{{{1}}}", 5), "{5}"},
      {"stray closing brace", _FormatLog("a } b {1}", 1), "a } b 1"},
      {"unclosed brace drops the rest", _FormatLog("a {1} { b", 1), "a 1 "},
      {"uint8 is one raw character", _FormatLog("{1}", uint8_t{65}), "A"},
      {"doubles in default stream form", _FormatLog("{1} {2} {3}", 0.1, 1e20, 123456789.0),
       "0.1 1e+20 1.23457e+08"},
      {"full fixed-width field stops at its width", _FormatLog("[{1}]", full.first), "[abcd]"},
      {"fixed-width field stops at NUL", _FormatLog("[{1}]", padded), "[abc]"},
      {"string literal argument", _FormatLog("[{1}]", "lit"), "[lit]"},
      {"null text argument", _FormatLog("{1} and {2}", null_text, "more"), "(null) and more"},
      {"std::string argument", _FormatLog("{1}", std::string("s t r")), "s t r"},
      {"atomic int64 argument", _FormatLog("{1}", counter), "-42"},
      {"boost path quoted with & escapes",
       _FormatLog("Remove dir: {1}", boost::filesystem::path("/tmp/a\"b&c")),
       "Remove dir: \"/tmp/a&\"b&&c\""},
      {"std path quoted with & escapes", _FormatLog("{1}", std::filesystem::path("/tmp/a\"b&c")),
       "\"/tmp/a&\"b&&c\""},
      {"plain path", _FormatLog("{1}", std::filesystem::path("/tmp/a")), "\"/tmp/a\""},
      {"string format", _FormatLog(format_text, "a", "b"), "b/a"},
      {"null format with arguments", _FormatLog(static_cast<const char*>(nullptr), 1, 2), ""},
      {"empty format with arguments", _FormatLog("", 1), ""},
      {"text without arguments is unchanged", _FormatLog("Check {1} Restart"), "Check {1} Restart"},
      {"string text without arguments", _FormatLog(std::string("Connect failed")),
       "Connect failed"},
      {"null text", _FormatLog(static_cast<const char*>(nullptr)), ""},
  };
  // `what` names the failing row, since all rows share this one EXPECT.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

struct ThrowingArg {};
// Throws from inside the formatting of {1}. The OZM_LOG test in log_call_test.cc swallows this
// same kind of throw, but _FormatLog itself lets it through.
std::ostream& operator<<(std::ostream&, const ThrowingArg&) { throw std::runtime_error("boom"); }

TEST(FormatLogTest, PassesExceptionsOfAnArgumentToTheCaller) {
  EXPECT_THROW(wug::log::_FormatLog("{1}", ThrowingArg{}), std::runtime_error);
}

}  // namespace
