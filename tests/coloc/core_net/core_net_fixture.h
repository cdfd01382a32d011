// The colocation client against the sim relay and UMS peer over loopback:
// a recording callback object and the fixture every test here shares.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "coloc/core/fake_components.h"
#include "coloc/core/impl.h"
#include "common/time_scale.h"
#include "ozm/wjp/ozm_api.h"
#include "ozm/wjp/ozm_spi.h"
#include "sim/loop.h"
#include "sim/relay.h"
#include "sim/ums_peer.h"
#include "wug/log.h"

namespace core_net_test {

using Millis = std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr Millis kWait{30000};

// Everything the core hands the application, in order. Any thread.
class RecordingSpi : public ozm::wjp::IOZMSpi {
 public:
  struct Event {
    uint32_t level;
    uint32_t code;
    std::string text;
  };
  struct Line {
    int32_t level;
    std::string text;  // "title | text"
  };

  explicit RecordingSpi(coloc_test::Journal* journal = nullptr) : journal_(journal) {}

  void OnLog(const int32_t& level, char* text, uint32_t len) override {
    const std::string line(text, len);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(Line{level, line});
    }
    cv_.notify_all();
    if (on_log) on_log(line);
  }
  void OnLogon(ozm::wjp::LogonResponse rsp) override {
    if (journal_ != nullptr) journal_->Add("OnLogon");
    std::lock_guard<std::mutex> lock(mutex_);
    logons_.push_back(rsp);
  }
  void OnIndicator(char* text, uint32_t len) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      indicators_.emplace_back(text, len);
    }
    cv_.notify_all();
  }
  void OnEvent(uint32_t level, uint32_t code, char* text, uint32_t len) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(Event{level, code, std::string(text, len)});
    }
    cv_.notify_all();
    if (on_event) on_event(code);
  }

  std::vector<Line> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  std::vector<Event> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::vector<ozm::wjp::LogonResponse> logons() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return logons_;
  }
  std::vector<std::string> indicators() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return indicators_;
  }
  bool WaitForIndicator(Millis timeout = kWait) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return !indicators_.empty(); });
  }
  size_t CountLine(const std::string& line) const {
    size_t n = 0;
    for (const Line& l : lines()) n += l.text == line ? 1 : 0;
    return n;
  }
  bool HasLine(const std::string& line) const { return CountLine(line) > 0; }
  // The level of the first line equal to `line`; -1 when there is none.
  int32_t LevelOf(const std::string& line) const {
    for (const Line& l : lines()) {
      if (l.text == line) return l.level;
    }
    return -1;
  }
  bool WaitForLine(const std::string& line, Millis timeout = kWait) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] {
      for (const Line& l : lines_) {
        if (l.text == line) return true;
      }
      return false;
    });
  }
  size_t CountEvent(uint32_t code) const {
    size_t n = 0;
    for (const Event& e : events()) n += e.code == code ? 1 : 0;
    return n;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
    events_.clear();
    logons_.clear();
  }

  // Called after recording, on the delivering thread.
  std::function<void(const std::string&)> on_log;
  std::function<void(uint32_t)> on_event;

 private:
  coloc_test::Journal* journal_;
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  std::vector<Line> lines_;
  std::vector<Event> events_;
  std::vector<ozm::wjp::LogonResponse> logons_;
  std::vector<std::string> indicators_;
};

// Service lists as UMS sends them.
inline std::string ServiceList(const std::string& union_type, const std::string& services) {
  return R"({"DataAuthority":{"UnionType":)" + union_type +
         R"(,"Factor":["style:value{pe;pb}"]},"AuthService":)" + services + "}";
}

// Push, query and replay, each with credentials that must never reach a log.
inline std::string AllKindsList() {
  return ServiceList(
      R"([1, 2, 23, 40])",
      R"([{"ChannelMode":"TCP","Name":"push","Instance":["p"],"Username":"svc-user",)"
      R"("Password":"svc-pass-1"},{"ChannelMode":"QTCP","Name":"query","Instance":[]},)"
      R"({"ChannelMode":"RTCP","Name":"replay","Instance":[]}])");
}

