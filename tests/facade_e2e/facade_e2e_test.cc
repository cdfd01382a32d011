// The public interface end to end in colocation mode: IHRVApi against the
// platform's relay, UMS and push service on loopback. The test uses the
// exported headers for everything it asks of the library; it reaches into
// the library only to make sure the push channel is among the colocation
// client's services, to read the logon summary that client kept, and to make
// temporary arrays fail.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "coloc/channels/tcp_wrapper_impl.h"
#include "coloc/core/impl.h"
#include "coloc/core/memory_pool.h"
#include "common/time_scale.h"
#include "facade/recording_hrv_spi.h"
#include "facade/zyl_impl.h"
#include "facade/zyl_utils.h"
#include "orvane/zyl/hrv_api.h"
#include "orvane/zyl/hrv_spi.h"
#include "sim/loop.h"
#include "sim/push_peer.h"
#include "sim/relay.h"
#include "sim/ums_peer.h"
#include "wug/log.h"

namespace {

namespace zyl = ::orvane::zyl;
using facade_test::RecordingHrvSpi;
using zyl::IHRVApi;
using Millis = std::chrono::milliseconds;

constexpr Millis kWait{30000};
constexpr char kUser[] = "trader01";
constexpr char kPassword[] = "Secret#2024";

// Push rights 1-minute K-lines and derived snapshots, one factor element;
// one push service.
std::string PushServiceList() {
  return R"({"DataAuthority":{"UnionType":[1,14],"Factor":["style:value{pe;pb}"]},)"
         R"("AuthService":[{"ChannelMode":"TCP","Name":"push","Instance":["p"]}]})";
}

sim::UmsScript Answer(const std::string& service_info) {
  sim::UmsScript script;
  script.service_info = service_info;
  script.token = "tk-e2e";
  return script;
}

sim::UmsScript Refusal() {
  sim::UmsScript script;
  script.code = 5;
  script.message = "bad password";
  return script;
}

// Polls `pred` until it holds or `timeout` has passed.
template <typename Pred>
bool Eventually(Pred pred, Millis timeout = kWait) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(Millis(2));
  }
  return true;
}

// Packed fields are read by value; gtest would bind a reference to them.
template <typename T>
T Val(T value) {
  return value;
}

// Reads the subscription items of every request of `msg_type` at the push
// peer, 25 bytes each.
std::vector<sim::PushSubscription> Subscriptions(const sim::PushPeer& peer, uint16_t msg_type) {
  std::vector<sim::PushSubscription> found;
  for (const sim::PushRequest& request : peer.Requests(msg_type)) {
    for (size_t at = 0; at + sim::push::kSubscriptionSize <= request.payload.size();
         at += sim::push::kSubscriptionSize) {
      sim::PushSubscription item;
      if (sim::ParseSubscription(request.payload.substr(at, sim::push::kSubscriptionSize), &item)) {
        found.push_back(item);
      }
    }
  }
  return found;
}

std::vector<sim::PushFactorRequest> FactorRequests(const sim::PushPeer& peer, uint16_t msg_type) {
  std::vector<sim::PushFactorRequest> found;
  for (const sim::PushRequest& request : peer.Requests(msg_type)) {
    for (size_t at = 0; at + sim::push::kFactorRequestSize <= request.payload.size();
         at += sim::push::kFactorRequestSize) {
      sim::PushFactorRequest item;
      if (sim::ParseFactorRequest(request.payload.substr(at, sim::push::kFactorRequestSize),
                                  &item)) {
        found.push_back(item);
      }
    }
  }
  return found;
}

zyl::SubscribeItem Item(uint8_t market, uint64_t flag, const char* code) {
  zyl::SubscribeItem item{};
  item.market = market;
  item.flag = flag;
  std::strncpy(item.security_code, code, sizeof(item.security_code));
  item.category_type = 7;
  return item;
}

zyl::SubFactorItem FactorItem(const char* type, const char* sub_type, const char* name) {
  zyl::SubFactorItem item{};
  std::strncpy(item.factor_type, type, sizeof(item.factor_type));
  std::strncpy(item.factor_sub_type, sub_type, sizeof(item.factor_sub_type));
  std::strncpy(item.factor_name, name, sizeof(item.factor_name));
  return item;
}

