/*
 * Tests sim::Connection, the simulator's end of a TCP connection, against a TestClient that
 * connects from outside. The fixture starts the Loop, has the Peer listen, connects the client and
 * takes the peer's first accepted connection, so each test begins with one live pair. Received
 * keeps every byte that arrived, while Pending is what is left after Consume moves a cursor
 * forward. Send, SendSplit, Close and Abort drive the other direction, toward the client.
 */
#include "sim/connection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/loop.h"
#include "sim/peer.h"
#include "test_client.h"

namespace sim {
namespace {

using sim_test::TestClient;
using namespace std::chrono_literals;

// A generous bound for waits that are expected to succeed; the timeout test uses 50 ms instead.
constexpr Millis kWait = 30000ms;

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loop_.Start();
    port_ = peer_.Listen();
    ASSERT_TRUE(client_.Connect(port_));
    conn_ = peer_.WaitForConnection(0, kWait);
    ASSERT_NE(conn_, nullptr);
  }
  void TearDown() override { loop_.Stop(); }

  Loop loop_;
  // Declared after loop_, so it is built with a loop that already exists.
  Peer peer_{loop_};
  uint16_t port_ = 0;
  TestClient client_;
  std::shared_ptr<Connection> conn_;
};

TEST_F(ConnectionTest, RecordsEveryByteAndConsumesFromACursor) {
  // The explicit length is needed because the first byte is NUL.
  const Bytes first("\x00\x01\x02", 3);
  ASSERT_TRUE(client_.Write(first));
  ASSERT_TRUE(conn_->WaitForBytes(3, kWait));
  EXPECT_EQ(conn_->Pending(), first);
  // Consuming 2 of the 3 bytes leaves only the last byte pending, while Received still holds all
  // three.
  conn_->Consume(2);
  EXPECT_EQ(conn_->Pending(), Bytes("\x02", 1));

  ASSERT_TRUE(client_.Write("xyz"));
  ASSERT_TRUE(conn_->WaitFor([](const Bytes& b) { return b.find("yz") != Bytes::npos; }, kWait));
  EXPECT_EQ(conn_->Received(), first + "xyz");
  EXPECT_EQ(conn_->Pending(), Bytes("\x02xyz", 4));
  // Consuming 100 with four bytes pending empties Pending without error, and ReceivedSize still
  // counts all 3 + 3 = 6 bytes.
  conn_->Consume(100);
  EXPECT_EQ(conn_->PendingSize(), 0u);
  EXPECT_EQ(conn_->ReceivedSize(), 6u);
}

TEST_F(ConnectionTest, WaitsGiveUpOnTimeOut) {
  EXPECT_FALSE(conn_->WaitForBytes(1, 50ms));
  EXPECT_FALSE(conn_->WaitFor([](const Bytes& b) { return !b.empty(); }, 50ms));
  EXPECT_FALSE(conn_->WaitClosed(50ms));
}

TEST_F(ConnectionTest, SendsWholeInOrderThenCloses) {
  conn_->Send("hello ");
  conn_->Send(Bytes("wor\0ld", 6));
  conn_->Close();
  // 6 + 6 = 12 bytes, including the NUL inside the second send, must arrive in order before the
  // client sees end of stream.
  EXPECT_EQ(client_.ReadExactly(12, kWait), Bytes("hello wor\0ld", 12));
  EXPECT_TRUE(client_.WaitEof(kWait));
  EXPECT_TRUE(conn_->WaitClosed(kWait));
  EXPECT_FALSE(conn_->closed_by_client());
}

// Each piece is its own write after a pause, so the client reads the pieces
// one by one and never a read that ends inside a piece.
TEST_F(ConnectionTest, SendSplitArrivesInSeparatePieces) {
  const Bytes bytes = "0123456789abcdef";
  // Cuts at 1, 4, 5 and 12 give the pieces [0,1), [1,4), [4,5), [5,12) and [12,16), so the running
  // totals should be 1, 4, 5, 12 and 16.
  const std::vector<size_t> cuts = {1, 4, 5, 12};
  conn_->SendSplit(bytes, cuts, 100ms);
  std::vector<size_t> ends;
  Bytes got;
  while (got.size() < bytes.size()) {
    Bytes piece = client_.ReadSome(kWait);
    ASSERT_FALSE(piece.empty());
    got += piece;
    ends.push_back(got.size());
  }
  EXPECT_EQ(got, bytes);
  EXPECT_EQ(ends, (std::vector<size_t>{1, 4, 5, 12, 16}));
}

TEST_F(ConnectionTest, SeesTheClientClose) {
  client_.Close();
  EXPECT_TRUE(conn_->WaitClosed(kWait));
  EXPECT_TRUE(conn_->closed_by_client());
}

TEST_F(ConnectionTest, AbortDropsWhatIsQueued) {
  conn_->Abort();
  EXPECT_TRUE(client_.WaitEof(kWait));
  EXPECT_TRUE(conn_->closed());
}

}  // namespace
}  // namespace sim
