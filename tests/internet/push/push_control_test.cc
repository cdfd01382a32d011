// The push link through ITEVNapi against the sim gateway on loopback TLS:
// logon, subscriptions with their re-send and replay, password change,
// refusals and release. HOME is a temporary folder holding the test CA.
#include <gtest/gtest.h>
#include <malloc.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/time_scale.h"
#include "heap_bytes.h"
#include "internet/core/handle_file.h"
#include "internet/core/impl.h"
#include "internet/query/query_impl.h"
#include "ozm/tevn/tevn_api.h"
#include "ozm/tevn/tevn_spi.h"
#include "sim/temp_home.h"
#include "sim/test_pki.h"
#include "sim/wss_gateway.h"

namespace {

using namespace std::chrono_literals;
namespace tevn = ::ozm::tevn;
using tevn::ITEVNapi;

// Keeps every log line and logon answer the library reports; callbacks arrive on the library's own
// threads, so each access takes the mutex, and the getters return copies that the test can scan
// without holding it.
class RecordingSpi : public tevn::ITEVNspi {
 public:
  void OnLog(const int32_t&, const char* text, uint32_t len) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(text, len);
  }
  void OnLogon(tevn::LogonResponse rsp) override {
    std::lock_guard<std::mutex> lock(mutex_);
    logons_.push_back(rsp);
  }
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  std::vector<tevn::LogonResponse> logons() {
    std::lock_guard<std::mutex> lock(mutex_);
    return logons_;
  }
  // Searches a copy of the lines, so a line that arrives while it runs is seen only on the next
  // call; callers that must wait for a line use WaitForLine.
  bool HasLine(const std::string& needle) {
    for (const std::string& line : lines()) {
      if (line.find(needle) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<tevn::LogonResponse> logons_;
};

// Zero-fills a fixed char field before copying, so shorter text ends in zeros; text as long as the
// field or longer fills it with no closing zero, e.g. a 6-character code in a 6-byte field.
template <size_t N>
void Set(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N));
}

// Builds a logon answer to request id with the given status, token and virtual address; the data
// members are fixed, so tests check what the library makes of them: 500 as the subscribe limit,
// 1235000000 as used flow, the two bar-separated permission texts and one factor_type entry.
std::string LogonAnswer(uint64_t id, int status, const std::string& token,
                        const std::string& virtual_ip = "") {
  return R"({"headers":{"id":)" + std::to_string(id) + R"(,"tag":"OnRspLogon","token":")" + token +
         R"("},"status":)" + std::to_string(status) + R"(,"data":{"virtual_ip":")" + virtual_ip +
         R"(","subscribe_limit_num":500,"total_control":100,)"
         R"("used_week_flow":1235000000,"push_bandwidth":1,"query_bandwidth":2,)"
         R"("permission_code":"3|16||24","function_id_permission":"a|b||c"},)"
         R"("factor_type":["A:x{f1;f2}|y{f3}"]})";
}

// Starts the sim gateway on a loopback port for each test and points cfg_ at it with user u and
// password p; TearDown calls Release, so a test that fails midway still leaves the library stopped
// for the next one.
class PushControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = gateway_.Listen("127.0.0.1");
    ASSERT_NE(port_, 0);
    Set(cfg_.server_vip, "127.0.0.1");
    cfg_.port = port_;
    Set(cfg_.username, "u");
    Set(cfg_.password, "p");
  }
  void TearDown() override { ITEVNapi::Release(); }

  // The gateway's non-ping frames on the push path, as parsed documents.
  struct Sent {
    uint64_t connection;
    std::string bytes;
    std::string method;
    uint64_t id;
  };
  // Parses every recorded frame afresh on each call; frames that are not JSON objects are kept
  // with an empty method and id 0, so counts by method skip them.
  std::vector<Sent> SentFrames() {
    std::vector<Sent> sent;
    for (const auto& frame : gateway_.Messages()) {
      rapidjson::Document doc;
      doc.Parse(frame.bytes.c_str(), frame.bytes.size());
      Sent s{frame.connection, frame.bytes, "", 0};
      if (!doc.HasParseError() && doc.IsObject()) {
        if (doc.HasMember("method") && doc["method"].IsString())
          s.method = doc["method"].GetString();
        if (doc.HasMember("headers") && doc["headers"].HasMember("id")) {
          s.id = doc["headers"]["id"].GetUint64();
        }
      }
      sent.push_back(s);
    }
    return sent;
  }
  // Waits for the `n`-th frame with `method`; returns it.
  Sent WaitForMethod(const std::string& method, size_t n = 1, std::chrono::seconds limit = 30s) {
    // Counts frames with method on each pass, so n = 2 waits for the second such frame across all
    // connections; when the limit runs out it records a failure and returns an empty Sent with
    // connection 0.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      size_t seen = 0;
      for (const Sent& s : SentFrames()) {
        if (s.method == method && ++seen == n) return s;
      }
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "no " << method << " #" << n;
    return Sent{0, "", "", 0};
  }
  size_t CountMethod(const std::string& method) {
    size_t n = 0;
    for (const Sent& s : SentFrames()) n += s.method == method ? 1 : 0;
    return n;
  }
  // Starts Init on a thread and answers its first logon request.
  int InitAndAnswer(const std::string& token = "T1", int status = 0,
                    const std::string& virtual_ip = "") {
    // Counting earlier logons first lets a test call this more than once: the wait is for the
    // first ReqLogon sent after this point.
    const size_t before = CountMethod("ReqLogon");
    // Init blocks until the logon is answered, so it runs on another thread while this one
    // answers; the lambda captures by reference, which holds because result.get() is reached
    // before this function returns.
    auto result = std::async(std::launch::async, [&] { return ITEVNapi::Init(&spi_, cfg_); });
    const Sent logon = WaitForMethod("ReqLogon", before + 1);
    // The answer echoes the request's own id.
    gateway_.SendText(logon.connection, LogonAnswer(logon.id, status, token, virtual_ip));
    last_connection_ = logon.connection;
    return result.get();
  }

  // Declared first, so the scale is in force while the other members are built and lasts until
  // after they are destroyed; 0.05 turns a 10 s rule into 0.5 s and a 40 s wait into 2 s.
  ozm::common::ScopedTimeScale fast_{0.05};  // 10 s rules in 0.5 s
  // The temporary home holds the shared test CA; removing its file makes Init fail, as a later
  // test shows.
  sim::TempHome home_{sim::TestPki::Shared().ca_pem};
  sim::WssGateway gateway_;
  RecordingSpi spi_;
  tevn::Cfg cfg_;
  uint16_t port_ = 0;
  uint64_t last_connection_ = 0;

  // Polls every 5 ms for up to 30 s, for lines that the library's threads write some time after
  // the triggering event.
  bool WaitForLine(const std::string& needle) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (spi_.HasLine(needle)) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
};

