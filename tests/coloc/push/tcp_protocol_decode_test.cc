#include "coloc/channels/tcp_protocol_decode.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/property_tree/ptree.hpp>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "coloc/core/log_capture.h"
#include "coloc/push/push_test_util.h"
#include "common/time_scale.h"
#include "heap_bytes.h"
#include "sim/loop.h"
#include "sim/peer.h"
#include "sim/push_peer.h"
#include "sim/relay.h"

namespace {

using namespace std::chrono_literals;
using ozm::wjp::TcpProtocolDecode;
using sim::PushPeer;

// The push preamble, byte for byte: marker A5 7E, 1, 1, 4, 13, service 4.
const std::string kPushPreamble(
    "\xA5\x7E\x01\x01\x00\x00\x00\x04\x00\x00\x00\x0D\x00\x04\x00\x00\x00", 17);

using push_test::Event;
using push_test::EventLog;

// A port on 127.0.0.1 where nobody listens.
uint16_t ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t len = sizeof(addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

std::string FactorFrame(int n) {
  return PushPeer::Frame(PushPeer::FactorItem("{\"n\":" + std::to_string(n) + "}"));
}

class ChannelTest : public push_test::OutputFixture {
 protected:
  void SetUp() override {
    OutputFixture::SetUp();
    // These tests are about the connection and the frames: the peer leaves
    // the logon unanswered.
    peer_.SetDefaultLogonAnswer(std::nullopt);
    loop_.Start();
  }
  void TearDown() override {
    channel_.Release();
    OutputFixture::TearDown();
  }

  ozm::wjp::PushChannelSettings Settings(uint16_t port) {
    ozm::wjp::PushChannelSettings settings;
    settings.remark = "[TCP|push|]";
    settings.relay_ip = "127.0.0.1";
    settings.relay_port = port;
    settings.username = "user1";
    settings.password = "pw-secret-1";
    settings.token = "token-secret-1";
    settings.permitted_codes = "1%2%";
    settings.factor_authority = "style:value{pe;pb}|growth{g1}%alpha:a1{x}%";
    settings.on_event = [this](uint32_t level, uint32_t code, const std::string& text) {
      events_.Add(level, code, text);
    };
    return settings;
  }

  // The relay with the push peer behind it, and the channel connected to it.
  std::shared_ptr<sim::Connection> StartThroughRelay() {
    relay_.Register(sim::kServicePush, &peer_);
    EXPECT_TRUE(channel_.Init(Settings(relay_.Start())));
    return peer_.WaitForConnection(0, 30s);
  }

  boost::property_tree::ptree Indicators() {
    boost::property_tree::ptree tree;
    EXPECT_TRUE(channel_.GetIndicator(tree));
    return tree;
  }

  coloc_test::ScopedLogCapture log_;
  // Reconnects 200 ms apart, heartbeats every 500 ms, time-out after 1.5 s.
  ozm::common::ScopedTimeScale scale_{0.05};
  EventLog events_;
  sim::Loop loop_;
  sim::Relay relay_{loop_};
  PushPeer peer_{loop_};
  TcpProtocolDecode channel_;
};

TEST_F(ChannelTest, PreambleGoesFirstOnEveryConnection) {
  sim::Peer backend(loop_);  // no relay: the bytes as the client writes them
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(channel_.Init(Settings(backend.Listen())));

  auto first = backend.WaitForConnection(0, 30s);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(first->WaitForBytes(17, 30s));
  EXPECT_EQ(first->Received().substr(0, 17), kPushPreamble);

  first->Close();
  auto second = backend.WaitForConnection(1, 30s);
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(second->WaitForBytes(17, 30s));
  EXPECT_EQ(second->Received().substr(0, 17), kPushPreamble);
  // Two attempts are at least 4 s apart (scaled to 200 ms here).
  EXPECT_GE(std::chrono::steady_clock::now() - started, 190ms);

  ASSERT_TRUE(events_.WaitFor(8, 2));
  const std::vector<Event> events = events_.events();
  ASSERT_GE(events.size(), 5u);
  EXPECT_EQ(events[0].level, 1u);
  EXPECT_EQ(events[0].code, 6u);
  EXPECT_EQ(events[0].text, "TCP channel init successfully");
  EXPECT_EQ(events[1].code, 8u);
  EXPECT_EQ(events[1].text, "Connect successfully");
  EXPECT_EQ(events[2].level, 3u);
  EXPECT_EQ(events[2].code, 12u);
  EXPECT_EQ(events[2].text, "session is closed");
  EXPECT_EQ(events[3].level, 2u);
  EXPECT_EQ(events[3].code, 12u);
  EXPECT_EQ(events[3].text.rfind("Tcp push session is closed, error = ", 0), 0u);
  EXPECT_EQ(events[4].code, 8u);

  for (const auto& line : log_.lines()) {
    EXPECT_EQ(line.text.find("pw-secret-1"), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find("token-secret-1"), std::string::npos) << line.text;
  }
}

TEST_F(ChannelTest, SettingsGiveTheLogonAuthorityAndFactorPermissions) {
  ASSERT_TRUE(channel_.Init(Settings(ClosedPort())));
  EXPECT_EQ(channel_.logon_authority_text(), "1%2%~style:value{pe;pb}|growth{g1}%alpha:a1{x}%");
  const ozm::wjp::FactorPermissions expected = {
      {"style", {{"value", {"pe", "pb"}}, {"growth", {"g1"}}}},
      {"alpha", {{"a1", {"x"}}}},
  };
  EXPECT_EQ(channel_.factor_permissions(), expected);
}

TEST_F(ChannelTest, FramesSplitAtEveryByteOrSentTogetherAreDecodedInOrder) {
  auto conn = StartThroughRelay();
  ASSERT_NE(conn, nullptr);
  EXPECT_EQ(relay_.counters().handed_over, 1u);  // the relay accepted the preamble

  const std::string two_frames = FactorFrame(1) + FactorFrame(2);
  std::vector<size_t> every_byte;
  for (size_t cut = 1; cut < two_frames.size(); ++cut) every_byte.push_back(cut);
  conn->SendSplit(two_frames, every_byte, 2ms);
  ASSERT_TRUE(spi_.WaitForFactors(2));
  EXPECT_EQ(spi_.factors(), (std::vector<std::string>{"{\"n\":1}", "{\"n\":2}"}));

  // Three whole frames and half a fourth in one write, then the rest.
  std::string klines;
  for (int64_t close = 1; close <= 4; ++close) {
    sim::WireKLine kline;
    kline.security_code = "600000";
    kline.close = close;
    klines += PushPeer::Frame(PushPeer::KLineItem(10000, {kline}));
  }
  const size_t cut = klines.size() - 60;
  conn->Send(klines.substr(0, cut));
  ASSERT_TRUE(spi_.WaitForKLines(3));
  conn->Send(klines.substr(cut));
  ASSERT_TRUE(spi_.WaitForKLines(4));
  const auto received = spi_.klines();
  for (size_t i = 0; i < received.size(); ++i) {
    EXPECT_EQ(+received[i].record.close_price, static_cast<int64_t>(i + 1));
  }

  // The success counter moves once the callback has returned.
  ASSERT_TRUE(WaitUntil([&] { return Indicators().get<std::string>("SuccessKlineCnt") == "4"; }));
  const auto tree = Indicators();
  EXPECT_EQ(tree.get<std::string>("RecvTotalBytes"),
            std::to_string(two_frames.size() + klines.size()));
  EXPECT_EQ(tree.get<std::string>("RecvTotalPkg"), "6");
  EXPECT_EQ(tree.get<std::string>("Status"), "kUnknown");  // connected, not logged on
}

TEST_F(ChannelTest, OversizeFrameClosesTheConnectionAndTheChannelReconnects) {
  auto conn = StartThroughRelay();
  ASSERT_NE(conn, nullptr);
  // 64 MiB + 1 with the header, and a length that wraps to 0 in 32 bits.
  const uint32_t bad_lengths[] = {(64u << 20) - 9, 0xFFFFFFF6u};
  size_t index = 0;
  for (uint32_t bad_length : bad_lengths) {
    SCOPED_TRACE(bad_length);
    ASSERT_NE(conn, nullptr);
    sim::PushFrameOptions options;
    options.body_length = bad_length;
    conn->Send(FactorFrame(static_cast<int>(index)) + PushPeer::Frame("", options));
    ASSERT_TRUE(spi_.WaitForFactors(index + 1));  // the frame in front still counts
    EXPECT_TRUE(conn->WaitClosed(30s));
    EXPECT_TRUE(conn->closed_by_client());
    conn = peer_.WaitForConnection(++index, 30s);
  }
  ASSERT_NE(conn, nullptr);
  const auto lines = log_.WithCode(200086);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, 4u);
  EXPECT_EQ(lines[0].text.rfind("Frame too long, length = 67108865, limit = 67108864", 0), 0u);
  EXPECT_EQ(lines[1].text.rfind("Frame too long, length = 4294967296, limit = 67108864", 0), 0u);
}

TEST_F(ChannelTest, SilentPeerTimesOutAndNoHeartbeatGoesOutBeforeLogon) {
  auto conn = StartThroughRelay();
  ASSERT_NE(conn, nullptr);
  ASSERT_TRUE(events_.WaitFor(13));
  for (const Event& event : events_.events()) {
    if (event.code == 13) {
      EXPECT_EQ(event.level, 2u);
      EXPECT_EQ(event.text, "Heartbeat timeout");
    }
  }
  EXPECT_TRUE(conn->WaitClosed(30s));
  EXPECT_NE(peer_.WaitForConnection(1, 30s), nullptr);
  EXPECT_TRUE(peer_.Requests(sim::push::kHeartbeat).empty());
  EXPECT_EQ(peer_.malformed_frames(), 0u);
}

TEST_F(ChannelTest, ConnectFailureIsReportedAndRetried) {
  ASSERT_TRUE(channel_.Init(Settings(ClosedPort())));
  {
    const auto tree = Indicators();
    EXPECT_EQ(tree.get<std::string>("RemoteIp"), "");
    EXPECT_EQ(tree.get<std::string>("LocalIp"), "");
    EXPECT_EQ(tree.get<std::string>("RemotePort"), "0");
    const std::string status = tree.get<std::string>("Status");
    EXPECT_TRUE(status == "kConnecting" || status == "kDisConnect") << status;
    EXPECT_EQ(tree.get<std::string>("ConnectTime"), "0000/00/00 00:00:00.000");
    EXPECT_EQ(tree.get<std::string>("LogonTime"), "0000/00/00 00:00:00.000");
    EXPECT_EQ(tree.get<std::string>("LastRecvTime"), "0000/00/00 00:00:00.000");
  }
  ASSERT_TRUE(events_.WaitFor(9, 2));
  for (const Event& event : events_.events()) {
    if (event.code != 9) continue;
    EXPECT_EQ(event.level, 2u);
    EXPECT_EQ(event.text.rfind("Tcp push connect failed, error = ", 0), 0u) << event.text;
  }
  EXPECT_GE(events_.CountOf(12), 1u);
  EXPECT_EQ(events_.CountOf(8), 0u);
}

TEST_F(ChannelTest, IndicatorsFollowTheConnection) {
  // Long enough between attempts to look at the channel while it is down.
  ozm::common::ScopedTimeScale real_time(1.0);
  auto conn = StartThroughRelay();
  ASSERT_NE(conn, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return Indicators().get<std::string>("Status") == "kUnknown"; }));
  conn->Send(FactorFrame(1));
  ASSERT_TRUE(spi_.WaitForFactors(1));
  auto tree = Indicators();
  EXPECT_EQ(tree.get<std::string>("RemoteIp"), "127.0.0.1");
  EXPECT_EQ(tree.get<std::string>("RemotePort"), std::to_string(relay_.port()));
  EXPECT_EQ(tree.get<std::string>("LocalIp"), "127.0.0.1");
  const std::string local_port = tree.get<std::string>("LocalPort");
  EXPECT_NE(local_port, "0");
  const std::string connect_time = tree.get<std::string>("ConnectTime");
  EXPECT_NE(connect_time, "0000/00/00 00:00:00.000");
  EXPECT_NE(tree.get<std::string>("LastRecvTime"), "0000/00/00 00:00:00.000");
  EXPECT_EQ(tree.get<std::string>("LogonTime"), "0000/00/00 00:00:00.000");
  EXPECT_EQ(tree.get<std::string>("RecvTotalPkg"), "1");

  conn->Close();
  ASSERT_TRUE(WaitUntil([&] { return Indicators().get<std::string>("Status") == "kDisConnect"; }));
  tree = Indicators();
  EXPECT_EQ(tree.get<std::string>("RemoteIp"), "");
  EXPECT_EQ(tree.get<std::string>("RemotePort"), "0");
  EXPECT_EQ(tree.get<std::string>("RecvTotalBytes"), "0");
  EXPECT_EQ(tree.get<std::string>("RecvTotalPkg"), "0");
  EXPECT_EQ(tree.get<std::string>("LocalIp"), "127.0.0.1");
  EXPECT_EQ(tree.get<std::string>("LocalPort"), local_port);
  EXPECT_EQ(tree.get<std::string>("ConnectTime"), connect_time);
  channel_.Release();
}

