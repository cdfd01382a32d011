// The settings file "tevn.json" and the internet client's directories, under
// a temporary home directory.
#include "internet/core/handle_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "coloc/core/log_capture.h"

namespace {

namespace fs = std::filesystem;
using coloc_test::ScopedLogCapture;
using ozm::tevn::GroupConfig;
using ozm::tevn::HandleFile;
using ozm::tevn::HideCfg;

// Sets HOME to a fresh temporary directory for one test and restores it.
class TempHome {
 public:
  // mkdtemp fills in the six X's of pattern in place, so the array must be writable; dir_ keeps
  // its own copy of the result. The old HOME is kept, and had_home_ tells an unset HOME from one
  // set to empty, so the destructor can put back exactly what was there.
  TempHome() {
    char pattern[] = "/tmp/tevn_home_XXXXXX";
    dir_ = ::mkdtemp(pattern);
    const char* old = std::getenv("HOME");
    had_home_ = old != nullptr;
    if (had_home_) old_home_ = old;
    ::setenv("HOME", dir_.c_str(), 1);
  }
  // HOME is restored before the directory goes. remove_all with an error_code reports failure
  // there instead of throwing, so a cleanup that fails cannot throw out of a destructor.
  ~TempHome() {
    if (had_home_) {
      ::setenv("HOME", old_home_.c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::string old_home_;
  bool had_home_ = false;
};

// Reads the whole file in binary mode so texts compare byte for byte, line endings included. A
// missing file gives an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Makes the parent directories first so a test can put a settings file into a home that is still
// empty. The temporary ofstream is flushed and closed at the end of the statement.
void WriteAll(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The exact text HandleTevnJson is expected to write when there is no settings file: four-space
// indentation, every value as a string, 14 DataTypeConfig entries spread over groups 1 and 2, and
// a closing brace followed by two newlines.
const char kDefaultDocument[] = R"({
    "Vip": "127.0.0.1",
    "UseVip": "false",
    "WriteLog": "true",
    "GroupConfig": [
        {
            "GroupID": "1",
            "QueueSize": "819200"
        },
        {
            "GroupID": "2",
            "QueueSize": "819200"
        }
    ],
    "DataTypeConfig": [
        {
            "DataType": "MDSnapshot",
            "GroupID": "1"
        },
        {
            "DataType": "MDIndexSnapshot",
            "GroupID": "2"
        },
        {
            "DataType": "MDOptionSnapshot",
            "GroupID": "1"
        },
        {
            "DataType": "MDHKTSnapshot",
            "GroupID": "2"
        },
        {
            "DataType": "MDFutureSnapshot",
            "GroupID": "2"
        },
        {
            "DataType": "MDAfterHourFixedPriceSnapshot",
            "GroupID": "2"
        },
        {
            "DataType": "MDCSIIndexSnapshot",
            "GroupID": "2"
        },
        {
            "DataType": "MDCnIndexSnapshot",
            "GroupID": "2"
        },
        {
            "DataType": "MDHKTRealtimeLimit",
            "GroupID": "2"
        },
        {
            "DataType": "MDHKTProductStatus",
            "GroupID": "2"
        },
        {
            "DataType": "MDHKTVCM",
            "GroupID": "2"
        },
        {
            "DataType": "MDSnapshotDerive",
            "GroupID": "2"
        },
        {
            "DataType": "MDKline",
            "GroupID": "2"
        },
        {
            "DataType": "Other",
            "GroupID": "1"
        }
    ]
}

)";

class HandleFileTest : public ::testing::Test {
 protected:
  // The settings file always sits at tevn_file/tevn.json under HOME, which home_ points at the
  // temporary directory for the whole test.
  std::string SettingsPath() const { return home_.dir() + "/tevn_file/tevn.json"; }

  TempHome home_;
  ScopedLogCapture log_;
};

// write_log is set to false first so the test shows that values read from the freshly written
// defaults replace what the caller put in cfg. The new file must be mode 0600 and its tevn_file
// directory 0700.
TEST_F(HandleFileTest, MissingFileIsWrittenWithDefaultsByteForByte) {
  HideCfg cfg;
  cfg.write_log = false;
  ASSERT_TRUE(HandleFile().HandleTevnJson(nullptr, cfg));
  EXPECT_EQ(ReadAll(SettingsPath()), kDefaultDocument);
  struct stat st {};
  ASSERT_EQ(::stat(SettingsPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((home_.dir() + "/tevn_file").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // max_query_number 10 and query_parse_number 1 arrive although the default document holds
  // neither key, so these values do not come from the file.
  EXPECT_FALSE(cfg.use_vip);
  EXPECT_TRUE(cfg.write_log);
  EXPECT_EQ(cfg.max_query_number, 10);
  EXPECT_EQ(cfg.query_parse_number, 1);
  EXPECT_EQ(cfg.vip, "127.0.0.1");
  EXPECT_EQ(cfg.data_type_groups.size(), 14u);
  EXPECT_EQ(cfg.data_type_groups.at("MDSnapshot"), 1);
  EXPECT_EQ(cfg.data_type_groups.at("MDKline"), 2);
  EXPECT_EQ(cfg.data_type_groups.at("Other"), 1);
  ASSERT_EQ(cfg.groups.size(), 2u);
  EXPECT_EQ(cfg.groups.at(1).queue_size, 819200u);
  EXPECT_EQ(cfg.groups.at(2).group_id, 2);
  // With UseVip false no line with code 21204 appears; TextsAndWarningsOfTheVipAndFailures shows
  // that code carrying the "now use ip" text.
  EXPECT_TRUE(log_.WithCode(21204).empty());

  // A file holding both arrays is only read.
  const auto written = fs::last_write_time(SettingsPath());
  // A second call on the file just written must leave both its modification time and its bytes
  // unchanged.
  HideCfg again;
  ASSERT_TRUE(HandleFile().HandleTevnJson(nullptr, again));
  EXPECT_EQ(fs::last_write_time(SettingsPath()), written);
  EXPECT_EQ(ReadAll(SettingsPath()), kDefaultDocument);
}

// One settings file and what it reads as; `groups` lists id:size pairs.
struct ReadCase {
  const char* name;
  std::string document;
  // What HandleTevnJson must return; the fields after it are compared only when this is true.
  bool result;
  bool use_vip;
  bool write_log;
  uint16_t max_query_number;
  uint16_t query_parse_number;
  // In the GroupsText form, e.g. "1:1/819200 2:2/819200 " for the two default groups.
  std::string groups;
  // Any captured line at kWarn or above whose code is not listed here also fails the case.
  std::vector<uint32_t> log_codes;  // codes that must appear
};

// Copies the groups into a std::map so the text comes out ordered by key, whatever order
// cfg.groups keeps. Each entry reads key:group_id/queue_size plus a blank, e.g. key 3 holding
// group 3 of size 7 gives "3:3/7 ".
std::string GroupsText(const HideCfg& cfg) {
  std::map<uint16_t, GroupConfig> sorted(cfg.groups.begin(), cfg.groups.end());
  std::string text;
  for (const auto& [id, group] : sorted) {
    text += std::to_string(id) + ":" + std::to_string(group.group_id) + "/" +
            std::to_string(group.queue_size) + " ";
  }
  return text;
}

// Most cases append this one-entry DataTypeConfig so the document holds that array; the first case
// leaves it out to show the result without it.
const char kTypes[] = R"("DataTypeConfig": [{"DataType": "Other", "GroupID": 1}])";

TEST_F(HandleFileTest, ReadingRulesTable) {
  const std::string types = kTypes;
  // The rules in the table: MaxQueryNumber 70000, "ten" or 0 keeps 10 and logs 21207;
  // QueryParseNumber 0 or "65535" keeps 1 and logs 21208; " 25 " is trimmed to 25; an empty
  // GroupConfig leaves only group 1 of 819200; an element without GroupID becomes group 1; a
  // repeated id keeps the last element; a missing or empty DataType fails with 21206; UseVip "1"
  // reads as true but "yes" as false; WriteLog " 0 " reads as false.
  const ReadCase cases[] = {
      {"only WriteLog false",
       R"({"WriteLog": false})",
       true,
       false,
       false,
       10,
       1,
       "1:1/819200 2:2/819200 ",
       {}},
      {"MaxQueryNumber 70000",
       R"({"MaxQueryNumber": 70000, )" + types + "}",
       true,
       false,
       true,
       10,
       1,
       "1:1/819200 2:2/819200 ",
       {21207}},
      {"MaxQueryNumber a word",
       R"({"MaxQueryNumber": "ten", )" + types + "}",
       true,
       false,
       true,
       10,
       1,
       "1:1/819200 2:2/819200 ",
       {21207}},
      {"MaxQueryNumber 0 and QueryParseNumber 65535",
       R"({"MaxQueryNumber": 0, "QueryParseNumber": "65535", )" + types + "}",
       true,
       false,
       true,
       10,
       1,
       "1:1/819200 2:2/819200 ",
       {21207, 21208}},
      {"QueryParseNumber 0",
       R"({"QueryParseNumber": 0, )" + types + "}",
       true,
       false,
       true,
       10,
       1,
       "1:1/819200 2:2/819200 ",
       {21208}},
      {"limits as strings with blanks",
       R"({"MaxQueryNumber": " 25 ", "QueryParseNumber": "4", )" + types + "}",
       true,
       false,
       true,
       25,
       4,
       "1:1/819200 2:2/819200 ",
       {}},
      {"empty GroupConfig",
       R"({"GroupConfig": [], )" + types + "}",
       true,
       false,
       true,
       10,
       1,
       "1:1/819200 ",
       {}},
      {"element with QueueSize only",
       R"({"GroupConfig": [{"QueueSize": 100}], )" + types + "}",
       true,
       false,
       true,
       10,
       1,
       "1:1/100 ",
       {}},
      {"duplicate group id keeps the last",
       R"({"GroupConfig": [{"GroupID": 3, "QueueSize": 5}, {"GroupID": "3", "QueueSize": 7}], )" +
           types + "}",
       true,
       false,
       true,
       10,
       1,
       "3:3/7 ",
       {}},
      {"DataType missing",
       R"({"GroupConfig": [], "DataTypeConfig": [{"GroupID": 1}]})",
       false,
       false,
       true,
       10,
       1,
       "1:1/819200 ",
       {21206}},
      {"DataType empty",
       R"({"GroupConfig": [], "DataTypeConfig": [{"DataType": "", "GroupID": 1}]})",
       false,
       false,
       true,
       10,
       1,
       "",
       {21206}},
      {"UseVip text 1",
       R"({"UseVip": "1", "Vip": "10.0.0.9", )" + types + "}",
       true,
       true,
       true,
       10,
       1,
       "1:1/819200 2:2/819200 ",
       {21204}},
      {"UseVip text yes",
       R"({"UseVip": "yes", )" + types + "}",
       true,
       false,
       true,
       10,
       1,
       "1:1/819200 2:2/819200 ",
       {}},
      {"WriteLog 0 as a string",
       R"({"WriteLog": " 0 ", )" + types + "}",
       true,
       false,
       false,
       10,
       1,
       "1:1/819200 2:2/819200 ",
       {}},
  };
  // Every case overwrites the same file, clears the capture and starts from a fresh HideCfg, so
  // results and log lines of one case cannot leak into the next.
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(SettingsPath(), c.document);
    log_.Clear();
    HideCfg cfg;
    EXPECT_EQ(HandleFile().HandleTevnJson(nullptr, cfg), c.result);
    // Field values are checked only on success; the failing cases are judged by their result and
    // log codes alone.
    if (c.result) {
      EXPECT_EQ(cfg.use_vip, c.use_vip);
      EXPECT_EQ(cfg.write_log, c.write_log);
      EXPECT_EQ(cfg.max_query_number, c.max_query_number);
      EXPECT_EQ(cfg.query_parse_number, c.query_parse_number);
      EXPECT_EQ(GroupsText(cfg), c.groups);
    }
    // The check runs both ways: each listed code must be logged, and the loop below fails any
    // warning or error line whose code is not listed.
    for (uint32_t code : c.log_codes) EXPECT_FALSE(log_.WithCode(code).empty()) << code;
    for (const auto& line : log_.lines()) {
      const bool expected =
          std::find(c.log_codes.begin(), c.log_codes.end(), line.code) != c.log_codes.end();
      EXPECT_TRUE(line.level < wug::log::kWarn || expected) << line.code << " " << line.text;
    }
  }
}

// A file holding only WriteLog is completed in place. The rewrite keeps WriteLog first, now as the
// string "false", puts GroupConfig right after it and DataTypeConfig later, and ends in the same
// "}\n\n" as the default document. rfind with position 0 is a prefix test.
TEST_F(HandleFileTest, OnlyWriteLogFalseGetsBothArraysAppended) {
  WriteAll(SettingsPath(), R"({"WriteLog": false})");
  HideCfg cfg;
  ASSERT_TRUE(HandleFile().HandleTevnJson(nullptr, cfg));
  const std::string text = ReadAll(SettingsPath());
  EXPECT_EQ(text.rfind("{\n    \"WriteLog\": \"false\",\n    \"GroupConfig\": [\n", 0), 0u) << text;
  EXPECT_NE(text.find("\"DataTypeConfig\": ["), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 3), "}\n\n");
  EXPECT_EQ(cfg.vip, "127.0.0.1");
  EXPECT_EQ(cfg.data_type_groups.size(), 14u);
}

// Vip is taken as written, a semicolon-separated pair included. With UseVip true exactly one 21204
// line names that text and the settings path.
TEST_F(HandleFileTest, TextsAndWarningsOfTheVipAndFailures) {
  WriteAll(SettingsPath(),
           R"({"UseVip": true, "Vip": "10.0.0.9;10.0.0.8", )" + std::string(kTypes) + "}");
  HideCfg cfg;
  ASSERT_TRUE(HandleFile().HandleTevnJson(nullptr, cfg));
  ASSERT_EQ(log_.WithCode(21204).size(), 1u);
  EXPECT_EQ(log_.WithCode(21204)[0].text,
            "now use ip <10.0.0.9;10.0.0.8> from <" + SettingsPath() + ">");
  EXPECT_EQ(cfg.vip, "10.0.0.9;10.0.0.8");

  log_.Clear();
  // The same cfg is reused to show that an entry lacking DataType fails with one error-level 21206
  // line.
  WriteAll(SettingsPath(), R"({"GroupConfig": [], "DataTypeConfig": [{"GroupID": 2}]})");
  EXPECT_FALSE(HandleFile().HandleTevnJson(nullptr, cfg));
  ASSERT_EQ(log_.WithCode(21206).size(), 1u);
  EXPECT_EQ(log_.WithCode(21206)[0].text, "Config node [DataType] can not be empty");
  EXPECT_EQ(log_.WithCode(21206)[0].level, wug::log::kError);
}

// A file that is not valid JSON fails with one warning-level 21205 line starting with the shown
// prefix, and it is not replaced by the defaults.
TEST_F(HandleFileTest, NotJsonFailsAndLeavesTheFileUnchanged) {
  const std::string garbage = "{ \"Vip\": \"1.2.3.4\", oops\n";
  WriteAll(SettingsPath(), garbage);
  HideCfg cfg;
  EXPECT_FALSE(HandleFile().HandleTevnJson(nullptr, cfg));
  EXPECT_EQ(ReadAll(SettingsPath()), garbage);
  ASSERT_EQ(log_.WithCode(21205).size(), 1u);
  EXPECT_EQ(log_.WithCode(21205)[0].text.rfind("handle cfg failed, error msg <", 0), 0u);
  EXPECT_EQ(log_.WithCode(21205)[0].level, wug::log::kWarn);
}

// A directory at the settings path makes the call fail with one 21205 line, and the directory is
// left in place.
TEST_F(HandleFileTest, SettingsPathThatIsADirectoryFails) {
  fs::create_directories(SettingsPath());
  HideCfg cfg;
  EXPECT_FALSE(HandleFile().HandleTevnJson(nullptr, cfg));
  EXPECT_EQ(log_.WithCode(21205).size(), 1u);
  EXPECT_TRUE(fs::is_directory(SettingsPath()));
}

// GetFilePath is given a backslash form and a slash form of the same path; the result is HOME
// joined with the slash form, and the directories it makes are mode 0700.
TEST_F(HandleFileTest, GetFilePathMakesPrivateDirectoriesUnderHome) {
  HandleFile handle;
  const std::string path = handle.GetFilePath("log\\tevn_log\\", "log/tevn_log/");
  EXPECT_EQ(path, home_.dir() + "/log/tevn_log/");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A file where the directory should be: empty, with the error line.
  WriteAll(home_.dir() + "/blocked", "x");
  // A regular file named blocked stands where a directory must be made, so the call returns an
  // empty string and logs one 21203 line whose text starts with the shown prefix.
  EXPECT_EQ(handle.GetFilePath("blocked\\sub\\", "blocked/sub/"), "");
  ASSERT_EQ(log_.WithCode(21203).size(), 1u);
  EXPECT_EQ(log_.WithCode(21203)[0].text.rfind("Creat dir error message<", 0), 0u);
}

TEST_F(HandleFileTest, EmptyHomeFallsBackToThePasswordDatabaseNeverTheWorkingDirectory) {
  ::setenv("HOME", "", 1);
  // HOME is empty here; TempHome's destructor still restores the old value afterwards.
  const std::string path = HandleFile().GetFilePath("x\\", "tevn_file/");
  // A found home must give an absolute path that does not start with "./". If none is found, the
  // result is empty and one 21202 line is logged.
  if (!path.empty()) {
    EXPECT_EQ(path.front(), '/');
    EXPECT_NE(path.rfind("./", 0), 0u);
  } else {
    EXPECT_EQ(log_.WithCode(21202).size(), 1u);
  }
}

TEST_F(HandleFileTest, GetDaysAgoDate) {
  HandleFile handle;
  // Today's date is 10 characters long; dates of this fixed-width form, like 2999-12-31, sort as
  // strings in date order, which the comparisons below rely on.
  const std::string today = handle.GetDaysAgoDate(0);
  EXPECT_EQ(today.size(), 10u);
  EXPECT_LT(handle.GetDaysAgoDate(1), today);
  // 400 days reaches into an earlier year, so the ordering has to hold across a year change too.
  EXPECT_LT(handle.GetDaysAgoDate(400), handle.GetDaysAgoDate(1));
}

}  // namespace
