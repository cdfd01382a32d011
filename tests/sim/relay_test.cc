/*
 * Checks the Relay front door. It listens on a loopback port and reads each client's preamble
 * without ever replying. It then hands the connection, bytes intact, to the Peer registered for
 * the preamble's service type. Bad or truncated preambles are closed and kept under the rejected
 * counter. The modes switch between accepting, not listening, and accepting then closing at once.
 * The work happens on the loop thread, so the tests wait on counters or peer connections with a
 * time-out before asserting.
 */
#include "sim/relay.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/loop.h"
#include "sim/peer.h"
#include "test_client.h"

namespace sim {
namespace {

using sim_test::MakePreamble;
using sim_test::TestClient;
using namespace std::chrono_literals;

constexpr Millis kWait = 30000ms;

class RelayTest : public ::testing::Test {
 protected:
  // Starts the loop, then registers one Peer per service type from kServiceUms to
  // kServiceSecuritiesInfo before Start, so every type in that range has a target from the first
  // connection.
  void SetUp() override {
    loop_.Start();
    for (uint32_t type = kServiceUms; type <= kServiceSecuritiesInfo; ++type) {
      peers_.push_back(std::make_unique<Peer>(loop_));
      relay_.Register(type, peers_.back().get());
    }
    port_ = relay_.Start();
  }
  // The loop is stopped before any member is destroyed. The members then go in reverse declaration
  // order: relay_, then peers_, then loop_.
  void TearDown() override { loop_.Stop(); }

  // Maps a service type to the peer pushed for it in SetUp. The minus one matches a type numbering
  // that starts at 1.
  Peer& peer(uint32_t service_type) { return *peers_[service_type - 1]; }

  Loop loop_;
  std::vector<std::unique_ptr<Peer>> peers_;
  // Declared after loop_, so loop_ is already constructed when relay_ takes it.
  Relay relay_{loop_};
  uint16_t port_ = 0;
};

TEST_F(RelayTest, ListensOnLoopbackWithAChosenPort) {
  EXPECT_NE(port_, 0);
  EXPECT_EQ(relay_.port(), port_);
}

// The client writes its logon right behind the preamble; the peer must see
// those bytes pending, untouched, however the preamble was cut into writes.
TEST_F(RelayTest, HandsTheConnectionToThePeerOfItsServiceType) {
  // An explicit length of 10 keeps the embedded zero bytes. The relay must pass these bytes on
  // untouched.
  const Bytes logon(
      "\x0b\x00\x01\x00\x04\x00"
      "abcd",
      10);
  struct Case {
    uint32_t service_type;
    size_t cut;  // 0: preamble and logon in one write; else first write's size.
  };
  std::vector<Case> cases;
  for (uint32_t type = kServiceUms; type <= kServiceSecuritiesInfo; ++type)
    cases.push_back({type, 0});
  // Splits the preamble at every inner position for one service type, so the relay must assemble a
  // preamble that arrives in two reads.
  for (size_t cut = 1; cut < Relay::kPreambleSize; ++cut) cases.push_back({kServicePush, cut});
  cases.push_back({kServiceUms, Relay::kPreambleSize});  // The preamble alone first.

  // Per-type count of connections handed over so far, used as the next index to wait for. It is
  // indexed directly by service type.
  std::vector<size_t> seen(6, 0);
  size_t handed_over = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE("service " + std::to_string(c.service_type) + " cut " + std::to_string(c.cut));
    const Bytes wire = MakePreamble(c.service_type) + logon;
    TestClient client;
    ASSERT_TRUE(client.Connect(port_));
    if (c.cut == 0) {
      ASSERT_TRUE(client.Write(wire));
    } else {
      ASSERT_TRUE(client.Write(wire.substr(0, c.cut)));
      std::this_thread::sleep_for(5ms);
      ASSERT_TRUE(client.Write(wire.substr(c.cut)));
    }
    auto conn = peer(c.service_type).WaitForConnection(seen[c.service_type]++, kWait);
    ASSERT_NE(conn, nullptr);
    ASSERT_TRUE(conn->WaitForBytes(wire.size(), kWait));
    // Received holds the whole wire, preamble included, while Pending holds only the logon. So the
    // relay consumed exactly the preamble before handing over.
    EXPECT_EQ(conn->Received(), wire);
    EXPECT_EQ(conn->Pending(), logon);
    ++handed_over;
    // The handover is counted on the loop thread, so the count is awaited rather than read at
    // once.
    EXPECT_TRUE(relay_.WaitForCounters(
        [&](const RelayCounters& n) { return n.handed_over == handed_over; }, kWait));
  }
  for (uint32_t type = kServiceUms; type <= kServiceSecuritiesInfo; ++type) {
    EXPECT_EQ(peer(type).ConnectionCount(), seen[type]) << "service " << type;
  }
  RelayCounters n = relay_.counters();
  // Every case was accepted once and none was rejected or refused.
  EXPECT_EQ(n.accepted, cases.size());
  EXPECT_EQ(n.rejected, 0u);
  EXPECT_EQ(n.refused, 0u);
}

TEST_F(RelayTest, NeverAnswersThePreamble) {
  TestClient client;
  ASSERT_TRUE(client.Connect(port_));
  ASSERT_TRUE(client.Write(MakePreamble(kServicePush)));
  ASSERT_NE(peer(kServicePush).WaitForConnection(0, kWait), nullptr);
  // Nothing arrives in 200 ms and the connection stays open, so after a valid preamble the relay
  // neither writes to the client nor closes it.
  EXPECT_EQ(client.ReadSome(200ms), "");
  EXPECT_FALSE(client.eof());
}

// Each case is a full preamble with one thing wrong; the relay closes the
// connection and keeps what it received.
TEST_F(RelayTest, RejectsABadPreambleAndKeepsItsBytes) {
  struct Case {
    std::string what;
    Bytes wire;
  };
  std::vector<Case> cases;
  // Flips bit 0x40 in each byte ahead of the service type field, one byte per case.
  for (size_t i = 0; i < Relay::kServiceTypeOffset; ++i) {
    Bytes wire = MakePreamble(kServiceUms);
    wire[i] = static_cast<char>(wire[i] ^ 0x40);
    cases.push_back({"fixed byte " + std::to_string(i), wire});
  }
  // Each of these types is expected to have no peer, so the whole preamble is rejected.
  for (uint32_t type : {0u, 6u, 0x01000001u, 0xFFFFFFFFu}) {
    cases.push_back({"service type " + std::to_string(type), MakePreamble(type)});
  }

  size_t rejected = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Trailing bytes let the relay read past the preamble, which is why only the preamble prefix
    // is compared below.
    const Bytes wire = c.wire + "logon";
    TestClient client;
    ASSERT_TRUE(client.Connect(port_));
    ASSERT_TRUE(client.Write(wire));
    EXPECT_TRUE(client.WaitEof(kWait));
    ++rejected;
    ASSERT_TRUE(relay_.WaitForCounters(
        [&](const RelayCounters& n) { return n.rejected == rejected; }, kWait));
    // Rejected keeps connections in rejection order, so the newest case is at the back.
    auto kept = relay_.Rejected();
    ASSERT_EQ(kept.size(), rejected);
    EXPECT_TRUE(kept.back()->closed());
    // At least the preamble was read; the rest may or may not have been.
    EXPECT_EQ(kept.back()->Received().substr(0, Relay::kPreambleSize), c.wire);
  }
  EXPECT_EQ(relay_.counters().handed_over, 0u);
  for (const auto& p : peers_) EXPECT_EQ(p->ConnectionCount(), 0u);
}

