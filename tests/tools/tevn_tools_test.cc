// The internet kit, the global Tools: stateless members and the CSV recorder
// in a temporary folder.
#include "ozm/tevn/tevn_tools.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "internet/convert/utils.h"
#include "tools/tevn_recorder.h"
#include "tools/tools_test_util.h"

namespace {

using tools_test::CountFiles;
using tools_test::Exists;
using tools_test::ReadFile;

// Tests the internet kit's global Tools. It covers copying records by index out of QueryData
// holders and raw blocks, item array lifetimes, and IsDateName. It also covers the CSV recorder
// that Init sets up under csvfile/subscribe and csvfile/query/<today>. The recorder tests use the
// TevnRecorder fixture, which clears the process-wide title flags around each test and hides
// Init's printout with CaptureStdout. They check which files Init opens, when title rows appear,
// how lists, bytes and nulls are written, that writers do nothing before a successful Init, and
// which old date folders Init removes.
uintptr_t Addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Standard output of a scope.
class CaptureStdout {
 public:
  // Swaps std::cout's buffer for the string stream's and keeps the old one, and the destructor
  // puts it back. Output is therefore captured for exactly the object's lifetime.
  CaptureStdout() : old_(std::cout.rdbuf(text_.rdbuf())) {}
  ~CaptureStdout() { std::cout.rdbuf(old_); }
  std::string text() const { return text_.str(); }

