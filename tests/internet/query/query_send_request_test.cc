// The seven query messages, byte for byte as the gateway's query path gets
// them.
#include "internet/query/query_send_request.h"

#include <cstring>
#include <string>
#include <vector>

#include "internet/core/wire_conventions.h"
#include "internet/query/query_fixture.h"

namespace query_test {
namespace {

using ozm::tevn::QuerySendRequest;

ozm::tevn::ReqKline Kline(const std::string& code) {
  ozm::tevn::ReqKline req{};
  // Copies at most 32 bytes and adds no NUL. Shorter codes stay terminated by the zeroed rest of
  // req{}.
  std::memcpy(req.security_code, code.data(), std::min<size_t>(code.size(), 32));
  req.market_type = 101;
  req.cq_flag = 0;
  req.auto_complete = 1;
  req.period_type = 10000;
  req.begin_date = 20240102;
  req.end_date = 20240102;
  req.begin_time = 930;
  req.end_time = 1500;
  return req;
}

class QuerySendRequestTest : public QueryLinkTest {
 protected:
  // Waits for n requests, then returns the text of every request the peer holds, which can be more
  // than n.
  std::vector<std::string> Sent(size_t n) {
    EXPECT_TRUE(peer_.WaitForRequests(n, 30s));
    std::vector<std::string> texts;
    for (const auto& request : peer_.Requests()) texts.push_back(request.text);
    return texts;
  }
};

TEST_F(QuerySendRequestTest, AllSevenMethodsByteForByte) {
  QuerySendRequest writer;
  // Each send takes its id from the caller, here 1 to 9 in call order; the expected list at 337
  // follows that order.
  ASSERT_TRUE(writer.SendKlineRequest(1, Kline("600000"), session_));

  ozm::tevn::ReqSnapshot snapshot{};
  std::strcpy(snapshot.security_code, "000001");
  snapshot.market_type = 102;
  snapshot.date = 20240102;
  snapshot.begin_time = 0;
  snapshot.end_time = 150000000;
  ASSERT_TRUE(writer.SendSnapshotRequest(2, snapshot, session_));

  ozm::tevn::ReqFactor factor{};
  std::strcpy(factor.factor_type, "t\"q");
  std::strcpy(factor.factor_sub_type, "s\\b");
  std::strcpy(factor.factor_name, "n\x01");
  factor.begin_date = 20240101;
  factor.end_date = 20240131;
  factor.begin_time = 0;
  factor.end_time = 235959000;
  // The reserved bytes never appear in the expected ReqGetFactor text.
  std::memset(factor.reserved, 'x', sizeof(factor.reserved));
  ASSERT_TRUE(writer.SendFactorRequest(3, factor, session_));

  ASSERT_TRUE(writer.SendExFactorRequest(4, "600000", session_));
  // The pack list goes out unchanged as the string value of pack_num.
  ASSERT_TRUE(writer.SendRecoveryRequest(5, "3,5,9", session_));
  ASSERT_TRUE(writer.SendCompleteNotice(6, session_));
  QuerySendRequest::Params params{{"function_id", "F1"}, {"a", "1"}};
  // function_id becomes a top-level field, and the remaining pairs become the item list of
  // key/value objects.
  ASSERT_TRUE(writer.SendThirdInfoRequest(7, params, session_));
  QuerySendRequest::Params only{{"function_id", "F2"}};
  ASSERT_TRUE(writer.SendThirdInfoRequest(8, only, session_));
  QuerySendRequest::Params none;
  ASSERT_TRUE(writer.SendThirdInfoRequest(9, none, session_));
  // The call leaves a function_id key in the caller's empty map, and "function_id":"" is written
  // for id 9.
  EXPECT_EQ(none.count("function_id"), 1u);

  // The header tail shared by every expected message: user and token from the session settings.
  const std::string h = R"("userName":"u1","token":"tok"},)";
  const std::vector<std::string> expected = {
      R"({"headers":{"id":1,)" + h +
          R"("method":"ReqGetKline","params":{"security_code":"600000","market_type":101,"cq_flag":0,"auto_complete":1,"period_type":10000,"begin_date":20240102,"end_date":20240102,"begin_time":930,"end_time":1500}})",
      R"({"headers":{"id":2,)" + h +
          R"("method":"ReqGetSnapshot","params":{"security_code":"000001","market_type":102,"date":20240102,"begin_time":0,"end_time":150000000}})",
      R"({"headers":{"id":3,)" + h +
          R"("method":"ReqGetFactor","params":{"factor_type":"t\"q","factor_sub_type":"s\\b","factor_name":"n\u0001","begin_date":20240101,"end_date":20240131,"begin_time":0,"end_time":235959000}})",
      R"({"headers":{"id":4,)" + h +
          R"("method":"ReqGetExFactor","params":{"security_code":"600000"}})",
      R"({"headers":{"id":5,)" + h + R"("method":"ReqGetPackage","params":{"pack_num":"3,5,9"}})",
      R"({"headers":{"id":6,)" + h + R"("method":"ReqGetComplete"})",
      R"({"headers":{"id":7,)" + h +
          R"("method":"ReqGetThirdInfo","function_id":"F1","item":[{"key":"a","value":"1"}]})",
      R"({"headers":{"id":8,)" + h + R"("method":"ReqGetThirdInfo","function_id":"F2","item":[]})",
      R"({"headers":{"id":9,)" + h + R"("method":"ReqGetThirdInfo","function_id":"","item":[]})",
  };
  const std::vector<std::string> sent = Sent(expected.size());
  ASSERT_EQ(sent.size(), expected.size());
  // Compared in send order, one message per call.
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(sent[i], expected[i]);
}

