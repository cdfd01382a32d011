// The CSV recorder of orvane::zyl::Tools against real files in a temporary
// folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "coloc/core/log_capture.h"
#include "orvane/zyl/hrv_tools.h"
#include "tools/field_table.h"
#include "tools/hrv_tables.h"
#include "tools/tools_test_util.h"

namespace orvane::zyl {
namespace {

using tools_test::CountFields;
using tools_test::ReadFile;

// Title line of every kline file: ten names separated by ", " and ending in a newline, as Init
// writes it.
const char kKLineTitle[] =
    "market_type, security_code, orig_time, kline_time, open_price, high_price, low_price, "
    "close_price, volume_trade, value_trade\n";

class HrvRecorder : public ::testing::Test {
 protected:
  // Each test gets its own temporary folder. Init creates csvfile/<set>/ under it and opens each
  // listed file with its title line.
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_TRUE(Tools::Init(dir_.path()));
  }
  // Tools state is static, and a second Init without Release keeps the open files (see
  // SecondInitKeepsFiles...). So each test releases to let the next test's Init use its own
  // folder.
  void TearDown() override { Tools::Release(); }

  std::string File(const std::string& set, const std::string& name) const {
    return dir_.path() + "/csvfile/" + set + "/" + name;
  }
  std::string Read(const std::string& set, const std::string& name) const {
    return ReadFile(File(set, name));
  }
  // Every file's content, by path.
  std::map<std::string, std::string> Snapshot() const {
    // Reads every file listed in kCsvFiles, keyed as set/name. Comparing two snapshots shows
    // exactly which files a call changed.
    std::map<std::string, std::string> all;
    for (size_t i = 0; i < tools::kCsvFileCount; ++i) {
      const tools::CsvFile& f = tools::kCsvFiles[i];
      // Any set other than subscribe or query is read from the replay folder.
      const char* set = f.set == tools::CsvSet::kSubscribe ? "subscribe"
                        : f.set == tools::CsvSet::kQuery   ? "query"
                                                           : "replay";
      all[std::string(set) + "/" + f.name] = Read(set, f.name);
    }
    return all;
  }

