// The stage of the engine tests: a sim relay on loopback with one scripted
// push peer behind it, and an engine with two threads.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "scripted_client.h"
#include "sim/connection.h"
#include "sim/loop.h"
#include "sim/peer.h"
#include "sim/relay.h"
#include "wug/io_engine/tcp_engine.h"
#include "wug/property.h"
#include "wug/property_keys.h"

namespace wug_test {

using namespace std::chrono_literals;
using wug::Property;
using wug::io_engine::TcpEngine;

// The upper bound for every wait in these tests; it is reached only when something fails.
constexpr Millis kWait = 30000ms;

class EngineFixture : public ::testing::Test {
 protected:
  // The peer is registered for kServicePush before the relay listens, so the first connection
  // already finds it; port_ is where clients connect.
  void SetUp() override {
    loop_.Start();
    relay_.Register(sim::kServicePush, &peer_);
    port_ = relay_.Start();
    SetUpEngine();
  }

  // One send and one receive thread; a failed ASSERT returns only from this helper, and gtest then
  // skips the test body.
  void SetUpEngine() {
    Property p;
    p.SetValue(wug::keys::kTxThreadNum, static_cast<uint32_t>(1));
    p.SetValue(wug::keys::kRxThreadNum, static_cast<uint32_t>(1));
    engine_ = TcpEngine::Create(p);
    ASSERT_NE(engine_, nullptr) << TcpEngine::GetLastError();
  }

  // The engine goes first so that no handler runs while the loop stops or while the client's
  // counters are read.
  void TearDown() override {
    DestroyEngine();
    loop_.Stop();
    EXPECT_EQ(client_.overlaps(), 0) << "handlers of one endpoint overlapped";
    EXPECT_EQ(client_.calls_on_test_thread(), 0) << "a handler ran on the test thread";
    EXPECT_EQ(client_.offer_violations(), 0) << "bytes offered before the follow-up asked";
  }

  // The null check lets a test destroy the engine early and TearDown call this again.
  // MarkDestroyed comes after Destroy, so any handler call past it counts as a call after
  // destruction.
  void DestroyEngine() {
    if (engine_ == nullptr) return;
    TcpEngine::Destroy(engine_);
    engine_ = nullptr;
    client_.MarkDestroyed();
  }

  // Connects `client` through the relay and returns the peer's side, with
  // the preamble already taken off by the relay.
  std::shared_ptr<sim::Connection> ConnectThroughRelay(ScriptedClient& client,
                                                       wug::io_engine::Endpoint** endpoint,
                                                       Property property) {
    *endpoint = engine_->Connect(property);
    EXPECT_NE(*endpoint, nullptr) << TcpEngine::GetLastError();
    if (*endpoint == nullptr) return nullptr;
    // Connections are handed to the peer in order; handed_over_ is the index of the next one and
    // advances even when the wait fails.
    auto conn = peer_.WaitForConnection(handed_over_++, kWait);
    EXPECT_NE(conn, nullptr);
    return conn;
  }
  std::shared_ptr<sim::Connection> ConnectThroughRelay(wug::io_engine::Endpoint** endpoint) {
    return ConnectThroughRelay(client_, endpoint, client_.ConnectProperty(port_));
  }

  // Declared first so it is built before, and destroyed after, the peer and relay that hold it.
  sim::Loop loop_;
  sim::Peer peer_{loop_};
  sim::Relay relay_{loop_};
  uint16_t port_ = 0;
  size_t handed_over_ = 0;
  ScriptedClient client_;
  TcpEngine* engine_ = nullptr;
};

}  // namespace wug_test
