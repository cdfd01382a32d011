// The public interface in internet mode: IHRVApi against the sim TLS
// WebSocket gateway. Logon summary, subscriptions and pushed records through
// the facade; then Release and a colocation session in the same process.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "coloc/channels/tcp_wrapper_impl.h"
#include "coloc/core/impl.h"
#include "common/time_scale.h"
#include "internet/core/memory_pool.h"
#include "orvane/zyl/hrv_api.h"
#include "orvane/zyl/hrv_spi.h"
#include "sim/loop.h"
#include "sim/push_peer.h"
#include "sim/relay.h"
#include "sim/temp_home.h"
#include "sim/test_pki.h"
#include "sim/ums_peer.h"
#include "sim/wss_gateway.h"

namespace {

using namespace std::chrono_literals;
namespace zyl = ::orvane::zyl;
using zyl::IHRVApi;

// Copies what it gets and frees every block at once.
class InternetSpi : public zyl::IHRVSpi {
 public:
  struct Logon {
    uint16_t mode;
    uint32_t data_size;
    bool in_block;
    std::string document;
  };
  void OnLog(const int32_t&, const char* text, uint32_t len) override {
    Record([&] { lines_.emplace_back(text, len); });
  }
  void OnLogon(zyl::LogonResponse* rsp) override {
    Logon copy{rsp->mode, rsp->data_size,
               rsp->json_data == reinterpret_cast<char*>(rsp) + 14 &&
                   rsp->json_data[rsp->data_size] == '\0',
               std::string(rsp->json_data, rsp->data_size)};
    IHRVApi::FreeMemory(rsp);
    Record([&] { logons_.push_back(copy); });
  }
  void OnMDSnapshotL1(zyl::MDSnapshotL1* data, uint32_t count) override {
    std::vector<zyl::MDSnapshotL1> copies(data, data + count);
    IHRVApi::FreeMemory(data);
    Record([&] { snapshots_.insert(snapshots_.end(), copies.begin(), copies.end()); });
  }
  void OnKLine(zyl::MDKLine* data, uint32_t count, uint32_t type) override {
    std::vector<zyl::MDKLine> copies(data, data + count);
    IHRVApi::FreeMemory(data);
    Record([&] {
      klines_.insert(klines_.end(), copies.begin(), copies.end());
      kline_types_.insert(kline_types_.end(), count, type);
    });
  }
  void OnIndicator(const char*, uint32_t) override {
    Record([&] { ++unexpected_; });
  }
  void OnEvent(uint32_t, uint32_t, const char*, uint32_t) override {
    Record([&] { ++unexpected_; });
  }

  template <typename Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, 10s, [&] { return pred(); });
  }
  bool WaitForLine(const std::string& needle) {
    return WaitFor([&] {
      for (const std::string& line : lines_) {
        if (line.find(needle) != std::string::npos) return true;
      }
      return false;
    });
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::vector<Logon> logons_;
  std::vector<zyl::MDSnapshotL1> snapshots_;
  std::vector<zyl::MDKLine> klines_;
  std::vector<uint32_t> kline_types_;
  int unexpected_ = 0;

 private:
  template <typename F>
  void Record(F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    f();
    cv_.notify_all();
  }
};

template <size_t N>
void Set(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

std::string LogonAnswer() {
  return R"({"headers":{"id":0,"tag":"OnRspLogon","token":"T"},"status":0,"data":{)"
         R"("virtual_ip":"","subscribe_limit_num":5,"total_control":100,)"
         R"("used_week_flow":3000000000,"push_bandwidth":1,"query_bandwidth":2,)"
         R"("permission_code":"3|16||24","function_id_permission":""},"factor_type":[]})";
}

class InternetFacadeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const uint16_t port = gateway_.Listen("127.0.0.1");
    ASSERT_NE(port, 0);
    zyl::Cfg cfg{};
    Set(cfg.server_vip, "127.0.0.1");
    cfg.port = port;
    Set(cfg.username, "u");
    Set(cfg.password, "p");
    auto result = std::async(std::launch::async,
                             [&] { return IHRVApi::Init(&spi_, cfg, zyl::kInternetMode); });
    ASSERT_TRUE(gateway_.WaitForMessages(1, 10s));
    connection_ = gateway_.Messages()[0].connection;
    gateway_.SendText(connection_, LogonAnswer());
    ASSERT_EQ(result.get(), zyl::kSuccess);
    outstanding_ = ozm::tevn::MemoryPool::Stats().outstanding;
  }
  void TearDown() override {
    EXPECT_EQ(IHRVApi::Release(), zyl::kSuccess);
    EXPECT_EQ(spi_.unexpected_, 0);
  }

  size_t MessagesWith(const std::string& needle) {
    size_t found = 0;
    for (const auto& frame : gateway_.Messages()) {
      if (frame.bytes.find(needle) != std::string::npos) ++found;
    }
    return found;
  }

  ozm::common::ScopedTimeScale fast_{0.05};
  sim::TempHome home_{sim::TestPki::Shared().ca_pem};
  sim::WssGateway gateway_;
  InternetSpi spi_;
  uint64_t connection_ = 0;
  uint64_t outstanding_ = 0;
};

