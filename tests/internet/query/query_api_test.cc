// Internet queries through ITEVNapi end to end: the push logon against the
// sim gateway gives the token "tok" and the permissions, the core admits the
// query and the channel opens its own link to the gateway's query path.
// Status answers, re-sends and time-outs, factors, a large compressed pack,
// the flow limit, the in-flight bound and the idle release all go through the
// public entry points here.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/time_scale.h"
#include "internet/core/thread_control.h"
#include "internet/query/query_fixture.h"
#include "ozm/tevn/tevn_api.h"

namespace query_test {
namespace {

using Pack = sim::WssQueryPeer::Pack;
namespace tevn = ::ozm::tevn;

// One K-line row; the async K-line case expects volume_trade 123 and value_trade 45678 out of its
// last two fields, 12300 and 4567800000.
constexpr const char* kKlineRow = "600000,101,202401020931,1000,1100,900,1050,12300,4567800000";

// Keeps the log lines the library hands to the application.
class LogSpi : public tevn::ITEVNspi {
 public:
  // Called from the library's threads, hence the lock. The text is kept by its length, so it need
  // not end in a NUL.
  void OnLog(const int32_t& /*level*/, const char* text, uint32_t len) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(text, len);
  }
  bool Logged(const std::string& part) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& line : lines_) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

template <size_t N>
void Set(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N));
}

// One scripted answer pack: its tag, its number among all packs of the answer, the payload, and
// whether the peer sends it compressed.
Pack P(const std::string& tag, uint32_t pack, uint32_t all, const std::string& data,
       bool compressed = false) {
  Pack p;
  p.tag = tag;
  p.pack_num = pack;
  p.all_pack_num = all;
  p.data = data;
  p.compressed = compressed;
  return p;
}

// Its fields appear in this order in the request text that the async K-line case expects.
tevn::ReqKline Kline() {
  tevn::ReqKline req{};
  Set(req.security_code, "600000");
  req.market_type = 101;
  req.cq_flag = 0;
  req.auto_complete = 1;
  req.period_type = 10000;
  req.begin_date = req.end_date = 20240102;
  req.begin_time = 930;
  req.end_time = 1500;
  return req;
}

tevn::ReqSnapshot Snapshot() {
  tevn::ReqSnapshot req{};
  Set(req.security_code, "000001");
  req.market_type = 102;
  req.date = 20240102;
  req.begin_time = 93000000;
  req.end_time = 150000000;
  return req;
}

// Row i carries the code "6" followed by 100000 + i, such as "6100000" for row 0 and "6100299" for
// row 299, so every decoded row can be matched to its position.
std::string SnapshotRow(int i) {
  return "6" + std::to_string(100000 + i) +
         ",101,93000000,T111,100,101,102,103,104,105,1|2|3|4|5,10|20|30|40|50,6|7|8|9|10,"
         "60|70|80|90|100,7,8,9,10,11,12";
}

// A single empty pack under tag "11000" that carries only the status code.
Pack Status(int32_t status) {
  Pack p = P("11000", 1, 1, "");
  p.status = status;
  return p;
}

