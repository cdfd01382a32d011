/*
 * Checks the Peer base class against a blocking TestClient on a started Loop. The hooks run on the
 * loop thread and see the connection's unconsumed bytes. Stop closes both the accepted connections
 * and the listener, and WaitForConnection returns null once its time-out passes. LinePeer shows
 * the hook pattern: greet on connect, answer each complete line, Consume what was answered and
 * leave a partial line pending.
 */
#include "sim/peer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "sim/loop.h"
#include "test_client.h"

namespace sim {
namespace {

using sim_test::TestClient;
using namespace std::chrono_literals;

constexpr Millis kWait = 30000ms;

// A protocol peer in miniature: frames are lines; each line comes back
// upper-cased. Shows the hooks parse from Pending() on the loop thread.
class LinePeer : public Peer {
 public:
  explicit LinePeer(Loop& loop) : Peer(loop) {}
  ~LinePeer() override { Stop(); }

  std::atomic<int> connections{0};
  std::atomic<int> closes{0};

 protected:
  void OnConnection(const std::shared_ptr<Connection>& conn) override {
    EXPECT_TRUE(loop().InLoopThread());
    ++connections;
    conn->Send("hi\n");
  }
  void OnData(const std::shared_ptr<Connection>& conn) override {
    Bytes pending = conn->Pending();
    size_t end;
    while ((end = pending.find('\n')) != Bytes::npos) {
      Bytes line = pending.substr(0, end);
      for (char& c : line) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      conn->Send(line + "\n");
      // Consume drops the answered line from the connection's pending bytes. The local copy is
      // trimmed in step, so find keeps scanning from the next line.
      conn->Consume(end + 1);
      pending.erase(0, end + 1);
    }
  }
  void OnClosed(const std::shared_ptr<Connection>&) override { ++closes; }
};

TEST(PeerTest, HooksSpeakTheProtocolOnTheLoopThread) {
  Loop loop;
  loop.Start();
  LinePeer peer(loop);
  uint16_t port = peer.Listen();
  TestClient client;
  ASSERT_TRUE(client.Connect(port));
  EXPECT_EQ(client.ReadExactly(3, kWait), "hi\n");
  ASSERT_TRUE(client.Write("ab"));
  // The pause makes it likely that "ab" arrives alone, so OnData first sees a partial line and
  // must leave it pending until "c\n" completes it.
  std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(client.Write("c\nde\nf"));
  EXPECT_EQ(client.ReadExactly(7, kWait), "ABC\nDE\n");
  auto conn = peer.WaitForConnection(0, kWait);
  ASSERT_NE(conn, nullptr);
  // All 8 bytes written arrive ("ab" plus "c\nde\nf"), while Pending keeps only "f", the tail with
  // no newline.
  EXPECT_TRUE(conn->WaitForBytes(8, kWait));
  EXPECT_EQ(conn->Pending(), "f");
  client.Close();
  EXPECT_TRUE(conn->WaitClosed(kWait));
  loop.Call([] {});  // OnClosed ran before this.
  EXPECT_EQ(peer.closes.load(), 1);
  EXPECT_EQ(peer.connections.load(), 1);
}

TEST(PeerTest, StopClosesConnectionsAndListener) {
  Loop loop;
  loop.Start();
  Peer peer(loop);
  uint16_t port = peer.Listen();
  TestClient client;
  ASSERT_TRUE(client.Connect(port));
  ASSERT_NE(peer.WaitForConnection(0, kWait), nullptr);
  peer.Stop();
  EXPECT_TRUE(client.WaitEof(kWait));
  TestClient refused;
  EXPECT_FALSE(refused.Connect(port));
}

TEST(PeerTest, WaitForConnectionTimesOut) {
  Loop loop;
  loop.Start();
  Peer peer(loop);
  EXPECT_EQ(peer.WaitForConnection(0, 50ms), nullptr);
}

}  // namespace
}  // namespace sim
