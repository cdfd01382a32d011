// Pushed market data through ITEVNapi from the sim gateway: whole records and
// deltas, the sequence check, K-lines, the futures no-value mark and factor
// pushes reach ITEVNspi byte for byte.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/json_nesting.h"
#include "common/time_scale.h"
#include "heap_bytes.h"
#include "internet/core/memory_pool.h"
#include "internet/push/push_decoder.h"
#include "ozm/tevn/tevn_api.h"
#include "ozm/tevn/tevn_spi.h"
#include "sim/temp_home.h"
#include "sim/test_pki.h"
#include "sim/wss_gateway.h"

namespace {

using namespace std::chrono_literals;
namespace tevn = ::ozm::tevn;
using tevn::ITEVNapi;

// Copies every record it gets, frees the blocks, and remembers the lines.
class DataSpi : public tevn::ITEVNspi {
 public:
  struct Call {
    std::string slot;
    std::string bytes;
    uint32_t period = 0;
  };
  void OnLog(const int32_t&, const char* text, uint32_t len) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(text, len);
  }
  void OnMDSnapshot(tevn::MDSnapshot* d, uint32_t n) override {
    if (slow_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(slow_ms));
    Keep("OnMDSnapshot", d, n);
  }
  std::atomic<int> slow_ms{0};
  void OnMDFutureSnapshot(tevn::MDFutureSnapshot* d, uint32_t n) override {
    Keep("OnMDFutureSnapshot", d, n);
  }
  void OnMDIndexSnapshot(tevn::MDIndexSnapshot* d, uint32_t n) override {
    Keep("OnMDIndexSnapshot", d, n);
  }
  void OnMDOptionSnapshot(tevn::MDOptionSnapshot* d, uint32_t n) override {
    Keep("OnMDOptionSnapshot", d, n);
  }
  void OnMDHKTSnapshot(tevn::MDHKTSnapshot* d, uint32_t n) override {
    Keep("OnMDHKTSnapshot", d, n);
  }
  void OnMDAfterHourFixedPriceSnapshot(tevn::MDAfterHourFixedPriceSnapshot* d,
                                       uint32_t n) override {
    Keep("OnMDAfterHourFixedPriceSnapshot", d, n);
  }
  void OnMDCSIIndexSnapshot(tevn::MDCSIIndexSnapshot* d, uint32_t n) override {
    Keep("OnMDCSIIndexSnapshot", d, n);
  }
  void OnMDCnIndexSnapshot(tevn::MDCnIndexSnapshot* d, uint32_t n) override {
    Keep("OnMDCnIndexSnapshot", d, n);
  }
  void OnMDHKTRealtimeLimit(tevn::MDHKTRealtimeLimit* d, uint32_t n) override {
    Keep("OnMDHKTRealtimeLimit", d, n);
  }
  void OnMDHKTProductStatus(tevn::MDHKTProductStatus* d, uint32_t n) override {
    Keep("OnMDHKTProductStatus", d, n);
  }
  void OnMDHKTVCM(tevn::MDHKTVCM* d, uint32_t n) override { Keep("OnMDHKTVCM", d, n); }
  void OnSnapshotDerive(tevn::MDSnapshotDerive* d, uint32_t n) override {
    Keep("OnSnapshotDerive", d, n);
  }
  void OnKLine(tevn::KLine* d, uint32_t n, uint32_t period) override {
    Keep("OnKLine", d, n, period);
  }
  void OnFactor(tevn::Factor* f) override {
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t length;
    std::memcpy(&length, f, 4);
    char* text;
    std::memcpy(&text, reinterpret_cast<char*>(f) + 4, sizeof(text));
    calls_.push_back(Call{"OnFactor", std::string(text, length), 0});
    ITEVNapi::FreeMemory(f);
    cv_.notify_all();
  }

  bool WaitForCalls(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, 30s, [&] { return calls_.size() >= n; });
  }
  std::vector<Call> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  bool WaitForLine(const std::string& needle) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::string& line : lines_) {
          if (line.find(needle) != std::string::npos) return true;
        }
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

 private:
  template <typename T>
  void Keep(const char* slot, T* data, uint32_t n, uint32_t period = 0) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(Call{slot, std::string(reinterpret_cast<char*>(data), sizeof(T) * n), period});
    ITEVNapi::FreeMemory(data);
    cv_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Call> calls_;
  std::vector<std::string> lines_;
};

template <size_t N>
void Set(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N));
}

