// Colocation queries end to end through IHRVApi: the facade's query engine
// and adapters, the colocation client with its query engine, the query
// module, and the sim query service behind the sim relay, which UMS grants
// with a "QTCP" entry.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "coloc/core/log_capture.h"
#include "coloc/core/service_components.h"
#include "coloc/core_net/core_net_fixture.h"
#include "facade/zyl_spi_manager.h"
#include "orvane/zyl/hrv_api.h"
#include "orvane/zyl/hrv_spi.h"
#include "sim/query_peer.h"

namespace {

namespace zyl = ::orvane::zyl;
using core_net_test::Answer;
using core_net_test::kToken;
using core_net_test::ServiceList;

constexpr auto kWait = std::chrono::seconds(30);

class NullHrvSpi : public zyl::IHRVSpi {};

struct Status {
  int32_t code;
  std::string text;
  uint16_t data_type;
  uint8_t market;
  std::string security_code;
};

// One callback object for the query kinds the tests ask; every slot records
// what arrived and frees the block. A test sees a record while the slot that
// made it may still be running on the library's thread, so the object
// outlives every slot that has begun: its destructor waits for them.
class RecordingQuerySpi : public zyl::IHRVKlineSpi,
                          public zyl::IHRVSnapshotSpi,
                          public zyl::IHRVCodeTableSpi {
 public:
  ~RecordingQuerySpi() {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait_for(lock, kWait, [&] { return running_ == 0; });
  }

  void OnMDKLine(zyl::MDKLine* data, uint32_t count, uint32_t kline_type) override {
    const Running running(this);
    Record([&] {
      klines.assign(data, data + count);
      this->kline_type = kline_type;
      calls.push_back("kline");
    });
    zyl::IHRVApi::FreeMemory(data);
  }
  void OnMDSnapshotL2(zyl::MDSnapshotL2* data, uint32_t /*count*/) override {
    const Running running(this);
    Record([&] { calls.push_back("snapshot"); });
    zyl::IHRVApi::FreeMemory(data);
  }
  void OnMDIndexSnapshot(zyl::MDIndexSnapshot* data, uint32_t count) override {
    const Running running(this);
    Record([&] {
      calls.push_back("index");
      index_count = count;
    });
    zyl::IHRVApi::FreeMemory(data);
  }
  void OnMDCodeTable(zyl::MDCodeTable* data, uint32_t count) override {
    const Running running(this);
    Record([&] {
      codes.assign(data, data + count);
      calls.push_back("codes");
    });
    zyl::IHRVApi::FreeMemory(data);
  }
  void OnStatus(zyl::RspQueryStatus* status) override {
    const Running running(this);
    zyl::RspQueryStatus fixed;
    std::memcpy(&fixed, status, sizeof(fixed));
    Record([&] {
      statuses.push_back(Status{fixed.error_code, std::string(fixed.error_msg, fixed.msg_len),
                                fixed.data_type, fixed.market, std::string(fixed.security_code)});
      calls.push_back("status");
    });
    zyl::IHRVApi::FreeMemory(status);
  }

  bool WaitCalls(size_t n) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, kWait, [&] { return calls.size() >= n; });
  }

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> calls;
  std::vector<zyl::MDKLine> klines;
  uint32_t kline_type = 0;
  uint32_t index_count = 0;
  std::vector<zyl::MDCodeTable> codes;
  std::vector<Status> statuses;

 private:
  // Counts one slot from its first line to its last; the count drops, and
  // the destructor is woken, under the lock, as the slot's last touch of
  // the object.
  class Running {
   public:
    explicit Running(RecordingQuerySpi* spi) : spi_(spi) {
      std::lock_guard<std::mutex> lock(spi_->mu);
      ++spi_->running_;
    }
    ~Running() {
      std::lock_guard<std::mutex> lock(spi_->mu);
      --spi_->running_;
      spi_->cv.notify_all();
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

   private:
    RecordingQuerySpi* const spi_;
  };

  template <typename F>
  void Record(F&& f) {
    std::lock_guard<std::mutex> lock(mu);
    f();
    cv.notify_all();
  }

  int running_ = 0;  // guarded by mu
};

zyl::ReqKline DayKline() {
  zyl::ReqKline req{};
  std::strcpy(req.security_code, "600000");
  req.market = zyl::kSSE;
  req.cyc_type = zyl::MDDayKline;
  req.cq_flag = 0;
  req.begin_date = 20230104;
  req.end_date = 20230104;
  req.begin_time = 930;
  req.end_time = 1500;
  return req;
}

