// What the core does without a UMS: task ids, event names, the version, and
// the lifecycle calls that need no logon.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "coloc/core/events.h"
#include "coloc/core/impl.h"
#include "log_capture.h"
#include "ozm/wjp/ozm_api.h"

namespace {

using ozm::wjp::Impl;
using ozm::wjp::IOZMApi;

// The same clock as the core: time() may lag the system clock by a tick.
int64_t LocalKeyNow() {
  // Packs month, day, hour, minute and second into two decimal digits each, month highest and year
  // dropped. Keys therefore compare like times within one year.
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  localtime_r(&now, &local);
  return (local.tm_mon + 1) * int64_t{100000000} + local.tm_mday * int64_t{1000000} +
         local.tm_hour * int64_t{10000} + local.tm_min * int64_t{100} + local.tm_sec;
}

// Every case fits max(key * 1000000 + 1, last + 1). For example, last 101000000999999 with key
// 101000000 gives last + 1 = 101000001000000, so the counter spills into the next second's key.
TEST(ImplTaskIdTest, NextIdFollowsTheClockButNeverGoesBack) {
  struct Case {
    const char* what;
    int64_t last;
    int64_t key;
    int64_t expected;
  };
  const Case cases[] = {
      {"first id of the process", 0, 1231235959, 1231235959000001},
      {"same second", 1231235959000001, 1231235959, 1231235959000002},
      {"next second", 1231235959000002, 1231235960, 1231235960000001},
      {"a million ids in one second spill over", 101000000999999, 101000000, 101000001000000},
      {"clock stepped back", 102000000000007, 101000000, 102000000000008},
      {"year wrap", 1231235959000005, 101000000, 1231235959000006},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Impl::TaskIdAfter(c.last, c.key), c.expected) << c.what;
  }
}

TEST(ImplTaskIdTest, IdsSpellTheLocalTimeAndNeedNoInit) {
  // Reading the clock on both sides bounds the id's key part, id / 1000000, from below and above.
  const int64_t before = LocalKeyNow();
  const int64_t id = IOZMApi::GetTaskID();
  const int64_t after = LocalKeyNow();
  // Never behind the clock. Ahead of it only by what this process already
  // took within the second (a fresh process takes the second's first id).
  EXPECT_GE(id / 1000000, before);
  // Ids taken earlier by other tests or repeats can push the counter ahead of the clock. The upper
  // bound is therefore checked only when this test runs alone and once.
  if (::testing::GTEST_FLAG(repeat) == 1 &&
      ::testing::UnitTest::GetInstance()->test_to_run_count() == 1) {
    EXPECT_LE(id / 1000000, after);
  }
  // A second call must give a larger id even within the same second.
  EXPECT_GT(IOZMApi::GetTaskID(), id);
}

TEST(ImplTaskIdTest, StrictlyIncreasingAcrossThreads) {
  // 8 threads times 20000 ids make 160000 calls contending for the shared counter.
  constexpr int kThreads = 8;
  constexpr int kPerThread = 20000;
  std::vector<std::vector<int64_t>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread writes only its own vector, and the outer vector is sized beforehand and never
    // grows, so no lock is needed.
    threads.emplace_back([&taken, t] {
      taken[t].reserve(kPerThread);
      for (int i = 0; i < kPerThread; ++i) taken[t].push_back(IOZMApi::GetTaskID());
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<int64_t> all;
  for (const auto& ids : taken) {
    // greater_equal finds any neighbouring pair that does not strictly increase, so end() means
    // this thread saw strictly rising ids.
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end(), std::greater_equal<int64_t>()), ids.end());
    all.insert(ids.begin(), ids.end());
  }
  // The set drops duplicates, so a size of exactly 160000 shows that no id went to two threads.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kPerThread));
}