TEST_F(ChannelTest, ReleaseFreesTheFramesStillQueuedBehindABlockedApplication) {
  std::mutex gate_mutex;
  std::condition_variable gate_cv;
  bool entered = false;
  bool open = false;
  spi_.set_gate([&] {
    std::unique_lock<std::mutex> lock(gate_mutex);
    entered = true;
    gate_cv.notify_all();
    gate_cv.wait(lock, [&] { return open; });
  });
  auto conn = StartThroughRelay();
  ASSERT_NE(conn, nullptr);
  std::string frames;
  std::vector<size_t> boundaries;
  for (int n = 0; n < 100; ++n) {
    frames += FactorFrame(n);
    boundaries.push_back(frames.size());
  }
  boundaries.pop_back();
  conn->SendSplit(frames, boundaries, 1ms);
  {
    std::unique_lock<std::mutex> lock(gate_mutex);
    ASSERT_TRUE(gate_cv.wait_for(lock, 30s, [&] { return entered; }));
  }
  std::this_thread::sleep_for(300ms);  // let the rest pile up in the frame queue

  std::atomic<bool> released{false};
  std::thread releaser([&] {
    channel_.Release();
    released = true;
  });
  std::this_thread::sleep_for(50ms);
  {
    std::lock_guard<std::mutex> lock(gate_mutex);
    open = true;
  }
  gate_cv.notify_all();
  EXPECT_TRUE(WaitUntil([&] { return released.load(); }));
  releaser.join();
  EXPECT_LE(spi_.factors().size(), 100u);
}