TEST_F(PushControlTest, InitLogsOnWithTheFirstRequest) {
  ASSERT_EQ(InitAndAnswer(), 0);
  const auto frames = gateway_.Frames();
  ASSERT_FALSE(frames.empty());
  // The first frame the client sends on the link is binary.
  EXPECT_EQ(frames[0].opcode, sim::WssGateway::kOpBinary);
  const Sent logon = WaitForMethod("ReqLogon");
  // The first logon takes id 0 and, with no token yet, sends no token member.
  EXPECT_EQ(logon.id, 0u);
  EXPECT_EQ(logon.bytes.find("\"token\""), std::string::npos);

  const auto logons = spi_.logons();
  ASSERT_EQ(logons.size(), 1u);
  // The answer's 1235000000 reaches the callback as 1.24.
  EXPECT_DOUBLE_EQ(logons[0].used_week_flow, 1.24);
  EXPECT_EQ(std::string(logons[0].token), "T1");
  EXPECT_EQ(logons[0].subscribe_limit_num, 500u);
  // factor_type "A:x{f1;f2}|y{f3}" becomes a map from A to x and y, with x holding f1 and f2.
  EXPECT_EQ(logons[0].factor_permission.at("A").at("x").count("f2"), 1u);
  // The expected 4 matches splitting a|b||c at each bar, counting the empty piece between the two
  // bars.
  EXPECT_EQ(logons[0].function_id_permission.size(), 4u);
  EXPECT_TRUE(spi_.HasLine("Init check | Init server success!"));
  EXPECT_TRUE(spi_.HasLine("Init check | PushImpl Init success"));
  // The default settings file and today's log file with its banner.
  EXPECT_TRUE(std::ifstream(home_.path() + "/tevn_file/tevn.json").good());
  // The log file is named after today's date as HandleFile gives it, under the temporary home.
  const std::string log_path =
      home_.path() + "/log/tevn_log/log_TEVN_" + tevn::HandleFile().GetDaysAgoDate(0) + ".log";
  std::ifstream log_file(log_path);
  std::stringstream log_text;
  log_text << log_file.rdbuf();
  EXPECT_NE(log_text.str().find("\n===========TEVN start===========\n"), std::string::npos);
  EXPECT_NE(log_text.str().find("   TEVN Info  | Init check | PushImpl Init success\n"),
            std::string::npos);
  // A repeated Init gives the first one's code.
  EXPECT_EQ(ITEVNapi::Init(&spi_, cfg_), 0);
}

