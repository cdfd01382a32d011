// Pushed market data through ITEVNapi from the sim gateway: whole records and
// deltas, the sequence check, K-lines, the futures no-value mark and factor
// pushes reach ITEVNspi byte for byte.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/time_scale.h"
#include "internet/core/memory_pool.h"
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
    return cv_.wait_for(lock, 10s, [&] { return calls_.size() >= n; });
  }
  std::vector<Call> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  bool WaitForLine(const std::string& needle) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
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
  void SetUp() override {
    const uint16_t port = gateway_.Listen("127.0.0.1");
    ASSERT_NE(port, 0);
    tevn::Cfg cfg;
    Set(cfg.server_vip, "127.0.0.1");
    cfg.port = port;
    Set(cfg.username, "u");
    Set(cfg.password, "p");
    auto result = std::async(std::launch::async, [&] { return ITEVNapi::Init(&spi_, cfg); });
    ASSERT_TRUE(gateway_.WaitForMessages(1, 10s));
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

}  // namespace
