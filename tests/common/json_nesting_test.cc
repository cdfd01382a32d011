#include "common/json_nesting.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ozm::common::JsonNestingWithinLimit;
using ozm::common::kMaxJsonNesting;

std::string Nested(size_t levels, const std::string& inner = "1") {
  std::string text;
  for (size_t i = 0; i < levels; ++i) text += i % 2 == 0 ? "[" : "{\"k\":";
  text += inner;
  for (size_t i = levels; i > 0; --i) text += (i - 1) % 2 == 0 ? "]" : "}";
  return text;
}

bool Within(const std::string& text) { return JsonNestingWithinLimit(text.data(), text.size()); }

TEST(JsonNestingTest, CountsObjectsAndArraysOutsideStringsOnly) {
  const size_t bound = kMaxJsonNesting;
  EXPECT_TRUE(Within(Nested(bound)));
  EXPECT_FALSE(Within(Nested(bound + 1)));
  EXPECT_FALSE(Within(Nested(100000)));
  EXPECT_TRUE(Within(""));
  // Siblings do not add up; closed levels are left.
  std::string siblings = "[";
  for (int i = 0; i < 4; ++i) siblings += (i > 0 ? "," : "") + Nested(bound - 1);
  EXPECT_TRUE(Within(siblings + "]"));
  // Brackets inside strings do not count, whatever comes before the quote
  // that ends the string: escaped quotes and backslashes, at every place
  // against the sixteen-byte steps of the scan.
  for (size_t pad = 0; pad < 20; ++pad) {
    SCOPED_TRACE(pad);
    const std::string lead(pad, ' ');
    const std::string in_string = "\"" + std::string(400, '[') + "\"";
    EXPECT_TRUE(Within(lead + Nested(bound, in_string)));
    EXPECT_TRUE(Within(lead + Nested(bound, R"("a\"[[[[\\")")));
    // An escaped backslash ends before the quote: the string closes there
    // and the brackets after it count.
    EXPECT_FALSE(Within(lead + R"(["x\\",)" + Nested(bound) + "]"));
    EXPECT_TRUE(Within(lead + R"(["x\",)" + std::string(bound + 1, '[') + "\"]"));
  }
  // Stray closers do not buy depth for later openers.
  EXPECT_FALSE(Within(std::string(300, ']') + Nested(bound + 1)));
}

}  // namespace
