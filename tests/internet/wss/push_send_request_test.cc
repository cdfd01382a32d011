/*
 * Checks the exact JSON text that PushSendRequest writes for each request kind. SetUp connects a
 * Session to the simulated gateway, and Sent captures the binary frame the gateway records on the
 * push path after each send. Headers carry an empty token until SetToken is called and the latest
 * token after it, while the logon request carries none. The last tests check that sends are
 * refused while disconnected, and how JoinHardwareAddresses orders and filters its entries.
 */
#include "internet/push/push_send_request.h"

#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "internet/core/interface_list.h"
#include "internet/wss/wss_fixture.h"

namespace wss_test {
namespace {

using ozm::tevn::CacheSubscribe;
using ozm::tevn::PushSendRequest;
using ozm::tevn::Session;

// Zero-fills the whole array and then copies at most N bytes, so text of N or more characters
// fills the field with no terminating NUL; for N = 4, "abcdef" stores "abcd" and nothing else.
template <size_t N>
void Put(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(N, text.size()));
}

class PushSendRequestTest : public GatewayTest {
 protected:
  // Only connects and never logs on, so every test starts in the connected state with no token
  // set.
  void SetUp() override {
    GatewayTest::SetUp();
    ozm::tevn::Cfg cfg;
    Put(cfg.server_vip, "127.0.0.1");
    cfg.port = port_;
    Put(cfg.username, "user1");
    // The embedded quote lets the logon test check that the password is escaped as \" in the JSON.
    Put(cfg.password, "pa\"ss");
    // Init must come before ReConnect; ASSERT stops the test if either fails, so no send runs on a
    // link that never opened.
    ASSERT_TRUE(session_->Init(cfg, home_.CaFile()));
    ASSERT_TRUE(session_->ReConnect(handler_, true));
  }
  // Release runs even after a failed expectation, so each test closes its link.
  void TearDown() override { session_->Release("done"); }

  // Sends with `send` and returns the frame the gateway got.
  template <typename F>
  std::string Sent(F&& send) {
    // Taking the count before the send makes frames[before] the frame this call produced, even
    // after earlier sends in the same test.
    const size_t before = gateway_.Messages().size();
    EXPECT_TRUE(send());
    EXPECT_TRUE(gateway_.WaitForMessages(before + 1, 30s));
    const auto frames = gateway_.Messages();
    // If the wait timed out, the EXPECT above already reports it, and returning empty here keeps
    // the next lines from indexing past the end.
    if (frames.size() <= before) return std::string();
    EXPECT_EQ(frames[before].opcode, sim::WssGateway::kOpBinary);
    EXPECT_EQ(frames[before].path, "/ozm/raz/push");
    return frames[before].bytes;
  }

  std::shared_ptr<Session> session_ = std::make_shared<Session>();
  std::shared_ptr<RecordingHandler> handler_ = std::make_shared<RecordingHandler>();
  PushSendRequest request_;
};

TEST_F(PushSendRequestTest, LogonCarriesNoTokenAndTheHostDescription) {
  // The expected logon has no token, the password with its quote escaped, this host's MacAddress
  // text and the id of the running test process.
  const std::string expected =
      R"({"headers":{"id":0,"userName":"user1"},"method":"ReqLogon","params":{)"
      R"("Username":"user1","Password":"pa\"ss","MacAddress":")" +
      PushSendRequest::MacAddress() + R"(","Version":"V4.2.0.230121-rc3.5-QOVU","ProcessId":)" +
      std::to_string(getpid()) + "}}";
  EXPECT_EQ(Sent([&] { return request_.SendLogonRequest(0, session_); }), expected);
}

