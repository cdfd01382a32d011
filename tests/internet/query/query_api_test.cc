// Internet queries through ITEVNapi end to end: the push logon against the
// sim gateway gives the token "tok" and the permissions, the core admits the
// query and the channel opens its own link to the gateway's query path.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/time_scale.h"
#include "internet/query/query_fixture.h"
#include "ozm/tevn/tevn_api.h"

namespace query_test {
namespace {

using Pack = sim::QueryPeer::Pack;
namespace tevn = ::ozm::tevn;

constexpr const char* kKlineRow = "600000,101,202401020931,1000,1100,900,1050,12300,4567800000";

class SilentSpi : public tevn::ITEVNspi {};

template <size_t N>
void Set(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N));
}

Pack P(const std::string& tag, uint32_t pack, uint32_t all, const std::string& data,
       bool compressed = false) {
  Pack p;
  p.tag = tag;
  p.pack_num = pack;
  p.all_pack_num = all;
  p.data = data;
  p.compressed = compressed;
  return p;
}

tevn::ReqKline Kline() {
  tevn::ReqKline req{};
  Set(req.security_code, "600000");
  req.market_type = 101;
  req.cq_flag = 0;
  req.auto_complete = 1;
  req.period_type = 10000;
  req.begin_date = req.end_date = 20240102;
  req.begin_time = 930;
  req.end_time = 1500;
  return req;
}

class QueryApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = gateway_.Listen("127.0.0.1");
    ASSERT_NE(port_, 0);
    tevn::Cfg cfg;
    Set(cfg.server_vip, "127.0.0.1");
    cfg.port = port_;
    Set(cfg.username, "u1");
    Set(cfg.password, "p");
    auto result = std::async(std::launch::async, [&] { return tevn::ITEVNapi::Init(&spi_, cfg); });
    uint64_t id = 0;
    uint64_t connection = 0;
    ASSERT_TRUE(WaitForLogon(id, connection));
    gateway_.SendText(
        connection, R"({"headers":{"id":)" + std::to_string(id) +
                        R"(,"tag":"OnRspLogon","token":"tok"},"status":0,"data":{"virtual_ip":"",)"
                        R"("subscribe_limit_num":500,"total_control":100,"used_week_flow":0,)"
                        R"("push_bandwidth":1,"query_bandwidth":2,"permission_code":"3|16||24",)"
                        R"("function_id_permission":"a"},"factor_type":["A:x{f1}"]})");
    ASSERT_EQ(result.get(), 0);
  }
  void TearDown() override { tevn::ITEVNapi::Release(); }

  bool WaitForLogon(uint64_t& id, uint64_t& connection) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& frame : gateway_.Messages()) {
        rapidjson::Document doc;
        doc.Parse(frame.bytes.data(), frame.bytes.size());
        if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("method") ||
            !doc["method"].IsString() || std::string(doc["method"].GetString()) != "ReqLogon") {
          continue;
        }
        id = doc["headers"]["id"].GetUint64();
        connection = frame.connection;
        return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  size_t Sent(const std::string& method) {
    size_t n = 0;
    for (const auto& r : peer_.Requests()) n += r.method == method ? 1 : 0;
    return n;
  }

  ozm::common::ScopedTimeScale fast_{0.05};  // the push link's 10 s rules in 0.5 s
  sim::TempHome home_{sim::TestPki::Shared().ca_pem};
  sim::WssGateway gateway_;
  sim::QueryPeer peer_{gateway_};
  uint16_t port_ = 0;
  SilentSpi spi_;
  RecordingSpi query_spi_;
};

TEST_F(QueryApiTest, AsyncKlineArrivesExactlyAndIsDeliveredOnce) {
  peer_.Script("ReqGetKline",
               {P("10000", 2, 3, R"(["600000,101,202401020932,1,1,1,1,200,0"])"),
                P("10000", 3, 3, R"(["600000,101,202401020933,1,1,1,1,300,0"])", true),
                P("10000", 1, 3, std::string("[\"") + kKlineRow + "\"]")});
  ASSERT_EQ(tevn::ITEVNapi::QueryKline(static_cast<tevn::IKlineSpi*>(&query_spi_), Kline()), 0);
  ASSERT_TRUE(query_spi_.WaitForEnds(1));
  ASSERT_TRUE(peer_.WaitForRequests(1, 5s, "ReqGetKline"));
  EXPECT_EQ(
      peer_.Requests()[0].text,
      R"({"headers":{"id":1,"userName":"u1","token":"tok"},"method":"ReqGetKline","params":{"security_code":"600000","market_type":101,"cq_flag":0,"auto_complete":1,"period_type":10000,"begin_date":20240102,"end_date":20240102,"begin_time":930,"end_time":1500}})");
  const auto klines = query_spi_.klines();
  ASSERT_EQ(klines.size(), 3u);
  EXPECT_EQ(+klines[0].volume_trade, 123);
  EXPECT_EQ(+klines[0].value_trade, 45678);
  EXPECT_EQ(+klines[0].orig_time, 0);
  EXPECT_EQ(+klines[2].volume_trade, 3);
  EXPECT_EQ(query_spi_.period(), 10000);
  ASSERT_TRUE(peer_.WaitForRequests(1, 5s, "ReqGetComplete"));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Sent("ReqGetComplete"), 1u);
  EXPECT_TRUE(query_spi_.statuses().empty());
}

TEST_F(QueryApiTest, SyncKlineEmptyAndWithData) {
  peer_.Script("ReqGetKline", {P("DataEmpty", 1, 1, "")});
  peer_.Script("ReqGetKline", {P("10000", 1, 1, std::string("[\"") + kKlineRow + "\"]", true)});
  tevn::QueryData data{};
  EXPECT_EQ(tevn::ITEVNapi::QueryKline(Kline(), data), -95);
  EXPECT_TRUE(data.data == nullptr);
  ASSERT_EQ(tevn::ITEVNapi::QueryKline(Kline(), data), 0);
  EXPECT_EQ(+data.count, 1u);
  EXPECT_EQ(+data.record_size, 99u);
  tevn::ITEVNapi::FreeMemory(data.data);
}

TEST_F(QueryApiTest, ReleaseEndsAnOpenAsyncQueryWithMinus99) {
  ASSERT_EQ(tevn::ITEVNapi::QueryKline(static_cast<tevn::IKlineSpi*>(&query_spi_), Kline()), 0);
  ASSERT_TRUE(peer_.WaitForRequests(1, 5s, "ReqGetKline"));
  tevn::ITEVNapi::Release();
  const auto statuses = query_spi_.statuses();
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].error_code, -99);
  EXPECT_EQ(statuses[0].data_type, 10000);
  EXPECT_EQ(statuses[0].msg, "The program is exit or not init");
}

}  // namespace
}  // namespace query_test
