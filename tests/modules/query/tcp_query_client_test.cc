/*
 * Drives TcpQueryClient against a loopback platform peer that scripts logon answers and query
 * replies and records the frames it receives. A recording owner collects the link statuses, and a
 * substituted decoder factory records every answer that reaches decoding. The fixture swaps the
 * decoder factory in SetUp. In TearDown it releases the client before restoring the factory and
 * dropping any log capture, so no client thread decodes or logs into freed state. The tests cover
 * the bytes and order of preamble, logon and queries, the pacing of reconnects, heartbeats,
 * retry-later and answered requests, and, through FramingTest, how OnMessage cuts raw buffers into
 * frames.
 */
#include "modules/query/tcp_query_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "coloc/core/log_capture.h"
#include "common/time_scale.h"
#include "modules/query/cacha_impl.h"
#include "modules/query/query_counter.h"
#include "modules/query/query_tcp_protocol_decode.h"
#include "modules/query/query_test_support.h"

namespace {

using namespace query_test;
using namespace ozm::modules::query;

QueryService Service(uint16_t port, const std::string& user = "u1",
                     const std::string& password = "p1") {
  QueryService service;
  std::strcpy(service.ip, "127.0.0.1");
  service.port = port;
  service.service_name = "q1";
  service.username = user;
  service.password = password;
  return service;
}

// req is value-initialised, so a code shorter than security_code is zero-padded and a longer one
// is cut to the field's size. The date and times are the ones the range check in the request test
// expects back.
ReqDefault Default(const std::string& code, uint8_t market, uint16_t level = 0) {
  ReqDefault req{};
  std::memcpy(req.security_code, code.data(), std::min(code.size(), sizeof(req.security_code)));
  req.market = market;
  req.future_arg = level;
  req.date = 20240102;
  req.begin_time = 93000000;
  req.end_time = 113000000;
  req.task_id = 11;
  return req;
}

// A client against the loopback platform, with a recording owner and a
// decode pool whose handlers record what reaches them.
class TcpQueryClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counter is process-wide, so each test resets it and the in-flight counts asserted later
    // start fresh.
    QueryCounter::GetRef()->Reset(100);
    decoded_ = std::make_shared<DecodeLog>();
    // The factory captures its own copy of the shared pointer, so decoders made on client threads
    // keep the log alive whatever happens to decoded_.
    auto log = decoded_;
    QueryTcpProtocolDecode::GetRef().SetDecoderFactoryForTesting(
        [log](QuerySpi*) { return std::make_unique<RecordingDecoder>(log); });
  }
  void TearDown() override {
    // Release runs before the factory is cleared, so no client thread can still make a decoder
    // from the test factory.
    if (client_) client_->Release();
    client_.reset();
    QueryTcpProtocolDecode::GetRef().SetDecoderFactoryForTesting(nullptr);
    log_.reset();  // only once no thread of the client can log any more
  }

  // The capture is kept in log_ so it lasts until TearDown, after the client has stopped; calling
  // again replaces the earlier one.
  coloc_test::ScopedLogCapture& Capture() {
    log_ = std::make_unique<coloc_test::ScopedLogCapture>();
    return *log_;
  }
  // Polls every 2 ms for up to 2500 rounds, about 5 s, then checks once more, so a condition that
  // turns true at the very end still counts.
  static bool WaitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 2500; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  }

  void Start(uint16_t port) {
    client_ = std::make_unique<TcpQueryClient>();
    // Init starts the client. Connection and logon follow on the client's own threads, which is
    // why callers wait on owner_ statuses.
    ASSERT_TRUE(client_->Init(Service(port), owner_));
  }
  void StartLoggedOn() {
    Start(platform_.port());
    ASSERT_TRUE(owner_->WaitForStatus(kLogon));
  }

  std::unique_ptr<coloc_test::ScopedLogCapture> log_;
  Platform platform_;
  std::shared_ptr<RecordingOwner> owner_ = std::make_shared<RecordingOwner>();
  std::shared_ptr<DecodeLog> decoded_;
  // Declared last, so when the fixture is destroyed the client goes before the platform and the
  // owner it talks to.
  std::unique_ptr<TcpQueryClient> client_;
};