// The worker reads the connection itself: a flood of frames of every size
// (K-line frames larger than its read buffer among small factor frames),
// written in pieces cut anywhere, gives records byte for byte those of the
// frame layer decoding the same frames from memory, in order, across a
// close by the peer and the reconnect.
TEST_F(ChannelTest, RecordsReadByTheWorkerMatchTheFrameLayerAcrossAReconnect) {
  std::vector<std::string> halves(2);
  std::vector<std::string> factor_texts;
  for (int half = 0; half < 2; ++half) {
    for (int n = 0; n < 400; ++n) {
      const int sequence = half * 400 + n;
      if (n % 100 == 7) {
        std::vector<sim::WireKLine> klines(3000);  // 339 kB: more than one read buffer
        for (size_t i = 0; i < klines.size(); ++i) {
          klines[i].security_code = "60" + std::to_string(1000 + i);
          klines[i].kline_time = 1674264660 + sequence * 60;
          klines[i].close = sequence * 10000 + static_cast<int64_t>(i);
          klines[i].volume = static_cast<int64_t>(i) * 7;
        }
        halves[half] += PushPeer::Frame(PushPeer::KLineItem(10000, klines));
      }
      std::string text = "{\"n\":" + std::to_string(sequence) + ",\"pad\":\"" +
                         std::string(static_cast<size_t>(sequence * 131 % 3000), 'x') + "\"}";
      factor_texts.push_back(text);
      halves[half] += PushPeer::Frame(PushPeer::FactorItem(text));
    }
  }

  // What the frame layer makes of the same frames, on a channel that is not
  // running.
  {
    TcpProtocolDecode reference;
    reference.DoHandleMessage(halves[0].data(), halves[0].size());
    reference.DoHandleMessage(halves[1].data(), halves[1].size());
  }
  const std::vector<push_test::ReceivedKLine> expected_klines = spi_.klines();
  ASSERT_EQ(expected_klines.size(), 8u * 3000u);
  ASSERT_TRUE(spi_.WaitForFactors(factor_texts.size()));

  // The peer feeds the bytes in small pieces, which takes a while on a busy
  // machine; a receive time-out then is not what this test is about. Here
  // it is 15 s, the pause before reconnecting 2 s.
  ozm::common::ScopedTimeScale patient(0.5);
  auto conn = StartThroughRelay();
  for (int half = 0; half < 2; ++half) {
    SCOPED_TRACE(half);
    ASSERT_NE(conn, nullptr);
    const std::string& bytes = halves[half];
    for (size_t at = 0, step = 1; at < bytes.size(); step = step * 7 % 65521 + 1) {
      const size_t piece = std::min(bytes.size() - at, step);
      conn->Send(bytes.substr(at, piece));
      at += piece;
      ASSERT_TRUE(conn->WaitUnsentBelow(1 << 20, 30s));
    }
    ASSERT_TRUE(spi_.WaitForFactors(factor_texts.size() + (half + 1) * 400, 30s));
    if (half == 0) {
      conn->Close();
      conn = peer_.WaitForConnection(1, 30s);
    }
  }
  ASSERT_TRUE(spi_.WaitForKLines(expected_klines.size() * 2, 30s));
  const std::vector<push_test::ReceivedKLine> klines = spi_.klines();
  ASSERT_EQ(klines.size(), expected_klines.size() * 2);
  for (size_t i = 0; i < expected_klines.size(); ++i) {
    const push_test::ReceivedKLine& got = klines[expected_klines.size() + i];
    ASSERT_EQ(std::memcmp(&got.record, &expected_klines[i].record, sizeof(got.record)), 0)
        << "K-line " << i;
    ASSERT_EQ(got.kline_type, expected_klines[i].kline_type);
  }
  const std::vector<std::string> factors = spi_.factors();
  ASSERT_EQ(factors.size(), factor_texts.size() * 2);
  for (size_t i = 0; i < factor_texts.size(); ++i) {
    ASSERT_EQ(factors[factor_texts.size() + i], factor_texts[i]) << "factor " << i;
  }
  EXPECT_TRUE(spi_.text_behind_record());
  // The peer's close is reported as when the engine read the connection.
  const auto closed = events_.Of(12);
  ASSERT_GE(closed.size(), 2u);
  EXPECT_EQ(closed[0].text, "session is closed");
  EXPECT_EQ(closed[1].text, "Tcp push session is closed, error = End of file");
  EXPECT_EQ(events_.CountOf(13), 0u);
  // Nothing ran ahead of the worker beyond its read buffer and one frame.
  EXPECT_LE(channel_.peak_queued_bytes(), uint64_t{1} << 20);
}