TEST(ImplEventTest, CodesAndLevelsHaveTheirNames) {
  // The index is the code: 0 to 13 have names, and 14, one past the last code, maps back to
  // "kNone".
  const char* const expected[] = {
      "kNone",
      "kUMSConnectSuccess",
      "kUMSConnectFailed",
      "kUMSLogonSuccess",
      "kUMSLogonFailed",
      "kUMSHeartbeatTimeout",
      "kChannelTCPInitSuccess",
      "kChannelTCPInitFailed",
      "kChannelTCPConnectSuccess",
      "kChannelTCPConnectFailed",
      "kChannelTCPLogonSuccess",
      "kChannelTCPLogonFailed",
      "kChannelTCPSessionClosed",
      "kChannelTCPHeartbeatTimeout",
      "kNone",
  };
  for (uint32_t code = 0; code < sizeof(expected) / sizeof(expected[0]); ++code) {
    EXPECT_STREQ(ozm::wjp::EventCodeName(code), expected[code]) << code;
  }
  EXPECT_EQ(static_cast<uint32_t>(ozm::wjp::EventCode::kChannelTCPHeartbeatTimeout), 13u);
  // Levels 0 to 3 have names; 4 is past the end and also maps to "kNone".
  EXPECT_STREQ(ozm::wjp::EventLevelName(0), "kNone");
  EXPECT_STREQ(ozm::wjp::EventLevelName(1), "kInfo");
  EXPECT_STREQ(ozm::wjp::EventLevelName(2), "kWarn");
  EXPECT_STREQ(ozm::wjp::EventLevelName(3), "kError");
  EXPECT_STREQ(ozm::wjp::EventLevelName(4), "kNone");
}

TEST(ImplApiTest, VersionAndUnsupportedQueryNeedNoState) {
  const char* version = IOZMApi::GetVersion();
  EXPECT_STREQ(version, "V4.2.0.230121-rc3.5-QOVU");
  // The same pointer comes back on every call.
  EXPECT_EQ(IOZMApi::GetVersion(), version);
  ozm::wjp::Req30AvgVolume req{};
  // Returns -100 even with no core started.
  EXPECT_EQ(IOZMApi::Query30AvgVolume(nullptr, req), -100);
}

TEST(ImplApiTest, InitWithoutCallbackObjectChangesNothing) {
  coloc_test::ScopedLogCapture capture;
  const int32_t state = Impl::GetRef().state();
  ozm::wjp::Cfg cfg;
  // A null spi makes Init return -97, leave the state unchanged and log an error under "Check
  // Init".
  EXPECT_EQ(IOZMApi::Init(nullptr, cfg), -97);
  EXPECT_EQ(Impl::GetRef().state(), state);
  bool logged = false;
  for (const auto& line : capture.lines()) {
    logged |= line.level == wug::log::kError && line.title == "Check Init" &&
              line.text == "Failure to init, because spi is nullptr";
  }
  EXPECT_TRUE(logged);
}

// The first Release of a process whose core never started. Runs in a child
// process of its own: only there is the core still new, whatever ran before
// in this one (other tests, earlier repeats).
void ReleaseWithoutInitInAFreshProcess() {
  // Failures are gathered in ok rather than asserted, because only the child's exit code reaches
  // the parent.
  coloc_test::ScopedLogCapture capture;
  bool ok = Impl::GetRef().state() == Impl::kStateNew;
  IOZMApi::Release();
  ok = ok && Impl::GetRef().state() == Impl::kStateReleased;
  std::vector<std::string> texts;
  for (const auto& line : capture.lines()) texts.push_back(line.title + " | " + line.text);
  const std::vector<std::string> in_order = {
      "Release | Begin to release wjp",
      "wjp | ReleaseService start",
      "wjp | ReleaseService end",
      "Release | Release wjp successfully",
  };
  // Each search starts from the previous match, so the four lines must appear in this order, with
  // other lines allowed between them.
  auto at = texts.begin();
  for (const std::string& line : in_order) {
    at = std::find(at, texts.end(), line);
    if (at == texts.end()) {
      std::fprintf(stderr, "missing line: %s\n", line.c_str());
      ok = false;
      break;
    }
  }

  capture.Clear();
  // A second Release logs a single line and does not rerun the stop sequence.
  IOZMApi::Release();
  const auto lines = capture.lines();
  ok = ok && lines.size() == 1 && lines[0].text == "wjp haven been released";
  // The capture is still the process logger: Release uninstalls only itself.
  ok = ok && wug::log::g_logger->load() == &capture;
  std::fflush(stderr);
  // The outcome becomes the child's exit code, 0 meaning success.
  std::exit(ok ? 0 : 1);
}

TEST(ImplApiTest, ReleaseWithoutInitRunsTheStopSequenceOnce) {
  // The threadsafe style re-executes the test binary for the child, so the core there starts new
  // instead of inheriting this process's state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ReleaseWithoutInitInAFreshProcess(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
