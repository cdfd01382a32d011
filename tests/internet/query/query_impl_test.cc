// The query channel end to end against the sim gateway's query path: start,
// asynchronous and synchronous queries, answers in any order and compressed,
// status answers, re-sends, the flow limit, the in-flight bound, time-outs,
// the idle release and a restart, the release of open requests, and the
// intake's handling of frames it cannot read.
#include "internet/query/query_impl.h"

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/time_scale.h"
#include "internet/core/thread_control.h"
#include "internet/query/query_fixture.h"

namespace query_test {
namespace {

using ozm::tevn::QueryImpl;
using ozm::tevn::QueueStoreParam;
using Pack = sim::QueryPeer::Pack;

constexpr const char* kKlineRow = "600000,101,202401020931,1000,1100,900,1050,12300,4567800000";

ozm::tevn::ReqKline Kline() {
  ozm::tevn::ReqKline req{};
  std::strcpy(req.security_code, "600000");
  req.market_type = 101;
  req.cq_flag = 0;
  req.auto_complete = 1;
  req.period_type = 10000;
  req.begin_date = req.end_date = 20240102;
  req.begin_time = 930;
  req.end_time = 1500;
  return req;
}

ozm::tevn::ReqSnapshot Snapshot(const char* code = "000001") {
  ozm::tevn::ReqSnapshot req{};
  std::strcpy(req.security_code, code);
  req.market_type = 102;
  return req;
}

std::string SnapshotRow(int i) {
  return "6" + std::to_string(100000 + i) +
         ",101,93000000,T111,100,101,102,103,104,105,1|2|3|4|5,10|20|30|40|50,6|7|8|9|10,"
         "60|70|80|90|100,7,8,9,10,11,12";
}

template <typename Req>
QueueStoreParam Param(ozm::tevn::QueryRequestType type, void* spi, const Req& req) {
  QueueStoreParam p{};
  p.type = type;
  p.spi = spi;
  std::memcpy(p.body, &req, sizeof(req));
  return p;
}

Pack P(const std::string& tag, uint32_t pack, uint32_t all, const std::string& data,
       int32_t status = 0, bool compressed = false) {
  Pack p;
  p.tag = tag;
  p.pack_num = pack;
  p.all_pack_num = all;
  p.data = data;
  p.status = status;
  p.compressed = compressed;
  return p;
}

class QueryImplTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ozm::tevn::MemoryPool::Init());
    ozm::tevn::Counter::GetInstance().Init(50);
    // Other tests of this program may leave requests counted in flight.
    while (ozm::tevn::Counter::GetInstance().count() > 0) ozm::tevn::Counter::GetInstance()--;
    port_ = gateway_.Listen("127.0.0.1");
    ASSERT_NE(port_, 0);
    // The push link as the query channel sees it: its settings and status.
    push_ = std::make_shared<ozm::tevn::Session>();
    ozm::tevn::SessionCfg cfg;
    cfg.port = port_;
    cfg.server_vip = "127.0.0.1";
    cfg.vip_list = {"127.0.0.1"};
    cfg.username = "u1";
    cfg.token = "tok";
    cfg.certificate_file = home_.CaFile();
    ASSERT_TRUE(push_->Init(cfg));
    push_->SetStatus(ozm::tevn::kSessionLogon);
    impl_ = std::make_shared<QueryImpl>();
  }
  void TearDown() override {
    impl_->Release();
    impl_.reset();
    push_->Release("test end");
  }

  void Start(uint32_t decoders = 1) {
    ASSERT_EQ(impl_->Init(push_, nullptr, decoders), 0);
    ASSERT_TRUE(gateway_.WaitForOpen(1, 5s));
  }
  size_t Sent(const std::string& method) {
    size_t n = 0;
    for (const auto& r : peer_.Requests()) n += r.method == method ? 1 : 0;
    return n;
  }

  coloc_test::ScopedLogCapture log_;
  sim::TempHome home_{sim::TestPki::Shared().ca_pem};
  sim::WssGateway gateway_;
  sim::QueryPeer peer_{gateway_};
  uint16_t port_ = 0;
  std::shared_ptr<ozm::tevn::Session> push_;
  std::shared_ptr<QueryImpl> impl_;
  RecordingSpi spi_;
};

