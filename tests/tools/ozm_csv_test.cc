// The colocation kit's CSV dumps, in a temporary working directory.
#include "tools/ozm_csv.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "ozm/wjp/ozm_tools.h"
#include "tools/tools_test_util.h"

namespace ozm::wjp {
namespace {

using tools_test::CountFields;
using tools_test::ReadFile;

// Tests the colocation Tools' CSV writers by their effects on disk. Each test runs in a fresh
// temporary folder as the working directory, with the kit's file state reset. It calls
// WritePushData, WriteReplayData or WriteQueryData, then reads the files back under
// data/push_data, data/tcp_replay_data or data/tcp_query_data. The working directory and the kit's
// file state are both process-wide, so the fixture sets and restores them around every test.
// kKlineTitle is the expected title row of each push K-line file: 15 quoted names, each followed
// by a comma.
const char kKlineTitle[] =
    "\"record num\",\"security code\",\"market type\",\"original time\",\"total volume "
    "trade\",\"timestamp\",\"kline time\",\"open price\",\"high price\",\"low price\",\"last "
    "price\",\"total value trade\",\"volume trade\",\"value trade\",\"IOPV\",\n";

// Runs each test in a fresh folder as the working directory, with the kit's
// files as at the start of a process.
class OzmCsv : public ::testing::Test {
 protected:
  // Order matters here. The old directory is saved before chdir so TearDown can go back, and the
  // reset runs after chdir so the kit starts fresh inside the temporary folder. A failed ASSERT in
  // SetUp skips the test body, so no test writes into the caller's directory.
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    // getcwd returns null when the path does not fit in 4096 bytes, and the assert then stops the
    // test.
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof(cwd)), nullptr);
    old_cwd_ = cwd;
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    tools::ResetCsvFilesForTest();
  }
  // Resets the kit before leaving, so the next test starts as a new process would. EXPECT reports
  // a failed chdir without cutting teardown short.
  void TearDown() override {
    tools::ResetCsvFilesForTest();
    EXPECT_EQ(::chdir(old_cwd_.c_str()), 0);
  }
  // These paths are relative, so they resolve inside the temporary working directory.
  static std::string Push(const std::string& name) { return ReadFile("data/push_data/" + name); }
  static std::string Query(const std::string& name) {
    return ReadFile("data/tcp_query_data/" + name);
  }
  static std::string Replay(const std::string& name) {
    return ReadFile("data/tcp_replay_data/" + name);
  }
  // Keeps only newline-terminated lines, and empty lines stay. "a\n\nb\n" gives {"a", "", "b"},
  // while "a\nb" gives {"a"} because the unterminated tail is dropped.
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t pos; (pos = text.find('\n', start)) != std::string::npos; start = pos + 1) {
      lines.push_back(text.substr(start, pos - start));
    }
    return lines;
  }

  tools_test::TempDir dir_;
  std::string old_cwd_;
};

// One push call creates all ten push files: eight K-line files holding only their titles, the
// derive file and the factor file. A second call appends only to the factor file.
TEST_F(OzmCsv, FirstPushCallCreatesTenFilesWithTitlesOnce) {
  char text[] = "{\"factor\":1}";
  // 12 is the byte length of {"factor":1}, so the whole text is written, followed by a newline.
  Factor f{12, text};
  Tools::WritePushData("factor", &f, 1, 0);
  EXPECT_EQ(tools_test::CountFiles("data/push_data"), 10u);
  for (const char* name : {"1kline.csv", "3kline.csv", "5kline.csv", "10kline.csv", "15kline.csv",
                           "30kline.csv", "60kline.csv", "120kline.csv"}) {
    EXPECT_EQ(Push(name), kKlineTitle) << name;
  }
  const std::string derive = Push("snapshot_derive.csv");
  EXPECT_EQ(derive.rfind("\"record num\",\"security code\",\"original time\",\"total volume", 0),
            0u);
  EXPECT_EQ(CountFields(derive, "\","), 42u);  // 41 names, each followed by a comma
  EXPECT_EQ(Push("factor.csv"), "{\"factor\":1}\n");

  Tools::WritePushData("factor", &f, 1, 0);
  EXPECT_EQ(Push("1kline.csv"), kKlineTitle);
  EXPECT_EQ(Push("factor.csv"), "{\"factor\":1}\n{\"factor\":1}\n");
}