  tools_test::TempDir dir_;
};

TEST_F(HrvRecorder, InitMakesTheTreeAnd59FilesWithTitles) {
  // Both counts being 59 shows one file per kCsvFiles entry and no two entries sharing a set and
  // name, since Snapshot's map keys are unique.
  EXPECT_EQ(tools_test::CountFiles(dir_.path()), 59u);
  EXPECT_EQ(Snapshot().size(), 59u);
  EXPECT_EQ(Read("query", "YearKline.csv"), kKLineTitle);
  EXPECT_EQ(Read("subscribe", "Factor.csv"), "Receive Factor Info : data, size\n");
  EXPECT_EQ(Read("subscribe", "HKTRealLimit.csv"),
            "market_type, orig_time, threshold_amount, pos_amt, amount_status, mkt_status \n");
  // The double space after orig_time belongs to that title. The find position equals the length of
  // the three names before it, so they must come first exactly.
  EXPECT_EQ(Read("subscribe", "AfterHourFixPriceSnapshot.csv")
                .find("orig_time,  trading_phase_code, close_price"),
            std::string("market_type, security_code, variety_category, ").size());
  EXPECT_EQ(Read("query", "ThirdInfoData.csv"), "task_id, data_size, json_data\n");
  // The replay tick execution title has 15 names, counted by their ", " separators.
  EXPECT_EQ(CountFields(Read("replay", "TickExecution.csv"), ", "), 15u);
  struct stat st;
  ASSERT_EQ(::stat((dir_.path() + "/csvfile/query").c_str(), &st), 0);
  // Only the permission bits are compared; the folder must be owner-only, 0700.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(HrvRecorder, YearKlineRowIsByteExact) {
  // Value-initialised, so every field is zero apart from the six copied code bytes.
  MDKLine k{};
  k.market_type = 101;
  std::memcpy(k.security_code, "600000", 6);
  // Kline type 10012 goes to query/YearKline.csv. The row shows market type, code, then zero for
  // the eight remaining fields.
  Tools::WriteQueryKline(&k, 1, 10012);
  EXPECT_EQ(Read("query", "YearKline.csv"),
            std::string(kKLineTitle) + "101,600000,0,0,0,0,0,0,0,0\n");
}

TEST_F(HrvRecorder, KlineTypesChooseTheirSetsFileOrNone) {
  MDKLine k{};
  k.open_price = 9;
  const auto before = Snapshot();
  // The expected rows below show that 10007 lands in subscribe/120MinKline.csv and 10008 in
  // replay/DayKline.csv.
  Tools::WriteKline(&k, 1, 10007);
  Tools::WriteReplayKline(&k, 1, 10008);
  // No file: outside each set's range.
  Tools::WriteKline(&k, 1, 10008);
  Tools::WriteQueryKline(&k, 1, 10013);
  Tools::WriteReplayKline(&k, 1, 10009);
  // 9999 lies below 10000, the type that reaches 1MinKline, and the query set writes nothing for
  // it.
  Tools::WriteQueryKline(&k, 1, 9999);
  auto after = Snapshot();
  // The all-zero code prints as nothing between two commas, and open_price 9 is the fifth field.
  const std::string row = "0,,0,0,9,0,0,0,0,0\n";
  EXPECT_EQ(after["subscribe/120MinKline.csv"], kKLineTitle + row);
  EXPECT_EQ(after["replay/DayKline.csv"], kKLineTitle + row);
  // Putting back the old content of the two expected files lets the comparison prove that no other
  // file changed.
  after["subscribe/120MinKline.csv"] = before.at("subscribe/120MinKline.csv");
  after["replay/DayKline.csv"] = before.at("replay/DayKline.csv");
  EXPECT_EQ(after, before);
}

// Each writer with one zero record, the file it must reach, and the row's
// field count equal to the title's name count.
TEST_F(HrvRecorder, EveryWriterFillsItsOwnFileWithAsManyFieldsAsTitleNames) {
  // Static, 16-aligned storage, zeroed on each run and reinterpreted as each record type in turn,
  // so every writer gets one all-zero record.
  alignas(16) static unsigned char zero[1024];
  std::memset(zero, 0, sizeof(zero));
  auto* p = static_cast<void*>(zero);
  struct Case {
    const char* file;
    std::function<void()> write;
  };
  const Case cases[] = {
      {"subscribe/1MinKline.csv", [&] { Tools::WriteKline(static_cast<MDKLine*>(p), 1, 10000); }},
      {"subscribe/SnapshotDerive.csv",
       [&] { Tools::WriteSnapshotDerive(static_cast<MDSnapshotDerive*>(p), 1); }},
      {"subscribe/StockSnapshot.csv",
       [&] { Tools::WriteStockSnapshot(static_cast<MDSnapshotL1*>(p), 1); }},
      {"subscribe/OptionSnapshot.csv",
       [&] { Tools::WriteOptionSnapshot(static_cast<MDOptionSnapshot*>(p), 1); }},
      {"subscribe/HKTSnapshot.csv",
       [&] { Tools::WriteHKTSnapshot(static_cast<MDHKTSnapshot*>(p), 1); }},
      {"subscribe/IndexSnapshot.csv",
       [&] { Tools::WriteIndexSnapshot(static_cast<MDIndexSnapshot*>(p), 1); }},
      {"subscribe/AfterHourFixPriceSnapshot.csv",
       [&] {
         Tools::WriteAfterHourFixPriceSnapshot(static_cast<MDAfterHourFixedPriceSnapshot*>(p), 1);
       }},
      {"subscribe/CSIIndexSnapshot.csv",
       [&] { Tools::WriteCSIIndexSnapshot(static_cast<MDCSIIndexSnapshot*>(p), 1); }},
      {"subscribe/CnIndexSnapshot.csv",
       [&] { Tools::WriteCnIndexSnapshot(static_cast<MDCnIndexSnapshot*>(p), 1); }},
      {"subscribe/HKTRealLimit.csv",
       [&] { Tools::WriteHKTRealLimit(static_cast<MDHKTRealtimeLimit*>(p), 1); }},
      {"subscribe/HKTProduStatus.csv",
       [&] { Tools::WriteHKTProduStatus(static_cast<MDHKTProductStatus*>(p), 1); }},
      {"subscribe/HKTVCM.csv", [&] { Tools::WriteHKTVCM(static_cast<MDHKTVCM*>(p), 1); }},
      {"subscribe/FutureSnapshot.csv",
       [&] { Tools::WriteFutureSnapshot(static_cast<MDFutureSnapshot*>(p), 1); }},
      {"query/TickOrder.csv", [&] { Tools::WriteQueryTickOrder(static_cast<MDTickOrder*>(p), 1); }},
      {"query/TickExecution.csv",
       [&] { Tools::WriteQueryTickExecution(static_cast<MDTickExecution*>(p), 1); }},
      {"query/OrderQueue.csv",
       [&] { Tools::WriteQueryOrderQueue(static_cast<MDOrderQueue*>(p), 1); }},
      {"query/CodeTable.csv", [&] { Tools::WriteQueryCodeTable(static_cast<MDCodeTable*>(p), 1); }},
      {"query/SecuritiesInfo.csv",
       [&] { Tools::WriteQuerySecurInfo(static_cast<MDCodeTableRecord*>(p), 1); }},
      {"query/ExFactorTable.csv",
       [&] { Tools::WriteQueryExFactor(static_cast<MDExFactorTable*>(p), 1); }},
      {"query/ThirdInfoData.csv",
       [&] { Tools::WriteQueryThirdInfo(static_cast<ThirdInfoData*>(p), 1); }},
      {"query/StockSnapshotL1.csv",
       [&] { Tools::WriteQueryStockSnapshot(static_cast<MDSnapshotL1*>(p), 1); }},
      {"query/StockSnapshotL2.csv",
       [&] { Tools::WriteQueryStockSnapshot(static_cast<MDSnapshotL2*>(p), 1); }},
      {"query/IndexSnapshot.csv",
       [&] { Tools::WriteQueryIndexSnapshot(static_cast<MDIndexSnapshot*>(p), 1); }},
      {"query/OptionSnapshot.csv",
       [&] { Tools::WriteQueryOptionSnapshot(static_cast<MDOptionSnapshot*>(p), 1); }},
      {"query/HKTSnapshot.csv",
       [&] { Tools::WriteQueryHKTSnapshot(static_cast<MDHKTSnapshot*>(p), 1); }},
      {"query/FutureSnapshot.csv",
       [&] { Tools::WriteQueryFutureSnapshot(static_cast<MDFutureSnapshot*>(p), 1); }},
      {"query/1MinKline.csv", [&] { Tools::WriteQueryKline(static_cast<MDKLine*>(p), 1, 10000); }},
      {"replay/TickExecution.csv",
       [&] { Tools::WriteReplayTickExecution(static_cast<MDTickExecution*>(p), 1); }},
      {"replay/StockSnapshot.csv",
       [&] { Tools::WriteReplaySnapshot(static_cast<MDSnapshotL2*>(p), 1); }},
      {"replay/1MinKline.csv",
       [&] { Tools::WriteReplayKline(static_cast<MDKLine*>(p), 1, 10000); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto before = Snapshot();
    c.write();
    auto after = Snapshot();
    const std::string content = after[c.file];
    const std::string& title_line = before.at(c.file);
    // The file must still start with its title, so the writer appended rather than overwrote.
    ASSERT_EQ(content.compare(0, title_line.size(), title_line), 0);
    std::string row = content.substr(title_line.size());
    ASSERT_FALSE(row.empty());
    ASSERT_EQ(row.back(), '\n');
    row.pop_back();
    // Row fields are split on "," and title names on ", " with the title's newline dropped. A
    // kline row, for example, must give 10 like its title.
    EXPECT_EQ(CountFields(row, ","),
              CountFields(title_line.substr(0, title_line.size() - 1), ", "));
    // Restores this one file so the rest can be compared whole.
    after[c.file] = before.at(c.file);
    EXPECT_EQ(after, before) << "another file changed";
  }
}

// The same check straight from the tables, for all 59 files.
TEST(HrvRecorderTables, EveryTableRowHasOneFieldPerTitleName) {
  // Zeroed bytes used as the record for each table's row layout.
  alignas(16) static unsigned char zero[1024] = {};
  for (size_t i = 0; i < tools::kCsvFileCount; ++i) {
    const tools::CsvFile& f = tools::kCsvFiles[i];
    SCOPED_TRACE(f.name);
    if (f.title != nullptr) continue;  // factor and tripartite files: checked by their writers
    std::string title;
    // Title and row are built from the same field table f.row, so a field counted differently by
    // the two builders shows up as a mismatch.
    ozm::tools::AppendTitle(title, f.row);
    std::string row;
    ozm::tools::AppendRow(row, zero, f.row);
    EXPECT_EQ(CountFields(row, ","), CountFields(title, ", "));
  }
}

TEST_F(HrvRecorder, RowFormsOfCodesBytesArraysAndFloats) {
  MDSnapshotL1 l1{};
  l1.market_type = 102;
  l1.variety_category = 1;
  std::memcpy(l1.security_code, "000001", 6);
  for (int i = 0; i < 10; ++i) l1.bid_price[i] = i + 1;
  Tools::WriteStockSnapshot(&l1, 1);
  const std::string l1_file = Read("subscribe", "StockSnapshot.csv");
  // Market 102, code 000001 and variety 1 come first. bid_price follows as its ten values joined
  // by '|', and the next array starts 0|0|.
  EXPECT_NE(l1_file.find("\n102,000001,1,0,,0,0,0,0,0,0,1|2|3|4|5|6|7|8|9|10,0|0|"),
            std::string::npos);

  MDSnapshotDerive d{};
  Tools::WriteSnapshotDerive(&d, 1);
  const std::string d_file = Read("subscribe", "SnapshotDerive.csv");
  // The last field ends in a raw NUL byte before the newline: a zero one-character field is
  // written as the byte itself, not as empty text.
  EXPECT_EQ(d_file.substr(d_file.size() - 3), std::string(",\0\n", 3));

  MDTickExecution e{};
  e.market_type = -1;  // the whole int32, unsigned
  e.side = 0;
  e.exec_type = 'F';
  Tools::WriteQueryTickExecution(&e, 1);
  const std::string e_file = Read("query", "TickExecution.csv");
  // The explicit length of 38 keeps the NUL written for side. exec_type prints as F.
  EXPECT_NE(e_file.find(std::string("\n4294967295,,0,0,0,0,0,0,0,0,\0,F,,0,0\n", 38)),
            std::string::npos);

  MDOrderQueue q{};
  q.items = 3;
  q.volume[0] = 4;
  Tools::WriteQueryOrderQueue(&q, 1);
  const std::string q_file = Read("query", "OrderQueue.csv");
  EXPECT_NE(q_file.find(",3,4|0|0|"), std::string::npos);
  // items is 3, yet 50 values are counted from the first volume entry on, so the whole volume
  // array is written regardless of items.
  EXPECT_EQ(CountFields(q_file.substr(q_file.find(",3,4|") + 3), "|"), 50u);

  MDExFactorTable x[3] = {};
  x[0].ex_factor = 1.0;
  x[1].ex_factor = 0.1;
  x[2].ex_factor = std::numeric_limits<double>::quiet_NaN();
  x[2].cum_factor = -std::numeric_limits<double>::infinity();
  Tools::WriteQueryExFactor(x, 3);
  // Doubles keep 17 significant digits, so 0.1 shows as 0.10000000000000001 while 1.0 prints as 1.
  // NaN and negative infinity print as nan and -inf.
  EXPECT_NE(
      Read("query", "ExFactorTable.csv").find(",,0,1,0\n,,0,0.10000000000000001,0\n,,0,nan,-inf\n"),
      std::string::npos);

  MDCodeTable t{};
  std::memset(t.english_name, 'E', sizeof(t.english_name));
  t.market_type = 101;
  Tools::WriteQueryCodeTable(&t, 1);
  // The name fills all 128 bytes with no NUL and is still cut at that width, not run into
  // market_type.
  EXPECT_NE(Read("query", "CodeTable.csv").find(",," + std::string(128, 'E') + ",101,,\n"),
            std::string::npos);
}

TEST_F(HrvRecorder, FactorAndTripartiteTextsPassThroughUnescaped) {
  char abc[] = "abc";
  Factor pushed{3, abc};
  Tools::WriteFactor(&pushed);
  // A pushed factor row is its raw text, then ", " and the size.
  EXPECT_EQ(Read("subscribe", "Factor.csv"), "Receive Factor Info : data, size\nabc, 3\n");

  char text1[] = "a,\"b\"";
  char text2[] = "hello";
  // The entry with a null text produces no row.
  Factor result[3] = {{5, text1}, {4, nullptr}, {5, text2}};
  Tools::WriteQueryFactor(result, 3);
  // Text with a comma and quotes is written as is.
  EXPECT_EQ(Read("query", "Factor.csv"),
            "Receive Factor Info : data, size\na,\"b\", 5\nhello, 5\n");

  char json[] = "{\"x\":\n1}";
  ThirdInfoData info[3] = {{7, 8, json}, {8, 3, nullptr}, {9, 2, json}};
  // Each row prints data_size bytes of json_data: 8 gives the whole text with its newline, and 2
  // gives just {". The null entry writes no row.
  Tools::WriteQueryThirdInfo(info, 3);
  EXPECT_EQ(Read("query", "ThirdInfoData.csv"),
            "task_id, data_size, json_data\n7,8,{\"x\":\n1}\n9,2,{\"\n");
}

TEST_F(HrvRecorder, CountZeroAndReleaseWriteNothing) {
  const auto before = Snapshot();
  MDKLine k{};
  // A zero count and a null factor both leave every file unchanged.
  Tools::WriteQueryKline(&k, 0, 10000);
  Tools::WriteFactor(nullptr);
  EXPECT_EQ(Snapshot(), before);

  // Release may run twice and reports true both times. After it, the writers and WriteTitle do
  // nothing.
  EXPECT_TRUE(Tools::Release());
  EXPECT_TRUE(Tools::Release());
  Tools::WriteQueryKline(&k, 1, 10000);
  Tools::WriteTitle();
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(HrvRecorder, SecondInitKeepsFilesReleaseThenInitEmptiesThem) {
  MDKLine k{};
  Tools::WriteQueryKline(&k, 1, 10000);
  const auto written = Snapshot();
  // A second Init while files are open returns true and leaves the written rows in place.
  EXPECT_TRUE(Tools::Init(dir_.path()));
  EXPECT_EQ(Snapshot(), written);

  Tools::Release();
  // After Release, Init reopens the files cut back to their titles.
  EXPECT_TRUE(Tools::Init(dir_.path()));
  EXPECT_EQ(Read("query", "1MinKline.csv"), kKLineTitle);
}

TEST_F(HrvRecorder, WriteTitleAppendsTitlesAgain) {
  // WriteTitle appends every title again, so the file holds its title twice.
  Tools::WriteTitle();
  EXPECT_EQ(Read("replay", "5MinKline.csv"), std::string(kKLineTitle) + kKLineTitle);
}

TEST(HrvRecorderInit, FailedInitLogsAndTheNextInitTriesAgain) {
  tools_test::TempDir dir;
  const std::string blocker = dir.path() + "/blocker";
  { std::ofstream(blocker) << "a file where a folder is wanted"; }
  coloc_test::ScopedLogCapture log;
  // A regular file at the target path makes creating the folder tree fail.
  EXPECT_FALSE(Tools::Init(blocker));
  const auto lines = log.WithCode(347404);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, wug::log::kError);
  EXPECT_EQ(lines[0].module, "Tools");
  EXPECT_EQ(lines[0].title, "Init");
  EXPECT_EQ(lines[0].text.rfind("Tools Init error message<", 0), 0u) << lines[0].text;

  // Not initialised after the failure: a writer writes nothing and the next
  // Init on a usable folder opens everything.
  MDKLine k{};
  Tools::WriteQueryKline(&k, 1, 10000);
  // The trailing slash is kept, so files land under ok//csvfile, which the file system reads as
  // ok/csvfile.
  ASSERT_TRUE(Tools::Init(dir.path() + "/ok/"));
  EXPECT_EQ(tools_test::CountFiles(dir.path() + "/ok"), 59u);
  EXPECT_EQ(ReadFile(dir.path() + "/ok//csvfile/query/1MinKline.csv"), kKLineTitle);
  Tools::Release();
}

}  // namespace
}  // namespace orvane::zyl
