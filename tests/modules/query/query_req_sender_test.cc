/*
 * Checks the frames QueryReqSender writes against byte strings assembled by hand from Header,
 * Text, Le and Zeros, which fixes every field's width, order and little-endian encoding. The
 * fixture attaches a FakeEndpoint to a Session marked logged on. After each writer call, Sent
 * takes the one recorded frame and clears the endpoint for the next case. Other tests cover the
 * status that blocks queries, a refusing endpoint, missing third-info parameters, and HandRetry
 * rebuilding a request from the CachaImpl singleton cache.
 */
#include "modules/query/query_req_sender.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "modules/query/cacha_impl.h"
#include "modules/query/query_test_support.h"

namespace {

using namespace query_test;
using ozm::modules::query::CachaImpl;
using ozm::modules::query::QueryReqSender;
using ozm::modules::query::ReqDefault;
using ozm::modules::query::ReqKline;
using ozm::modules::query::ReqQueryFactor;
using ozm::modules::query::ReqQueryThirdInfoDefualt;
using ozm::modules::query::Session;

ReqDefault Default(const std::string& code, uint8_t market, uint16_t level = 0) {
  ReqDefault req{};
  // The copy is capped at the field's size. The zero-initialized request leaves shorter codes
  // null-padded, and a code as long as the field gets no terminator.
  std::memcpy(req.security_code, code.data(), std::min(code.size(), sizeof(req.security_code)));
  req.market = market;
  req.future_arg = level;
  req.date = 20240102;
  req.begin_time = 93000000;
  req.end_time = 150000000;
  req.task_id = 1;
  return req;
}

ReqKline Kline(uint32_t begin, uint32_t end) {
  ReqKline req{};
  std::memcpy(req.security_code, "600000", 6);
  req.market = 101;
  req.cq_flag = 1;
  req.cq_date = 20230101;
  req.qj_flag = 7;
  req.cyc_type = 2;
  req.cyc_param = 3;
  req.auto_complete = 1;
  req.begin_date = 20240101;
  req.end_date = 20240131;
  req.begin_time = begin;
  req.end_time = end;
  return req;
}

ReqQueryFactor Factor() {
  ReqQueryFactor req{};
  std::memcpy(req.factor_type, "alpha", 5);
  std::memcpy(req.factor_sub_type, "beta", 4);
  std::memcpy(req.factor_name, "gamma", 5);
  req.begin_date = 20240101;
  req.end_date = 20240102;
  req.begin_time = 930;
  req.end_time = 1500;
  return req;
}

class QueryReqSenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pool is set up before any message is built. The logged-on status is what lets query
    // writers send: with only the connected status they return -93 in a later test.
    ozm::modules::query::MemoryPool::Init();
    session_.Attach(&endpoint_);
    session_.set_status(ozm::modules::kStatusLoggedOn);
  }
  // The one frame a writer sent.
  std::string Sent() {
    const auto sent = endpoint_.Sent();
    // Exactly one frame per writer call is expected. Clearing keeps each case's frame apart from
    // the next, and an empty record yields an empty string, so the comparison fails with the case
    // name instead of crashing.
    EXPECT_EQ(sent.size(), 1u);
    endpoint_.sent.clear();
    return sent.empty() ? std::string() : sent.back();
  }

  FakeEndpoint endpoint_;
  Session session_;
  QueryReqSender sender_{1};
};