// Polls `done` until it holds or `limit` passes; generous limits, the
// machine may be loaded.
template <typename F>
bool WaitUntil(F done, std::chrono::milliseconds limit = 20s) {
  // Checks every 5 ms and returns false once the deadline passes with done() still false.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// ITEVNapi::Init against the gateway; every push logon (the first and any
// after the push link reconnects under a short time scale) is answered with
// the token "tok" and permissions for K-lines and factors.
class QueryApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Other tests of this program may leave requests counted in flight.
    while (ozm::tevn::Counter::GetInstance().count() > 0) ozm::tevn::Counter::GetInstance()--;
    if (!Settings().empty()) home_.WriteFile("tevn_file/tevn.json", Settings());
    // A port of 0 means the gateway is not listening, so nothing below could connect.
    port_ = gateway_.Listen("127.0.0.1");
    ASSERT_NE(port_, 0);
    tevn::Cfg cfg;
    Set(cfg.server_vip, "127.0.0.1");
    cfg.port = port_;
    Set(cfg.username, "u1");
    Set(cfg.password, "p");
    // The answerer starts before Init, so the push logon that Init sends finds a reply carrying
    // the token.
    answerer_ = std::thread([this] { AnswerLogons(); });
    ASSERT_EQ(tevn::ITEVNapi::Init(&spi_, cfg), 0);
  }
  void TearDown() override {
    // The library is released before the answerer stops, so push logons sent up to then are still
    // answered.
    tevn::ITEVNapi::Release();
    stop_ = true;
    if (answerer_.joinable()) answerer_.join();
  }

  // The settings file written before Init; empty: the library's defaults.
  virtual std::string Settings() const { return std::string(); }

  void AnswerLogons() {
    // Messages() is scanned again on each pass. Keying on (connection, id) keeps each logon from
    // being answered twice, while the same id on a new connection after a reconnect still gets its
    // reply.
    std::set<std::pair<uint64_t, uint64_t>> answered;
    while (!stop_) {
      for (const auto& frame : gateway_.Messages()) {
        rapidjson::Document doc;
        doc.Parse(frame.bytes.data(), frame.bytes.size());
        // Skips every frame that is not a JSON object with method "ReqLogon" and an unsigned
        // 64-bit headers.id.
        if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("method") ||
            !doc["method"].IsString() || std::string(doc["method"].GetString()) != "ReqLogon" ||
            !doc.HasMember("headers") || !doc["headers"].IsObject() ||
            !doc["headers"].HasMember("id") || !doc["headers"]["id"].IsUint64()) {
          continue;
        }
        const uint64_t id = doc["headers"]["id"].GetUint64();
        if (!answered.insert({frame.connection, id}).second) continue;
        // The reply echoes the logon's id; its token "tok" is what later query requests carry in
        // their headers.
        gateway_.SendText(
            frame.connection,
            R"({"headers":{"id":)" + std::to_string(id) +
                R"(,"tag":"OnRspLogon","token":"tok"},"status":0,"data":{"virtual_ip":"",)"
                R"("subscribe_limit_num":500,"total_control":100,"used_week_flow":0,)"
                R"("push_bandwidth":1,"query_bandwidth":2,"permission_code":"3|16||24",)"
                R"("function_id_permission":"a"},"factor_type":["A:x{f1}"]})");
      }
      std::this_thread::sleep_for(5ms);
    }
  }
  // The requests of one method, in arrival order (a "ReqGetComplete" may
  // come between them).
  std::vector<sim::WssQueryPeer::Request> Of(const std::string& method) {
    std::vector<sim::WssQueryPeer::Request> found;
    for (const auto& r : peer_.Requests()) {
      if (r.method == method) found.push_back(r);
    }
    return found;
  }
  // Counts every request of one method, whatever its connection.
  size_t Sent(const std::string& method) {
    size_t n = 0;
    for (const auto& r : peer_.Requests()) n += r.method == method ? 1 : 0;
    return n;
  }

  // Declared first, so the scale is in effect before the gateway and the library start, and it is
  // undone only after every other member is gone.
  ozm::common::ScopedTimeScale fast_{0.05};  // the push link's 10 s rules in 0.5 s
  sim::TempHome home_{sim::TestPki::Shared().ca_pem};
  sim::WssGateway gateway_;
  // Declared after gateway_, so it is built after the gateway it reads and destroyed before it.
  sim::WssQueryPeer peer_{gateway_};
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread answerer_;
  LogSpi spi_;
  RecordingSpi query_spi_;
};

TEST_F(QueryApiTest, AsyncKlineArrivesExactlyAndIsDeliveredOnce) {
  // Packs are scripted out of order, 2, 3, 1, with pack 3 compressed. Records still come out in
  // pack order: klines[0] is kKlineRow from pack 1, and klines[2], whose volume 300 is read as 3,
  // comes from pack 3.
  peer_.Script("ReqGetKline",
               {P("10000", 2, 3, R"(["600000,101,202401020932,1,1,1,1,200,0"])"),
                P("10000", 3, 3, R"(["600000,101,202401020933,1,1,1,1,300,0"])", true),
                P("10000", 1, 3, std::string("[\"") + kKlineRow + "\"]")});
  ASSERT_EQ(tevn::ITEVNapi::QueryKline(static_cast<tevn::IKlineSpi*>(&query_spi_), Kline()), 0);
  ASSERT_TRUE(query_spi_.WaitForEnds(1));
  ASSERT_TRUE(peer_.WaitForRequests(1, 30s, "ReqGetKline"));
  // The first query gets id 1; userName comes from the configuration and token from the logon
  // answer.
  EXPECT_EQ(
      peer_.Requests()[0].text,
      R"({"headers":{"id":1,"userName":"u1","token":"tok"},"method":"ReqGetKline","params":{"security_code":"600000","market_type":101,"cq_flag":0,"auto_complete":1,"period_type":10000,"begin_date":20240102,"end_date":20240102,"begin_time":930,"end_time":1500}})");
  const auto klines = query_spi_.klines();
  ASSERT_EQ(klines.size(), 3u);
  EXPECT_EQ(+klines[0].volume_trade, 123);
  EXPECT_EQ(+klines[0].value_trade, 45678);
  EXPECT_EQ(+klines[0].orig_time, 0);
  EXPECT_EQ(+klines[2].volume_trade, 3);
  EXPECT_EQ(query_spi_.period(), 10000);
  ASSERT_TRUE(peer_.WaitForRequests(1, 30s, "ReqGetComplete"));
  // A short pause gives a second "ReqGetComplete" time to appear; only one is sent.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Sent("ReqGetComplete"), 1u);
  EXPECT_TRUE(query_spi_.statuses().empty());
}

