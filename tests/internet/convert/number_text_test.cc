// The view-based number readers agree with the standard conversions they
// stand in for.
#include "internet/convert/number_text.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using namespace ozm::tevn;

template <typename T, typename Std>
void ExpectLikeStd(const std::string& text, ParseResult (*parse)(std::string_view, T*), Std std) {
  T value{};
  const ParseResult result = parse(text, &value);
  try {
    const auto expected = std(text);
    EXPECT_EQ(result, ParseResult::kOk) << text;
    EXPECT_EQ(value, static_cast<T>(expected)) << text;
  } catch (const std::invalid_argument&) {
    EXPECT_EQ(result, ParseResult::kInvalid) << text;
  } catch (const std::out_of_range&) {
    EXPECT_EQ(result, ParseResult::kOutOfRange) << text;
  }
}

TEST(NumberTextTest, AgreesWithTheStandardConversions) {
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
                         "99999999999999999999999"};
  for (const char* text : texts) {
    ExpectLikeStd<int64_t>(text, &ParseInt64, [](const std::string& t) { return std::stoll(t); });
    ExpectLikeStd<uint64_t>(text, &ParseUInt64,
                            [](const std::string& t) { return std::stoull(t); });
    ExpectLikeStd<int32_t>(text, &ParseInt32, [](const std::string& t) { return std::stoi(t); });
  }
  for (const char* text : {"1.5", " 0.75x", "-1e3", "abc", "", "1e99999", "inf"}) {
    ExpectLikeStd<long double>(text, &ParseLongDouble,
                               [](const std::string& t) { return std::stold(t); });
  }
}

}  // namespace