template <typename T>
T At(const std::string& bytes, size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

std::string FullSnapshot(uint64_t id) {
  std::string data = R"({"1":101,"2":"600000","3":1,"4":93000000,"5":"T111")";
  for (int n = 6; n <= 11; ++n) data += ",\"" + std::to_string(n) + "\":" + std::to_string(n * 10);
  data += R"(,"12":"1|2|3|4|5|6|7|8|9|10","13":"1|2|3|4|5|6|7|8|9|10",)"
          R"("14":"1|2|3|4|5|6|7|8|9|10","15":"1|2|3|4|5|6|7|8|9|10")";
  for (int n = 16; n <= 21; ++n) data += ",\"" + std::to_string(n) + "\":" + std::to_string(n);
  data += "}";
  return R"({"headers":{"id":)" + std::to_string(id) + R"(,"tag":"14"},"status":0,"data":)" + data +
         "}";
}

class PushDataTest : public ::testing::Test {
 protected:
  void SetUp() override { LogOn(&spi_); }
  // Init with `spi` and the gateway's logon answer.
  void LogOn(tevn::ITEVNspi* spi) {
    const uint16_t port = gateway_.Listen("127.0.0.1");
    ASSERT_NE(port, 0);
    tevn::Cfg cfg;
    Set(cfg.server_vip, "127.0.0.1");
    cfg.port = port;
    Set(cfg.username, "u");
    Set(cfg.password, "p");
    auto result = std::async(std::launch::async, [&] { return ITEVNapi::Init(spi, cfg); });
    ASSERT_TRUE(gateway_.WaitForMessages(1, 30s));
    connection_ = gateway_.Messages()[0].connection;
    gateway_.SendText(
        connection_,
        R"({"headers":{"id":0,"tag":"OnRspLogon","token":"T"},"status":0,"data":{"virtual_ip":"",)"
        R"("subscribe_limit_num":5,"total_control":1,"used_week_flow":0,"push_bandwidth":1,)"
        R"("query_bandwidth":1,"permission_code":"3","function_id_permission":""},)"
        R"("factor_type":[]})");
    ASSERT_EQ(result.get(), 0);
  }
  void TearDown() override { ITEVNapi::Release(); }

  ozm::common::ScopedTimeScale fast_{0.05};
  sim::TempHome home_{sim::TestPki::Shared().ca_pem};
  sim::WssGateway gateway_;
  DataSpi spi_;
  uint64_t connection_ = 0;
};

TEST_F(PushDataTest, WholeRecordAndDeltaInOneFrameThenAGap) {
  const std::string delta = R"({"headers":{"id":2,"tag":"14"},"status":0,"is_delta":true,)"
                            R"("data":{"1":101,"2":"600000","4":93000000,"10":12345}})";
  ASSERT_TRUE(gateway_.SendDocuments(connection_, {FullSnapshot(1), delta}));
  ASSERT_TRUE(spi_.WaitForCalls(2));
  const auto calls = spi_.calls();
  ASSERT_EQ(calls[0].slot, "OnMDSnapshot");
  ASSERT_EQ(calls[1].bytes.size(), 450u);
  for (size_t i = 0; i < 450; ++i) {
    if (i >= 66 && i < 74) continue;
    ASSERT_EQ(calls[0].bytes[i], calls[1].bytes[i]) << i;
  }
  EXPECT_EQ(At<int64_t>(calls[0].bytes, 66), 100);
  EXPECT_EQ(At<int64_t>(calls[1].bytes, 66), 12345);
  EXPECT_EQ(At<int64_t>(calls[0].bytes, 426), 19);  // IOPV

  const std::string gap = R"({"headers":{"id":4,"tag":"14"},"status":0,"is_delta":true,)"
                          R"("data":{"1":101,"2":"600000","4":93000001,"10":1}})";
  ASSERT_TRUE(gateway_.SendText(connection_, gap));
  EXPECT_TRUE(spi_.WaitForLine(
      "HandleMessage | <MDSnapshot> lost some data, please check internet or account flow "
      "control"));
  EXPECT_EQ(spi_.calls().size(), 2u);
}

TEST_F(PushDataTest, KLineFutureMarkAndFactor) {
  ASSERT_TRUE(gateway_.SendText(
      connection_,
      R"({"headers":{"id":1,"tag":"3"},"status":0,"data":{"1":"600000","2":101,"3":1,"4":2,)"
      R"("5":3,"6":4,"7":5,"8":6,"9":199,"10":250000}})"));
  ASSERT_TRUE(spi_.WaitForCalls(1));
  auto calls = spi_.calls();
  EXPECT_EQ(calls[0].slot, "OnKLine");
  EXPECT_EQ(calls[0].period, 10002u);
  EXPECT_EQ(At<uint16_t>(calls[0].bytes, 33), 10002);
  EXPECT_EQ(At<int64_t>(calls[0].bytes, 83), 1);
  EXPECT_EQ(At<int64_t>(calls[0].bytes, 91), 2);

  std::string future = R"({"headers":{"id":1,"tag":"23"},"status":0,"data":{"1":3,"2":"cu2301",)"
                       R"("3":20230105,"4":1,"5":"cu")";
  for (int n = 6; n <= 21; ++n) {
    future += ",\"" + std::to_string(n) +
              "\":" + (n == 6 || n == 10 ? std::string("9223372036854775807") : std::to_string(n));
  }
  future += R"(,"22":"1","23":"2","24":"3","25":"4","26":26,"27":20230105}})";
  ASSERT_TRUE(gateway_.SendText(connection_, future));
  ASSERT_TRUE(spi_.WaitForCalls(2));
  calls = spi_.calls();
  EXPECT_EQ(calls[1].slot, "OnMDFutureSnapshot");
  EXPECT_EQ(At<int64_t>(calls[1].bytes, 108), 0);
  EXPECT_EQ(At<int64_t>(calls[1].bytes, 76), 9223372036854775807);

  const std::string factor =
      R"({"headers":{"factor_type":"A","tx_name":"topic","seq_num":6,"x":1},"data":{"v":1}})";
  ASSERT_TRUE(gateway_.SendText(connection_, factor));
  ASSERT_TRUE(spi_.WaitForCalls(3));
  EXPECT_EQ(spi_.calls()[2].slot, "OnFactor");
  EXPECT_EQ(spi_.calls()[2].bytes,
            R"({"headers":{"factor_type":"A","x":1,"seq_num":6},"data":{"v":1}})");
  ASSERT_TRUE(gateway_.SendText(connection_, factor));
  EXPECT_TRUE(spi_.WaitForLine("Data source maybe change, <Factor> seq_num: 6, topic: topic"));
  EXPECT_EQ(spi_.calls().size(), 3u);
}

// A factor document nested 100,000 levels deep is refused before it is
// parsed: one warning, nothing delivered, the link stays and the next
// snapshot arrives. A factor nested exactly to the bound still arrives whole.
TEST_F(PushDataTest, DeeplyNestedFactorIsDroppedAndTheLinkStays) {
  const auto factor = [](int seq, size_t levels) {
    return R"({"headers":{"factor_type":"A","seq_num":)" + std::to_string(seq) +
           R"(},"status":0,"data":)" + std::string(levels, '[') + "1" + std::string(levels, ']') +
           "}";
  };
  ASSERT_TRUE(gateway_.SendText(connection_, factor(1, 100000)));
  EXPECT_TRUE(spi_.WaitForLine("HandleMessage | document nested deeper than 256 levels, dropped"));
  ASSERT_TRUE(gateway_.SendText(connection_, FullSnapshot(1)));
  ASSERT_TRUE(spi_.WaitForCalls(1));
  EXPECT_EQ(spi_.calls()[0].slot, "OnMDSnapshot");
  // The document's object and the arrays of "data" reach the bound.
  const std::string at_bound = factor(2, ozm::common::kMaxJsonNesting - 1);
  ASSERT_TRUE(gateway_.SendText(connection_, at_bound));
  ASSERT_TRUE(spi_.WaitForCalls(2));
  EXPECT_EQ(spi_.calls()[1].slot, "OnFactor");
  EXPECT_EQ(spi_.calls()[1].bytes, at_bound);
  EXPECT_EQ(spi_.calls().size(), 2u);
}

// One pushed record of every tag, all in one frame: each reaches its own
// slot as one record of its interface size, with its code and a number
// member at their places (K-lines: their period too).
struct PushRow {
  const char* tag;
  const char* slot;
  size_t size;
  int members;          // "1" .. members
  std::set<int> texts;  // members sent as texts
  std::set<int> lists;  // members sent as '|' lists
  int code_member;      // the security code
  int market_member;    // sent as 101
  size_t code_offset;   // SIZE_MAX: the record has no code field
  int number_member;    // sent as 1000 + member
  size_t number_offset;
  size_t number_width;
  uint32_t period;  // K-lines only
};

#define ROW_FIELD(T, f) offsetof(T, f), sizeof(T::f)
#define KLINE_ROW(tag, period)                                                                    \
  PushRow {                                                                                       \
    tag, "OnKLine", sizeof(tevn::KLine), 10, {1}, {}, 1, 2, offsetof(tevn::KLine, security_code), \
        5, ROW_FIELD(tevn::KLine, open_price), period                                             \
  }

const std::vector<PushRow>& PushRows() {
  static const std::vector<PushRow> rows = {
      {"14",
       "OnMDSnapshot",
       sizeof(tevn::MDSnapshot),
       21,
       {2, 5},
       {12, 13, 14, 15},
       2,
       1,
       offsetof(tevn::MDSnapshot, security_code),
       10,
       ROW_FIELD(tevn::MDSnapshot, last_price),
       0},
      {"17",
       "OnMDIndexSnapshot",
       sizeof(tevn::MDIndexSnapshot),
       12,
       {2, 4},
       {},
       2,
       1,
       offsetof(tevn::MDIndexSnapshot, security_code),
       9,
       ROW_FIELD(tevn::MDIndexSnapshot, last_index),
       0},
      {"15",
       "OnMDOptionSnapshot",
       sizeof(tevn::MDOptionSnapshot),
       28,
       {2, 4, 27},
       {19, 20, 21, 22},
       2,
       1,
       offsetof(tevn::MDOptionSnapshot, security_code),
       15,
       ROW_FIELD(tevn::MDOptionSnapshot, last_price),
       0},
      {"16",
       "OnMDHKTSnapshot",
       sizeof(tevn::MDHKTSnapshot),
       22,
       {2, 4},
       {12, 13, 14, 15},
       2,
       1,
       offsetof(tevn::MDHKTSnapshot, security_code),
       11,
       ROW_FIELD(tevn::MDHKTSnapshot, last_price),
       0},
      {"21",
       "OnMDAfterHourFixedPriceSnapshot",
       sizeof(tevn::MDAfterHourFixedPriceSnapshot),
       14,
       {2, 5},
       {},
       2,
       1,
       offsetof(tevn::MDAfterHourFixedPriceSnapshot, security_code),
       6,
       ROW_FIELD(tevn::MDAfterHourFixedPriceSnapshot, close_price),
       0},
      {"24",
       "OnMDCSIIndexSnapshot",
       sizeof(tevn::MDCSIIndexSnapshot),
       16,
       {3},
       {},
       3,
       1,
       offsetof(tevn::MDCSIIndexSnapshot, security_code),
       5,
       ROW_FIELD(tevn::MDCSIIndexSnapshot, last_index),
       0},
      {"26",
       "OnMDCnIndexSnapshot",
       sizeof(tevn::MDCnIndexSnapshot),
       12,
       {2, 4},
       {},
       2,
       1,
       offsetof(tevn::MDCnIndexSnapshot, security_code),
       9,
       ROW_FIELD(tevn::MDCnIndexSnapshot, last_index),
       0},
      {"31",
       "OnMDHKTRealtimeLimit",
       sizeof(tevn::MDHKTRealtimeLimit),
       7,
       {2, 7},
       {},
       2,
       1,
       SIZE_MAX,
       4,
       ROW_FIELD(tevn::MDHKTRealtimeLimit, threshold_amount),
       0},
      {"32",
       "OnMDHKTProductStatus",
       sizeof(tevn::MDHKTProductStatus),
       5,
       {2, 4, 5},
       {},
       2,
       1,
       offsetof(tevn::MDHKTProductStatus, security_code),
       3,
       ROW_FIELD(tevn::MDHKTProductStatus, orig_time),
       0},
      {"33",
       "OnMDHKTVCM",
       sizeof(tevn::MDHKTVCM),
       8,
       {2},
       {},
       2,
       1,
       offsetof(tevn::MDHKTVCM, security_code),
       6,
       ROW_FIELD(tevn::MDHKTVCM, ref_price),
       0},
      {"23",
       "OnMDFutureSnapshot",
       sizeof(tevn::MDFutureSnapshot),
       27,
       {2, 5},
       {22, 23, 24, 25},
       2,
       1,
       offsetof(tevn::MDFutureSnapshot, security_code),
       6,
       ROW_FIELD(tevn::MDFutureSnapshot, last_price),
       0},
      {"8",
       "OnSnapshotDerive",
       sizeof(tevn::MDSnapshotDerive),
       18,
       {2},
       {},
       2,
       1,
       offsetof(tevn::MDSnapshotDerive, security_code),
       4,
       ROW_FIELD(tevn::MDSnapshotDerive, average_price),
       0},
      KLINE_ROW("2", 10000),
      KLINE_ROW("12", 10001),
      KLINE_ROW("3", 10002),
      KLINE_ROW("13", 10003),
      KLINE_ROW("4", 10004),
      KLINE_ROW("5", 10005),
      KLINE_ROW("6", 10006),
      KLINE_ROW("7", 10007),
  };
  return rows;
}

#undef KLINE_ROW
#undef ROW_FIELD

std::string RowCode(const PushRow& row) { return "C" + std::string(row.tag); }

std::string RowDocument(const PushRow& row) {
  std::string data = "{";
  for (int n = 1; n <= row.members; ++n) {
    std::string value;
    if (n == row.code_member) {
      value = "\"" + RowCode(row) + "\"";
    } else if (n == row.market_member) {
      value = "101";
    } else if (row.texts.count(n) != 0) {
      value = "\"T\"";
    } else if (row.lists.count(n) != 0) {
      value = "\"1|2|3\"";
    } else {
      value = std::to_string(1000 + n);
    }
    data += (n > 1 ? ",\"" : "\"") + std::to_string(n) + "\":" + value;
  }
  return R"({"headers":{"id":1,"tag":")" + std::string(row.tag) + R"("},"status":0,"data":)" +
         data + "}}";
}

TEST_F(PushDataTest, EveryPushedTagReachesItsSlot) {
  std::vector<std::string> docs;
  for (const PushRow& row : PushRows()) docs.push_back(RowDocument(row));
  docs.push_back(R"({"headers":{"factor_type":"A","tx_name":"t","seq_num":1},"data":{"v":2}})");
  ASSERT_TRUE(gateway_.SendDocuments(connection_, docs));
  ASSERT_TRUE(spi_.WaitForCalls(docs.size()));
  const auto calls = spi_.calls();
  ASSERT_EQ(calls.size(), docs.size());
  for (const PushRow& row : PushRows()) {
    SCOPED_TRACE(row.tag);
    const DataSpi::Call* call = nullptr;
    for (const auto& c : calls) {
      if (c.slot == row.slot && c.period == row.period) call = &c;
    }
    ASSERT_NE(call, nullptr) << row.slot;
    ASSERT_EQ(call->bytes.size(), row.size);
    if (row.code_offset != SIZE_MAX) {
      EXPECT_EQ(call->bytes.substr(row.code_offset, RowCode(row).size() + 1), RowCode(row) + '\0');
    }
    int64_t number = 0;
    std::memcpy(&number, call->bytes.data() + row.number_offset, row.number_width);
    EXPECT_EQ(number, 1000 + row.number_member);
    if (row.period != 0) {
      EXPECT_EQ(At<uint16_t>(call->bytes, offsetof(tevn::KLine, period_type)), row.period);
    }
  }
  bool factor = false;
  for (const auto& c : calls) {
    if (c.slot == "OnFactor") {
      factor = true;
      EXPECT_EQ(c.bytes, R"({"headers":{"factor_type":"A","seq_num":1},"data":{"v":2}})");
    }
  }
  EXPECT_TRUE(factor);
}

TEST_F(PushDataTest, FirstDeltaIsLostAndMalformedRecordsAreDropped) {
  ASSERT_TRUE(gateway_.SendText(connection_,
                                R"({"headers":{"id":3,"tag":"17"},"status":0,"is_delta":true,)"
                                R"("data":{"1":101,"2":"000300","3":1,"9":5}})"));
  EXPECT_TRUE(spi_.WaitForLine("<MDIndexSnapshot> lost some data"));
  ASSERT_TRUE(gateway_.SendText(connection_,
                                R"({"headers":{"id":1,"tag":"14"},"status":0,"data":{"1":101}})"));
  EXPECT_TRUE(spi_.WaitForLine("<MDSnapshot> document without its id, code, market or time"));
  EXPECT_TRUE(spi_.calls().empty());
}

// Records of the plain form are converted from their text, the others from
// the parse: mixed in one frame, one security's records keep their order,
// their values and the lines of their failures.
TEST_F(PushDataTest, PlainAndParsedRecordsOfOneSecurityMixInOrder) {
  const auto delta = [](int id, const std::string& members) {
    return R"({"headers":{"id":)" + std::to_string(id) +
           R"(,"tag":"14"},"status":0,"is_delta":true,"data":{"1":101,"2":"600000","4":93000000,)" +
           members + "}}";
  };
  ASSERT_TRUE(gateway_.SendDocuments(
      connection_, {FullSnapshot(1), delta(2, R"("1\u0030":777)"), delta(3, R"("10":555)"),
                    delta(4, R"("7":1.5)"), delta(5, R"("10" : 333 , "12":"9|8")")}));
  EXPECT_TRUE(
      spi_.WaitForLine("MDSnapshot error msg <member <7> is neither an integer nor a text>"));
  ASSERT_TRUE(spi_.WaitForCalls(4));
  const auto calls = spi_.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(At<int64_t>(calls[0].bytes, 66), 100);
  EXPECT_EQ(At<int64_t>(calls[1].bytes, 66), 777);
  EXPECT_EQ(At<int64_t>(calls[2].bytes, 66), 555);
  EXPECT_EQ(At<int64_t>(calls[3].bytes, 66), 333);

  // A failure status of a plain record document is logged from the parse.
  ASSERT_TRUE(
      gateway_.SendText(connection_, R"({"headers":{"id":6,"tag":"14"},"status":-88,"data":{}})"));
  EXPECT_TRUE(spi_.WaitForLine("failed, id[6], status[-88]"));
  EXPECT_EQ(spi_.calls().size(), 4u);
}

std::string FullSnapshotOf(int security) {
  std::string doc = FullSnapshot(1);
  doc.replace(doc.find("600000"), 6, std::to_string(600000 + security));
  return doc;
}

TEST_F(PushDataTest, SlowCallbackLosesNothing) {
  spi_.slow_ms = 20;
  std::vector<std::string> docs;
  for (int s = 0; s < 20; ++s) docs.push_back(FullSnapshotOf(s));
  ASSERT_TRUE(gateway_.SendDocuments(connection_, docs));
  ASSERT_TRUE(spi_.WaitForCalls(20));
  const auto calls = spi_.calls();
  for (int s = 0; s < 20; ++s) {
    EXPECT_EQ(calls[s].bytes.substr(1, 6), std::to_string(600000 + s));  // queue order
  }
}

TEST_F(PushDataTest, ReleaseFreesRecordsStillQueued) {
  const uint64_t before = tevn::MemoryPool::Stats().outstanding;
  spi_.slow_ms = 200;
  std::vector<std::string> docs;
  for (int s = 0; s < 20; ++s) docs.push_back(FullSnapshotOf(s));
  ASSERT_TRUE(gateway_.SendDocuments(connection_, docs));
  ASSERT_TRUE(spi_.WaitForCalls(1));
  ITEVNapi::Release();
  EXPECT_LT(spi_.calls().size(), 20u);
  EXPECT_EQ(tevn::MemoryPool::Stats().outstanding, before);
}

// Releases the client from inside its push callbacks: the logon (on a
// decoder worker) and every snapshot (on the distribution thread).
class ReleasingSpi : public DataSpi {
 public:
  void OnLogon(tevn::LogonResponse) override { ITEVNapi::Release(); }
  void OnMDSnapshot(tevn::MDSnapshot* d, uint32_t n) override {
    ITEVNapi::Release();
    DataSpi::OnMDSnapshot(d, n);
  }
  void OnLog(const int32_t& level, const char* text, uint32_t len) override {
    if (std::string(text, len).find(kRefused) != std::string::npos) ++refusals;
    DataSpi::OnLog(level, text, len);
  }
  static constexpr const char* kRefused =
      "Release status | Release called from a callback on one of the client's own threads, "
      "nothing stopped";
  std::atomic<int> refusals{0};
};

class ReleaseInCallbackTest : public PushDataTest {
 protected:
  void SetUp() override { LogOn(&releasing_); }
  ReleasingSpi releasing_;
};

// Such a Release would join the thread it runs on: it is refused with a log
// line and stops nothing; the client goes on delivering until the
// application's own Release.
TEST_F(ReleaseInCallbackTest, IsRefusedAndTheClientGoesOn) {
  ASSERT_TRUE(releasing_.WaitForLine(ReleasingSpi::kRefused));
  ASSERT_TRUE(gateway_.SendDocuments(connection_, {FullSnapshotOf(1)}));
  ASSERT_TRUE(releasing_.WaitForCalls(1));
  ASSERT_TRUE(gateway_.SendDocuments(connection_, {FullSnapshotOf(2)}));
  ASSERT_TRUE(releasing_.WaitForCalls(2));
  EXPECT_EQ(releasing_.refusals, 3);
}

std::string SnapshotDelta(int security, uint64_t id, int64_t last_price) {
  return R"({"headers":{"id":)" + std::to_string(id) +
         R"(,"tag":"14"},"status":0,"is_delta":true,"data":{"1":101,"2":")" +
         std::to_string(600000 + security) + R"(","4":93000000,"10":)" +
         std::to_string(last_price) + "}}";
}

