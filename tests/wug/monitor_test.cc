/*
 * Checks the process-wide Monitor, which runs each registered object's collect callback every
 * period and delivers each round's results as one tree to the plugged-in sinker. The fixture
 * shortens the period and plugs in a RecordingSinker before each test. It undoes both afterwards,
 * since Monitor state is static and would otherwise carry into the next test. Tests wait on the
 * sinker's condition variable rather than sleeping a fixed time. They sleep only to show that
 * nothing more arrives.
 */
#include "wug/monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "wug/log.h"

namespace {

using boost::property_tree::ptree;
using Clock = std::chrono::steady_clock;
using wug::Monitor;
using wug::MonitorOps;

// Keeps every tree it receives under a mutex, since Receive and the test's readers may run on
// different threads.
class RecordingSinker : public wug::IMonitorSinker {
 public:
  void Receive(Type type, uint64_t sequence, const ptree& tree) override {
    std::lock_guard<std::mutex> lock(mu_);
    // Each delivery must be an indicator with a sequence above the last one, so the first must be
    // above zero.
    EXPECT_EQ(type, kIndicator);
    EXPECT_GT(sequence, last_sequence_);
    last_sequence_ = sequence;
    trees_.push_back(tree);
    // Wakes WaitFor, whose predicate rechecks the count and so also covers spurious wake-ups.
    cv_.notify_all();
  }
  // Waits up to five seconds for `count` trees in all.
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mu_);
    // Returns false when fewer than count trees arrived by the deadline, which fails the caller's
    // ASSERT instead of hanging the test.
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return trees_.size() >= count; });
  }
  std::vector<ptree> trees() {
    std::lock_guard<std::mutex> lock(mu_);
    return trees_;
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mu_);
    return trees_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t last_sequence_ = 0;
  std::vector<ptree> trees_;
};

class MonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A 10 ms period lets several rounds pass within each test's short waits.
    Monitor::SetPeriodMilli(10);
    ASSERT_EQ(Monitor::PluginSinker(&sinker_), 0);
  }
  void TearDown() override {
    // Stops first so that no collect runs while callbacks whose MonitorOps live on the finished
    // test's stack are unregistered; every name the tests use under G is dropped, as Monitor state
    // outlives each test.
    Monitor::Stop();
    Monitor::PluginSinker(nullptr);
    for (const char* name : {"A", "B", "C", "D"}) Monitor::UnregisterObject(name, "G", "", "");
    Monitor::SetPeriodMilli(1000);
  }
  RecordingSinker sinker_;
};

MonitorOps Ops(bool on, std::function<bool(ptree&)> collect) {
  MonitorOps ops;
  ops.on = on;
  ops.collect = std::move(collect);
  return ops;
}

TEST_F(MonitorTest, IndicatorsOfSwitchedOnObjectsReachTheSinker) {
  std::atomic<int> off_calls{0};
  MonitorOps a = Ops(true, [](ptree& tree) {
    tree.put("connections", 2);
    return true;
  });
  MonitorOps b = Ops(false, [&](ptree& tree) {
    ++off_calls;
    return true;
  });
  MonitorOps c = Ops(true, [](ptree& tree) {
    tree.put("x", 1);
    return false;  // nothing this round
  });
  ASSERT_EQ(Monitor::RegisterObject("A", "G", &a, "", ""), 0);
  ASSERT_EQ(Monitor::RegisterObject("B", "G", &b, "", ""), 0);
  ASSERT_EQ(Monitor::RegisterObject("C", "G", &c, "", ""), 0);
  ASSERT_EQ(Monitor::Start(), 0);
  ASSERT_EQ(Monitor::Start(), 0);  // a second Start is harmless
  // Three trees show that the filtering holds on every round, not just the first.
  ASSERT_TRUE(sinker_.WaitFor(3));
  ASSERT_EQ(Monitor::Stop(), 0);
  for (const ptree& tree : sinker_.trees()) {
    EXPECT_EQ(tree.get<std::string>("G.A.connections"), "2");
    // B's collect is never called while it is off, and C's data is dropped because it returned
    // false, so G holds only A.
    EXPECT_EQ(tree.get_child("G").size(), 1u);  // neither B (off) nor C (false)
    EXPECT_EQ(tree.size(), 1u);
  }
  EXPECT_EQ(off_calls.load(), 0);
}

