/*
 * Exercises WJPLogManager, the process-wide singleton that writes a dated log file under
 * $HOME/wjp_log, through its public calls and its testing hooks. The fixture points HOME at a
 * fresh temporary directory and installs a fake date provider and a disk-space provider that
 * reports plenty of room, so file names and disk checks do not depend on the machine. TearDown
 * releases the manager, removes both hooks and restores HOME. Tests move g_today to stage a date
 * change, swap the disk provider to stage low or unreadable space, and capture the manager's own
 * reports through ScopedLogCapture, checking them by code.
 */
#include "coloc/core/wjp_log_manager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "coloc/core/log_capture.h"
#include "common/time_scale.h"

namespace {

namespace fs = std::filesystem;
using ozm::wjp::WJPLogManager;

// Today's date as the manager sees it; tests move it to play a date change.
std::string g_today = "2030-01-15";
// A plain function reading the global, so it can serve as the manager's date provider while the
// test changes the date between calls.
std::string FakeToday() { return g_today; }

bool PlentyOfSpace(const std::string& /*path*/, WJPLogManager::DiskSpace* space) {
  // Reports 900000 of 1000000 blocks free, 90 percent, far above the tenth below which the manager
  // stops writing, and always succeeds.
  space->block_size = 4096;
  space->total_blocks = 1000000;
  space->free_blocks = 900000;
  return true;
}

std::string ReadFile(const fs::path& path) {
  // A missing file gives an empty string, since the failed stream supplies no characters.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // Splits on '\n' without keeping it. A trailing newline adds no empty last line, but a leading
  // one gives an empty first line, which is why a banner shows up as the second element.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The local date `days` days before now, computed the way file names are.
std::string DateDaysAgo(int days) {
  // Subtracts days * 86400 seconds from now and formats the local date as YYYY-MM-DD; 7 days
  // before 2030-01-15 gives 2030-01-08.
  const time_t then = std::time(nullptr) - static_cast<time_t>(days) * 86400;
  tm local{};
  localtime_r(&then, &local);
  char text[40];  // room for any int the fields could hold
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  return text;
}

// "YYYY-MM-DD hh:mm:ss.uuuuuu"
bool IsTimeStamp(const std::string& text) {
  const std::string shape = "dddd-dd-dd dd:dd:dd.dddddd";
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    // A 'd' requires a digit and any other character must match literally. The cast to unsigned
    // char keeps std::isdigit defined for bytes above 127.
    const bool ok = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(text[i])) != 0
                                    : text[i] == shape[i];
    if (!ok) return false;
  }
  return true;
}

std::string LogName(const std::string& date) { return "log_WJP_" + date + ".log"; }

bool FdPointsAt(const fs::path& path) {
  // Compares each open descriptor's link target with the path, so it tells whether the manager
  // still holds that file open. An unreadable link yields an empty path through the error_code
  // overload and never matches.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error) == path) return true;
  }
  return false;
}

class WJPLogManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // HOME is saved so TearDown can restore it, or unset it if it was absent.
    const char* home = std::getenv("HOME");
    had_home_ = home != nullptr;
    if (had_home_) saved_home_ = home;
    // mkdtemp replaces the XXXXXX to make a unique directory. With HOME pointing there, the
    // manager's directory becomes home_/wjp_log.
    char pattern[] = "/tmp/wjp_log_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
    setenv("HOME", home_.c_str(), 1);
    dir_ = home_ / "wjp_log";
    // The date is reset before each test because the global outlives tests. The provider is
    // installed before Init, so the first file already takes the fake date.
    g_today = "2030-01-15";
    manager().SetDateProviderForTesting(&FakeToday);
    // The timer's first disk check may run at any moment after Init; with
    // plenty of space it changes nothing, whatever the machine's disks hold.
    manager().SetDiskSpaceProviderForTesting(&PlentyOfSpace);
  }

  void TearDown() override {
    // Release runs only when initialised, since a repeated Release fails and reports an error.
    if (manager().initialised()) manager().Release();
    manager().SetDateProviderForTesting(nullptr);
    manager().SetDiskSpaceProviderForTesting(nullptr);
    if (had_home_) {
      setenv("HOME", saved_home_.c_str(), 1);
    } else {
      unsetenv("HOME");
    }
    std::error_code ignored;
    // Owner permissions are restored first so remove_all can enter every directory. The error_code
    // overloads keep a failing cleanup from throwing.
    fs::permissions(home_, fs::perms::owner_all, ignored);
    fs::remove_all(home_, ignored);
  }

  // The singleton is shared by every test, so each one must leave it released and without hooks.
  static WJPLogManager& manager() { return WJPLogManager::GetInstance(); }
  fs::path FileOf(const std::string& date) const { return dir_ / LogName(date); }

  bool had_home_ = false;
  std::string saved_home_;
  fs::path home_;
  fs::path dir_;
};