TEST_F(TcpQueryClientTest, SendsPreambleThenLogonAndNoQueryBeforeTheLogonAnswer) {
  // With a silent logon script the peer never answers, which holds the client between connection
  // and logon.
  sim::QueryLogonScript silent;
  silent.reply = sim::QueryLogonScript::Reply::kSilent;
  platform_.peer().QueueLogonScript(silent);
  Start(platform_.port());
  ASSERT_TRUE(platform_.peer().WaitForLogons(1, kWait));
  ASSERT_TRUE(owner_->WaitForStatus(kConnected));

  // The logon frame carries "u1" and "p1", each zero-padded within its field. Its pieces add up to
  // 3 + 8 + 1 + 3 + 6 + 2 + 30 + 2 + 62 + 1 = 118 bytes.
  const std::string logon = "\x01\x99\x02" + Zeros(8) + "\x67" + Zeros(3) +
                            std::string("\x01\x00\x10\x27\x00\x00", 6) + "u1" + Zeros(30) + "p1" +
                            Zeros(62) + Zeros(1);
  const std::string preamble("\xa5\x7e\x01\x01\x00\x00\x00\x04\x00\x00\x00\x0d\x00\x02\x00\x00\x00",
                             17);
  auto conn = platform_.peer().Latest();
  // 17 preamble bytes plus the 118-byte logon frame. Both sides are compared as hex, so a mismatch
  // shows the differing byte.
  ASSERT_TRUE(conn->WaitForBytes(17 + 118, kWait));
  EXPECT_EQ(Hex(conn->Received()), Hex(preamble + logon));

  // Connected but not logged on: queries are refused and nothing more leaves.
  const ReqDefault req = Default("600000", 101);
  // Before the logon answer both query kinds return -93 and GetQtcpLoginStatus reports 2. After it
  // the status is 4 and a query returns 0.
  EXPECT_EQ(client_->QueryUnionReq(&req, 100, {}, nullptr), -93);
  ReqQueryCodeDefualt code{};
  EXPECT_EQ(client_->QueryCodeTableReq(&code, 10200, {}, nullptr), -93);
  EXPECT_EQ(client_->GetQtcpLoginStatus(), 2);

  // The answer with code "0" moves the owner to kLogon, fires the logon event and sets logged_on.
  // Each is checked separately because each is signalled separately.
  conn->Send(sim::QueryPeer::LogonAnswer(R"({"code":"0"})"));
  ASSERT_TRUE(owner_->WaitForStatus(kLogon));
  EXPECT_TRUE(owner_->logon_event()->TimedWait(5000));
  EXPECT_TRUE(WaitUntil([this] { return owner_->logged_on(); }));
  EXPECT_EQ(client_->GetQtcpLoginStatus(), 4);
  EXPECT_EQ(client_->QueryUnionReq(&req, 100, {}, nullptr), 0);
  ASSERT_TRUE(platform_.peer().WaitForRequests(1, kWait));
  // Exactly one request reached the peer, so the two refused queries sent nothing.
  EXPECT_EQ(platform_.peer().Requests().size(), 1u);
  // The recorded statuses show no disconnect happened during the waits.
  EXPECT_EQ(owner_->Statuses(), (std::vector<uint16_t>{kConnected, kLogon}));
}