TEST_F(PushControlTest, SubscriptionIsSentResentAndReplayedAfterANewLogon) {
  ASSERT_EQ(InitAndAnswer(), 0);
  tevn::SubscribeItem item{};
  item.market_type = 101;
  item.flag = 1;
  item.category_type = 1;
  Set(item.security_code, "600000");
  ASSERT_EQ(ITEVNapi::Subscribe(&item, 1), 0);
  // flag is still 1 after the call: whatever the library alters, such as categoryType sent as 0
  // below, it alters on its own copy; the unary plus prints the value as a number.
  EXPECT_EQ(+item.flag, 1u);  // the caller's item is unchanged
  const Sent first = WaitForMethod("ReqSubscribe");
  // Ids go on from the logon's 0, so the first subscription is 1; the token is the one from the
  // logon answer, and categoryType is 0 although the item asked for 1, which the next log line
  // reports.
  EXPECT_EQ(first.bytes,
            R"({"headers":{"id":1,"userName":"u","token":"T1"},"method":"ReqSubscribe",)"
            R"("params":{"marketType":101,"categoryType":0,"subscribeDataType":2,)"
            R"("securityCode":"600000"}})");
  EXPECT_TRUE(spi_.HasLine("variety category only support kNone, will change it"));
  // Unanswered: sent again (after 10 s, scaled).
  const Sent again = WaitForMethod("ReqSubscribe", 2);
  // The re-send is byte for byte the first request, id included.
  EXPECT_EQ(again.bytes, first.bytes);

  // The gateway drops the link: a new logon (id 2), then the replay with
  // the first id and the new token.
  gateway_.Close(first.connection, 1000, "bye");
  const Sent relogon = WaitForMethod("ReqLogon", 2);
  EXPECT_EQ(relogon.id, 2u);
  gateway_.SendText(relogon.connection, LogonAnswer(relogon.id, 0, "T2"));
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  bool replayed = false;
  // Scans all frames until a subscription on the new connection carries T2; frames on the old
  // connection carry T1 and are skipped.
  while (!replayed && std::chrono::steady_clock::now() < deadline) {
    for (const Sent& s : SentFrames()) {
      if (s.method == "ReqSubscribe" && s.connection == relogon.connection &&
          s.bytes.find("\"token\":\"T2\"") != std::string::npos) {
        EXPECT_EQ(s.id, 1u);
        replayed = true;
      }
    }
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(replayed);

  // Answered: no more re-sends on this connection.
  gateway_.SendText(relogon.connection,
                    R"({"headers":{"id":1,"tag":"OnRspSubscribe"},"status":0})");
  // Once the answer is taken, more than two re-send periods (0.5 s) pass
  // without one; however long a busy machine takes to get there.
  const auto quiet_by = std::chrono::steady_clock::now() + 30s;
  // Each pass compares counts taken 1.2 s apart, more than two 0.5 s re-send periods; the loop
  // repeats until a pass sees no new ReqSubscribe, so a re-send already under way when the answer
  // came does not fail the test.
  bool quiet = false;
  while (!quiet && std::chrono::steady_clock::now() < quiet_by) {
    const size_t count = CountMethod("ReqSubscribe");
    std::this_thread::sleep_for(1200ms);
    quiet = CountMethod("ReqSubscribe") == count;
  }
  EXPECT_TRUE(quiet);
}

TEST_F(PushControlTest, ItemsWithoutPermissionOrRefusedByTheChecksAreNotSent) {
  ASSERT_EQ(InitAndAnswer(), 0);
  tevn::SubscribeItem items[2]{};
  items[0].market_type = 101;
  items[0].flag = 11;  // option snapshot: index 7, not granted
  Set(items[0].security_code, "10000001");
  items[1].market_type = 1;  // not a market
  items[1].flag = 1;
  // Neither item passes, so the whole call returns -100 and nothing is sent.
  EXPECT_EQ(ITEVNapi::Subscribe(items, 2), -100);
  // A null array with a nonzero count gives -94; a count of 0 gives -100, the same as when every
  // item is refused.
  EXPECT_EQ(ITEVNapi::Subscribe(nullptr, 1), -94);
  EXPECT_EQ(ITEVNapi::Subscribe(items, 0), -100);
  // The short sleep gives any queued frame time to reach the gateway before the count of zero is
  // taken.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(CountMethod("ReqSubscribe"), 0u);
  EXPECT_TRUE(spi_.HasLine("This data type <MDOptionSnapshot> is haven't permission"));
  EXPECT_TRUE(spi_.HasLine("Subscribe check | Subscribe all failed"));
}

TEST_F(PushControlTest, PasswordChange) {
  ASSERT_EQ(InitAndAnswer(), 0);
  tevn::UpdatePassWordReq req{};
  Set(req.user_name, "someone");
  Set(req.old_password, "p");
  Set(req.new_password, "q");
  // A user name other than the logged-on one is refused with -94 before anything is sent.
  EXPECT_EQ(ITEVNapi::UpdatePassWord(req), -94);
  EXPECT_EQ(CountMethod("ReqUpdatePassword"), 0u);

  Set(req.user_name, "u");
  // UpdatePassWord blocks until the gateway answers, so it runs on another thread while this one
  // answers with the request's id.
  auto refused = std::async(std::launch::async, [&] { return ITEVNapi::UpdatePassWord(req); });
  const Sent first = WaitForMethod("ReqUpdatePassword");
  gateway_.SendText(first.connection,
                    R"({"headers":{"id":)" + std::to_string(first.id) +
                        R"(,"tag":"OnRspUpdatePassword"},"status":-95,"data":{"error_msg":"no"}})");
  // A refusal with status -95 reaches the caller as -82.
  EXPECT_EQ(refused.get(), -82);

  // The same request again, answered this time with status 0, returns 0; the third call below gets
  // no answer and waits 40 s, 2 s at this scale.
  auto accepted = std::async(std::launch::async, [&] { return ITEVNapi::UpdatePassWord(req); });
  const Sent second = WaitForMethod("ReqUpdatePassword", 2);
  gateway_.SendText(second.connection, R"({"headers":{"id":)" + std::to_string(second.id) +
                                           R"(,"tag":"OnRspUpdatePassword"},"status":0})");
  EXPECT_EQ(accepted.get(), 0);

  // No answer: -97 after 40 s (scaled).
  EXPECT_EQ(ITEVNapi::UpdatePassWord(req), -97);
}

TEST_F(PushControlTest, FatalRefusalEndsTheLogon) {
  const auto start = std::chrono::steady_clock::now();
  // Logon status -95 makes Init return -100 without waiting out its logon time.
  EXPECT_EQ(InitAndAnswer("T1", -95), -100);
  // At once, not after the 32 s logon wait (loose: a busy machine is slow).
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_TRUE(spi_.HasLine("Logon failed, id[0], status[-95]"));
  // 3 s × 0.05 × 42 / 10 is 0.63 s; had the channel kept retrying, a second ReqLogon would have
  // gone out by then.
  std::this_thread::sleep_for(3s * 0.05 * 42 / 10);  // past a scaled logon interval
  EXPECT_EQ(CountMethod("ReqLogon"), 1u);
}

// Init against a gateway that TLS refuses, and without a CA file: beside the
// lines that point at the address or the setting, one that says what failed.
TEST_F(PushControlTest, InitNamesTheTlsFailureAndTheMissingCaFile) {
  {
    // Init's 32 s logon wait in 9.6 s; each connect attempt may take 300 ms,
    // and the line needs only one of its many attempts to end in time.
    ozm::common::ScopedTimeScale set_up(0.3, ozm::common::DurationKind::kSetUp);
    // The gateway presents a certificate that the test CA did not sign, so each TLS handshake
    // fails verification.
    gateway_.ServeCertificate(sim::WssGateway::Certificate::kForeign);
    // Init keeps trying until its logon wait runs out, then returns -100.
    EXPECT_EQ(ITEVNapi::Init(&spi_, cfg_), -100);
    const std::string address = "<127.0.0.1:" + std::to_string(port_) + ">";
    EXPECT_TRUE(
        spi_.HasLine("Connected check | PushImpl wss client connect fail, please check "
                     "server_vip and port " +
                     address + " or Abnormal server status"));
    EXPECT_TRUE(
        spi_.HasLine("Connected check | PushImpl wss client TLS fail with " + address +
                     ", certificate verify failed: unable to get local issuer certificate"));
    // No connection that the gateway accepted is still open: each failed attempt was closed.
    for (const auto& conn : gateway_.Connections()) EXPECT_FALSE(conn.accepted && conn.open);
    // Released inside the block, so the next Init starts afresh and runs at the test's usual scale
    // once set_up has ended.
    ITEVNapi::Release();
  }
  const std::string ca_file = home_.path() + "/tevn_file/.ca.crt";
  // With the CA file gone, Init fails as the client starts and names the missing file.
  ASSERT_EQ(std::remove(ca_file.c_str()), 0);
  EXPECT_EQ(ITEVNapi::Init(&spi_, cfg_), -100);
  EXPECT_TRUE(spi_.HasLine(
      "Connected check | Push Websocket client start failed,please check certificate_file"));
  EXPECT_TRUE(spi_.HasLine("Connected check | Push Websocket client certificate_file <" + ca_file +
                           "> does not exist or is a directory"));
}

TEST_F(PushControlTest, OtherRefusalKeepsLoggingOn) {
  // Status -98 does not end the logon: the client keeps sending logons.
  EXPECT_EQ(InitAndAnswer("T1", -98), -100);
  const Sent second = WaitForMethod("ReqLogon", 2);
  // The retry takes the next id, 1.
  EXPECT_EQ(second.id, 1u);
  // The line follows the send; its count is the intervals passed, which a
  // stalled thread on a busy machine can make more than one.
  EXPECT_TRUE(WaitForLine("PushImpl logon timeout, try <"));
  EXPECT_TRUE(spi_.HasLine("> times, user<u>, id<1>"));
}

TEST_F(PushControlTest, NothingReachesTheApplicationAfterRelease) {
  ASSERT_EQ(InitAndAnswer(), 0);
  // After Release returns no callback may run: the counts taken now must not grow during the 200
  // ms wait or the refused Subscribe.
  ITEVNapi::Release();
  const size_t lines = spi_.lines().size();
  const size_t logons = spi_.logons().size();
  std::this_thread::sleep_for(200ms);
  tevn::SubscribeItem item{};
  // Subscribe after Release answers -99, as it does before any Init.
  EXPECT_EQ(ITEVNapi::Subscribe(&item, 1), -99);
  EXPECT_EQ(spi_.lines().size(), lines);
  EXPECT_EQ(spi_.logons().size(), logons);
  // And it starts again.
  EXPECT_EQ(InitAndAnswer(), 0);
}

TEST_F(PushControlTest, SilentLinkIsClosedAndLogsOnAgain) {
  ASSERT_EQ(InitAndAnswer(), 0);
  // With pings left unanswered, the heartbeat check closes the link and the client logs on over a
  // new connection.
  gateway_.AnswerPings(false);
  const Sent relogon = WaitForMethod("ReqLogon", 2);
  EXPECT_NE(relogon.connection, last_connection_);
  EXPECT_TRUE(spi_.HasLine("Push Heartbeat Check | heartbeat timeout, connection is abnormal"));
}

TEST_F(PushControlTest, NoticesAndFailedAnswers) {
  ASSERT_EQ(InitAndAnswer(), 0);
  const uint64_t connection = last_connection_;
  // LeftFlow 2500000000 appears in the line as 2.5.
  gateway_.SendText(connection, R"({"headers":{"id":0,"tag":"UsedWeekFlow"},"status":0,)"
                                R"("data":{"LeftFlowRatio":10,"LeftFlow":2500000000}})");
  EXPECT_TRUE(WaitForLine("This user left UsedWeekFlow less than 10%(2.5"));
  // A logout notice is only logged; the link stays up, as the subscription below still goes out on
  // the same connection.
  gateway_.SendText(connection, R"({"headers":{"id":7,"tag":"OnRspLogout"},"status":0})");
  EXPECT_TRUE(WaitForLine("HandleMessage Notice | This account is logout, id[7]"));

  tevn::SubscribeItem item{};
  item.market_type = 101;
  item.flag = 10;
  item.category_type = 1;
  Set(item.security_code, "600000");
  ASSERT_EQ(ITEVNapi::Subscribe(&item, 1), 0);
  const Sent sub = WaitForMethod("ReqSubscribe");
  // Status -100 is final for the subscription: the line quotes the limit of 500 from the logon
  // answer, and no re-send follows in the next second.
  gateway_.SendText(connection, R"({"headers":{"id":)" + std::to_string(sub.id) +
                                    R"(,"tag":"OnRspSubscribe"},"status":-100})");
  EXPECT_TRUE(WaitForLine("The subscribtion exceeds the limitation <500>"));
  EXPECT_TRUE(spi_.HasLine("Get <OnRspSubscribe> failed, id[" + std::to_string(sub.id) +
                           "], status[-100]"));
  // Final: not re-sent any more.
  const size_t count = CountMethod("ReqSubscribe");
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(CountMethod("ReqSubscribe"), count);

  // After OnFlowLimit the channel stops sending; the notice is handled on the library's thread, so
  // Subscribe is polled until it turns to -100.
  gateway_.SendText(connection, R"({"headers":{"id":0,"tag":"OnFlowLimit"},"status":0})");
  EXPECT_TRUE(WaitForLine("OnFlowLimit, This user WeekFlow is out of use"));
  // The channel has given up: nothing goes out, no new logon follows.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (ITEVNapi::Subscribe(&item, 1) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(ITEVNapi::Subscribe(&item, 1), -100);
  std::this_thread::sleep_for(1s);
  // Only the first logon was ever sent.
  EXPECT_EQ(CountMethod("ReqLogon"), 1u);
}

TEST_F(PushControlTest, VirtualIpIsCheckedAndSaved) {
  // The logon answer names localhost as the virtual address; it is logged and written to tevn.json
  // with UseVip set.
  ASSERT_EQ(InitAndAnswer("T1", 0, "localhost"), 0);
  EXPECT_TRUE(spi_.HasLine("current virtual ip is changed, now should use<localhost>"));
  std::ifstream in(home_.path() + "/tevn_file/tevn.json");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("\"Vip\": \"localhost\""), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("\"UseVip\": \"true\""), std::string::npos);
}

