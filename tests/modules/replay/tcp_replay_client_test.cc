// The replay connection against the sim replay service over loopback:
// logon bytes and states, request frames, refusals and reconnects, framing
// of received bytes.
#include "modules/replay/tcp_replay_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "coloc/core/log_capture.h"
#include "common/time_scale.h"
#include "replay_test_support.h"

namespace {

using namespace ozm::modules::replay;
using coloc_test::ScopedLogCapture;
using replay_test::Hex;
using replay_test::kWait;
using sim::Bytes;
using sim::ReplayLogonScript;
using sim::ReplayPeer;
using namespace std::chrono_literals;

// The logon body the client must send for Settings(): 98 characters, which with the closing NUL
// make the 0x63 (99) length in the frame header.
constexpr char kLogonJson[] =
    "{\"sourceFrom\":1,\"heartbeatTime\":10000,\"username\":\"u1\",\"password\":\"p1\","
    "\"token\":\"tk\",\"encodeType\":0}";

// Members are destroyed in reverse order, so client_ is released before the platform and the sink
// it writes to, and logs_ outlives them all.
class TcpReplayClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(MemoryPool::Init()); }
  void TearDown() override { client_.Release(); }

  void Start() { ASSERT_TRUE(client_.Init(&spi_, replay_test::Settings(platform_.port), sink_)); }
  void StartLoggedOn() {
    Start();
    ASSERT_TRUE(spi_.WaitState(kLoggedOn));
  }

  ScopedLogCapture logs_;
  replay_test::Platform platform_;
  replay_test::RecordingSpi spi_;
  std::shared_ptr<replay_test::RecordingSink> sink_ =
      std::make_shared<replay_test::RecordingSink>();
  TcpReplayClient client_;
};

// Each item is kReplayItemSize bytes: a market byte (101 for ".sh", 102 for ".sz", as the request
// JSON shows) then the code; the memset leaves the rest zero.
uint8_t* TwoItems(uint8_t (&items)[2 * kReplayItemSize]) {
  std::memset(items, 0, sizeof(items));
  items[0] = 101;
  std::memcpy(items + 1, "600000", 6);
  items[kReplayItemSize] = 102;
  std::memcpy(items + kReplayItemSize + 1, "000001", 6);
  return items;
}

TEST_F(TcpReplayClientTest, LogsOnThroughTheRelayByteForByte) {
  StartLoggedOn();
  EXPECT_EQ(spi_.States(), (std::vector<uint16_t>{kConnecting, kConnected, kLoggedOn}));
  EXPECT_EQ(client_.GetSocketStatus(), kLoggedOn);
  const auto conn = platform_.peer.Latest();
  ASSERT_NE(conn, nullptr);
  const Bytes received = conn->Received();
  // Bytes 11 to 16 are what the relay must see ahead of the logon frame, which starts at byte 17.
  EXPECT_EQ(received.substr(11, 6), Hex("0d 00 03 00 00 00"));
  // A 15-byte header (a leading 02, a 2-byte type, an 8-byte id, a 4-byte length) then the JSON
  // and its NUL.
  const Bytes logon =
      Hex("02 99 02 00 00 00 00 00 00 00 00 63 00 00 00") + kLogonJson + std::string(1, '\0');
  EXPECT_EQ(received.substr(17, logon.size()), logon);
  // The logon body never reaches a log line.
  for (const auto& line : logs_.lines()) EXPECT_EQ(line.text.find("p1"), std::string::npos);
  EXPECT_EQ(logs_.WithCode(20317).size(), 1u);
}

TEST_F(TcpReplayClientTest, AcceptsANumericLogonCode) {
  platform_.peer.SetLogonScript({ReplayLogonScript::Reply::kCodeNumber, "0"});
  StartLoggedOn();
}

TEST_F(TcpReplayClientTest, WritesReplayAndKlineRequests) {
  StartLoggedOn();
  uint8_t items[2 * kReplayItemSize];
  ReqReplayFields req{};
  req.md_data_type = 10203;
  req.begin_date = 20240105;
  req.end_date = 20240105;
  req.begin_time = 93000000;
  req.end_time = 150000000;
  req.task_id = 42;
  req.req_items = TwoItems(items);
  req.item_cnt = 2;
  // The second argument becomes "subNum" in the JSON, 0 here and 3 for the kline request.
  ASSERT_EQ(client_.SendReplayReq(req, 0), 0);

  ReqReplayKlineFields kline{};
  kline.cyc_type = 15;
  kline.auto_complete = 1;
  kline.begin_date = kline.end_date = 20240105;
  kline.begin_time = 930;
  kline.end_time = 1500;
  kline.task_id = 43;
  kline.req_items = items;
  // With item_cnt 1 only the first item's code is written.
  kline.item_cnt = 1;
  ASSERT_EQ(client_.SendReplayKlineReq(kline, 3), 0);
  // Three frames: the logon and the two requests.
  ASSERT_TRUE(
      platform_.peer.WaitForFrames([](const auto& frames) { return frames.size() >= 3; }, kWait));

  const auto requests = platform_.peer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // Type db 27 is 10203, id 2a is task 42, and the length 0x80 (128) plus the 15-byte header gives
  // the 143 bytes checked next.
  const Bytes expected = Hex("02 db 27 2a 00 00 00 00 00 00 00 80 00 00 00") +
                         "{\"nBeginDate\":20240105,\"nEndDate\":20240105,\"nBeginTime\":93000000,"
                         "\"nEndTime\":150000000,\"codes\":\"600000.sh,000001.sz\",\"subNum\":0}" +
                         std::string(1, '\0');
  EXPECT_EQ(expected.size(), 143u);
  EXPECT_EQ(requests[0].frame, expected);
  EXPECT_EQ(requests[1].type, 10008);
  EXPECT_EQ(requests[1].id, 43u);
  EXPECT_EQ(requests[1].json,
            "{\"nCQFlag\":0,\"nCQDate\":0,\"nQJFlag\":0,\"nCycType\":15,\"nAutoComplete\":1,"
            "\"nBeginDate\":20240105,\"nEndDate\":20240105,\"nBeginTime\":930,\"nEndTime\":1500,"
            "\"codes\":\"600000.sh\",\"subNum\":3}");
}