// Every request kind as the peer parsed it from the wire.
TEST_F(TcpQueryClientTest, EveryRequestKindArrivesAsThePeerParsesIt) {
  // Silent replies leave every request unanswered, so each stays in the cache until the loop below
  // inspects and removes it.
  sim::QueryScript silent;
  silent.reply = sim::QueryScript::Reply::kSilent;
  platform_.peer().SetDefaultScript(silent);
  StartLoggedOn();
  // The third-info request's JSON takes its function_id from this cached parameter for id 88001.
  CachaImpl::GetInstance()->SetThirdInfoParam(88001, "function_id", "F7");

  ReqKline kline{};
  std::memcpy(kline.security_code, "000001", 6);
  kline.market = 102;
  kline.cq_flag = 1;
  kline.cq_date = 20230101;
  kline.qj_flag = 3;
  kline.cyc_type = 9;
  kline.cyc_param = 4;
  kline.auto_complete = 1;
  kline.begin_date = 20240101;
  kline.end_date = 20240110;
  kline.begin_time = 93000000;
  kline.end_time = 150000000;
  ReqQueryCodeDefualt code{};
  std::memcpy(code.security_code, "600000.sh", 9);
  ReqQueryFactor factor{};
  std::memcpy(factor.factor_type, "ft", 2);
  std::memcpy(factor.factor_sub_type, "fs", 2);
  std::memcpy(factor.factor_name, "fn", 2);
  factor.begin_date = 20240101;
  factor.end_date = 20240101;
  factor.begin_time = 930;
  factor.end_time = 1000;
  const ReqDefault snapshot = Default("600000", 101);
  const ReqDefault future = Default("IF2401", 4, 2);
  const ReqQueryThirdInfoDefualt third{88001, 5};

  struct Case {
    const char* name;
    std::function<int()> send;
    std::function<void(const sim::QueryFrame&)> check;
  };
  // Builds the check shared by the four ReqDefault kinds. Market 101 turns "600000" into
  // "600000.sh", and the date and times pass through unchanged.
  const auto range = [](uint16_t type, const std::string& code) {
    return [type, code](const sim::QueryFrame& f) {
      EXPECT_EQ(f.type, type);
      EXPECT_EQ(f.security_code, code);
      EXPECT_EQ(f.date, 20240102);
      EXPECT_EQ(f.begin_time, 93000000);
      EXPECT_EQ(f.end_time, 113000000);
    };
  };
  const Case cases[] = {
      {"snapshot", [&] { return client_->QueryUnionReq(&snapshot, 100, {}, nullptr); },
       range(100, "600000.sh")},
      {"tick order", [&] { return client_->QueryUnionReq(&snapshot, 107, {}, nullptr); },
       range(107, "600000.sh")},
      {"tick execution", [&] { return client_->QueryUnionReq(&snapshot, 108, {}, nullptr); },
       range(108, "600000.sh")},
      {"order queue", [&] { return client_->QueryUnionReq(&snapshot, 109, {}, nullptr); },
       range(109, "600000.sh")},
      {"kline", [&] { return client_->QueryKlineReq(&kline, 10009, {}, nullptr); },
       [](const sim::QueryFrame& f) {
         EXPECT_EQ(f.type, 10009);
         // Market 102 appends ".sz" to the code.
         EXPECT_EQ(f.security_code, "000001.sz");
         EXPECT_EQ(f.cq_flag, 1);
         EXPECT_EQ(f.cq_date, 20230101);
         EXPECT_EQ(f.qj_flag, 3);
         EXPECT_EQ(f.cyc_type, 9);
         EXPECT_EQ(f.cyc_param, 4);
         EXPECT_EQ(f.auto_complete, 1);
         EXPECT_EQ(f.begin_date, 20240101);
         EXPECT_EQ(f.end_date, 20240110);
         // Kline times leave as HHMM: 93000000 / 100000 = 930 and 150000000 / 100000 = 1500, while
         // the dates pass unchanged.
         EXPECT_EQ(f.begin_time, 930);
         EXPECT_EQ(f.end_time, 1500);
       }},
      {"code table", [&] { return client_->QueryCodeTableReq(&code, 10200, {}, nullptr); },
       [](const sim::QueryFrame& f) {
         EXPECT_EQ(f.type, 10200);
         // The code table request sends no body even though security_code is set on code.
         EXPECT_EQ(f.body_length, 0u);
       }},
      {"stock info", [&] { return client_->QueryStockInfoReq(&code, 10203, {}, nullptr); },
       [](const sim::QueryFrame& f) {
         EXPECT_EQ(f.type, 10203);
         EXPECT_EQ(f.security_code, "600000.sh");
       }},
      {"ex factor", [&] { return client_->QueryExFactorTableReq(&code, 10204, {}, nullptr); },
       [](const sim::QueryFrame& f) {
         EXPECT_EQ(f.type, 10204);
         EXPECT_EQ(f.security_code, "600000.sh");
       }},
      {"future tick", [&] { return client_->QueryFutureTickReq(&future, 10205, {}); },
       [](const sim::QueryFrame& f) {
         EXPECT_EQ(f.type, 10205);
         // Market 4 gives the ".cffex" suffix, and future_arg travels as the frame's level.
         EXPECT_EQ(f.security_code, "IF2401.cffex");
         EXPECT_EQ(f.level, 2);
         EXPECT_EQ(f.date, 20240102);
       }},
      {"factor", [&] { return client_->QueryFactorReq(&factor, 10206, {}, nullptr); },
       [](const sim::QueryFrame& f) {
         EXPECT_EQ(f.type, 10206);
         EXPECT_EQ(f.factor_type, "ft");
         EXPECT_EQ(f.factor_sub_type, "fs");
         EXPECT_EQ(f.factor_name, "fn");
         EXPECT_EQ(f.begin_time, 930);
         EXPECT_EQ(f.end_time, 1000);
       }},
      {"third info", [&] { return client_->QueryThirdInfo(&third, 10210, nullptr); },
       [](const sim::QueryFrame& f) {
         EXPECT_EQ(f.type, 10210);
         // Third-info frames use version 2, which is why the loop exempts type 10210 from the
         // version-1 check.
         EXPECT_EQ(f.version, 2);
         EXPECT_EQ(f.json, R"({"function_id":"F7","item":[]})");
       }},
  };
  size_t n = 0;
  uint64_t last_id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // ASSERT stops at the first refused send, since later cases find their frame by count.
    ASSERT_EQ(c.send(), 0);
    ++n;
    ASSERT_TRUE(platform_.peer().WaitForRequests(n, kWait));
    // The newest frame is the one this case sent, because the peer never answers and each case
    // waits for its request before the next.
    const sim::QueryFrame frame = platform_.peer().Requests().back();
    EXPECT_TRUE(frame.after_logon_answer);
    EXPECT_GT(frame.request_id, last_id);  // fresh, increasing ids
    last_id = frame.request_id;
    if (frame.type != 10210) {
      EXPECT_EQ(frame.version, 1);
    }
    c.check(frame);
    uint16_t type = 0;
    // Each request is still cached under its id with its type. Removing it keeps the process-wide
    // cache free of these entries for later tests.
    EXPECT_TRUE(CachaImpl::GetInstance()->GetCachedType(frame.request_id, type));
    CachaImpl::GetInstance()->DelReqById(frame.request_id, type);
  }
}