TEST_F(PushControlTest, VirtualIpThatIsNoAddressIsDropped) {
  // Text that is neither a host name nor an IP address is dropped, and the saved Vip stays the
  // configured 127.0.0.1.
  ASSERT_EQ(InitAndAnswer("T1", 0, "bad host;rm -rf"), 0);
  EXPECT_TRUE(spi_.HasLine("is not a host name or IP address, not used"));
  std::ifstream in(home_.path() + "/tevn_file/tevn.json");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("\"Vip\": \"127.0.0.1\""), std::string::npos);
}

// A logon answer with a member of the wrong kind fails as a whole, with one
// line, and changes nothing; a good answer after it logs on.
TEST_F(PushControlTest, LogonAnswerWithAMistypedMemberFailsAndAGoodOneAfterItLogsOn) {
  // Init waits 16 s for its logon: room for two answers on a busy machine.
  ozm::common::ScopedTimeScale patient{0.5};
  // good is a full, valid answer; data_members holds everything after "data": (7 characters), that
  // is the data object, factor_type and the closing brace, so the first two cases replace all of
  // it.
  const std::string good = LogonAnswer(0, 0, "T2", "localhost");
  const std::string data_members = good.substr(good.find(R"("data":)") + 7);
  // Each case names the text to replace in a good answer, what to put in its place, and the error
  // the library must log.
  const struct {
    const char* name;
    std::string from;
    std::string to;
    const char* error;
  } cases[] = {
      {"data is an array", data_members, R"([{"virtual_ip":"localhost"}],"factor_type":[]})",
       "member <data> is not an object"},
      {"data is a text", data_members, R"("x","factor_type":[]})",
       "member <data> is not an object"},
      {"a number as a text", R"("subscribe_limit_num":500)", R"("subscribe_limit_num":"500")",
       "member <subscribe_limit_num> is not an unsigned integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = CountMethod("ReqLogon");
    // A fresh Init for each case, since the previous case ended with Release.
    auto result = std::async(std::launch::async, [&] { return ITEVNapi::Init(&spi_, cfg_); });
    const Sent first = WaitForMethod("ReqLogon", before + 1);
    // The bad answer keeps the request's id, so only its content sets it apart from the good one.
    std::string bad = LogonAnswer(first.id, 0, "T2", "localhost");
    // The ASSERT guards the replace below: a from text missing from the answer would make find
    // return npos.
    ASSERT_NE(bad.find(c.from), std::string::npos);
    bad.replace(bad.find(c.from), c.from.size(), c.to);
    gateway_.SendText(first.connection, bad);
    EXPECT_TRUE(WaitForLine(std::string("HandleMessage Rsplogon | Handle logon response error:<") +
                            c.error + ">"));
    // The link reads on: a good answer to the same request logs on.
    gateway_.SendText(first.connection, LogonAnswer(first.id, 0, "T1"));
    EXPECT_EQ(result.get(), 0);
    const auto logons = spi_.logons();
    ASSERT_FALSE(logons.empty());
    EXPECT_EQ(std::string(logons.back().token), "T1");
    // The failed answer's address was not taken.
    EXPECT_FALSE(spi_.HasLine("now should use<localhost>"));
    ITEVNapi::Release();
  }
}

TEST_F(PushControlTest, RefusedTokenDropsTheLinkAndLogsOnAgain) {
  ASSERT_EQ(InitAndAnswer(), 0);
  // A data message answered with status -87; the expected line shows its tag 14 named MDSnapshot.
  // The client drops the link and logs on over a new connection.
  gateway_.SendText(last_connection_, R"({"headers":{"id":1,"tag":"14"},"status":-87})");
  const Sent relogon = WaitForMethod("ReqLogon", 2);
  EXPECT_NE(relogon.connection, last_connection_);
  EXPECT_TRUE(spi_.HasLine("Get <MDSnapshot> failed, id[1], status[-87]"));
}

TEST_F(PushControlTest, PendingPasswordChangeIsSentAgainAfterANewLogon) {
  ASSERT_EQ(InitAndAnswer(), 0);
  tevn::UpdatePassWordReq req{};
  Set(req.user_name, "u");
  Set(req.old_password, "p");
  Set(req.new_password, "q");
  auto change = std::async(std::launch::async, [&] { return ITEVNapi::UpdatePassWord(req); });
  const Sent first = WaitForMethod("ReqUpdatePassword");
  // The link is closed while the change is unanswered; the change goes out again after the new
  // logon is answered, with its first id.
  gateway_.Close(first.connection, 1000, "bye");
  const Sent relogon = WaitForMethod("ReqLogon", 2);
  gateway_.SendText(relogon.connection, LogonAnswer(relogon.id, 0, "T2"));
  const Sent again = WaitForMethod("ReqUpdatePassword", 2);
  EXPECT_EQ(again.id, first.id);
  gateway_.SendText(again.connection, R"({"headers":{"id":)" + std::to_string(again.id) +
                                          R"(,"tag":"OnRspUpdatePassword"},"status":0})");
  // The caller, blocked since the first send, gets the answer to the re-sent request.
  EXPECT_EQ(change.get(), 0);
  // The next logon carries the new password.
  gateway_.Close(again.connection, 1000, "bye");
  const Sent third = WaitForMethod("ReqLogon", 3);
  // The third logon sends the new password q, so a successful change replaces the stored one.
  EXPECT_NE(third.bytes.find(R"("Password":"q")"), std::string::npos);
}

// Builds one code-table element as a JSON object with keys "1" to "43": key 1 holds the code, 2
// the market, 3 "AAA", 6 "CNY", keys 4, 5, 9, 10, 15, 34 and 37 the text "t", and each other key
// its own number, e.g. "7":7.
std::string CodeElement(const std::string& code, int market) {
  std::string json = "{";
  for (int n = 1; n <= 43; ++n) {
    std::string value;
    if (n == 1) {
      value = "\"" + code + "\"";
    } else if (n == 2) {
      value = std::to_string(market);
    } else if (n == 3) {
      value = "\"AAA\"";
    } else if (n == 6) {
      value = "\"CNY\"";
    } else if (n == 4 || n == 5 || n == 9 || n == 10 || n == 15 || n == 34 || n == 37) {
      value = "\"t\"";
    } else {
      value = std::to_string(n);
    }
    json += "\"" + std::to_string(n) + "\":" + value + (n < 43 ? "," : "}");
  }
  return json;
}

// Wraps elements in an answer with tag 109 for request id; code_num is the total the request gets
// over all packs, not the count in this pack.
std::string CodePack(uint64_t id, int code_num, const std::string& elements) {
  return R"({"headers":{"id":)" + std::to_string(id) + R"(,"tag":"109","code_num":)" +
         std::to_string(code_num) + R"(},"status":0,"data":[)" + elements + "]}";
}

// Records code-table callbacks behind a mutex, since they come on the library's thread; records_
// keeps the raw bytes of the last delivery and calls_ counts records and statuses together.
class CodeTableSpi : public tevn::ICodeTableSpi {
 public:
  void OnMDCodeTable(tevn::CodeTableRecord* data, uint32_t count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.assign(reinterpret_cast<char*>(data), sizeof(tevn::CodeTableRecord) * count);
    ++calls_;
    ITEVNapi::FreeMemory(data);
  }
  // Each status replaces the previous code, text and entries; item i is read from 24 + 36 × i
  // bytes into the block.
  void OnStatus(tevn::RspCodeListStatus* status) override {
    std::lock_guard<std::mutex> lock(mutex_);
    tevn::RspCodeListStatus head;
    std::memcpy(&head, status, sizeof(head));
    code_ = head.error_code;
    text_.assign(head.msg, head.msg_len);
    entries_.clear();
    for (uint32_t i = 0; i < head.count; ++i) {
      tevn::SubCodeTableItem item;
      std::memcpy(&item, reinterpret_cast<char*>(status) + 24 + 36 * i, sizeof(item));
      entries_.push_back(std::string(item.security_code, strnlen(item.security_code, 32)) + "|" +
                         std::to_string(item.market));
    }
    ++calls_;
    ITEVNapi::FreeMemory(status);
  }
  // Polls calls_ every 5 ms for up to 30 s; the lock is taken for each check only, so callbacks
  // can run in between.
  bool WaitForCalls(int n) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (calls_ >= n) return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  std::mutex mutex_;
  int calls_ = 0;
  std::string records_;
  int code_ = 0;
  std::string text_;
  std::vector<std::string> entries_;
};

tevn::SubCodeTableItem CodeItem(int market, const std::string& code) {
  tevn::SubCodeTableItem item{};
  item.market = market;
  Set(item.security_code, code);
  return item;
}

TEST_F(PushControlTest, SynchronousCodeTableInTwoPacks) {
  ASSERT_EQ(InitAndAnswer(), 0);
  ozm::common::ScopedTimeScale real{1.0};  // the answer's 120 s time-out stays far off
  const tevn::SubCodeTableItem items[2] = {CodeItem(101, "600000"), CodeItem(102, "000001")};
  tevn::CodeTableRecordList list{};
  // The synchronous form blocks until all records have come, so it runs on another thread.
  auto result =
      std::async(std::launch::async, [&] { return ITEVNapi::GetCodeTableList(list, items, 2); });
  const Sent request = WaitForMethod("ReqGetCodeTableList");
  // The items go out as one Security text, code|market pairs joined by commas.
  EXPECT_NE(request.bytes.find(R"("Security":"600000|101,000001|102")"), std::string::npos)
      << request.bytes;
  // Two packs of one record each, both naming a total of 2; the call returns only when both have
  // come.
  gateway_.SendText(request.connection, CodePack(request.id, 2, CodeElement("600000", 101)));
  gateway_.SendText(request.connection, CodePack(request.id, 2, CodeElement("000001", 102)));
  ASSERT_EQ(result.get(), 0);
  ASSERT_EQ(list.count, 2u);
  std::string bytes(reinterpret_cast<char*>(list.records), 2 * sizeof(tevn::CodeTableRecord));
  // Fixed offsets in the two copied records: text fields hold their text followed by zeros, and at
  // 555, where the second record starts, stands 000001.
  EXPECT_EQ(bytes.substr(33, 3), "AAA");
  EXPECT_EQ(bytes.substr(36, 161 - 36), std::string(161 - 36, '\0'));
  EXPECT_EQ(bytes.substr(241, 8), std::string("CNY\0\0\0\0\0", 8));
  EXPECT_EQ(bytes.substr(555, 6), "000001");
  ITEVNapi::FreeMemory(list.records);
  // After the records are handed over, the client tells the gateway once that the list is
  // complete.
  WaitForMethod("ReqGetCodelistComplete");
  EXPECT_EQ(CountMethod("ReqGetCodelistComplete"), 1u);
  CodeTableSpi spi;
  // Having used the synchronous form, an asynchronous request in the same session is refused with
  // -86.
  EXPECT_EQ(ITEVNapi::GetCodeTableList(&spi, items, 2), -86);
}

TEST_F(PushControlTest, CodeTableOfFiveThousandRecordsInThreePacksArrivesWhole) {
  ASSERT_EQ(InitAndAnswer(), 0);
  ozm::common::ScopedTimeScale real{1.0};  // the answer's 120 s time-out stays far off
  const tevn::SubCodeTableItem items[1] = {CodeItem(101, "600000")};
  tevn::CodeTableRecordList list{};
  auto result =
      std::async(std::launch::async, [&] { return ITEVNapi::GetCodeTableList(list, items, 1); });
  const Sent request = WaitForMethod("ReqGetCodeTableList");
  constexpr int kTotal = 5000;
  const int packs[3] = {2000, 2000, 1000};
  int next = 0;
  for (int size : packs) {
    std::string elements;
    for (int i = 0; i < size; ++i, ++next) {
      if (i > 0) elements += ",";
      // Codes run from 100000 to 104999 and markets cycle through 101, 102, 103, so each record's
      // place can be checked.
      elements += CodeElement(std::to_string(100000 + next), 101 + next % 3);
    }
    ASSERT_TRUE(gateway_.SendText(request.connection, CodePack(request.id, kTotal, elements)));
  }
  ASSERT_EQ(result.get(), 0);
  ASSERT_EQ(list.count, static_cast<uint32_t>(kTotal));
  const char* bytes = reinterpret_cast<const char*>(list.records);
  for (int i = 0; i < kTotal; ++i) {
    const char* record = bytes + sizeof(tevn::CodeTableRecord) * i;
    // Records keep pack order, and each six-digit code ends in a zero byte.
    ASSERT_EQ(std::string(record, 6), std::to_string(100000 + i)) << i;  // pack order kept
    ASSERT_EQ(record[6], '\0') << i;
    ASSERT_EQ(list.records[i].market_type, 101 + i % 3) << i;
  }
  ITEVNapi::FreeMemory(list.records);
  WaitForMethod("ReqGetCodelistComplete");
  EXPECT_EQ(CountMethod("ReqGetCodelistComplete"), 1u);
}

TEST_F(PushControlTest, AsynchronousCodeTableDeliversOnceAndFailuresGiveAStatus) {
  ASSERT_EQ(InitAndAnswer(), 0);
  ozm::common::ScopedTimeScale real{1.0};  // the answer's 120 s time-out stays far off
  const tevn::SubCodeTableItem items[2] = {CodeItem(101, "600000"), CodeItem(102, "000001")};
  CodeTableSpi spi;
  // A return of 0 promises one later callback.
  ASSERT_EQ(ITEVNapi::GetCodeTableList(&spi, items, 1), 0);
  const Sent first = WaitForMethod("ReqGetCodeTableList");
  CodeTableSpi other;
  // One asynchronous request is outstanding, so another, even from a different callback object, is
  // refused with -85.
  EXPECT_EQ(ITEVNapi::GetCodeTableList(&other, items, 1), -85);  // one outstanding
  gateway_.SendText(first.connection, CodePack(first.id, 1, CodeElement("600000", 101)));
  ASSERT_TRUE(spi.WaitForCalls(1));
  // The 100 ms wait shows that no second call follows the delivery.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(spi.calls_, 1);
  // One record delivered: the block holds exactly one CodeTableRecord.
  EXPECT_EQ(spi.records_.size(), sizeof(tevn::CodeTableRecord));

  ASSERT_EQ(ITEVNapi::GetCodeTableList(&spi, items, 2), 0);
  const Sent second = WaitForMethod("ReqGetCodeTableList", 2);
  // A gateway status of -82 reaches the callback as -89 with its message, and the status lists
  // both requested items.
  gateway_.SendText(second.connection, R"({"headers":{"id":)" + std::to_string(second.id) +
                                           R"(,"tag":"109"},"status":-82})");
  ASSERT_TRUE(spi.WaitForCalls(2));
  EXPECT_EQ(spi.code_, -89);
  EXPECT_EQ(spi.text_, "The CodeTableList is not prepared");
  EXPECT_EQ(spi.entries_, (std::vector<std::string>{"600000|101", "000001|102"}));
}

// The header promises one call after a 0: a request still open at Release
// ends with one status -99 before Release returns, and nothing of it comes
// in the next session.
TEST_F(PushControlTest, AsynchronousCodeTableOpenAtReleaseEndsOnceWithMinus99) {
  ASSERT_EQ(InitAndAnswer(), 0);
  const tevn::SubCodeTableItem items[2] = {CodeItem(101, "600000"), CodeItem(102, "000001")};
  CodeTableSpi spi;
  ASSERT_EQ(ITEVNapi::GetCodeTableList(&spi, items, 2), 0);
  WaitForMethod("ReqGetCodeTableList");
  // Release must end the open request itself: the checks just below run without waiting.
  ITEVNapi::Release();  // the gateway never answers
  {
    std::lock_guard<std::mutex> lock(spi.mutex_);
    EXPECT_EQ(spi.calls_, 1);
    EXPECT_EQ(spi.code_, -99);
    EXPECT_EQ(spi.text_, "The program is exit or not init");
    EXPECT_EQ(spi.entries_, (std::vector<std::string>{"600000|101", "000001|102"}));
  }
  // A new session, run past a request's time-out: nothing of the old one.
  ASSERT_EQ(InitAndAnswer(), 0);
  // 0.005 makes the 120 s time-out 0.6 s.
  ozm::common::ScopedTimeScale faster(0.005);  // 120 s periods in 0.6 s
  CodeTableSpi fresh;
  ASSERT_EQ(ITEVNapi::GetCodeTableList(&fresh, items, 1), 0);
  // The new request, never answered, ends with -97 through its own time-out, while the old
  // callback still has its one call.
  ASSERT_TRUE(fresh.WaitForCalls(1));  // its own time-out
  EXPECT_EQ(fresh.code_, -97);
  std::lock_guard<std::mutex> lock(spi.mutex_);
  EXPECT_EQ(spi.calls_, 1);
}

TEST_F(PushControlTest, SilentCodeTableIsSentAgainThenTimesOut) {
  ASSERT_EQ(InitAndAnswer(), 0);
  const tevn::SubCodeTableItem items[1] = {CodeItem(101, "600000")};
  // 120 s periods last 0.6 s; the request is sent again after the first period and ends with -97
  // after the second.
  ozm::common::ScopedTimeScale faster(0.005);  // 120 s periods in 0.6 s
  tevn::CodeTableRecordList list{};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ITEVNapi::GetCodeTableList(list, items, 1), -97);
  // Two shortened periods; loose, as a busy machine may be slow.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1200ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  // The re-send left before the final time-out; the gateway may record it a
  // little later than the call returns. At this scale three heartbeat periods
  // without a pong are 150 ms, so a slow machine may also lose the link and
  // send the request once more after the new logon, with the same id.
  WaitForMethod("ReqGetCodeTableList", 2);
  EXPECT_GE(CountMethod("ReqGetCodeTableList"), 2u);
  const auto frames = SentFrames();
  uint64_t first_id = 0;
  // Each send of the request, re-sends and any after a new logon alike, carries the id of the
  // first.
  for (const Sent& s : frames) {
    if (s.method != "ReqGetCodeTableList") continue;
    if (first_id == 0) first_id = s.id;
    EXPECT_EQ(s.id, first_id);  // sent again with its own id
  }
}

