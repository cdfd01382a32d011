// The push channel set with its channels and the request managers, against
// the relay and the push peer over loopback: the logon and its answers, the
// requests byte for byte, the replay of saved requests after every logon,
// the password change, and the set's start and stop.
#include "coloc/channels/tcp_wrapper_impl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/property_tree/ptree.hpp>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "coloc/channels/factor_sub_manager.h"
#include "coloc/channels/subscribe_manager.h"
#include "coloc/channels/update_pw_manager.h"
#include "coloc/core/log_capture.h"
#include "coloc/push/push_test_util.h"
#include "common/time_scale.h"
#include "sim/loop.h"
#include "sim/push_peer.h"
#include "sim/relay.h"

namespace {

using namespace std::chrono_literals;
using ozm::wjp::AuthService;
using ozm::wjp::FactorSubManager;
using ozm::wjp::SubscribeManager;
using ozm::wjp::TcpProtocolDecode;
using ozm::wjp::TcpWrapperImpl;
using ozm::wjp::UpdatePWManager;
using sim::PushPeer;
using sim::PushRequest;
using Clock = std::chrono::steady_clock;

// The same name is registered as the login username in SetUp and written into every password item
// by Password.
constexpr char kUser[] = "user1";
// The password and token must appear in the logon payload but in no captured log line;
// ExpectNoSecretInLog checks both.
constexpr char kPassword[] = "pw-secret-1";
constexpr char kToken[] = "token-secret-1";
// Sent in the logon after the service's union types and a '~', and read by the channel's factor
// permission check, whose outcomes the permission test lists case by case.
constexpr char kFactorAuthority[] = "style:value{pe;pb}|growth{g1}%";
// Cfg.compress: all four bytes go into the logon, the low one into frames.
constexpr uint32_t kCompress = 0x01020304;

// Builds a subscription item. strncpy leaves security_code without a terminating NUL when the code
// is as long as the field or longer; the unsubscribe case of the layout test relies on that to
// send exactly 16 code bytes.
ozm::wjp::SubscribeItem Sub(uint8_t market, uint64_t flag, const char* code) {
  ozm::wjp::SubscribeItem item{};
  item.market = market;
  item.flag = flag;
  std::strncpy(item.security_code, code, sizeof(item.security_code));
  return item;
}

// Builds a factor item from three strings. Each field is zero-filled beyond the copied text
// because the item is value-initialised first.
ozm::wjp::SubFactorItem Factor(const char* type, const char* sub_type, const char* name) {
  ozm::wjp::SubFactorItem item{};
  std::strncpy(item.factor_type, type, sizeof(item.factor_type));
  std::strncpy(item.factor_sub_type, sub_type, sizeof(item.factor_sub_type));
  std::strncpy(item.factor_name, name, sizeof(item.factor_name));
  return item;
}

// Password items always name kUser; only the old and new passwords vary, and the strings the tests
// use for them are among those ExpectNoSecretInLog searches for.
ozm::wjp::UpdatePassWordItem Password(const char* old_password, const char* new_password) {
  ozm::wjp::UpdatePassWordItem item{};
  std::strncpy(item.username, kUser, sizeof(item.username));
  std::strncpy(item.old_password, old_password, sizeof(item.old_password));
  std::strncpy(item.new_password, new_password, sizeof(item.new_password));
  return item;
}

// Frames as the service reads them, written out byte by byte.
std::string Le(uint64_t value, size_t width) {
  std::string out;
  for (size_t i = 0; i < width; ++i) {
    out.push_back(static_cast<char>(value & 0xFF));
    value >>= 8;
  }
  return out;
}

// Fixed-width text field: the text is cut to width or padded with NULs, so Field("pe", 4) gives
// 'p', 'e', 0, 0.
std::string Field(const std::string& text, size_t width) {
  std::string out = text.substr(0, width);
  out.resize(width, '\0');
  return out;
}

// The expected frame is a 10-byte header, then one item header and the payload. The header holds
// the length of everything after it, 10, two 0x01 bytes, the low byte of kCompress and a zero. The
// item header holds the type, a count of 1 and the payload length. For the subscribe case the
// payload is 8+1+16 = 25 bytes, so the first field is 6+25 = 31 and the frame is 41 bytes long.
std::string RequestFrame(uint16_t msg_type, const std::string& payload) {
  return Le(6 + payload.size(), 4) + Le(10, 2) + std::string("\x01\x01", 2) +
         static_cast<char>(kCompress & 0xFF) + std::string(1, '\0') + Le(msg_type, 2) + Le(1, 2) +
         Le(payload.size(), 2) + payload;
}

// An enabled TCP service with fixed union types and the shared factor authority. With enabled =
// false the set builds no channel for it, as the multi-channel test shows.
AuthService Service(const std::string& name, bool enabled = true) {
  AuthService service;
  service.channel_mode = "TCP";
  service.name = name;
  service.enabled = enabled;
  service.union_types = "1%2%";
  service.factor_authority = kFactorAuthority;
  return service;
}

// Each test gets its own relay, push peer, event log and log capture; the set under test lives in
// set_ and is created by StartSet.
class PushSetTest : public push_test::OutputFixture {
 protected:
  // Order matters here. The managers and the login name are ready before any set exists, and the
  // peer is registered before the relay starts and reports the port the settings point at.
  void SetUp() override {
    OutputFixture::SetUp();
    ASSERT_TRUE(SubscribeManager::Init());
    UpdatePWManager::SetLoginUsername(kUser);
    peer_.SetEchoHeartbeats(true);
    loop_.Start();
    relay_.Register(sim::kServicePush, &peer_);
    port_ = relay_.Start();
  }

