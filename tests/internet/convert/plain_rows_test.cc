// ScanPlainRows: which "data" texts are taken as plain rows, and the rows
// seen in them.
#include "internet/convert/plain_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ozm::tevn::PlainRows;
using ozm::tevn::ScanPlainRows;

std::vector<std::string> Walk(const PlainRows& rows) {
  std::vector<std::string> seen;
  rows.ForEach([&](std::string_view row) {
    seen.emplace_back(row);
    return true;
  });
  return seen;
}

TEST(PlainRowsTest, TakesArraysOfTextsWithoutEscapes) {
  struct Case {
    std::string text;
    std::vector<std::string> rows;
    size_t used;
  };
  const Case cases[] = {
      {"[]", {}, 2},
      {"[ \t\r\n]", {}, 6},
      {R"(["a,1","",  "b|2"])", {"a,1", "", "b|2"}, 18},
      {"[\n\"x\"\t,\r\"y\" ] trailing", {"x", "y"}, 13},
      // Bytes the parser takes as they are: DEL, UTF-8, '/'.
      {"[\"\x7f\xc3\xa9/\"]", {"\x7f\xc3\xa9/"}, 8},
      // A row longer than the 16 bytes looked at together, the quote last.
      {R"(["0123456789abcdef0123456789abcdef"])", {"0123456789abcdef0123456789abcdef"}, 36},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    PlainRows rows;
    size_t used = 0;
    ASSERT_TRUE(ScanPlainRows(c.text.data(), c.text.size(), &rows, &used));
    EXPECT_EQ(used, c.used);
    EXPECT_EQ(rows.array, c.text.substr(0, c.used));
    EXPECT_EQ(rows.count, c.rows.size());
    EXPECT_EQ(Walk(rows), c.rows);
  }
}

TEST(PlainRowsTest, RefusesAnyOtherText) {
  const std::string cases[] = {
      "",
      " []",  // the array must start the text
      "[",
      "[\"a\"",
      "[\"a\",]",
      "[,\"a\"]",
      "[\"a\" \"b\"]",
      "[\"a\";\"b\"]",
      "[\"unterminated]",
      R"(["a\"b"])",
      R"(["\u0041"])",
      std::string("[\"a\0b\"]", 7),
      "[\"tab\there\"]",
      "[\"0123456789abcdef\x1f\"]",
      "[1]",
      "[\"a\",null]",
      "[[\"a\"]]",
      "{\"a\":\"b\"}",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    PlainRows rows;
    size_t used = 7;
    EXPECT_FALSE(ScanPlainRows(text.data(), text.size(), &rows, &used));
    EXPECT_EQ(used, 7u);
  }
}

}  // namespace
