// The engine's connections against a scripted push peer behind the sim relay.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"

namespace wug_test {
namespace {

using wug::io_engine::kConnectFailed;
using wug::io_engine::kEndpointClosed;
using wug::io_engine::kHeartbeatTimeout;
using wug::io_engine::kSessionClosed;

class TcpEndpointTest : public EngineFixture {};

TEST_F(TcpEndpointTest, ConnectsAndSendsTheExactBytes) {
  client_.on_connect = [](Endpoint* ep) { SendBytes(ep, Frame("logon")); };
  Endpoint* ep = nullptr;
  auto conn = ConnectThroughRelay(&ep);
  ASSERT_NE(conn, nullptr);
  ASSERT_TRUE(client_.WaitFor([&] { return client_.connects() == 1; }, kWait));

  // The logon written right behind the preamble reached the peer untouched.
  ASSERT_TRUE(conn->WaitForBytes(17 + 9, kWait));
  EXPECT_EQ(conn->Received().substr(0, 17), Preamble(4));
  EXPECT_EQ(conn->Pending(), Frame("logon"));
  conn->Consume(9);

  // Several messages from the test thread arrive whole and in order.
  Bytes expected;
  for (int i = 0; i < 20; ++i) {
    Bytes frame = Frame("request " + std::to_string(i));
    ASSERT_EQ(SendBytes(ep, frame), 0);
    expected += frame;
  }
  ASSERT_TRUE(conn->WaitForBytes(17 + 9 + expected.size(), kWait));
  EXPECT_EQ(conn->Pending(), expected);

  EXPECT_EQ(client_.local_ip(), "127.0.0.1");
  EXPECT_EQ(client_.local_port(), conn->remote_port());
  EXPECT_EQ(client_.remote_port(), port_);
  EXPECT_EQ(client_.connect_remote_ip(), "127.0.0.1");
  EXPECT_TRUE(client_.events().empty());
}

TEST_F(TcpEndpointTest, ReceivesFrames) {
  Endpoint* ep = nullptr;
  auto conn = ConnectThroughRelay(&ep);
  ASSERT_NE(conn, nullptr);
  conn->Send(Frame("first"));
  ASSERT_TRUE(client_.WaitForFrames(1, kWait));
  conn->Send(Frame(""));
  conn->Send(Frame(Bytes("\0\xff\x01", 3)));
  ASSERT_TRUE(client_.WaitForFrames(3, kWait));
  EXPECT_EQ(client_.frames(), (std::vector<Bytes>{"first", "", Bytes("\0\xff\x01", 3)}));
}

// Two frames cut into pieces at each byte boundary, each piece a separate
// read; the parser asks for what is missing through set_follow_up and the
// engine must hand the rest back only once that much more has arrived.
TEST_F(TcpEndpointTest, ReassemblesFramesSplitAtEveryByte) {
  Endpoint* ep = nullptr;
  auto conn = ConnectThroughRelay(&ep);
  ASSERT_NE(conn, nullptr);
  const Bytes stream = Frame("a") + Frame("hello world");
  std::vector<std::vector<size_t>> cuts;
  for (size_t cut = 1; cut < stream.size(); ++cut) cuts.push_back({cut});
  std::vector<size_t> every_byte;
  for (size_t cut = 1; cut < stream.size(); ++cut) every_byte.push_back(cut);
  cuts.push_back(every_byte);
  cuts.push_back({2, 4, 6, 9, 13});  // Inside both length prefixes and payloads.

  size_t frames = 0;
  for (const auto& c : cuts) {
    SCOPED_TRACE("first cut " + std::to_string(c[0]) + " of " + std::to_string(c.size()));
    conn->SendSplit(stream, c, 5ms);
    frames += 2;
    ASSERT_TRUE(client_.WaitForFrames(frames, kWait));
    std::vector<Bytes> got = client_.frames();
    EXPECT_EQ(got[frames - 2], "a");
    EXPECT_EQ(got[frames - 1], "hello world");
  }
  EXPECT_EQ(client_.frames().size(), frames);
}

TEST_F(TcpEndpointTest, DeliversSeveralFramesFromOneWrite) {
  Endpoint* ep = nullptr;
  auto conn = ConnectThroughRelay(&ep);
  ASSERT_NE(conn, nullptr);
  conn->Send(Frame("one") + Frame("two") + Frame("three"));
  ASSERT_TRUE(client_.WaitForFrames(3, kWait));
  // Two and a half frames, then the other half with one more frame.
  const Bytes rest = Frame("six") + Frame("seven");
  conn->Send(Frame("four") + Frame("five") + rest.substr(0, 5));
  ASSERT_TRUE(client_.WaitForFrames(5, kWait));
  conn->Send(rest.substr(5));
  ASSERT_TRUE(client_.WaitForFrames(7, kWait));
  EXPECT_EQ(client_.frames(),
            (std::vector<Bytes>{"one", "two", "three", "four", "five", "six", "seven"}));
}

// What OnMessage is offered, step by step, for each way of answering it.
TEST_F(TcpEndpointTest, FollowsTheHandlersAnswer) {
  struct Answer {
    int32_t result;
    bool follow_up;
    uint32_t done;
    int32_t more;
  };
  struct Step {
    Bytes send;
    Bytes offered;  // Empty: no call expected.
    Answer answer;
  };
  const std::vector<Step> steps = {
      // Non-zero without follow-up: everything comes back with the next bytes.
      {"abc", "abc", {1, false, 0, 0}},
      {"def", "abcdef", {0, false, 0, 0}},
      // 0 without follow-up: everything consumed.
      {"gh", "gh", {0, false, 0, 0}},
      // Follow-up: 2 consumed, the rest back once 3 more came.
      {"ijkl", "ijkl", {0, true, 2, 3}},
      {"m", "", {}},
      {"no", "klmno", {0, true, 0, -1}},
      // -1: any byte brings it back.
      {"p", "klmnop", {0, true, 1, 0}},
      // 0 counts as -1 as well.
      {"q", "lmnopq", {7, true, 6, 1}},
      // With a follow-up the result does not matter; all was consumed.
      {"r", "r", {0, true, 100, 5}},  // `done` past the end consumes all.
      {"s", "s", {0, false, 0, 0}},
  };
  std::vector<Answer> answers;
  for (const Step& s : steps)
    if (!s.offered.empty()) answers.push_back(s.answer);
  // The handler keeps running on the engine thread until the fixture destroys
  // the engine, after this body's locals are gone: it owns what it reads.
  client_.on_message = [answers,
                        calls = std::make_shared<std::atomic<size_t>>(0)](Message* msg) -> int32_t {
    size_t i = calls->fetch_add(1);
    if (i >= answers.size()) return 0;
    if (answers[i].follow_up) msg->set_follow_up(answers[i].done, answers[i].more);
    return answers[i].result;
  };
  Endpoint* ep = nullptr;
  auto conn = ConnectThroughRelay(&ep);
  ASSERT_NE(conn, nullptr);

  size_t offers = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE("send " + s.send);
    conn->Send(s.send);
    if (s.offered.empty()) {
      std::this_thread::sleep_for(100ms);
      EXPECT_EQ(client_.offers().size(), offers) << "offered too early";
      continue;
    }
    ++offers;
    ASSERT_TRUE(client_.WaitFor([&] { return client_.offers().size() >= offers; }, kWait));
    EXPECT_EQ(client_.offers().back(), s.offered);
  }
  EXPECT_EQ(client_.offers().size(), offers);
}

TEST_F(TcpEndpointTest, ReassemblesALargeFrame) {
  Endpoint* ep = nullptr;
  auto conn = ConnectThroughRelay(&ep);
  ASSERT_NE(conn, nullptr);
  Bytes big(8u << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131);
  conn->Send(Frame(big) + Frame("tail"));
  ASSERT_TRUE(client_.WaitForFrames(2, 20000ms));
  std::vector<Bytes> frames = client_.frames();
  EXPECT_TRUE(frames[0] == big);
  EXPECT_EQ(frames[1], "tail");
  // Small frames after the large one still work.
  conn->Send(Frame("after"));
  ASSERT_TRUE(client_.WaitForFrames(3, kWait));
}

// A client that never consumes: the engine keeps growing the pending bytes
// without crashing (the 64 MiB rule is the clients').
// A handler takes the receive buffer with the whole 4-byte units of each
// offer, leaving a part unit behind; the engine goes on with a replacement
// (given, too small, or none) holding that part. Every byte arrives once, in
// order, and the taken buffers stay readable after the handler returns.
TEST_F(TcpEndpointTest, TakenBufferKeepsItsBytesAndTheRestIsOfferedAgain) {
  std::mutex taken_mutex;
  std::string taken;
  std::atomic<size_t> takes{0};
  std::vector<std::pair<char*, const char*>> buffers;  // start, data; freed at the end
  std::vector<size_t> lengths;
  client_.record_offers = false;
  client_.on_message = [&](Message* msg) -> int32_t {
    const uint32_t length = msg->data_len();
    const uint32_t whole = length - length % 4;
    if (whole == 0) {
      msg->set_follow_up(0, static_cast<int32_t>(4 - length));
      return 1;
    }
    const size_t turn = takes.fetch_add(1);
    char* replacement = nullptr;
    size_t replacement_capacity = 0;
    if (turn % 3 == 1) {
      replacement_capacity = 1 << 20;
      replacement = new char[replacement_capacity];
    } else if (turn % 3 == 2) {
      replacement_capacity = 8;  // too small: the engine makes its own
      replacement = new char[replacement_capacity];
    }
    size_t capacity = 0;
    const char* data = msg->const_data();
    char* start =
        msg->TakeBuffer(whole, length % 4 == 0 ? -1 : static_cast<int32_t>(4 - length % 4),
                        replacement, replacement_capacity, &capacity);
    EXPECT_NE(start, nullptr);
    if (start == nullptr) return 0;
    EXPECT_GE(data, start);
    EXPECT_LE(data + whole, start + capacity);
    std::lock_guard<std::mutex> lock(taken_mutex);
    buffers.emplace_back(start, data);
    lengths.push_back(whole);
    return 1;
  };
  Endpoint* ep = nullptr;
  auto conn = ConnectThroughRelay(&ep);
  ASSERT_NE(conn, nullptr);
  std::string sent;
  for (int i = 0; i < 2000; ++i) sent += static_cast<char>('a' + i % 26);
  sent += std::string(300000, 'z');
  conn->SendSplit(sent, {1, 5, 6, 7, 1001, 1002, 50000, 120001, 200003});
  ASSERT_TRUE(client_.WaitFor(
      [&] {
        std::lock_guard<std::mutex> lock(taken_mutex);
        size_t total = 0;
        for (size_t n : lengths) total += n;
        return total == sent.size();
      },
      kWait));
  ep->Close(0);
  ASSERT_TRUE(client_.WaitForEvent(kEndpointClosed, kWait));
  std::lock_guard<std::mutex> lock(taken_mutex);
  for (size_t i = 0; i < buffers.size(); ++i) {
    taken.append(buffers[i].second, lengths[i]);
    delete[] buffers[i].first;
  }
  EXPECT_TRUE(taken == sent);
  EXPECT_GE(takes.load(), 3u);
}

TEST_F(TcpEndpointTest, KeepsEverythingAHandlerNeverConsumes) {
  std::atomic<size_t> last{0};
  client_.record_offers = false;
  client_.on_message = [&](Message* msg) -> int32_t {
    last = msg->data_len();
    return 1;
  };
  Endpoint* ep = nullptr;
  auto conn = ConnectThroughRelay(&ep);
  ASSERT_NE(conn, nullptr);
  const size_t total = 6u << 20;
  for (size_t sent = 0; sent < total; sent += 1u << 20) conn->Send(Bytes(1u << 20, 'x'));
  ASSERT_TRUE(client_.WaitFor([&] { return last.load() == total; }, 20000ms));
  ep->Close(0);
  ASSERT_TRUE(client_.WaitForEvent(kEndpointClosed, kWait));
}

TEST_F(TcpEndpointTest, SendsHeartbeatsEveryPeriod) {
  client_.period_ms = 50;
  Endpoint* ep = nullptr;
  auto conn = ConnectThroughRelay(&ep);
  ASSERT_NE(conn, nullptr);
  ASSERT_TRUE(client_.WaitFor([&] { return client_.heartbeats() >= 3; }, 2000ms));
  const Bytes three = Frame("HB") + Frame("HB") + Frame("HB");
  EXPECT_TRUE(conn->WaitFor(
      [&](const Bytes& b) { return b.size() >= 17 + three.size() && b.substr(17, 18) == three; },
      kWait));
  ep->Close(0);
  ASSERT_TRUE(client_.WaitForEvent(kEndpointClosed, kWait));
  const int after_close = client_.heartbeats();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(client_.heartbeats(), after_close);
}

TEST_F(TcpEndpointTest, HeartbeatTimeOutWaitsForSilence) {
  // A peer that talks more often than the time-out keeps the endpoint up.
  Endpoint* ep = nullptr;
  Property p = client_.ConnectProperty(port_);
  p.SetValue(wug::keys::kHeartbeatTimeoutMilli, 300);
  auto conn = ConnectThroughRelay(client_, &ep, p);
  ASSERT_NE(conn, nullptr);
  for (int i = 0; i < 8; ++i) {
    conn->Send(Frame("tick"));
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(client_.events().empty());
  EXPECT_TRUE(client_.WaitForEvent(kEndpointClosed, kWait));
  EXPECT_EQ(client_.events(),
            (std::vector<int32_t>{kHeartbeatTimeout, kSessionClosed, kEndpointClosed}));
}

// A client thread reading the connection through the reader it took in
// OnConnect, as the push channel's worker does; it can pause between two
// reads to play a slow application.
class ReaderThread {
 public:
  // Takes the reader inside OnConnect.
  void TakeFrom(Endpoint* endpoint) {
    std::lock_guard<std::mutex> lock(mu_);
    reader_ = endpoint->TakeReader();
    taken_ = reader_ != nullptr;
    cv_.notify_all();
  }
  void Start() {
    thread_ = std::thread([this] {
      {
        std::unique_lock<std::mutex> lock(mu_);
        if (!cv_.wait_for(lock, kWait, [&] { return taken_; })) return;
      }
      char buffer[4096];
      for (;;) {
        const size_t n = reader_->Read(buffer, sizeof(buffer));
        std::lock_guard<std::mutex> lock(mu_);
        if (n == 0) {
          ended_ = true;
          cv_.notify_all();
          return;
        }
        bytes_.append(buffer, n);
        cv_.notify_all();
        if (pause_.count() > 0) {
          const Millis pause = pause_;
          pause_ = Millis(0);
          mu_.unlock();
          std::this_thread::sleep_for(pause);
          mu_.lock();
          paused_ = true;
          cv_.notify_all();
        }
      }
    });
  }
  ~ReaderThread() {
    if (thread_.joinable()) thread_.join();
  }
  // The thread sleeps this long after its next read, once.
  void PauseAfterNextRead(Millis pause) {
    std::lock_guard<std::mutex> lock(mu_);
    pause_ = pause;
  }
  bool WaitForBytes(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, kWait, [&] { return bytes_.size() >= n; });
  }
  bool WaitPaused() {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, kWait, [&] { return paused_; });
  }
  bool WaitEnded() {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, kWait, [&] { return ended_; });
  }
  // OnConnect runs on the engine's thread, possibly after the peer's side
  // of the connection is already seen by the test.
  bool WaitTaken() {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, kWait, [&] { return taken_; });
  }
  // Closes the reader's connection from the test thread.
  void CloseConnection() {
    std::lock_guard<std::mutex> lock(mu_);
    reader_->Close();
  }
  Bytes bytes() {
    std::lock_guard<std::mutex> lock(mu_);
    return bytes_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::unique_ptr<wug::io_engine::SocketReader> reader_;
  bool taken_ = false;
  bool ended_ = false;
  bool paused_ = false;
  Millis pause_{0};
  Bytes bytes_;
  std::thread thread_;
};

