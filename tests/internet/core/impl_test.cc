// The internet client core: start steps up to the push channel, the process
// logger with the log file and OnLog, release, task ids, the limiters.
#include "internet/core/impl.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/log_call.h"
#include "common/time_keyed_id.h"
#include "internet/core/handle_file.h"
#include "internet/core/thread_control.h"
#include "ozm/tevn/tevn_api.h"
#include "ozm/tevn/tevn_spi.h"

namespace {

namespace fs = std::filesystem;
namespace tevn = ::ozm::tevn;
using tevn::ITEVNapi;

// OnLog copies exactly len bytes of text instead of relying on a terminator. The mutex guards the
// lists because callbacks may arrive on the client's threads, and lines() hands out a copy for the
// same reason.
class RecordingSpi : public tevn::ITEVNspi {
 public:
  void OnLog(const int32_t& level, const char* text, uint32_t len) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(text, len);
    levels_.push_back(level);
    // mutex_ is still held at this point, so the process logger must not call OnLog again from
    // within this call; LineLoggedInsideOnLogGoesToTheFileOnly turns this path on.
    if (log_from_inside_) {
      // A line logged from inside OnLog must not deadlock.
      OZM_LOG_FOR("Test", wug::log::kInfo, 1, "Inside", "logged from OnLog");
    }
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // Compares whole lines, e.g. "Init check | Init push server failed!".
  bool Has(const std::string& line) {
    for (const std::string& l : lines()) {
      if (l == line) return true;
    }
    return false;
  }
  // Atomic because the test thread sets it while OnLog may run on another thread.
  std::atomic<bool> log_from_inside_{false};

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<int32_t> levels_;
};

// Zero-fills the fixed-size field, then copies at most N bytes of text into it.
template <size_t N>
void Set(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N));
}