TEST_F(TcpReplayClientTest, BeforeTheLogonAnswerRequestsAreRefusedAndCancelsSent) {
  platform_.peer.SetLogonScript({ReplayLogonScript::Reply::kSilent, ""});
  Start();
  ASSERT_TRUE(spi_.WaitState(kConnected));
  ASSERT_TRUE(platform_.peer.WaitForType(sim::replay::kLogon, 1, kWait));
  ReqReplayFields req{};
  req.md_data_type = 10201;
  req.task_id = 5;
  EXPECT_EQ(client_.SendReplayReq(req, 0), -93);
  const auto warning = logs_.WithCode(20302);
  ASSERT_EQ(warning.size(), 1u);
  EXPECT_EQ(warning[0].text, "Send failed, the status is login failed");
  // A cancel is still written in that state, carrying the task id in the header and only
  // sourceFrom and username in its JSON.
  EXPECT_TRUE(client_.SendCancelReplayTask(5));
  ASSERT_TRUE(platform_.peer.WaitForType(sim::replay::kCancel, 1, kWait));
  const auto cancel = platform_.peer.FramesOfType(sim::replay::kCancel);
  EXPECT_EQ(cancel[0].id, 5u);
  EXPECT_EQ(cancel[0].json, "{\"sourceFrom\":1,\"username\":\"u1\"}");
  EXPECT_TRUE(platform_.peer.Requests().empty());
}

TEST_F(TcpReplayClientTest, RefusedLogonsCloseAndRetryNoSoonerThanTheInterval) {
  // The time scale shrinks the retry interval to 200 ms, which bounds the elapsed time checked
  // below.
  const ozm::common::ScopedTimeScale faster(0.05);  // 4 s become 200 ms
  struct Case {
    ReplayLogonScript script;
    uint32_t line;
    std::string text;
  };
  const Case cases[] = {
      {{ReplayLogonScript::Reply::kCodeText, "300001"},
       20316,
       "Error code is: 300001, error message is: Account has been logged in."},
      {{ReplayLogonScript::Reply::kNotJson, ""}, 20318, ""},
  };
  for (const Case& c : cases) {
    logs_.Clear();
    platform_.peer.SetLogonScript(c.script);
    const size_t before = platform_.peer.ConnectionCount();
    // The second attempt comes at least the interval after the first, which
    // comes after Start.
    const auto start = std::chrono::steady_clock::now();
    Start();
    ASSERT_TRUE(logs_.WaitFor(c.line));
    if (!c.text.empty()) {
      EXPECT_EQ(logs_.WithCode(c.line)[0].text, c.text);
    }
    // State 2 comes with the close event, then a new attempt.
    ASSERT_TRUE(spi_.WaitState(kDisconnected));
    // A new connection past the count before Start is the retry after the refusal.
    ASSERT_NE(platform_.peer.WaitForConnection(before + 1, kWait), nullptr);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    EXPECT_TRUE(spi_.States().size() >= 3);
    for (uint16_t s : spi_.States()) EXPECT_NE(s, kLoggedOn);
    // Release ends each case so the next Start begins a fresh client on the same object.
    ASSERT_TRUE(client_.Release());
  }
}

TEST_F(TcpReplayClientTest, ServerLogoutAndCloseReconnect) {
  const ozm::common::ScopedTimeScale faster(0.05);
  StartLoggedOn();
  platform_.peer.Latest()->Send(ReplayPeer::Control(sim::replay::kLogout));
  ASSERT_TRUE(spi_.WaitState(kDisconnected));
  EXPECT_EQ(logs_.WithCode(20321).size(), 1u);
  ASSERT_TRUE(spi_.WaitState(kLoggedOn, 2));
  // Closing the socket from the peer gives a second disconnect and a third logon.
  platform_.peer.Latest()->Close();
  ASSERT_TRUE(spi_.WaitState(kDisconnected, 2));
  ASSERT_TRUE(spi_.WaitState(kLoggedOn, 3));
}

