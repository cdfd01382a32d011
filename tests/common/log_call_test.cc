/*
 * Tests the OZM_LOG macros by installing a CapturingLogger that records every call it receives.
 * Reporter, CReporter and FreeReport log from a member function, a static function and a free
 * function. The module name comes from a std::string or const char* `_module_name` in the
 * enclosing class, or from OZM_LOG_FOR's first argument. The tests check that a filtered call
 * evaluates none of its arguments and that the installed logger's level, not the console's,
 * decides what is logged. They also cover the stderr fallback when no logger is installed,
 * swallowing of argument exceptions, and interval gating.
 */
#include "common/log_call.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "wug/log.h"

namespace {

struct Line {
  uint32_t level;
  uint32_t code;
  std::string module;
  std::string function;
  uint32_t line;
  std::string title;
  std::string text;
};

// Guarded by a mutex so that a call from any thread is recorded whole. lines() returns a copy, so
// the test reads a stable snapshot.
class CapturingLogger : public wug::log::Logger {
 public:
  void Log(uint32_t level, uint32_t code, const std::string& module, const std::string& function,
           uint32_t line, const std::string& title, const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(Line{level, code, module, function, line, title, text});
  }
  std::vector<Line> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<Line> lines_;
};

// Counts its evaluations, to show which calls build their arguments.
int Touch(int* evaluations) {
  ++*evaluations;
  return 7;
}

struct ThrowingArg {};
std::ostream& operator<<(std::ostream&, const ThrowingArg&) { throw std::runtime_error("boom"); }

class Reporter {
 public:
  static const std::string _module_name;

  uint32_t ReportRestart(uint32_t level, int* evaluations) {
    OZM_LOG(level, 245503, "Check Restart", "state {1}", Touch(evaluations));
    // Points at the OZM_LOG line above, for comparison with the line number the macro captured.
    return __LINE__ - 1;
  }
  void ReportThrowing() { OZM_LOG(wug::log::kError, 245504, "Bad", "{1}", ThrowingArg{}); }
  void ReportGated(wug::log::IntervalLogger& gate, int* evaluations) {
    // A second call made right after the first finds the gate closed and skips both the log line
    // and the evaluation of Touch.
    OZM_LOG_GATED(gate, wug::log::kWarn, 245505, "Retry", "{1}", Touch(evaluations));
  }
};
const std::string Reporter::_module_name = "Reporter";

class CReporter {
 public:
  static const char* const _module_name;
  static void Report() { OZM_LOG(wug::log::kInfo, 1, "T", "x"); }
};
const char* const CReporter::_module_name = "CReporter";

void FreeReport(int value) {
  // A free function has no enclosing `_module_name`, so the module is passed explicitly.
  OZM_LOG_FOR("Utils", wug::log::kWarn, 245600, "Free", "v={1}", value);
}

class LogCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The console level is a process-wide global; it is saved here and restored in TearDown so
    // that tests which change it leave no trace.
    saved_console_level_ = wug::log::g_log_min_level->load();
    logger_.set_min_log_level(wug::log::kInfo);
    wug::log::Logger::InstallLogger(&logger_);
  }
  void TearDown() override {
    // Uninstalls before the fixture's `logger_` goes away.
    wug::log::Logger::InstallLogger(nullptr);
    wug::log::g_log_min_level->store(saved_console_level_);
  }

  CapturingLogger logger_;
  uint32_t saved_console_level_ = 0;
};

TEST_F(LogCallTest, FilteredCallEvaluatesNothing) {
  int evaluations = 0;
  // kDebug is below the kInfo minimum set in SetUp.
  Reporter().ReportRestart(wug::log::kDebug, &evaluations);
  EXPECT_EQ(evaluations, 0);
  EXPECT_TRUE(logger_.lines().empty());
}

TEST_F(LogCallTest, PassesModuleFunctionLineTitleAndTextToTheInstalledLogger) {
  int evaluations = 0;
  const uint32_t line = Reporter().ReportRestart(wug::log::kWarn, &evaluations);
  EXPECT_EQ(evaluations, 1);
  const std::vector<Line> lines = logger_.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, wug::log::kWarn);
  EXPECT_EQ(lines[0].code, 245503u);
  EXPECT_EQ(lines[0].module, "Reporter");
  EXPECT_EQ(lines[0].function, "ReportRestart");
  EXPECT_EQ(lines[0].line, line);
  EXPECT_EQ(lines[0].title, "Check Restart");
  EXPECT_EQ(lines[0].text, "state 7");
}

TEST_F(LogCallTest, ModuleNameMayBeACharPointerOrGivenExplicitly) {
  CReporter::Report();
  FreeReport(3);
  const std::vector<Line> lines = logger_.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].module, "CReporter");
  EXPECT_EQ(lines[0].function, "Report");
  EXPECT_EQ(lines[1].module, "Utils");
  EXPECT_EQ(lines[1].function, "FreeReport");
  EXPECT_EQ(lines[1].text, "v=3");
}

TEST_F(LogCallTest, InstalledLoggerDecidesEvenWhenConsoleWouldPass) {
  // A console threshold of kTrace would pass kWarn, but the installed logger's kError minimum
  // rejects it. The empty stderr shows that the console is not used as a fallback.
  wug::log::g_log_min_level->store(wug::log::kTrace);
  logger_.set_min_log_level(wug::log::kError);
  int evaluations = 0;
  testing::internal::CaptureStderr();
  Reporter().ReportRestart(wug::log::kWarn, &evaluations);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(evaluations, 0);
  EXPECT_TRUE(logger_.lines().empty());
}

TEST_F(LogCallTest, GoesToTheConsoleWhenNoLoggerIsInstalled) {
  wug::log::Logger::InstallLogger(nullptr);
  wug::log::g_log_min_level->store(wug::log::kInfo);
  int evaluations = 0;
  testing::internal::CaptureStderr();
  // With the console at kInfo, the kDebug call is dropped unevaluated and only the kError call
  // prints, so evaluations ends at 1.
  Reporter().ReportRestart(wug::log::kDebug, &evaluations);
  Reporter().ReportRestart(wug::log::kError, &evaluations);
  const std::string console = testing::internal::GetCapturedStderr();
  EXPECT_EQ(evaluations, 1);
  EXPECT_NE(console.find("245503 Reporter ReportRestart:"), std::string::npos) << console;
  EXPECT_NE(console.find("Check Restart | state 7"), std::string::npos) << console;
  // The only newline is the final character, so the output is exactly one line.
  EXPECT_EQ(console.find('\n'), console.size() - 1) << "one line expected: " << console;
}

TEST_F(LogCallTest, SwallowsAnExceptionFromAnArgument) {
  EXPECT_NO_THROW(Reporter().ReportThrowing());
  EXPECT_TRUE(logger_.lines().empty());
  int evaluations = 0;
  // A normal call after the swallowed throw still logs, so the failure left logging usable.
  Reporter().ReportRestart(wug::log::kError, &evaluations);
  EXPECT_EQ(logger_.lines().size(), 1u);
}

TEST_F(LogCallTest, GatedCallIsSkippedEntirelyWhenTheGateIsClosed) {
  wug::log::IntervalLogger gate(3600);
  int evaluations = 0;
  Reporter().ReportGated(gate, &evaluations);
  Reporter().ReportGated(gate, &evaluations);
  EXPECT_EQ(evaluations, 1);
  ASSERT_EQ(logger_.lines().size(), 1u);
  EXPECT_EQ(logger_.lines()[0].title, "Retry");
}

}  // namespace
