// The query channel driven directly against the sim gateway's query path,
// with a stand-in for the push link: answers in any order and compressed, the
// request cache and ids, the release of open requests, the intake's handling
// of frames it cannot read, and lost and silent links. What an application
// sees through ITEVNapi (status answers, re-sends and time-outs, factors, the
// flow limit, the in-flight bound, the idle release) is in query_api_test.cc.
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
using Pack = sim::WssQueryPeer::Pack;

constexpr const char* kKlineRow = "600000,101,202401020931,1000,1100,900,1050,12300,4567800000";

// A nine-field K-line row. The tests expect its volume 12300 to arrive as 123 and its value
// 4567800000 as 45678, and the one-field rows at 125 and 126 give volumes 200 and 300 as 2 and 3.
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

// Only the code and market are set; the date and times stay zero from the value-initialisation.
ozm::tevn::ReqSnapshot Snapshot(const char* code = "000001") {
  ozm::tevn::ReqSnapshot req{};
  std::strcpy(req.security_code, code);
  req.market_type = 102;
  return req;
}

// The code is "6" followed by 100000 + i, so i = 0 gives "6100000". The depth columns are
// pipe-separated lists of five values.
std::string SnapshotRow(int i) {
  return "6" + std::to_string(100000 + i) +
         ",101,93000000,T111,100,101,102,103,104,105,1|2|3|4|5,10|20|30|40|50,6|7|8|9|10,"
         "60|70|80|90|100,7,8,9,10,11,12";
}

// Copies the raw bytes of any request struct into the store entry, the form in which Push takes
// requests. memcpy copies sizeof(req) bytes without a check, so the request must fit in body.
template <typename Req>
QueueStoreParam Param(ozm::tevn::QueryRequestType type, void* spi, const Req& req) {
  QueueStoreParam p{};
  p.type = type;
  p.spi = spi;
  std::memcpy(p.body, &req, sizeof(req));
  return p;
}

// One scripted answer pack. The tag carries the period ("10000"), the snapshot kind ("11000") or
// "DataEmpty". pack_num is its place among all_pack_num packs, and status and compression default
// to 0 and plain.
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
    // The counter is a process-wide singleton, so its in-flight count is drained to zero before
    // each test.
    ozm::tevn::Counter::GetInstance().Init(50);
    // Other tests of this program may leave requests counted in flight.
    while (ozm::tevn::Counter::GetInstance().count() > 0) ozm::tevn::Counter::GetInstance()--;
    // A port of 0 means the gateway could not listen.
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
    // The query channel takes its address, user and token from this session and sends only while
    // it reports logon.
    ASSERT_TRUE(push_->Init(cfg));
    push_->SetStatus(ozm::tevn::kSessionLogon);
    // Created but not initialised; Start performs Init so that each test can choose the decoder
    // count.
    impl_ = std::make_shared<QueryImpl>();
  }
  void TearDown() override {
    // The query channel is released before the session it was built on.
    impl_->Release();
    impl_.reset();
    push_->Release("test end");
  }

  void Start(uint32_t decoders = 1) {
    // Init returns 0 on success. The test then waits until the gateway has seen the query link
    // open, so that requests pushed afterwards have a link to go on.
    ASSERT_EQ(impl_->Init(push_, nullptr, decoders), 0);
    ASSERT_TRUE(gateway_.WaitForOpen(1, 30s));
  }
  size_t Sent(const std::string& method) {
    // Counts requests of one method over every connection the peer has seen, including links
    // opened again.
    size_t n = 0;
    for (const auto& r : peer_.Requests()) n += r.method == method ? 1 : 0;
    return n;
  }

  coloc_test::ScopedLogCapture log_;
  sim::TempHome home_{sim::TestPki::Shared().ca_pem};
  sim::WssGateway gateway_;
  sim::WssQueryPeer peer_{gateway_};
  uint16_t port_ = 0;
  std::shared_ptr<ozm::tevn::Session> push_;
  std::shared_ptr<QueryImpl> impl_;
  RecordingSpi spi_;
};

