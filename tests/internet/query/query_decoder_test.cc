// The decoder fed answer documents: packs joined and delivered once, the
// status check, the control answers, and the end-once rule under a race.
#include "internet/query/query_decoder.h"

#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/json_nesting.h"
#include "common/time_scale.h"
#include "internet/query/query_fixture.h"

namespace query_test {
namespace {

using ozm::tevn::CacheSpi;
using ozm::tevn::QueryDecoder;

// A k-line row as the answer carries it, nine comma-separated fields; the first test expects its
// volume field 12300 to arrive as 123 and its value field 4567800000 as 45678.
constexpr const char* kKlineRow = "600000,101,202401020931,1000,1100,900,1050,12300,4567800000";

// Builds a k-line request for one trading day, from 930 to 1500, with period 10000. The stored
// request supplies the period that the k-line callback reports, and the data_type of an empty
// status.
ozm::tevn::ReqKline Kline(uint8_t auto_complete = 1) {
  ozm::tevn::ReqKline req{};
  std::strcpy(req.security_code, "600000");
  req.market_type = 101;
  req.auto_complete = auto_complete;
  req.period_type = 10000;
  req.begin_date = req.end_date = 20240102;
  req.begin_time = 930;
  req.end_time = 1500;
  return req;
}

// A snapshot request for code 000001 on market 102. The status tests expect both values back in
// each status, so statuses take their market and code from this stored request.
ozm::tevn::ReqSnapshot Snapshot() {
  ozm::tevn::ReqSnapshot req{};
  std::strcpy(req.security_code, "000001");
  req.market_type = 102;
  req.date = 20240102;
  return req;
}

// A snapshot row for the given code. The race test uses two codes so that its two packs differ.
std::string SnapshotRow(const std::string& code) {
  return code + ",102,93000000,T111,1,2,3,4,5,6,1|2,3|4,5|6,7|8,7,8,9,10,11,12";
}

// Each test gets a fresh decoder on the fixture's live session, with new caches and registry.
// TearDown checks that every pool block taken during the test has been given back.
class QueryDecoderTest : public QueryLinkTest {
 protected:
  void SetUp() override {
    QueryLinkTest::SetUp();
    parts_ = MakeParts();
    reconnect_event_ = std::make_shared<AutoResetEvent>();
    decoder_ = std::make_unique<QueryDecoder>(session_, parts_, reconnect_event_);
    // Init must return 0, or the test stops before it feeds anything.
    ASSERT_EQ(decoder_->Init(0, 819200), 0);
  }
  void TearDown() override {
    // The decoder is released first, then both caches, then the link. Outstanding is read only
    // after all of them have let go of their blocks.
    decoder_->Release();
    parts_.response_cache->Release();
    parts_.request_cache->Release();
    QueryLinkTest::TearDown();
    EXPECT_EQ(Outstanding(), 0u) << "every pool block is back";
  }

  // Hands a peer-built answer to HandleMessage on the calling thread, so the callbacks have run by
  // the time it returns. Each temporary Document text lives to the end of its full expression, so
  // the pointer stays valid during ParseAnswer. A refused parse fails the test with the decoder's
  // reason.
  void Feed(uint64_t id, const sim::WssQueryPeer::Pack& pack) {
    std::string error;
    auto doc = QueryDecoder::ParseAnswer(sim::WssQueryPeer::Document(id, pack).c_str(),
                                         sim::WssQueryPeer::Document(id, pack).size(), error);
    ASSERT_TRUE(doc) << error;
    decoder_->HandleMessage(*doc);
  }
  // For answers the peer's Document does not build, such as one without headers.
  void FeedText(const std::string& text) {
    std::string error;
    auto doc = QueryDecoder::ParseAnswer(text.data(), text.size(), error);
    ASSERT_TRUE(doc) << error;
    decoder_->HandleMessage(*doc);
  }
  // Status defaults to 0, which is an ordinary data pack. The EmptyAndVud test clears with_status
  // afterwards to send a pack with no status member.
  static sim::WssQueryPeer::Pack P(const std::string& tag, uint32_t pack, uint32_t all,
                                   const std::string& data, int32_t status = 0) {
    sim::WssQueryPeer::Pack p;
    p.tag = tag;
    p.pack_num = pack;
    p.all_pack_num = all;
    p.data = data;
    p.status = status;
    return p;
  }
  // Makes the request asynchronous by registering its callback. It also adds one to the in-flight
  // Counter, which the first test expects to drop by one when the request ends.
  void Async(uint64_t id, ozm::tevn::QueryRequestType type, void* spi) {
    parts_.cache_spi_control->AddSpi(id, CacheSpi{type, spi});
    ozm::tevn::Counter::GetInstance()++;
  }
  // Counts the requests of one method that the peer has received over the link.
  size_t Sent(const std::string& method) {
    size_t n = 0;
    for (const auto& r : peer_.Requests()) n += r.method == method ? 1 : 0;
    return n;
  }