std::string MinuteKLine(int security, uint64_t id, int64_t open) {
  return R"({"headers":{"id":)" + std::to_string(id) + R"(,"tag":"2"},"status":0,"data":{"1":")" +
         std::to_string(600000 + security) + R"(","2":101,"3":)" + std::to_string(id) +
         R"(,"4":2,"5":3,"6":4,"7":5,"8":6,"9":)" + std::to_string(open * 100) +
         R"(,"10":250000}})";
}

// The documents of one frame go to two workers (snapshots and K-lines), some
// read on the I/O thread (a form the route scan leaves to the parser), the
// rest on their worker: every record arrives, each security's in order.
TEST_F(PushDataTest, FramesAcrossWorkersKeepEachSecuritysOrder) {
  constexpr int kSecurities = 4;
  constexpr uint64_t kIds = 6;
  std::vector<std::string> first;
  std::vector<std::string> second;
  for (uint64_t id = 1; id <= kIds; ++id) {
    for (int s = 0; s < kSecurities; ++s) {
      std::string snapshot =
          id == 1 ? FullSnapshotOf(s) : SnapshotDelta(s, id, 1000 * s + static_cast<int>(id));
      std::string kline = MinuteKLine(s, id, 1000 * s + static_cast<int>(id));
      if (id == 3) {
        // "status" first: parsed on the I/O thread.
        snapshot.replace(snapshot.find(R"(,"status":0)"), 11, "");
        snapshot.insert(1, R"("status":0,)");
      }
      if (id == 4) kline.replace(kline.find(R"("tag":"2")"), 9, R"("tag":"2")");
      (id <= 3 ? first : second).push_back(snapshot);
      (id <= 3 ? first : second).push_back(kline);
    }
  }
  ASSERT_TRUE(gateway_.SendDocuments(connection_, first));
  ASSERT_TRUE(gateway_.SendDocuments(connection_, second));
  ASSERT_TRUE(spi_.WaitForCalls(2 * kSecurities * kIds));
  const auto calls = spi_.calls();
  ASSERT_EQ(calls.size(), 2 * kSecurities * kIds);
  for (int s = 0; s < kSecurities; ++s) {
    SCOPED_TRACE(s);
    const std::string code = std::to_string(600000 + s);
    std::vector<int64_t> prices;
    std::vector<int64_t> opens;
    for (const auto& call : calls) {
      if (call.slot == "OnMDSnapshot" && call.bytes.substr(1, 6) == code) {
        prices.push_back(At<int64_t>(call.bytes, 66));
      } else if (call.slot == "OnKLine" &&
                 call.bytes.substr(offsetof(tevn::KLine, security_code), 6) == code) {
        opens.push_back(At<int64_t>(call.bytes, 83));
      }
    }
    std::vector<int64_t> expected_prices = {100};  // the whole record's
    std::vector<int64_t> expected_opens;
    for (uint64_t id = 1; id <= kIds; ++id) {
      if (id > 1) expected_prices.push_back(1000 * s + static_cast<int64_t>(id));
      expected_opens.push_back(1000 * s + static_cast<int64_t>(id));
    }
    EXPECT_EQ(prices, expected_prices);
    EXPECT_EQ(opens, expected_opens);
  }
}

