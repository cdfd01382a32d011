// What the replay tests share: the loopback platform (relay plus replay
// peer), the client's settings for it, a status recorder and a recording
// frame sink.
//
// Threads: the recorders are called on the client's threads and read and
// waited for on the test thread; `mu_` guards what they keep.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "modules/replay/memory_pool.h"
#include "modules/replay/replay_frame_sink.h"
#include "ozm/modules/replay/replay_service.h"
#include "ozm/modules/replay/replay_types.h"
#include "sim/loop.h"
#include "sim/relay.h"
#include "sim/replay_peer.h"

namespace replay_test {

using Millis = std::chrono::milliseconds;
using namespace std::chrono_literals;

constexpr Millis kWait = 10000ms;

inline ozm::modules::replay::ReplayService Settings(uint16_t port) {
  ozm::modules::replay::ReplayService service;
  service.sourceFrom = 1;
  service.port = port;
  std::strcpy(service.ip, "127.0.0.1");
  std::strcpy(service.username, "u1");
  std::strcpy(service.password, "p1");
  std::strcpy(service.token, "tk");
  return service;
}

inline sim::Bytes Hex(const std::string& text) {
  sim::Bytes out;
  for (size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

// The relay with the replay peer behind it, on one loop.
struct Platform {
  Platform() : relay(loop), peer(loop) {
    loop.Start();
    relay.Register(sim::kServiceReplay, &peer);
    port = relay.Start();
  }
  ~Platform() {
    relay.Register(sim::kServiceReplay, nullptr);
    peer.Stop();
  }
  sim::Loop loop;
  sim::Relay relay;
  sim::ReplayPeer peer;
  uint16_t port = 0;
};

// Records the connection states and task statuses reported.
class RecordingSpi : public ozm::modules::replay::ReplaySpi {
 public:
  struct Status {
    uint64_t task_id;
    int16_t status;
    int32_t error_code;
    std::string text;
  };
  // Runs inside OnSocketStatus, before the state is recorded.
  std::function<void(uint16_t)> during_socket_status;
  std::function<void(const Status&)> during_status;

  void OnResponseStatus(ozm::modules::replay::TaskStatus const* status) override {
    Status copy{status->task_id, status->status, status->error_code,
                std::string(status->error_msg, status->error_msg_len)};
    if (during_status) during_status(copy);
    {
      std::lock_guard<std::mutex> lock(mu_);
      statuses_.push_back(copy);
    }
    cv_.notify_all();
  }
  void OnSocketStatus(ozm::modules::replay::SocketStatus const& status) override {
    if (during_socket_status) during_socket_status(status);
    {
      std::lock_guard<std::mutex> lock(mu_);
      states_.push_back(status);
    }
    cv_.notify_all();
  }

  std::vector<uint16_t> States() const {
    std::lock_guard<std::mutex> lock(mu_);
    return states_;
  }
  std::vector<Status> Statuses() const {
    std::lock_guard<std::mutex> lock(mu_);
    return statuses_;
  }
  // Waits for the `n`-th report of `state`.
  bool WaitState(uint16_t state, size_t n = 1, Millis timeout = kWait) const {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] {
      size_t seen = 0;
      for (uint16_t s : states_) seen += s == state ? 1 : 0;
      return seen >= n;
    });
  }
  bool WaitStatuses(size_t n, Millis timeout = kWait) const {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return statuses_.size() >= n; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<uint16_t> states_;
  std::vector<Status> statuses_;
};

// Keeps a copy of every task frame and frees the block.
class RecordingSink : public ozm::modules::replay::ReplayFrameSink {
 public:
  void OnTaskFrame(char* frame, uint64_t length) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      frames_.emplace_back(frame, length);
    }
    ozm::modules::replay::MemoryPool::DeleteMemory(frame);
    cv_.notify_all();
  }
  std::vector<sim::Bytes> Frames() const {
    std::lock_guard<std::mutex> lock(mu_);
    return frames_;
  }
  bool WaitFrames(size_t n, Millis timeout = kWait) const {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return frames_.size() >= n; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<sim::Bytes> frames_;
};

}  // namespace replay_test