size_t RegisteredQueries() { return zyl::ZylSpiManager::GetRef().QueryCount(); }

// An adapter removes itself after the application's slot has returned, so
// the registry empties a moment after the last callback.
bool NoQueryRegistered() {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (RegisteredQueries() != 0) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class ColocQueryTest : public core_net_test::CoreNetTest {
 protected:
  void SetUp() override {
    CoreNetTest::SetUp();
    Core().SetComponentFactoriesForTesting(ozm::wjp::BuiltInComponentFactories());
    relay_.Register(sim::kServiceQuery, &query_);
    ums_.SetScript(Answer(
        ServiceList("[9, 18, 23]", R"([{"ChannelMode":"QTCP","Name":"query","Instance":[]}])"),
        kToken));
    InitColocation();
  }
  void InitColocation() {
    zyl::Cfg cfg{};
    std::strcpy(cfg.server_vip, "127.0.0.1");
    cfg.port = port_;
    std::strcpy(cfg.username, core_net_test::kUser);
    std::strcpy(cfg.password, core_net_test::kPassword);
    cfg.channel_mode = zyl::kChannelModeQtcp;
    cfg.query_thread_num = 2;
    cfg.query_timeout_minutes = TimeoutMinutes();
    cfg.query_points = 1000;
    ASSERT_EQ(zyl::IHRVApi::Init(&hrv_spi_, cfg, zyl::kColocationMode), zyl::kSuccess);
  }
  void TearDown() override {
    zyl::IHRVApi::Release();
    EXPECT_TRUE(NoQueryRegistered());
    relay_.Register(sim::kServiceQuery, nullptr);
    query_.Stop();
    CoreNetTest::TearDown();
  }

  virtual uint16_t TimeoutMinutes() const { return 10; }

  // A first query logs the query connection on: it waits for the logon at
  // full length.
  void FirstKline(RecordingQuerySpi* app) {
    sim::QueryScript answer;
    answer.body =
        R"({"code":"0","body":{"code":"600000.sh","data":["20230104,1,2,3,4,100,1000"]}})";
    query_.QueueScript(answer);
    {
      ozm::common::ScopedTimeScale full(1.0);
      ASSERT_EQ(zyl::IHRVApi::QueryKline(app, DayKline()), zyl::kSuccess);
    }
    ASSERT_TRUE(app->WaitCalls(1));
  }

  ozm::common::ScopedTimeScale slower_{0.1};
  sim::QueryPeer query_{loop_};
  NullHrvSpi hrv_spi_;
};

TEST_F(ColocQueryTest, DayKlineGoesOutAsItsFrameAndComesBackAsPublicRecords) {
  RecordingQuerySpi app;
  FirstKline(&app);
  const auto logons = query_.Logons();
  ASSERT_EQ(logons.size(), 1u);
  EXPECT_EQ(logons[0].frame.size(), 118u);
  EXPECT_EQ(logons[0].user, core_net_test::kUser);
  EXPECT_EQ(logons[0].password, core_net_test::kPassword);

  const auto requests = query_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const sim::QueryFrame& kline = requests[0];
  EXPECT_TRUE(kline.after_logon_answer);
  EXPECT_EQ(kline.frame.size(), 84u);
  EXPECT_EQ(kline.type, 10009);
  EXPECT_EQ(kline.body_length, 69u);
  EXPECT_EQ(kline.frame.substr(15, 38), std::string("600000.sh") + std::string(29, '\0'));
  EXPECT_EQ(static_cast<uint8_t>(kline.frame[15 + 47]), 0x02);
  EXPECT_EQ(kline.begin_time, 930);
  EXPECT_EQ(kline.end_time, 1500);

  std::unique_lock<std::mutex> lock(app.mu);
  ASSERT_EQ(app.calls, std::vector<std::string>{"kline"});
  ASSERT_EQ(app.klines.size(), 1u);
  EXPECT_EQ(app.kline_type, uint32_t{zyl::MDDayKline});
  EXPECT_EQ(std::string(app.klines[0].security_code), "600000");
  EXPECT_EQ(int64_t{app.klines[0].close_price}, 4);
  lock.unlock();  // the slot takes it once more as it returns
  EXPECT_TRUE(NoQueryRegistered());
}

TEST_F(ColocQueryTest, RefusedQueriesEndWithOneStatusAndSendNothing) {
  RecordingQuerySpi logon;
  FirstKline(&logon);
  const size_t sent = query_.Requests().size();
  coloc_test::ScopedLogCapture log;

  RecordingQuerySpi snapshot_app;
  zyl::ReqDefault snapshot{};
  std::strcpy(snapshot.security_code, "00700");
  snapshot.market = 103;
  snapshot.date = 20230104;
  snapshot.begin_time = 93000000;
  snapshot.end_time = 150000000;
  EXPECT_EQ(zyl::IHRVApi::QuerySnapshot(&snapshot_app, snapshot), zyl::kParamIllegal);
  {
    std::lock_guard<std::mutex> lock(snapshot_app.mu);
    ASSERT_EQ(snapshot_app.statuses.size(), 1u);
    const Status& s = snapshot_app.statuses[0];
    EXPECT_EQ(s.code, zyl::kParamIllegal);
    EXPECT_EQ(s.text, "Query request param is error");
    EXPECT_EQ(s.security_code, "00700");
    EXPECT_EQ(s.market, 0);
    EXPECT_EQ(s.data_type, 10203);
  }

  RecordingQuerySpi kline_app;
  zyl::ReqKline cq = DayKline();
  cq.cq_flag = 3;
  EXPECT_EQ(zyl::IHRVApi::QueryKline(&kline_app, cq), zyl::kParamIllegal);
  zyl::ReqKline unknown_type = DayKline();
  unknown_type.cyc_type = 10013;
  EXPECT_EQ(zyl::IHRVApi::QueryKline(&kline_app, unknown_type), zyl::kParamIllegal);
  EXPECT_EQ(zyl::IHRVApi::QueryThirdInfo(nullptr, 7), zyl::kNullSpi);
  EXPECT_EQ(zyl::IHRVApi::QueryCodeTable(nullptr), zyl::kParamIllegal);

  bool market_logged = false;
  bool cq_logged = false;
  bool type_logged = false;
  for (const auto& line : log.lines()) {
    market_logged |= line.text.find("market is illegal") != std::string::npos;
    cq_logged |= line.text.find("cq_flag is illegal") != std::string::npos;
    type_logged |=
        line.code == 33422 && line.text == "QueryKline req cyc_type <10013> is not support";
  }
  EXPECT_TRUE(market_logged);
  EXPECT_TRUE(cq_logged);
  EXPECT_TRUE(type_logged);
  {
    std::lock_guard<std::mutex> lock(kline_app.mu);
    // The cq_flag refusal has its status; the unknown type never reached the client.
    ASSERT_EQ(kline_app.statuses.size(), 1u);
    EXPECT_EQ(kline_app.statuses[0].code, zyl::kParamIllegal);
  }
  EXPECT_EQ(query_.Requests().size(), sent);
  EXPECT_TRUE(NoQueryRegistered());
}

TEST_F(ColocQueryTest, PermissionRefusalOfTheServiceEndsWithOneStatus) {
  RecordingQuerySpi logon;
  FirstKline(&logon);
  sim::QueryScript refused;
  refused.body = R"({"code":"301003"})";
  query_.QueueScript(refused);
  RecordingQuerySpi app;
  ASSERT_EQ(zyl::IHRVApi::QueryKline(&app, DayKline()), zyl::kSuccess);
  ASSERT_TRUE(app.WaitCalls(1));
  std::lock_guard<std::mutex> lock(app.mu);
  ASSERT_EQ(app.calls, std::vector<std::string>{"status"});
  EXPECT_EQ(app.statuses[0].code, zyl::kPermissionError);
  EXPECT_EQ(app.statuses[0].text, "No query permission.");
  EXPECT_EQ(app.statuses[0].security_code, "600000");
  EXPECT_EQ(app.statuses[0].market, zyl::kSSE);
  EXPECT_EQ(app.statuses[0].data_type, 10009);
}

TEST_F(ColocQueryTest, IndexSnapshotsAndCodeTableReachTheirSlots) {
  RecordingQuerySpi logon;
  FirstKline(&logon);

  sim::QueryScript index;
  index.body =
      R"({"code":"0","body":{"code":"000001.sh","dataType":"2","data":["93000000,T,1,2,3,4,5,6,7,8"]}})";
  query_.QueueScript(index);
  RecordingQuerySpi index_app;
  zyl::ReqDefault req{};
  std::strcpy(req.security_code, "000001");
  req.market = zyl::kSSE;
  req.date = 20230104;
  req.begin_time = 93000000;
  req.end_time = 150000000;
  ASSERT_EQ(zyl::IHRVApi::QuerySnapshot(&index_app, req), zyl::kSuccess);
  ASSERT_TRUE(index_app.WaitCalls(1));

  sim::QueryScript codes;
  codes.body =
      R"({"code":"0","body":{"data":["600000,PFYH,Shanghai,Pudong,101,ES,CNY,x","000001,PAYH,Pingan,102,ES,CNY,x"]}})";
  query_.QueueScript(codes);
  RecordingQuerySpi code_app;
  ASSERT_EQ(zyl::IHRVApi::QueryCodeTable(&code_app), zyl::kSuccess);
  ASSERT_TRUE(code_app.WaitCalls(1));

  {
    std::lock_guard<std::mutex> lock(index_app.mu);
    EXPECT_EQ(index_app.calls, std::vector<std::string>{"index"})
        << (index_app.statuses.empty() ? "" : index_app.statuses[0].text);
    EXPECT_EQ(index_app.index_count, 1u);
  }
  std::unique_lock<std::mutex> lock(code_app.mu);
  EXPECT_EQ(code_app.calls, std::vector<std::string>{"codes"});
  ASSERT_EQ(code_app.codes.size(), 2u);
  EXPECT_EQ(std::string(code_app.codes[0].security_code), "600000");
  EXPECT_EQ(code_app.codes[1].market_type, 102);
  lock.unlock();  // the slot takes it once more as it returns
  EXPECT_TRUE(NoQueryRegistered());
}

// A peer that sends every answer twice: the copy is dropped before any
// decoder, so the adapter an answer has ended and freed is never called
// again.
TEST_F(ColocQueryTest, AnAnswerSentTwiceEndsItsQueryOnce) {
  RecordingQuerySpi logon;
  FirstKline(&logon);
  sim::QueryScript twice;
  twice.body = R"({"code":"0","body":{"code":"600000.sh","data":["20230104,1,2,3,4,100,1000"]}})";
  twice.copies = 2;
  query_.SetDefaultScript(twice);
  constexpr size_t kQueries = 200;
  std::vector<std::unique_ptr<RecordingQuerySpi>> apps;
  for (size_t i = 0; i < kQueries; ++i) {
    apps.push_back(std::make_unique<RecordingQuerySpi>());
    ASSERT_EQ(zyl::IHRVApi::QueryKline(apps.back().get(), DayKline()), zyl::kSuccess);
  }
  for (const auto& app : apps) ASSERT_TRUE(app->WaitCalls(1));
  // One more, answered once, comes back behind every copy.
  sim::QueryScript once = twice;
  once.copies = 1;
  query_.SetDefaultScript(once);
  RecordingQuerySpi last;
  ASSERT_EQ(zyl::IHRVApi::QueryKline(&last, DayKline()), zyl::kSuccess);
  ASSERT_TRUE(last.WaitCalls(1));
  ASSERT_EQ(zyl::IHRVApi::Release(), zyl::kSuccess);  // every decoder has finished
  for (const auto& app : apps) {
    std::lock_guard<std::mutex> lock(app->mu);
    EXPECT_EQ(app->calls, std::vector<std::string>{"kline"});
  }
  EXPECT_TRUE(NoQueryRegistered());
}

// A time-out of 0 minutes works as one minute.
class ColocQueryTimeoutTest : public ColocQueryTest {
 protected:
  uint16_t TimeoutMinutes() const override { return 0; }
};

TEST_F(ColocQueryTimeoutTest, UnansweredKlineIsSentAgainThenEndsWithOneTimeoutStatus) {
  RecordingQuerySpi logon;
  FirstKline(&logon);
  sim::QueryScript silent;
  silent.reply = sim::QueryScript::Reply::kSilent;
  query_.SetDefaultScript(silent);
  RecordingQuerySpi app;
  std::chrono::steady_clock::time_point called_at;
  {
    ozm::common::ScopedTimeScale fast(0.005);  // 60 s become 300 ms
    // The time-out runs from the request's sending, which its arrival at the
    // peer may follow late on a busy machine: the bound runs from the call.
    called_at = std::chrono::steady_clock::now();
    ASSERT_EQ(zyl::IHRVApi::QueryKline(&app, DayKline()), zyl::kSuccess);
    ASSERT_TRUE(app.WaitCalls(1));
  }
  const auto requests = query_.Requests();
  ASSERT_EQ(requests.size(), 3u);  // the logon query, then the silent one twice
  EXPECT_EQ(requests[2].frame, requests[1].frame);
  EXPECT_GE(requests[2].at - called_at, std::chrono::milliseconds(250));
  {
    std::lock_guard<std::mutex> lock(app.mu);
    ASSERT_EQ(app.calls, std::vector<std::string>{"status"});
    EXPECT_EQ(app.statuses[0].code, zyl::kTimeout);
    EXPECT_EQ(app.statuses[0].text, "Query kline request timeout.");
  }
  EXPECT_TRUE(NoQueryRegistered());

  // The late answer reaches nobody; a later query is answered.
  query_.Latest()->Send(sim::QueryPeer::Frame(
      10009, requests[1].request_id,
      R"({"code":"0","body":{"code":"600000.sh","data":["20230104,1,2,3,4,100,1000"]}})"));
  sim::QueryScript answer;
  answer.body = R"({"code":"0","body":{"code":"600000.sh","data":["20230104,1,2,3,4,100,1000"]}})";
  query_.SetDefaultScript(answer);
  RecordingQuerySpi later;
  ASSERT_EQ(zyl::IHRVApi::QueryKline(&later, DayKline()), zyl::kSuccess);
  ASSERT_TRUE(later.WaitCalls(1));
  {
    std::lock_guard<std::mutex> lock(later.mu);
    EXPECT_EQ(later.calls, std::vector<std::string>{"kline"});
  }
  std::lock_guard<std::mutex> lock(app.mu);
  EXPECT_EQ(app.calls.size(), 1u);
}

// Release ends every open query once with -99 before it returns, and frees
// no adapter a request still names; the next session never reaches a query
// of the previous one, whose callback objects are gone by then.
TEST_F(ColocQueryTimeoutTest, ReleaseEndsOpenQueriesOnceAndTheNextSessionForgetsThem) {
  RecordingQuerySpi logon;
  FirstKline(&logon);
  sim::QueryScript silent;
  silent.reply = sim::QueryScript::Reply::kSilent;
  query_.SetDefaultScript(silent);
  constexpr size_t kQueries = 200;
  std::vector<std::unique_ptr<RecordingQuerySpi>> apps;
  for (size_t i = 0; i < kQueries; ++i) {
    apps.push_back(std::make_unique<RecordingQuerySpi>());
    ASSERT_EQ(zyl::IHRVApi::QueryKline(apps.back().get(), DayKline()), zyl::kSuccess);
  }
  ASSERT_TRUE(query_.WaitForRequests(1 + kQueries, kWait));
  ASSERT_EQ(zyl::IHRVApi::Release(), zyl::kSuccess);
  for (const auto& app : apps) {
    std::lock_guard<std::mutex> lock(app->mu);
    ASSERT_EQ(app->calls, std::vector<std::string>{"status"});
    EXPECT_EQ(app->statuses[0].code, zyl::kUnInited);
    EXPECT_EQ(app->statuses[0].text, "The program is exit or not init");
  }
  EXPECT_EQ(RegisteredQueries(), 0u);
  apps.clear();

  InitColocation();
  RecordingQuerySpi logon_again;
  FirstKline(&logon_again);
  RecordingQuerySpi app;
  {
    ozm::common::ScopedTimeScale fast(0.005);  // 60 s become 300 ms
    ASSERT_EQ(zyl::IHRVApi::QueryKline(&app, DayKline()), zyl::kSuccess);
    ASSERT_TRUE(app.WaitCalls(1));
    // Well past both time-outs of any request the supervision might hold.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  }
  std::lock_guard<std::mutex> lock(app.mu);
  ASSERT_EQ(app.calls, std::vector<std::string>{"status"});
  EXPECT_EQ(app.statuses[0].code, zyl::kTimeout);
  // Only the new query went out again after its first time-out.
  EXPECT_EQ(query_.Requests().size(), 1 + kQueries + 1 + 2);
}

}  // namespace