// Queues of three: each group's documents and the distribution's records.
class SmallQueueTest : public PushDataTest {
 protected:
  void SetUp() override {
    home_.WriteFile("tevn_file/tevn.json", R"({"Vip":"127.0.0.1","UseVip":false,"WriteLog":false,)"
                                           R"("GroupConfig":[{"GroupID":1,"QueueSize":3},)"
                                           R"({"GroupID":2,"QueueSize":3}]})");
    PushDataTest::SetUp();
  }
};

// Frames larger than the queues: the I/O thread waits for room in its
// worker's queue, the worker for room in the distribution's, and nothing is
// lost or reordered.
TEST_F(SmallQueueTest, FullQueuesHoldTheProducersWithoutLoss) {
  spi_.slow_ms = 2;
  constexpr int kSecurities = 30;
  std::vector<std::string> wholes;
  std::vector<std::string> deltas;
  for (int s = 0; s < kSecurities; ++s) {
    wholes.push_back(FullSnapshotOf(s));
    deltas.push_back(SnapshotDelta(s, 2, 5000 + s));
  }
  ASSERT_TRUE(gateway_.SendDocuments(connection_, wholes));
  ASSERT_TRUE(gateway_.SendDocuments(connection_, deltas));
  ASSERT_TRUE(spi_.WaitForCalls(2 * kSecurities));
  const auto calls = spi_.calls();
  ASSERT_EQ(calls.size(), 2u * kSecurities);
  for (int s = 0; s < kSecurities; ++s) {
    EXPECT_EQ(calls[s].bytes.substr(1, 6), std::to_string(600000 + s));
    EXPECT_EQ(At<int64_t>(calls[s].bytes, 66), 100);
    EXPECT_EQ(calls[kSecurities + s].bytes.substr(1, 6), std::to_string(600000 + s));
    EXPECT_EQ(At<int64_t>(calls[kSecurities + s].bytes, 66), 5000 + s);
  }
  EXPECT_TRUE(
      spi_.WaitForLine("PushDistribute DistributePush queue push failed, queue size <3> is full"));
  EXPECT_TRUE(spi_.WaitForLine("PushDecoder push queue <1> failed, queue size <3> is full"));
}

