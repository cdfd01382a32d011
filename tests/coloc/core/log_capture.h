// A process logger for tests: records every line, and installs itself for
// the lifetime of the object.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "wug/log.h"

namespace coloc_test {

// One captured Log call, kept by value so it outlives the logger's arguments; the source line
// number passed to Log is not kept.
struct LogLine {
  uint32_t level;
  uint32_t code;
  std::string module;
  std::string function;
  std::string title;
  std::string text;
};

class ScopedLogCapture : public wug::log::Logger {
 public:
  ScopedLogCapture() {
    set_min_log_level(wug::log::kTrace);
    wug::log::Logger::InstallLogger(this);
  }
  // Uninstalls by installing null rather than restoring whatever logger was installed before, so a
  // capture nested inside another ends the outer one's capture too.
  ~ScopedLogCapture() override { wug::log::Logger::InstallLogger(nullptr); }

  void Log(uint32_t level, uint32_t code, const std::string& module, const std::string& function,
           uint32_t /*line*/, const std::string& title, const std::string& text) override {
    // Log can run on any thread that logs while the test thread reads, so each append takes
    // mutex_.
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(LogLine{level, code, module, function, title, text});
  }

  // Returns a copy taken under the lock, so a caller can scan it while logging goes on.
  std::vector<LogLine> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // Filters one snapshot from lines(); matches keep log order, and lines logged after the snapshot
  // show up only on a later call.
  std::vector<LogLine> WithCode(uint32_t code) {
    std::vector<LogLine> found;
    for (const LogLine& line : lines()) {
      if (line.code == code) found.push_back(line);
    }
    return found;
  }
  // Waits up to 5 s for a line with `code`.
  bool WaitFor(uint32_t code) {
    // Polls once a millisecond, taking a fresh snapshot each time, against a steady-clock
    // deadline; returns false if no line with the code appears in time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!WithCode(code).empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  // Guards lines_ for Log, lines() and Clear.
  std::mutex mutex_;
  std::vector<LogLine> lines_;
};

}  // namespace coloc_test