TEST_F(QueryApiTest, SyncKlineEmptyAndWithData) {
  // Scripts for one method are used in order, one per request. The first call gets "DataEmpty" and
  // returns -95 with no data; the second gets one compressed row as a single 99-byte record, which
  // the caller frees with FreeMemory.
  peer_.Script("ReqGetKline", {P("DataEmpty", 1, 1, "")});
  peer_.Script("ReqGetKline", {P("10000", 1, 1, std::string("[\"") + kKlineRow + "\"]", true)});
  tevn::QueryData data{};
  EXPECT_EQ(tevn::ITEVNapi::QueryKline(Kline(), data), -95);
  EXPECT_TRUE(data.data == nullptr);
  ASSERT_EQ(tevn::ITEVNapi::QueryKline(Kline(), data), 0);
  EXPECT_EQ(+data.count, 1u);
  EXPECT_EQ(+data.record_size, 99u);
  tevn::ITEVNapi::FreeMemory(data.data);
}

TEST_F(QueryApiTest, ReleaseEndsAnOpenAsyncQueryWithMinus99) {
  ASSERT_EQ(tevn::ITEVNapi::QueryKline(static_cast<tevn::IKlineSpi*>(&query_spi_), Kline()), 0);
  ASSERT_TRUE(peer_.WaitForRequests(1, 30s, "ReqGetKline"));
  // No answer is scripted, so the query is still open when Release ends it, and its callback gets
  // one status with -99.
  tevn::ITEVNapi::Release();
  const auto statuses = query_spi_.statuses();
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].error_code, -99);
  EXPECT_EQ(statuses[0].data_type, 10000);
  EXPECT_EQ(statuses[0].msg, "The program is exit or not init");
}

TEST_F(QueryApiTest, AsyncSnapshotStatusAnswers) {
  peer_.Script("ReqGetSnapshot", {Status(-90)});
  peer_.Script("ReqGetSnapshot", {Status(-83)});
  peer_.Script("ReqGetSnapshot", {Status(-91)});
  peer_.Script("ReqGetSnapshot", {P("11000", 1, 1, "[\"" + SnapshotRow(0) + "\"]")});
  const auto* spi = static_cast<tevn::ISnapshotSpi*>(&query_spi_);
  ASSERT_EQ(tevn::ITEVNapi::QuerySnapshot(spi, Snapshot()), 0);
  ASSERT_EQ(tevn::ITEVNapi::QuerySnapshot(spi, Snapshot()), 0);
  // The gateway's -83 reaches the application as -96 with a 53-byte message. The -90 answer passes
  // through as "Non Work Time", 13 characters plus the NUL, hence msg_len 14.
  ASSERT_TRUE(query_spi_.WaitForEnds(2));
  // -91 is answered by sending the request again under its id; the answer
  // that follows is data only.
  RecordingSpi third;
  ASSERT_EQ(tevn::ITEVNapi::QuerySnapshot(static_cast<tevn::ISnapshotSpi*>(&third), Snapshot()), 0);
  ASSERT_TRUE(third.WaitForEnds(1));
  const auto statuses = query_spi_.statuses();
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[0].error_code, -96);
  EXPECT_EQ(statuses[0].msg_len, 53);
  EXPECT_EQ(statuses[1].error_code, -90);
  EXPECT_EQ(statuses[1].msg_len, 14);
  EXPECT_EQ(statuses[1].msg, "Non Work Time");
  EXPECT_EQ(third.snapshots().size(), 1u);
  EXPECT_TRUE(third.statuses().empty());
  const auto requests = Of("ReqGetSnapshot");
  ASSERT_EQ(requests.size(), 4u);
  // The fourth request, the re-send that followed -91, repeats the third's id and text.
  EXPECT_EQ(requests[3].id, requests[2].id);
  EXPECT_EQ(requests[3].text, requests[2].text);
}