  // The set is destroyed first, so its channels stop before the managers they use are released and
  // the login name is cleared.
  void TearDown() override {
    set_.reset();
    SubscribeManager::Release();
    FactorSubManager::Release();
    UpdatePWManager::SetLoginUsername("");
    OutputFixture::TearDown();
  }

  // Settings for a set pointed at the relay. Every event goes into events_; the tests read code 10
  // as a logon, 11 as a refused logon and 12 as a closed endpoint. Every restart request is
  // counted in restarts_.
  ozm::wjp::PushSetSettings Settings() {
    ozm::wjp::PushSetSettings settings;
    settings.relay_ip = "127.0.0.1";
    settings.relay_port = port_;
    settings.username = kUser;
    settings.password = kPassword;
    settings.token = kToken;
    settings.compress = kCompress;
    settings.on_event = [this](uint32_t level, uint32_t code, const std::string& text) {
      events_.Add(level, code, text);
    };
    settings.on_restart = [this] { ++restarts_; };
    return settings;
  }

  // Init must succeed, so every test using this default gets at least one enabled channel.
  void StartSet(const std::vector<AuthService>& services = {Service("push")}) {
    set_ = std::make_unique<TcpWrapperImpl>(Settings());
    ASSERT_TRUE(set_->Init(services));
  }

  // Starts a set and waits for the `logons`-th accepted logon of the test.
  void StartLoggedOn(size_t logons = 1) {
    StartSet();
    // Counts code-10 events from the start of the test, so a second set in the same test passes 2.
    ASSERT_TRUE(events_.WaitFor(10, logons));
  }

  // The message types the client sent on one connection, heartbeats left out.
  std::vector<uint16_t> Types(size_t connection) {
    std::vector<uint16_t> types;
    // Requests carry the index of the connection they came on, counted from 0, so a reconnect
    // shows up as connection 1.
    for (const PushRequest& request : peer_.Requests()) {
      if (request.connection == connection && request.msg_type != sim::push::kHeartbeat) {
        types.push_back(request.msg_type);
      }
    }
    return types;
  }

  // The security codes of the subscription requests on one connection.
  std::vector<std::string> SubscribedCodes(size_t connection) {
    std::vector<std::string> codes;
    // Both subscribe and unsubscribe requests are counted, so a code subscribed and then
    // unsubscribed appears twice; payloads that do not parse are left out.
    for (const PushRequest& request : peer_.Requests()) {
      sim::PushSubscription sub;
      if (request.connection == connection &&
          (request.msg_type == sim::push::kSubscribe ||
           request.msg_type == sim::push::kUnsubscribe) &&
          sim::ParseSubscription(request.payload, &sub)) {
        codes.push_back(sub.security_code);
      }
    }
    return codes;
  }

  // Polls done every 2 ms and returns false once limit has passed without it turning true, so
  // callers wrap it in ASSERT or EXPECT.
  static bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  // Reads one channel's Status from the indicator tree, keyed by the channel remark. A missing key
  // gives an empty string, so a poll on it just keeps waiting.
  std::string Status(const std::string& remark = "[TCP|push|]") {
    boost::property_tree::ptree tree;
    EXPECT_TRUE(set_->GetIndicator(tree));
    return tree.get<std::string>(remark + ".Status", "");
  }

  // Searches every captured line for the logon password, the token and both passwords used in the
  // change tests.
  void ExpectNoSecretInLog() {
    for (const auto& line : log_.lines()) {
      for (const char* secret : {kPassword, kToken, "old-pw-9", "new-pw-9"}) {
        EXPECT_EQ(line.text.find(secret), std::string::npos) << line.text;
      }
    }
  }

