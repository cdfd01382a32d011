// The colocation client end to end through IOZMApi: the sim relay with the
// UMS peer and the push peer behind it, the core's service start making the
// push channel set, and the application's callback object receiving what the
// push service sends.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "coloc/channels/tcp_wrapper_impl.h"
#include "coloc/core/impl.h"
#include "coloc/push/push_test_util.h"
#include "common/time_scale.h"
#include "ozm/wjp/ozm_api.h"
#include "sim/loop.h"
#include "sim/push_peer.h"
#include "sim/relay.h"
#include "sim/ums_peer.h"
#include "wug/monitor.h"

namespace {

using namespace std::chrono_literals;
using ozm::wjp::Impl;
using ozm::wjp::IOZMApi;
using sim::PushPeer;
using sim::PushRequest;
using Clock = std::chrono::steady_clock;

// The logon check reads these, and TearDown scans every log line for the password text.
constexpr char kUser[] = "trader01";
constexpr char kPassword[] = "Secret#2024";
constexpr char kToken[] = "tk-first";
// UMS answers with this service list. The push logon's authority field is built from its
// DataAuthority (two union types and one factor), and the indicator key names its TCP entry called
// push.
constexpr char kServiceList[] =
    R"({"DataAuthority":{"UnionType":["1","2"],"Factor":["style:value{pe;pb}"]},)"
    R"("AuthService":[{"ChannelMode":"TCP","Name":"push","Instance":["p1"]}]})";

// Pushed data as CaptureSpi keeps it, and the events, log lines and
// indicator reports of the client.
class E2eSpi : public push_test::CaptureSpi {
 public:
  // The text is copied by its length, so it need not end in a NUL.
  void OnEvent(uint32_t level, uint32_t code, char* text, uint32_t len) override {
    events_.Add(level, code, std::string(text, len));
  }
  void OnLog(const int32_t& /*level*/, char* text, uint32_t len) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(text, len);
  }
  // The lock is released before notify_all, so a woken WaitForIndicator can take the mutex at
  // once; reports are kept, never consumed.
  void OnIndicator(char* text, uint32_t len) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      indicators_.emplace_back(text, len);
    }
    cv_.notify_all();
  }

  push_test::EventLog& events() { return events_; }
  // Returns a copy made under the lock, so callers can read it while client threads keep
  // appending.
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // Waits up to 5 s for an indicator report that `accept` takes.
  bool WaitForIndicator(const std::function<bool(const std::string&)>& accept) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate scans every report kept so far, so one that arrived before the wait began also
    // counts; on time-out wait_for returns the predicate's last result.
    return cv_.wait_for(lock, 30s, [&] {
      for (const std::string& text : indicators_) {
        if (accept(text)) return true;
      }
      return false;
    });
  }

 private:
  push_test::EventLog events_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::vector<std::string> indicators_;
};

class PushEndToEndTest : public ::testing::Test {
 protected:
  // The factory override must be in place before Init so the core builds its push channel from the
  // TCP wrapper. Both peers are registered before the relay starts listening, so the first
  // connection already finds them.
  void SetUp() override {
    ozm::wjp::ComponentFactories factories;
    factories.push = &ozm::wjp::NewTcpWrapperForCore;
    Impl::GetRef().SetComponentFactoriesForTesting(factories);
    push_.SetEchoHeartbeats(true);
    ums_.SetScript(UmsAnswer(kToken));
    loop_.Start();
    relay_.Register(sim::kServiceUms, &ums_);
    relay_.Register(sim::kServicePush, &push_);
    port_ = relay_.Start();
  }

  // The client is released before the built-in factories are put back, and its log lines are
  // scanned after Release. Neither the logon password nor the new one set by the password test may
  // show in any line.
  void TearDown() override {
    IOZMApi::Release();
    Impl::GetRef().SetComponentFactoriesForTesting(ozm::wjp::BuiltInComponentFactories());
    for (const std::string& line : spi_.lines()) {
      EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
      EXPECT_EQ(line.find("new-pass-7"), std::string::npos) << line;
    }
  }

  static sim::UmsScript UmsAnswer(const std::string& token) {
    sim::UmsScript script;
    script.service_info = kServiceList;
    script.token = token;
    return script;
  }