TEST_F(WJPLogManagerTest, WritesTheBannerAndOneLinePerCallWithTheLevelPrefix) {
  ASSERT_TRUE(manager().Init());
  // The directory is HOME followed by wjp_log/ with a trailing slash.
  EXPECT_EQ(manager().log_directory(), home_.string() + "/wjp_log/");

  struct Case {
    int level;
    const char* prefix;
  };
  // Levels 0 to 5 each get a 15-character prefix, with the names padded to one width. Levels 7 and
  // -1 are still written, but without a prefix.
  const Case cases[] = {
      {0, "   WJP Trace | "},
      {1, "   WJP Debug | "},
      {2, "   WJP Info  | "},
      {3, "   WJP Warn  | "},
      {4, "   WJP Error | "},
      {5, "   WJP Fatal | "},
      {7, ""},  // no prefix outside 0..5
      {-1, ""},
  };
  for (const Case& c : cases) {
    manager().WriteLog(c.level, "Title | message " + std::to_string(c.level));
  }
  ASSERT_TRUE(manager().Release());
  // The write after Release must add no line, which the line count below confirms.
  manager().WriteLog(2, "after release");  // dropped

  const std::string text = ReadFile(FileOf("2030-01-15"));
  // The file opens with a start banner preceded by a newline. Each line is a 26-character
  // timestamp followed directly by prefix and message, so level 2 gives 26 + 15 + 17 = 58
  // characters.
  const std::string banner = "\n===========WJP start===========\n";
  ASSERT_EQ(text.compare(0, banner.size(), banner), 0) << text;
  const std::vector<std::string> lines = Lines(text.substr(banner.size()));
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string expected =
        std::string(cases[i].prefix) + "Title | message " + std::to_string(cases[i].level);
    ASSERT_EQ(lines[i].size(), 26 + expected.size()) << lines[i];
    EXPECT_TRUE(IsTimeStamp(lines[i].substr(0, 26))) << lines[i];
    EXPECT_EQ(lines[i].substr(26), expected);
  }
}