TEST_F(QueryApiTest, StalledRequestIsSentAgainThenTimesOut) {
  // First-stage limit 300 ms, final limit 1.2 s.
  ozm::common::ScopedTimeScale fast(0.01);
  ASSERT_EQ(
      tevn::ITEVNapi::QuerySnapshot(static_cast<tevn::ISnapshotSpi*>(&query_spi_), Snapshot()), 0);
  // Nothing is scripted, so the request goes unanswered: it is sent again with the same text after
  // the first-stage limit, then ended after the final one. At scale 0.01 those limits stand for 30
  // s and 120 s.
  ASSERT_TRUE(WaitUntil([&] { return !query_spi_.statuses().empty(); }));
  const auto requests = peer_.Requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests[0].text, requests[1].text);
  const auto statuses = query_spi_.statuses();
  ASSERT_EQ(statuses.size(), 1u);
  // The status names the request's market and code; "The request is timeout" is 22 characters plus
  // the NUL, hence msg_len 23.
  EXPECT_EQ(statuses[0].data_type, 0);
  EXPECT_EQ(statuses[0].market, 102);
  EXPECT_EQ(statuses[0].code, "000001");
  EXPECT_EQ(statuses[0].error_code, -97);
  EXPECT_EQ(statuses[0].msg_len, 23);
  EXPECT_EQ(statuses[0].msg, "The request is timeout");
  EXPECT_EQ(query_spi_.data_calls(), 0);
}

// The in-flight bound is 5 x MaxQueryNumber: 50 with MaxQueryNumber 10.
class QueryApiBoundTest : public QueryApiTest {
 protected:
  std::string Settings() const override { return R"({"MaxQueryNumber":10})"; }
};

TEST_F(QueryApiBoundTest, FiftyFirstAsyncRequestWaitsForOneToEnd) {
  const auto* spi = static_cast<tevn::ISnapshotSpi*>(&query_spi_);
  // All 51 calls return 0 at once; the 51st is held back, not refused.
  for (int i = 0; i < 51; ++i) ASSERT_EQ(tevn::ITEVNapi::QuerySnapshot(spi, Snapshot()), 0);
  ASSERT_TRUE(peer_.WaitForRequests(50, 20s, "ReqGetSnapshot"));
  std::this_thread::sleep_for(300ms);  // the 51st must not follow while 50 are in flight
  EXPECT_EQ(peer_.Requests().size(), 50u);
  const auto first = peer_.Requests()[0];
  // Answering the first request with "DataEmpty" ends it with -95 and frees a slot, so the held
  // request goes out.
  ASSERT_TRUE(peer_.Answer(first.connection, first.id, {P("DataEmpty", 1, 1, "")}));
  ASSERT_TRUE(peer_.WaitForRequests(51, 20s, "ReqGetSnapshot"));
  ASSERT_TRUE(query_spi_.WaitForEnds(1));
  EXPECT_EQ(query_spi_.statuses()[0].error_code, -95);
}

// Two decoders, so the factor and the snapshot answers may be decoded on
// different threads.
class QueryApiTwoDecodersTest : public QueryApiTest {
 protected:
  std::string Settings() const override { return R"({"QueryParseNumber":2})"; }
};