TEST_F(QueryImplTest, AsyncKlineInAnyOrderWithACompressedPack) {
  Start();
  const std::string row2 = "600000,101,202401020932,1,1,1,1,200,0";
  const std::string row3 = "600000,101,202401020933,1,1,1,1,300,0";
  peer_.Script("ReqGetKline", {P("10000", 2, 3, "[\"" + row2 + "\"]"),
                               P("10000", 3, 3, "[\"" + row3 + "\"]", 0, true),
                               P("10000", 1, 3, std::string("[\"") + kKlineRow + "\"]")});
  ASSERT_EQ(impl_->Push(
                Param(ozm::tevn::kQueryKline, static_cast<ozm::tevn::IKlineSpi*>(&spi_), Kline())),
            0);
  ASSERT_TRUE(spi_.WaitForEnds(1));
  ASSERT_TRUE(peer_.WaitForRequests(1, 5s, "ReqGetKline"));
  EXPECT_EQ(
      peer_.Requests()[0].text,
      R"({"headers":{"id":1,"userName":"u1","token":"tok"},"method":"ReqGetKline","params":{"security_code":"600000","market_type":101,"cq_flag":0,"auto_complete":1,"period_type":10000,"begin_date":20240102,"end_date":20240102,"begin_time":930,"end_time":1500}})");
  const auto klines = spi_.klines();
  ASSERT_EQ(klines.size(), 3u);
  EXPECT_EQ(+klines[0].volume_trade, 123);
  EXPECT_EQ(+klines[0].value_trade, 45678);
  EXPECT_EQ(+klines[0].orig_time, 0);
  EXPECT_EQ(+klines[1].volume_trade, 2);
  EXPECT_EQ(+klines[2].volume_trade, 3);
  EXPECT_EQ(spi_.period(), 10000);
  ASSERT_TRUE(peer_.WaitForRequests(1, 5s, "ReqGetComplete"));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Sent("ReqGetComplete"), 1u);
  EXPECT_TRUE(spi_.statuses().empty());
}

TEST_F(QueryImplTest, SyncAndAsyncStatusAnswers) {
  Start();
  peer_.Script("ReqGetKline", {P("DataEmpty", 1, 1, "")});
  ozm::tevn::QueryData data{};
  EXPECT_EQ(impl_->QueryKline(Kline(), data), -95);
  EXPECT_TRUE(data.data == nullptr);
  peer_.Script("ReqGetKline", {P("10000", 1, 1, std::string("[\"") + kKlineRow + "\"]")});
  ASSERT_EQ(impl_->QueryKline(Kline(), data), 0);
  EXPECT_EQ(+data.count, 1u);
  EXPECT_EQ(+data.data_type, 10000u);
  ozm::tevn::ITEVNapi::FreeMemory(data.data);
  EXPECT_EQ(impl_->request_cache()->size(), 0u);
  EXPECT_EQ(impl_->next_request_id(), 3u);
}

