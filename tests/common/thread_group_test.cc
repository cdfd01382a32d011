#include "common/thread_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace {

using ozm::common::ThreadGroup;

// Posts `count` handlers and returns the ids of the threads that ran them.
// The state is shared with the handlers, so a handler still returning from
// its last step never touches a destroyed local.
std::set<std::thread::id> RunHandlers(ThreadGroup& group, int count) {
  struct Shared {
    std::mutex mutex;
    std::set<std::thread::id> ids;
    std::atomic<int> left{0};
    std::promise<void> all_ran;
  };
  auto shared = std::make_shared<Shared>();
  shared->left = count;
  std::future<void> all_ran = shared->all_ran.get_future();
  for (int i = 0; i < count; ++i) {
    boost::asio::post(group.GetIOService(), [shared] {
      {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->ids.insert(std::this_thread::get_id());
      }
      // Keep the handler busy briefly, so idle threads would get a share.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      if (--shared->left == 0) shared->all_ran.set_value();
    });
  }
  EXPECT_EQ(all_ran.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  std::lock_guard<std::mutex> lock(shared->mutex);
  return shared->ids;
}

TEST(ThreadGroupTest, CountBelowOneRunsOneThread) {
  for (int n : {0, -3}) {
    ThreadGroup group(n);
    EXPECT_EQ(group.thread_num(), 1);
    ASSERT_TRUE(group.Start());
    EXPECT_EQ(RunHandlers(group, 50).size(), 1u) << n;
  }
}

TEST(ThreadGroupTest, StartOfARunningGroupChangesNothing) {
  ThreadGroup group(2);
  EXPECT_TRUE(group.Start());
  EXPECT_TRUE(group.Start());
  EXPECT_LE(RunHandlers(group, 50).size(), 2u);
}

TEST(ThreadGroupTest, StopAbandonsPendingHandlersAndIsFinal) {
  ThreadGroup group(1);
  ASSERT_TRUE(group.Start());
  std::promise<void> blocked;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> late_ran{false};
  boost::asio::post(group.GetIOService(), [&] {
    blocked.set_value();
    released.wait();
  });
  boost::asio::post(group.GetIOService(), [&] { late_ran = true; });
  blocked.get_future().wait();
  std::thread stopper([&] { group.Stop(); });
  // Stop has to wait for the running handler; the queued one never runs.
  // The running one is let go only once Stop has stopped the context, or
  // the queued one would rightly run before it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!group.GetIOService().stopped() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(group.GetIOService().stopped());
  release.set_value();
  stopper.join();
  EXPECT_FALSE(late_ran.load());
  EXPECT_FALSE(group.Start());
}

TEST(ThreadGroupTest, StopFromItsOwnThreadDoesNotDeadlock) {
  auto group = std::make_unique<ThreadGroup>(2);
  ASSERT_TRUE(group->Start());
  auto stopped = std::make_shared<std::promise<void>>();
  std::future<void> done = stopped->get_future();
  ThreadGroup* raw = group.get();
  testing::internal::CaptureStderr();
  boost::asio::post(raw->GetIOService(), [raw, stopped] {
    raw->Stop();
    stopped->set_value();
  });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const std::string console = testing::internal::GetCapturedStderr();
  EXPECT_NE(console.find("Stop from own thread"), std::string::npos) << console;
  group.reset();
}

TEST(ThreadGroupTest, DestructorStopsARunningGroup) {
  std::atomic<int> ran{0};
  {
    ThreadGroup group(3);
    ASSERT_TRUE(group.Start());
    for (int i = 0; i < 10; ++i) boost::asio::post(group.GetIOService(), [&] { ++ran; });
  }
  EXPECT_LE(ran.load(), 10);
}

}  // namespace