 private:
  // Declared before old_, so the stream is built before the constructor hands its buffer to
  // std::cout.
  std::ostringstream text_;
  std::streambuf* old_;
};

TEST(TevnToolsAccess, HoldersItemsViewsAndCopies) {
  Tools tools;
  // The caller owns the holder and deletes it. A fresh holder has every field zero and no records.
  ozm::tevn::QueryData* holder = tools.CreateQueryData();
  // Copied out first: the holder is packed.
  const uint32_t data_type = holder->data_type, count = holder->count,
                 record_size = holder->record_size;
  const void* records = holder->data;
  EXPECT_EQ(data_type, 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(record_size, 0u);
  EXPECT_EQ(records, nullptr);
  // Asking a holder with no records for index 3 returns a zeroed snapshot instead of reading
  // memory.
  EXPECT_EQ(tools.GetStockSnapshotIndex(holder, 3).market_type, 0);  // no records: zeroed
  delete holder;

  tools.DestroySubscribeItem(tools.CreateSubscribeItem(0));
  tools.DestroySubscribeItem(nullptr);
  tools.DestroySubFactorItem(tools.CreateSubFactorItem(3));
  tools.DestroyReqCodeListItem(tools.CreateReqCodeListItem(2));
  tools.DestroyReqCodeListItem(nullptr);

  alignas(16) static unsigned char block[2048];
  // A non-constant byte pattern, so a copy taken from the wrong offset fails the memcmp.
  for (size_t i = 0; i < sizeof(block); ++i) block[i] = static_cast<unsigned char>(i * 7);
  EXPECT_EQ(Addr(tools.GetyStockSnapshotArray(block)), Addr(block));
  EXPECT_EQ(Addr(tools.GetKlineArray(block)), Addr(block));
  EXPECT_EQ(Addr(tools.GetFutureSnapshotArray(block)), Addr(block));

  ozm::tevn::QueryData data{};
  data.data_type = 10000;  // says K-lines; the copy goes by the function chosen
  data.count = 1;
  data.record_size = 99;
  data.data = block;
  // Snapshots are copied at 450 bytes per index (2 * 450 = 900), ignoring record_size. Futures are
  // copied at 376, and code table records at 555. The K-line copy is checked at offset 99, equal
  // to record_size, over its first 99 bytes.
  const ozm::tevn::MDSnapshot snapshot = tools.GetStockSnapshotIndex(&data, 2);
  EXPECT_EQ(std::memcmp(&snapshot, block + 900, 450), 0);
  const ozm::tevn::KLine kline = tools.GetKlineByIndex(&data, 1);
  EXPECT_EQ(std::memcmp(&kline, block + 99, 99), 0);
  const ozm::tevn::MDFutureSnapshot future = tools.GetFutureSnapshotIndex(&data, 1);
  EXPECT_EQ(std::memcmp(&future, block + 376, 376), 0);
  const ozm::tevn::CodeTableRecord record =
      tools.GetCodeTableListIndex(reinterpret_cast<const ozm::tevn::CodeTableRecord*>(block), 1);
  EXPECT_EQ(std::memcmp(&record, block + 555, 555), 0);
  auto* values = reinterpret_cast<int64_t*>(block);
  // Returns a reference into the array, so index 9 of int64_t values sits 72 bytes in.
  EXPECT_EQ(Addr(&tools.GetInt64DataByIndex(values, 9)), Addr(block) + 72);
  // A null holder also yields a zeroed K-line.
  EXPECT_EQ(tools.GetKlineByIndex(nullptr, 0).market_type, 0);
}

// Only the exact form YYYY-MM-DD passes. Extra characters, a one-digit month, other separators and
// the empty string are rejected.
TEST(TevnToolsNames, OnlyExactDatesCountAsDayFolders) {
  using ozm::tevn::tools::IsDateName;
  EXPECT_TRUE(IsDateName("2020-01-01"));
  EXPECT_FALSE(IsDateName("2019-12-31x"));
  EXPECT_FALSE(IsDateName("2020-1-01"));
  EXPECT_FALSE(IsDateName("2020_01_01"));
  EXPECT_FALSE(IsDateName("zzz"));
  EXPECT_FALSE(IsDateName(""));
}

class TevnRecorder : public ::testing::Test {
 protected:
  // Title flags live for the whole process, so they are cleared here and in TearDown to let each
  // test see first-write titles.
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ozm::tevn::tools::ResetTitleFlagsForTest();
    today_ = ozm::tevn::Utils::get_string_local_date();
  }
  void TearDown() override { ozm::tevn::tools::ResetTitleFlagsForTest(); }
  // Init prints to standard output, and this call captures that text and discards it.
  bool InitQuietly(Tools& tools) {
    CaptureStdout out;
    return tools.Init(dir_.path());
  }
  std::string Push(const std::string& name) const {
    return ReadFile(dir_.path() + "/csvfile/subscribe/" + name);
  }
  std::string Query(const std::string& name) const {
    return ReadFile(dir_.path() + "/csvfile/query/" + today_ + "/" + name);
  }

  tools_test::TempDir dir_;
  std::string today_;
};

// The query K-line title separates names with ", ", unlike the push K-line title, which uses ",".
const char kQueryKlineTitle[] =
    "security_code, market_type, orig_time, kline_time, period_type, open_price, high_price, "
    "low_price, close_price, volume_trade, value_trade\n";

// Init creates 22 push files and 19 query files in today's folder. A push file stays empty until
// its first write, which adds the title.
TEST_F(TevnRecorder, InitOpens22PushFilesAndTodaysQueryFolder) {
  Tools tools;
  ASSERT_TRUE(InitQuietly(tools));
  EXPECT_EQ(CountFiles(dir_.path() + "/csvfile/subscribe"), 22u);
  EXPECT_EQ(CountFiles(dir_.path() + "/csvfile/query/" + today_), 19u);
  EXPECT_EQ(Push("StockSnapshot.csv"), "");
}

// A write with count 0 still adds the title once, and a repeat call adds nothing. The later row
// writes the zero char field as a raw NUL, 11 bytes in all.
TEST_F(TevnRecorder, TitlesOncePerProcessExceptQueryKlinesOncePerInit) {
  Tools tools;
  ASSERT_TRUE(InitQuietly(tools));
  ozm::tevn::MDHKTRealtimeLimit limit{};
  tools.WriteHKTRealLimit(&limit, 0);
  tools.WriteHKTRealLimit(&limit, 0);
  const std::string title =
      "market_type,orig_time,threshold_amount,pos_amt,amount_status,mkt_status \n";
  EXPECT_EQ(Push("HKTRealLimit.csv"), title);
  tools.WriteHKTRealLimit(&limit, 1);
  EXPECT_EQ(Push("HKTRealLimit.csv"), title + std::string("0,0,0,0,\0,\n", 11));

  ozm::tevn::KLine k{};
  std::memcpy(k.security_code, "600000", 6);
  k.market_type = 101;
  k.period_type = 10100;
  k.kline_time = 202612120930;
  k.open_price = 7;
  // Period 10100 writes to the query DayKline.csv, with period_type after kline_time in the row.
  tools.WriteQueryKline(&k, 1, 10100);
  ozm::tevn::MDSnapshot s{};
  tools.WriteQueryStockSnapshot(&s, 1);
  const std::string row = "600000,101,0,202612120930,10100,7,0,0,0,0,0\n";
  EXPECT_EQ(Query("DayKline.csv"), kQueryKlineTitle + row);

  // A second Init: push files empty and no push title again; the query
  // K-line title comes once more, the other query titles do not.
  ASSERT_TRUE(InitQuietly(tools));
  // The second Init empties the push files, and since the title flag is still set, no title
  // returns.
  EXPECT_EQ(Push("HKTRealLimit.csv"), "");
  tools.WriteHKTRealLimit(&limit, 1);
  EXPECT_EQ(Push("HKTRealLimit.csv"), std::string("0,0,0,0,\0,\n", 11));
  tools.WriteQueryKline(&k, 1, 10100);
  EXPECT_EQ(Query("DayKline.csv"), kQueryKlineTitle + row + kQueryKlineTitle + row);
  tools.WriteQueryStockSnapshot(&s, 1);
  // As with the other counts here, the result is one more than the number of matches, so 2 means
  // the snapshot title appears once across both Inits.
  EXPECT_EQ(tools_test::CountFields(Query("StockSnapshot.csv"), "market_type"), 2u);
}

TEST_F(TevnRecorder, PushKlineFilesByPeriodWithPeriodAfterKlineTime) {
  Tools tools;
  ASSERT_TRUE(InitQuietly(tools));
  ozm::tevn::KLine k{};
  std::memset(k.security_code, 'A', sizeof(k.security_code));  // full, no NUL
  k.period_type = 10001;
  k.kline_time = 5;
  // Period 10001 goes to 3MinKline.csv. The 32-byte code without a NUL is written as exactly 32
  // characters, so the writer stops at the field size.
  tools.WriteKLine(&k, 1, 10001);
  tools.WriteKLine(&k, 1, 10100);  // no push file for days
  EXPECT_EQ(Push("3MinKline.csv"),
            "security_code,market_type,orig_time,kline_time,period_type,open_price,high_price,"
            "low_price,close_price,volume_trade,value_trade\n" +
                std::string(32, 'A') + ",0,0,5,10001,0,0,0,0,0,0\n");
  for (const char* name : {"1MinKline.csv", "5MinKline.csv", "120MinKline.csv"}) {
    EXPECT_EQ(Push(name), "") << name;
  }
  tools.WriteQueryKline(&k, 1, 9999);  // not one of the 13 periods: nothing anywhere
  // No new file appears anywhere, so the total stays at the 41 files Init created.
  EXPECT_EQ(CountFiles(dir_.path()), 22u + 19u);
}

// Ten-element arrays join with '|', char fields print their byte, and the code table's title and
// row both split into 43 fields.
TEST_F(TevnRecorder, RowsOfListsBytesAndWideTitles) {
  Tools tools;
  ASSERT_TRUE(InitQuietly(tools));
  ozm::tevn::MDSnapshot s{};
  for (int i = 0; i < 10; ++i) s.bid_price[i] = i + 1;
  tools.WriteStockSnapshot(&s, 1);
  EXPECT_NE(Push("StockSnapshot.csv").find(",1|2|3|4|5|6|7|8|9|10,0|0|0|0|0|0|0|0|0|0,"),
            std::string::npos);
  ozm::tevn::MDOptionSnapshot o{};
  o.contract_type = 'C';
  tools.WriteOptionSnapshot(&o, 1);
  EXPECT_NE(Push("OptionSnapshot.csv").find(",0,0,C,0,,0\n"), std::string::npos);
  ozm::tevn::MDFutureSnapshot f{};
  tools.WriteFutureSnapshot(&f, 1);
  EXPECT_EQ(Push("FutureSnapshot.csv")
                .rfind("market_type, security_code, action_day, orig_time, "
                       "exchange_inst_id, last_price",
                       0),
            0u);
  ozm::tevn::CodeTableRecord c{};
  tools.WriteCodeTableList(&c, 1);
  const std::string code_table = Push("CodeTableList.csv");
  const std::string title_line = code_table.substr(0, code_table.find('\n'));
  const std::string row_line = code_table.substr(title_line.size() + 1);
  EXPECT_EQ(tools_test::CountFields(title_line, ", "), 43u);
  EXPECT_EQ(tools_test::CountFields(row_line, ","), 43u);
}

TEST_F(TevnRecorder, FactorFilesAndNullTexts) {
  Tools tools;
  ASSERT_TRUE(InitQuietly(tools));
  ozm::tevn::Factor none{4, nullptr};
  // A Factor with null text writes nothing, not even the title.
  tools.WriteFactor(&none);
  EXPECT_EQ(Push("Factor.csv"), "");
  char text[] = "{\"a\":1}";
  ozm::tevn::Factor f{7, text};
  tools.WriteFactor(&f);
  // A push Factor row is the text, ", " and the size.
  EXPECT_EQ(Push("Factor.csv"), "Receive Factor Info : data, size\n{\"a\":1}, 7\n");

  ozm::tevn::Factor result[2] = {{3, text}, {2, nullptr}};
  // The array form writes the title, then the first 3 bytes of the text and the size, and skips
  // the null entry. The vector form writes the title again before its row, so query Factor titles
  // come with every call.
  tools.WriteQueryFactor(result, 2);
  tools.WriteQueryFactor(std::vector<std::string>{"xy"});
  EXPECT_EQ(Query("Factor.csv"),
            "Receive Factor Info : data, size\n{\"a, 3\n"
            "Receive Factor Info : data, size\nxy, 2\n");
}

// Each writer called before Init does nothing and leaves its title flag unset.
TEST_F(TevnRecorder, WritersBeforeInitWriteNothing) {
  Tools tools;
  ozm::tevn::MDSnapshot s{};
  ozm::tevn::KLine k{};
  char text[] = "x";
  ozm::tevn::Factor f{1, text};
  tools.WriteStockSnapshot(&s, 1);
  tools.WriteKLine(&k, 1, 10000);
  tools.WriteQueryKline(&k, 1, 10000);
  tools.WriteFactor(&f);
  tools.WriteQueryFactor(&f, 1);
  tools.WriteQueryFactor(std::vector<std::string>{"a"});
  ASSERT_TRUE(InitQuietly(tools));
  // The titles were not used up by those calls.
  tools.WriteStockSnapshot(&s, 0);
  // The stock snapshot title still comes first after Init, even though WriteStockSnapshot was
  // called before Init.
  EXPECT_EQ(Push("StockSnapshot.csv").rfind("market_type,security_code,variety_category,", 0), 0u);
}

// Init removes only a real directory whose name is an exact date earlier than today, together with
// its contents. Non-date names, date-like names with extra text, and links are kept even when
// named as a date. Files behind links and today's folder stay untouched.
TEST_F(TevnRecorder, InitRemovesOnlyEarlierDateFolders) {
  namespace fs = boost::filesystem;
  const std::string root = dir_.path() + "/csvfile/query";
  const std::string outside = dir_.path() + "/outside";
  fs::create_directories(root + "/2020-01-01/inner");
  { std::ofstream(root + "/2020-01-01/inner/rows.csv") << "old"; }
  { std::ofstream(root + "/1_backup") << "keep"; }
  fs::create_directories(root + "/zzz");
  fs::create_directories(root + "/2019-12-31x");
  fs::create_directories(outside);
  { std::ofstream(outside + "/precious.csv") << "keep"; }
  fs::create_symlink(outside, root + "/0link");
  fs::create_symlink(outside, root + "/2019-01-01");  // a date name, but a link
  fs::create_directories(root + "/" + today_);
  { std::ofstream(root + "/" + today_ + "/StockSnapshot.csv") << "earlier run\n"; }

  Tools tools;
  CaptureStdout out;
  ASSERT_TRUE(tools.Init(dir_.path()));
  // Init prints one line for each folder it removes, with the folder name in quotes.
  EXPECT_EQ(out.text(), "Tools Init | Remove dir: \"2020-01-01\"\n");
  EXPECT_FALSE(Exists(root + "/2020-01-01"));
  for (const char* kept : {"/1_backup", "/zzz", "/2019-12-31x", "/0link", "/2019-01-01"}) {
    EXPECT_TRUE(Exists(root + kept)) << kept;
  }
  EXPECT_EQ(ReadFile(outside + "/precious.csv"), "keep");
  EXPECT_EQ(Query("StockSnapshot.csv"), "earlier run\n");
}

// Creating folders under a regular file fails. Init then prints its error line and returns false,
// and later writers do nothing.
TEST_F(TevnRecorder, FolderErrorIsPrintedAndInitFails) {
  const std::string blocker = dir_.path() + "/blocker";
  { std::ofstream(blocker) << "x"; }
  Tools tools;
  CaptureStdout out;
  EXPECT_FALSE(tools.Init(blocker));
  EXPECT_EQ(out.text().rfind("Tools Init | Tools Init error message : ", 0), 0u) << out.text();
  ozm::tevn::MDSnapshot s{};
  tools.WriteStockSnapshot(&s, 1);  // still not initialised: nothing, no crash
}

TEST(TevnToolsShow, FactorSummaryOnStandardOutput) {
  Tools tools;
  {
    CaptureStdout out;
    // An empty map prints only the header and a newline.
    tools.ShowFactorInfo({});
    EXPECT_EQ(out.text(), " factor_type:  \n");
  }
  CaptureStdout out;
  // Each entry prints as outer->inner->value followed by '|'.
  tools.ShowFactorInfo({{"A", {{"B", {"x"}}}}});
  EXPECT_EQ(out.text(), " factor_type:  A->B->x|\n");
}

}  // namespace