  // Captured lines keep their log codes; WithCode and Clear are how the tests count one particular
  // message.
  coloc_test::ScopedLogCapture log_;
  // Reconnects 200 ms apart, heartbeats every 500 ms, the password answer
  // waited for 2 s.
  ozm::common::ScopedTimeScale scale_{0.05};
  push_test::EventLog events_;
  // The refused-logon test expects no restart request, and the code-4 test expects exactly one.
  std::atomic<int> restarts_{0};
  // Declared before the relay and the peer that take it, so it is built first and destroyed last.
  sim::Loop loop_;
  sim::Relay relay_{loop_};
  PushPeer peer_{loop_};
  uint16_t port_ = 0;
  // Declared last, so even without TearDown it is destroyed before the peer, relay and loop it
  // talks to.
  std::unique_ptr<TcpWrapperImpl> set_;
};

// Checks the header arithmetic: the first field is 591 + authority size, and the frame is 601 +
// authority size (10 header bytes, a 6-byte item header and 585 + authority payload bytes). Byte 8
// is 0x04, the low byte of kCompress.
TEST_F(PushSetTest, LogonCarriesAccountTokenAndAuthorityRightBehindThePreamble) {
  StartSet();
  ASSERT_TRUE(peer_.WaitForRequests(sim::push::kLogonRequest, 1, 30s));
  EXPECT_EQ(relay_.counters().handed_over, 1u);  // the preamble came first

  // The logon authority is the service's union types, a '~', then the factor authority, followed
  // by a terminating NUL.
  const std::string authority = "1%2%~" + std::string(kFactorAuthority);
  const PushRequest logon = peer_.Requests().front();
  EXPECT_EQ(logon.msg_type, sim::push::kLogonRequest);
  EXPECT_EQ(logon.frame.size(), 601 + authority.size());
  EXPECT_EQ(logon.frame.substr(0, 10),
            Le(591 + authority.size(), 4) + Le(10, 2) + std::string("\x01\x01\x04\x00", 4));
  EXPECT_EQ(logon.msg_cnt, 1u);
  EXPECT_EQ(logon.msg_len, 585 + authority.size());

  sim::PushLogonRequest parsed;
  ASSERT_TRUE(sim::ParseLogonRequest(logon.payload, &parsed));
  // The logon asks for 10000 ms even though scale_ shrinks the real period to 500 ms, so the
  // period is sent unscaled.
  EXPECT_EQ(parsed.heartbeat_ms, 10000u);
  EXPECT_EQ(parsed.compress, kCompress);
  EXPECT_EQ(parsed.username, kUser);
  EXPECT_EQ(parsed.password, kPassword);
  EXPECT_TRUE(parsed.gap_zero);
  EXPECT_EQ(parsed.token, kToken);
  EXPECT_EQ(parsed.authority, authority);
  EXPECT_TRUE(parsed.authority_terminated);

  ASSERT_TRUE(events_.WaitFor(10));
  const auto logged_on = events_.Of(10);
  EXPECT_EQ(logged_on[0].level, 1u);
  EXPECT_EQ(logged_on[0].text, "Logon successfully");
  // Polled, because the event alone does not show that the indicator has already changed.
  EXPECT_TRUE(WaitUntil([&] { return Status() == "kLogon"; }));
  // Logged on, the channel keeps the link with heartbeats.
  EXPECT_TRUE(peer_.WaitForRequests(sim::push::kHeartbeat, 2, 30s));
  EXPECT_EQ(peer_.malformed_frames(), 0u);
  ExpectNoSecretInLog();
}

// With no default answer the peer leaves the logon pending, so the channel is connected but not
// logged on while the three requests are made.
TEST_F(PushSetTest, RequestsMadeBeforeTheLogonAnswerGoOutOnlyAfterIt) {
  peer_.SetDefaultLogonAnswer(std::nullopt);
  StartSet();
  ASSERT_TRUE(peer_.WaitForRequests(sim::push::kLogonRequest, 1, 30s));

  const auto sub = Sub(101, 0x2, "600000");
  const auto factor = Factor("style", "value", "pe");
  // Both subscribe calls return 0 because the managers save the requests; the password change
  // instead fails at once with -100 and a 200074 line.
  EXPECT_EQ(SubscribeManager::Subscribe(&sub, 1), 0);
  EXPECT_EQ(FactorSubManager::Subscribe(&factor, 1), 0);
  EXPECT_EQ(UpdatePWManager::UpdatePassWord(Password("old-pw-9", "new-pw-9")), -100);
  ASSERT_EQ(log_.WithCode(200074).size(), 1u);
  EXPECT_EQ(log_.WithCode(200074)[0].text,
            "UpdatePassWord is not supported when login is not successful.");
  EXPECT_EQ(log_.WithCode(200050).size(), 1u);
  // The pause gives a wrongly sent request time to arrive; only the logon (type 1) may be on the
  // connection.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Types(0), (std::vector<uint16_t>{1}));
  EXPECT_EQ(Status(), "kUnknown");

  // Answer code 0 accepts the logon, and the saved subscription (type 5) and then the factor (type
  // 7) follow on the same connection.
  peer_.Latest()->Send(PushPeer::Frame(PushPeer::LogonAnswerItem(0, "welcome")));
  ASSERT_TRUE(peer_.WaitForRequests(sim::push::kFactorSubscribe, 1, 30s));
  ASSERT_TRUE(events_.WaitFor(10));
  EXPECT_EQ(Types(0), (std::vector<uint16_t>{1, 5, 7}));
  EXPECT_EQ(SubscribedCodes(0), (std::vector<std::string>{"600000"}));
  ASSERT_EQ(log_.WithCode(200035).size(), 1u);
  EXPECT_NE(log_.WithCode(200035)[0].text.find("message = welcome"), std::string::npos);
  boost::property_tree::ptree tree;
  set_->GetIndicator(tree);
  // Once the answer is taken, LogonTime differs from the all-zero time.
  EXPECT_NE(tree.get<std::string>("[TCP|push|].LogonTime"), "0000/00/00 00:00:00.000");
}

TEST_F(PushSetTest, RequestFramesAreTheServicesLayoutByteForByte) {
  StartLoggedOn();
  const std::string long_code = "ABCDEFGHIJKLMNOPQRS";  // only 16 bytes go out, no NUL
  struct Case {
    const char* name;
    std::function<int()> call;
    uint16_t msg_type;
    std::string payload;
  } cases[] = {
      {"subscribe",
       [] {
         const auto item = Sub(101, 0x2, "600000");
         return SubscribeManager::Subscribe(&item, 1);
       },
       5, Le(0x2, 8) + Le(101, 1) + Field("600000", 16)},
      {"unsubscribe",
       [&] {
         // The 19-character code overflows the field, so the item is left unterminated and the
         // frame carries only its first 16 bytes.
         const auto item = Sub(2, 0x80, long_code.c_str());
         return SubscribeManager::UnSubscribe(&item, 1);
       },
       6, Le(0x80, 8) + Le(2, 1) + long_code.substr(0, 16)},
      {"factor subscribe",
       [] {
         // Factor fields are 64 bytes each, NUL-padded, and sent back to back with no separator.
         const auto item = Factor("style", "value", "pe");
         return FactorSubManager::Subscribe(&item, 1);
       },
       7, Field("style", 64) + Field("value", 64) + Field("pe", 64)},
      {"factor unsubscribe",
       [] {
         const auto item = Factor("growth", "all", "all");
         return FactorSubManager::UnSubscribe(&item, 1);
       },
       8, Field("growth", 64) + Field("all", 64) + Field("all", 64)},
      {"password", [] { return UpdatePWManager::UpdatePassWord(Password("old-pw-9", "new-pw-9")); },
       9, Field(kUser, 32) + Field("old-pw-9", 64) + Field("new-pw-9", 64)},
  };
  // Cases run in order on one connection. The password case returns 0 on the peer's default
  // password answer.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The count is taken first so the wait ignores earlier requests of the same type, and back()
    // is then this case's request.
    const size_t before = peer_.Requests(c.msg_type).size();
    EXPECT_EQ(c.call(), 0);
    ASSERT_TRUE(peer_.WaitForRequests(c.msg_type, before + 1, 30s));
    EXPECT_EQ(peer_.Requests(c.msg_type).back().frame, RequestFrame(c.msg_type, c.payload));
  }
  EXPECT_EQ(peer_.malformed_frames(), 0u);
  ExpectNoSecretInLog();
  // The change is logged under 200075 with the user name shown and both passwords masked.
  const auto password_lines = log_.WithCode(200075);
  ASSERT_EQ(password_lines.size(), 1u);
  EXPECT_EQ(password_lines[0].text,
            "username:<user1>, old_password:<<hidden>>, new_password:<<hidden>>");
}