// The receive time-out counts only while the worker waits for bytes: an
// application callback busy for twice the time-out, with the peer silent,
// leaves the connection up; the silence after it still times out.
TEST_F(ChannelTest, SlowCallbackDoesNotTimeOutALiveConnection) {
  std::atomic<int> calls{0};
  spi_.set_gate([&] {
    if (calls.fetch_add(1) == 0) std::this_thread::sleep_for(3s);  // time-out: 1.5 s
  });
  auto conn = StartThroughRelay();
  ASSERT_NE(conn, nullptr);
  conn->Send(FactorFrame(1));
  ASSERT_TRUE(spi_.WaitForFactors(1, 30s));
  EXPECT_EQ(events_.CountOf(13), 0u);
  EXPECT_FALSE(conn->closed());
  conn->Send(FactorFrame(2));
  ASSERT_TRUE(spi_.WaitForFactors(2));
  EXPECT_EQ(peer_.Connections().size(), 1u);
  EXPECT_EQ(events_.CountOf(13), 0u);
  ASSERT_TRUE(events_.WaitFor(13));
  EXPECT_TRUE(conn->WaitClosed(30s));
}

TEST_F(ChannelTest, StartsOnceAndStopsOnce) {
  channel_.Release();  // never started: nothing happens
  ASSERT_TRUE(channel_.Init(Settings(ClosedPort())));
  EXPECT_FALSE(channel_.Init(Settings(ClosedPort())));
  channel_.Release();
  channel_.Release();
  EXPECT_EQ(events_.CountOf(6), 1u);
}