  ozm::tevn::QueryChannelParts parts_;
  std::shared_ptr<AutoResetEvent> reconnect_event_;
  std::unique_ptr<QueryDecoder> decoder_;
  RecordingSpi spi_;
};

// Packs 2 and 3 arrive before pack 1. Nothing is delivered until all three are in, and the rows
// then come in pack order.
TEST_F(QueryDecoderTest, PacksInAnyOrderGiveOneDeliveryAndOneCompleteNotice) {
  parts_.request_cache->AddRequest(1, Kline());
  Async(1, ozm::tevn::kQueryKline, static_cast<ozm::tevn::IKlineSpi*>(&spi_));
  // Read after Async's increment, so the expected value after the end is in_flight - 1.
  const uint32_t in_flight = ozm::tevn::Counter::GetInstance().count();
  const std::string row2 = "600000,101,202401020932,1,1,1,1,200,0";
  const std::string row3 = "600000,101,202401020933,1,1,1,1,300,0";
  Feed(1, P("10000", 2, 3, "[\"" + row2 + "\"]"));
  Feed(1, P("10000", 3, 3, "[\"" + row3 + "\"]"));
  EXPECT_EQ(spi_.data_calls(), 0);
  // Pack 1 completes the set of three, which gives the single delivery.
  Feed(1, P("10000", 1, 3, std::string("[\"") + kKlineRow + "\"]"));
  ASSERT_EQ(spi_.data_calls(), 1);
  const auto klines = spi_.klines();
  ASSERT_EQ(klines.size(), 3u);
  // kKlineRow came in pack 1, so it is the first record even though it arrived last.
  EXPECT_EQ(+klines[0].volume_trade, 123);
  EXPECT_EQ(+klines[0].value_trade, 45678);
  EXPECT_EQ(+klines[0].orig_time, 0);
  EXPECT_EQ(+klines[1].volume_trade, 2);
  EXPECT_EQ(+klines[2].volume_trade, 3);
  EXPECT_EQ(spi_.period(), 10000);
  // A late duplicate is a lost pack for an ended request.
  Feed(1, P("10000", 1, 3, std::string("[\"") + kKlineRow + "\"]"));
  EXPECT_EQ(spi_.data_calls(), 1);
  // The completion notice goes to the peer through the session on its own path, so the test waits
  // for the peer to see it.
  ASSERT_TRUE(peer_.WaitForRequests(1, 30s, "ReqGetComplete"));
  std::this_thread::sleep_for(50ms);  // a second notice would arrive by now
  EXPECT_EQ(Sent("ReqGetComplete"), 1u);
  // The headers carry the request id and the fixture's user and token.
  EXPECT_EQ(peer_.Requests()[0].text,
            R"({"headers":{"id":1,"userName":"u1","token":"tok"},"method":"ReqGetComplete"})");
  EXPECT_FALSE(parts_.request_cache->IdExist(1));
  EXPECT_EQ(parts_.response_cache->size(), 0u);
  EXPECT_EQ(ozm::tevn::Counter::GetInstance().count(), in_flight - 1);
}

// The server statuses here end the request with a client status and a log line. The statuses
// handled afterwards neither end the request nor call back.
TEST_F(QueryDecoderTest, StatusAnswersEndWithClientStatuses) {
  struct Case {
    int32_t server_status;
    int32_t code;
    const char* text;
    uint16_t length;
    uint32_t log_code;
    const char* log_text;
  };
  // The server status -90 becomes client -96 and -83 becomes -90. msg_len counts the terminating
  // NUL: the first text has 52 characters and the expected length is 53, and "Non Work Time" has
  // 13 characters and gives 14.
  const Case cases[] = {
      {-90, -96, "Your account is unauthorized to query this data type", 53, 20818,
       "Request id <1> Status:  Your account is unauthorized to query this data type"},
      {-83, -90, "Non Work Time", 14, 20819,
       "Request id <2>, The query is only allowed during [00::00:00-09:00:00],[16:00:00-23:59:59]"},
  };
  uint64_t id = 0;
  for (const Case& c : cases) {
    // Each case uses a new id on the same spi, so the statuses accumulate.
    ++id;
    parts_.request_cache->AddRequest(id, Snapshot());
    Async(id, ozm::tevn::kQuerySnapshot, static_cast<ozm::tevn::ISnapshotSpi*>(&spi_));
    // An unknown tag still goes through the status check.
    Feed(id, P(id == 1 ? "nosuchtag" : "11000", 1, 1, "", c.server_status));
    const auto statuses = spi_.statuses();
    // One status per case so far, so the count equals id.
    ASSERT_EQ(statuses.size(), id);
    const SeenStatus& s = statuses.back();
    // The snapshot status carries data_type 0, while market and code are copied from the stored
    // Snapshot request.
    EXPECT_EQ(s.data_type, 0);
    EXPECT_EQ(s.market, 102);
    EXPECT_EQ(s.code, "000001");
    EXPECT_EQ(s.error_code, c.code);
    EXPECT_EQ(s.msg_len, c.length);
    EXPECT_EQ(s.msg, c.text);
    // Exactly one log line per case under the case's code.
    const auto lines = log_.WithCode(c.log_code);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, c.log_text);
    // A second status for the ended request changes nothing.
    Feed(id, P("11000", 1, 1, "", c.server_status));
    // The request has already ended, so its second status finds nothing and calls nothing.
    EXPECT_EQ(spi_.statuses().size(), id);
  }
  // -89 and an unknown status change nothing; the request stays.
  parts_.request_cache->AddRequest(3, Snapshot());
  Async(3, ozm::tevn::kQuerySnapshot, static_cast<ozm::tevn::ISnapshotSpi*>(&spi_));
  Feed(3, P("11000", 1, 1, "", -89));
  Feed(3, P("11000", 1, 1, "", -85));
  // After -89 and -85 the request is still open for later packs.
  EXPECT_TRUE(parts_.request_cache->IsOpen(3));
  ASSERT_EQ(log_.WithCode(20820).size(), 1u);
  EXPECT_EQ(log_.WithCode(20820)[0].text,
            "Request id <3> error msg is <The Redis server is abnormal>");
  // Still only the two statuses from the loop.
  EXPECT_EQ(spi_.statuses().size(), 2u);
}

TEST_F(QueryDecoderTest, EmptyAndVudAnswers) {
  parts_.request_cache->AddRequest(1, Kline());
  Async(1, ozm::tevn::kQueryKline, static_cast<ozm::tevn::IKlineSpi*>(&spi_));
  // A DataEmpty answer ends the request as empty even though it carries status -5.
  Feed(1, P("DataEmpty", 1, 1, "", -5));
  parts_.request_cache->AddRequest(2, Kline());
  Async(2, ozm::tevn::kQueryKline, static_cast<ozm::tevn::IKlineSpi*>(&spi_));
  sim::WssQueryPeer::Pack vud = P("VudErrorMsg", 1, 1, "");
  // The VUD answer is sent without a status member.
  vud.with_status = false;
  Feed(2, vud);
  const auto statuses = spi_.statuses();
  ASSERT_EQ(statuses.size(), 2u);
  // Empty becomes -95, and its data_type is the k-line request's period, 10000.
  EXPECT_EQ(statuses[0].error_code, -95);
  EXPECT_EQ(statuses[0].msg, "The request data is empty");
  EXPECT_EQ(statuses[0].data_type, 10000);
  EXPECT_EQ(statuses[1].error_code, -93);
  EXPECT_EQ(statuses[1].msg, "The VUD server is error");
  ASSERT_EQ(log_.WithCode(20825).size(), 1u);
  // The code -100 and the message inside this log line come from the peer's VUD document, not from
  // this test.
  EXPECT_EQ(
      log_.WithCode(20825)[0].text,
      "Request id <2> receive a error from VUD, error_code<-100>, error_msg:<Data is not found>");
  ASSERT_EQ(log_.WithCode(20826).size(), 1u);
  // Neither answer delivers data.
  EXPECT_EQ(spi_.data_calls(), 0);
}

// Without Async no callback is registered. The decoder records the end status in the request cache
// and wakes the waiting caller instead.
TEST_F(QueryDecoderTest, SynchronousEndsWakeTheCallerWithoutCallbacks) {
  parts_.request_cache->AddRequest(1, Kline());
  Feed(1, P("DataEmpty", 1, 1, ""));
  // The end is already recorded when Feed returns; the test relies on Wait not blocking after
  // that.
  parts_.request_cache->Wait(1);
  EXPECT_EQ(parts_.request_cache->GetStatus(1), -95);
  // In synchronous mode the caller removes the request itself.
  parts_.request_cache->SubRequest(1);

  parts_.request_cache->AddRequest(2, Kline());
  Feed(2, P("10000", 1, 1, std::string("[\"") + kKlineRow + "\"]"));
  parts_.request_cache->Wait(2);
  EXPECT_EQ(parts_.request_cache->GetStatus(2), 0);
  ozm::tevn::QueryData data{};
  ASSERT_TRUE(parts_.response_cache->GetResponse(2, data));  // the caller's join
  EXPECT_EQ(data.count, 1u);
  EXPECT_EQ(data.data_type, 10000u);
  // The caller owns the joined block and frees it, then removes the response and the request. This
  // is what brings TearDown's pool count back to zero.
  ozm::tevn::MemoryPool::DeleteMemory(data.data);
  parts_.response_cache->SubResponse(2);
  parts_.request_cache->SubRequest(2);
  EXPECT_TRUE(spi_.statuses().empty());
}

// Server status -91 makes the decoder send the stored request again, unchanged, at least 100 ms
// later. The request stays open throughout.
TEST_F(QueryDecoderTest, OverLimitSendsTheSameRequestAgainAfter100Ms) {
  ozm::tevn::QuerySendRequest writer;
  parts_.request_cache->AddRequest(5, Snapshot());
  Async(5, ozm::tevn::kQuerySnapshot, static_cast<ozm::tevn::ISnapshotSpi*>(&spi_));
  // The first send goes through the real writer, so the peer holds the original text to compare
  // the resend with.
  ASSERT_TRUE(writer.SendSnapshotRequest(5, Snapshot(), session_));
  ASSERT_TRUE(peer_.WaitForRequests(1, 30s));
  Feed(5, P("11000", 1, 1, "", -91));
  ASSERT_TRUE(peer_.WaitForRequests(2, 30s));
  const auto requests = peer_.Requests();
  // The resend repeats the first request's text exactly.
  EXPECT_EQ(requests[1].text, requests[0].text);
  EXPECT_EQ(requests[1].id, 5u);
  EXPECT_GE(requests[1].time - requests[0].time, 100ms);
  EXPECT_TRUE(parts_.request_cache->IsOpen(5));
  EXPECT_EQ(log_.WithCode(20816).size(), 1u);

  // A tripartite request without stored parameters cannot go again: -87.
  parts_.request_cache->AddRequest(6, int64_t{42});
  parts_.cache_spi_control->AddSpi(
      6, CacheSpi{ozm::tevn::kQueryThirdInfo, static_cast<ozm::tevn::IThirdInfoSpi*>(&spi_)});
  {
    // Scales the library's timed waits by 0.01 for this block only, so the failure path runs
    // quickly.
    ozm::common::ScopedTimeScale fast(0.01);
    Feed(6, P("11101", 1, 1, "", -91));
  }
  const auto statuses = spi_.statuses();
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].task_id, 42);
  EXPECT_EQ(statuses[0].error_code, -87);
  EXPECT_EQ(statuses[0].msg, "The request connection is break");
  // Worked number: "The request connection is break" has 31 characters, and msg_len is 31, while
  // the snapshot statuses above count one more for the NUL.
  EXPECT_EQ(statuses[0].msg_len, 31);  // the tripartite length leaves the NUL out
}