TEST_F(PushSetTest, RefusedLogonClosesAndReconnectsAtLeastFourSecondsLater) {
  // Each connection's logon is answered here, by hand.
  peer_.SetDefaultLogonAnswer(std::nullopt);
  // A refusal code is logged as unsigned 32-bit, so -5 shows as 4294967291 (2^32 - 5). The code
  // sits after 8 leading bytes, so an 8-byte item holds none and gives the 200094 line instead of
  // a reason.
  struct Case {
    const char* name;
    sim::Bytes answer;
    uint32_t log_code;
    const char* log_text;
  } cases[] = {
      {"code 1", PushPeer::LogonAnswerItem(1, "bad user"), 200037,
       "err_code = 1, reason = bad user"},
      {"negative code", PushPeer::LogonAnswerItem(-5, "locked"), 200037,
       "err_code = 4294967291, reason = locked"},
      {"too short to hold a code", PushPeer::Item(2, 1, 8, std::string(8, '\0')), 200094,
       "Tcp push client logon answer too short, length = 8"},
      // The item announces 268 bytes, its frame holds 12: the code is taken,
      // the text is empty.
      {"cut short by its frame", PushPeer::Item(2, 1, 268, std::string(8, '\0') + Le(9, 4)), 200037,
       "err_code = 9, reason = "},
  };
  const auto started = Clock::now();
  StartSet();
  size_t connection = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is cleared per case so exactly one matching line can be demanded.
    log_.Clear();
    const size_t refusals = events_.CountOf(11);
    // Case n answers connection n and then expects connection n+1 to open after the client closes
    // this one.
    auto conn = peer_.WaitForConnection(connection, 30s);
    ASSERT_NE(conn, nullptr);
    ASSERT_TRUE(peer_.WaitForRequests(sim::push::kLogonRequest, connection + 1, 30s));
    conn->Send(PushPeer::Frame(c.answer));

    ASSERT_TRUE(events_.WaitFor(11, refusals + 1));
    EXPECT_EQ(events_.Of(11).back().level, 2u);
    EXPECT_EQ(events_.Of(11).back().text, "Logon failed");
    EXPECT_TRUE(conn->WaitClosed(30s));
    EXPECT_TRUE(conn->closed_by_client());
    const auto lines = log_.WithCode(c.log_code);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].text.find(c.log_text), std::string::npos) << lines[0].text;
    ASSERT_NE(peer_.WaitForConnection(++connection, 30s), nullptr);
    if (connection == 1) {
      // Attempts are at least 4 s (scaled) apart, whatever ended the last one.
      EXPECT_GE(Clock::now() - started, 200ms);
    }
  }
  // The fourth refusal led to a fifth connection, whose logon is now accepted; none of the
  // refusals asked for a restart.
  ASSERT_TRUE(peer_.WaitForRequests(sim::push::kLogonRequest, connection + 1, 30s));
  peer_.Latest()->Send(PushPeer::Frame(PushPeer::LogonAnswerItem(0, "ok")));
  ASSERT_TRUE(events_.WaitFor(10));
  EXPECT_EQ(restarts_.load(), 0);
}

