// What the securities-information tests share: a callback object that
// records what it receives, and the loopback platform (relay plus
// securities-information peer).
//
// Threads: OnMDSecuritiesInfo runs on the client's worker; `mu_` guards the
// deliveries, which the test thread reads and waits for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "coloc/core/memory_pool.h"
#include "ozm/wjp/ozm_api.h"
#include "ozm/wjp/ozm_records.h"
#include "ozm/wjp/ozm_spi.h"
#include "sim/loop.h"
#include "sim/relay.h"
#include "sim/wjs_peer.h"

namespace wjs_test {

using Millis = std::chrono::milliseconds;
using namespace std::chrono_literals;

constexpr Millis kWait = 30000ms;

struct Delivery {
  uint32_t count = 0;
  std::string bytes;  // count x 555 bytes, as delivered
  std::vector<ozm::wjp::MDCodeTableRecord> records;
};

class RecordingSecuritiesSpi : public ozm::wjp::ISecuritiesInfoSpi {
 public:
  // Runs inside the callback before the delivery is recorded, e.g. to hold
  // the worker.
  std::function<void()> during_delivery;

  void OnMDSecuritiesInfo(ozm::wjp::MDCodeTableRecord* data, uint32_t count) override {
    if (during_delivery) during_delivery();
    Delivery delivery;
    delivery.count = count;
    delivery.bytes.assign(reinterpret_cast<const char*>(data),
                          size_t{count} * sizeof(ozm::wjp::MDCodeTableRecord));
    delivery.records.assign(data, data + count);
    ozm::wjp::IOZMApi::FreeMemory(data);
    {
      std::lock_guard<std::mutex> lock(mu_);
      deliveries_.push_back(std::move(delivery));
    }
    cv_.notify_all();
  }

  // A request ended without its answer.
  void OnStatus(ozm::wjp::RspQueryStatus* status) override {
    Status copy;
    copy.error_code = status->error_code;
    copy.data_type = status->data_type;
    copy.text.assign(status->error_msg, status->msg_len);
    copy.text_in_block = status->error_msg == reinterpret_cast<char*>(status + 1) &&
                         status->error_msg[status->msg_len] == '\0';
    ozm::wjp::IOZMApi::FreeMemory(status);
    {
      std::lock_guard<std::mutex> lock(mu_);
      statuses_.push_back(std::move(copy));
    }
    cv_.notify_all();
  }

  struct Status {
    int32_t error_code = 0;
    uint16_t data_type = 0;
    std::string text;
    bool text_in_block = false;
  };
  std::vector<Status> Statuses() const {
    std::lock_guard<std::mutex> lock(mu_);
    return statuses_;
  }
  bool WaitForStatuses(size_t n, Millis timeout = kWait) const {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return statuses_.size() >= n; });
  }

  std::vector<Delivery> Deliveries() const {
    std::lock_guard<std::mutex> lock(mu_);
    return deliveries_;
  }
  bool WaitFor(size_t n, Millis timeout = kWait) const {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return deliveries_.size() >= n; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Delivery> deliveries_;
  std::vector<Status> statuses_;
};

inline ozm::wjp::SubCodeTableItem Entry(uint32_t market, const std::string& code) {
  ozm::wjp::SubCodeTableItem item{};
  item.market = market;
  std::memcpy(item.security_code, code.data(), std::min(code.size(), sizeof(item.security_code)));
  return item;
}

inline sim::WjsScript ScriptOf(sim::WjsScript::Reply reply) {
  sim::WjsScript script;
  script.reply = reply;
  return script;
}

inline std::string FieldText(const char* field, size_t width) {
  return std::string(field, strnlen(field, width));
}

// The relay on a free port of 127.0.0.1 with the securities-information
// peer behind it (service type 5).
class Platform {
 public:
  Platform() : relay_(loop_), peer_(loop_) {
    ozm::wjp::MemoryPool::Init();
    loop_.Start();
    relay_.Register(sim::kServiceSecuritiesInfo, &peer_);
    port_ = relay_.Start();
  }
  ~Platform() {
    relay_.Register(sim::kServiceSecuritiesInfo, nullptr);
    peer_.Stop();
    loop_.Stop();
  }

  sim::Relay& relay() { return relay_; }
  sim::WjsPeer& peer() { return peer_; }
  uint16_t port() const { return port_; }

 private:
  sim::Loop loop_;
  sim::Relay relay_;
  sim::WjsPeer peer_;
  uint16_t port_ = 0;
};

}  // namespace wjs_test