TEST_F(QueryImplTest, AsyncKlineInAnyOrderWithACompressedPack) {
  Start();
  const std::string row2 = "600000,101,202401020932,1,1,1,1,200,0";
  const std::string row3 = "600000,101,202401020933,1,1,1,1,300,0";
  // The packs are sent as 2, 3, 1, and pack 3 is compressed. The channel must reorder them by
  // pack_num before delivery.
  peer_.Script("ReqGetKline", {P("10000", 2, 3, "[\"" + row2 + "\"]"),
                               P("10000", 3, 3, "[\"" + row3 + "\"]", 0, true),
                               P("10000", 1, 3, std::string("[\"") + kKlineRow + "\"]")});
  ASSERT_EQ(impl_->Push(
                Param(ozm::tevn::kQueryKline, static_cast<ozm::tevn::IKlineSpi*>(&spi_), Kline())),
            0);
  ASSERT_TRUE(spi_.WaitForEnds(1));
  ASSERT_TRUE(peer_.WaitForRequests(1, 30s, "ReqGetKline"));
  // Id 1 is the first id of a fresh channel. userName and token come from the session settings.
  EXPECT_EQ(
      peer_.Requests()[0].text,
      R"({"headers":{"id":1,"userName":"u1","token":"tok"},"method":"ReqGetKline","params":{"security_code":"600000","market_type":101,"cq_flag":0,"auto_complete":1,"period_type":10000,"begin_date":20240102,"end_date":20240102,"begin_time":930,"end_time":1500}})");
  const auto klines = spi_.klines();
  ASSERT_EQ(klines.size(), 3u);
  // klines[0] comes from pack 1 (kKlineRow) although pack 1 arrived last, so delivery follows pack
  // order, not arrival.
  EXPECT_EQ(+klines[0].volume_trade, 123);
  EXPECT_EQ(+klines[0].value_trade, 45678);
  EXPECT_EQ(+klines[0].orig_time, 0);
  EXPECT_EQ(+klines[1].volume_trade, 2);
  EXPECT_EQ(+klines[2].volume_trade, 3);
  EXPECT_EQ(spi_.period(), 10000);
  // Once every pack is in, one ReqGetComplete is sent. The 50 ms pause gives any second notice
  // time to arrive before the count is checked.
  ASSERT_TRUE(peer_.WaitForRequests(1, 30s, "ReqGetComplete"));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(Sent("ReqGetComplete"), 1u);
  // A full answer ends with no status callback.
  EXPECT_TRUE(spi_.statuses().empty());
}

TEST_F(QueryImplTest, SyncEmptyAndDataAnswersAndTheIdsGoOn) {
  Start();
  peer_.Script("ReqGetKline", {P("DataEmpty", 1, 1, "")});
  ozm::tevn::QueryData data{};
  // A "DataEmpty" pack makes the synchronous call return -95 and leaves data.data null.
  EXPECT_EQ(impl_->QueryKline(Kline(), data), -95);
  EXPECT_TRUE(data.data == nullptr);
  peer_.Script("ReqGetKline", {P("10000", 1, 1, std::string("[\"") + kKlineRow + "\"]")});
  ASSERT_EQ(impl_->QueryKline(Kline(), data), 0);
  EXPECT_EQ(+data.count, 1u);
  EXPECT_EQ(+data.data_type, 10000u);
  // A successful synchronous answer hands its buffer to the caller, who frees it.
  ozm::tevn::ITEVNapi::FreeMemory(data.data);
  // Both calls used one id each (1 and 2), so the next id is 3, and neither left an entry in the
  // request cache.
  EXPECT_EQ(impl_->request_cache()->size(), 0u);
  EXPECT_EQ(impl_->next_request_id(), 3u);
}