TEST_F(PushSetTest, LogoutNoticeClosesSilentlyAndTheChannelLogsOnAgain) {
  StartLoggedOn();
  // The logout item arrives behind a heartbeat in one frame, so the client must read past the
  // first item to find it. It then closes without a refusal event and reconnects, giving a second
  // logon.
  peer_.Latest()->Send(PushPeer::Frame(PushPeer::HeartbeatItem() + PushPeer::LogoutItem()));
  auto first = peer_.WaitForConnection(0, 30s);
  EXPECT_TRUE(first->WaitClosed(30s));
  EXPECT_TRUE(first->closed_by_client());
  ASSERT_TRUE(events_.WaitFor(10, 2));
  EXPECT_EQ(events_.CountOf(11), 0u);
  EXPECT_GE(events_.CountOf(12), 1u);  // the endpoint-closed report
}

TEST_F(PushSetTest, LogonAnswerFourAsksForANewUmsLogonAndKeepsTheConnection) {
  // Code 4 is queued for the first logon only. The client reports event 11 at level 3, not 2, and
  // calls on_restart once.
  peer_.QueueLogonAnswer(PushPeer::Answer{4, "token expired"});
  StartSet();
  ASSERT_TRUE(events_.WaitFor(11));
  const auto refused = events_.Of(11);
  EXPECT_EQ(refused[0].level, 3u);
  EXPECT_EQ(refused[0].text, "Logon failed");
  EXPECT_EQ(restarts_.load(), 1);
  const auto lines = log_.WithCode(200036);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].text.find("reason = token expired"), std::string::npos);

  // Connected, not logged on: no heartbeat, no request goes out, and the
  // connection stays until the core restarts the services.
  const auto sub = Sub(0, 0, "");
  // The request is accepted (0) and saved, yet nothing besides the logon reaches connection 0.
  EXPECT_EQ(SubscribeManager::Subscribe(&sub, 1), 0);
  std::this_thread::sleep_for(700ms);  // longer than a heartbeat period
  EXPECT_FALSE(peer_.Latest()->closed());
  EXPECT_EQ(Types(0), (std::vector<uint16_t>{1}));
  EXPECT_TRUE(peer_.Requests(sim::push::kHeartbeat).empty());
  EXPECT_EQ(Status(), "kUnknown");
}