inline sim::UmsScript Answer(const std::string& service_info, const std::string& token) {
  sim::UmsScript script;
  script.service_info = service_info;
  script.token = token;
  return script;
}

inline sim::UmsScript Refusal(int32_t code, const std::string& message) {
  sim::UmsScript script;
  script.code = code;
  script.message = message;
  return script;
}

inline sim::UmsScript Silent() {
  sim::UmsScript script;
  script.reply = sim::UmsScript::Reply::kSilent;
  return script;
}

constexpr char kUser[] = "trader01";
constexpr char kPassword[] = "Secret#2024";
constexpr char kToken[] = "tk-never-logged";

// Sim relay and UMS peer on loopback, HOME in a temporary directory (the
// daily log file goes there), and the core released after every test.
class CoreNetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* home = getenv("HOME");
    saved_home_ = home != nullptr ? home : "";
    had_home_ = home != nullptr;
    char dir[] = "/tmp/zyl_core_net_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    home_ = dir;
    setenv("HOME", home_.c_str(), 1);
  }
  static void TearDownTestSuite() {
    if (had_home_) {
      setenv("HOME", saved_home_.c_str(), 1);
    } else {
      unsetenv("HOME");
    }
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }

  void SetUp() override {
    saved_console_level_ = wug::log::g_log_min_level->load();
    wug::log::g_log_min_level->store(wug::log::kDebug);
    // A build with none of the components; tests that need them use the
    // stand-ins.
    Core().SetComponentFactoriesForTesting(ozm::wjp::ComponentFactories{});
    loop_.Start();
    relay_.Register(sim::kServiceUms, &ums_);
    port_ = relay_.Start();
  }

  void TearDown() override {
    ozm::wjp::IOZMApi::Release();
    ozm::wjp::Impl::GetRef().SetComponentFactoriesForTesting(ozm::wjp::BuiltInComponentFactories());
    relay_.Register(sim::kServiceUms, nullptr);
    ums_.Stop();
    loop_.Stop();
    wug::log::g_log_min_level->store(saved_console_level_);
  }

  ozm::wjp::Cfg MakeCfg(uint64_t channel_mode = ozm::wjp::kChannelModeTcp) const {
    ozm::wjp::Cfg cfg;
    cfg.channel_mode = channel_mode;
    std::strcpy(cfg.ip, "127.0.0.1");
    cfg.port = port_;
    std::strcpy(cfg.username, kUser);
    std::strcpy(cfg.password, kPassword);
    return cfg;
  }

  void UseFakes() {
    ozm::wjp::Impl::GetRef().SetComponentFactoriesForTesting(
        coloc_test::FakeFactories(&journal_, &script_));
  }

  static ozm::wjp::Impl& Core() { return ozm::wjp::Impl::GetRef(); }

  // Init returns once the start has run; the work thread then moves the
  // state on to running.
  static bool WaitForState(int32_t state) {
    const auto deadline = Clock::now() + kWait;
    while (Core().state() != state) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(Millis(1));
    }
    return true;
  }

  static inline std::string home_;
  static inline std::string saved_home_;
  static inline bool had_home_ = false;

  // Every wait of the core and the UMS client runs at this fraction: the
  // one-second poll becomes 10 ms, the 2 s fail-over pause 20 ms. Init's
  // waits for the logon and the channels are set-up bounds and keep their
  // 30 s unless a test is about them.
  ozm::common::ScopedTimeScale scale_{0.01};
  uint32_t saved_console_level_ = wug::log::kInfo;
  coloc_test::Journal journal_;
  coloc_test::FakeScript script_;
  RecordingSpi spi_{&journal_};
  sim::Loop loop_;
  sim::UmsPeer ums_{loop_};
  sim::Relay relay_{loop_};
  uint16_t port_ = 0;
};

}  // namespace core_net_test