TEST_F(WJPLogManagerTest, CreatesTheDirectoryAndFileForTheOwnerOnly) {
  // With no umask to take bits away, only the modes the manager asks for
  // protect the files.
  const mode_t saved_umask = umask(0);
  const bool ok = manager().Init();
  // umask is process-wide, so it is restored immediately after Init, before anything else creates
  // files.
  umask(saved_umask);
  ASSERT_TRUE(ok);
  struct stat st {};
  ASSERT_EQ(stat(dir_.c_str(), &st), 0);
  // Only the permission bits are compared: 0700 for the directory and 0600 for the file.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(stat(FileOf("2030-01-15").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A folder and file that an earlier run left readable by others are narrowed
// to the owner; a log name that is a link is not followed, and what it points
// at is not touched.
TEST_F(WJPLogManagerTest, ExistingFolderAndFileAreNarrowedAndLinksNotFollowed) {
  const mode_t saved_umask = umask(0);
  // The directory and today's file are made with 0755 and 0644 under a zero umask, so their extra
  // bits are really set before Init runs.
  ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
  const fs::path file = FileOf("2030-01-15");
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT, 0644);
  umask(saved_umask);
  ASSERT_GE(fd, 0);
  close(fd);

  ASSERT_TRUE(manager().Init());
  struct stat st {};
  ASSERT_EQ(stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Init writes its banner into the existing file, so its size is above zero.
  EXPECT_GT(st.st_size, 0);
  manager().Release();

  // The next day's name is a link to a file elsewhere.
  const fs::path elsewhere = home_ / "elsewhere.txt";
  {
    const int other = open(elsewhere.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(other, 0);
    // fchmod sets 0644 whatever the umask, so the later mode check compares against a known value.
    fchmod(other, 0644);
    close(other);
  }
  fs::create_symlink(elsewhere, FileOf("2030-01-16"));
  g_today = "2030-01-16";
  // Init for the new day meets the link at that day's file name. The capture absorbs whatever it
  // reports, and Init's result is left unchecked because only the effect on the link's target
  // matters.
  coloc_test::ScopedLogCapture log;
  manager().Init();
  manager().WriteLog(2, "Title | not through the link");
  manager().Release();
  // lstat on the target shows it still empty with its mode unchanged, and the name stays a link
  // rather than being replaced by a file.
  ASSERT_EQ(lstat(elsewhere.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_TRUE(fs::is_symlink(FileOf("2030-01-16")));
}

TEST_F(WJPLogManagerTest, RepeatedInitAndReleaseFailWithTheirErrorsAndInitAgainAppends) {
  coloc_test::ScopedLogCapture log;
  // Release before any Init and a second Init while open both return false. After a Release, Init
  // succeeds again and appends to the same day's file.
  EXPECT_FALSE(manager().Release());
  ASSERT_TRUE(manager().Init());
  EXPECT_FALSE(manager().Init());
  manager().WriteLog(2, "first");
  EXPECT_TRUE(manager().Release());
  ASSERT_TRUE(manager().Init());
  manager().WriteLog(2, "second");
  EXPECT_TRUE(manager().Release());

  // Each misuse is reported exactly once with its own code, module, title and text.
  const std::vector<coloc_test::LogLine> release = log.WithCode(246107);
  ASSERT_EQ(release.size(), 1u);
  EXPECT_EQ(release[0].level, wug::log::kError);
  EXPECT_EQ(release[0].module, "WJPLogManager");
  EXPECT_EQ(release[0].title, "Release");
  EXPECT_EQ(release[0].text, "WJPLogManager Release repeated");
  const std::vector<coloc_test::LogLine> init = log.WithCode(246100);
  ASSERT_EQ(init.size(), 1u);
  EXPECT_EQ(init[0].level, wug::log::kError);
  EXPECT_EQ(init[0].title, "Init");
  EXPECT_EQ(init[0].text, "WJPLogManager Init repeated");

  const std::vector<std::string> lines = Lines(ReadFile(FileOf("2030-01-15")));
  // Six lines result because each start banner begins with a newline: empty, banner, first, empty,
  // banner, second.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[1], "===========WJP start===========");
  EXPECT_NE(lines[2].find("first"), std::string::npos);
  EXPECT_EQ(lines[4], "===========WJP start===========");
  EXPECT_NE(lines[5].find("second"), std::string::npos);
}

TEST_F(WJPLogManagerTest, ALineAfterMidnightGoesToTheNewDaysFileBehindTheDateBanner) {
  ASSERT_TRUE(manager().Init());
  manager().WriteLog(2, "old day");
  // Changing g_today makes the next WriteLog switch files. FdPointsAt checks open descriptors
  // rather than file contents, so an old file still held open would be caught.
  g_today = "2030-01-16";
  manager().WriteLog(3, "new day");
  manager().WriteLog(3, "new day again");

  EXPECT_FALSE(FdPointsAt(FileOf("2030-01-15")));
  EXPECT_TRUE(FdPointsAt(FileOf("2030-01-16")));
  const std::string old_text = ReadFile(FileOf("2030-01-15"));
  EXPECT_NE(old_text.find("old day"), std::string::npos);
  EXPECT_EQ(old_text.find("new day"), std::string::npos);
  const std::string banner = "\n============= WJP Date Changed ===========\n";
  const std::string new_text = ReadFile(FileOf("2030-01-16"));
  // The new day's file begins with a date-change banner instead of the start banner, and both
  // lines, written at level 3, carry the Warn prefix.
  ASSERT_EQ(new_text.compare(0, banner.size(), banner), 0) << new_text;
  const std::vector<std::string> lines = Lines(new_text.substr(banner.size()));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(26), "   WJP Warn  | new day");
  EXPECT_EQ(lines[1].substr(26), "   WJP Warn  | new day again");
}

TEST_F(WJPLogManagerTest, ADirectoryErrorAtTheDateChangeGoesToTheConsoleNotBackIntoTheLogger) {
  ASSERT_TRUE(manager().Init());
  // The directory is replaced by a file, so it can be neither found nor made.
  fs::rename(dir_, home_ / "moved");
  std::ofstream(dir_.string()) << "in the way";
  g_today = "2030-01-16";

  coloc_test::ScopedLogCapture log;
  // The minimum level is lowered to Info so the console report is not filtered, and restored right
  // after. stderr is captured only around the one write.
  const uint32_t saved_level = wug::log::g_log_min_level->load();
  wug::log::g_log_min_level->store(wug::log::kInfo);
  testing::internal::CaptureStderr();
  manager().WriteLog(2, "lost line");
  const std::string console = testing::internal::GetCapturedStderr();
  wug::log::g_log_min_level->store(saved_level);

  // Through the logger the report would come back into WriteLog.
  EXPECT_TRUE(log.WithCode(246106).empty());
  // The console text carries code, module and method, and names the failing step. The lost line
  // must not appear in the old file inside the moved directory either.
  EXPECT_NE(console.find("ERROR 246106 WJPLogManager WriteLog:"), std::string::npos) << console;
  EXPECT_NE(console.find("WriteLog | WriteCsv Init error message<"), std::string::npos) << console;
  EXPECT_EQ(ReadFile(home_ / "moved" / LogName("2030-01-15")).find("lost line"), std::string::npos);

  // The next day, with the directory back, writing resumes.
  fs::remove(dir_);
  fs::rename(home_ / "moved", dir_);
  g_today = "2030-01-17";
  manager().WriteLog(2, "back again");
  EXPECT_NE(ReadFile(FileOf("2030-01-17")).find("back again"), std::string::npos);
  EXPECT_FALSE(fs::exists(FileOf("2030-01-16")));
}

TEST_F(WJPLogManagerTest, CleanUpRemovesOnlyRegularLogFilesOlderThanSixDays) {
  fs::create_directories(dir_);
  const fs::path outside = home_ / "outside.txt";
  std::ofstream(outside.string()) << "not ours";

  struct Entry {
    std::string name;
    enum Kind { kFile, kDirectory, kLink } kind;
    bool stays;
  };
  std::vector<Entry> entries;
  // Files dated zero to six days back stay, and those seven or more days back are removed.
  for (int days = 0; days <= 6; ++days) {
    entries.push_back({LogName(DateDaysAgo(days)), Entry::kFile, true});
  }
  for (int days : {7, 8, 30, 400}) {
    entries.push_back({LogName(DateDaysAgo(days)), Entry::kFile, false});
  }
  // A directory and a link bearing old log names stay, as do names off the exact pattern, a
  // wrong-case prefix and a suffixed name.
  entries.push_back({LogName(DateDaysAgo(9)), Entry::kDirectory, true});
  entries.push_back({LogName(DateDaysAgo(10)), Entry::kLink, true});
  entries.push_back({"0abc", Entry::kFile, true});
  entries.push_back({"log_WJP_junk.log", Entry::kFile, true});
  entries.push_back({"log_WJP_2001-0a-01.log", Entry::kFile, true});
  entries.push_back({LogName(DateDaysAgo(9)) + ".bak", Entry::kFile, true});
  entries.push_back({"LOG_WJP_2001-01-01.log", Entry::kFile, true});

  for (const Entry& entry : entries) {
    const fs::path path = dir_ / entry.name;
    switch (entry.kind) {
      case Entry::kFile:
        std::ofstream(path.string()) << "x";
        break;
      case Entry::kDirectory:
        fs::create_directory(path);
        std::ofstream((path / "inside").string()) << "x";
        break;
      case Entry::kLink:
        fs::create_symlink(outside, path);
        break;
    }
  }

  coloc_test::ScopedLogCapture log;
  // Init runs the clean-up against the real clock's date, which is why the entries are built with
  // DateDaysAgo.
  manager().SetDateProviderForTesting(nullptr);  // today's real file
  ASSERT_TRUE(manager().Init());

  std::vector<std::string> removed;
  for (const Entry& entry : entries) {
    std::error_code error;
    // symlink_status looks at a link itself rather than its target, so a removed link counts as
    // gone even though its target remains.
    const bool present =
        fs::symlink_status(dir_ / entry.name, error).type() != fs::file_type::not_found;
    EXPECT_EQ(present, entry.stays) << entry.name;
    // Each removed file is expected in one report that quotes its name behind "Remove dir:".
    if (!entry.stays) removed.push_back("Remove dir: \"" + entry.name + "\"");
  }
  EXPECT_TRUE(fs::exists(dir_ / LogName(DateDaysAgo(9)) / "inside"));
  EXPECT_EQ(ReadFile(outside), "not ours");

  std::vector<std::string> logged;
  for (const coloc_test::LogLine& line : log.WithCode(246103)) {
    EXPECT_EQ(line.level, wug::log::kInfo);
    EXPECT_EQ(line.title, "WJPLogManager");
    logged.push_back(line.text);
  }
  // Both lists are sorted because the order of directory iteration is unspecified.
  std::sort(removed.begin(), removed.end());
  std::sort(logged.begin(), logged.end());
  EXPECT_EQ(logged, removed);
}

TEST_F(WJPLogManagerTest, InitFailsWithItsErrorWhenTheDirectoryCannotBeMade) {
  // A regular file where the directory belongs makes Init fail and leaves the manager
  // uninitialised.
  std::ofstream(dir_.string()) << "a file where the directory belongs";
  coloc_test::ScopedLogCapture log;
  EXPECT_FALSE(manager().Init());
  EXPECT_FALSE(manager().initialised());
  const std::vector<coloc_test::LogLine> errors = log.WithCode(246104);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].level, wug::log::kError);
  EXPECT_EQ(errors[0].title, "Init");
  // The single error text starts with the directory path after '<' and ends with '>'.
  EXPECT_EQ(errors[0].text.rfind("WJPLogManager Init error message<" + dir_.string(), 0), 0u)
      << errors[0].text;
  EXPECT_EQ(errors[0].text.back(), '>');
}

TEST_F(WJPLogManagerTest, LogDirectoryComesFromHomeOrElseThePasswordDatabase) {
  struct passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr);
  // HomeFromPasswordDatabase must agree with getpwuid for the current user.
  const std::string db_home = entry->pw_dir;
  EXPECT_EQ(WJPLogManager::HomeFromPasswordDatabase(), db_home);

  struct Case {
    const char* home;  // null: unset
    std::string expected;
  };
  // A trailing slash in HOME is not doubled. An unset or empty HOME falls back to the password
  // database's home.
  const Case cases[] = {
      {"/srv/trader", "/srv/trader/wjp_log/"},
      {"/srv/trader/", "/srv/trader/wjp_log/"},
      {nullptr, (fs::path(db_home) / "wjp_log/").string()},
      {"", (fs::path(db_home) / "wjp_log/").string()},
  };
  for (const Case& c : cases) {
    if (c.home == nullptr) {
      unsetenv("HOME");
    } else {
      setenv("HOME", c.home, 1);
    }
    EXPECT_EQ(WJPLogManager::ResolveLogDirectory(), c.expected) << (c.home ? c.home : "(unset)");
  }
  // HOME is now empty from the last case, so the result is absolute exactly when the database home
  // is.
  EXPECT_EQ(fs::path(WJPLogManager::ResolveLogDirectory()).is_absolute(), db_home[0] == '/');
}