// The frame layer on its own, on a channel that is not running.
class FrameLayerTest : public push_test::OutputFixture {
 protected:
  void Handle(const std::string& frames) { channel_.DoHandleMessage(frames.data(), frames.size()); }
  std::string Factors() {
    std::string joined;
    for (const std::string& text : spi_.factors()) joined += text;
    return joined;
  }

  coloc_test::ScopedLogCapture log_;
  TcpProtocolDecode channel_;
};

TEST_F(FrameLayerTest, WrongVersionDropsThatFrameAndEveryFrameBehindIt) {
  sim::PushFrameOptions major2;
  major2.major = 2;
  sim::PushFrameOptions minor3;
  minor3.minor = 3;
  Handle(FactorFrame(1) + PushPeer::Frame(PushPeer::FactorItem("{\"n\":2}"), major2) +
         FactorFrame(3));
  Handle(FactorFrame(4) + PushPeer::Frame(PushPeer::FactorItem("{\"n\":5}"), minor3) +
         FactorFrame(6));
  EXPECT_EQ(Factors(), "{\"n\":1}{\"n\":4}");
  const auto major_lines = log_.WithCode(200048);
  ASSERT_EQ(major_lines.size(), 1u);
  EXPECT_EQ(major_lines[0].text, "Version is wrong, current major <1>, receive major <2>");
  const auto minor_lines = log_.WithCode(200049);
  ASSERT_EQ(minor_lines.size(), 1u);
  EXPECT_EQ(minor_lines[0].text, "Version is wrong, current minor <1>, receive minor <3>");
  boost::property_tree::ptree tree;
  channel_.GetIndicator(tree);
  EXPECT_EQ(tree.get<std::string>("RecvTotalPkg"), "2");
}