// A refused logon and a logout each close the link; the next attempt comes
// no sooner than 3 s after the previous one.
TEST_F(TcpQueryClientTest, RefusedLogonClosesAndTheNextLogonComesThreeSecondsLater) {
  coloc_test::ScopedLogCapture& log = Capture();
  sim::QueryLogonScript refuse;
  refuse.reply = sim::QueryLogonScript::Reply::kRefuse;
  refuse.code = "300001";
  platform_.peer().QueueLogonScript(refuse);
  // The first attempt comes after this moment, the second at least 3 s after
  // the first, and its logon after the second attempt.
  const auto before_first_attempt = std::chrono::steady_clock::now();
  StartLoggedOn();
  const auto refused = log.WithCode(40111);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].text,
            "Error code is: 300001, error message is: Account has been logged in.");
  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.text.find("p1"), std::string::npos) << line.text;  // never the password
  }
  const auto logons = platform_.peer().Logons();
  ASSERT_EQ(logons.size(), 2u);
  EXPECT_GE(logons[1].at - before_first_attempt, std::chrono::milliseconds(3000));
  // The refusal reaches the owner as a disconnect between two connections, with kLogon only after
  // the second.
  EXPECT_EQ(owner_->Statuses(),
            (std::vector<uint16_t>{kConnected, kDisConnect, kConnected, kLogon}));
}