// Two factor packs arrive out of order and are joined into one delivery. Every text in the data
// arrays becomes its own Factor, in pack order.
TEST_F(QueryDecoderTest, FactorAnswerGivesOneBlockPerText) {
  ozm::tevn::ReqFactor req{};
  std::strcpy(req.factor_name, "f");
  parts_.request_cache->AddRequest(1, req);
  Async(1, ozm::tevn::kQueryFactor, static_cast<ozm::tevn::IFactorSpi*>(&spi_));
  Feed(1, P("11100", 2, 2, R"(["{\"c\":3}"])"));
  Feed(1, P("11100", 1, 2, R"(["{\"a\":1}","{\"b\":2}"])"));
  ASSERT_EQ(spi_.data_calls(), 1);
  EXPECT_EQ(spi_.factors(), (std::vector<std::string>{R"({"a":1})", R"({"b":2})", R"({"c":3})"}));
  // Each text such as {"a":1} has 7 characters, and the length counts no NUL.
  EXPECT_EQ(spi_.factor_lengths(), (std::vector<uint32_t>{7, 7, 7}));
}

// Third-info packs are joined as text before being rewritten. The callback fires even though
// IsAsync is false.
TEST_F(QueryDecoderTest, ThirdInfoIsRewrittenAndDeliveredEvenInSyncMode) {
  parts_.request_cache->AddRequest(1, int64_t{-7});
  parts_.cache_spi_control->AddSpi(
      1, CacheSpi{ozm::tevn::kQueryThirdInfo, static_cast<ozm::tevn::IThirdInfoSpi*>(&spi_)});
  EXPECT_FALSE(parts_.cache_spi_control->IsAsync());
  // Pack 2 holds the tail of the text; pack 1 below holds its head.
  Feed(1, P("11101", 2, 2, R"("\"msg\":\"m\", \"x\": [1, 2]}")"));
  Feed(1, P("11101", 1, 2, R"("{\"code\": 0, ")"));
  ASSERT_EQ(spi_.data_calls(), 1);
  // The joined text is {"code": 0, "msg":"m", "x": [1, 2]}. The rewrite drops code and msg and
  // writes the rest compactly.
  EXPECT_EQ(spi_.third_info(), R"({"x":[1,2]})");
  // The task id is the int64 stored as the request.
  EXPECT_EQ(spi_.third_info_task(), -7);

  struct Case {
    std::string in;
    std::string out;
  };
  // Direct cases of the rewrite. The top-level code and msg are removed and the output is compact.
  // A text that does not parse as exactly one value comes out as "null".
  const Case cases[] = {
      {R"({"code":1,"msg":"a","b":{"c" : 2}})", R"({"b":{"c":2}})"},
      {"not json", "null"},
      {"[1, 2]", "[1,2]"},
      {R"({"a":1} {"b":2})", "null"},
      // Nested past the library's bound: refused as a text that does not parse.
      {std::string(100000, '[') + std::string(100000, ']'), "null"},
      {std::string(256, '[') + std::string(256, ']'),
       std::string(256, '[') + std::string(256, ']')},
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    QueryDecoder::ConvertThirdInfoJS(text);
    // The trace shows only the first 40 characters, since the deep case is 200000 characters long.
    EXPECT_EQ(text, c.out) << c.in.substr(0, 40);
  }
}

// Each of these packs is dropped under its own log code. The request stays open, and a later good
// pack still ends it.
TEST_F(QueryDecoderTest, PacksOfAnotherKindOrShapeAreLost) {
  parts_.request_cache->AddRequest(1, Kline());
  Async(1, ozm::tevn::kQueryKline, static_cast<ozm::tevn::IKlineSpi*>(&spi_));
  // The tag 11000 does not match a k-line request, which logs 20827.
  Feed(1, P("11000", 1, 1, "[\"" + SnapshotRow("000001") + "\"]"));   // a snapshot pack
  // The data is an object, not an array, which logs 20828.
  Feed(1, P("10000", 1, 1, R"({"rows":1})"));                         // data not an array
  // The row has too few fields to convert, which logs 20114.
  Feed(1, P("10000", 1, 1, R"(["short,row"])"));                      // conversion fails
  // Pack number 0 is refused, which logs 20829.
  Feed(1, P("10000", 0, 1, std::string("[\"") + kKlineRow + "\"]"));  // pack 0
  EXPECT_EQ(spi_.data_calls(), 0);
  EXPECT_TRUE(spi_.statuses().empty());
  EXPECT_TRUE(parts_.request_cache->IsOpen(1));
  ASSERT_EQ(log_.WithCode(20827).size(), 1u);
  EXPECT_EQ(log_.WithCode(20827)[0].text,
            "Request id <1> answer tag <11000> does not match its request, pack dropped");
  EXPECT_EQ(log_.WithCode(20828).size(), 1u);
  EXPECT_EQ(log_.WithCode(20114).size(), 1u);
  EXPECT_EQ(log_.WithCode(20829).size(), 1u);
  // An answer with no headers member is rejected before any request is looked up.
  FeedText(R"({"status":0})");
  ASSERT_EQ(log_.WithCode(20812).size(), 1u);
  EXPECT_EQ(log_.WithCode(20812)[0].text, "HandleMessage error msg <headers is missing>");
  // After four drops, a one-pack answer still delivers once, so the dropped packs left nothing in
  // the join.
  Feed(1, P("10000", 1, 1, std::string("[\"") + kKlineRow + "\"]"));
  EXPECT_EQ(spi_.data_calls(), 1);
}

// The nesting bound holds for the whole answer whether its rows are kept as
// text or not: a member nested past it, before or after plain rows or
// beside rows of another form, refuses the answer.
TEST(QueryDecoderParse, AnswersNestedPastTheBoundAreRefused) {
  const std::string head = R"({"headers":{"id":1,"tag":"10000","pack_num":1,"all_pack_num":1})";
  const std::string rows = std::string(R"("data":[")") + kKlineRow + "\"]";
  // Builds a member "x" holding depth nested arrays.
  const auto nested = [](int depth) {
    return R"("x":)" + std::string(depth, '[') + std::string(depth, ']');
  };
  struct Case {
    std::string text;
    bool refused;
  };
  // The first three cases refuse the answer wherever the deep member sits. In the last case the
  // enclosing object adds one level, so the deepest array sits exactly at kMaxJsonNesting and is
  // accepted.
  const Case cases[] = {
      {head + "," + rows + "," + nested(300) + "}", true},
      {head + "," + nested(300) + "," + rows + "}", true},
      {head + R"(,"data":[1,2],)" + nested(300) + "}", true},
      {head + "," + rows + "," + nested(ozm::common::kMaxJsonNesting - 1) + "}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 120));
    std::string error;
    auto doc = QueryDecoder::ParseAnswer(c.text.data(), c.text.size(), error);
    EXPECT_EQ(doc == nullptr, c.refused);
    // A refusal gives the shared too-deep text, and an accepted answer leaves error empty.
    EXPECT_EQ(error, c.refused ? ozm::common::kJsonTooDeepText : "");
  }
}

// Control answers use id 0 and belong to no request.
TEST_F(QueryDecoderTest, FlowLimitExitsTheQueryLinkAndWakesTheReconnectThread) {
  Feed(0, P("OnFlowLimit", 1, 1, "", -5));
  // OnFlowLimit moves the session to exit and sets the reconnect event once, even with status -5.
  EXPECT_TRUE(session_->EqualStatus(ozm::tevn::kSessionExit));
  EXPECT_EQ(reconnect_event_->status(), 1);
  EXPECT_EQ(log_.WithCode(20813).size(), 1u);

  Feed(0, P("UsedWeekFlow", 1, 1, R"({"LeftFlow":1500000000})"));
  ASSERT_EQ(log_.WithCode(20821).size(), 1u);
  // Worked number: LeftFlow 1500000000 appears in the warning as 1.5Gb.
  EXPECT_EQ(log_.WithCode(20821)[0].text, "This user left UsedWeekFlow less than 20%(1.5Gb)");
  Feed(0, P("UsedWeekFlow", 1, 1, ""));
  // A UsedWeekFlow answer with no data logs 20822 instead of the warning.
  EXPECT_EQ(log_.WithCode(20822).size(), 1u);
  Feed(0, P("UsedWeekFlow", 1, 1, R"({"LeftFlow":1})", -5));  // not past the status check
  // Status -5 stops this answer before its LeftFlow is read, so the count of 20821 lines stays at
  // one.
  EXPECT_EQ(log_.WithCode(20821).size(), 1u);
}

// PushMsg queues a parsed document for the decoder's own thread. The callback therefore comes from
// that thread, and the test waits for it.
TEST_F(QueryDecoderTest, QueuedDocumentsAreHandledAndReleaseFreesTheRest) {
  parts_.request_cache->AddRequest(1, Snapshot());
  Async(1, ozm::tevn::kQuerySnapshot, static_cast<ozm::tevn::ISnapshotSpi*>(&spi_));
  std::string error;
  const std::string text =
      sim::WssQueryPeer::Document(1, P("11000", 1, 1, "[\"" + SnapshotRow("000001") + "\"]"));
  ASSERT_TRUE(
      decoder_->PushMsg(QueryDecoder::ParseAnswer(text.data(), text.size(), error).release()));
  ASSERT_TRUE(spi_.WaitForEnds(1));
  ASSERT_EQ(spi_.snapshots().size(), 1u);
  EXPECT_EQ(+spi_.snapshots()[0].bid_price[1], 2);
  // After Release, the queue no longer accepts documents and PushMsg returns false.
  decoder_->Release();
  EXPECT_FALSE(
      decoder_->PushMsg(QueryDecoder::ParseAnswer(text.data(), text.size(), error).release()));
  // Releasing again returns 0, and TearDown releases once more.
  EXPECT_EQ(decoder_->Release(), 0);
}

// Two hundred rounds race a timeout against the last pack. Each round must give exactly one end,
// either data or a status, and leave no request behind.
TEST_F(QueryDecoderTest, ATimeOutRacingTheLastPackEndsTheRequestOnce) {
  const std::string pack1 = "[\"" + SnapshotRow("000001") + "\"]";
  const std::string pack2 = "[\"" + SnapshotRow("000002") + "\"]";
  for (uint64_t id = 100; id < 300; ++id) {
    RecordingSpi spi;
    parts_.request_cache->AddRequest(id, Snapshot());
    Async(id, ozm::tevn::kQuerySnapshot, static_cast<ozm::tevn::ISnapshotSpi*>(&spi));
    Feed(id, P("11000", 1, 2, pack1));
    std::string error;
    // Pack 2 is parsed before the timer starts, so the race covers only HandleMessage against
    // FailRequest.
    auto doc = QueryDecoder::ParseAnswer(
        sim::WssQueryPeer::Document(id, P("11000", 2, 2, pack2)).c_str(),
        sim::WssQueryPeer::Document(id, P("11000", 2, 2, pack2)).size(), error);
    std::atomic<bool> go{false};
    // The timer spins until go is set, which starts both sides as close together as possible.
    std::thread timer([&] {
      while (!go) std::this_thread::yield();
      ozm::tevn::FailRequest(parts_, id, -97, "The request is timeout");
    });
    go = true;
    decoder_->HandleMessage(*doc);
    timer.join();
    // One data call or one status, never both and never neither.
    EXPECT_EQ(spi.data_calls() + static_cast<int>(spi.statuses().size()), 1) << id;
    EXPECT_FALSE(parts_.request_cache->IdExist(id));
  }
  // No joined packs from any round remain in the response cache.
  EXPECT_EQ(parts_.response_cache->size(), 0u);
}

// A snapshot pack whose rows come with escapes is converted from the tree,
// the same pack plain from the text: the same records reach the callback.
TEST_F(QueryDecoderTest, RowsWithEscapesGiveTheRecordsOfPlainRows) {
  std::vector<std::vector<ozm::tevn::MDSnapshot>> delivered;
  const std::string plain = SnapshotRow("000001");
  std::string escaped = plain;
  escaped.replace(escaped.find(','), 1, "\\u002c");  // the first separator
  escaped.replace(0, 1, "\\u0030");                  // the code's leading '0'
  for (const std::string& row : {plain, escaped}) {
    SCOPED_TRACE(row);
    RecordingSpi spi;
    parts_.request_cache->AddRequest(1, Snapshot());
    Async(1, ozm::tevn::kQuerySnapshot, static_cast<ozm::tevn::ISnapshotSpi*>(&spi));
    // Two rows per pack, with a newline and a space between the array elements.
    Feed(1, P("11000", 1, 1, "[\"" + row + "\",\n \"" + row + "\"]"));
    ASSERT_EQ(spi.data_calls(), 1);
    delivered.push_back(spi.snapshots());
  }
  ASSERT_EQ(delivered[0].size(), 2u);
  ASSERT_EQ(delivered[1].size(), 2u);
  EXPECT_EQ(std::string(delivered[0][1].security_code), "000001");
  // The records from the escaped rows match the plain ones byte for byte.
  EXPECT_EQ(
      0, std::memcmp(delivered[0].data(), delivered[1].data(), 2 * sizeof(ozm::tevn::MDSnapshot)));
}

// A tree written out compactly, its members in their order.
std::string Written(const rapidjson::Value& value) {
  rapidjson::StringBuffer buffer;
  // Writer emits no whitespace, so source spacing does not affect the comparisons below.
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

// ParseAnswer keeps the plain rows of a record answer as text and the rest
// in the tree; any other answer is in the tree whole, and a text that does
// not parse fails with the whole text's reason and offset.
TEST(QueryAnswerParseTest, KeepsPlainRecordRowsAndOtherwiseParsesTheWhole) {
  struct Case {
    std::string text;
    std::string rows;  // kept as text; empty: the tree holds "data"
  };
  // The rows of 11000 and 10000 are kept verbatim, spaces included. A "data" inside headers,
  // inside another member, or inside a string is not taken, and the first of two top-level "data"
  // members is the one kept.
  const Case cases[] = {
      {R"({"headers":{"id":1,"tag":"11000","pack_num":1,"all_pack_num":1},"data":["a,b","c"]})",
       R"(["a,b","c"])"},
      {"{ \"headers\" : {\"id\":\"7\",\"tag\":\"10000\"} ,\n\"status\" : -1.5e3 , \"data\" : "
       "[ \"x\" ] , \"more\" : {\"data\":[1]} }",
       R"([ "x" ])"},
      {R"({"data":[],"headers":{"tag":"11102"}})", "[]"},
      {R"({"headers":{"tag":"11000","data":["no"]},"x":"da\"ta","data":["x"],"data":["y"]})",
       R"(["x"])"},
      // Not record rows, or not plain: the tree.
      {R"({"headers":{"tag":"11100"},"data":["f1","f2"]})", ""},
      {R"({"headers":{"tag":"11101"},"data":["t"]})", ""},
      {R"({"headers":{"tag":"11000"},"data":["a\"b"]})", ""},
      {R"({"headers":{"tag":"11000"},"data":["a",1]})", ""},
      {R"({"headers":{"tag":"11000"},"d\u0061ta":[1],"data":["x"]})", ""},
      {R"({"headers":{"tag":"11000"},"data":{"rows":["x"]}})", ""},
      {R"({"headers":{"tag":"11000"}})", ""},
      {R"(["x"])", ""},
      // Failures anywhere: the reason and offset of the whole text.
      {R"({"headers":{"tag":"11000"},"data":["x"],})", ""},
      {R"({"headers":{"tag":"11000"},"data":["x"]} tail)", ""},
      {R"({"headers":{"tag":"11000"},"data":["x"],"y":tru})", ""},
      {R"({"headers":{"tag":"11000"},"data":["x"])", ""},
      {R"({"headers":{"tag":"11000"},"data":["x" "y"]})", ""},
      {R"({"headers":{"tag":"11000","data":["x"]})", ""},
      {R"({"headers":{"tag":"11000"},"data":["x"],"data":["y\q"]})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    rapidjson::Document whole;
    // The reference parse of the whole text. Its error and offset are what ParseAnswer must
    // report.
    whole.Parse<rapidjson::kParseIterativeFlag>(c.text.data(), c.text.size());
    std::string error;
    const auto doc = QueryDecoder::ParseAnswer(c.text.data(), c.text.size(), error);
    if (whole.HasParseError()) {
      EXPECT_EQ(doc, nullptr);
      // The error text has the form "<library reason> at offset <n>".
      EXPECT_EQ(error, std::string(rapidjson::GetParseError_En(whole.GetParseError())) +
                           " at offset " + std::to_string(whole.GetErrorOffset()));
      continue;
    }
    ASSERT_NE(doc, nullptr) << error;
    if (c.rows.empty()) {
      EXPECT_EQ(doc->rows(), nullptr);
      EXPECT_EQ(Written(*doc), Written(whole));
      continue;
    }
    ASSERT_NE(doc->rows(), nullptr);
    EXPECT_EQ(doc->rows()->array, c.rows);
    // count equals the number of elements in the reference tree's data.
    EXPECT_EQ(doc->rows()->count, whole["data"].Size());
    // The tree: the whole answer with an empty array for the rows.
    whole["data"].SetArray();
    EXPECT_EQ(Written(*doc), Written(whole));
  }
}

}  // namespace
}  // namespace query_test