TEST_F(PushControlTest, FlowLimitEndsASynchronousCodeTable) {
  ASSERT_EQ(InitAndAnswer(), 0);
  ozm::common::ScopedTimeScale real{1.0};  // the answer's 120 s time-out stays far off
  const tevn::SubCodeTableItem items[1] = {CodeItem(101, "600000")};
  tevn::CodeTableRecordList list{};
  auto result =
      std::async(std::launch::async, [&] { return ITEVNapi::GetCodeTableList(list, items, 1); });
  const Sent request = WaitForMethod("ReqGetCodeTableList");
  // OnFlowLimit ends the waiting synchronous request with -92.
  gateway_.SendText(request.connection, R"({"headers":{"id":0,"tag":"OnFlowLimit"},"status":0})");
  EXPECT_EQ(result.get(), -92);
}

TEST_F(PushControlTest, PackPastItsTotalEndsTheRequest) {
  ASSERT_EQ(InitAndAnswer(), 0);
  ozm::common::ScopedTimeScale real{1.0};  // the answer's 120 s time-out stays far off
  const tevn::SubCodeTableItem items[1] = {CodeItem(101, "600000")};
  tevn::CodeTableRecordList list{};
  auto result =
      std::async(std::launch::async, [&] { return ITEVNapi::GetCodeTableList(list, items, 1); });
  const Sent request = WaitForMethod("ReqGetCodeTableList");
  // One pack with two records against a code_num of 1: the request ends with -100, long before its
  // time-out, and the log names the code_num passed.
  gateway_.SendText(
      request.connection,
      CodePack(request.id, 1, CodeElement("600000", 101) + "," + CodeElement("600001", 101)));
  EXPECT_EQ(result.get(), -100);
  EXPECT_TRUE(WaitForLine("passes code_num <1>, request ended"));
}