// Release while documents wait in a worker's queue and records in the
// distribution's: every record block comes back, and the rest is not
// delivered.
TEST_F(SmallQueueTest, ReleaseWithBatchesQueuedFreesEveryRecord) {
  const uint64_t before = tevn::MemoryPool::Stats().outstanding;
  spi_.slow_ms = 20;
  std::vector<std::string> docs;
  for (int s = 0; s < 20; ++s) docs.push_back(FullSnapshotOf(s));
  ASSERT_TRUE(gateway_.SendDocuments(connection_, docs));
  ASSERT_TRUE(spi_.WaitForCalls(1));
  ITEVNapi::Release();
  EXPECT_LT(spi_.calls().size(), 20u);
  EXPECT_EQ(tevn::MemoryPool::Stats().outstanding, before);
}

// Resident memory of the process, from /proc/self/statm.
uint64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0;
  uint64_t resident = 0;
  statm >> size >> resident;
  return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// CPU time (user + system) the process has used.
std::chrono::microseconds CpuTime() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return std::chrono::seconds(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         std::chrono::microseconds(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

class IdleClientTest : public PushDataTest {
 protected:
  void SetUp() override {
    resident_before_ = ResidentBytes();
    PushDataTest::SetUp();
  }
  uint64_t resident_before_ = 0;
};

// A logged-on client holding no subscription: Init adds well under 64 MiB
// (queues and pools are bounds, not reservations), and waiting for pushes
// costs next to no CPU (no thread polls in a loop). The bounds are loose
// enough for the sanitizers and a busy machine; a reservation of the queue
// capacity or a spinning thread passes them by far.
TEST_F(IdleClientTest, InitHoldsLittleMemoryAndIdlesWithoutSpinning) {
  const uint64_t resident = ResidentBytes();  // read once: it moves between reads
  const uint64_t added = resident - std::min(resident_before_, resident);
  RecordProperty("resident_added_bytes", std::to_string(added));
  EXPECT_LT(added, uint64_t{64} << 20) << added;
  // Idle at the real periods: the fixture's shortened ones make the
  // library's 100 ms checks run twenty times as often as they ever do.
  ozm::common::ScopedTimeScale real_time(1.0);
  std::this_thread::sleep_for(200ms);  // the shortened timers run out once more
  const auto cpu_before = CpuTime();
  const auto wall_before = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(1s);  // the idle period measured, not a synchronisation
  const auto cpu = CpuTime() - cpu_before;
  const auto wall = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - wall_before);
  RecordProperty("idle_cpu_us", std::to_string(cpu.count()));
  RecordProperty("idle_wall_us", std::to_string(wall.count()));
  EXPECT_LT(cpu.count() * 4, wall.count()) << cpu.count() << " us of CPU in " << wall.count();
}

}  // namespace

