// The query vocabulary read directly: the server's result codes, the number
// readers of answer texts, the key texts, the factor status built from the
// cached request, and the permission sets as request validation hands them
// out.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "modules/query/cacha_impl.h"
#include "modules/query/check_param.h"
#include "modules/query/memory_pool.h"
#include "modules/query/query_utils.h"

namespace {

using ozm::modules::query::CheckParam;
using ozm::modules::query::MemoryPool;
using ozm::modules::query::QueryFactorReqData;
using ozm::modules::query::QueryUtils;

// Each server code text maps to a result code and a message through two separate lookups. The
// table checks both for every code, including that "401" and "300001" share -87 but keep different
// messages, and that any text not exactly in the table falls back to -1 with "unknow error.".
TEST(QueryUtilsTablesTest, ServerCodesGiveResultCodesAndMessages) {
  struct Case {
    const char* code;
    int32_t result;
    const char* message;
  } const cases[] = {
      {"0", 0, "success."},
      {"401", -87, "Failed to login to vud"},
      {"20001", -86, "Request parameter cannot be empty."},
      {"20002", -85, "Request parameter error."},
      {"20003", -84, "Parameter check failed."},
      {"300001", -87, "Account has been logged in."},
      {"301002", -81, "It is not a query period and cannot be queried."},
      {"301003", -94, "No query permission."},
      {"999999", -82, "Internal system error."},
      {"000000", -80, "There is not specified code in the database and code tables."},
      // The whole text is compared, never its number.
      {"00", -1, "unknow error."},
      {"0 ", -1, "unknow error."},
      {"401x", -1, "unknow error."},
      {"12345", -1, "unknow error."},
      {"", -1, "unknow error."},
  };
  // The text is printed between quotes on failure, so an empty or blank-padded code such as "0 "
  // stays visible in the report.
  for (const Case& c : cases) {
    EXPECT_EQ(QueryUtils::ConvertErrorCode(c.code), c.result) << '"' << c.code << '"';
    EXPECT_EQ(QueryUtils::ConvertErrorMsg(c.code), c.message) << '"' << c.code << '"';
  }
}

// Every reader as one function to text of its result, so one table holds
// them all.
using Reader = std::function<std::string(const std::string&)>;
// Wraps a reader of any result type into a function returning text, so integers, characters and
// floating values share one Reader type and one case table.
template <typename F>
Reader AsText(F f) {
  return [f](const std::string& text) {
    const auto value = f(text);
    // Floating results go through double, so long double prints the same way. std::to_string gives
    // six decimals, which is why an empty text reads as "0.000000".
    if constexpr (std::is_floating_point_v<decltype(value)>) {
      return std::to_string(static_cast<double>(value));
    } else {
      // Unary plus promotes uint8_t results to int, so a value such as 66 prints as digits rather
      // than as the character 'B'.
      return std::to_string(+value);
    }
  };
}

// Each reader narrows a standard conversion, and its error messages name that conversion.
// StringToInt32 reports "stol", for example, so its range limit is that of long, not of int32, and
// the uint8 and uint16 readers fail only outside the range of int.
TEST(QueryUtilsTablesTest, NumberReadersFollowTheStandardConversions) {
  const Reader int32 = AsText(QueryUtils::StringToInt32);
  const Reader int64 = AsText(QueryUtils::StringToInt64);
  const Reader uint8 = AsText(QueryUtils::StringUint8ToUint8);
  const Reader uint16 = AsText(QueryUtils::StringToUint16);
  const Reader uint32 = AsText(QueryUtils::StringToUint32);
  const Reader uint64 = AsText(QueryUtils::StringToUint64);
  const Reader dbl = AsText(QueryUtils::StringToDouble);
  const Reader ldbl = AsText(QueryUtils::StringToLongDouble);
  const Reader chr = AsText(QueryUtils::StringCharToUint8);
  // kValue compares the returned text. kInvalid and kRange expect std::invalid_argument or
  // std::out_of_range whose what() equals the expected text.
  enum Outcome { kValue, kInvalid, kRange };
  struct Case {
    const char* name;
    const Reader* reader;
    std::string text;
    Outcome outcome;
    std::string expected;  // the value's text, or the error's message
  } const cases[] = {
      // An empty text is 0 without conversion, for every reader.
      {"int32", &int32, "", kValue, "0"},
      {"int64", &int64, "", kValue, "0"},
      {"uint8", &uint8, "", kValue, "0"},
      {"uint16", &uint16, "", kValue, "0"},
      {"uint32", &uint32, "", kValue, "0"},
      {"uint64", &uint64, "", kValue, "0"},
      {"double", &dbl, "", kValue, "0.000000"},
      {"long double", &ldbl, "", kValue, "0.000000"},
      {"char", &chr, "", kValue, "0"},
      // Leading blanks and a sign pass; trailing characters are ignored.
      {"int32", &int32, "12abc", kValue, "12"},
      {"int32", &int32, "  -7", kValue, "-7"},
      {"int64", &int64, "+9223372036854775807", kValue, "9223372036854775807"},
      {"double", &dbl, " 1.5e3x", kValue, "1500.000000"},
      {"long double", &ldbl, "-0.25", kValue, "-0.250000"},
      // Narrowed to the result's width by its low bits.
      {"int32", &int32, "4294967297", kValue, "1"},
      {"uint8", &uint8, "300", kValue, "44"},
      {"uint16", &uint16, "65537", kValue, "1"},
      {"uint32", &uint32, "4294967296", kValue, "0"},
      // The unsigned conversions wrap a minus sign.
      {"uint32", &uint32, "-1", kValue, "4294967295"},
      {"uint64", &uint64, "-1", kValue, "18446744073709551615"},
      {"char", &chr, "B", kValue, "66"},
      {"char", &chr, "abc", kValue, "97"},
      // No digit: invalid argument named after the conversion.
      {"int32", &int32, "abc", kInvalid, "stol"},
      {"int64", &int64, "-", kInvalid, "stoll"},
      {"uint8", &uint8, "x1", kInvalid, "stoi"},
      {"uint16", &uint16, " ", kInvalid, "stoi"},
      {"uint32", &uint32, "+", kInvalid, "stoul"},
      {"uint64", &uint64, "z", kInvalid, "stoull"},
      {"double", &dbl, ".", kInvalid, "stod"},
      {"long double", &ldbl, "e5", kInvalid, "stold"},
      // Out of the conversion's range.
      {"int32", &int32, "9223372036854775808", kRange, "stol"},
      {"int64", &int64, "-9223372036854775809", kRange, "stoll"},
      {"uint8", &uint8, "3000000000", kRange, "stoi"},
      {"uint16", &uint16, "-2147483649", kRange, "stoi"},
      {"uint64", &uint64, "18446744073709551616", kRange, "stoull"},
      {"double", &dbl, "1e999", kRange, "stod"},
  };
  // what names the reader and the quoted input, so a failing row can be found in the report.
  for (const Case& c : cases) {
    const std::string what = std::string(c.name) + " of \"" + c.text + '"';
    switch (c.outcome) {
      case kValue:
        // Narrowed rows keep the low bits. "300" is 300 - 256 = 44 for uint8, and "4294967297" is
        // 2^32 + 1, so int32 keeps 1. "-1" through the unsigned conversion wraps to 2^32 - 1 =
        // 4294967295 for uint32.
        EXPECT_EQ((*c.reader)(c.text), c.expected) << what;
        break;
      case kInvalid:
        // A row expecting an exception fails through ADD_FAILURE when the call returns normally.
        // The result is discarded because only the throw matters.
        try {
          (*c.reader)(c.text);
          ADD_FAILURE() << what << " did not throw";
        } catch (const std::invalid_argument& e) {
          EXPECT_STREQ(e.what(), c.expected.c_str()) << what;
        }
        break;
      case kRange:
        try {
          (*c.reader)(c.text);
          ADD_FAILURE() << what << " did not throw";
        } catch (const std::out_of_range& e) {
          EXPECT_STREQ(e.what(), c.expected.c_str()) << what;
        }
        break;
    }
  }
}

// MDHash builds its key by plain concatenation, with the pointer's %p text last. In the numeric
// overload the code text comes first, then the uint8_t, then the uint16_t, so (p, 10009,
// "600000.sh", 101) gives "600000.sh" + "101" + "10009" + pointer, and zeros still print as "0".
TEST(QueryUtilsTablesTest, KeyTextsJoinTheirPartsAndThePointer) {
  int object = 0;
  const void* p = &object;
  char pointer[32];
  std::snprintf(pointer, sizeof(pointer), "%p", p);  // glibc writes "0x..." as streams do
  struct Case {
    std::string key;
    std::string expected;
  } const cases[] = {
      {QueryUtils::MDHash(p, uint16_t{10009}, "600000.sh", uint8_t{101}),
       "600000.sh10110009" + std::string(pointer)},
      {QueryUtils::MDHash(p, uint16_t{0}, "", uint8_t{0}), "00" + std::string(pointer)},
      {QueryUtils::MDHash(p, "A", "x", "f1"), "Axf1" + std::string(pointer)},
      {QueryUtils::MDHash(p, "", "", ""), std::string(pointer)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.key, c.expected);
  // The pointer text must start with "0x", the form the expected keys above are built from.
  EXPECT_EQ(std::string(pointer).rfind("0x", 0), 0u);
  // Another object, another key.
  int other = 0;
  // Keys built from identical parts differ only through the address, so the pointer is what keeps
  // keys of different objects apart.
  EXPECT_NE(QueryUtils::MDHash(&other, "A", "x", "f1"), QueryUtils::MDHash(p, "A", "x", "f1"));
}

// The status record copies the three factor names of the cached request into fixed 64-byte fields
// and appends the message after the record.
TEST(QueryUtilsTablesTest, FactorStatusFromTheCachedRequest) {
  // Each record is handed back with MemoryPool::DeleteMemory below, so the pool is initialised
  // first.
  ASSERT_TRUE(MemoryPool::Init());
  QueryFactorReqData kept;
  std::memset(kept.factor_type, 'T', sizeof(kept.factor_type));  // full, no NUL
  std::strcpy(kept.factor_sub_type, "sub");
  std::strcpy(kept.factor_name, "name");
  kept.begin_date = 20240102;
  struct Case {
    int32_t result;
    int16_t stored;  // narrowed to 16 bits
    std::string msg;
  } const cases[] = {
      {-90, -90, "Query Factor request timeout."},
      {0, 0, ""},
      {70000, 4464, "x"},
  };
  // The result is stored in an int16_t field: 70000 - 65536 = 4464, while -90 and 0 fit unchanged.
  // msg_len is the length of msg, which is 0 for the empty one.
  for (const Case& c : cases) {
    auto* status = QueryUtils::ConvertInternalStatus(10206, kept, c.result, c.msg);
    ASSERT_NE(status, nullptr);
    // A factor_type filled to all 64 bytes without a terminator is still copied whole, so the copy
    // does not rely on a NUL.
    EXPECT_EQ(std::string(status->factor_type, 64), std::string(64, 'T'));
    // Shorter names are padded with NUL bytes to the full 64, as with "sub" followed by 61 zeros.
    EXPECT_EQ(std::string(status->factor_sub_type, 64), "sub" + std::string(61, '\0'));
    EXPECT_EQ(std::string(status->factor_name, 64), "name" + std::string(60, '\0'));
    // Copies: the record is packed, its fields cannot bind to references.
    const int16_t code = status->error_code;
    const size_t length = status->msg_len;
    const char* text = status->error_msg;
    EXPECT_EQ(code, c.stored);
    EXPECT_EQ(length, c.msg.size());
    // The message text lives directly after the fixed record in the same allocation. It is
    // NUL-terminated, which the next comparison checks by reading one byte past msg_len.
    EXPECT_EQ(text, reinterpret_cast<char*>(status) + sizeof(*status));
    EXPECT_EQ(std::string(text, c.msg.size() + 1), c.msg + '\0');
    MemoryPool::DeleteMemory(status);
  }
}

// The getters return references to CheckParam's own sets. They are taken once, before any setter,
// and stay usable across both cases.
TEST(QueryUtilsTablesTest, CheckParamHandsOutItsPermissionSets) {
  CheckParam check(uint64_t{1} << 35);
  const std::unordered_set<std::string>& unions = check.GetUnionTypesPermisson();
  const std::unordered_set<std::string>& functions = check.GetThirdinfoPermission();
  EXPECT_TRUE(unions.empty());
  EXPECT_TRUE(functions.empty());
  struct Case {
    std::vector<std::string> unions;
    std::vector<std::string> functions;
    // Duplicates collapse into one element and an empty string is kept as a member, as the first
    // row shows.
    std::unordered_set<std::string> expected_unions;
    std::unordered_set<std::string> expected_functions;
  } const cases[] = {
      {{"1", "23", "1", ""}, {"F1", "F2"}, {"1", "23", ""}, {"F1", "F2"}},
      {{}, {"F3"}, {}, {"F3"}},  // each setter replaces its set whole
  };
  for (const Case& c : cases) {
    check.SetUnionTypes(c.unions);
    check.SetThirdinfoTypes(c.functions);
    // The same sets as the checks read, not copies.
    EXPECT_EQ(&check.GetUnionTypesPermisson(), &unions);
    EXPECT_EQ(&check.GetThirdinfoPermission(), &functions);
    EXPECT_EQ(unions, c.expected_unions);
    EXPECT_EQ(functions, c.expected_functions);
    // Each function id that was set passes CheckThirdinfoPermission.
    for (const std::string& id : c.expected_functions)
      EXPECT_TRUE(check.CheckThirdinfoPermission(id));
  }
  // The last row replaced the function set with {"F3"}, so "F1", which was set in the first row,
  // no longer passes.
  EXPECT_FALSE(check.CheckThirdinfoPermission("F1"));
}

}  // namespace