TEST_F(TcpQueryClientTest, NotJsonLogonAnswerAndLogoutCloseTheLinkAndItIsMadeAgain) {
  // Scaled time keeps both reconnect pauses short enough for the waits below.
  ozm::common::ScopedTimeScale fast(0.05);
  coloc_test::ScopedLogCapture& log = Capture();
  sim::QueryLogonScript not_json;
  not_json.reply = sim::QueryLogonScript::Reply::kNotJson;
  platform_.peer().QueueLogonScript(not_json);
  StartLoggedOn();
  // An answer that is not JSON is logged once under 40113 and is followed by another logon.
  EXPECT_EQ(log.WithCode(40113).size(), 1u);

  sim::QueryScript logout;
  logout.reply = sim::QueryScript::Reply::kLogout;
  platform_.peer().QueueScript(logout);
  const ReqDefault req = Default("600000", 101);
  // The query serves to draw the queued logout reply from the peer. The logout is logged under
  // 40110 and is followed by a third connection and logon, which the wait on kLogon observes.
  ASSERT_EQ(client_->QueryUnionReq(&req, 100, {}, nullptr), 0);
  ASSERT_TRUE(owner_->WaitForStatus(kLogon, 2));
  EXPECT_EQ(log.WithCode(40110).size(), 1u);
  const auto logons = platform_.peer().Logons();
  ASSERT_EQ(logons.size(), 3u);
  // Attempts are paced from the start of the previous one (3 s, here
  // 150 ms). The second attempt began after the first logon had arrived,
  // the third one pause after the second: a sound lower bound whatever the
  // delays between an attempt and its logon frame.
  EXPECT_GE(logons[2].at - logons[0].at, std::chrono::milliseconds(150));
  // Each of the three logons used its own connection, so both the bad answer and the logout closed
  // the link.
  EXPECT_EQ(platform_.peer().ConnectionCount(), 3u);
}

TEST_F(TcpQueryClientTest, HeartbeatsOnlyAfterTheLogon) {
  // 500 ms heartbeat period, 1.5 s silence limit.
  ozm::common::ScopedTimeScale fast(0.05);
  sim::QueryLogonScript silent;
  silent.reply = sim::QueryLogonScript::Reply::kSilent;
  platform_.peer().QueueLogonScript(silent);
  // Start instead of StartLoggedOn, so the logon stays unanswered while heartbeats are counted.
  Start(platform_.port());
  ASSERT_TRUE(platform_.peer().WaitForLogons(1, kWait));
  // Two heartbeat periods pass without a heartbeat while the logon is open.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  // No heartbeat, which is frame type 666, was sent while the logon was open.
  EXPECT_EQ(platform_.peer().heartbeats(), 0u);
  platform_.peer().Latest()->Send(sim::QueryPeer::LogonAnswer(R"({"code":"0"})"));
  ASSERT_TRUE(owner_->WaitForStatus(kLogon));
  // After the answer at least two heartbeats arrive, and the single connection shows the link was
  // not dropped for silence in the meantime.
  ASSERT_TRUE(platform_.peer().WaitForFrames(
      [](const std::vector<sim::QueryFrame>& frames) {
        return std::count_if(frames.begin(), frames.end(),
                             [](const sim::QueryFrame& f) { return f.type == 666; }) >= 2;
      },
      kWait));
  EXPECT_EQ(platform_.peer().ConnectionCount(), 1u);
}