// Passing 10007 with two records fills 3kline.csv, and 10000 with one record fills 1kline.csv.
// Rows are numbered from 1 in each file, so 1kline.csv's only row is also 1. Both rows of the
// first call share one timestamp.
TEST_F(OzmCsv, KlinesAreNumberedPerFileWithOneTimestampPerCall) {
  // k[1] stays zeroed, so its row shows an empty quoted code and zeros.
  KLine k[2] = {};
  std::memcpy(k[0].security_code, "600000", 6);
  k[0].market_type = 101;
  k[0].close_price = 5;
  Tools::WritePushData("kline", k, 2, 10007);
  Tools::WritePushData("kline", k, 1, 10000);
  Tools::WritePushData("kline", k, 1, 10005);  // no file for this type
  const auto three = Lines(Push("3kline.csv"));
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[1].substr(0, 19), "1,\"600000\",101,0,0,");
  EXPECT_EQ(three[2].substr(0, 11), "2,\"\",0,0,0,");
  EXPECT_EQ(CountFields(three[1], ","), 14u);
  EXPECT_EQ(CountFields(three[0], "\","), 16u);  // 15 names
  // Returns the sixth field, the text after the fifth comma, which is the "timestamp" column of
  // the title.
  const auto timestamp = [](const std::string& row) {
    size_t pos = 0;
    for (int i = 0; i < 5; ++i) pos = row.find(',', pos) + 1;
    return row.substr(pos, row.find(',', pos) - pos);
  };
  EXPECT_EQ(timestamp(three[1]), timestamp(three[2]));
  // The bound 1.6e18 is below the unsigned 64-bit limit of about 1.8e19, so the product does not
  // overflow. The field must therefore be a large nonzero number, not a zero copied from the
  // record.
  EXPECT_GT(std::stoull(timestamp(three[1])), 1600000000ull * 1000000000ull);
  // close_price 5 sits after three zeros and before three more. By the title order this is the
  // "last price" column.
  EXPECT_NE(three[1].find(",0,0,0,5,0,0,0"), std::string::npos);
  const auto one = Lines(Push("1kline.csv"));
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(one[1].substr(0, 2), "1,");
  // The other six K-line files received no rows and still hold just their titles.
  for (const char* name :
       {"5kline.csv", "10kline.csv", "15kline.csv", "30kline.csv", "60kline.csv", "120kline.csv"}) {
    EXPECT_EQ(Push(name), kKlineTitle) << name;
  }
}

// An existing tcp_replay_5kline.csv is appended to, not truncated. For "snapshots", type 10001
// sends the row to the K-line file, and type 0 sends it to tcp_replay_stock_snapshot.csv.
TEST_F(OzmCsv, ReplayAppendsChosenByKlineTypeFirst) {
  // mkdir returns 0 only for a new folder, which confirms the temporary folder started empty.
  ASSERT_EQ(::mkdir("data", 0700), 0);
  ASSERT_EQ(::mkdir("data/tcp_replay_data", 0700), 0);
  { std::ofstream("data/tcp_replay_data/tcp_replay_5kline.csv") << "earlier\n"; }
  MDQuerySnapshot s{};
  s.market_type = 101;
  Tools::WriteReplayData("snapshots", &s, 1, 10001);
  const auto five = Lines(Replay("tcp_replay_5kline.csv"));
  ASSERT_EQ(five.size(), 2u);
  EXPECT_EQ(five[0], "earlier");
  // No title row was added above "earlier". The row begins with an empty field, followed by
  // market_type 101.
  EXPECT_EQ(five[1].substr(0, 9), ",101,0,,0");
  EXPECT_EQ(CountFields(five[1], ","), 29u);

  Tools::WriteReplayData("snapshots", &s, 1, 0);
  Tools::WriteReplayData("snapshots", &s, 1, 0);
  EXPECT_EQ(Lines(Replay("tcp_replay_stock_snapshot.csv")).size(), 2u);
  EXPECT_EQ(tools_test::CountFiles("data/tcp_replay_data"), 14u);

  KLine k{};
  k.market_type = 101;
  Tools::WriteReplayData("klines_replay", &k, 1, 10009);
  EXPECT_EQ(Replay("tcp_replay_daykline.csv"), "101,,0,0,0,0,0,0,0,0,0\n");
  Tools::WriteReplayData("klines_replay", &k, 1, 0);  // no K-line type, no such type text
  EXPECT_EQ(Replay("tcp_replay_daykline.csv"), "101,,0,0,0,0,0,0,0,0,0\n");
}