TEST_F(QueryApiTwoDecodersTest, FactorAnswerAndLargeCompressedSnapshotPack) {
  // Two factor strings of 7 characters each, which the callback receives as lengths {7, 7}.
  peer_.Script("ReqGetFactor", {P("11100", 1, 1, R"(["{\"a\":1}","{\"b\":2}"])")});
  std::string rows = "[";
  for (int i = 0; i < 300; ++i) rows += std::string(i ? "," : "") + "\"" + SnapshotRow(i) + "\"";
  rows += "]";
  // All 300 rows go in one compressed pack; they reach the callback in a single data call and in
  // row order.
  peer_.Script("ReqGetSnapshot", {P("11000", 1, 1, rows, true)});
  tevn::ReqFactor factor{};
  Set(factor.factor_type, "A");
  Set(factor.factor_sub_type, "x");
  Set(factor.factor_name, "f1");
  factor.begin_date = factor.end_date = 20240102;
  factor.begin_time = 93000000;
  factor.end_time = 150000000;
  RecordingSpi snapshots;
  ASSERT_EQ(tevn::ITEVNapi::QueryFactor(static_cast<tevn::IFactorSpi*>(&query_spi_), factor), 0);
  ASSERT_EQ(tevn::ITEVNapi::QuerySnapshot(static_cast<tevn::ISnapshotSpi*>(&snapshots), Snapshot()),
            0);
  ASSERT_TRUE(query_spi_.WaitForEnds(1));
  ASSERT_TRUE(snapshots.WaitForEnds(1));
  EXPECT_TRUE(query_spi_.statuses().empty());
  EXPECT_EQ(query_spi_.factor_lengths(), (std::vector<uint32_t>{7, 7}));
  EXPECT_TRUE(snapshots.statuses().empty());
  EXPECT_EQ(snapshots.data_calls(), 1);
  const auto records = snapshots.snapshots();
  ASSERT_EQ(records.size(), 300u);
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(std::string(records[i].security_code), "6" + std::to_string(100000 + i)) << i;
  }
}

// After "OnFlowLimit" on the query link, a query refuses at once with -92:
// the synchronous call's result, the asynchronous call's status record.
class QueryApiFlowLimitTest : public QueryApiTest, public ::testing::WithParamInterface<bool> {};

TEST_P(QueryApiFlowLimitTest, RefusesTheNextQueryWithMinus92) {
  // true runs the synchronous calls, false the asynchronous ones.
  const bool sync = GetParam();
  // One query first, so the channel runs when the notice comes.
  peer_.Script("ReqGetSnapshot", {P("DataEmpty", 1, 1, "")});
  const auto* spi = static_cast<tevn::ISnapshotSpi*>(&query_spi_);
  tevn::QueryData data{};
  if (sync) {
    ASSERT_EQ(tevn::ITEVNapi::QuerySnapshot(Snapshot(), data), -95);
  } else {
    ASSERT_EQ(tevn::ITEVNapi::QuerySnapshot(spi, Snapshot()), 0);
    ASSERT_TRUE(query_spi_.WaitForEnds(1));
  }
  // The notice on the query link, where the channel reads it.
  const uint64_t query_link = peer_.Requests()[0].connection;
  ASSERT_TRUE(gateway_.SendText(query_link, R"({"headers":{"id":0,"tag":"OnFlowLimit"}})"));
  // The log line shows the channel has read the notice before the next query is made.
  ASSERT_TRUE(
      WaitUntil([&] { return spi_.Logged("OnFlowLimit, This user WeekFlow is out of use"); }));
  if (sync) {
    EXPECT_EQ(tevn::ITEVNapi::QuerySnapshot(Snapshot(), data), -92);
    EXPECT_TRUE(data.data == nullptr);
  } else {
    ASSERT_EQ(tevn::ITEVNapi::QuerySnapshot(spi, Snapshot()), 0);
    ASSERT_TRUE(query_spi_.WaitForEnds(2));
    const auto statuses = query_spi_.statuses();
    EXPECT_EQ(statuses[1].error_code, -92);
    EXPECT_EQ(statuses[1].msg, "The total week flow for this user is over the week flow limit");
  }
  // The refused query never reaches the gateway: only the first request was sent.
  EXPECT_EQ(Sent("ReqGetSnapshot"), 1u);
}

INSTANTIATE_TEST_SUITE_P(SyncAndAsync, QueryApiFlowLimitTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Sync" : "Async");
                         });

TEST_F(QueryApiTest, IdleReleaseThenTheNextQueryStartsTheChannelWithTheNextId) {
  peer_.Script("ReqGetSnapshot", {P("DataEmpty", 1, 1, "")});
  tevn::QueryData data{};
  EXPECT_EQ(tevn::ITEVNapi::QuerySnapshot(Snapshot(), data), -95);
  {
    // The nested scale replaces the fixture's while in scope; 3 s of real time at 0.005 stands for
    // 600 s.
    ozm::common::ScopedTimeScale fast(0.005);  // idle after 3 s
    ASSERT_TRUE(WaitUntil([&] { return spi_.Logged("QueryImpl is free, will release"); }));
    ASSERT_TRUE(WaitUntil([&] { return spi_.Logged("Release QueryImpl succesful"); }));
  }
  peer_.Script("ReqGetSnapshot", {P("DataEmpty", 1, 1, "")});
  EXPECT_EQ(tevn::ITEVNapi::QuerySnapshot(Snapshot(), data), -95);
  // The second query opened a new connection, and the request id carries on to 2 rather than
  // restarting at 1.
  const auto requests = Of("ReqGetSnapshot");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].id, 1u);
  EXPECT_EQ(requests[1].id, 2u);
  EXPECT_NE(requests[1].connection, requests[0].connection);
}

}  // namespace
}  // namespace query_test