// The first request meets a retry-later reply. The second gets an answer split over three writes,
// which the client reassembles before decoding.
TEST_F(TcpQueryClientTest, RetryLaterMarksItsRequestAndAnAnswerReachesTheDecoderAndLeavesTheCache) {
  StartLoggedOn();
  sim::QueryScript retry;
  retry.reply = sim::QueryScript::Reply::kRetryLater;
  sim::QueryScript answer;
  answer.body = R"({"code":"0","body":{"data":["x"]}})";
  answer.cuts = {3, 20};  // split into three writes
  platform_.peer().QueueScript(retry);
  platform_.peer().QueueScript(answer);

  // Two slots are taken by hand, one for each request, so the counter shows which request gave its
  // slot back.
  QueryCounter::GetRef()->AddCount();
  QueryCounter::GetRef()->AddCount();
  const ReqDefault first = Default("600000", 101);
  ASSERT_EQ(client_->QueryUnionReq(&first, 107, {}, nullptr), 0);
  ASSERT_TRUE(platform_.peer().WaitForRequests(1, kWait));
  ReqKline kline{};
  std::memcpy(kline.security_code, "600000", 6);
  kline.market = 101;
  kline.auto_complete = 1;
  kline.begin_time = 93000000;
  ASSERT_EQ(client_->QueryKlineReq(&kline, 10000, {}, nullptr), 0);
  // The single decoded frame can only be the kline answer, because the retry-later reply is not
  // decoded.
  ASSERT_TRUE(decoded_->WaitFor(1));

  const auto requests = platform_.peer().Requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto frames = decoded_->Frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].type, 10000);
  EXPECT_EQ(frames[0].id, requests[1].request_id);
  EXPECT_EQ(frames[0].body, answer.body);
  // The decoder sees the auto_complete flag that the kline request carried.
  EXPECT_EQ(frames[0].auto_complete, 1);
  EXPECT_EQ(frames[0].time_in_ms, 1);
  // The cache entry still exists while the decoder runs and goes away afterwards, which the loop
  // below waits for, for up to 30 s.
  EXPECT_TRUE(frames[0].still_cached);
  // The answer gave its slot back, the retry-later did not.
  EXPECT_EQ(QueryCounter::GetRef()->in_flight(), 1u);
  uint16_t type = 0;
  // The retry-later request stays cached. The test removes it at the end so the shared cache does
  // not carry it into other tests.
  EXPECT_TRUE(CachaImpl::GetInstance()->GetCachedType(requests[0].request_id, type));
  const auto forgotten_by = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (CachaImpl::GetInstance()->GetCachedType(requests[1].request_id, type) &&
         std::chrono::steady_clock::now() < forgotten_by) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_FALSE(CachaImpl::GetInstance()->GetCachedType(requests[1].request_id, type));
  CachaImpl::GetInstance()->DelReqById(requests[0].request_id, 107);
}

// The framing of OnMessage, fed directly: a client whose connection never
// comes up (nothing listens on its port).
class FramingTest : public TcpQueryClientTest {};