  // Points the client at the relay's port on loopback with the test account; strcpy fits because
  // each text is a short constant.
  ozm::wjp::Cfg MakeCfg() const {
    ozm::wjp::Cfg cfg;
    cfg.channel_mode = ozm::wjp::kChannelModeTcp;
    cfg.write_log = 0;
    std::strcpy(cfg.ip, "127.0.0.1");
    cfg.port = port_;
    std::strcpy(cfg.username, kUser);
    std::strcpy(cfg.password, kPassword);
    return cfg;
  }

  // Polls every 2 ms on the steady clock for at most 30 s, checking the condition again after each
  // sleep; false means the deadline came first.
  static bool WaitUntil(const std::function<bool()>& done) {
    const auto deadline = Clock::now() + 30s;
    while (!done()) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  // Returns the request types one connection sent, in arrival order, leaving out heartbeats
  // because they come at times of their own. Connection 0 is the first link and 1 the link after a
  // reconnect.
  std::vector<uint16_t> Types(size_t connection) {
    std::vector<uint16_t> types;
    for (const PushRequest& request : push_.Requests()) {
      if (request.connection == connection && request.msg_type != sim::push::kHeartbeat) {
        types.push_back(request.msg_type);
      }
    }
    return types;
  }

  static ozm::wjp::SubscribeItem Sub(const char* code) {
    ozm::wjp::SubscribeItem item{};
    item.market = 101;
    item.flag = 0x2;
    std::strcpy(item.security_code, code);
    return item;
  }

  // Asks for style, value, pe, which lies inside the style:value{pe;pb} factor the service list
  // grants.
  static ozm::wjp::SubFactorItem Factor() {
    ozm::wjp::SubFactorItem item{};
    std::strcpy(item.factor_type, "style");
    std::strcpy(item.factor_sub_type, "value");
    std::strcpy(item.factor_name, "pe");
    return item;
  }

  // Heartbeats every 500 ms, the core's 30-s waits 1.5 s, reconnects 200 ms
  // apart.
  ozm::common::ScopedTimeScale scale_{0.05};
  // Declared after the time scale and before the sim objects, so it is destroyed after them;
  // TearDown releases the client while every member is still alive.
  E2eSpi spi_;
  sim::Loop loop_;
  sim::Relay relay_{loop_};
  sim::UmsPeer ums_{loop_};
  PushPeer push_{loop_};
  uint16_t port_ = 0;
};

TEST_F(PushEndToEndTest, InitLogsOnToThePushServiceAndPushedRecordsArriveDecoded) {
  // The K-line time is given in local wall time, so UTC is fixed here to make 202301210131 below
  // hold.
  push_test::ScopedTimeZone utc("UTC0");
  ASSERT_EQ(IOZMApi::Init(&spi_, MakeCfg()), 0);
  // Event 10 follows an accepted push logon, so once it has come the peer has already recorded the
  // logon request.
  ASSERT_TRUE(spi_.events().WaitFor(10));

  const PushRequest logon = push_.Requests(sim::push::kLogonRequest).front();
  sim::PushLogonRequest parsed;
  ASSERT_TRUE(sim::ParseLogonRequest(logon.payload, &parsed));
  EXPECT_EQ(parsed.username, kUser);
  EXPECT_EQ(parsed.password, kPassword);
  EXPECT_EQ(parsed.token, kToken);
  // Each union type ends in %, a ~ follows, then each factor ends in %: 1% 2% ~
  // style:value{pe;pb}%.
  EXPECT_EQ(parsed.authority, "1%2%~style:value{pe;pb}%");

  sim::WireKLine kline;
  kline.security_code = "600000";
  kline.market = 101;
  kline.orig_time = 20230121093100000;
  // 1674264660 is 5460 s after the midnight 1674259200, that is 1 h 31 min, so in UTC the client
  // gives it as 202301210131: the date, then hour and minute.
  kline.kline_time = 1674264660;
  kline.open = 101;
  kline.high = 105;
  kline.low = 99;
  kline.close = 104;
  kline.volume = 10;
  kline.total_volume = 1000;
  kline.value = 20;
  kline.total_value = 2000;
  sim::WireKLine second = kline;
  second.security_code = "000001";
  second.market = 102;

  sim::WireSnapshotDerive derive;
  derive.market_type = 102;
  derive.security_code = "000002";
  derive.orig_time = 20230121093000123;
  derive.pre_close_price = 1;
  derive.open_price = 2;
  derive.high_price = 3;
  derive.low_price = 4;
  derive.last_price = 5;
  derive.close_price = 6;
  derive.total_volume_trade = 7;
  derive.total_value_trade = 8;
  derive.total_bid_volume = 9;
  derive.total_offer_volume = 10;
  derive.high_limited = 11;
  derive.low_limited = 12;
  derive.change_price = -13;
  derive.change_percent = -14;
  derive.average_price = 15;
  derive.circulation_shares = 16;
  derive.total_shares = 17;
  derive.circulation_value = 18;
  derive.total_value = 19;
  derive.initiative_buy_volume = 20;
  derive.initiative_sell_volume = 21;
  derive.net_asset_per_share = 22;
  derive.afterhour_volume = 23;
  derive.afterhour_value = 24;
  derive.turnover_rate = 25;
  derive.volume_ratio = -26;
  derive.ask_bid_ratio = 27;
  derive.amplitude = 28;
  derive.pe_static = 29;
  derive.pe_dynamic = 30;
  derive.pe_ttm = 31;
  derive.pb = 32;
  derive.same_share_same_right = 'Y';
  derive.entrustment_diff = -33;
  derive.initiative_flag = 'B';
  derive.volume_between_snapshots = 34;

  // All three items travel in one frame, so one read of the push link must split and decode each
  // of them.
  push_.Latest()->Send(PushPeer::Frame(
      PushPeer::KLineItem(10001, {kline, second}) + PushPeer::SnapshotDeriveItem({derive}) +
      PushPeer::FactorItem(R"({"headers":{"a":1,"tx_name":"t1","b":"x"},"data":[1.5]})")));
  ASSERT_TRUE(spi_.WaitForFactors(1));

  const auto klines = spi_.klines();
  ASSERT_EQ(klines.size(), 2u);
  // Both K-lines of the one item arrive in a single callback, giving two records but one call.
  EXPECT_EQ(spi_.kline_calls(), 1u);
  const ozm::wjp::KLine& k = klines[0].record;
  EXPECT_EQ(klines[0].kline_type, 10001u);
  EXPECT_STREQ(k.security_code, "600000");
  // Unary plus reads each packed field into a temporary, because EXPECT_EQ takes its arguments by
  // reference and a packed member cannot bind to one.
  EXPECT_EQ(+k.market_type, 101u);
  EXPECT_EQ(+k.orig_time, 20230121093100000);
  EXPECT_EQ(+k.kline_time, 202301210131);
  EXPECT_EQ(+k.open_price, 101);
  EXPECT_EQ(+k.high_price, 105);
  EXPECT_EQ(+k.low_price, 99);
  EXPECT_EQ(+k.close_price, 104);
  EXPECT_EQ(+k.volume_trade, 10);
  EXPECT_EQ(+k.total_volume_trade, 1000);
  EXPECT_EQ(+k.value_trade, 20);
  EXPECT_EQ(+k.total_value_trade, 2000);
  EXPECT_STREQ(klines[1].record.security_code, "000001");
  EXPECT_EQ(+klines[1].record.market_type, 102u);

  const auto derives = spi_.derives();
  ASSERT_EQ(derives.size(), 1u);
  const ozm::wjp::MDSnapshotDerive& d = derives[0];
  EXPECT_EQ(+d.market_type, 102u);
  // The field is read at its full size and c_str stops at the first NUL, so the check holds
  // whether or not the field ends in a NUL.
  EXPECT_STREQ(std::string(d.security_code, sizeof(d.security_code)).c_str(), "000002");
  // Copying the fields into arrays also reads them by value, and the index in each failure message
  // names the field; signed and unsigned fields are kept apart by type.
  const int64_t expected_signed[] = {
      d.orig_time,         d.pre_close_price,  d.open_price,         d.high_price,
      d.low_price,         d.last_price,       d.close_price,        d.total_volume_trade,
      d.total_value_trade, d.total_bid_volume, d.total_offer_volume, d.high_limited,
      d.low_limited,       d.change_price,     d.change_percent,     d.net_asset_per_share,
      d.entrustment_diff};
  const int64_t wanted_signed[] = {
      20230121093000123, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, -13, -14, 22, -33};
  for (size_t i = 0; i < sizeof(wanted_signed) / sizeof(wanted_signed[0]); ++i) {
    EXPECT_EQ(expected_signed[i], wanted_signed[i]) << "signed field " << i;
  }
  const uint64_t received_unsigned[] = {
      d.average_price,   d.circulation_shares,      d.total_shares,           d.circulation_value,
      d.total_value,     d.initiative_buy_volume,   d.initiative_sell_volume, d.afterhour_volume,
      d.afterhour_value, d.volume_between_snapshots};
  const uint64_t wanted_unsigned[] = {15, 16, 17, 18, 19, 20, 21, 23, 24, 34};
  for (size_t i = 0; i < sizeof(wanted_unsigned) / sizeof(wanted_unsigned[0]); ++i) {
    EXPECT_EQ(received_unsigned[i], wanted_unsigned[i]) << "unsigned field " << i;
  }
  EXPECT_EQ(+d.turnover_rate, 25u);
  EXPECT_EQ(+d.volume_ratio, -26);
  EXPECT_EQ(+d.ask_bid_ratio, 27);
  EXPECT_EQ(+d.amplitude, 28u);
  EXPECT_EQ(+d.PE_static, 29);
  EXPECT_EQ(+d.PE_dynamic, 30);
  EXPECT_EQ(+d.PE_TTM, 31);
  EXPECT_EQ(+d.PB, 32);
  EXPECT_EQ(+d.same_share_same_right, 'Y');
  EXPECT_EQ(+d.initiative_flag, 'B');

  // The client drops the tx_name key from the headers and passes the other keys and the data on as
  // sent.
  EXPECT_EQ(spi_.factors(),
            (std::vector<std::string>{R"({"headers":{"a":1,"b":"x"},"data":[1.5]})"}));
  EXPECT_TRUE(spi_.text_behind_record());
}

TEST_F(PushEndToEndTest, RequestsReachThePushServiceAndAreReplayedAfterTheLinkDrops) {
  ASSERT_EQ(IOZMApi::Init(&spi_, MakeCfg()), 0);
  ASSERT_TRUE(spi_.events().WaitFor(10));
  const auto a = Sub("600000");
  const auto b = Sub("600001");
  const auto factor = Factor();
  // Each call sends its request at once. Types(0) expects the logon's type 1 first, then one type
  // per call in this order, ending with the password change.
  EXPECT_EQ(IOZMApi::Subscribe(&a, 1), 0);
  EXPECT_EQ(IOZMApi::SubFactor(&factor, 1), 0);
  EXPECT_EQ(IOZMApi::UnSubscribe(&a, 1), 0);
  EXPECT_EQ(IOZMApi::Subscribe(&b, 1), 0);

  ozm::wjp::UpdatePassWordItem change{};
  std::strcpy(change.username, kUser);
  std::strcpy(change.old_password, kPassword);
  std::strcpy(change.new_password, "new-pass-7");
  EXPECT_EQ(IOZMApi::UpdatePassWord(change), 0);
  sim::PushPasswordRequest sent;
  ASSERT_TRUE(
      sim::ParsePasswordRequest(push_.Requests(sim::push::kPassword).front().payload, &sent));
  EXPECT_EQ(sent.new_password, "new-pass-7");
  EXPECT_EQ(Types(0), (std::vector<uint16_t>{1, 5, 7, 6, 5, 9}));

  // The peer closes the current push link; the client must connect again and log on, which the
  // second event 10 shows.
  push_.Latest()->Close();
  ASSERT_TRUE(spi_.events().WaitFor(10, 2));
  // Connection 1 is complete at five requests: its logon and the replay of what the application
  // asked for.
  ASSERT_TRUE(WaitUntil([&] { return Types(1).size() == 5; }));
  // The replay sends the subscription calls in their order, then the factor request, and no
  // password change.
  EXPECT_EQ(Types(1), (std::vector<uint16_t>{1, 5, 6, 5, 7}));
  EXPECT_EQ(push_.malformed_frames(), 0u);
}

TEST_F(PushEndToEndTest, LogonAnswerFourRedoesTheUmsLogonAndStartsTheChannelsAgain) {
  // The push logons are answered by hand, once the client runs.
  push_.SetDefaultLogonAnswer(std::nullopt);
  // The second UMS connection (number 1) answers with a new token, which the later push logon must
  // carry.
  ums_.SetScriptFor(1, UmsAnswer("tk-second"));
  ASSERT_EQ(IOZMApi::Init(&spi_, MakeCfg()), 0);
  // The subscription is made once the core runs, while no push logon has been answered yet.
  ASSERT_TRUE(WaitUntil([] { return Impl::GetRef().state() == Impl::kStateRunning; }));
  const auto a = Sub("600000");
  EXPECT_EQ(IOZMApi::Subscribe(&a, 1), 0);

  ASSERT_TRUE(push_.WaitForRequests(sim::push::kLogonRequest, 1, 30s));
  // Answer 4 to the logon makes the client report event 11 at level 3 and log on to UMS a second
  // time.
  push_.Latest()->Send(PushPeer::Frame(PushPeer::LogonAnswerItem(4, "token expired")));
  ASSERT_TRUE(spi_.events().WaitFor(11));
  EXPECT_EQ(spi_.events().Of(11)[0].level, 3u);
  ASSERT_TRUE(ums_.WaitForRequests(2, 30s));

  // The new service information starts a new channel set, which logs on
  // with the new token and replays what the application asked for.
  ASSERT_TRUE(push_.WaitForRequests(sim::push::kLogonRequest, 2, 30s));
  const PushRequest second = push_.Requests(sim::push::kLogonRequest).back();
  // The new channel set logs on over a link of its own, not the first one.
  EXPECT_GE(second.connection, 1u);
  sim::PushLogonRequest parsed;
  ASSERT_TRUE(sim::ParseLogonRequest(second.payload, &parsed));
  EXPECT_EQ(parsed.token, "tk-second");
  push_.Latest()->Send(PushPeer::Frame(PushPeer::LogonAnswerItem(0, "ok")));
  ASSERT_TRUE(spi_.events().WaitFor(10));
  ASSERT_TRUE(WaitUntil([&] { return Types(second.connection).size() == 2; }));
  EXPECT_EQ(Types(second.connection), (std::vector<uint16_t>{1, 5}));
}

TEST_F(PushEndToEndTest, TcpIndicatorsReachTheApplication) {
  // The monitor reports every 20 ms here, so an indicator carrying the K-line count comes soon
  // after the record.
  wug::Monitor::SetPeriodMilli(20);
  ozm::wjp::Cfg cfg = MakeCfg();
  cfg.enable_monitor = 1;
  ASSERT_EQ(IOZMApi::Init(&spi_, cfg), 0);
  ASSERT_TRUE(spi_.events().WaitFor(10));
  push_.Latest()->Send(PushPeer::Frame(PushPeer::KLineItem(10000, {sim::WireKLine{}})));
  ASSERT_TRUE(spi_.WaitForKLines(1));
  EXPECT_TRUE(spi_.WaitForIndicator([](const std::string& text) {
    boost::property_tree::ptree tree;
    std::istringstream in(text);
    // A report that is not JSON is skipped instead of failing the wait.
    try {
      boost::property_tree::read_json(in, tree);
    } catch (const std::exception&) {
      return false;
    }
    // Dots separate path levels, so the channel's key is [TCP|push|], built from the TCP entry
    // named push in the service list.
    const auto channel = tree.get_child_optional("WJP.AppHandlerImpl.tcp.[TCP|push|]");
    return channel && channel->get<std::string>("Status", "") == "kLogon" &&
           channel->get<std::string>("SuccessKlineCnt", "") == "1" &&
           channel->get<std::string>("RemoteIp", "") == "127.0.0.1";
  }));
  // The period is set through a static call, so it is set back to 1000 ms before the next test.
  wug::Monitor::SetPeriodMilli(1000);
}

}  // namespace