// An answer that names a million records (some 555 MB) and sends one: the
// client holds room for what came, not for what was named, and with the rest
// never coming the request ends with its time-out status.
TEST_F(PushControlTest, CodeTableAnswerNamingAMillionRecordsHoldsOnlyWhatCame) {
  ASSERT_EQ(InitAndAnswer(), 0);
  const tevn::SubCodeTableItem items[1] = {CodeItem(101, "600000")};
  ozm::common::ScopedTimeScale faster(0.01);  // 120 s periods in 1.2 s
  CodeTableSpi spi;
  // Heap in use before the request; samples taken while the answer is held are compared with it.
  const uint64_t before = zyl_test::HeapBytes();
  ASSERT_EQ(ITEVNapi::GetCodeTableList(&spi, items, 1), 0);
  const Sent request = WaitForMethod("ReqGetCodeTableList");
  // The pack names 1000000 records but carries one.
  ASSERT_TRUE(gateway_.SendText(request.connection,
                                CodePack(request.id, 1000000, CodeElement("600000", 101))));
  // The heap sampled until the request has ended: the pack is held from its
  // arrival until the first period runs out.
  uint64_t peak = zyl_test::HeapBytes();
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    peak = std::max(peak, zyl_test::HeapBytes());
    {
      std::lock_guard<std::mutex> lock(spi.mutex_);
      if (spi.calls_ > 0) break;
    }
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(1ms);
  }
  // min keeps the subtraction from wrapping when the heap shrank: a peak of 8 against a start of
  // 10 adds 0.
  const uint64_t added = peak - std::min(peak, before);
  // RecordProperty writes the figure into the test's result output.
  RecordProperty("heap_added_bytes", std::to_string(added));
  // 64 << 20 is 64 MiB, far below the roughly 555 MB a million records would take.
  EXPECT_LT(added, uint64_t{64} << 20) << added;
  std::lock_guard<std::mutex> lock(spi.mutex_);
  EXPECT_EQ(spi.calls_, 1);
  // One status -97 and no records: the rest never came, so the request timed out.
  EXPECT_EQ(spi.code_, -97);
  EXPECT_TRUE(spi.records_.empty());
}