TEST_F(QueryImplTest, AsyncStatusesAndAnOverLimitAnswer) {
  Start();
  peer_.Script("ReqGetSnapshot", {P("11000", 1, 1, "", -90)});
  peer_.Script("ReqGetSnapshot", {P("11000", 1, 1, "", -83)});
  peer_.Script("ReqGetSnapshot", {P("11000", 1, 1, "", -91)});
  peer_.Script("ReqGetSnapshot", {P("11000", 1, 1, "[\"" + SnapshotRow(0) + "\"]")});
  auto* spi = static_cast<ozm::tevn::ISnapshotSpi*>(&spi_);
  ASSERT_EQ(impl_->Push(Param(ozm::tevn::kQuerySnapshot, spi, Snapshot())), 0);
  ASSERT_EQ(impl_->Push(Param(ozm::tevn::kQuerySnapshot, spi, Snapshot())), 0);
  ASSERT_TRUE(spi_.WaitForEnds(2));
  RecordingSpi third;
  ASSERT_EQ(impl_->Push(Param(ozm::tevn::kQuerySnapshot,
                              static_cast<ozm::tevn::ISnapshotSpi*>(&third), Snapshot())),
            0);
  ASSERT_TRUE(third.WaitForEnds(1));
  const auto statuses = spi_.statuses();
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[0].error_code, -96);
  EXPECT_EQ(statuses[0].msg_len, 53);
  EXPECT_EQ(statuses[1].error_code, -90);
  EXPECT_EQ(statuses[1].msg_len, 14);
  EXPECT_EQ(statuses[1].msg, "Non Work Time");
  // -91, then sent again under the same id and answered: data only.
  EXPECT_EQ(third.snapshots().size(), 1u);
  EXPECT_TRUE(third.statuses().empty());
  EXPECT_EQ(Sent("ReqGetSnapshot"), 4u);
}

