// The internet client's daily log file, under a temporary home directory,
// with the date and the disk space taken through the manager's seams.
#include "internet/core/log_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "coloc/core/log_capture.h"
#include "common/time_scale.h"
#include "internet/core/handle_file.h"

namespace {

namespace fs = std::filesystem;
using coloc_test::ScopedLogCapture;
using ozm::tevn::HandleFile;
using ozm::tevn::LogManager;

// Shared between the test thread and the manager's threads that call FakeToday, hence the mutex.
std::mutex g_date_mutex;
std::string g_date;

// Installed as the manager's date source; changing g_date with SetFakeToday passes for midnight.
std::string FakeToday() {
  std::lock_guard<std::mutex> lock(g_date_mutex);
  return g_date;
}

void SetFakeToday(const std::string& date) {
  std::lock_guard<std::mutex> lock(g_date_mutex);
  g_date = date;
}

// Reports 900000 of 1000000 blocks free, 90%, so the disk check never stops writing whatever the
// real disk holds.
bool PlentyOfSpace(const std::string&, LogManager::DiskSpace* space) {
  space->block_size = 4096;
  space->total_blocks = 1000000;
  space->free_blocks = 900000;
  return true;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// LogManager is one object for the process, so SetUp installs the test sources each time and
// TearDown releases it and resets them to nullptr, letting later code see the real clock and disk.
class LogManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tevn_log_XXXXXX";
    home_ = ::mkdtemp(pattern);
    const char* old = std::getenv("HOME");
    had_home_ = old != nullptr;
    if (had_home_) old_home_ = old;
    ::setenv("HOME", home_.c_str(), 1);
    // The sweep at Init reads the real clock, so the files start at today.
    today_ = HandleFile().GetDaysAgoDate(0);
    SetFakeToday(today_);
    manager()->SetDateProviderForTesting(&FakeToday);
    manager()->SetDiskSpaceProviderForTesting(&PlentyOfSpace);
  }
  void TearDown() override {
    manager()->Release();
    manager()->SetDateProviderForTesting(nullptr);
    manager()->SetDiskSpaceProviderForTesting(nullptr);
    if (had_home_) {
      ::setenv("HOME", old_home_.c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    std::error_code ignored;
    fs::remove_all(home_, ignored);
  }

  static LogManager* manager() { return LogManager::GetInstance(); }
  std::string LogDir() const { return home_ + "/log/tevn_log/"; }
  std::string FileOf(const std::string& date) const {
    return LogDir() + "log_TEVN_" + date + ".log";
  }

  // The lines of a file without their 26-character time stamps.
  std::string WithoutStamps(const std::string& path) const {
    std::istringstream in(ReadAll(path));
    std::string line;
    std::string result;
    while (std::getline(in, line)) {
      // A stamped line has a date, a blank and a time with a fraction in fixed places; banner
      // lines and the blank line before them fail this test and stay as they are.
      if (line.size() > 26 && line[4] == '-' && line[10] == ' ' && line[19] == '.') {
        line = line.substr(26);
      }
      result += line + "\n";
    }
    return result;
  }

  ScopedLogCapture log_;
  std::string today_;
  std::string home_;
  std::string old_home_;
  bool had_home_ = false;
};

TEST_F(LogManagerTest, LinesCarryLabelsAndEachIsWrittenAtOnce) {
  // Each line is read back straight after WriteLog without a Release, so each must already be in
  // the file. Level 2 is labelled Info, 4 Error, and 7 gets no label; 65538, whose low 16 bits are
  // 2, is labelled Info too. A new file starts with a blank line and the start banner.
  ASSERT_TRUE(manager()->Init());
  manager()->WriteLog(2, "Init check | PushImpl Init success");
  manager()->WriteLog(4, "Init | failed");
  manager()->WriteLog(7, "no label");
  manager()->WriteLog(65538, "taken as 2");
  EXPECT_EQ(WithoutStamps(FileOf(today_)),
            "\n"
            "===========TEVN start===========\n"
            "   TEVN Info  | Init check | PushImpl Init success\n"
            "   TEVN Error | Init | failed\n"
            "no label\n"
            "   TEVN Info  | taken as 2\n");
  const std::string raw = ReadAll(FileOf(today_));
  const size_t first = raw.find("   TEVN Info  | Init check");
  ASSERT_NE(first, std::string::npos);
  ASSERT_GE(first, 26u);
  // The 26 characters before the first label are that line's stamp; '-' at 4 and '.' at 19 confirm
  // where it begins.
  const std::string stamp = raw.substr(first - 26, 26);
  EXPECT_EQ(stamp[4], '-');
  EXPECT_EQ(stamp[19], '.');

  struct stat st {};
  ASSERT_EQ(::stat(FileOf(today_).c_str(), &st), 0);
  // The log file is mode 0600 and its directory 0700.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(LogDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(LogManagerTest, DateChangeOpensTheNextDaysFileWithItsBanner) {
  ASSERT_TRUE(manager()->Init());
  manager()->WriteLog(2, "before midnight");
  // The next write after the date change goes to the new day's file, behind a Date Changed banner;
  // level 3 is labelled Warn, and the old file keeps only its own line.
  SetFakeToday("2999-12-31");
  manager()->WriteLog(3, "after midnight");
  EXPECT_EQ(WithoutStamps(FileOf(today_)),
            "\n===========TEVN start===========\n   TEVN Info  | before midnight\n");
  EXPECT_EQ(WithoutStamps(FileOf("2999-12-31")),
            "\n===========TEVN Date Changed===========\n   TEVN Warn  | after midnight\n");
}

TEST_F(LogManagerTest, DateChangeFailureGoesToTheConsoleNotTheClientLogger) {
  ASSERT_TRUE(manager()->Init());
  // The log directory replaced by a file: it cannot be made again.
  fs::remove_all(LogDir());
  // A regular file now stands where the log directory was, so the new day's file cannot be made.
  std::ofstream(home_ + "/log/tevn_log") << "x";
  SetFakeToday("2999-12-31");
  log_.Clear();
  // Both lines are dropped; neither the first failure nor the repeat logs a 21309 line to the
  // captured logger, and no file appears.
  manager()->WriteLog(2, "lost");
  manager()->WriteLog(2, "lost too");
  EXPECT_TRUE(log_.WithCode(21309).empty());
  EXPECT_FALSE(fs::exists(FileOf("2999-12-31")));
}

TEST_F(LogManagerTest, RestartOnTheSameDayAppends) {
  ASSERT_TRUE(manager()->Init());
  // A second Init while running returns true without writing a second banner.
  EXPECT_TRUE(manager()->Init());
  manager()->WriteLog(2, "first run");
  EXPECT_TRUE(manager()->Release());
  EXPECT_TRUE(manager()->Release());
  // Written between Release and the next Init, this line must not appear.
  manager()->WriteLog(2, "after release");
  ASSERT_TRUE(manager()->Init());
  manager()->WriteLog(2, "second run");
  // A restart on the same day appends to the same file, opening with a fresh start banner.
  EXPECT_EQ(WithoutStamps(FileOf(today_)),
            "\n===========TEVN start===========\n   TEVN Info  | first run\n"
            "\n===========TEVN start===========\n   TEVN Info  | second run\n");
}

TEST_F(LogManagerTest, SweepRemovesOnlyOldDailyFiles) {
  fs::create_directories(LogDir());
  // Daily files from today back to nine days ago; the sweep at Init keeps days 0 to 6 and removes
  // 7 to 9.
  for (uint32_t days = 0; days < 10; ++days) {
    std::ofstream(FileOf(HandleFile().GetDaysAgoDate(days))) << "old\n";
  }
  const std::string old_name = "log_TEVN_" + HandleFile().GetDaysAgoDate(9) + ".log";
  fs::create_directories(LogDir() + "core.1");                      // stray folder
  fs::create_directories(LogDir() + "log_TEVN_2000-01-01.log");     // folder with a log name
  std::ofstream(LogDir() + "core.2") << "foreign";                  // foreign file
  // A single-digit month does not fit the daily pattern, so this file must stay.
  std::ofstream(LogDir() + "log_TEVN_2000-1-01.log") << "foreign";  // not our pattern
  std::ofstream(home_ + "/precious") << "keep";
  // A link with a daily name must be left alone, and so must the file it points to.
  fs::create_symlink(home_ + "/precious", LogDir() + "log_TEVN_2000-01-02.log");  // link

  ASSERT_TRUE(manager()->Init());
  for (uint32_t days = 0; days < 10; ++days) {
    EXPECT_EQ(fs::exists(FileOf(HandleFile().GetDaysAgoDate(days))), days <= 6) << days;
  }
  EXPECT_TRUE(fs::is_directory(LogDir() + "core.1"));
  EXPECT_TRUE(fs::is_directory(LogDir() + "log_TEVN_2000-01-01.log"));
  EXPECT_TRUE(fs::exists(LogDir() + "core.2"));
  EXPECT_TRUE(fs::exists(LogDir() + "log_TEVN_2000-1-01.log"));
  EXPECT_TRUE(fs::is_symlink(LogDir() + "log_TEVN_2000-01-02.log"));
  EXPECT_EQ(ReadAll(home_ + "/precious"), "keep");

  bool named = false;
  // Each removal logs one 21200 line under the title LogManager naming the file, three in all for
  // days 7, 8 and 9.
  for (const auto& line : log_.WithCode(21200)) {
    EXPECT_EQ(line.title, "LogManager");
    if (line.text == "Remove dir: \"" + old_name + "\"") named = true;
  }
  EXPECT_TRUE(named);
  EXPECT_EQ(log_.WithCode(21200).size(), 3u);
}

TEST_F(LogManagerTest, LinkedLogDirectoryIsNotSwept) {
  const std::string elsewhere = home_ + "/elsewhere/";
  fs::create_directories(elsewhere);
  const std::string old_file = elsewhere + "log_TEVN_2000-01-01.log";
  std::ofstream(old_file) << "old";
  fs::create_directories(home_ + "/log");
  // When log/tevn_log is a link to another directory, the sweep removes nothing through it, so the
  // old-named file survives.
  fs::create_directory_symlink(elsewhere, home_ + "/log/tevn_log");
  ASSERT_TRUE(manager()->Init());
  EXPECT_TRUE(fs::exists(old_file));
}

TEST_F(LogManagerTest, NoHomeDirectoryFailsInit) {
  // With HOME naming a regular file, no directory can be made below it: Init returns false, the
  // manager stays uninitialised and one 21203 line is logged.
  std::ofstream(home_ + "/file") << "x";
  ::setenv("HOME", (home_ + "/file").c_str(), 1);
  EXPECT_FALSE(manager()->Init());
  EXPECT_FALSE(manager()->initialised());
  EXPECT_EQ(log_.WithCode(21203).size(), 1u);
}

TEST_F(LogManagerTest, DiskShortageStopsWritingOnceAndRecoversSilently) {
  std::atomic<int> percent_free{90};
  std::atomic<int> checks{0};
  manager()->SetDiskSpaceProviderForTesting(
      [&](const std::string& path, LogManager::DiskSpace* space) {
        EXPECT_EQ(path, LogDir());
        space->block_size = 1024;
        space->total_blocks = 1024 * 100;
        space->free_blocks = 1024 * static_cast<uint64_t>(percent_free.load());
        ++checks;
        return true;
      });
  ozm::common::ScopedTimeScale fast(0.001);  // 10 s checks every 10 ms
  ASSERT_TRUE(manager()->Init());
  // Waits for a given number of further checks, up to 30 s, so the checker has seen the last value
  // set.
  auto wait_checks = [&](int more) {
    const int target = checks.load() + more;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (checks.load() < target && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  wait_checks(2);
  EXPECT_TRUE(manager()->write_enabled());
  percent_free = 5;
  wait_checks(3);
  // At 5% free, writing stops: "dropped" is discarded and one 21308 line gives the ratio and both
  // sizes.
  EXPECT_FALSE(manager()->write_enabled());
  manager()->WriteLog(2, "dropped");
  ASSERT_EQ(log_.WithCode(21308).size(), 1u);
  EXPECT_EQ(log_.WithCode(21308)[0].text,
            "disk left ratio<5%>, total capacity <100MB>, free capacity <5MB>");
  percent_free = 12;
  wait_checks(3);
  // At 12% free, writing resumes with no further 21308 line; the file holds "written" but not
  // "dropped".
  EXPECT_TRUE(manager()->write_enabled());
  manager()->WriteLog(2, "written");
  EXPECT_EQ(log_.WithCode(21308).size(), 1u);
  const std::string text = ReadAll(FileOf(today_));
  EXPECT_EQ(text.find("dropped"), std::string::npos);
  EXPECT_NE(text.find("written"), std::string::npos);
}

// When the disk space source fails, writing stays on and only one 21310 line is logged, even
// across four checks.
TEST_F(LogManagerTest, UnreadableDiskKeepsWritingWithOneWarning) {
  std::atomic<int> checks{0};
  manager()->SetDiskSpaceProviderForTesting([&](const std::string&, LogManager::DiskSpace*) {
    ++checks;
    return false;
  });
  ozm::common::ScopedTimeScale fast(0.001);
  ASSERT_TRUE(manager()->Init());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (checks.load() < 4 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(manager()->write_enabled());
  EXPECT_EQ(log_.WithCode(21310).size(), 1u);
}

// One thread writes without pause while the main thread runs Release and Init 20 times; every call
// must return true, and the test must end with the writer joined.
TEST_F(LogManagerTest, ReleaseWhileAnotherThreadWritesIsSafe) {
  ASSERT_TRUE(manager()->Init());
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop.load()) manager()->WriteLog(1, "busy");
  });
  for (int i = 0; i < 20; ++i) {
    EXPECT_TRUE(manager()->Release());
    EXPECT_TRUE(manager()->Init());
  }
  stop = true;
  writer.join();
}

}  // namespace