// A new logon sends the outstanding request again with its id; the pack that
// came before the link was lost is dropped, so the answer is not doubled.
TEST_F(PushControlTest, CodeTableRequestIsSentAgainAfterANewLogon) {
  ASSERT_EQ(InitAndAnswer(), 0);
  const tevn::SubCodeTableItem items[2] = {CodeItem(101, "600000"), CodeItem(102, "000001")};
  tevn::CodeTableRecordList list{};
  auto result =
      std::async(std::launch::async, [&] { return ITEVNapi::GetCodeTableList(list, items, 2); });
  const Sent first = WaitForMethod("ReqGetCodeTableList");
  // One of the two promised records arrives before the link is closed.
  ASSERT_TRUE(
      gateway_.SendText(first.connection, CodePack(first.id, 2, CodeElement("600000", 101))));
  ASSERT_TRUE(gateway_.Close(first.connection, 1000, "bye"));
  const Sent relogon = WaitForMethod("ReqLogon", 2, 30s);
  // Logged on again: the request's 120 s time-out at its real length from here.
  ozm::common::ScopedTimeScale real{1.0};
  // The request waits for the new logon to be answered before it goes out again.
  EXPECT_EQ(CountMethod("ReqGetCodeTableList"), 1u);  // not before the logon answer
  gateway_.SendText(relogon.connection, LogonAnswer(relogon.id, 0, "T2"));
  const Sent again = WaitForMethod("ReqGetCodeTableList", 2, 30s);
  EXPECT_EQ(again.connection, relogon.connection);
  EXPECT_EQ(again.id, first.id);
  EXPECT_NE(again.bytes.find(R"("Security":"600000|101,000001|102")"), std::string::npos)
      << again.bytes;
  // The re-sent request gets both records anew; the pack from before the close was dropped, so the
  // list holds 2 records, not 3.
  gateway_.SendText(again.connection, CodePack(again.id, 2, CodeElement("600000", 101)));
  gateway_.SendText(again.connection, CodePack(again.id, 2, CodeElement("000001", 102)));
  ASSERT_EQ(result.get(), 0);
  ASSERT_EQ(list.count, 2u);
  EXPECT_EQ(std::string(list.records[0].security_code, 6), "600000");
  EXPECT_EQ(std::string(list.records[1].security_code, 6), "000001");
  ITEVNapi::FreeMemory(list.records);
  const Sent complete = WaitForMethod("ReqGetCodelistComplete");
  // The completion notice uses the request's first id.
  EXPECT_EQ(complete.id, first.id);
}

// Two synchronous callers at once: the second request goes out only when the
// first has ended, and each caller gets the records of its own request.
TEST_F(PushControlTest, TwoSynchronousCodeTableCallersAreServedOneAfterTheOther) {
  ASSERT_EQ(InitAndAnswer(), 0);
  ozm::common::ScopedTimeScale real{1.0};  // the answer's 120 s time-out stays far off
  // Each caller owns its item, list and future; its thread captures it by reference.
  struct Caller {
    tevn::SubCodeTableItem item;
    tevn::CodeTableRecordList list;
    std::future<int> result;
  };
  Caller callers[2] = {{CodeItem(101, "600000"), {}, {}}, {CodeItem(102, "000001"), {}, {}}};
  for (Caller& c : callers) {
    c.result = std::async(std::launch::async,
                          [&c] { return ITEVNapi::GetCodeTableList(c.list, &c.item, 1); });
  }
  std::vector<uint64_t> ids;
  for (size_t n = 1; n <= 2; ++n) {
    const Sent request = WaitForMethod("ReqGetCodeTableList", n, 30s);
    // Exactly n requests have gone out: the second caller's request waits until the first has been
    // answered.
    EXPECT_EQ(CountMethod("ReqGetCodeTableList"), n);
    ids.push_back(request.id);
    const bool sh = request.bytes.find(R"("Security":"600000|101")") != std::string::npos;
    const bool sz = request.bytes.find(R"("Security":"000001|102")") != std::string::npos;
    // Which caller is served first is not fixed, so each request is recognised by its Security
    // text, and exactly one must match.
    ASSERT_TRUE(sh != sz) << request.bytes;
    // A second record names the request each answer belongs to.
    gateway_.SendText(request.connection,
                      CodePack(request.id, 2,
                               sh ? CodeElement("600000", 101) + "," + CodeElement("SHX", 101)
                                  : CodeElement("000001", 102) + "," + CodeElement("SZX", 102)));
  }
  // Each request has its own id.
  EXPECT_NE(ids[0], ids[1]);
  const char* firsts[2] = {"600000", "000001"};
  const char* seconds[2] = {"SHX", "SZX"};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(callers[i].result.get(), 0) << i;
    ASSERT_EQ(callers[i].list.count, 2u) << i;
    const tevn::CodeTableRecord* records = callers[i].list.records;
    // Each caller sees its own second record, SHX or SZX, so no answer went to the wrong caller.
    EXPECT_STREQ(records[0].security_code, firsts[i]) << i;
    EXPECT_STREQ(records[1].security_code, seconds[i]) << i;
    ITEVNapi::FreeMemory(callers[i].list.records);
  }
  WaitForMethod("ReqGetCodelistComplete", 2);
}

}  // namespace

