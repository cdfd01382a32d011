// Replay and query task ids.
#include "facade/task_id.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <set>
#include <thread>
#include <vector>

#include "orvane/zyl/hrv_api.h"

namespace {

using orvane::zyl::ZylTaskIdManager;

TEST(TaskIdTest, TimeKeyIsMonthDayHourMinuteSecond) {
  std::tm local{};
  local.tm_year = 2023 - 1900;
  local.tm_mon = 0;  // January
  local.tm_mday = 21;
  local.tm_hour = 9;
  local.tm_min = 30;
  local.tm_sec = 15;
  local.tm_isdst = -1;
  EXPECT_EQ(ZylTaskIdManager::TimeKey(std::mktime(&local)), 121093015);
  local.tm_mon = 11;
  local.tm_mday = 31;
  local.tm_hour = 23;
  local.tm_min = 59;
  local.tm_sec = 59;
  EXPECT_EQ(ZylTaskIdManager::TimeKey(std::mktime(&local)), 1231235959);
}

TEST(TaskIdTest, NextIdFollowsTheKeyOrTheLastId) {
  struct Case {
    int64_t last;
    int64_t key;
    int64_t next;
  };
  const Case cases[] = {
      {0, 121093015, 121093015000001},                  // first id ever
      {121093015000001, 121093015, 121093015000002},    // same second
      {121093015000002, 121093016, 121093016000001},    // next second restarts at 1
      {121093016000005, 121093015, 121093016000006},    // clock stepped back
      {1231235959000003, 101000000, 1231235959000004},  // year wrap
      {121093015999999, 121093015, 121093016000000},    // 10^6 ids in one second
      {121093016000000, 121093016, 121093016000001},    // ... and the clock catches up
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last);
    EXPECT_EQ(ZylTaskIdManager::ReplayIdAfter(c.last, c.key), c.next);
  }
}

TEST(TaskIdTest, IdsOfOneSecondCountUpAndRestartWithTheNext) {
  ZylTaskIdManager ids;
  EXPECT_EQ(ids.NextReplayId(121093015), 121093015000001);
  EXPECT_EQ(ids.NextReplayId(121093015), 121093015000002);
  EXPECT_EQ(ids.NextReplayId(121093016), 121093016000001);
  // A step back of the clock, then a year wrap: still increasing.
  EXPECT_EQ(ids.NextReplayId(121093010), 121093016000002);
  EXPECT_EQ(ids.NextReplayId(1231235959), 1231235959000001);
  EXPECT_EQ(ids.NextReplayId(101000000), 1231235959000002);
}

TEST(TaskIdTest, QueryIdsStartAtOne) {
  ZylTaskIdManager ids;
  EXPECT_EQ(ids.GetQueryTaskId(), 1u);
  EXPECT_EQ(ids.GetQueryTaskId(), 2u);
  EXPECT_EQ(ids.GetQueryTaskId(), 3u);
}

// Many threads at once, through the public function, which needs no Init:
// each thread sees its ids increase, no id is taken twice, and every id
// spells a second between the first and the last call.
TEST(TaskIdTest, GetTaskIdIsUniqueAndIncreasingAcrossThreads) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 20000;
  const int64_t key_before = ZylTaskIdManager::TimeKey(std::time(nullptr));
  std::vector<std::vector<int64_t>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&taken, t] {
      taken[t].reserve(kPerThread);
      for (int i = 0; i < kPerThread; ++i) taken[t].push_back(orvane::zyl::IHRVApi::GetTaskID());
    });
  }
  for (std::thread& thread : threads) thread.join();
  const int64_t key_after = ZylTaskIdManager::TimeKey(std::time(nullptr));

  std::set<int64_t> all;
  for (const std::vector<int64_t>& ids : taken) {
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    all.insert(ids.begin(), ids.end());
  }
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kPerThread));
  // Fewer than 10^6 ids a second here, so they spell the time (a year wrap
  // during the test would break this; it does not happen at the tests' hour).
  if (key_after >= key_before) {
    EXPECT_GE(*all.begin() / 1000000, key_before);
    EXPECT_LE(*all.rbegin() / 1000000, key_after);
  }
}

}  // namespace