// Char fields are written as raw bytes: order_type gives '2', and a zeroed one gives a NUL. The
// expected string is 25 bytes and is built with an explicit length because a literal would stop at
// the embedded NUL.
TEST_F(OzmCsv, QueryFilesByTypeWithRawBytesAndEmptyCharacters) {
  MDTickOrder o{};
  o.market_type = 101;
  o.order_type = '2';
  Tools::WriteQueryData("tick_orders", &o, 1);
  EXPECT_EQ(Query("tcp_query_order_tick.csv"), std::string(",101,0,0,0,0,0,\0,2,,,0,0\n", 25));

  MDStockInfo s{};
  Tools::WriteQueryData("stock_infos", &s, 1);
  // Doubles print with six decimals, so 0 appears as 0.000000.
  EXPECT_NE(Query("tcp_query_stockinfo.csv").find(",0,0,0,,,,0.000000,"), std::string::npos);

  MDTickExecution e{};
  e.market_type = -2;
  Tools::WriteQueryData("ticks", &e, 1);  // converted, written nowhere
  Tools::WriteQueryData("tick_execs", &e, 1);
  EXPECT_EQ(Lines(Query("tcp_query_tick_execution.csv")).size(), 1u);
  EXPECT_EQ(Query("tcp_query_tick_execution.csv").substr(0, 3), "-2,");
  // The query folder holds 13 files; the "ticks" call above added none of its own.
  EXPECT_EQ(tools_test::CountFiles("data/tcp_query_data"), 13u);

  char text[] = "abcdef";
  // The first entry writes its first 3 bytes, "abc". The entry with null data writes nothing, not
  // even a newline.
  Factor f[2] = {{3, text}, {2, nullptr}};
  Tools::WriteQueryData("factors", f, 2);
  EXPECT_EQ(Query("tcp_query_factor.csv"), "abc\n");
}

// An unknown name such as "KLINES" gives an empty vector even with count 1, because type names
// match only in the exact lowercase form.
TEST_F(OzmCsv, ConvertVecGivesNothingForCountZeroOrAnUnknownType) {
  KLine k{};
  EXPECT_TRUE(Tools::ConvertVec("klines_replay", &k, 0).empty());
  EXPECT_TRUE(Tools::ConvertVec("KLINES", &k, 1).empty());
  EXPECT_EQ(Tools::ConvertVec("klines_replay", &k, 1).size(), 1u);
}

// A regular file named "data" blocks the folder each writer needs. Each writer lets
// std::system_error reach the caller instead of ignoring it.
TEST_F(OzmCsv, DirectoryFailureReachesTheCaller) {
  { std::ofstream("data") << "a file where the folder should be"; }
  KLine k{};
  EXPECT_THROW(Tools::WritePushData("kline", &k, 1, 10000), std::system_error);
  EXPECT_THROW(Tools::WriteQueryData("klines", &k, 1), std::system_error);
  EXPECT_THROW(Tools::WriteReplayData("klines_replay", &k, 1, 10000), std::system_error);
}

}  // namespace
}  // namespace ozm::wjp