// The reads handed to a client thread: every byte reaches it once and in
// order, the engine offers nothing, and each way the connection can end
// ends the reader's Read with the same events as the engine's own reads.
TEST_F(TcpEndpointTest, TakenReaderGetsEveryByteAndEndsAsTheEnginesReadsWould) {
  enum class End { kPeerCloses, kLocalClose, kReaderCloses, kTimeOutAfterASlowPause };
  for (End end :
       {End::kPeerCloses, End::kLocalClose, End::kReaderCloses, End::kTimeOutAfterASlowPause}) {
    SCOPED_TRACE(static_cast<int>(end));
    if (engine_ == nullptr) SetUpEngine();
    ScriptedClient client;
    ReaderThread reader;
    // Destroyed first: a failed assertion cannot leave the reader waiting.
    std::shared_ptr<void> engine_guard(nullptr, [&](void*) { DestroyEngine(); });
    client.on_connect = [&](Endpoint* ep) { reader.TakeFrom(ep); };
    reader.Start();
    Endpoint* ep = nullptr;
    Property p = client.ConnectProperty(port_);
    p.SetValue(wug::keys::kHeartbeatTimeoutMilli, 1000);
    auto conn = ConnectThroughRelay(client, &ep, p);
    ASSERT_NE(conn, nullptr);
    ASSERT_TRUE(reader.WaitTaken());

    // Pieces of every size, some sent together, arrive as one stream.
    Bytes expected;
    for (int i = 0; i < 200; ++i) {
      Bytes piece(static_cast<size_t>(i * 37 % 9000 + 1), static_cast<char>(i));
      conn->Send(piece);
      expected += piece;
    }
    ASSERT_TRUE(reader.WaitForBytes(expected.size()));
    EXPECT_EQ(reader.bytes(), expected);
    EXPECT_TRUE(client.offers().empty());

    std::vector<int32_t> events;
    switch (end) {
      case End::kPeerCloses:
        conn->Close();
        events = {kSessionClosed, kEndpointClosed};
        break;
      case End::kLocalClose:
        ep->Close(0);
        events = {kEndpointClosed};
        break;
      case End::kReaderCloses:
        reader.CloseConnection();
        events = {kEndpointClosed};
        break;
      case End::kTimeOutAfterASlowPause:
        // Busy for longer than the time-out after a read, with the peer
        // silent: the connection stays; the silence counts once the reader
        // waits again.
        reader.PauseAfterNextRead(2500ms);
        conn->Send("x");
        expected += "x";
        ASSERT_TRUE(reader.WaitPaused());
        EXPECT_TRUE(client.events().empty());
        events = {kHeartbeatTimeout, kSessionClosed, kEndpointClosed};
        break;
    }
    EXPECT_TRUE(reader.WaitEnded());
    ASSERT_TRUE(client.WaitForEvent(kEndpointClosed, kWait));
    EXPECT_EQ(client.events(), events);
    EXPECT_EQ(reader.bytes(), expected);
    EXPECT_TRUE(conn->WaitClosed(kWait));
  }
}

