// The helper kits as an application sees them: only the exported headers and
// libzyl.so.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "orvane/zyl/hrv_tools.h"
#include "ozm/tevn/tevn_tools.h"
#include "ozm/wjp/ozm_tools.h"

namespace {

// Reads the whole file as bytes; a missing or unreadable file gives an empty string, because the
// failed stream yields an empty iterator range.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Counts the names in `dir` other than "." and "..", without recursing; a folder that cannot be
// opened counts as 0, so a missing folder shows up as a failed count.
size_t CountEntries(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return 0;
  size_t n = 0;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++n;
  }
  ::closedir(d);
  return n;
}

// mkdtemp fills in the XXXXXX in place and creates the folder; an empty result means it failed,
// which every test asserts against.
std::string MakeTempDir() {
  std::string pattern = "/tmp/zyl_kits_XXXXXX";
  const char* made = ::mkdtemp(pattern.data());
  return made != nullptr ? made : "";
}

void RemoveTree(const std::string& dir) {
  const std::string command = "rm -rf '" + dir + "'";
  // Runs rm -rf only on paths made by MakeTempDir, so an empty or unrelated path is never removed.
  if (dir.rfind("/tmp/zyl_kits_", 0) == 0) (void)std::system(command.c_str());
}

TEST(KitsThroughSharedLibrary, PublicRecorderWrites59FilesAndTheYearKline) {
  const std::string dir = MakeTempDir();
  ASSERT_FALSE(dir.empty());
  ASSERT_TRUE(orvane::zyl::Tools::Init(dir));
  orvane::zyl::MDKLine k{};
  k.market_type = 101;
  // Copies the six characters without a terminator; any bytes after them keep the zeros from
  // `k{}`, which is why the expected row shows 600000 and zeros elsewhere.
  std::memcpy(k.security_code, "600000", 6);
  orvane::zyl::Tools::WriteQueryKline(&k, 1, 10012);
  // The three csvfile folders that Init creates hold 59 entries in total, counting the YearKline
  // file this test writes.
  EXPECT_EQ(CountEntries(dir + "/csvfile/subscribe") + CountEntries(dir + "/csvfile/query") +
                CountEntries(dir + "/csvfile/replay"),
            59u);
  EXPECT_EQ(ReadFile(dir + "/csvfile/query/YearKline.csv"),
            "market_type, security_code, orig_time, kline_time, open_price, high_price, "
            "low_price, close_price, volume_trade, value_trade\n"
            "101,600000,0,0,0,0,0,0,0,0\n");
  EXPECT_TRUE(orvane::zyl::Tools::Release());
  // Serialize works on a value after Release; the zeroed code prints as nothing after
  // "security_code:".
  EXPECT_EQ(orvane::zyl::Tools::Serialize(orvane::zyl::MDKLine{}),
            "market_type:0 security_code: orig_time:0 kline_time:0 open_price:0 high_price:0 "
            "low_price:0 close_price:0 volume_trade:0 value_trade:0");
  RemoveTree(dir);
}

TEST(KitsThroughSharedLibrary, ColocationKitNamesAndDumps) {
  EXPECT_EQ(ozm::wjp::Tools::GetEventCodeString(13), "kNone");
  const std::string zero =
      "market_type:0 security_code: orig_time:0 kline_time:0 open_price:0 high_price:0 "
      "low_price:0 close_price:0 total_volume_trade:0 volume_trade:0 total_value_trade:0 "
      "value_trade:0";
  EXPECT_EQ(ozm::wjp::Tools::Serialize(ozm::wjp::KLine{}), zero);
  // The replay form is the plain serialization with one trailing space.
  EXPECT_EQ(ozm::wjp::Tools::SerializeReplayKline(ozm::wjp::KLine{}), zero + " ");
}

// The local date as YYYY-MM-DD, which is ten characters plus the terminator and fits in 16.
std::string Today() {
  const time_t now = ::time(nullptr);
  tm local{};
  ::localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof(text), "%Y-%m-%d", &local);
  return text;
}

TEST(KitsThroughSharedLibrary, InternetRecorderMakesItsFoldersAndRemovesEarlierDays) {
  const std::string dir = MakeTempDir();
  ASSERT_FALSE(dir.empty());
  const std::string root = dir + "/csvfile/query";
  ASSERT_EQ(::mkdir((dir + "/csvfile").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(root.c_str(), 0700), 0);
  // An earlier dated folder that Init must remove, and zzz, which is not a date and must survive.
  ASSERT_EQ(::mkdir((root + "/2020-01-01").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((root + "/zzz").c_str(), 0700), 0);
  std::string today;
  {
    // Scoped so that `tools` is destroyed before the folders are counted.
    Tools tools;
    ASSERT_TRUE(tools.Init(dir));
    today = Today();  // the date Init took, unless midnight passed in between
  }
  EXPECT_EQ(CountEntries(dir + "/csvfile/subscribe"), 22u);
  EXPECT_EQ(CountEntries(root + "/" + today), 19u);
  EXPECT_EQ(CountEntries(root), 2u);  // today's folder and zzz
  RemoveTree(dir);
}

}  // namespace
