// A public securities-information callback object for the facade's tests:
// keeps copies of the records and statuses it receives and returns every
// block with IHRVApi::FreeMemory.
//
// Threads: the slots run on the colocation client's worker (or the test's
// own thread when a test calls an adapter directly); mutex_ guards what was
// received, which the test thread reads and waits for.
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
#include "orvane/zyl/hrv_types.h"

namespace facade_test {

struct ReceivedSecurities {
  uint32_t count = 0;
  std::string bytes;  // count x 555 bytes, as delivered
};

struct ReceivedStatus {
  int32_t error_code = 0;
  int16_t msg_len = 0;
  std::string text;            // msg_len bytes at error_msg
  bool text_in_block = false;  // error_msg at byte 261, NUL behind the text
  uint16_t data_type = 0;
  uint8_t market = 0;
  std::string security_code;
};

class RecordingSecuritiesInfoSpi : public orvane::zyl::IHRVSecuritiesInfoSpi {
 public:
  void OnMDSecuritiesInfo(orvane::zyl::MDCodeTableRecord* data, uint32_t count) override {
    ReceivedSecurities copy;
    copy.count = count;
    copy.bytes.assign(reinterpret_cast<const char*>(data),
                      size_t{count} * sizeof(orvane::zyl::MDCodeTableRecord));
    orvane::zyl::IHRVApi::FreeMemory(data);
    Record([&] { securities_.push_back(copy); });
    ThrowIfAsked();
  }
  void OnStatus(orvane::zyl::RspQueryStatus* status) override {
    ReceivedStatus copy;
    copy.error_code = status->error_code;
    copy.msg_len = status->msg_len;
    const char* text = status->error_msg;
    const size_t length = copy.msg_len > 0 ? static_cast<size_t>(copy.msg_len) : 0;
    copy.text_in_block =
        text == reinterpret_cast<char*>(status) + sizeof(*status) && text[length] == '\0';
    copy.text.assign(text, length);
    copy.data_type = status->data_type;
    copy.market = status->market;
    copy.security_code.assign(status->security_code,
                              strnlen(status->security_code, sizeof(status->security_code)));
    orvane::zyl::IHRVApi::FreeMemory(status);
    Record([&] { statuses_.push_back(copy); });
    ThrowIfAsked();
  }

  // Both slots throw, after returning their block, while set.
  void set_throw(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    throw_ = on;
  }

  std::vector<ReceivedSecurities> securities() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return securities_;
  }
  std::vector<ReceivedStatus> statuses() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return statuses_;
  }
  // Waits up to `timeout` for `n` deliveries of records.
  bool WaitForSecurities(size_t n,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return securities_.size() >= n; });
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
  void ThrowIfAsked() {
    bool do_throw = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      do_throw = throw_;
    }
    if (do_throw) throw std::runtime_error("application failure");
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool throw_ = false;
  std::vector<ReceivedSecurities> securities_;
  std::vector<ReceivedStatus> statuses_;
};

}  // namespace facade_test
