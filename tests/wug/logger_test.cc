/*
 * Tests how wug::log routes lines. Dispatch sends each line to the installed Logger, filtered by
 * that logger's own minimum level; with no logger installed, it writes to stderr, filtered by the
 * process-wide g_log_min_level. RecordingLogger keeps every line it receives so tests can inspect
 * them. LoggerTest saves the console level in SetUp, then uninstalls any logger and restores the
 * level in TearDown, so one test's changes to these process-wide slots never reach the next.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "wug/log.h"

namespace {

using wug::log::Logger;

struct LogLine {
  uint32_t level;
  uint32_t code;
  std::string module, function;
  uint32_t line;
  std::string title, text;
};

// Records each call's arguments under mu_, so several threads may log at once; lines() returns a
// copy taken under the same lock.
class RecordingLogger : public Logger {
 public:
  void Log(uint32_t level, uint32_t code, const std::string& module, const std::string& function,
           uint32_t line, const std::string& title, const std::string& text) override {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.push_back({level, code, module, function, line, title, text});
  }
  std::vector<LogLine> lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<LogLine> lines_;
};

// Restores the process-wide slots whatever a test did to them.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_level_ = wug::log::g_log_min_level->load(); }
  void TearDown() override {
    Logger::InstallLogger(nullptr);
    wug::log::g_log_min_level->store(saved_level_);
  }
  uint32_t saved_level_ = 0;
};

// A trailing newline yields no empty last element, so the count equals the number of printed
// lines.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(LoggerTest, ConsoleMinimumLevelDefaultsToInfo) {
  // saved_level_ was read before this test changed anything, so it holds the default level.
  EXPECT_EQ(saved_level_, wug::log::kInfo);
  EXPECT_EQ(wug::log::g_logger->load(), nullptr);
}

TEST_F(LoggerTest, InstalledLoggerGetsLinesAtOrAboveItsLevelAndConsoleStaysSilent) {
  RecordingLogger logger;
  logger.set_min_log_level(wug::log::kWarn);
  Logger::InstallLogger(&logger);
  EXPECT_EQ(wug::log::g_logger->load(), &logger);

  testing::internal::CaptureStderr();
  // Info is below the logger's Warn minimum and is dropped; Warn and Error pass in order. An empty
  // stderr shows the console is not written as well.
  wug::log::Dispatch(wug::log::kInfo, 1, "Mod", "Fn", 10, "title", "dropped");
  wug::log::Dispatch(wug::log::kWarn, 2, "Mod", "Fn", 11, "title", "kept");
  wug::log::Dispatch(wug::log::kError, 3, "Mod", "Fn", 12, "title", "kept too");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  auto lines = logger.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, wug::log::kWarn);
  EXPECT_EQ(lines[0].code, 2u);
  EXPECT_EQ(lines[0].module, "Mod");
  EXPECT_EQ(lines[0].function, "Fn");
  EXPECT_EQ(lines[0].line, 11u);
  EXPECT_EQ(lines[0].title, "title");
  EXPECT_EQ(lines[0].text, "kept");
  EXPECT_EQ(lines[1].text, "kept too");
}

TEST_F(LoggerTest, FallsBackToConsoleWhenNoneInstalledFilteredByConsoleLevel) {
  // With no logger installed, this console level alone decides what is printed.
  wug::log::g_log_min_level->store(wug::log::kWarn);
  testing::internal::CaptureStderr();
  wug::log::Dispatch(wug::log::kInfo, 245540, "Impl", "MonitorInit", 42, "wjp", "below minimum");
  wug::log::Dispatch(wug::log::kError, 245539, "Impl", "MonitorInit", 43, "MonitorInit",
                     "plugin monitor sinker failed");
  auto lines = SplitLines(testing::internal::GetCapturedStderr());
  ASSERT_EQ(lines.size(), 1u);
  // After the timestamp comes the level name, code, module, function:line, title, " | " and the
  // text.
  EXPECT_NE(lines[0].find(" ERROR 245539 Impl MonitorInit:43 MonitorInit | plugin monitor "
                          "sinker failed"),
            std::string::npos)
      << lines[0];
  // Starts with the local date and time: "YYYY-MM-DD hh:mm:ss.uuuuuu".
  ASSERT_GE(lines[0].size(), 26u);
  // Offsets 4, 10 and 19 hold the dash after the year, the space before the time and the dot
  // before the microseconds.
  EXPECT_EQ(lines[0][4], '-');
  EXPECT_EQ(lines[0][10], ' ');
  EXPECT_EQ(lines[0][19], '.');
}

TEST_F(LoggerTest, UninstallingReturnsToConsole) {
  RecordingLogger logger;
  Logger::InstallLogger(&logger);
  // Installing nullptr clears the slot, so Dispatch goes back to stderr.
  Logger::InstallLogger(nullptr);
  testing::internal::CaptureStderr();
  wug::log::Dispatch(wug::log::kWarn, 7, "M", "F", 1, "T", "to console");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("T | to console"), std::string::npos);
  EXPECT_TRUE(logger.lines().empty());
}

TEST_F(LoggerTest, ConcurrentConsoleLinesNeverInterleave) {
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      // Each thread writes 100 copies of its own letter, so a line with mixed letters or another
      // length would mean two writes interleaved.
      const std::string text(100, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) {
        Logger::ConsoleLog(wug::log::kWarn, t, "M", "F", i, "T", text);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  auto lines = SplitLines(testing::internal::GetCapturedStderr());
  // 8 threads x 200 lines must give exactly 1600 whole lines.
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  for (const auto& line : lines) {
    auto bar = line.find(" | ");
    ASSERT_NE(bar, std::string::npos) << line;
    std::string text = line.substr(bar + 3);
    ASSERT_EQ(text.size(), 100u) << line;
    EXPECT_EQ(text, std::string(100, text[0])) << line;
  }
}

}  // namespace