// A peer that stops reading, on a plain loopback socket: the engine's
// writes for a connection whose reads were taken must wait for room and
// still arrive whole and in order, while the reader goes on receiving.
class SilentPeer {
 public:
  SilentPeer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Small, so that the client's sends fill it at once (the accepted
    // socket inherits it).
    const int small = 4096;
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "cannot listen on loopback: " << std::strerror(errno);
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentPeer() {
    if (fd_ >= 0) ::close(fd_);
    ::close(listener_);
  }
  uint16_t port() const { return port_; }
  void Accept() { fd_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC); }
  void Send(const Bytes& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  Bytes Read(size_t n) {
    Bytes bytes(n, '\0');
    size_t have = 0;
    while (have < n) {
      const ssize_t got = ::recv(fd_, &bytes[have], n - have, 0);
      if (got <= 0) break;
      have += static_cast<size_t>(got);
    }
    bytes.resize(have);
    return bytes;
  }
  // Closes with unread bytes and no linger: the client meets a reset.
  void Reset() {
    const linger abort{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
    ::close(fd_);
    fd_ = -1;
  }
  void Close() {
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int listener_ = -1;
  int fd_ = -1;
  uint16_t port_ = 0;
};

TEST_F(TcpEndpointTest, TakenReaderConnectionsSendWholeWhenThePeerFallsBehind) {
  enum class End { kPeerCatchesUpAndCloses, kPeerResetsWithWritesWaiting };
  for (End end : {End::kPeerCatchesUpAndCloses, End::kPeerResetsWithWritesWaiting}) {
    SCOPED_TRACE(static_cast<int>(end));
    if (engine_ == nullptr) SetUpEngine();
    ScriptedClient client;
    ReaderThread reader;
    std::shared_ptr<void> engine_guard(nullptr, [&](void*) { DestroyEngine(); });
    SilentPeer peer;
    client.on_connect = [&](Endpoint* ep) { reader.TakeFrom(ep); };
    reader.Start();
    Property p = client.ConnectProperty(peer.port());
    p.SetValue(wug::keys::kSocketSendBufferKBytes, 4);
    Endpoint* ep = engine_->Connect(p);
    ASSERT_NE(ep, nullptr) << TcpEngine::GetLastError();
    peer.Accept();
    ASSERT_TRUE(reader.WaitTaken());

    // Far more than both socket buffers hold, in messages of every size.
    Bytes expected = Preamble(4);
    for (int i = 0; i < 300; ++i) {
      Bytes piece(static_cast<size_t>(i * 613 % 20000 + 1), static_cast<char>('a' + i % 26));
      ASSERT_EQ(SendBytes(ep, piece), 0);
      expected += piece;
    }
    // The reader receives while the engine's writes wait.
    peer.Send("while full");
    ASSERT_TRUE(reader.WaitForBytes(10));

    std::vector<int32_t> events = {kSessionClosed, kEndpointClosed};
    if (end == End::kPeerCatchesUpAndCloses) {
      EXPECT_EQ(peer.Read(expected.size()), expected);
      ASSERT_EQ(SendBytes(ep, "after"), 0);
      EXPECT_EQ(peer.Read(5), "after");
      peer.Send(" and after");
      ASSERT_TRUE(reader.WaitForBytes(20));
      EXPECT_EQ(reader.bytes(), "while full and after");
      peer.Close();
    } else {
      peer.Reset();
    }
    EXPECT_TRUE(reader.WaitEnded());
    ASSERT_TRUE(client.WaitForEvent(kEndpointClosed, kWait));
    EXPECT_EQ(client.events(), events);
    EXPECT_TRUE(client.offers().empty());
  }
}

// How an endpoint ends, and the events that tells the client.
struct EndCase {
  const char* name;
  // Adjusts the client and its settings before connecting.
  std::function<void(ScriptedClient&, Property&)> arrange;
  // Ends the connection (the peer's side is null when it never connected).
  std::function<void(Endpoint*, sim::Connection*)> act;
  std::vector<int32_t> events;
  bool connects;
  int max_offers = -1;  // -1: not checked.
};

// Keeps test names readable in ctest's listing.
void PrintTo(const EndCase& end_case, std::ostream* os) { *os << end_case.name; }

class TcpEndpointEndTest : public EngineFixture, public ::testing::WithParamInterface<EndCase> {};

TEST_P(TcpEndpointEndTest, RaisesTheEventsOfTheEnd) {
  const EndCase& c = GetParam();
  if (!c.connects) relay_.SetMode(sim::Relay::Mode::kStopListening);
  Property p = client_.ConnectProperty(port_);
  c.arrange(client_, p);
  const auto start = std::chrono::steady_clock::now();
  Endpoint* ep = engine_->Connect(p);
  ASSERT_NE(ep, nullptr) << TcpEngine::GetLastError();
  std::shared_ptr<sim::Connection> conn;
  if (c.connects) {
    conn = peer_.WaitForConnection(0, kWait);
    ASSERT_NE(conn, nullptr);
    ASSERT_TRUE(client_.WaitFor([&] { return client_.connects() == 1; }, kWait));
  }
  c.act(ep, conn.get());
  ASSERT_TRUE(client_.WaitForEvent(kEndpointClosed, kWait));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  std::this_thread::sleep_for(150ms);  // Nothing may follow event 2.
  EXPECT_EQ(client_.events(), c.events);
  EXPECT_EQ(client_.connects(), c.connects ? 1 : 0);
  EXPECT_NE(client_.send_after_close(), 0) << "SendMsgBlock accepted a message after event 2";
  for (const std::string& e : client_.event_errors()) EXPECT_FALSE(e.empty());
  if (conn) {
    EXPECT_TRUE(conn->WaitClosed(kWait)) << "the peer still sees the connection";
  }
  if (c.max_offers >= 0) {
    EXPECT_LE(client_.offer_count(), static_cast<size_t>(c.max_offers));
  }
  if (std::string(c.name) == "HeartbeatTimeOut") {
    EXPECT_GE(elapsed, 200ms);
  }
}

const EndCase kEndCases[] = {
    {"ConnectRefused",
     [](ScriptedClient&, Property&) {},
     [](Endpoint*, sim::Connection*) {},
     {kConnectFailed, kEndpointClosed},
     false},
    {"PeerCloses",
     [](ScriptedClient&, Property&) {},
     [](Endpoint*, sim::Connection* conn) { conn->Close(); },
     {kSessionClosed, kEndpointClosed},
     true},
    {"PeerClosesAfterData",
     [](ScriptedClient&, Property&) {},
     [](Endpoint*, sim::Connection* conn) {
       conn->Send(Frame("bye"));
       conn->Close();
     },
     {kSessionClosed, kEndpointClosed},
     true},
    {"HeartbeatTimeOut",
     [](ScriptedClient&, Property& p) { p.SetValue(wug::keys::kHeartbeatTimeoutMilli, 200); },
     [](Endpoint*, sim::Connection*) {},
     {kHeartbeatTimeout, kSessionClosed, kEndpointClosed},
     true},
    {"HeartbeatTimeOutWhileSendingHeartbeats",
     [](ScriptedClient& c, Property& p) {
       c.period_ms = 20;
       p.SetValue(wug::keys::kHeartbeatTimeoutMilli, 200);
     },
     [](Endpoint*, sim::Connection*) {},
     {kHeartbeatTimeout, kSessionClosed, kEndpointClosed},
     true},
    {"CloseInsideHeartbeatTimeOut",
     [](ScriptedClient& c, Property& p) {
       p.SetValue(wug::keys::kHeartbeatTimeoutMilli, 200);
       c.on_event = [](Endpoint* ep, const Event* e) {
         if (e->type() == kHeartbeatTimeout) ep->Close(0);
       };
     },
     [](Endpoint*, sim::Connection*) {},
     {kHeartbeatTimeout, kSessionClosed, kEndpointClosed},
     true},
    {"LocalClose",
     [](ScriptedClient&, Property&) {},
     [](Endpoint* ep, sim::Connection*) { ep->Close(0); },
     {kEndpointClosed},
     true},
    // Twice from a handler: the endpoint cannot end in between there (from
    // another thread the second call could come after event 2, when the
    // endpoint is dead).
    {"LocalCloseTwice",
     [](ScriptedClient& c, Property&) {
       c.on_connect = [](Endpoint* ep) {
         ep->Close(0);
         ep->Close(1);
       };
     },
     [](Endpoint*, sim::Connection*) {},
     {kEndpointClosed},
     true},
    {"LocalCloseInsideOnMessage",
     [](ScriptedClient& c, Property&) {
       c.on_message = [](Message* msg) {
         msg->endpoint()->Close(0);
         return 0;
       };
     },
     [](Endpoint*, sim::Connection* conn) {
       conn->Send("x");
       conn->SendSplit("yz", {1}, 50ms);  // Never offered: the endpoint is closing.
     },
     {kEndpointClosed},
     true,
     1},
    {"LocalCloseInsideOnConnect",
     [](ScriptedClient& c, Property&) { c.on_connect = [](Endpoint* ep) { ep->Close(0); }; },
     [](Endpoint*, sim::Connection*) {},
     {kEndpointClosed},
     true},
    {"LocalCloseInsideSendHBMsg",
     [](ScriptedClient& c, Property&) {
       c.period_ms = 20;
       c.on_heartbeat = [](Endpoint* ep) { ep->Close(0); };
     },
     [](Endpoint*, sim::Connection*) {},
     {kEndpointClosed},
     true},
    {"LocalCloseInsideEndpointClosed",
     [](ScriptedClient& c, Property&) {
       c.on_event = [](Endpoint* ep, const Event* e) {
         if (e->type() == kEndpointClosed) ep->Close(0);
       };
     },
     [](Endpoint* ep, sim::Connection*) { ep->Close(0); },
     {kEndpointClosed},
     true},
    {"PeerClosesWhileLocalCloseIsPending",
     [](ScriptedClient& c, Property&) {
       c.on_message = [](Message* msg) {
         msg->endpoint()->Close(0);
         return 0;
       };
     },
     [](Endpoint*, sim::Connection* conn) {
       conn->Send("x");
       conn->Close();
     },
     {kEndpointClosed},
     true},
};

INSTANTIATE_TEST_SUITE_P(Ends, TcpEndpointEndTest, ::testing::ValuesIn(kEndCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wug_test