TEST_F(RelayTest, RejectsAClientThatClosesBeforeTheWholePreamble) {
  // Nine bytes, fewer than the 17 that MakePreamble produces (2+1+4+4+2+4). The client's
  // destructor closes it at the end of the block.
  const Bytes partial = MakePreamble(kServiceUms).substr(0, 9);
  {
    TestClient client;
    ASSERT_TRUE(client.Connect(port_));
    ASSERT_TRUE(client.Write(partial));
  }
  ASSERT_TRUE(
      relay_.WaitForCounters([](const RelayCounters& n) { return n.rejected == 1; }, kWait));
  ASSERT_EQ(relay_.Rejected().size(), 1u);
  EXPECT_EQ(relay_.Rejected()[0]->Received(), partial);
  // closed_by_client tells this end-of-stream case apart from the relay closing a bad preamble
  // itself.
  EXPECT_TRUE(relay_.Rejected()[0]->closed_by_client());
}

TEST_F(RelayTest, ServiceTypeRegisteredLaterIsServed) {
  Peer late(loop_);
  // A registration made after Start serves later connections. late lives on the stack, so its
  // registration is cleared with nullptr before it stops and goes out of scope.
  relay_.Register(42, &late);
  TestClient client;
  ASSERT_TRUE(client.Connect(port_));
  ASSERT_TRUE(client.Write(MakePreamble(42)));
  EXPECT_NE(late.WaitForConnection(0, kWait), nullptr);
  relay_.Register(42, nullptr);
  late.Stop();
}

TEST_F(RelayTest, RefusesConnectsWhileNotListeningAndListensAgainOnTheSamePort) {
  // With no listener on the port, connect fails with ECONNREFUSED instead of hanging.
  relay_.SetMode(Relay::Mode::kStopListening);
  TestClient refused;
  EXPECT_FALSE(refused.Connect(port_));
  EXPECT_EQ(refused.error(), ECONNREFUSED);

  relay_.SetMode(Relay::Mode::kAccept);
  // Listening again reuses the same port, so clients can reconnect to the address they already
  // know.
  EXPECT_EQ(relay_.port(), port_);
  TestClient client;
  ASSERT_TRUE(client.Connect(port_));
  ASSERT_TRUE(client.Write(MakePreamble(kServiceQuery)));
  EXPECT_NE(peer(kServiceQuery).WaitForConnection(0, kWait), nullptr);
  // Refused connects never reach accept, so only the later client is counted.
  EXPECT_EQ(relay_.counters().accepted, 1u);
}

TEST_F(RelayTest, AcceptsAndClosesAtOnceInRefuseMode) {
  relay_.SetMode(Relay::Mode::kAcceptAndClose);
  TestClient client;
  ASSERT_TRUE(client.Connect(port_));
  client.Write(MakePreamble(kServiceUms));  // May already fail: closed at once.
  EXPECT_TRUE(client.WaitEof(kWait));
  ASSERT_TRUE(relay_.WaitForCounters([](const RelayCounters& n) { return n.refused == 1; }, kWait));
  RelayCounters n = relay_.counters();
  // In kAcceptAndClose the connection counts as accepted and refused but is never handed over,
  // even with a valid preamble.
  EXPECT_EQ(n.accepted, 1u);
  EXPECT_EQ(n.handed_over, 0u);
  EXPECT_EQ(peer(kServiceUms).ConnectionCount(), 0u);

  relay_.SetMode(Relay::Mode::kAccept);
  TestClient again;
  ASSERT_TRUE(again.Connect(port_));
  ASSERT_TRUE(again.Write(MakePreamble(kServiceUms)));
  EXPECT_NE(peer(kServiceUms).WaitForConnection(0, kWait), nullptr);
}

}  // namespace
}  // namespace sim
