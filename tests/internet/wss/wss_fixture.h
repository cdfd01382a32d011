// The sim gateway on loopback TLS, a temporary HOME holding the test CA, and
// a handler that records what a connection hands its owner.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "coloc/core/log_capture.h"
#include "common/time_scale.h"
#include "internet/core/wss_client.h"
#include "sim/temp_home.h"
#include "sim/test_pki.h"
#include "sim/wss_gateway.h"

namespace wss_test {

using namespace std::chrono_literals;

class RecordingHandler : public ozm::tevn::WssConnectConnHandler {
 public:
  void OnMessage(const std::string& payload) override {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(payload);
    cv_.notify_all();
  }
  void OnClose() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++closes_;
    cv_.notify_all();
  }
  void HandleHeartbeat(const std::string& payload) override {
    std::lock_guard<std::mutex> lock(mutex_);
    pongs_.push_back(payload);
    cv_.notify_all();
  }

  bool WaitForMessages(size_t n) {
    return Wait([&] { return messages_.size() >= n; });
  }
  bool WaitForCloses(int n) {
    return Wait([&] { return closes_ >= n; });
  }
  bool WaitForPongs(size_t n) {
    return Wait([&] { return pongs_.size() >= n; });
  }

  std::vector<std::string> messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  std::vector<std::string> pongs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pongs_;
  }
  int closes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return closes_;
  }

 private:
  template <typename Pred>
  bool Wait(Pred&& pred) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, 30s, pred);
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> messages_;
  std::vector<std::string> pongs_;
  int closes_ = 0;
};

class GatewayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = gateway_.Listen("127.0.0.1");
    ASSERT_NE(port_, 0);
  }

  std::string Url(const std::string& host = "127.0.0.1", bool push = true) const {
    return "wss://" + host + ":" + std::to_string(port_) +
           (push ? "/ozm/raz/push" : "/ozm/raz/query");
  }

  // Waits for the gateway to have `n` open connections; the last one's id.
  uint64_t WaitForOpenConnection(size_t n) {
    EXPECT_TRUE(gateway_.WaitForOpen(n, 30s));
    const auto connections = gateway_.Connections();
    return connections.empty() ? 0 : connections.back().id;
  }

  // The tests connect once where the library would try again: one attempt
  // gets 30 s for its TCP, TLS and WebSocket handshakes on a busy machine.
  ozm::common::ScopedTimeScale patient_set_up_{30.0, ozm::common::DurationKind::kSetUp};
  coloc_test::ScopedLogCapture log_;
  sim::TempHome home_{sim::TestPki::Shared().ca_pem};
  sim::WssGateway gateway_;
  uint16_t port_ = 0;
};

}  // namespace wss_test