// Relay, UMS and push service on loopback; HOME in a temporary directory
// (the colocation client's log file goes there) and local time in UTC, so
// that pushed K-line times read the same everywhere.
class FacadeE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* home = getenv("HOME");
    had_home_ = home != nullptr;
    saved_home_ = had_home_ ? home : "";
    char dir[] = "/tmp/zyl_facade_e2e_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    home_ = dir;
    setenv("HOME", home_.c_str(), 1);
    const char* zone = getenv("TZ");
    had_zone_ = zone != nullptr;
    saved_zone_ = had_zone_ ? zone : "";
    setenv("TZ", "UTC", 1);
    tzset();
  }
  static void TearDownTestSuite() {
    if (had_home_) {
      setenv("HOME", saved_home_.c_str(), 1);
    } else {
      unsetenv("HOME");
    }
    if (had_zone_) {
      setenv("TZ", saved_zone_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }

  void SetUp() override {
    saved_console_level_ = wug::log::g_log_min_level->load();
    wug::log::g_log_min_level->store(wug::log::kWarn);
    outstanding_before_ = ozm::wjp::MemoryPool::Stats().outstanding;
    ozm::wjp::ComponentFactories factories = ozm::wjp::BuiltInComponentFactories();
    if (!factories.push) factories.push = &ozm::wjp::NewTcpWrapperForCore;
    ozm::wjp::Impl::GetRef().SetComponentFactoriesForTesting(factories);
    loop_.Start();
    push_.SetEchoHeartbeats(true);
    ums_.SetScript(Answer(PushServiceList()));
    relay_.Register(sim::kServiceUms, &ums_);
    relay_.Register(sim::kServicePush, &push_);
    port_ = relay_.Start();
  }

  void TearDown() override {
    EXPECT_EQ(IHRVApi::Release(), zyl::kSuccess);
    zyl::ZylImpl::SetTempArrayFailureForTesting(false);
    ozm::wjp::Impl::GetRef().SetComponentFactoriesForTesting(ozm::wjp::BuiltInComponentFactories());
    // Every block handed to the application came back (the recording
    // callback object frees each at once), and the client drained its
    // queues at Release.
    EXPECT_EQ(ozm::wjp::MemoryPool::Stats().outstanding, outstanding_before_);
    relay_.Register(sim::kServiceUms, nullptr);
    relay_.Register(sim::kServicePush, nullptr);
    ums_.Stop();
    loop_.Stop();
    wug::log::g_log_min_level->store(saved_console_level_);
  }

  zyl::Cfg MakeCfg() const {
    zyl::Cfg cfg{};
    std::strcpy(cfg.server_vip, "127.0.0.1");
    cfg.port = port_;
    std::strcpy(cfg.username, kUser);
    std::strcpy(cfg.password, kPassword);
    cfg.channel_mode = zyl::kChannelModeTcp;
    cfg.query_thread_num = 3;
    cfg.query_timeout_minutes = 10;
    cfg.query_points = 1000;
    return cfg;
  }

  // Init in colocation mode, then a subscription through to the push
  // service: once it arrives there the channel has logged on, so records
  // sent from then on are delivered.
  void StartAndSubscribe() {
    ASSERT_EQ(IHRVApi::Init(&spi_, MakeCfg(), zyl::kColocationMode), zyl::kSuccess);
    const zyl::SubscribeItem item = Item(zyl::kSSE, zyl::k1MinKline, "600000");
    ASSERT_EQ(IHRVApi::Subscribe(&item, 1), zyl::kSuccess);
    ASSERT_TRUE(push_.WaitForRequests(sim::push::kSubscribe, 1, kWait));
  }

  bool WaitForLine(const std::string& line) {
    return spi_.WaitFor([&](const RecordingHrvSpi& s) { return s.has_line_locked(line); });
  }
  size_t LinesWith(const std::string& part) const {
    size_t n = 0;
    for (const auto& line : spi_.lines()) n += line.text.find(part) != std::string::npos ? 1 : 0;
    return n;
  }

  static inline std::string home_;
  static inline std::string saved_home_;
  static inline bool had_home_ = false;
  static inline std::string saved_zone_;
  static inline bool had_zone_ = false;

  // The client's long waits (30 s for the service list and so on) at a
  // tenth; every test here finishes well inside them.
  ozm::common::ScopedTimeScale scale_{0.1};
  uint32_t saved_console_level_ = wug::log::kInfo;
  uint64_t outstanding_before_ = 0;
  RecordingHrvSpi spi_;
  sim::Loop loop_;
  sim::UmsPeer ums_{loop_};
  sim::PushPeer push_{loop_};
  sim::Relay relay_{loop_};
  uint16_t port_ = 0;
};

// The account's summary arrives once as the colocation logon block, built
// from what UMS granted; the application reads it after the call returned.
TEST_F(FacadeE2eTest, InitInColocationModeDeliversTheLogonBlock) {
  ASSERT_EQ(IHRVApi::Init(&spi_, MakeCfg(), zyl::kColocationMode), zyl::kSuccess);
  ASSERT_TRUE(spi_.WaitFor([](const RecordingHrvSpi& s) { return s.logon_count_locked() > 0; }));
  const auto logons = spi_.logons();
  ASSERT_EQ(logons.size(), 1u);
  EXPECT_EQ(logons[0].mode, zyl::kColocationMode);
  EXPECT_TRUE(logons[0].text_in_block);
  EXPECT_EQ(logons[0].data_size, logons[0].document.size());

  std::string expected;
  zyl::ZylUtils::ConvertColocLogonToJson(ozm::wjp::Impl::GetRef().GetLogonResponse(), expected);
  EXPECT_EQ(logons[0].document, expected);
  rapidjson::Document parsed;
  parsed.Parse(logons[0].document.c_str(), logons[0].document.size());
  ASSERT_FALSE(parsed.HasParseError());
  ASSERT_TRUE(parsed["factor_permission"].IsObject());
  const auto& names = parsed["factor_permission"]["style"]["value"];
  ASSERT_TRUE(names.IsArray());
  EXPECT_EQ(names.Size(), 2u);
  ASSERT_TRUE(parsed["push_permission"].IsArray());
  ASSERT_GE(parsed["push_permission"].Size(), 1u);
  EXPECT_STREQ(parsed["push_permission"][0].GetString(), "1MinKLine");

  // A second Init changes nothing and starts nothing, in either mode; one
  // naming the other mode says so.
  const std::string other_mode =
      "Check Init | Init called again with mode 2 while mode 1 runs; mode 1 stays.";
  EXPECT_EQ(IHRVApi::Init(&spi_, MakeCfg(), zyl::kColocationMode), zyl::kSuccess);
  EXPECT_EQ(IHRVApi::Init(&spi_, MakeCfg(), zyl::kInternetMode), zyl::kSuccess);
  EXPECT_TRUE(WaitForLine(other_mode));
  EXPECT_EQ(LinesWith("Init called again"), 1u);
  EXPECT_EQ(zyl::ZylImpl::GetRef().mode(), zyl::kColocationMode);
  EXPECT_EQ(ums_.Requests().size(), 1u);
}

// Items reach the push service converted: the colocation data-type bit in
// place of the public type, 16 bytes of code, no category. Items colocation
// mode does not accept are dropped with a warning; the rest go on.
TEST_F(FacadeE2eTest, SubscriptionsReachThePushServiceConverted) {
  ASSERT_NO_FATAL_FAILURE(StartAndSubscribe());
  const zyl::SubscribeItem items[] = {
      Item(zyl::kSZSE, zyl::k3MinKline, "000001"),
      Item(zyl::kSZSE, zyl::kHKTSnapshot, "000002"),
      Item(zyl::kSSE, (uint64_t{1} << 32) + zyl::kSnapshotDerive, "600519"),
  };
  EXPECT_EQ(IHRVApi::Subscribe(items, 3), zyl::kSuccess);
  ASSERT_TRUE(push_.WaitForRequests(sim::push::kSubscribe, 3, kWait));
  EXPECT_TRUE(WaitForLine("ZYL param check | Subscribe req 1th flag <12> is not support"));
  auto subscriptions = Subscriptions(push_, sim::push::kSubscribe);
  ASSERT_EQ(subscriptions.size(), 3u);
  EXPECT_EQ(subscriptions[0].flag, 0x2u);
  EXPECT_EQ(subscriptions[0].market, zyl::kSSE);
  EXPECT_EQ(subscriptions[0].security_code, "600000");
  EXPECT_EQ(subscriptions[1].flag, 0x800u);
  EXPECT_EQ(subscriptions[1].market, zyl::kSZSE);
  EXPECT_EQ(subscriptions[1].security_code, "000001");
  EXPECT_EQ(subscriptions[2].flag, 0x80u);
  EXPECT_EQ(subscriptions[2].security_code, "600519");

  const zyl::SubscribeItem gone = Item(zyl::kSZSE, zyl::k3MinKline, "000001");
  EXPECT_EQ(IHRVApi::UnSubscribe(&gone, 1), zyl::kSuccess);
  ASSERT_TRUE(push_.WaitForRequests(sim::push::kUnsubscribe, 1, kWait));
  subscriptions = Subscriptions(push_, sim::push::kUnsubscribe);
  ASSERT_EQ(subscriptions.size(), 1u);
  EXPECT_EQ(subscriptions[0].flag, 0x800u);
  EXPECT_EQ(subscriptions[0].security_code, "000001");
}

TEST_F(FacadeE2eTest, FactorSubscriptionsReachThePushService) {
  ASSERT_NO_FATAL_FAILURE(StartAndSubscribe());
  const zyl::SubFactorItem items[] = {FactorItem("style", "value", "pe"),
                                      FactorItem("style", "value", "pb")};
  EXPECT_EQ(IHRVApi::SubFactor(items, 2), zyl::kSuccess);
  ASSERT_TRUE(
      Eventually([&] { return FactorRequests(push_, sim::push::kFactorSubscribe).size() >= 2; }));
  const auto subscribed = FactorRequests(push_, sim::push::kFactorSubscribe);
  ASSERT_EQ(subscribed.size(), 2u);
  EXPECT_EQ(subscribed[0].factor_type, "style");
  EXPECT_EQ(subscribed[0].factor_sub_type, "value");
  EXPECT_EQ(subscribed[0].factor_name, "pe");
  EXPECT_EQ(subscribed[1].factor_name, "pb");

  EXPECT_EQ(IHRVApi::UnSubFactor(items, 1), zyl::kSuccess);
  ASSERT_TRUE(push_.WaitForRequests(sim::push::kFactorUnsubscribe, 1, kWait));
  const auto unsubscribed = FactorRequests(push_, sim::push::kFactorUnsubscribe);
  ASSERT_EQ(unsubscribed.size(), 1u);
  EXPECT_EQ(unsubscribed[0].factor_name, "pe");
}

TEST_F(FacadeE2eTest, PasswordChangeReachesThePushServiceAndRefusalIsTranslated) {
  ASSERT_NO_FATAL_FAILURE(StartAndSubscribe());
  zyl::UpdatePassWordReq req{};
  std::strcpy(req.username, kUser);
  std::strcpy(req.old_password, kPassword);
  std::strcpy(req.new_password, "N3w#Secret");
  EXPECT_EQ(IHRVApi::UpdatePassWord(req), zyl::kSuccess);
  const auto requests = push_.Requests(sim::push::kPassword);
  ASSERT_EQ(requests.size(), 1u);
  sim::PushPasswordRequest sent;
  ASSERT_TRUE(sim::ParsePasswordRequest(requests[0].payload, &sent));
  EXPECT_EQ(sent.username, kUser);
  EXPECT_EQ(sent.old_password, kPassword);
  EXPECT_EQ(sent.new_password, "N3w#Secret");

  // The service refuses: the colocation failure becomes the public one.
  push_.QueuePasswordAnswer(sim::PushPeer::Answer{17, "old password wrong"});
  EXPECT_EQ(IHRVApi::UpdatePassWord(req), zyl::kFailure);
  EXPECT_EQ(push_.Requests(sim::push::kPassword).size(), 2u);
}

// K-lines keep their bars with volume and value in public units and the
// public K-line type; derived snapshots keep the public fields; a factor
// arrives with its text behind the record.
TEST_F(FacadeE2eTest, PushedRecordsArriveConverted) {
  ASSERT_NO_FATAL_FAILURE(StartAndSubscribe());
  sim::WireKLine kline;
  kline.security_code = "600000";
  kline.market = zyl::kSSE;
  kline.orig_time = 20230121093000000;
  kline.kline_time = 1674293400;  // 2023-01-21 09:30:00 UTC
  kline.open = 1000;
  kline.high = 1200;
  kline.low = 900;
  kline.close = 1100;
  kline.volume = 12345;
  kline.total_volume = 99999;
  kline.value = 9999999;
  kline.total_value = 88888888;
  sim::WireSnapshotDerive derive;
  derive.market_type = zyl::kSZSE;
  derive.security_code = "000001";
  derive.orig_time = 20230121093015000;
  derive.last_price = 4242;
  derive.average_price = 11;
  derive.total_value = 13;
  derive.turnover_rate = 16;
  derive.pe_ttm = -22;
  derive.entrustment_diff = -24;
  derive.initiative_flag = 'S';
  // The service's routing header "tx_name" does not reach the application.
  const std::string factor = R"({"headers":{"a":1,"tx_name":"t1","b":"x"},"data":[12.5]})";
  const std::string delivered = R"({"headers":{"a":1,"b":"x"},"data":[12.5]})";

  push_.Latest()->Send(sim::PushPeer::Frame(sim::PushPeer::KLineItem(10007, {kline}) +
                                            sim::PushPeer::SnapshotDeriveItem({derive}) +
                                            sim::PushPeer::FactorItem(factor)));
  ASSERT_TRUE(spi_.WaitFor([](const RecordingHrvSpi& s) {
    return s.kline_count_locked() == 1 && s.derive_count_locked() == 1 &&
           s.factor_count_locked() == 1;
  }));

  const auto klines = spi_.klines();
  EXPECT_EQ(klines[0].kline_type, zyl::MD3MinKline);  // colocation 10007
  const zyl::MDKLine& k = klines[0].record;
  EXPECT_STREQ(k.security_code, "600000");
  EXPECT_EQ(Val(k.market_type), zyl::kSSE);
  EXPECT_EQ(Val(k.orig_time), 20230121093000000);
  EXPECT_EQ(Val(k.kline_time), 202301210930);
  EXPECT_EQ(Val(k.open_price), 1000);
  EXPECT_EQ(Val(k.high_price), 1200);
  EXPECT_EQ(Val(k.low_price), 900);
  EXPECT_EQ(Val(k.close_price), 1100);
  EXPECT_EQ(Val(k.volume_trade), 123);
  EXPECT_EQ(Val(k.value_trade), 99);

  const zyl::MDSnapshotDerive d = spi_.derives()[0];
  EXPECT_EQ(Val(d.market_type), zyl::kSZSE);
  EXPECT_EQ(std::string(d.security_code, strnlen(d.security_code, 16)), "000001");
  EXPECT_EQ(Val(d.orig_time), 20230121093015000);
  EXPECT_EQ(Val(d.average_price), 11u);
  EXPECT_EQ(Val(d.total_value), 13u);
  EXPECT_EQ(Val(d.turnover_rate), 16u);
  EXPECT_EQ(Val(d.PE_TTM), -22);
  EXPECT_EQ(Val(d.entrustment_diff), -24);
  EXPECT_EQ(Val(d.initiative_flag), 'S');

  const auto factors = spi_.factors();
  EXPECT_EQ(factors[0].text, delivered);
  EXPECT_EQ(factors[0].data_size, delivered.size());
  EXPECT_TRUE(factors[0].text_in_block);
  EXPECT_EQ(spi_.unexpected_calls(), 0u);
}

TEST_F(FacadeE2eTest, FacadeRefusalsLeaveThePushServiceUntouched) {
  ASSERT_NO_FATAL_FAILURE(StartAndSubscribe());
  const size_t before = Subscriptions(push_, sim::push::kSubscribe).size();
  EXPECT_EQ(IHRVApi::Subscribe(nullptr, 2), zyl::kParamIllegal);
  EXPECT_EQ(IHRVApi::SubFactor(nullptr, 1), zyl::kParamIllegal);
  zyl::ZylImpl::SetTempArrayFailureForTesting(true);
  const zyl::SubscribeItem item = Item(zyl::kSSE, zyl::k5MinKline, "600001");
  EXPECT_EQ(IHRVApi::Subscribe(&item, 1), zyl::kFailure);
  zyl::ZylImpl::SetTempArrayFailureForTesting(false);
  // No item passes: the client is asked with none.
  const zyl::SubscribeItem snapshot = Item(zyl::kSSE, zyl::kSnapshot, "600001");
  EXPECT_EQ(IHRVApi::Subscribe(&snapshot, 1), zyl::kSuccess);
  // An item the colocation client refuses (no such market) comes back as
  // the public failure.
  const zyl::SubscribeItem bad_market = Item(99, zyl::k5MinKline, "600001");
  EXPECT_EQ(IHRVApi::Subscribe(&bad_market, 1), zyl::kFailure);
  // The service list grants no query service: the colocation client
  // refuses a query, which comes back as the public failure.
  zyl::IHRVKlineSpi kline_spi;
  zyl::ReqKline req{};
  req.cyc_type = zyl::MDDayKline;
  EXPECT_EQ(IHRVApi::QueryKline(&kline_spi, req), zyl::kFailure);

  // A sync point: this one does reach the service, after everything above.
  const zyl::SubscribeItem last = Item(zyl::kSSE, zyl::k5MinKline, "600002");
  EXPECT_EQ(IHRVApi::Subscribe(&last, 1), zyl::kSuccess);
  ASSERT_TRUE(
      Eventually([&] { return Subscriptions(push_, sim::push::kSubscribe).size() > before; }));
  const auto subscriptions = Subscriptions(push_, sim::push::kSubscribe);
  EXPECT_EQ(subscriptions.back().security_code, "600002");
  EXPECT_EQ(subscriptions.size(), before + 1);
}

// A refused logon fails Init with the public failure and a log line; the
// facade stays initialised until Release: a retry in either mode fails
// without starting anything. After Release, Init starts again.
TEST_F(FacadeE2eTest, RefusedLogonFailsInitUntilReleaseThenInitStartsAgain) {
  ums_.SetScript(Refusal());
  EXPECT_EQ(IHRVApi::Init(&spi_, MakeCfg(), zyl::kColocationMode), zyl::kFailure);
  EXPECT_TRUE(WaitForLine("Check Init | The colocation mode of zyl inits failed."));
  ums_.SetScript(Answer(PushServiceList()));
  const std::string retry =
      "Check Init | Init called again after a failed Init; call Release before Init.";
  for (uint16_t mode : {zyl::kColocationMode, zyl::kInternetMode}) {
    EXPECT_EQ(IHRVApi::Init(&spi_, MakeCfg(), mode), zyl::kFailure) << mode;
  }
  EXPECT_TRUE(WaitForLine(retry));
  EXPECT_EQ(LinesWith(retry), 2u);
  EXPECT_EQ(ums_.Requests().size(), 1u);
  EXPECT_EQ(zyl::ZylImpl::GetRef().mode(), zyl::kColocationMode);
  EXPECT_EQ(IHRVApi::Release(), zyl::kSuccess);
  const zyl::SubscribeItem item = Item(zyl::kSSE, zyl::k1MinKline, "600000");
  EXPECT_EQ(IHRVApi::Subscribe(&item, 1), zyl::kUnInited);
  ums_.SetScript(Answer(PushServiceList()));
  ASSERT_NO_FATAL_FAILURE(StartAndSubscribe());
  EXPECT_EQ(ums_.Requests().size(), 2u);
}

// Release stops everything; a later Init starts a fresh session whose push
// connection carries the new subscriptions and delivers again.
TEST_F(FacadeE2eTest, ReleaseThenInitAgain) {
  ASSERT_NO_FATAL_FAILURE(StartAndSubscribe());
  EXPECT_EQ(IHRVApi::Release(), zyl::kSuccess);
  const zyl::SubscribeItem item = Item(zyl::kSZSE, zyl::k15MinKline, "000001");
  EXPECT_EQ(IHRVApi::Subscribe(&item, 1), zyl::kUnInited);
  EXPECT_EQ(IHRVApi::Release(), zyl::kSuccess);

  spi_.Clear();
  ASSERT_EQ(IHRVApi::Init(&spi_, MakeCfg(), zyl::kColocationMode), zyl::kSuccess);
  ASSERT_TRUE(spi_.WaitFor([](const RecordingHrvSpi& s) { return s.logon_count_locked() > 0; }));
  const size_t before = Subscriptions(push_, sim::push::kSubscribe).size();
  EXPECT_EQ(IHRVApi::Subscribe(&item, 1), zyl::kSuccess);
  ASSERT_TRUE(
      Eventually([&] { return Subscriptions(push_, sim::push::kSubscribe).size() > before; }));
  EXPECT_EQ(Subscriptions(push_, sim::push::kSubscribe).back().flag, 0x8u);

  sim::WireKLine kline;
  kline.security_code = "000001";
  kline.market = zyl::kSZSE;
  kline.volume = 500;
  push_.Latest()->Send(sim::PushPeer::Frame(sim::PushPeer::KLineItem(10006, {kline})));
  ASSERT_TRUE(spi_.WaitFor([](const RecordingHrvSpi& s) { return s.kline_count_locked() == 1; }));
  EXPECT_EQ(spi_.klines()[0].kline_type, zyl::MD15MinKline);
  EXPECT_EQ(Val(spi_.klines()[0].record.volume_trade), 5);
}

}  // namespace