TEST_F(TcpReplayClientTest, HeartbeatsOnlyWhenLoggedOn) {
  // 10 s become 500 ms; the silent connection's 30 s heartbeat time-out
  // becomes 1.5 s, well behind the wait below.
  const ozm::common::ScopedTimeScale faster(0.05);
  platform_.peer.SetLogonScript({ReplayLogonScript::Reply::kSilent, ""});
  Start();
  ASSERT_TRUE(platform_.peer.WaitForType(sim::replay::kLogon, 1, kWait));
  // While waiting for the logon answer no heartbeat is sent, however long the wait.
  std::this_thread::sleep_for(1050ms);  // two heartbeat periods in state 4
  EXPECT_TRUE(platform_.peer.FramesOfType(sim::replay::kHeartbeat).empty());
  platform_.peer.Latest()->Send(ReplayPeer::Control(sim::replay::kLogonAnswer, "{\"code\":\"0\"}"));
  ASSERT_TRUE(spi_.WaitState(kLoggedOn));
  ASSERT_TRUE(platform_.peer.WaitForType(sim::replay::kHeartbeat, 2, kWait));
  const auto heartbeat = platform_.peer.FramesOfType(sim::replay::kHeartbeat)[0];
  // The heartbeat frame is a bare header: id 0 and length 0.
  EXPECT_EQ(heartbeat.frame, Hex("02 9a 02 00 00 00 00 00 00 00 00 00 00 00 00"));
}

TEST_F(TcpReplayClientTest, CutsFramesWhateverTheReads) {
  StartLoggedOn();
  const Bytes a = ReplayPeer::Packet(10203, 42, 3, 1, {"600000.sh,1,T"}, "2");
  const Bytes b = ReplayPeer::Frame(10201, 42, Bytes(), 3, 2);  // body_len 0
  const Bytes c = ReplayPeer::Packet(10000, 43, 1, 1, {"000001.sz,1,2,3,4,5,6,7"});
  // Control frames of types 669 and 700 are read and dropped, never handed to the sink.
  const Bytes ignored = ReplayPeer::Control(669) + ReplayPeer::Control(700, "{}");
  const auto conn = platform_.peer.Latest();
  // Two and a half frames per read, then the rest.
  const Bytes all = a + ignored + b + c;
  const size_t half = a.size() + ignored.size() + b.size() + c.size() / 2;
  // The cut falls inside c, so the reader must keep the partial frame and finish it on the next
  // read.
  conn->SendSplit(all, {half});
  ASSERT_TRUE(sink_->WaitFrames(3));
  // One byte per read.
  std::vector<size_t> cuts;
  for (size_t i = 1; i < a.size(); ++i) cuts.push_back(i);
  conn->SendSplit(a, cuts, 0ms);
  ASSERT_TRUE(sink_->WaitFrames(4));
  // The sink receives exactly the data frames, byte for byte, including b with its empty body.
  EXPECT_EQ(sink_->Frames(), (std::vector<Bytes>{a, b, c, a}));
  EXPECT_EQ(client_.GetSocketStatus(), kLoggedOn);
  EXPECT_TRUE(logs_.WithCode(20319).empty());
}

TEST_F(TcpReplayClientTest, OversizeFrameClosesTheConnection) {
  const ozm::common::ScopedTimeScale faster(0.05);
  StartLoggedOn();
  platform_.peer.Latest()->Send(ReplayPeer::FrameHeader(10203, 42, 0xFFFFFFFFu, 1, 1));
  ASSERT_TRUE(spi_.WaitState(kDisconnected));
  EXPECT_EQ(logs_.WithCode(20327).size(), 1u);
  EXPECT_TRUE(sink_->Frames().empty());
  ASSERT_TRUE(spi_.WaitState(kLoggedOn, 2));
}

TEST_F(TcpReplayClientTest, ReleaseFromItsOwnThreadIsRefused) {
  // Starts true so a false proves the callback ran and its Release was refused.
  bool released_inside = true;
  spi_.during_socket_status = [&](uint16_t state) {
    if (state == kConnected) released_inside = client_.Release();
  };
  StartLoggedOn();
  EXPECT_FALSE(released_inside);
  EXPECT_EQ(logs_.WithCode(20328).size(), 1u);
  spi_.during_socket_status = nullptr;
  EXPECT_TRUE(client_.Release());
  // Once released, a second Release returns false.
  EXPECT_FALSE(client_.Release());
}

TEST_F(TcpReplayClientTest, RefusedConnectionsKeepTrying) {
  const ozm::common::ScopedTimeScale faster(0.05);
  platform_.peer.SetRefuseConnections(true);
  Start();
  // Two disconnect reports show the client kept retrying while the peer refused.
  ASSERT_TRUE(spi_.WaitState(kDisconnected, 2));
  EXPECT_GE(platform_.peer.refused_connections(), 1u);
  platform_.peer.SetRefuseConnections(false);
  ASSERT_TRUE(spi_.WaitState(kLoggedOn));
}

}  // namespace