// Each request kind against the bytes its layout gives, written by hand.
TEST_F(QueryReqSenderTest, WritesEveryFrameByteForByte) {
  // The third-info writer builds its JSON body from the parameters cached under 77001. As the
  // expected string shows, function_id becomes a top-level field and the other pair becomes an
  // entry of item.
  CachaImpl::GetInstance()->SetThirdInfoParam(77001, "function_id", "F1");
  CachaImpl::GetInstance()->SetThirdInfoParam(77001, "a", "b");
  const std::string json = R"({"function_id":"F1","item":[{"key":"a","value":"b"}]})";
  // Thirty letters plus ".cffex" make 36 characters, so the 32-byte code field of the future-tick
  // frame keeps the letters and ".c". Its body is 32+2+4+4+4 = 46 bytes.
  const std::string long_code(30, 'A');

  // Header body lengths are the sums of field widths, for example snapshot 38+4+4+4 = 50 and kline
  // 69. The kline cases show the begin field choosing the time form: 93000000 becomes 930 and
  // 150000000 becomes 1500, while a begin of 930 leaves an end of 150000000 unchanged. Factor
  // requests go out as 10206 whatever type is passed, and the internal code-table request carries
  // id 0.
  const struct {
    const char* name;
    std::function<int()> write;
    std::string bytes;
  } cases[] = {
      {"logon",
       [&] {
         sender_.Logon(session_, "u1", "p1", 10, 0, 1);
         return 0;
       },
       "\x01\x99\x02" + Zeros(8) + "\x67" + Zeros(3) + std::string("\x01\x00\x10\x27\x00\x00", 6) +
           "u1" + Zeros(30) + "p1" + Zeros(62) + Zeros(1)},
      {"heartbeat",
       [&] {
         // Heartbeat and logout frames are bare headers with id 0 and no body.
         sender_.SendHBMsg(session_);
         return 0;
       },
       Header(1, 666, 0, 0)},
      {"logout",
       [&] {
         sender_.LogoutReq(session_);
         return 0;
       },
       Header(1, 667, 0, 0)},
      {"snapshot", [&] { return sender_.QueryUnionReq(Default("600000", 101), 100, session_, 5); },
       Header(1, 100, 5, 50) + Text("600000.sh", 38) + Le(20240102, 4) + Le(93000000, 4) +
           Le(150000000, 4)},
      {"tick order",
       [&] { return sender_.QueryUnionReq(Default("000001", 102), 107, session_, 6); },
       Header(1, 107, 6, 50) + Text("000001.sz", 38) + Le(20240102, 4) + Le(93000000, 4) +
           Le(150000000, 4)},
      {"kline ms form",
       [&] { return sender_.QueryKline(Kline(93000000, 150000000), 10009, session_, 7); },
       Header(1, 10009, 7, 69) + Text("600000.sh", 38) + Le(1, 1) + Le(20230101, 4) + Le(7, 4) +
           Le(2, 1) + Le(3, 4) + Le(1, 1) + Le(20240101, 4) + Le(20240131, 4) + Le(930, 4) +
           Le(1500, 4)},
      {"kline minute form",
       [&] { return sender_.QueryKline(Kline(930, 1500), 10000, session_, 8); },
       Header(1, 10000, 8, 69) + Text("600000.sh", 38) + Le(1, 1) + Le(20230101, 4) + Le(7, 4) +
           Le(2, 1) + Le(3, 4) + Le(1, 1) + Le(20240101, 4) + Le(20240131, 4) + Le(930, 4) +
           Le(1500, 4)},
      {"kline begin decides",
       [&] { return sender_.QueryKline(Kline(930, 150000000), 10013, session_, 9); },
       Header(1, 10013, 9, 69) + Text("600000.sh", 38) + Le(1, 1) + Le(20230101, 4) + Le(7, 4) +
           Le(2, 1) + Le(3, 4) + Le(1, 1) + Le(20240101, 4) + Le(20240131, 4) + Le(930, 4) +
           Le(150000000, 4)},
      {"future tick cut to 32",
       [&] { return sender_.QueryFutureTickReq(Default(long_code, 4, 2), 10205, session_, 10); },
       Header(1, 10205, 10, 46) + Text(long_code + ".cffex", 32) + Le(2, 2) + Le(20240102, 4) +
           Le(93000000, 4) + Le(150000000, 4)},
      {"code table", [&] { return sender_.QueryCodeTableReq(10200, session_, 11, false); },
       Header(1, 10200, 11, 0)},
      {"code table internal", [&] { return sender_.QueryCodeTableReq(10200, session_, 12, true); },
       Header(1, 10200, 0, 0)},
      {"stock info", [&] { return sender_.QueryStockInfoReq("600000.sh", 10203, session_, 13); },
       Header(1, 10203, 13, 38) + Text("600000.sh", 38)},
      {"ex factor", [&] { return sender_.QueryExFactorTableReq("000001.sz", 10204, session_, 14); },
       Header(1, 10204, 14, 38) + Text("000001.sz", 38)},
      {"factor whatever type", [&] { return sender_.QueryFactorReq(Factor(), 100, session_, 15); },
       Header(1, 10206, 15, 208) + Text("alpha", 64) + Text("beta", 64) + Text("gamma", 64) +
           Le(20240101, 4) + Le(20240102, 4) + Le(930, 4) + Le(1500, 4)},
      {"third info",
       [&] {
         // Unlike the other frames, this one carries 2 in its version byte, and its body length is
         // that of the JSON text.
         return sender_.QueryThirdInfo(ReqQueryThirdInfoDefualt{77001, 3}, 10210, session_, 16);
       },
       Header(2, 10210, 16, static_cast<uint32_t>(json.size())) + json},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.write(), 0) << c.name;
    EXPECT_EQ(Hex(Sent()), Hex(c.bytes)) << c.name;
  }
}