TEST_F(FrameLayerTest, ItemsOfOtherTypesAreSteppedOverAndTheNextOneIsRead) {
  sim::PushFrameOptions odd_header;
  odd_header.compress = 1;
  odd_header.header_length = 12;  // neither is examined on receipt
  // Without a connection the logout and the password answer change nothing.
  const std::string items =
      PushPeer::Item(10005, 2, 3, "abcdef") + PushPeer::Item(1, 1, 4, "wxyz") +
      PushPeer::Item(7, 0, 192, "") + PushPeer::HeartbeatItem() + PushPeer::LogoutItem() +
      PushPeer::PasswordAnswerItem(0, "ok") + PushPeer::FactorItem("{\"n\":7}");
  Handle(PushPeer::Frame(items, odd_header));
  EXPECT_EQ(Factors(), "{\"n\":7}");
  for (const auto& line : log_.lines()) EXPECT_LT(line.level, 3u) << line.text;
}

TEST_F(FrameLayerTest, ItemThatDoesNotFitEndsItsFrameButNotTheNextOne) {
  // A 3-byte body cannot hold an item header; a skipped item whose payload
  // runs past the body stops there too.
  Handle(PushPeer::Frame("abc") + PushPeer::Frame(PushPeer::Item(10005, 2, 10, "short")) +
         FactorFrame(8));
  EXPECT_EQ(Factors(), "{\"n\":8}");
  const auto header_lines = log_.WithCode(200045);
  ASSERT_EQ(header_lines.size(), 1u);
  EXPECT_EQ(header_lines[0].text, "Offset is wrong 6 buf_data size 3");
  const auto payload_lines = log_.WithCode(200088);
  ASSERT_EQ(payload_lines.size(), 1u);
  EXPECT_EQ(payload_lines[0].text, "Offset is wrong 26 buf_data size 11");
}

// Takes its time over every K-line array, as a busy application does, and
// keeps the sequence numbers (open price) in the order they came.
class SlowSpi : public ozm::wjp::IOZMSpi {
 public:
  void OnKLine(ozm::wjp::KLine* data, uint32_t count, uint16_t /*kline_type*/) override {
    std::this_thread::sleep_for(2ms);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (uint32_t i = 0; i < count; ++i) sequence_.push_back(int64_t{data[i].open_price});
    }
    ozm::wjp::IOZMApi::FreeMemory(data);
    cv_.notify_all();
  }
  bool WaitFor(size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return sequence_.size() >= n; });
  }
  std::vector<int64_t> sequence() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sequence_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<int64_t> sequence_;
};