TEST_F(PushSetTest, PasswordChangeTakesOnlyItsOwnAnswer) {
  StartLoggedOn();
  // UpdatePassWord blocks until its answer or the timeout, so each change runs on its own thread
  // and the test thread stays free to send answers.
  auto change = [] {
    return std::async(std::launch::async, [] {
      return UpdatePWManager::UpdatePassWord(Password("old-pw-9", "new-pw-9"));
    });
  };
  // Waits for the n-th password request before answering, so an answer never reaches the channel
  // ahead of the request it belongs to.
  auto answer_next = [&](size_t n, const sim::Bytes& item) {
    ASSERT_TRUE(peer_.WaitForRequests(sim::push::kPassword, n, 30s));
    peer_.Latest()->Send(PushPeer::Frame(item));
  };

  peer_.QueuePasswordAnswer(PushPeer::Answer{0, "done"});
  // Answer code 0 gives 0; any other code, such as 5 below, gives -100 and a 200080 line with the
  // code and message.
  EXPECT_EQ(change().get(), 0);

  peer_.QueuePasswordAnswer(PushPeer::Answer{5, "weak password"});
  EXPECT_EQ(change().get(), -100);
  ASSERT_EQ(log_.WithCode(200080).size(), 1u);
  EXPECT_EQ(log_.WithCode(200080)[0].text,
            "Failed to Update password, error code is: 5, error msg is: weak password.");

  // An answer too short to hold its code ends the change at once.
  peer_.QueuePasswordAnswer(std::nullopt);
  auto short_answer = change();
  answer_next(3, PushPeer::Item(9, 1, 2, std::string(2, '\0')));
  EXPECT_EQ(short_answer.get(), -100);
  EXPECT_EQ(log_.WithCode(200095).size(), 1u);
  EXPECT_TRUE(log_.WithCode(200077).empty());

  // No answer within 40 s (2 s scaled); the late one must not count for the
  // change after it.
  peer_.QueuePasswordAnswer(std::nullopt);
  // The fourth request is never answered and ends after the scaled wait.
  EXPECT_EQ(change().get(), -100);
  ASSERT_EQ(log_.WithCode(200077).size(), 1u);
  EXPECT_EQ(log_.WithCode(200077)[0].text, "Update password request reply timeout.");
  // The factor behind the late answer shows when the worker is done with it.
  peer_.Latest()->Send(
      PushPeer::Frame(PushPeer::PasswordAnswerItem(0, "late") + PushPeer::FactorItem("{}")));
  // Once spi_ has the factor, the worker has also read the late password answer in front of it,
  // before the fifth change begins.
  ASSERT_TRUE(spi_.WaitForFactors(1));
  // The fifth change must take code 7 and fail; taking the late code 0 would have made it return
  // 0.
  peer_.QueuePasswordAnswer(PushPeer::Answer{7, "refused"});
  EXPECT_EQ(change().get(), -100);

  EXPECT_EQ(peer_.Requests(sim::push::kPassword).size(), 5u);
  ExpectNoSecretInLog();
}

TEST_F(PushSetTest, SavedRequestsAreReplayedAfterEveryLogonSubscriptionsFirst) {
  StartLoggedOn();
  // Live order on connection 0 is the logon, subscribe A, factor pe, unsubscribe A, then subscribe
  // B. The factor outside the permissions is refused with 200071 and never sent.
  const auto a = Sub(101, 0x2, "AAA");
  const auto b = Sub(102, 0, "BBB");
  const auto permitted = Factor("style", "value", "pe");
  const auto not_permitted = Factor("style", "value", "zz");
  EXPECT_EQ(SubscribeManager::Subscribe(&a, 1), 0);
  EXPECT_EQ(FactorSubManager::Subscribe(&permitted, 1), 0);
  EXPECT_EQ(SubscribeManager::UnSubscribe(&a, 1), 0);
  EXPECT_EQ(FactorSubManager::Subscribe(&not_permitted, 1), 0);
  EXPECT_EQ(SubscribeManager::Subscribe(&b, 1), 0);
  ASSERT_TRUE(WaitUntil([&] { return Types(0).size() == 5; }));
  EXPECT_EQ(Types(0), (std::vector<uint16_t>{1, 5, 7, 6, 5}));

  // After the close the channel reconnects and replays the saved lists: every subscription request
  // in the order made (A, A, B), then the permitted factor.
  peer_.Latest()->Close();
  ASSERT_TRUE(events_.WaitFor(10, 2));
  ASSERT_TRUE(WaitUntil([&] { return Types(1).size() == 5; }));
  EXPECT_EQ(Types(1), (std::vector<uint16_t>{1, 5, 6, 5, 7}));
  EXPECT_EQ(SubscribedCodes(1), (std::vector<std::string>{"AAA", "AAA", "BBB"}));
  sim::PushFactorRequest factor;
  ASSERT_TRUE(
      sim::ParseFactorRequest(peer_.Requests(sim::push::kFactorSubscribe).back().payload, &factor));
  EXPECT_EQ(factor.factor_name, "pe");
  // The request outside the permissions is refused again at every replay.
  const auto refused = log_.WithCode(200071);
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(refused[0].text, "Factor permissions do not contain this factor_name.");
  // 200071 and 200064 each appear twice: once live and once at the replay.
  EXPECT_EQ(log_.WithCode(200064).size(), 2u);
}