TEST_F(InternetFacadeTest, LogonBlockCarriesTheInternetDocument) {
  ASSERT_TRUE(spi_.WaitFor([&] { return !spi_.logons_.empty(); }));
  std::lock_guard<std::mutex> lock(spi_.mutex_);
  const InternetSpi::Logon& logon = spi_.logons_[0];
  EXPECT_EQ(logon.mode, zyl::kInternetMode);
  EXPECT_TRUE(logon.in_block);
  EXPECT_EQ(logon.data_size, logon.document.size());
  EXPECT_NE(logon.document.find(R"("used_week_flow":3.0,)"), std::string::npos) << logon.document;
  EXPECT_NE(logon.document.find(R"("function_id_permission":"",)"), std::string::npos);
  EXPECT_EQ(logon.document.find(R"({"id":)"), 0u);
  rapidjson::Document parsed;
  parsed.Parse(logon.document.c_str(), logon.document.size());
  ASSERT_FALSE(parsed.HasParseError());
  EXPECT_EQ(parsed["subscribe_limit_num"].GetUint(), 5u);
  EXPECT_EQ(parsed["query_bandwidth"].GetUint(), 2u);
  EXPECT_STREQ(parsed["token"].GetString(), "T");
}

TEST_F(InternetFacadeTest, UnknownSubscriptionTypeSendsNothing) {
  zyl::SubscribeItem items[2] = {{zyl::kSSE, 3, "600000", 0}, {zyl::kSSE, 21, "600000", 0}};
  const size_t before = MessagesWith("ReqSubscribe");
  EXPECT_EQ(IHRVApi::Subscribe(items, 2), zyl::kParamIllegal);
  EXPECT_TRUE(spi_.WaitForLine("Subscribe req 1th flag <21> is not support"));
  // A later accepted one goes out; the refused one never did.
  const zyl::SubscribeItem accepted{zyl::kSSE, zyl::k1MinKline, "600000", 1};
  EXPECT_EQ(IHRVApi::Subscribe(&accepted, 1), zyl::kSuccess);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (MessagesWith("ReqSubscribe") == before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(MessagesWith("ReqSubscribe"), before + 1);
  EXPECT_EQ(MessagesWith("\"subscribeDataType\":21"), 0u);
}

TEST_F(InternetFacadeTest, PushedSnapshotAndKLineReachThePublicSlots) {
  std::string data = R"({"1":101,"2":"600000","3":1,"4":93000000,"5":"T111")";
  for (int n = 6; n <= 11; ++n) data += ",\"" + std::to_string(n) + "\":" + std::to_string(n * 10);
  data += R"(,"12":"1|2|3|4|5|6|7|8|9|10","13":"1|2|3|4|5|6|7|8|9|10",)"
          R"("14":"1|2|3|4|5|6|7|8|9|10","15":"1|2|3|4|5|6|7|8|9|10")";
  for (int n = 16; n <= 21; ++n) data += ",\"" + std::to_string(n) + "\":" + std::to_string(n);
  data += "}";
  ASSERT_TRUE(gateway_.SendText(
      connection_, R"({"headers":{"id":1,"tag":"14"},"status":0,"data":)" + data + "}"));
  ASSERT_TRUE(gateway_.SendText(
      connection_,
      R"({"headers":{"id":1,"tag":"13"},"status":0,"data":{"1":"600000","2":101,"3":1,"4":2,)"
      R"("5":3,"6":4,"7":5,"8":6,"9":199,"10":250000}})"));
  ASSERT_TRUE(spi_.WaitFor([&] { return !spi_.snapshots_.empty() && !spi_.klines_.empty(); }));
  std::lock_guard<std::mutex> lock(spi_.mutex_);
  const zyl::MDSnapshotL1& snapshot = spi_.snapshots_[0];
  for (int i = 0; i < 10; ++i) {
    int64_t bid;
    int64_t offer_volume;
    std::memcpy(
        &bid,
        reinterpret_cast<const char*>(&snapshot) + offsetof(zyl::MDSnapshotL1, bid_price) + 8 * i,
        8);
    std::memcpy(&offer_volume,
                reinterpret_cast<const char*>(&snapshot) +
                    offsetof(zyl::MDSnapshotL1, offer_volume) + 8 * i,
                8);
    EXPECT_EQ(bid, i < 5 ? i + 1 : 0) << i;
    EXPECT_EQ(offer_volume, i < 5 ? i + 1 : 0) << i;
  }
  EXPECT_EQ(std::string(snapshot.security_code), "600000");
  EXPECT_EQ(spi_.kline_types_[0], 10003u);
  EXPECT_EQ(+spi_.klines_[0].volume_trade, 1);
  EXPECT_EQ(+spi_.klines_[0].value_trade, 2);
}

// Internet mode, Release, then colocation mode in the same process.
TEST(InternetThenColocationTest, ReleaseThenColocationInitWorks) {
  ozm::common::ScopedTimeScale fast{0.05};
  InternetSpi spi;
  {
    sim::TempHome home{sim::TestPki::Shared().ca_pem};
    sim::WssGateway gateway;
    const uint16_t port = gateway.Listen("127.0.0.1");
    zyl::Cfg cfg{};
    Set(cfg.server_vip, "127.0.0.1");
    cfg.port = port;
    Set(cfg.username, "u");
    Set(cfg.password, "p");
    auto result = std::async(std::launch::async,
                             [&] { return IHRVApi::Init(&spi, cfg, zyl::kInternetMode); });
    ASSERT_TRUE(gateway.WaitForMessages(1, 10s));
    gateway.SendText(gateway.Messages()[0].connection, LogonAnswer());
    ASSERT_EQ(result.get(), zyl::kSuccess);
    EXPECT_EQ(IHRVApi::Release(), zyl::kSuccess);
  }

  sim::TempHome home;
  sim::Loop loop;
  sim::UmsPeer ums{loop};
  sim::PushPeer push{loop};
  sim::Relay relay{loop};
  ozm::wjp::ComponentFactories factories = ozm::wjp::BuiltInComponentFactories();
  if (!factories.push) factories.push = &ozm::wjp::NewTcpWrapperForCore;
  ozm::wjp::Impl::GetRef().SetComponentFactoriesForTesting(factories);
  loop.Start();
  sim::UmsScript script;
  script.service_info = R"({"DataAuthority":{"UnionType":[1,14],"Factor":[]},)"
                        R"("AuthService":[{"ChannelMode":"TCP","Name":"push","Instance":["p"]}]})";
  script.token = "tk";
  ums.SetScript(script);
  relay.Register(sim::kServiceUms, &ums);
  relay.Register(sim::kServicePush, &push);
  zyl::Cfg cfg{};
  Set(cfg.server_vip, "127.0.0.1");
  cfg.port = relay.Start();
  Set(cfg.username, "trader01");
  Set(cfg.password, "Secret#2024");
  cfg.channel_mode = zyl::kChannelModeTcp;
  cfg.query_thread_num = 3;
  cfg.query_timeout_minutes = 10;
  cfg.query_points = 1000;
  EXPECT_EQ(IHRVApi::Init(&spi, cfg, zyl::kColocationMode), zyl::kSuccess);
  EXPECT_TRUE(spi.WaitFor([&] {
    for (const auto& logon : spi.logons_) {
      if (logon.mode == zyl::kColocationMode) return true;
    }
    return false;
  }));
  EXPECT_EQ(IHRVApi::Release(), zyl::kSuccess);
  ozm::wjp::Impl::GetRef().SetComponentFactoriesForTesting(ozm::wjp::BuiltInComponentFactories());
  relay.Register(sim::kServiceUms, nullptr);
  relay.Register(sim::kServicePush, nullptr);
  ums.Stop();
  loop.Stop();
}

}  // namespace