// The service floods while the application's callback is slow: the channel
// stops reading once the bytes waiting for its worker reach the bound, so
// memory stays flat, and every record still arrives, in order, on a link
// that stays up.
TEST(ChannelFloodTest, FloodWithASlowCallbackKeepsMemoryFlatAndLosesNothing) {
  constexpr uint64_t kByteLimit = uint64_t{1} << 20;
  constexpr int kFrames = 300;
  constexpr int kKLinesPerFrame = 2000;  // about 226 KB a frame, 68 MB in all
  constexpr size_t kUnsentLimit = size_t{4} << 20;
  constexpr uint64_t kCeiling = uint64_t{32} << 20;

  ASSERT_TRUE(ozm::wjp::MemoryPool::Init());
  SlowSpi spi;
  ozm::wjp::OutputImpl::Init(&spi, false);
  coloc_test::ScopedLogCapture log;
  sim::Loop loop;
  sim::Relay relay(loop);
  PushPeer peer(loop);
  peer.SetDefaultLogonAnswer(std::nullopt);
  loop.Start();
  relay.Register(sim::kServicePush, &peer);

  std::vector<std::string> frames;
  for (int f = 0; f < 2; ++f) {
    std::vector<sim::WireKLine> klines(kKLinesPerFrame);
    for (sim::WireKLine& kline : klines) kline.security_code = "600000";
    frames.push_back(PushPeer::Frame(PushPeer::KLineItem(sim::push::kKline1Min, klines)));
  }
  // The sequence number of record r of frame f, written into the frame's
  // open prices.
  auto stamp = [&](std::string& frame, int f) {
    for (int r = 0; r < kKLinesPerFrame; ++r) {
      const int64_t sequence = int64_t{f} * kKLinesPerFrame + r;
      std::memcpy(&frame[10 + 6 + size_t(r) * sim::push::kKLineSize + 49], &sequence, 8);
    }
  };

  TcpProtocolDecode channel;
  ozm::wjp::PushChannelSettings settings;
  settings.remark = "[TCP|push|]";
  settings.relay_ip = "127.0.0.1";
  settings.relay_port = relay.Start();
  settings.receive_byte_limit = kByteLimit;
  ASSERT_TRUE(channel.Init(settings));
  auto conn = peer.WaitForConnection(0, 30s);
  ASSERT_NE(conn, nullptr);

  const uint64_t heap_before = zyl_test::HeapBytes();
  std::atomic<uint64_t> heap_peak{heap_before};
  std::atomic<bool> sampling{true};
  std::thread sampler([&] {
    while (sampling.load()) {
      const uint64_t now = zyl_test::HeapBytes();
      if (now > heap_peak.load()) heap_peak.store(now);
      std::this_thread::sleep_for(1ms);
    }
  });
  for (int f = 0; f < kFrames; ++f) {
    std::string frame = frames[f % 2];
    stamp(frame, f);
    conn->Send(std::move(frame));
    ASSERT_TRUE(conn->WaitUnsentBelow(kUnsentLimit, 30s));
  }
  const bool all = spi.WaitFor(size_t{kFrames} * kKLinesPerFrame, 60s);
  sampling = false;
  sampler.join();

  ASSERT_TRUE(all) << spi.sequence().size();
  const std::vector<int64_t> sequence = spi.sequence();
  ASSERT_EQ(sequence.size(), size_t{kFrames} * kKLinesPerFrame);
  for (size_t i = 0; i < sequence.size(); ++i) {
    ASSERT_EQ(sequence[i], static_cast<int64_t>(i)) << "record " << i;
  }
  // The channel read no further ahead than the bound and one read.
  EXPECT_LE(channel.peak_queued_bytes(), kByteLimit + (uint64_t{1} << 20));
  EXPECT_LT(heap_peak.load() - heap_before, kCeiling);
  EXPECT_FALSE(conn->closed());
  EXPECT_EQ(channel.state(), ozm::wjp::kSessionConnected);

  channel.Release();
  ozm::wjp::OutputImpl::Release();
  ozm::wjp::MemoryPool::Release();
}

}  // namespace
