// The view-based number readers agree with the standard conversions they
// stand in for.
#include "internet/convert/number_text.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using namespace ozm::tevn;

// Runs the reader and the standard conversion on the same text, and lets the standard call's
// outcome set what the reader must report. If it returns, the reader must give kOk and an equal
// value. If it throws invalid_argument, the reader must give kInvalid, and out_of_range must give
// kOutOfRange. The value is compared only on success.
template <typename T, typename Parse, typename Std>
void ExpectLikeStdWith(const std::string& text, Parse parse, Std std) {
  T value{};
  const ParseResult result = parse(text, &value);
  try {
    const auto expected = std(text);
    EXPECT_EQ(result, ParseResult::kOk) << text;
    // The cast makes the types match before comparing: std::stoi gives int, std::stold gives long
    // double. std::stoull accepts "-1" and wraps it to 18446744073709551615, so ParseUInt64 must
    // give kOk with that value too.
    EXPECT_EQ(value, static_cast<T>(expected)) << text;
  } catch (const std::invalid_argument&) {
    EXPECT_EQ(result, ParseResult::kInvalid) << text;
  } catch (const std::out_of_range&) {
    EXPECT_EQ(result, ParseResult::kOutOfRange) << text;
  }
}

// The integer readers, with nothing readable behind the text.
template <typename T, typename Std>
void ExpectLikeStd(const std::string& text, ParseResult (*parse)(std::string_view, T*, const char*),
                   Std std) {
  // The three-argument integer readers also take where the readable bytes end; nullptr tells them
  // nothing past the view may be read.
  ExpectLikeStdWith<T>(
      text, [parse](std::string_view t, T* value) { return parse(t, value, nullptr); }, std);
}

// For readers without that argument, such as ParseLongDouble.
template <typename T, typename Std>
void ExpectLikeStd(const std::string& text, ParseResult (*parse)(std::string_view, T*), Std std) {
  ExpectLikeStdWith<T>(text, parse, std);
}

TEST(NumberTextTest, AgreesWithTheStandardConversions) {
  // Leading blanks are skipped by the standard calls, and they stop at the first non-digit: "12ab"
  // must read as 12, and "1 2" as 1. Texts with no digits after blanks or a sign must be refused.
  // The rest sit at the edges of the 32-bit and 64-bit ranges, with and without leading zeros.
  const char* texts[] = {"0",
                         "12ab",
                         " -7",
                         "+5",
                         "abc",
                         " ",
                         "-",
                         "+",
                         "\t42",
                         "-0",
                         "007",
                         "1 2",
                         "2147483647",
                         "2147483648",
                         "-2147483649",
                         "9223372036854775807",
                         "9223372036854775808",
                         "-9223372036854775808",
                         "-9223372036854775809",
                         "18446744073709551615",
                         "18446744073709551616",
                         "-1",
                         "99999999999999999999999",
                         "9999999999999999999",
                         "10000000000000000000",
                         "00000000000000000000001",
                         "000000000000000000018446744073709551615",
                         "000000000000000000018446744073709551616",
                         "1844674407370955161x",
                         "-18446744073709551615",
                         "-18446744073709551616"};
  for (const char* text : texts) {
    ExpectLikeStd<int64_t>(text, &ParseInt64, [](const std::string& t) { return std::stoll(t); });
    ExpectLikeStd<uint64_t>(text, &ParseUInt64,
                            [](const std::string& t) { return std::stoull(t); });
    ExpectLikeStd<int32_t>(text, &ParseInt32, [](const std::string& t) { return std::stoi(t); });
  }
  // Digit runs of every length around the 19-digit fast path, with a tail.
  unsigned seed = 7;
  // Pseudo-random digits from a fixed seed, so every run checks the same texts.
  for (int length = 1; length <= 24; ++length) {
    for (int round = 0; round < 20; ++round) {
      // Rounds 0, 3, 6 and so on are negative.
      std::string text = round % 3 == 0 ? "-" : "";
      for (int i = 0; i < length; ++i) {
        seed = seed * 1103515245u + 12345u;
        text += static_cast<char>('0' + (seed >> 16) % 10);
      }
      // Rounds 1, 5, 9 and so on get a "|7" tail, which the readers must stop at, as in a list of
      // levels.
      if (round % 4 == 1) text += "|7";
      ExpectLikeStd<int64_t>(text, &ParseInt64, [](const std::string& t) { return std::stoll(t); });
      ExpectLikeStd<uint64_t>(text, &ParseUInt64,
                              [](const std::string& t) { return std::stoull(t); });
      // The full reader alone (the inline form takes most of these), with
      // the row behind the text readable and without.
      const std::string row = text + ",12345678,90";
      // With the row's end passed as readable, the digits and commas after the view may be read.
      // The inline and full readers must still agree on both the result and the value.
      for (const char* readable : {static_cast<const char*>(nullptr), row.data() + row.size()}) {
        int64_t inline_value = 0;
        int64_t full_value = 0;
        const std::string_view view(row.data(), text.size());
        EXPECT_EQ(ParseInt64(view, &inline_value, readable),
                  ParseInt64Full(view, &full_value, readable))
            << text;
        EXPECT_EQ(inline_value, full_value) << text;
      }
    }
  }
  // Here "" must be kInvalid, "1e99999" must be kOutOfRange, and "inf" must be read as stold reads
  // it. The blank and "x" around 0.75 are skipped or end the number.
  for (const char* text : {"1.5", " 0.75x", "-1e3", "abc", "", "1e99999", "inf"}) {
    ExpectLikeStd<long double>(text, &ParseLongDouble,
                               [](const std::string& t) { return std::stold(t); });
  }
}

}  // namespace
