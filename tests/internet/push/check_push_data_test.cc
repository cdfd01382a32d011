// The sequence check of pushed records and factor topics as tables.
#include "internet/push/check_push_data.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ozm::tevn::CheckPushData;

TEST(CheckPushDataTest, RecordSequences) {
  struct Step {
    const char* key;
    uint64_t sequence;
    int64_t time;
    bool delta;
    int32_t expected;
  };
  const Step steps[] = {
      {"A", 1, 10, true, -1},    // first document a delta: no base
      {"A", 1, 10, false, 0},    // full record 1 accepted
      {"B", 500, 10, false, 0},  // full record 500 becomes the base
      {"A", 2, 11, true, 0},     // in sequence
      {"A", 7, 100, false, 0},   // full record out of sequence, newer: accepted
      {"A", 8, 101, true, 0},    // delta in sequence
      {"A", 10, 102, true, -1},  // gap before a delta
      {"A", 8, 101, true, -2},   // stale delta
      {"A", 5, 99, true, -2},   {"A", 3, 99, false, -2},  // full record older than the last: stale
      {"A", 3, 101, false, 0},                            // same time or newer: accepted, base 3
      {"A", 4, 101, true, 0},   {"A", 1, -1, false, 0},   // no time: always accepted
  };
  CheckPushData check({14, 17});
  for (const Step& s : steps) {
    EXPECT_EQ(check.CheckResponse(14, s.key, s.sequence, s.time, s.delta), s.expected)
        << s.key << " " << s.sequence;
  }
  // Another type keeps its own entries; an unknown type counts as lost.
  EXPECT_EQ(check.CheckResponse(17, "A", 2, 0, true), -1);
  EXPECT_EQ(check.CheckResponse(99, "A", 1, 0, false), -1);
}

TEST(CheckPushDataTest, FactorTopics) {
  CheckPushData check({});
  EXPECT_FALSE(check.CheckFactorResponse("t", 0));
  EXPECT_TRUE(check.CheckFactorResponse("t", 5));
  EXPECT_FALSE(check.CheckFactorResponse("t", 5));
  EXPECT_TRUE(check.CheckFactorResponse("t", 6));
  EXPECT_TRUE(check.CheckFactorResponse("u", 1));
}

}  // namespace