// Every other request has "token": empty before the first logon answer,
// then the latest one.
TEST_F(PushSendRequestTest, EveryShapeByteForByte) {
  // Braces zero every field, so the unused bytes of the fixed arrays are NUL.
  ozm::tevn::SubscribeItem item{};
  item.market_type = 101;
  item.flag = 14;
  item.category_type = 2;
  Put(item.security_code, "600000");
  // Before any SetToken the header still has "token":"", unlike the logon, which leaves the member
  // out.
  EXPECT_EQ(Sent([&] { return request_.SendSubscribeRequest(3, item, session_, "ReqSubscribe"); }),
            R"({"headers":{"id":3,"userName":"user1","token":""},"method":"ReqSubscribe",)"
            R"("params":{"marketType":101,"categoryType":2,"subscribeDataType":14,)"
            R"("securityCode":"600000"}})");

  session_->SetToken("tok");
  // Shared header prefix; the logout case drops its last brace and closes it again, because logout
  // has no params member.
  const std::string headers = R"({"headers":{"id":9,"userName":"user1","token":"tok"})";
  ozm::tevn::SubFactorItem factor{};
  Put(factor.factor_type, "type a");
  Put(factor.factor_sub_type, "sub");
  Put(factor.factor_name, "name");
  ozm::tevn::UpdatePassWordReq password{};
  // The user name in the request differs from the session's user; the case below expects "user1",
  // the logged-on name, in the params.
  Put(password.user_name, "someone else");
  Put(password.old_password, "old");
  Put(password.new_password, "new");
  // A code of full width with no NUL: all 32 characters, nothing after.
  ozm::tevn::SubscribeItem wide = item;
  // Put cuts the text at the field width, so "overflow" never reaches the field and no NUL ends
  // it; the expected text holds exactly 32 'C's.
  Put(wide.security_code, std::string(32, 'C') + "overflow");

  struct Case {
    const char* what;
    std::function<bool()> send;
    std::string text;
  } const cases[] = {
      {"logout", [&] { return request_.SendLogoutRequest(9, session_); },
       headers.substr(0, headers.size() - 1) + R"(},"method":"ReqLogout"})"},
      {"unsubscribe, full-width code",
       [&] { return request_.SendSubscribeRequest(9, wide, session_, "ReqUnSubscribe"); },
       R"({"headers":{"id":9,"userName":"user1","token":"tok"},"method":"ReqUnSubscribe",)"
       R"("params":{"marketType":101,"categoryType":2,"subscribeDataType":14,"securityCode":")" +
           std::string(32, 'C') + R"("}})"},
      {"factor subscription",
       [&] { return request_.SendSubFactorRequest(9, factor, session_, "ReqSubFactor"); },
       R"({"headers":{"id":9,"userName":"user1","token":"tok","factor_type":"type a",)"
       R"("factor_sub_type":"sub","factor_name":"name"},"method":"ReqSubFactor","params":{}})"},
      {"code table",
       [&] { return request_.SendCodelistRequest(9, "600000|101,000001|102", session_); },
       R"({"headers":{"id":9,"userName":"user1","token":"tok"},"method":"ReqGetCodeTableList",)"
       R"("params":{"Security":"600000|101,000001|102"}})"},
      {"code table complete", [&] { return request_.SendCompleteNotice(9, session_); },
       R"({"headers":{"id":9,"userName":"user1","token":"tok"},)"
       R"("method":"ReqGetCodelistComplete"})"},
      {"password change, logged-on user's name",
       [&] { return request_.SendUpadatePasswordRequest(9, password, session_); },
       R"({"headers":{"id":9,"userName":"user1","token":"tok"},"method":"ReqUpdatePassword",)"
       R"("params":{"user_name":"user1","old_password":"old","new_password":"new"}})"},
  };
  // All cases share one session and run in order, so each Sent reads the next frame; SCOPED_TRACE
  // names the failing case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Sent(c.send), c.text);
  }
}