TEST_F(QueryImplTest, FactorAnswerAndLargeCompressedSnapshotPack) {
  Start(2);
  peer_.Script("ReqGetFactor", {P("11100", 1, 1, R"(["{\"a\":1}","{\"b\":2}"])")});
  std::string rows = "[";
  for (int i = 0; i < 300; ++i) rows += std::string(i ? "," : "") + "\"" + SnapshotRow(i) + "\"";
  rows += "]";
  peer_.Script("ReqGetSnapshot", {P("11000", 1, 1, rows, 0, true)});
  ozm::tevn::ReqFactor factor{};
  std::strcpy(factor.factor_name, "f");
  RecordingSpi snapshots;
  ASSERT_EQ(impl_->Push(
                Param(ozm::tevn::kQueryFactor, static_cast<ozm::tevn::IFactorSpi*>(&spi_), factor)),
            0);
  ASSERT_EQ(impl_->Push(Param(ozm::tevn::kQuerySnapshot,
                              static_cast<ozm::tevn::ISnapshotSpi*>(&snapshots), Snapshot())),
            0);
  ASSERT_TRUE(spi_.WaitForEnds(1));
  ASSERT_TRUE(snapshots.WaitForEnds(1));
  EXPECT_EQ(spi_.factor_lengths(), (std::vector<uint32_t>{7, 7}));
  const auto records = snapshots.snapshots();
  ASSERT_EQ(records.size(), 300u);
  for (int i = 0; i < 300; i += 299) {
    EXPECT_EQ(std::string(records[i].security_code), "6" + std::to_string(100000 + i));
  }
}

TEST_F(QueryImplTest, FlowLimitRefusesNewQueriesAtOnce) {
  Start();
  const uint64_t connection = gateway_.Connections().back().id;
  ASSERT_TRUE(gateway_.SendText(connection, R"({"headers":{"id":0,"tag":"OnFlowLimit"}})"));
  ASSERT_TRUE(log_.WaitFor(20813));
  ozm::tevn::QueryData data{};
  EXPECT_EQ(impl_->QueryKline(Kline(), data), -92);
  EXPECT_TRUE(data.data == nullptr);
  ASSERT_EQ(impl_->Push(Param(ozm::tevn::kQuerySnapshot,
                              static_cast<ozm::tevn::ISnapshotSpi*>(&spi_), Snapshot())),
            0);
  ASSERT_TRUE(spi_.WaitForEnds(1));
  EXPECT_EQ(spi_.statuses()[0].error_code, -92);
  EXPECT_EQ(spi_.statuses()[0].msg,
            "The total week flow for this user is over the week flow limit");
  EXPECT_EQ(peer_.Requests().size(), 0u);
}

TEST_F(QueryImplTest, StalledRequestIsSentAgainThenTimesOut) {
  Start();
  ozm::common::ScopedTimeScale fast(0.002);  // 60 ms, 240 ms, 1200 ms
  ASSERT_EQ(impl_->Push(Param(ozm::tevn::kQuerySnapshot,
                              static_cast<ozm::tevn::ISnapshotSpi*>(&spi_), Snapshot())),
            0);
  ASSERT_TRUE(spi_.WaitForEnds(1));
  const auto requests = peer_.Requests();
  ASSERT_EQ(Sent("ReqGetSnapshot"), 2u);
  EXPECT_EQ(requests[0].text, requests[1].text);
  const auto statuses = spi_.statuses();
  EXPECT_EQ(statuses[0].error_code, -97);
  EXPECT_EQ(statuses[0].msg_len, 23);
  EXPECT_EQ(statuses[0].msg, "The request is timeout");
  EXPECT_EQ(statuses[0].code, "000001");
  EXPECT_EQ(statuses[0].market, 102);
  EXPECT_EQ(spi_.data_calls(), 0);
}

TEST_F(QueryImplTest, InFlightBoundHoldsTheFiftyFirstRequest) {
  Start();
  auto* spi = static_cast<ozm::tevn::ISnapshotSpi*>(&spi_);
  for (int i = 0; i < 51; ++i) {
    ASSERT_EQ(impl_->Push(Param(ozm::tevn::kQuerySnapshot, spi, Snapshot())), 0);
  }
  ASSERT_TRUE(peer_.WaitForRequests(50, 5s));
  std::this_thread::sleep_for(300ms);  // the 51st must not follow while 50 are in flight
  EXPECT_EQ(peer_.Requests().size(), 50u);
  const auto first = peer_.Requests()[0];
  ASSERT_TRUE(peer_.Answer(first.connection, first.id, {P("DataEmpty", 1, 1, "")}));
  ASSERT_TRUE(peer_.WaitForRequests(51, 5s));
  EXPECT_EQ(spi_.statuses().size(), 1u);
}

TEST_F(QueryImplTest, IdleReleaseThenRestartWithTheNextId) {
  Start();
  peer_.Script("ReqGetSnapshot", {P("DataEmpty", 1, 1, "")});
  ozm::tevn::QueryData data{};
  EXPECT_EQ(impl_->QuerySnapshot(Snapshot(), data), -95);
  {
    ozm::common::ScopedTimeScale fast(0.0005);  // idle after 300 ms
    ASSERT_TRUE(log_.WaitFor(20912));
    ASSERT_TRUE(log_.WaitFor(20904));
  }
  EXPECT_FALSE(impl_->running());
  ASSERT_EQ(impl_->Init(push_, nullptr, 1), 0);
  peer_.Script("ReqGetSnapshot", {P("DataEmpty", 1, 1, "")});
  EXPECT_EQ(impl_->QuerySnapshot(Snapshot(), data), -95);
  ASSERT_TRUE(peer_.WaitForRequests(2, 5s));
  EXPECT_EQ(peer_.Requests()[1].id, 2u);
}

TEST_F(QueryImplTest, ReleaseEndsQueuedAndOutstandingRequestsWithMinus99) {
  Start();
  push_->SetStatus(ozm::tevn::kSessionLogon);
  auto* spi = static_cast<ozm::tevn::ISnapshotSpi*>(&spi_);
  ASSERT_EQ(impl_->Push(Param(ozm::tevn::kQuerySnapshot, spi, Snapshot())), 0);
  ASSERT_TRUE(peer_.WaitForRequests(1, 5s));
  // A synchronous caller waits meanwhile.
  int sync_result = 0;
  std::thread sync([&] {
    ozm::tevn::QueryData data{};
    sync_result = impl_->QuerySnapshot(Snapshot(), data);
  });
  ASSERT_TRUE(peer_.WaitForRequests(2, 5s));
  impl_->Release();
  sync.join();
  EXPECT_EQ(sync_result, -99);
  ASSERT_EQ(spi_.statuses().size(), 1u);
  EXPECT_EQ(spi_.statuses()[0].error_code, -99);
  EXPECT_EQ(spi_.statuses()[0].msg, "The program is exit or not init");
  EXPECT_EQ(impl_->Push(Param(ozm::tevn::kQuerySnapshot, spi, Snapshot())), -100);
  EXPECT_EQ(impl_->Push(Param(ozm::tevn::kQuerySnapshot, nullptr, Snapshot())), -100);
  QueueStoreParam bad{};
  bad.type = 4;
  bad.spi = spi;
  EXPECT_EQ(impl_->Push(bad), -100);
}

TEST_F(QueryImplTest, UnreadableFramesAreDroppedAndTheLinkReadsOn) {
  Start();
  ozm::tevn::ReqSnapshot req = Snapshot();
  ASSERT_EQ(impl_->Push(Param(ozm::tevn::kQuerySnapshot,
                              static_cast<ozm::tevn::ISnapshotSpi*>(&spi_), req)),
            0);
  ASSERT_TRUE(peer_.WaitForRequests(1, 5s));
  const auto r = peer_.Requests()[0];
  const std::string good =
      sim::QueryPeer::Document(r.id, P("11000", 1, 1, "[\"" + SnapshotRow(0) + "\"]"));
  std::string truncated = sim::QueryPeer::Compress(good);
  truncated.resize(truncated.size() / 2);
  std::string deep(100000, '[');
  const std::vector<std::string> bad = {
      "Y", truncated, good + good, deep, "{\"headers\":{\"id\":\"x1\"}}", "not json",
  };
  for (const auto& frame : bad) ASSERT_TRUE(gateway_.SendBinary(r.connection, frame));
  ASSERT_TRUE(gateway_.SendBinary(r.connection, sim::QueryPeer::Compress(good)));
  ASSERT_TRUE(spi_.WaitForEnds(1));
  EXPECT_EQ(spi_.snapshots().size(), 1u);
  EXPECT_EQ(log_.WithCode(22515).size(), bad.size());
}

}  // namespace
}  // namespace query_test