TEST_F(QueryReqSenderTest, QueriesNeedTheLogonWhileTheLogonGoesOutConnected) {
  // Connected but not logged on, every query writer returns -93 and the heartbeat sends nothing,
  // yet Logon still sends its frame.
  session_.set_status(ozm::modules::kStatusConnected);
  EXPECT_EQ(sender_.QueryUnionReq(Default("600000", 101), 100, session_, 1), -93);
  EXPECT_EQ(sender_.QueryKline(Kline(930, 1500), 10000, session_, 2), -93);
  EXPECT_EQ(sender_.QueryCodeTableReq(10200, session_, 3, false), -93);
  EXPECT_EQ(sender_.QueryFactorReq(Factor(), 10206, session_, 4), -93);
  sender_.SendHBMsg(session_);
  EXPECT_TRUE(endpoint_.Sent().empty());
  sender_.Logon(session_, "u", "p", 10, 0, 1);
  EXPECT_EQ(endpoint_.Sent().size(), 1u);
}

TEST_F(QueryReqSenderTest, RefusedSendsAndMissingThirdInfoParametersHaveTheirCodes) {
  // No parameters are cached under -424242, so the writer returns -86 without sending. When the
  // endpoint then refuses, SendMsgBlock returns -1, the writers report -95, and nothing is
  // recorded.
  EXPECT_EQ(sender_.QueryThirdInfo(ReqQueryThirdInfoDefualt{-424242, 1}, 10210, session_, 1), -86);
  endpoint_.refuse = true;
  EXPECT_EQ(sender_.QueryUnionReq(Default("600000", 101), 108, session_, 2), -95);
  EXPECT_EQ(sender_.QueryStockInfoReq("600000.sh", 10203, session_, 3), -95);
  EXPECT_TRUE(endpoint_.Sent().empty());
}

// HandRetry rebuilds from the cache and sends under the same id; a request no
// longer cached, or a type without a writer, sends nothing.
TEST_F(QueryReqSenderTest, HandRetrySendsTheCachedRequestAgainUnderItsId) {
  CachaImpl* cache = CachaImpl::GetInstance();
  const uint64_t kline_id = 900001;
  const ReqKline kline = Kline(93000000, 150000000);
  // The request is cached under its type and id before the first send. HandRetry finds it by that
  // same pair and must produce an identical frame, id included.
  cache->CacheQueryReq(kline, 10009, kline_id, {}, nullptr);
  sender_.QueryKline(kline, 10009, session_, kline_id);
  const std::string first = Sent();
  sender_.HandRetry(kline_id, 10009, session_);
  EXPECT_EQ(Hex(Sent()), Hex(first));

  const uint64_t future_id = 900002;
  const ReqDefault future = Default("IF2401", 4, 1);
  cache->CacheQueryReq(future, 10205, future_id, {}, nullptr);
  sender_.QueryFutureTickReq(future, 10205, session_, future_id);
  const std::string future_first = Sent();
  sender_.HandRetry(future_id, 10205, session_);
  EXPECT_EQ(Hex(Sent()), Hex(future_first));

  // After deletion, a retry for the entry sends nothing. Type 10005 has no writer, so a retry
  // under it sends nothing even though the future request is still cached.
  cache->DelReqById(kline_id, 10009);
  sender_.HandRetry(kline_id, 10009, session_);
  sender_.HandRetry(future_id, 10005, session_);
  EXPECT_TRUE(endpoint_.Sent().empty());
  // The cache is a process-wide singleton, so the test removes what it added.
  cache->DelReqById(future_id, 10205);
}

}  // namespace