TEST_F(WJPLogManagerTest, LogFileNamePatternIsExact) {
  struct Case {
    const char* name;
    bool matches;
  };
  // Only log_WJP_ followed by digits in a 4-2-2 pattern separated by '-', then .log, matches, with
  // nothing before or after. Dates are checked by shape alone, so letters fail.
  const Case cases[] = {
      {"log_WJP_2024-02-29.log", true},   {"log_WJP_2024-2-29.log", false},
      {"log_WJP_2024-02-29.log~", false}, {"log_WJP_2024_02_29.log", false},
      {"log_WJP_abcd-ef-gh.log", false},  {"xlog_WJP_2024-02-29.log", false},
      {"log_WJP_2024-02-29.txt", false},  {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(WJPLogManager::IsLogFileName(c.name), c.matches) << c.name;
}

TEST_F(WJPLogManagerTest, DiskCheckSuspendsWritingBelowATenthFreeAndWarnsOnce) {
  struct Space {
    bool ok;
    uint64_t total_mb;
    uint64_t free_mb;
  };
  // step is atomic because the timer thread may call the provider while the test changes it.
  std::atomic<int> step{0};
  static const Space kSteps[] = {
      {true, 1000, 900},  // the state Init starts in
      {true, 1000, 50},   // 5 % free: suspended, warned
      {true, 1000, 60},   // still low: no second warning
      {true, 1000, 100},  // a tenth: resumes silently
      {false, 0, 0},      // unreadable: goes on writing, warned once
      {true, 0, 0},       // zero total: the same, no second warning
      {true, 1000, 500},  // readable again
      {true, 0, 0},       // unreadable again: warned again
  };
  manager().SetDiskSpaceProviderForTesting(
      [&step](const std::string&, WJPLogManager::DiskSpace* space) {
        const Space& s = kSteps[step.load()];
        // A one-MiB block size makes the block counts read directly as megabytes; 50 free of 1000
        // gives the 5 percent in the warning text.
        space->block_size = 1 << 20;
        space->total_blocks = s.total_mb;
        space->free_blocks = s.free_mb;
        return s.ok;
      });
  // Installed first: the timer's own first check may run at any time, and
  // it then sees the same step as the test.
  coloc_test::ScopedLogCapture log;
  ASSERT_TRUE(manager().Init());

  // Writing stops only on low space and resumes at exactly a tenth free. The low-space warning
  // appears once for the whole low stretch. The unknown-space warning appears once per stretch of
  // unreadable reports, where a zero total counts as unreadable, hence twice.
  const bool expected_enabled[] = {true, false, false, true, true, true, true, true};
  const size_t expected_low_warnings[] = {0, 1, 1, 1, 1, 1, 1, 1};
  const size_t expected_unknown_warnings[] = {0, 0, 0, 0, 1, 1, 1, 2};
  for (size_t i = 0; i < std::size(kSteps); ++i) {
    step.store(static_cast<int>(i));
    // Calling GetDiskStatus directly applies each step without waiting for the timer.
    manager().GetDiskStatus();
    EXPECT_EQ(manager().write_enabled(), expected_enabled[i]) << i;
    manager().WriteLog(2, "step " + std::to_string(i));
    EXPECT_EQ(log.WithCode(246105).size(), expected_low_warnings[i]) << i;
    EXPECT_EQ(log.WithCode(246108).size(), expected_unknown_warnings[i]) << i;
  }

  const coloc_test::LogLine low = log.WithCode(246105).at(0);
  EXPECT_EQ(low.level, wug::log::kWarn);
  EXPECT_EQ(low.title, "GetDiskStatus");
  EXPECT_EQ(low.text, "disk left ratio<5%>, total capacity <1000MB>, free capacity <50MB>");
  EXPECT_EQ(log.WithCode(246108).at(0).level, wug::log::kWarn);

  const std::string text = ReadFile(FileOf("2030-01-15"));
  // A line written while writing is suspended never reaches the file, so exactly the lines of
  // enabled steps appear.
  for (size_t i = 0; i < std::size(kSteps); ++i) {
    EXPECT_EQ(text.find("step " + std::to_string(i)) != std::string::npos, expected_enabled[i])
        << i;
  }
}

TEST_F(WJPLogManagerTest, DiskCheckOnTheRealFileSystemWarnsOnceWhenItCannotBeRead) {
  manager().SetDiskSpaceProviderForTesting(nullptr);
  ASSERT_TRUE(manager().Init());
  coloc_test::ScopedLogCapture log;
  // The capture starts after Init, so only the two checks' reports are counted: one warning naming
  // the directory, with writing still enabled.
  fs::rename(dir_, home_ / "moved");  // statfs on the directory now fails
  manager().GetDiskStatus();
  manager().GetDiskStatus();
  EXPECT_TRUE(manager().write_enabled());
  const std::vector<coloc_test::LogLine> warnings = log.WithCode(246108);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].text.find(dir_.string()), std::string::npos) << warnings[0].text;
}

TEST_F(WJPLogManagerTest, TheTimerRunsTheDiskCheckPeriodically) {
  // 30 s scaled down to 30 ms.
  ozm::common::ScopedTimeScale fast(0.001);
  std::atomic<int> checks{0};
  manager().SetDiskSpaceProviderForTesting(
      [&checks](const std::string& path, WJPLogManager::DiskSpace* space) {
        // The provider counts its calls. At half free it never suspends writing.
        checks.fetch_add(1);
        space->block_size = 4096;
        space->total_blocks = 1000;
        space->free_blocks = 500;
        return true;
      });
  ASSERT_TRUE(manager().Init());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The long deadline only guards against a stuck timer; with 30 ms periods, three checks normally
  // arrive well within a second.
  while (checks.load() < 3 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(checks.load(), 3);
  ASSERT_TRUE(manager().Release());
  // Release stops the timer's thread: no check runs afterwards.
  const int after_release = checks.load();
  // 100 ms spans more than three scaled 30 ms periods, so a timer still running would add calls.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(checks.load(), after_release);
}

}  // namespace
