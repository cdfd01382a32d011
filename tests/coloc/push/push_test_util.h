// Helpers of the push channel tests: a callback object that keeps copies of
// what it receives, and the record pool and output point set up around it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "coloc/core/memory_pool.h"
#include "coloc/core/output_impl.h"
#include "ozm/wjp/ozm_api.h"
#include "ozm/wjp/ozm_spi.h"

namespace push_test {

struct ReceivedKLine {
  ozm::wjp::KLine record;
  uint16_t kline_type;
};

// Keeps a copy of every record and releases the block at once, checking on
// the way that each factor's text sits right behind its record, terminated.
class CaptureSpi : public ozm::wjp::IOZMSpi {
 public:
  void OnKLine(ozm::wjp::KLine* data, uint32_t count, uint16_t kline_type) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++kline_calls_;
      for (uint32_t i = 0; i < count; ++i) {
        ReceivedKLine copy{};
        std::memcpy(&copy.record, &data[i], sizeof(ozm::wjp::KLine));
        copy.kline_type = kline_type;
        klines_.push_back(copy);
      }
    }
    ozm::wjp::IOZMApi::FreeMemory(data);
    cv_.notify_all();
  }

  void OnSnapshotDerive(ozm::wjp::MDSnapshotDerive* data, uint32_t count) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (uint32_t i = 0; i < count; ++i) {
        ozm::wjp::MDSnapshotDerive copy;
        std::memcpy(&copy, &data[i], sizeof(copy));
        derives_.push_back(copy);
      }
    }
    ozm::wjp::IOZMApi::FreeMemory(data);
    cv_.notify_all();
  }

  void OnFactor(ozm::wjp::Factor* factor) override {
    if (gate_) gate_();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const char* text = factor->data;
      const uint16_t length = factor->data_len;
      text_behind_record_ = text_behind_record_ &&
                            text == reinterpret_cast<char*>(factor) + sizeof(*factor) &&
                            text[length] == '\0';
      factors_.emplace_back(text, length);
    }
    ozm::wjp::IOZMApi::FreeMemory(factor);
    cv_.notify_all();
  }

  // Runs at the start of every OnFactor, on the delivering thread.
  void set_gate(std::function<void()> gate) { gate_ = std::move(gate); }

  std::vector<ReceivedKLine> klines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return klines_;
  }
  size_t kline_calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return kline_calls_;
  }
  std::vector<ozm::wjp::MDSnapshotDerive> derives() {
    std::lock_guard<std::mutex> lock(mutex_);
    return derives_;
  }
  std::vector<std::string> factors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return factors_;
  }
  bool text_behind_record() {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_behind_record_;
  }

  bool WaitForFactors(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return factors_.size() >= n; });
  }
  bool WaitForKLines(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return klines_.size() >= n; });
  }

 private:
  std::function<void()> gate_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<ReceivedKLine> klines_;
  size_t kline_calls_ = 0;
  std::vector<ozm::wjp::MDSnapshotDerive> derives_;
  std::vector<std::string> factors_;
  bool text_behind_record_ = true;
};

// The record pool and direct output to a CaptureSpi, for one test; every
// block handed out must be back when the test ends.
class OutputFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ozm::wjp::MemoryPool::Init());
    outstanding_before_ = ozm::wjp::MemoryPool::Stats().outstanding;
    ozm::wjp::OutputImpl::Init(&spi_, false);
  }
  void TearDown() override {
    ozm::wjp::OutputImpl::Release();
    EXPECT_EQ(ozm::wjp::MemoryPool::Stats().outstanding, outstanding_before_);
    ozm::wjp::MemoryPool::Release();
  }

  CaptureSpi spi_;
  uint64_t outstanding_before_ = 0;
};

struct Event {
  uint32_t level;
  uint32_t code;
  std::string text;
};

// The events a channel reports, in order. Any thread.
class EventLog {
 public:
  void Add(uint32_t level, uint32_t code, const std::string& text) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(Event{level, code, text});
    }
    cv_.notify_all();
  }
  std::vector<Event> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // Waits up to 5 s for the n-th event (1 first) of `code`.
  bool WaitFor(uint32_t code, size_t n = 1) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return Count(code) >= n; });
  }
  size_t CountOf(uint32_t code) {
    std::lock_guard<std::mutex> lock(mutex_);
    return Count(code);
  }
  // The events of `code`, in order.
  std::vector<Event> Of(uint32_t code) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Event> found;
    for (const Event& event : events_) {
      if (event.code == code) found.push_back(event);
    }
    return found;
  }

 private:
  size_t Count(uint32_t code) const {
    size_t n = 0;
    for (const Event& event : events_) n += event.code == code ? 1 : 0;
    return n;
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

// Sets TZ for one scope.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    const char* old = std::getenv("TZ");
    if (old != nullptr) previous_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> previous_;
};

}  // namespace push_test