// Requests made between the logon answer and the copy of the saved lists are
// both saved and held back behind the replay; each still reaches the service
// once, in the order made.
TEST_F(PushSetTest, RequestsMadeWhileTheReplayStartsGoOutOnce) {
  const auto early = Sub(101, 0x2, "EARLY");
  const auto late = Sub(102, 0x2, "LATE");
  const auto factor = Factor("style", "value", "pe");
  const auto last = Sub(101, 0x2, "LAST");
  ASSERT_EQ(SubscribeManager::Subscribe(&early, 1), 0);
  // Counts copies so the hook acts only at the first logon's replay.
  int replays = 0;
  // Runs just before the saved lists are copied. Requests made inside it land in the lists and are
  // also held back, and each must still go out only once.
  TcpProtocolDecode::before_replay_copy_for_test_ = [&] {
    if (replays++ > 0) return;
    EXPECT_EQ(SubscribeManager::Subscribe(&late, 1), 0);
    EXPECT_EQ(FactorSubManager::Subscribe(&factor, 1), 0);
  };
  // EARLY was saved before any set existed. The replay sends EARLY, LATE and the factor, and the
  // live LAST comes after them: types 1, 5, 5, 7, 5.
  StartLoggedOn();
  // Sent directly once logged on, so it comes after anything the replay sent.
  ASSERT_EQ(SubscribeManager::Subscribe(&last, 1), 0);
  ASSERT_TRUE(WaitUntil([&] {
    const auto codes = SubscribedCodes(0);
    return !codes.empty() && codes.back() == "LAST";
  }));
  EXPECT_EQ(Types(0), (std::vector<uint16_t>{1, 5, 5, 7, 5}));
  EXPECT_EQ(SubscribedCodes(0), (std::vector<std::string>{"EARLY", "LATE", "LAST"}));
  // The set goes first so no channel thread runs the hook while it is cleared. The hook is cleared
  // before the locals it captures by reference go out of scope.
  set_.reset();
  TcpProtocolDecode::before_replay_copy_for_test_ = nullptr;
}

TEST_F(PushSetTest, FactorPermissionCheckDecidesWildcardsByTheirPatternAlone) {
  // A lone channel built outside any set, used only for its permission check.
  auto channel = std::make_shared<ozm::wjp::TcpProtocolDecode>();
  ozm::wjp::PushChannelSettings settings;
  settings.remark = "[TCP|push|]";
  settings.relay_ip = "127.0.0.1";
  settings.relay_port = port_;
  settings.factor_authority = kFactorAuthority;
  ASSERT_TRUE(channel->Init(settings));
  struct Case {
    const char* type;
    const char* sub_type;
    const char* name;
    bool permitted;
  } cases[] = {
      {"all", "all", "all", true},      {"all", "all", "pe", false},
      {"all", "value", "all", false},   {"all", "value", "pe", false},
      {"growth", "all", "all", true},   {"nobody", "all", "all", true},
      {"growth", "all", "g1", false},   {"nobody", "value", "all", true},
      {"style", "value", "pe", true},   {"style", "growth", "g1", true},
      {"style", "value", "g1", false},  {"style", "other", "pe", false},
      {"nobody", "value", "pe", false}, {"STYLE", "value", "pe", false},
  };
  // Outcomes follow the table. Matching is case-sensitive, as the refused STYLE row shows, and
  // 'all' in a field does not by itself grant access: all/all/pe is refused.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.sub_type + " " + c.name);
    ozm::protocol::wjp::WJPFactorSubscriptionReq req{};
    std::strncpy(req.factor_type, c.type, sizeof(req.factor_type));
    std::strncpy(req.factor_sub_type, c.sub_type, sizeof(req.factor_sub_type));
    std::strncpy(req.factor_name, c.name, sizeof(req.factor_name));
    EXPECT_EQ(channel->CheckFactorPermisson(req), c.permitted);
  }
  // Released by hand because no set owns this channel.
  channel->Release();
}

TEST_F(PushSetTest, EverySubscriptionReachesEachChannelAndThePasswordOnlyTheFirst) {
  // The disabled service gets no channel, so two channels log on and the indicator has two
  // children keyed by remark.
  StartSet({Service("push"), Service("disabled", false), Service("push2")});
  ASSERT_TRUE(events_.WaitFor(10, 2));
  ASSERT_EQ(set_->Channels().size(), 2u);
  EXPECT_EQ(set_->Channels()[0]->remark(), "[TCP|push|]");
  EXPECT_EQ(set_->Channels()[1]->remark(), "[TCP|push2|]");

  const auto sub = Sub(101, 0x2, "600000");
  EXPECT_EQ(SubscribeManager::Subscribe(&sub, 1), 0);
  // One subscription call reaches both channels, giving two type-5 requests.
  EXPECT_TRUE(peer_.WaitForRequests(sim::push::kSubscribe, 2, 30s));
  // The password change goes to the first channel only; the pause would let a second request show
  // up.
  EXPECT_EQ(UpdatePWManager::UpdatePassWord(Password("old-pw-9", "new-pw-9")), 0);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(peer_.Requests(sim::push::kPassword).size(), 1u);

  boost::property_tree::ptree tree;
  EXPECT_TRUE(set_->GetIndicator(tree));
  EXPECT_EQ(tree.size(), 2u);
  for (const char* remark : {"[TCP|push|]", "[TCP|push2|]"}) {
    SCOPED_TRACE(remark);
    const auto& channel = tree.get_child(remark);
    EXPECT_EQ(channel.get<std::string>("Status"), "kLogon");
    EXPECT_EQ(channel.get<std::string>("RemoteIp"), "127.0.0.1");
    EXPECT_EQ(channel.get<std::string>("SuccessKlineCnt"), "0");
  }
}