namespace {

// Stands in for the query channel: records what the core hands it.
class RecordingChannel : public tevn::QueryImpl {
 public:
  // Counts Inits; the atomic lets the test read the count without the mutex.
  int Init(std::shared_ptr<tevn::Session>, std::shared_ptr<tevn::IndicatorCollect>,
           uint32_t) override {
    ++inits;
    return 0;
  }
  void Release() override {}
  // Holds each kline query while open_gate is false, counting the callers inside; notify_all lets
  // the test see the count grow.
  int QueryKline(tevn::ReqKline, tevn::QueryData&) override {
    std::unique_lock<std::mutex> lock(mutex);
    ++in_flight;
    cv.notify_all();
    cv.wait(lock, [&] { return open_gate; });
    --in_flight;
    return 0;
  }
  int QuerySnapshot(tevn::ReqSnapshot, tevn::QueryData&) override { return 0; }
  // Keeps a copy of each queued asynchronous request for the test to inspect.
  int Push(const tevn::QueueStoreParam& param) override {
    std::lock_guard<std::mutex> lock(mutex);
    pushed.push_back(param);
    return 0;
  }
  // Task id 7 is known and yields function id a; any other id gives -84.
  int CheckThirdInfo(int64_t task_id, std::string& function_id) override {
    if (task_id != 7) return -84;
    function_id = "a";
    return 0;
  }
  int SetThirdInfoParam(int64_t, const std::string&, const std::string&) override { return 0; }

  std::mutex mutex;
  std::condition_variable cv;
  bool open_gate = true;
  int in_flight = 0;
  std::atomic<int> inits{0};
  std::vector<tevn::QueueStoreParam> pushed;
};

class QueryAdmissionTest : public PushControlTest {
 protected:
  // The factory is set before the base SetUp and the logon, so the library builds its query
  // channel from channel_.
  void SetUp() override {
    channel_ = std::make_shared<RecordingChannel>();
    tevn::Impl::GetInstance()->SetQueryChannelFactoryForTesting([this] { return channel_; });
    PushControlTest::SetUp();
    ASSERT_EQ(InitAndAnswer(), 0);
  }
  // The factory is cleared only after Release, so no later test gets this channel.
  void TearDown() override {
    PushControlTest::TearDown();
    tevn::Impl::GetInstance()->SetQueryChannelFactoryForTesting(nullptr);
  }
  // A kline request for 600000 on market 101 over one day from 930 to 1500, with the given period.
  static tevn::ReqKline Kline(uint16_t period) {
    tevn::ReqKline req{};
    Set(req.security_code, "600000");
    req.market_type = 101;
    req.period_type = period;
    req.begin_date = 20230105;
    req.end_date = 20230105;
    req.begin_time = 930;
    req.end_time = 1500;
    return req;
  }
  std::shared_ptr<RecordingChannel> channel_;
};

TEST_F(QueryAdmissionTest, SynchronousStyleChecksAndPermissions) {
  tevn::QueryData data{};
  // The first synchronous query fixes the style for the session.
  EXPECT_EQ(ITEVNapi::QueryKline(Kline(10000), data), 0);
  // Period 10001 is refused with -96 and logged as 3MinKline without permission.
  EXPECT_EQ(ITEVNapi::QueryKline(Kline(10001), data), -96);
  EXPECT_TRUE(spi_.HasLine("This data type <3MinKline> is haven't permission"));
  // Period 10008 is not supported and gives -94; 10100 below is accepted.
  EXPECT_EQ(ITEVNapi::QueryKline(Kline(10008), data), -94);
  EXPECT_TRUE(spi_.HasLine("QueryKline period_type<10008> is no supporty"));
  EXPECT_EQ(ITEVNapi::QueryKline(Kline(10100), data), 0);
  // The style is fixed: an asynchronous query is refused, third-info is not.
  EXPECT_EQ(ITEVNapi::QueryKline(nullptr, Kline(10000)), -86);
  EXPECT_TRUE(spi_.HasLine("The program does not support starting both sync and async"));
  // Third-info queries pass to the channel whatever the style: 7 succeeds, 8 gets the channel's
  // -84.
  EXPECT_EQ(ITEVNapi::QueryThirdInfo(nullptr, 7), 0);
  EXPECT_EQ(ITEVNapi::QueryThirdInfo(nullptr, 8), -84);
  EXPECT_EQ(ITEVNapi::SetThirdInfoParam(7, "function_id", "a"), 0);
}

TEST_F(QueryAdmissionTest, EleventhSynchronousQueryWaitsForASlot) {
  {
    std::lock_guard<std::mutex> lock(channel_->mutex);
    // With the gate closed, each kline query stays inside the channel.
    channel_->open_gate = false;
  }
  std::vector<std::future<int>> calls;
  for (int i = 0; i < 11; ++i) {
    calls.push_back(std::async(std::launch::async, [] {
      tevn::QueryData data{};
      return ITEVNapi::QueryKline(QueryAdmissionTest::Kline(10000), data);
    }));
  }
  {
    std::unique_lock<std::mutex> lock(channel_->mutex);
    // Ten queries get in.
    ASSERT_TRUE(channel_->cv.wait_for(lock, 30s, [&] { return channel_->in_flight == 10; }));
  }
  // The 200 ms give the eleventh time to enter had nothing held it back.
  std::this_thread::sleep_for(200ms);
  {
    std::lock_guard<std::mutex> lock(channel_->mutex);
    EXPECT_EQ(channel_->in_flight, 10);  // the eleventh waits for a slot
    channel_->open_gate = true;
  }
  channel_->cv.notify_all();
  // Once the gate opens all eleven finish with 0: the eleventh waited for a slot rather than being
  // refused.
  for (auto& call : calls) EXPECT_EQ(call.get(), 0);
}

TEST_F(QueryAdmissionTest, AsynchronousQueriesAreQueued) {
  tevn::ReqSnapshot snapshot{};
  Set(snapshot.security_code, "600000");
  snapshot.market_type = 101;
  snapshot.date = 20230105;
  snapshot.begin_time = 93000000;
  snapshot.end_time = 150000000;
  EXPECT_EQ(ITEVNapi::QuerySnapshot(nullptr, snapshot), 0);  // no permission test
  EXPECT_EQ(ITEVNapi::QueryKline(nullptr, Kline(10000)), 0);
  // Ex-factor queries: a null code gives -99, 33 characters -94, 32 characters -96.
  EXPECT_EQ(ITEVNapi::QueryExFactorTable(nullptr, nullptr), -99);
  EXPECT_EQ(ITEVNapi::QueryExFactorTable(nullptr, std::string(33, '6').c_str()), -94);
  EXPECT_EQ(ITEVNapi::QueryExFactorTable(nullptr, std::string(32, '6').c_str()), -96);
  tevn::QueryData data{};
  // The asynchronous style is now fixed, so a synchronous query gives -86.
  EXPECT_EQ(ITEVNapi::QueryKline(Kline(10000), data), -86);
  std::lock_guard<std::mutex> lock(channel_->mutex);
  // Only the snapshot and kline requests were queued; the refused ones never reached the channel.
  ASSERT_EQ(channel_->pushed.size(), 2u);
  EXPECT_EQ(channel_->pushed[0].type, 1);
  EXPECT_EQ(channel_->pushed[1].type, 0);
  tevn::ReqKline queued;
  // The queued body holds the request's bytes, period 10000 among them.
  std::memcpy(&queued, channel_->pushed[1].body, sizeof(queued));
  EXPECT_EQ(+queued.period_type, 10000);
  EXPECT_GE(channel_->inits.load(), 2);
}

}  // namespace