// A cached request goes again with its first id, its kind from the flags.
TEST_F(PushSendRequestTest, CachedRequestsKeepTheirIdAndKind) {
  session_->SetToken("tok");
  ozm::tevn::SubscribeItem item{};
  item.market_type = 102;
  item.flag = 1;
  Put(item.security_code, "000001");
  // A cached entry holds the raw bytes of its item; the subscribe and factor flags decide which
  // request shape those bytes are written as.
  CacheSubscribe unsubscribe;
  unsubscribe.subscribe = false;
  unsubscribe.request_id = 41;
  // Copies the struct's bytes into the cache; categoryType reads 0 in the expected text because
  // item was zero-initialised.
  std::memcpy(unsubscribe.item, &item, sizeof(item));

  ozm::tevn::SubFactorItem factor{};
  Put(factor.factor_type, "t");
  Put(factor.factor_sub_type, "s");
  Put(factor.factor_name, "n");
  CacheSubscribe factor_cache;
  factor_cache.factor = true;
  factor_cache.request_id = 42;
  std::memcpy(factor_cache.item, &factor, sizeof(factor));
  // The copy keeps id 42 and the factor flag; only clearing subscribe turns ReqSubFactor into
  // ReqUnSubFactor.
  CacheSubscribe factor_off = factor_cache;
  factor_off.subscribe = false;

  // The cached id 41 is sent as given, not a new one.
  EXPECT_EQ(Sent([&] { return request_.SendSubRequest(unsubscribe, session_); }),
            R"({"headers":{"id":41,"userName":"user1","token":"tok"},"method":"ReqUnSubscribe",)"
            R"("params":{"marketType":102,"categoryType":0,"subscribeDataType":1,)"
            R"("securityCode":"000001"}})");
  const std::string factor_headers =
      R"("userName":"user1","token":"tok","factor_type":"t","factor_sub_type":"s",)"
      R"("factor_name":"n"})";
  EXPECT_EQ(
      Sent([&] { return request_.SendSubRequest(factor_cache, session_); }),
      R"({"headers":{"id":42,)" + factor_headers + R"(,"method":"ReqSubFactor","params":{}})");
  EXPECT_EQ(
      Sent([&] { return request_.SendSubRequest(factor_off, session_); }),
      R"({"headers":{"id":42,)" + factor_headers + R"(,"method":"ReqUnSubFactor","params":{}})");
}

TEST_F(PushSendRequestTest, RefusedWhileDisconnectedLogsTheLogonOnly) {
  // With the status set to disconnected, each call returns false and no frame reaches the gateway.
  session_->SetStatus(ozm::tevn::kSessionDisconnected);
  EXPECT_FALSE(request_.SendLogonRequest(1, session_));
  EXPECT_FALSE(request_.SendLogonRequest(2, session_));
  EXPECT_FALSE(request_.SendCompleteNotice(3, session_));
  // Two failed logons give a single line under this code, and the complete notice adds none.
  const auto lines = log_.WithCode(20600);
  ASSERT_EQ(lines.size(), 1u);  // The rate gate lets one through.
  EXPECT_EQ(lines[0].text, "PushImpl send logon request failed!");
  EXPECT_EQ(lines[0].module, "PushSendRequest");
  EXPECT_EQ(lines[0].level, wug::log::kError);
  EXPECT_TRUE(gateway_.Messages().empty());
}

TEST(InterfaceListTest, OrderedByAddressTextLaterEntryWins) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> entries;
    bool skip_loopback;
    std::string list;
  } const cases[] = {
      {{}, false, ""},
      {{{"192.168.1.2", "aa:aa:aa:aa:aa:aa"}, {"10.0.0.5", "bb:bb:bb:bb:bb:bb"}},
       false,
       "bb:bb:bb:bb:bb:bb,aa:aa:aa:aa:aa:aa"},
      {{{"192.168.1.9", "09:09:09:09:09:09"}, {"192.168.1.10", "10:10:10:10:10:10"}},
       false,
       "10:10:10:10:10:10,09:09:09:09:09:09"},
      {{{"10.0.0.1", "01:01:01:01:01:01"}, {"10.0.0.1", "02:02:02:02:02:02"}},
       false,
       "02:02:02:02:02:02"},
      {{{"127.0.0.1", "00:00:00:00:00:00"}, {"10.0.0.2", ""}, {"10.0.0.3", "cc:cc:cc:cc:cc:cc"}},
       false,
       ",cc:cc:cc:cc:cc:cc,00:00:00:00:00:00"},
      {{{"127.0.0.1", "00:00:00:00:00:00"}, {"10.0.0.3", "cc:cc:cc:cc:cc:cc"}},
       true,
       "cc:cc:cc:cc:cc:cc"},
      {{{"127.0.0.1", "00:00:00:00:00:00"}}, true, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ozm::tevn::JoinHardwareAddresses(c.entries, c.skip_loopback), c.list);
  }
  // This host: at most 16 interfaces, every hardware text empty or 17 long.
  const auto here = ozm::tevn::ListInterfaces();
  EXPECT_LE(here.size(), 16u);
  for (const auto& entry : here) {
    EXPECT_TRUE(entry.second.empty() || entry.second.size() == 17u) << entry.second;
  }
}

}  // namespace
}  // namespace wss_test
