#include "common/millisecond_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/error.hpp>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/thread_group.h"
#include "common/time_scale.h"

namespace {

using ozm::common::MilliSecondTimer;
using ozm::common::ThreadGroup;

// Records what a timer reports, from the group's threads.
class TimerProbe {
 public:
  void Attach(MilliSecondTimer& timer) {
    timer.set_tick_callback([this](const boost::posix_time::ptime& now) {
      std::lock_guard<std::mutex> lock(mutex_);
      tick_times_.push_back(now);
      changed_.notify_all();
    });
    timer.set_error_callback([this](const boost::system::error_code& error) {
      std::lock_guard<std::mutex> lock(mutex_);
      errors_.push_back(error);
      changed_.notify_all();
    });
  }
  bool WaitForTicks(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30),
                             [&] { return tick_times_.size() >= count; });
  }
  bool WaitForErrors(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30),
                             [&] { return errors_.size() >= count; });
  }
  size_t ticks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return tick_times_.size();
  }
  std::vector<boost::system::error_code> errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<boost::posix_time::ptime> tick_times_;
  std::vector<boost::system::error_code> errors_;
};

// The group is declared first, so the timer is released before its io
// context; the group's destructor abandons whatever is still pending.
class MilliSecondTimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(group_.Start());
    timer_ = std::make_shared<MilliSecondTimer>(group_.GetIOService());
    probe_.Attach(*timer_);
  }
  void TearDown() override {
    group_.Stop();
    timer_.reset();
  }

  TimerProbe probe_;
  ThreadGroup group_{2};
  std::shared_ptr<MilliSecondTimer> timer_;
};

TEST_F(MilliSecondTimerTest, TicksAtOnceOnStart) {
  timer_->set_interval(60000);
  ASSERT_TRUE(timer_->Start());
  ASSERT_TRUE(probe_.WaitForTicks(1));
  EXPECT_EQ(probe_.ticks(), 1u);
  EXPECT_TRUE(probe_.errors().empty());
}

TEST_F(MilliSecondTimerTest, TicksEveryScaledInterval) {
  ozm::common::ScopedTimeScale scale(0.001);
  timer_->set_interval(30000);  // 30 ms at this scale
  ASSERT_TRUE(timer_->Start());
  EXPECT_TRUE(probe_.WaitForTicks(4));
}

TEST_F(MilliSecondTimerTest, StartWhileTickingTicksAgainAndCancelsTheOldWait) {
  timer_->set_interval(60000);
  ASSERT_TRUE(timer_->Start());
  ASSERT_TRUE(probe_.WaitForTicks(1));
  ASSERT_TRUE(timer_->Start());
  ASSERT_TRUE(probe_.WaitForTicks(2));
  ASSERT_TRUE(probe_.WaitForErrors(1));
  EXPECT_EQ(probe_.errors()[0], boost::asio::error::operation_aborted);
}

TEST_F(MilliSecondTimerTest, StopEndsTheTicks) {
  timer_->set_interval(5);
  ASSERT_TRUE(timer_->Start());
  ASSERT_TRUE(probe_.WaitForTicks(3));
  ASSERT_TRUE(timer_->Stop());
  ASSERT_TRUE(probe_.WaitForErrors(1));
  EXPECT_EQ(probe_.errors()[0], boost::asio::error::operation_aborted);
  const size_t ticks = probe_.ticks();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(probe_.ticks(), ticks);
  EXPECT_EQ(probe_.errors().size(), 1u);

  // A stopped timer can be started again.
  ASSERT_TRUE(timer_->Start());
  EXPECT_TRUE(probe_.WaitForTicks(ticks + 2));
}

// With a busy check, the timer sleeps while there is nothing to watch and
// Wake re-arms it for one full interval; a Wake on a ticking timer changes
// nothing.
TEST_F(MilliSecondTimerTest, IdleWithoutWorkUntilWoken) {
  std::atomic<bool> busy{false};
  std::atomic<int> idle_answers{0};
  timer_->set_busy_check([&] {
    const bool answer = busy.load();
    if (!answer) ++idle_answers;
    return answer;
  });
  timer_->set_interval(20);
  ASSERT_TRUE(timer_->Start());
  ASSERT_TRUE(probe_.WaitForTicks(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // five idle intervals
  EXPECT_EQ(probe_.ticks(), 1u);

  busy = true;
  const auto woken = std::chrono::steady_clock::now();
  ASSERT_TRUE(timer_->Wake());
  ASSERT_TRUE(probe_.WaitForTicks(2));
  EXPECT_GE(std::chrono::steady_clock::now() - woken, std::chrono::milliseconds(20));
  ASSERT_TRUE(timer_->Wake());
  ASSERT_TRUE(probe_.WaitForTicks(4));

  const int idle_before = idle_answers.load();
  busy = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (idle_answers.load() == idle_before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GT(idle_answers.load(), idle_before);
  const size_t ticks = probe_.ticks();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(probe_.ticks(), ticks);
  EXPECT_TRUE(probe_.errors().empty());

  // A stopped timer stays stopped when woken.
  ASSERT_TRUE(timer_->Stop());
  busy = true;
  ASSERT_TRUE(timer_->Wake());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(probe_.ticks(), ticks);
}

// An idle wait gives one tick at a deadline of its own while there is no
// work; each tick asks again, and a Wake during the wait re-arms the
// interval, ending the wait as cancelled.
TEST_F(MilliSecondTimerTest, IdleWaitTicksOnceAtItsDeadline) {
  std::atomic<int> asked{0};
  std::atomic<int64_t> next_wait{1};
  timer_->set_busy_check([] { return false; });
  timer_->set_idle_wait([&] {
    ++asked;
    return next_wait.exchange(-1);
  });
  // Each tick is followed by the question; the timer is idle once it is
  // answered.
  const auto asked_after = [&](int n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (asked.load() < n && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return asked.load();
  };
  timer_->set_interval(60000);
  ASSERT_TRUE(timer_->Start());
  // The start's tick, then the 1 ms wait's; after it, none was asked for.
  ASSERT_TRUE(probe_.WaitForTicks(2));
  ASSERT_EQ(asked_after(2), 2);
  EXPECT_TRUE(probe_.errors().empty());

  // A long wait replaced by a Wake: its tick comes one interval on.
  timer_->set_interval(1);
  next_wait = 60000;
  ASSERT_TRUE(timer_->Wake());
  ASSERT_TRUE(probe_.WaitForTicks(3));
  ASSERT_EQ(asked_after(3), 3);
  ASSERT_TRUE(timer_->Wake());
  ASSERT_TRUE(probe_.WaitForTicks(4));
  ASSERT_TRUE(probe_.WaitForErrors(1));
  EXPECT_EQ(probe_.errors()[0], boost::asio::error::operation_aborted);
  EXPECT_EQ(asked_after(4), 4);
  EXPECT_EQ(probe_.ticks(), 4u);
}

TEST(MilliSecondTimerOwnershipTest, TimerNotOwnedBySharedPtrCannotStart) {
  boost::asio::io_context io;
  MilliSecondTimer timer(io);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(timer.Start());
  EXPECT_FALSE(timer.Stop());
  const std::string console = testing::internal::GetCapturedStderr();
  EXPECT_NE(console.find("cannot be started"), std::string::npos) << console;
}

}  // namespace
