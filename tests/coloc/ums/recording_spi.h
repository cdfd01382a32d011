// A UMS client callback object for the tests: records every call with the
// time it came, lets the test wait for calls, and can act like the colocation
// core (which stops the client when the logon fails).
//
// Threads: the callbacks run on the client's threads (and the test thread
// for Start and Stop); `mu_` guards the records and the waits read them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ozm/ums/obx_client.h"

namespace ums_test {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

struct Call {
  enum Kind { kServiceInfo, kError, kLog, kEvent };
  Kind kind;
  uint32_t code = 0;  // kError, kEvent
  std::string a;      // token, error text, log level, event text
  std::string b;      // service information, log text
  Clock::time_point at;
};

class RecordingSpi : public ozm::ums::OBXClientSpi {
 public:
  // Runs at the end of OnError, e.g. to stop the client as the core does.
  std::function<void()> on_error;
  std::function<void()> on_service_info;

  void OnGetServiceInfo(const std::string& token, const std::string& service_info) override {
    Record({Call::kServiceInfo, 0, token, service_info, Clock::now()});
    if (on_service_info) on_service_info();
  }
  void OnError(uint32_t code, const std::string& text) override {
    Record({Call::kError, code, text, "", Clock::now()});
    if (on_error) on_error();
  }
  void OnLog(const std::string& level, const std::string& text) override {
    Record({Call::kLog, 0, level, text, Clock::now()});
  }
  void OnEvent(uint32_t code, const std::string& text) override {
    Record({Call::kEvent, code, text, "", Clock::now()});
  }

  std::vector<Call> Calls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  std::vector<Call> Of(Call::Kind kind) const {
    std::vector<Call> out;
    for (const Call& c : Calls()) {
      if (c.kind == kind) out.push_back(c);
    }
    return out;
  }
  std::vector<uint32_t> EventCodes() const {
    std::vector<uint32_t> codes;
    for (const Call& c : Of(Call::kEvent)) codes.push_back(c.code);
    return codes;
  }
  size_t Count(Call::Kind kind, uint32_t code) const {
    size_t n = 0;
    for (const Call& c : Calls()) {
      if (c.kind == kind && (kind == Call::kServiceInfo || kind == Call::kLog || c.code == code)) {
        ++n;
      }
    }
    return n;
  }
  bool HasLog(const std::string& level, const std::string& text) const {
    for (const Call& c : Of(Call::kLog)) {
      if (c.a == level && c.b == text) return true;
    }
    return false;
  }

  bool WaitFor(const std::function<bool(const std::vector<Call>&)>& pred, Millis timeout) const {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return pred(calls_); });
  }
  // At least `n` calls of `kind` (with `code`, for errors and events).
  bool WaitForCount(Call::Kind kind, uint32_t code, size_t n, Millis timeout) const {
    return WaitFor(
        [&](const std::vector<Call>& calls) {
          size_t seen = 0;
          for (const Call& c : calls) {
            if (c.kind == kind &&
                (kind == Call::kServiceInfo || kind == Call::kLog || c.code == code)) {
              ++seen;
            }
          }
          return seen >= n;
        },
        timeout);
  }
  bool WaitForEvent(uint32_t code, size_t n, Millis timeout) const {
    return WaitForCount(Call::kEvent, code, n, timeout);
  }

 private:
  void Record(Call call) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      calls_.push_back(std::move(call));
    }
    cv_.notify_all();
  }

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Call> calls_;
};

}  // namespace ums_test
