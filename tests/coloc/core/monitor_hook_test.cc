/*
 * Tests MonitorHook, which gathers the status of the running service components into a property
 * tree, writes received trees to a delivery callback as indented JSON, and registers with
 * wug::Monitor only when asked to. The fixture hands the hook two callbacks: one returns the
 * current components_ at each collection, the other stores each delivered text under a mutex. The
 * last test lets the real monitor call the hook on its own thread at a short period. It then
 * restores the period and unplugs the sinker so later tests find the monitor as before.
 */
#include "coloc/core/monitor_hook.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "coloc/core/fake_components.h"
#include "log_capture.h"
#include "wug/monitor.h"

namespace {

using coloc_test::FakeHistoryEngine;
using coloc_test::FakePushSet;
using coloc_test::FakeQueryEngine;
using coloc_test::FakeScript;
using coloc_test::Journal;
using ozm::wjp::MonitorHook;
using ozm::wjp::ServiceComponents;

class MonitorHookTest : public ::testing::Test {
 protected:
  // Copies under the lock because, once the hook is registered, delivered_ is filled from the
  // monitor's thread.
  std::vector<std::string> Delivered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return delivered_;
  }

  Journal journal_;
  FakeScript script_;
  // Set before the monitor runs; read on its thread.
  ServiceComponents components_;
  std::mutex mutex_;
  std::vector<std::string> delivered_;  // guarded by mutex_
  // Declared last so that components_, mutex_ and delivered_, which its callbacks capture, are
  // already built when the hook is. Members are initialised in declaration order.
  MonitorHook hook_{[this] { return components_; },
                    [this](const std::string& text) {
                      std::lock_guard<std::mutex> lock(mutex_);
                      delivered_.push_back(text);
                    }};
};

TEST_F(MonitorHookTest, CollectsTheRunningComponentsOnly) {
  boost::property_tree::ptree tree;
  // With no component set, the collection still succeeds and adds nothing.
  EXPECT_TRUE(hook_.OnCollection(tree));
  EXPECT_TRUE(tree.empty());

  components_.push = std::make_shared<FakePushSet>(&journal_, &script_);
  components_.query = std::make_shared<FakeQueryEngine>(&journal_, &script_);
  components_.history = std::make_shared<FakeHistoryEngine>(&journal_, &script_);
  EXPECT_TRUE(hook_.OnCollection(tree));
  EXPECT_EQ(tree.get<std::string>("tcp.Status"), "kLogon");
  EXPECT_EQ(tree.get<std::string>("tcpQuery.Status"), "kConnecting");
  // The history engine adds no key, so only the push part (tcp) and the query part (tcpQuery)
  // appear.
  EXPECT_EQ(tree.size(), 2u);
}

TEST_F(MonitorHookTest, ComponentErrorIsLoggedAndEndsTheCollection) {
  coloc_test::ScopedLogCapture capture;
  script_.push_indicator_throws = true;
  components_.push = std::make_shared<FakePushSet>(&journal_, &script_);
  components_.query = std::make_shared<FakeQueryEngine>(&journal_, &script_);
  boost::property_tree::ptree tree;
  // The push indicators throw, yet OnCollection still returns true. The query component is also
  // set but adds nothing, so the error ends the whole collection rather than skipping one
  // component.
  EXPECT_TRUE(hook_.OnCollection(tree));
  EXPECT_TRUE(tree.empty());
  const auto lines = capture.WithCode(245541);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, wug::log::kError);
  EXPECT_EQ(lines[0].text, "OnCollection  catch push indicators broke");
}

TEST_F(MonitorHookTest, ReceiveDeliversIndentedJson) {
  boost::property_tree::ptree tree;
  tree.put("tcp.Status", "kLogon");
  tree.put("tcp.RecvTotalPkg", 12);
  // The tree holds the number 12 as text, so the delivered JSON shows it quoted.
  hook_.Receive(wug::IMonitorSinker::kIndicator, 1, tree);
  ASSERT_EQ(Delivered().size(), 1u);
  EXPECT_EQ(Delivered()[0],
            "{\n"
            "    \"tcp\": {\n"
            "        \"Status\": \"kLogon\",\n"
            "        \"RecvTotalPkg\": \"12\"\n"
            "    }\n"
            "}\n");
}

TEST_F(MonitorHookTest, RegistersOnlyWhenEnabled) {
  // Init(false) registers nothing, so unregistering under the hook's names fails with a negative
  // result.
  EXPECT_EQ(hook_.Init(false), 0);
  EXPECT_LT(wug::Monitor::UnregisterObject("AppHandlerImpl", "WJP", "", ""), 0);
  EXPECT_EQ(hook_.Release(false), 0);

  components_.push = std::make_shared<FakePushSet>(&journal_, &script_);
  // A 10 ms period makes the monitor collect and deliver within the polling loop below; the usual
  // 1000 ms is restored afterwards.
  wug::Monitor::SetPeriodMilli(10);
  EXPECT_EQ(hook_.Init(true), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls for the first delivery from the monitor's thread; a timeout is reported by the assertion
  // after the cleanup, so the period and sinker are restored either way.
  while (Delivered().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(hook_.Release(true), 0);
  // The hook dies with the test; the core's own lives as long as the process.
  wug::Monitor::PluginSinker(nullptr);
  wug::Monitor::SetPeriodMilli(1000);
  ASSERT_FALSE(Delivered().empty());
  EXPECT_NE(Delivered()[0].find("\"Status\": \"kLogon\""), std::string::npos);
  // Release(true) removed the registration, so unregistering again fails.
  EXPECT_LT(wug::Monitor::UnregisterObject("AppHandlerImpl", "WJP", "", ""), 0);
}

}  // namespace
