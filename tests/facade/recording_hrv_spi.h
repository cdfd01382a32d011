// A public callback object for the facade's tests: keeps copies of what it
// receives, checks where the texts of factors and logon blocks lie, and
// returns every block with IHRVApi::FreeMemory.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "orvane/zyl/hrv_api.h"
#include "orvane/zyl/hrv_records.h"
#include "orvane/zyl/hrv_spi.h"

namespace facade_test {

struct ReceivedKLine {
  orvane::zyl::MDKLine record;
  uint32_t kline_type;
};

struct ReceivedFactor {
  std::string text;
  uint32_t data_size = 0;
  bool text_in_block = false;  // json_data at byte 12, NUL behind the text
};

struct ReceivedLogon {
  uint16_t mode = 0;
  uint32_t data_size = 0;
  std::string document;
  bool text_in_block = false;  // json_data at byte 14, NUL behind the text
};

struct ReceivedLine {
  int32_t level;
  std::string text;
};

class RecordingHrvSpi : public orvane::zyl::IHRVSpi {
 public:
  void OnLog(const int32_t& level, const char* text, uint32_t len) override {
    Record([&] { lines_.push_back(ReceivedLine{level, std::string(text, len)}); });
  }
  void OnLogon(orvane::zyl::LogonResponse* rsp) override {
    ThrowIfAsked(rsp);
    ReceivedLogon copy;
    copy.mode = rsp->mode;
    copy.data_size = rsp->data_size;
    const char* text = rsp->json_data;
    copy.text_in_block =
        text == reinterpret_cast<char*>(rsp) + sizeof(*rsp) && text[rsp->data_size] == '\0';
    copy.document.assign(text, rsp->data_size);
    orvane::zyl::IHRVApi::FreeMemory(rsp);
    Record([&] { logons_.push_back(copy); });
  }
  void OnIndicator(const char* /*text*/, uint32_t /*len*/) override {
    Record([&] { ++unexpected_calls_; });
  }
  void OnEvent(uint32_t, uint32_t, const char*, uint32_t) override {
    Record([&] { ++unexpected_calls_; });
  }
  void OnKLine(orvane::zyl::MDKLine* data, uint32_t count, uint32_t kline_type) override {
    ThrowIfAsked(data);
    std::vector<ReceivedKLine> copies(count);
    for (uint32_t i = 0; i < count; ++i) {
      std::memcpy(&copies[i].record, &data[i], sizeof(orvane::zyl::MDKLine));
      copies[i].kline_type = kline_type;
    }
    orvane::zyl::IHRVApi::FreeMemory(data);
    Record([&] { klines_.insert(klines_.end(), copies.begin(), copies.end()); });
  }
  void OnSnapshotDerive(orvane::zyl::MDSnapshotDerive* data, uint32_t count) override {
    ThrowIfAsked(data);
    std::vector<orvane::zyl::MDSnapshotDerive> copies(count);
    if (count > 0) std::memcpy(copies.data(), data, count * sizeof(orvane::zyl::MDSnapshotDerive));
    orvane::zyl::IHRVApi::FreeMemory(data);
    Record([&] { derives_.insert(derives_.end(), copies.begin(), copies.end()); });
  }
  void OnFactor(orvane::zyl::Factor* factor) override {
    ThrowIfAsked(factor);
    ReceivedFactor copy;
    copy.data_size = factor->data_size;
    const char* text = factor->json_data;
    copy.text_in_block = text == reinterpret_cast<char*>(factor) + sizeof(*factor) &&
                         text[factor->data_size] == '\0';
    copy.text.assign(text, strnlen(text, factor->data_size));
    orvane::zyl::IHRVApi::FreeMemory(factor);
    Record([&] { factors_.push_back(copy); });
  }
  // Every other slot keeps the default body, which frees what it receives;
  // none is reached in colocation mode.

  // The record and logon slots return their block and throw while set.
  void set_throw(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    throw_ = on;
  }

  std::vector<ReceivedKLine> klines() const { return Copy(klines_); }
  std::vector<orvane::zyl::MDSnapshotDerive> derives() const { return Copy(derives_); }
  std::vector<ReceivedFactor> factors() const { return Copy(factors_); }
  std::vector<ReceivedLogon> logons() const { return Copy(logons_); }
  std::vector<ReceivedLine> lines() const { return Copy(lines_); }
  size_t unexpected_calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return unexpected_calls_;
  }
  bool HasLine(const std::string& text) const {
    for (const ReceivedLine& line : lines()) {
      if (line.text == text) return true;
    }
    return false;
  }

  // Waits up to `timeout` for `pred()` over the records, checked under the
  // lock.
  template <typename Pred>
  bool WaitFor(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return pred(*this); });
  }
  // For WaitFor predicates, which run under the lock.
  size_t kline_count_locked() const { return klines_.size(); }
  size_t derive_count_locked() const { return derives_.size(); }
  size_t factor_count_locked() const { return factors_.size(); }
  size_t logon_count_locked() const { return logons_.size(); }
  bool has_line_locked(const std::string& text) const {
    for (const ReceivedLine& line : lines_) {
      if (line.text == text) return true;
    }
    return false;
  }

  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    klines_.clear();
    derives_.clear();
    factors_.clear();
    logons_.clear();
    lines_.clear();
    unexpected_calls_ = 0;
  }

 private:
  template <typename Fn>
  void Record(Fn&& fn) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      fn();
    }
    cv_.notify_all();
  }
  template <typename T>
  std::vector<T> Copy(const std::vector<T>& v) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return v;
  }
  // Returns the block first: the throw is the only fault.
  void ThrowIfAsked(void* block) {
    bool do_throw = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      do_throw = throw_;
    }
    if (!do_throw) return;
    orvane::zyl::IHRVApi::FreeMemory(block);
    throw std::runtime_error("application failure");
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool throw_ = false;
  std::vector<ReceivedKLine> klines_;
  std::vector<orvane::zyl::MDSnapshotDerive> derives_;
  std::vector<ReceivedFactor> factors_;
  std::vector<ReceivedLogon> logons_;
  std::vector<ReceivedLine> lines_;
  size_t unexpected_calls_ = 0;
};

}  // namespace facade_test