TEST_F(QuerySendRequestTest, FullWidthCodeAndEmptyUserAndToken) {
  ozm::tevn::SessionCfg cfg = session_->GetCfg();
  cfg.username.clear();
  cfg.token.clear();
  ASSERT_TRUE(session_->Init(cfg));  // an initialised link only takes the settings
  QuerySendRequest writer;
  const std::string code(32, '7');
  // A code of exactly 32 characters, with no NUL inside the 32 bytes.
  ASSERT_TRUE(writer.SendKlineRequest(1, Kline(code), session_));
  char ex_code[40];
  std::memset(ex_code, 'E', sizeof(ex_code));  // no NUL within 32 characters
  ASSERT_TRUE(writer.SendExFactorRequest(2, ex_code, session_));
  const std::vector<std::string> sent = Sent(2);
  // Empty user and token are still written, as empty strings.
  EXPECT_EQ(
      sent[0],
      R"({"headers":{"id":1,"userName":"","token":""},"method":"ReqGetKline","params":{"security_code":")" +
          code +
          R"(","market_type":101,"cq_flag":0,"auto_complete":1,"period_type":10000,"begin_date":20240102,"end_date":20240102,"begin_time":930,"end_time":1500}})");
  EXPECT_EQ(
      sent[1],
      R"({"headers":{"id":2,"userName":"","token":""},"method":"ReqGetExFactor","params":{"security_code":")" +
          std::string(32, 'E') + R"("}})");
}

TEST_F(QuerySendRequestTest, ResendByKindAndNothingWhileDisconnected) {
  QuerySendRequest writer;
  ozm::tevn::QueryRequestCache cache(1);
  // One entry holds a K-line request and the other a bare int64_t, so SendRequest is tried with
  // both kinds.
  cache.AddRequest(1, Kline("600000"));
  cache.AddRequest(2, int64_t{77});
  ozm::tevn::CacheQueryReq kline;
  ozm::tevn::CacheQueryReq third;
  ASSERT_TRUE(cache.GetRequest(1, kline));
  ASSERT_TRUE(cache.GetRequest(2, third));
  // SendRequest picks the message by the kind the cache entry holds. The K-line entry goes out as
  // ReqGetKline.
  ASSERT_TRUE(writer.SendRequest(1, kline, session_));
  // The int64_t entry returns false and sends nothing; the single message checked at 393 is the
  // K-line.
  EXPECT_FALSE(writer.SendRequest(2, third, session_));
  const std::vector<std::string> sent = Sent(1);
  EXPECT_NE(sent[0].find(R"("method":"ReqGetKline")"), std::string::npos);

  session_->SetStatus(ozm::tevn::kSessionDisconnected);
  // While the session is disconnected, and then exited, every send returns false.
  EXPECT_FALSE(writer.SendRequest(1, kline, session_));
  EXPECT_FALSE(writer.SendCompleteNotice(3, session_));
  session_->SetStatus(ozm::tevn::kSessionExit);
  QuerySendRequest::Params params{{"function_id", "F"}};
  EXPECT_FALSE(writer.SendThirdInfoRequest(4, params, session_));
  std::this_thread::sleep_for(50ms);  // nothing may arrive; there is no event to wait for
  // Only the K-line request from 390 ever reached the peer.
  EXPECT_EQ(peer_.Requests().size(), 1u);
}

}  // namespace
}  // namespace query_test

namespace query_test {
namespace {

TEST_F(QuerySendRequestTest, PeerAnswersFromItsScriptPlainOrCompressed) {
  sim::WssQueryPeer::Pack first;
  first.tag = "11000";
  first.pack_num = 2;
  first.all_pack_num = 2;
  first.data = R"(["a"])";
  sim::WssQueryPeer::Pack second = first;
  second.pack_num = 1;
  second.compressed = true;
  second.status = -91;
  // Each Script call supplies the answer to one later request of that method, in order: this list
  // answers the first ReqGetSnapshot, and the empty list leaves the second unanswered.
  peer_.Script("ReqGetSnapshot", {first, second, first});
  peer_.Script("ReqGetSnapshot", {});  // the next one stays unanswered
  ozm::tevn::QuerySendRequest writer;
  ozm::tevn::ReqSnapshot req{};
  ASSERT_TRUE(writer.SendSnapshotRequest(41, req, session_));
  ASSERT_TRUE(handler_->WaitForMessages(3));
  const auto messages = handler_->messages();
  // Plain packs arrive as the bare document the peer builds for the request id.
  EXPECT_EQ(messages[0], sim::WssQueryPeer::Document(41, first));
  EXPECT_EQ(messages[2], messages[0]);
  ASSERT_FALSE(messages[1].empty());
  // A compressed frame starts with 'Y'.
  EXPECT_EQ(messages[1][0], 'Y');
  std::string plain;
  ASSERT_TRUE(ozm::tevn::UnpackFrame(messages[1].data(), messages[1].size(), false,
                                     [&](const char* d, size_t n) { plain.assign(d, n); }));
  // The compressed pack unpacks to the same document layout, carrying its own pack_num 1 and its
  // status -91.
  EXPECT_EQ(
      plain,
      R"({"headers":{"id":41,"tag":"11000","pack_num":1,"all_pack_num":2},"status":-91,"data":["a"]})");
  ASSERT_TRUE(writer.SendSnapshotRequest(42, req, session_));
  ASSERT_TRUE(peer_.WaitForRequests(2, 30s));
  std::this_thread::sleep_for(50ms);
  // Request 42 matched the empty script, so no fourth message came.
  EXPECT_EQ(handler_->messages().size(), 3u);
}

}  // namespace
}  // namespace query_test