namespace {

#ifdef ZYL_TEST_SANITIZER_HEAP
// Under AddressSanitizer freed blocks wait in its quarantine, so resident
// memory grows with every byte freed, and under ThreadSanitizer it carries
// the shadow of every byte touched; the heap's live bytes stand in for it.
uint64_t HeldBytes() { return zyl_test::HeapBytes(); }
#else
uint64_t HeldBytes() { return ResidentBytes(); }
#endif

// Snapshots numbered in their last price (field "10"): checks they arrive
// in order and none is missing, and frees each block.
class FloodSpi : public tevn::ITEVNspi {
 public:
  void OnLog(const int32_t&, const char* text, uint32_t len) override {
    const std::string line(text, len);
    if (line.find("heartbeat timeout") != std::string::npos) heartbeat_timeouts.fetch_add(1);
  }
  void OnMDSnapshot(tevn::MDSnapshot* d, uint32_t n) override {
    const int ms = slow_ms.load();
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    for (uint32_t i = 0; i < n; ++i) {
      int64_t number = 0;
      std::memcpy(&number, reinterpret_cast<const char*>(d + i) + 66, sizeof(number));
      if (number != next_) out_of_order.fetch_add(1);
      next_ = number + 1;
    }
    ITEVNapi::FreeMemory(d);
    received.fetch_add(n);
  }