// The smallest set of logon settings that passes Init's checks: an address, port 1, a user name
// and a password. With these Init stops at the push channel and returns -100.
tevn::Cfg ValidCfg() {
  tevn::Cfg cfg;
  Set(cfg.server_vip, "127.0.0.1");
  cfg.port = 1;
  Set(cfg.username, "u");
  Set(cfg.password, "p");
  return cfg;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class ImplTest : public ::testing::Test {
 protected:
  // HOME is pointed at a fresh temporary directory, so the settings file and the log files are
  // made there.
  void SetUp() override {
    char pattern[] = "/tmp/tevn_impl_XXXXXX";
    home_ = ::mkdtemp(pattern);
    const char* old = std::getenv("HOME");
    had_home_ = old != nullptr;
    if (had_home_) old_home_ = old;
    ::setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    // Release comes first so the client stops while HOME still names the temporary directory,
    // before that directory is deleted.
    ITEVNapi::Release();
    if (had_home_) {
      ::setenv("HOME", old_home_.c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }
  std::string TodayLog() const {
    // Today's daily log file under log/tevn_log, named with the same date form that GetDaysAgoDate
    // gives.
    return home_ + "/log/tevn_log/log_TEVN_" + tevn::HandleFile().GetDaysAgoDate(0) + ".log";
  }

  // Callback objects outlive the Release of TearDown.
  RecordingSpi spi;
  // Lets a test call Init again with another callback object after Release.
  RecordingSpi second;
  std::string home_;
  std::string old_home_;
  bool had_home_ = false;
};

TEST_F(ImplTest, NullCallbackObjectAndRepeatedInit) {
  // A null callback object is refused with -98.
  EXPECT_EQ(ITEVNapi::Init(nullptr, ValidCfg()), -98);
  // The client counts as started: a second Init gives the first one's code.
  EXPECT_EQ(ITEVNapi::Init(&spi, ValidCfg()), -98);
  // Releasing twice in a row must be harmless; the callback never gets a line because it was never
  // registered.
  ITEVNapi::Release();
  ITEVNapi::Release();
  EXPECT_TRUE(spi.lines().empty());
}

TEST_F(ImplTest, BadLogonSettingsFailAfterSettingsAndLogFile) {
  tevn::Cfg cfg = ValidCfg();
  // A server_vip of 24 characters fails the logon check with -94, after the settings file and the
  // day's log file are made.
  Set(cfg.server_vip, std::string(24, 'a'));
  EXPECT_EQ(ITEVNapi::Init(&spi, cfg), -94);
  EXPECT_TRUE(fs::exists(home_ + "/tevn_file/tevn.json"));
  EXPECT_TRUE(spi.Has("CheckLogonLegal | CheckLogonLegal server_vip is empty or over kIPMaxLen"));
  const std::string file = ReadAll(TodayLog());
  EXPECT_NE(file.find("===========TEVN start==========="), std::string::npos);
  // The same error reaches the file with the "TEVN Error" label after the start banner.
  EXPECT_NE(file.find("   TEVN Error | CheckLogonLegal | CheckLogonLegal server_vip is empty"),
            std::string::npos);
  EXPECT_EQ(ITEVNapi::Init(&spi, ValidCfg()), -94);
}

TEST_F(ImplTest, StopsAtThePushChannelOfThisBuild) {
  // Valid settings pass every check and fail at the push channel with -100. By then the settings
  // have been loaded (max_query_number 10), the Counter limit is 50, and Subscribe also returns
  // -100.
  EXPECT_EQ(ITEVNapi::Init(&spi, ValidCfg()), -100);
  EXPECT_TRUE(spi.Has("Init check | Init push server failed!"));
  EXPECT_EQ(tevn::Impl::GetInstance()->hide_cfg().max_query_number, 10);
  EXPECT_EQ(tevn::Counter::GetInstance().limit(), 50u);
  tevn::SubscribeItem item{};
  EXPECT_EQ(ITEVNapi::Subscribe(&item, 1), -100);
}

// After Release, neither a new error line nor Subscribe, which returns -99, may add anything to
// the callback's lines.
TEST_F(ImplTest, NothingReachesTheCallbackObjectAfterRelease) {
  ITEVNapi::Init(&spi, ValidCfg());
  ITEVNapi::Release();
  EXPECT_TRUE(spi.Has("Release status | Impl exit complete"));
  const size_t seen = spi.lines().size();
  OZM_LOG_FOR("Test", wug::log::kError, 1, "After", "release");
  tevn::SubscribeItem item{};
  EXPECT_EQ(ITEVNapi::Subscribe(&item, 1), -99);
  EXPECT_EQ(spi.lines().size(), seen);
  // A new Init starts the client again.
  EXPECT_EQ(ITEVNapi::Init(&second, ValidCfg()), -100);
  EXPECT_FALSE(second.lines().empty());
}

TEST_F(ImplTest, LineLoggedInsideOnLogGoesToTheFileOnly) {
  spi.log_from_inside_ = true;
  ITEVNapi::Init(&spi, ValidCfg());
  // The line logged from inside OnLog reaches the log file but never the callback object.
  for (const std::string& line : spi.lines()) EXPECT_NE(line, "Inside | logged from OnLog");
  EXPECT_NE(ReadAll(TodayLog()).find("Inside | logged from OnLog"), std::string::npos);
}

// With WriteLog false in the settings no log directory is made, yet the callback still gets its
// lines.
TEST_F(ImplTest, LogFileOffInTheSettings) {
  fs::create_directories(home_ + "/tevn_file");
  std::ofstream(home_ + "/tevn_file/tevn.json") << R"({"WriteLog": false})";
  ITEVNapi::Init(&spi, ValidCfg());
  EXPECT_FALSE(fs::exists(home_ + "/log"));
  EXPECT_TRUE(spi.Has("Init check | Init push server failed!"));
}

// Each id is TimeKey times 1000000 plus a sequence number. If a second boundary falls between the
// two key reads, the three ids may span two keys, so the attempt is retried, up to five times.
TEST(TevnTaskIdTest, ConsecutiveWithinASecondAndIncreasingAlways) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int64_t key = ozm::common::TimeKeyedIdSequence::TimeKey(std::time(nullptr));
    const int64_t a = ITEVNapi::GetTaskID();
    const int64_t b = ITEVNapi::GetTaskID();
    const int64_t c = ITEVNapi::GetTaskID();
    const int64_t key_after = ozm::common::TimeKeyedIdSequence::TimeKey(std::time(nullptr));
    ASSERT_LT(a, b);
    ASSERT_LT(b, c);
    if (key != key_after) continue;  // a second boundary: try again
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(c, a + 2);
    EXPECT_EQ(a / 1000000, key);
    return;
  }
}

TEST(TevnTaskIdTest, ClockStepsBackAndBusySeconds) {
  ozm::common::TimeKeyedIdSequence ids;
  // The first id for a key ends in 000001 and the next in 000002.
  EXPECT_EQ(ids.NextFor(1231235959), 1231235959000001);
  EXPECT_EQ(ids.NextFor(1231235959), 1231235959000002);
  // Year wrap: January sorts below December; ids go on increasing.
  EXPECT_EQ(ids.NextFor(101000000), 1231235959000003);
}

// Init(2) lets two callers in; a third CheckLimit blocks until SubCnt frees a slot and then
// returns true. Setting state to 1 before the call tells the main thread the waiter has started;
// it may not have blocked yet, but it cannot already have got through.
TEST(ThreadControlTest, LimitsWaitersAndReleasesThem) {
  tevn::ThreadControl control;
  control.Init(2);
  EXPECT_TRUE(control.CheckLimit());
  EXPECT_TRUE(control.CheckLimit());
  std::atomic<int> state{0};
  std::thread waiter([&] {
    state = 1;
    state = control.CheckLimit() ? 2 : 3;
  });
  while (state.load() == 0) std::this_thread::yield();
  EXPECT_NE(state.load(), 2);
  control.SubCnt();
  waiter.join();
  EXPECT_EQ(state.load(), 2);

  // CheckLimit may run before or after Release. Before, it blocks, because the waiter holds the
  // second slot, and Release wakes it with false; after, it gets false at once.
  std::thread stopped([&] { state = control.CheckLimit() ? 4 : 5; });
  control.Release();
  stopped.join();
  EXPECT_EQ(state.load(), 5);
  // Init on a stopped limiter starts it afresh; on a running one it changes
  // nothing.
  control.Init(1);
  EXPECT_EQ(control.count(), 0u);
  EXPECT_TRUE(control.CheckLimit());
  control.Init(5);
  EXPECT_EQ(control.count(), 1u);
}

// Counter is one object for the whole process, so the limit is saved and put back at the end for
// the other tests. An extra decrement at zero stays at 0, and with a limit of 1, IsAble is true at
// count 0 and false at count 1.
TEST(CounterTest, NeverBelowZero) {
  tevn::Counter& counter = tevn::Counter::GetInstance();
  const uint32_t limit = counter.limit();
  counter.Init(1);
  while (counter.count() > 0) --counter;
  --counter;
  EXPECT_EQ(counter.count(), 0u);
  EXPECT_TRUE(counter.IsAble());
  ++counter;
  EXPECT_FALSE(counter.IsAble());
  counter--;
  EXPECT_TRUE(counter.IsAble());
  counter.Init(limit);
}

}  // namespace