TEST_F(FramingTest, CutsBuffersIntoFramesAndAsksForWhatIsMissing) {
  // Port 1 has no listener, so the client never connects and OnMessage sees only the prepared
  // buffers.
  Start(1);
  CachaImpl* cache = CachaImpl::GetInstance();
  // A header gives type, request id and body length. The heartbeat has type 666 and an empty body.
  const std::string heartbeat = Header(1, 666, 0, 0);
  const std::string answer_a = Header(1, 108, 9100001, 4) + "abcd";
  const std::string answer_b = Header(1, 10203, 9100002, 2) + "{}";
  const std::string partial_body = Header(1, 108, 9100003, 10) + "1234";

  // The result is 1 when bytes are left over and a follow-up is requested. done is the count
  // already consumed, and more is the count still needed, or -1 while even the header is
  // incomplete. For "body missing six" the header declares 10 bytes and 4 are present, so more is
  // 6. Heartbeats are consumed but never decoded.
  const struct {
    const char* name;
    std::string bytes;
    int32_t result;
    bool follow_up;
    uint32_t done;
    int32_t more;
    size_t decoded;
  } cases[] = {
      {"empty", "", 0, false, 0, 0, 0},
      {"one byte", "\x01", 1, true, 0, -1, 0},
      {"fourteen bytes", heartbeat.substr(0, 14), 1, true, 0, -1, 0},
      {"whole control frame", heartbeat, 0, false, 0, 0, 0},
      {"body missing six", partial_body, 1, true, 0, 6, 0},
      {"frames then a header piece", heartbeat + answer_a + heartbeat.substr(0, 3), 1, true,
       static_cast<uint32_t>(heartbeat.size() + answer_a.size()), -1, 1},
      {"control and data in one buffer", heartbeat + answer_b, 0, false, 0, 0, 1},
      {"a frame then a partial body", answer_a + partial_body, 1, true,
       static_cast<uint32_t>(answer_a.size()), 6, 1},
  };
  size_t decoded = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both requests are cached again each round because an answered request leaves the cache.
    ReqDefault req = Default("600000", 101);
    cache->CacheQueryReq(req, 108, 9100001, {}, nullptr);
    ReqQueryCodeDefualt code{};
    cache->CacheQueryReq(&code, 10203, 9100002, {}, nullptr);
    FakeMessage msg(c.bytes);
    EXPECT_EQ(client_->OnMessage(&msg), c.result);
    EXPECT_EQ(msg.follow_up, c.follow_up);
    if (c.follow_up) {
      EXPECT_EQ(msg.follow_done, c.done);
      EXPECT_EQ(msg.follow_more, c.more);
    }
    // The count is cumulative, since the decode log keeps frames from earlier rounds.
    decoded += c.decoded;
    ASSERT_TRUE(decoded_->WaitFor(decoded));
    EXPECT_EQ(decoded_->Frames().size(), decoded);
  }
  cache->DelReqById(9100001, 108);
  cache->DelReqById(9100002, 10203);
}

TEST_F(FramingTest, AnswersOfAnotherKindOrForFinishedRequestsAreNotDecoded) {
  coloc_test::ScopedLogCapture& log = Capture();
  Start(1);
  CachaImpl* cache = CachaImpl::GetInstance();
  const ReqDefault req = Default("600000", 101);
  cache->CacheQueryReq(req, 100, 9200001, {}, nullptr);
  QueryCounter::GetRef()->AddCount();

  // Type 107 under the id of a cached 100: dropped, nothing counted off.
  FakeMessage mismatch(Header(1, 107, 9200001, 2) + "{}");
  EXPECT_EQ(client_->OnMessage(&mismatch), 0);
  // The mismatch is logged once under 40127, while the counter and the cache entry stay untouched.
  EXPECT_EQ(log.WithCode(40127).size(), 1u);
  EXPECT_EQ(QueryCounter::GetRef()->in_flight(), 1u);
  uint16_t type = 0;
  EXPECT_TRUE(cache->GetCachedType(9200001, type));

  // A finally timed-out request: its slot went back at the time-out, so its
  // late answer is only dropped.
  cache->DelReqById(9200001, 100);
  // The item repeats the request's id, its type 100 and the task id 11 that Default sets.
  cache->AddTimeOutItem(IdItem{9200001, 100, 11});
  FakeMessage late(Header(1, 100, 9200001, 2) + "{}");
  EXPECT_EQ(client_->OnMessage(&late), 0);
  EXPECT_EQ(QueryCounter::GetRef()->in_flight(), 1u);
  EXPECT_TRUE(decoded_->Frames().empty());
  cache->ClearCache();

  // A frame longer than 64 MiB closes the connection.
  FakeMessage huge(Header(1, 100, 9200002, 64u << 20));
  EXPECT_EQ(client_->OnMessage(&huge), 0);
  EXPECT_EQ(log.WithCode(40129).size(), 1u);
}

}  // namespace