  std::atomic<int> slow_ms{5};
  std::atomic<uint64_t> received{0};
  std::atomic<uint64_t> out_of_order{0};
  std::atomic<int> heartbeat_timeouts{0};

 private:
  int64_t next_ = 0;  // the distribution thread's
};

// Snapshot number `k` of a flood over 50 securities, each security's ids
// counting up from 1. A member the client does not read makes it some 2 KB,
// so that a flood reaches the byte bound within seconds.
std::string FloodSnapshot(uint64_t k) {
  static const std::string kPad = R"(,"remark":")" + std::string(1600, 'r') + R"(")";
  std::string doc = FullSnapshot(k / 50 + 1);
  doc.replace(doc.find("600000"), 6, std::to_string(600000 + k % 50));
  doc.replace(doc.find(R"("10":100)"), 8, "\"10\":" + std::to_string(k));
  doc.insert(doc.size() - 1, kPad);
  return doc;
}

struct FloodCase {
  const char* name;
  size_t per_frame;  // 1: one text frame per snapshot; 200: "Y" frames
};

class FloodTest : public PushDataTest, public ::testing::WithParamInterface<FloodCase> {
 protected:
  void SetUp() override {
    LogOn(&flood_spi_);
    held_after_init_ = HeldBytes();
    tevn::PushDecoder::ResetPeaks();
  }

  // Sends snapshots from `*next` on for `period`, 200 at a time, paced by the
  // gateway's own queue (a client that stops reading holds the gateway
  // back), and on until the texts queued have reached the byte bound (the
  // reader is held) or a deadline; returns the most memory held meanwhile.
  uint64_t Flood(std::chrono::milliseconds period, uint64_t* next) {
    constexpr size_t kGatewayBacklog = size_t{2} << 20;
    const size_t per_frame = GetParam().per_frame;
    uint64_t peak = HeldBytes();
    auto sampled = std::chrono::steady_clock::now();
    const auto end = sampled + period;
    const auto deadline = sampled + 60s;
    const auto flooding = [&] {
      const auto now = std::chrono::steady_clock::now();
      return now < end || (now < deadline && tevn::PushDecoder::peaks().queued_bytes <
                                                 tevn::PushDecoder::kMaxQueuedBytes);
    };
    std::vector<std::string> docs;
    while (flooding()) {
      const auto now = std::chrono::steady_clock::now();
      if (now - sampled >= 5ms) {
        peak = std::max(peak, HeldBytes());
        sampled = now;
      }
      if (gateway_.Unsent(connection_) > kGatewayBacklog) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      docs.clear();
      for (size_t i = 0; i < 200; ++i) docs.push_back(FloodSnapshot((*next)++));
      const bool sent = per_frame == 1 ? gateway_.SendTexts(connection_, docs)
                                       : gateway_.SendDocuments(connection_, docs);
      EXPECT_TRUE(sent);
      if (!sent) break;
    }
    return std::max(peak, HeldBytes());
  }