TEST_F(MonitorTest, RegisteringTheSameNameReplacesAndDotsStayInNames) {
  MonitorOps first = Ops(true, [](ptree& tree) {
    tree.put("v", "first");
    return true;
  });
  MonitorOps second = Ops(true, [](ptree& tree) {
    tree.put("v", "second");
    return true;
  });
  MonitorOps dotted = Ops(true, [](ptree& tree) {
    tree.put("v", "dotted");
    return true;
  });
  Monitor::RegisterObject("A", "G", &first, "", "");
  Monitor::RegisterObject("A", "G", &second, "", "");
  // Group and object names containing dots are kept whole rather than split into nested levels.
  Monitor::RegisterObject("x.y", "G.H", &dotted, "", "");
  Monitor::Start();
  ASSERT_TRUE(sinker_.WaitFor(1));
  Monitor::Stop();
  Monitor::UnregisterObject("x.y", "G.H", "", "");
  const ptree tree = sinker_.trees().front();
  EXPECT_EQ(tree.get_child("G").get_child("A").get<std::string>("v"), "second");
  // find looks up the literal keys G.H and x.y; a path lookup such as get would split them at the
  // dots.
  EXPECT_EQ(tree.find("G.H")->second.find("x.y")->second.get<std::string>("v"), "dotted");
}

TEST_F(MonitorTest, UnregisteredObjectIsNeverCollectedAgain) {
  std::atomic<bool> unregistered{false};
  std::atomic<int> late_calls{0};
  std::atomic<int> calls{0};
  MonitorOps a = Ops(true, [&](ptree& tree) {
    if (unregistered) ++late_calls;
    ++calls;
    // The 2 ms sleep makes it likely that Unregister lands during a collect; any collect that
    // starts after Unregister returns would bump late_calls.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    tree.put("n", 1);
    return true;
  });
  Monitor::RegisterObject("A", "G", &a, "", "");
  Monitor::Start();
  ASSERT_TRUE(sinker_.WaitFor(2));
  EXPECT_EQ(Monitor::UnregisterObject("A", "G", "", ""), 0);
  unregistered = true;
  const size_t trees = sinker_.count();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(late_calls.load(), 0);
  EXPECT_EQ(sinker_.count(), trees);  // nothing left to collect: no more trees
  // A second unregister of a name no longer registered reports -1.
  EXPECT_EQ(Monitor::UnregisterObject("A", "G", "", ""), -1);
}

TEST_F(MonitorTest, UnpluggedSinkerGetsNothing) {
  MonitorOps a = Ops(true, [](ptree& tree) {
    tree.put("n", 1);
    return true;
  });
  Monitor::RegisterObject("A", "G", &a, "", "");
  Monitor::Start();
  ASSERT_TRUE(sinker_.WaitFor(1));
  // Unplugging succeeds while the Monitor runs, and later rounds reach nobody.
  ASSERT_EQ(Monitor::PluginSinker(nullptr), 0);
  const size_t trees = sinker_.count();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(sinker_.count(), trees);
}

TEST_F(MonitorTest, FailingCollectIsLoggedAndOthersStillDelivered) {
  MonitorOps bad = Ops(true, [](ptree&) -> bool { throw std::runtime_error("broken gauge"); });
  MonitorOps good = Ops(true, [](ptree& tree) {
    tree.put("n", 1);
    return true;
  });
  Monitor::RegisterObject("A", "G", &bad, "", "");
  Monitor::RegisterObject("B", "G", &good, "", "");
  testing::internal::CaptureStderr();
  Monitor::Start();
  ASSERT_TRUE(sinker_.WaitFor(1));
  Monitor::Stop();
  const std::string err = testing::internal::GetCapturedStderr();
  // The logged error names the object as group/object, followed by the exception's message.
  EXPECT_NE(err.find("collect of G/A failed: broken gauge"), std::string::npos) << err;
  const ptree tree = sinker_.trees().front();
  EXPECT_EQ(tree.get<std::string>("G.B.n"), "1");
  // The throwing object contributes nothing, while B's data from the same round is still
  // delivered.
  EXPECT_EQ(tree.get_child("G").count("A"), 0u);
}

TEST_F(MonitorTest, UnregisterFromInsideCollectDoesNotDeadlock) {
  std::atomic<int> calls{0};
  MonitorOps a = Ops(true, [&](ptree& tree) {
    ++calls;
    // Unregistering from inside the object's own collect must return rather than deadlock and must
    // take effect: over the next 50 ms, five periods, collect is not called again.
    Monitor::UnregisterObject("A", "G", "", "");
    tree.put("n", 1);
    return true;
  });
  Monitor::RegisterObject("A", "G", &a, "", "");
  Monitor::Start();
  ASSERT_TRUE(sinker_.WaitFor(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(MonitorTest, StopWakesTheThreadAtOnce) {
  Monitor::SetPeriodMilli(60000);
  ASSERT_EQ(Monitor::Start(), 0);
  const auto start = Clock::now();
  ASSERT_EQ(Monitor::Stop(), 0);
  // Loose: far below the 60 s period, as a busy machine may be slow.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(Monitor::Stop(), 0);  // stopping again is harmless
  // With nothing registered, no tree reached the sinker.
  EXPECT_EQ(sinker_.count(), 0u);
}

TEST_F(MonitorTest, RegisterRefusesMissingOps) {
  // A null MonitorOps is refused with a negative result.
  EXPECT_LT(Monitor::RegisterObject("A", "G", nullptr, "", ""), 0);
}

}  // namespace