TEST_F(PushSetTest, WithoutARunningChannelInitFailsAndPasswordChangesFail) {
  set_ = std::make_unique<TcpWrapperImpl>(Settings());
  // Init fails when no service is enabled and logs 200017.
  EXPECT_FALSE(set_->Init({Service("off", false)}));
  ASSERT_EQ(log_.WithCode(200017).size(), 1u);
  EXPECT_EQ(log_.WithCode(200017)[0].text, "all tcp auth service init fail");
  EXPECT_TRUE(set_->Init({Service("push")}));  // already initialised: nothing changes
  EXPECT_TRUE(set_->Channels().empty());
  // With no channel a password change fails at once with -100 and 200021.
  EXPECT_EQ(UpdatePWManager::UpdatePassWord(Password("old-pw-9", "new-pw-9")), -100);
  EXPECT_EQ(log_.WithCode(200021).size(), 1u);
  boost::property_tree::ptree tree;
  // GetIndicator still succeeds, with nothing to report.
  EXPECT_TRUE(set_->GetIndicator(tree));
  EXPECT_TRUE(tree.empty());
}

TEST_F(PushSetTest, ReleaseClearsEveryCallbackAndTheNextSetTakesOver) {
  StartLoggedOn();
  set_.reset();  // Release, then the set is gone

  // Nothing may reach the destroyed set; requests are still saved.
  const auto sub = Sub(101, 0x2, "KEPT");
  const auto factor = Factor("style", "value", "pb");
  EXPECT_EQ(SubscribeManager::Subscribe(&sub, 1), 0);
  EXPECT_EQ(FactorSubManager::Subscribe(&factor, 1), 0);
  // With no set in place, the password change fails with -100 and 246223.
  EXPECT_EQ(UpdatePWManager::UpdatePassWord(Password("old-pw-9", "new-pw-9")), -100);
  ASSERT_EQ(log_.WithCode(246223).size(), 1u);
  EXPECT_EQ(log_.WithCode(246223)[0].text, "TCP channel not initialized.");

  // The new set's logon is the test's second and comes on connection 1. It replays the saved KEPT
  // subscription and the pb factor, giving types 1, 5, 7.
  StartLoggedOn(2);
  ASSERT_TRUE(WaitUntil([&] { return Types(1).size() == 3; }));
  EXPECT_EQ(Types(1), (std::vector<uint16_t>{1, 5, 7}));
  EXPECT_EQ(SubscribedCodes(1), (std::vector<std::string>{"KEPT"}));
}

TEST_F(PushSetTest, ReleaseEndsAPendingPasswordChange) {
  ozm::common::ScopedTimeScale real_time(1.0);  // the full 40 s wait
  // The peer never answers password requests, so only Release can end the change.
  peer_.SetDefaultPasswordAnswer(std::nullopt);
  StartLoggedOn();
  auto change = std::async(std::launch::async, [] {
    return UpdatePWManager::UpdatePassWord(Password("old-pw-9", "new-pw-9"));
  });
  ASSERT_TRUE(peer_.WaitForRequests(sim::push::kPassword, 1, 30s));
  const auto started = Clock::now();
  // Release must wake the blocked change rather than sit out the 40 s; the change then returns
  // -100 with 200099.
  set_->Release();
  EXPECT_LT(Clock::now() - started, 20s);  // loose: far below the 40 s
  ASSERT_EQ(change.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(change.get(), -100);
  EXPECT_EQ(log_.WithCode(200099).size(), 1u);
}

TEST_F(PushSetTest, RequestsRacingStartAndStopNeverReachAReleasedChannel) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> callers;
  // Three callers, one per manager, make requests for at most 150 rounds each while sets are
  // started and destroyed. The test fails on any malformed frame the peer receives.
  for (int t = 0; t < 3; ++t) {
    callers.emplace_back([&, t] {
      const auto sub = Sub(101, 0x2, "600000");
      const auto factor = Factor("style", "value", "pe");
      for (int i = 0; i < 150 && !stop.load(); ++i) {
        if (t == 0) SubscribeManager::Subscribe(&sub, 1);
        if (t == 1) FactorSubManager::Subscribe(&factor, 1);
        if (t == 2) UpdatePWManager::UpdatePassWord(Password("old-pw-9", "new-pw-9"));
        std::this_thread::sleep_for(1ms);
      }
    });
  }
  // Each set lives 60 ms and is torn down whether or not it has logged on by then.
  for (int cycle = 0; cycle < 3; ++cycle) {
    StartSet();
    std::this_thread::sleep_for(60ms);
    set_.reset();
  }
  // Callers stop early once the last set is gone and are joined before the peer's frames are
  // checked.
  stop = true;
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(peer_.malformed_frames(), 0u);
}

}  // namespace