  FloodSpi flood_spi_;
  uint64_t held_after_init_ = 0;
};

// A flood into a 5 ms callback for a minute: the link's reader is held at
// the byte bound, so memory stays flat, the link stays up (heartbeats keep
// it), and once the callback is quick again every snapshot arrives, in
// order. Release with full queues returns promptly. The texts queued reach
// the bound and pass it by no more than the frame that crossed it (the
// library's own counts): frames that websocketpp completes from what it had
// read before the hold wait, still compressed, until the reader resumes. A
// bound three times as high would fail, and so would a reader never held.
TEST_P(FloodTest, SlowCallbackHoldsTheReaderWithMemoryFlatAndNothingLost) {
  const auto push_links = [&] {
    size_t links = 0;
    for (const auto& link : gateway_.Connections()) links += link.path == "/ozm/raz/push";
    return links;
  };
  const size_t links_at_start = push_links();
  uint64_t next = 0;
  const uint64_t peak = Flood(std::chrono::milliseconds(ozm::common::ScaledMillis(60000)), &next);
  const uint64_t added = peak - std::min(peak, held_after_init_);
  RecordProperty("flood_documents", std::to_string(next));
  RecordProperty("held_added_bytes", std::to_string(added));
  // The whole process, loosely: both queues at their bounds (16 MiB of
  // texts, 8 MiB of records), the texts' spares, the gateway's backlog and
  // buffers on both sides of the link. The library's counts below are the
  // close check.
  EXPECT_LT(added, uint64_t{96} << 20) << added << " bytes after " << next << " documents";
  EXPECT_LT(flood_spi_.received.load(), next);  // the callback was behind
  const tevn::PushDecoder::Peaks peaks = tevn::PushDecoder::peaks();
  RecordProperty("queued_peak_bytes", std::to_string(peaks.queued_bytes));
  RecordProperty("largest_frame_bytes", std::to_string(peaks.frame_bytes));
  RecordProperty("frames_while_held", std::to_string(peaks.frames_while_held));
  // The documented bound, written out: a larger constant fails here too.
  constexpr uint64_t kTextBound = uint64_t{16} << 20;
  EXPECT_GE(peaks.queued_bytes, tevn::PushDecoder::kMaxQueuedBytes);  // the reader was held
  EXPECT_LE(peaks.queued_bytes, kTextBound + peaks.frame_bytes)
      << "frames of up to " << peaks.frame_bytes << " bytes";
  EXPECT_EQ(peaks.frames_while_held, 0u);
  // The texts of a frame of 200 take half a MiB.
  EXPECT_LT(peaks.frame_bytes, uint64_t{1} << 20);

  flood_spi_.slow_ms = 0;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (flood_spi_.received.load() < next && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(flood_spi_.received.load(), next);
  EXPECT_EQ(flood_spi_.out_of_order.load(), 0u);
  EXPECT_EQ(flood_spi_.heartbeat_timeouts.load(), 0);
  EXPECT_EQ(push_links(), links_at_start);  // never reconnected

  // Full queues again, then Release.
  flood_spi_.slow_ms = 5;
  Flood(std::chrono::milliseconds(ozm::common::ScaledMillis(20000)), &next);
  const auto release_start = std::chrono::steady_clock::now();
  ITEVNapi::Release();
  const auto release_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - release_start)
                              .count();
  RecordProperty("release_ms", std::to_string(release_ms));
  EXPECT_LT(release_ms, 30000);  // catches a hang, not a busy machine
}

class LargeFrameTest : public PushDataTest {
 protected:
  void SetUp() override {
    LogOn(&flood_spi_);
    tevn::PushDecoder::ResetPeaks();
  }
  FloodSpi flood_spi_;
};

// One "Y" frame whose documents decompress past the byte bound is queued
// whole, holding the reader; a small frame sent once it is queued arrives
// only when the reader reads again, and every snapshot arrives in order.
TEST_F(LargeFrameTest, FramePastTheBoundIsQueuedWholeAndTheReaderResumes) {
  // Heartbeats at their real period: on a busy machine the I/O thread may
  // take longer over this frame than three shortened periods.
  ozm::common::ScopedTimeScale real(1.0);
  flood_spi_.slow_ms = 0;
  std::vector<std::string> docs;
  uint64_t next = 0;
  size_t text_bytes = 0;
  while (text_bytes <= tevn::PushDecoder::kMaxQueuedBytes + (uint64_t{1} << 20)) {
    docs.push_back(FloodSnapshot(next++));
    text_bytes += docs.back().size();
  }
  ASSERT_TRUE(gateway_.SendDocuments(connection_, docs));
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (tevn::PushDecoder::peaks().frame_bytes < text_bytes &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  const tevn::PushDecoder::Peaks peaks = tevn::PushDecoder::peaks();
  EXPECT_GE(peaks.queued_bytes, text_bytes);  // queued whole: past the bound
  EXPECT_GE(peaks.frame_bytes, text_bytes);
  ASSERT_TRUE(gateway_.SendDocuments(connection_, {FloodSnapshot(next++)}));
  while (flood_spi_.received.load() < next && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(flood_spi_.received.load(), next);
  EXPECT_EQ(flood_spi_.out_of_order.load(), 0u);
  EXPECT_EQ(flood_spi_.heartbeat_timeouts.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Frames, FloodTest,
                         ::testing::Values(FloodCase{"OneSnapshotTextFrames", 1},
                                           FloodCase{"YFramesOf200Snapshots", 200}),
                         [](const ::testing::TestParamInfo<FloodCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