TEST_F(QueryImplTest, ReleaseEndsQueuedAndOutstandingRequestsWithMinus99) {
  Start();
  push_->SetStatus(ozm::tevn::kSessionLogon);
  auto* spi = static_cast<ozm::tevn::ISnapshotSpi*>(&spi_);
  ASSERT_EQ(impl_->Push(Param(ozm::tevn::kQuerySnapshot, spi, Snapshot())), 0);
  ASSERT_TRUE(peer_.WaitForRequests(1, 30s));
  // A synchronous caller waits meanwhile.
  int sync_result = 0;
  // Started after the async request is on the wire, so that two requests are outstanding when
  // Release runs: one queued for a callback and one blocked in a caller.
  std::thread sync([&] {
    ozm::tevn::QueryData data{};
    sync_result = impl_->QuerySnapshot(Snapshot(), data);
  });
  ASSERT_TRUE(peer_.WaitForRequests(2, 30s));
  impl_->Release();
  sync.join();
  // Release wakes the blocked caller with -99 and sends the async request's spi one -99 status
  // carrying the message below.
  EXPECT_EQ(sync_result, -99);
  ASSERT_EQ(spi_.statuses().size(), 1u);
  EXPECT_EQ(spi_.statuses()[0].error_code, -99);
  EXPECT_EQ(spi_.statuses()[0].msg, "The program is exit or not init");
  // Once released, Push answers -100 whether the parameters are valid, have a null spi or have
  // type 4.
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
  ASSERT_TRUE(peer_.WaitForRequests(1, 30s));
  const auto r = peer_.Requests()[0];
  // A well-formed one-row snapshot answer addressed to the id of the real request.
  const std::string good =
      sim::WssQueryPeer::Document(r.id, P("11000", 1, 1, "[\"" + SnapshotRow(0) + "\"]"));
  // Compressed and then cut in half, so decompression cannot finish.
  std::string truncated = sim::WssQueryPeer::Compress(good);
  truncated.resize(truncated.size() / 2);
  // 100000 opening brackets nest far deeper than any answer.
  std::string deep(100000, '[');
  // Six frames: "Y" with nothing after it, the truncated compressed frame, two documents back to
  // back, the deep nesting, an id given as a string, and text that is not JSON.
  const std::vector<std::string> bad = {
      "Y", truncated, good + good, deep, "{\"headers\":{\"id\":\"x1\"}}", "not json",
  };
  for (const auto& frame : bad) ASSERT_TRUE(gateway_.SendBinary(r.connection, frame));
  // The good answer, sent after the bad frames on the same link, must still be read and delivered.
  ASSERT_TRUE(gateway_.SendBinary(r.connection, sim::WssQueryPeer::Compress(good)));
  ASSERT_TRUE(spi_.WaitForEnds(1));
  EXPECT_EQ(spi_.snapshots().size(), 1u);
  // Each unreadable frame is logged once with code 22515 and otherwise dropped.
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
  ASSERT_TRUE(peer_.WaitForRequests(1, 30s));
  // Kept, so that later requests can be told apart by their connection.
  const auto first = peer_.Requests()[0];
  // The gateway closes the link: a new one, and the request again, same id.
  ASSERT_TRUE(gateway_.Close(first.connection, 1000, "bye"));
  ASSERT_TRUE(peer_.WaitForRequests(2, 30s));
  const auto second = peer_.Requests()[1];
  EXPECT_NE(second.connection, first.connection);
  // A request sent again after a reconnect keeps its id and its exact text.
  EXPECT_EQ(second.id, first.id);
  EXPECT_EQ(second.text, first.text);
  // Code 20905 is logged once for the link the gateway closed.
  EXPECT_EQ(log_.WithCode(20905).size(), 1u);

  // Pongs withheld and nothing sent: after three heartbeat periods the link
  // is closed as silent, reconnects and sends the request again.
  gateway_.AnswerPings(false);
  ASSERT_TRUE(log_.WaitFor(20909));
  EXPECT_EQ(log_.WithCode(20909)[0].text, "heartbeat timeout, connection is abnormal");
  // Pongs come back on, so that the new link is not also closed as silent while the loop waits.
  gateway_.AnswerPings(true);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  bool resent = false;
  // Polls for up to 30 s for the same snapshot id on a third connection, distinct from both
  // earlier ones.
  while (!resent && std::chrono::steady_clock::now() < deadline) {
    for (const auto& r : peer_.Requests()) {
      resent = resent || (r.connection != first.connection && r.connection != second.connection &&
                          r.id == first.id && r.method == "ReqGetSnapshot");
    }
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(resent);
  // Neither link loss ended the request with a status.
  EXPECT_TRUE(spi_.statuses().empty());
}

}  // namespace
}  // namespace query_test