namespace query_test {
namespace {

TEST_F(QueryImplTest, LostAndSilentLinksReconnectAndSendOutstandingRequestsAgain) {
  ozm::common::ScopedTimeScale fast(0.1);  // 1 s heartbeats, 100 ms connect waits
  Start();
  ASSERT_EQ(impl_->Push(Param(ozm::tevn::kQuerySnapshot,
                              static_cast<ozm::tevn::ISnapshotSpi*>(&spi_), Snapshot())),
            0);
  ASSERT_TRUE(peer_.WaitForRequests(1, 5s));
  const auto first = peer_.Requests()[0];
  // The gateway closes the link: a new one, and the request again, same id.
  ASSERT_TRUE(gateway_.Close(first.connection, 1000, "bye"));
  ASSERT_TRUE(peer_.WaitForRequests(2, 5s));
  const auto second = peer_.Requests()[1];
  EXPECT_NE(second.connection, first.connection);
  EXPECT_EQ(second.id, first.id);
  EXPECT_EQ(second.text, first.text);
  EXPECT_EQ(log_.WithCode(20905).size(), 1u);

  // Pongs withheld and nothing sent: after three heartbeat periods the link
  // is closed as silent, reconnects and sends the request again.
  gateway_.AnswerPings(false);
  ASSERT_TRUE(log_.WaitFor(20909));
  EXPECT_EQ(log_.WithCode(20909)[0].text, "heartbeat timeout, connection is abnormal");
  gateway_.AnswerPings(true);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  bool resent = false;
  while (!resent && std::chrono::steady_clock::now() < deadline) {
    for (const auto& r : peer_.Requests()) {
      resent = resent || (r.connection != first.connection && r.connection != second.connection &&
                          r.id == first.id && r.method == "ReqGetSnapshot");
    }
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(resent);
  EXPECT_TRUE(spi_.statuses().empty());
}

}  // namespace
}  // namespace query_test
