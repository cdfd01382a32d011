// The engine as a whole: creation, connection limits, retries, settings it
// refuses, and what Destroy guarantees.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"

namespace wug_test {
namespace {

using wug::io_engine::kConnectFailed;
using wug::io_engine::kEndpointClosed;

// Tests share EngineFixture's engine_, relay_, peer_, client_ and port_; a test that needs other
// engine settings destroys that engine first and creates its own.
class TcpEngineTest : public EngineFixture {};

// Create with an empty Property must succeed; GetLastError is printed only on failure. Destroy is
// also handed nullptr, which must be accepted.
TEST(TcpEngineCreateTest, CreatesWithDefaultsAndDestroys) {
  TcpEngine* engine = TcpEngine::Create(Property());
  ASSERT_NE(engine, nullptr) << TcpEngine::GetLastError();
  TcpEngine::Destroy(engine);
  TcpEngine::Destroy(nullptr);
}

TEST_F(TcpEngineTest, RefusesUnusableSettingsAndSaysWhy) {
  struct Case {
    const char* what;
    std::function<void(Property&)> change;
    const char* error;
  };
  // Each case starts from a valid connect Property and breaks one field; the refusal's error text
  // must name that field.
  const Case cases[] = {
      {"no RemoteIp", [](Property& p) { p.SetValue(wug::keys::kRemoteIp, ""); }, "RemoteIp"},
      {"no RemotePort", [](Property& p) { p.SetValue(wug::keys::kRemotePort, 0); }, "RemotePort"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Property p = client_.ConnectProperty(port_);
    c.change(p);
    EXPECT_EQ(engine_->Connect(p), nullptr);
    EXPECT_NE(std::string(TcpEngine::GetLastError()).find(c.error), std::string::npos)
        << TcpEngine::GetLastError();
  }
  // The text is per thread.
  std::string other;
  // A fresh thread has made no failed call, so it reads an empty error even right after the
  // failures above on this thread.
  std::thread([&] { other = TcpEngine::GetLastError(); }).join();
  EXPECT_EQ(other, "");
}

TEST_F(TcpEngineTest, HonoursMaxConnections) {
  // The fixture's engine has default settings, so it is replaced by one limited to two endpoints.
  DestroyEngine();
  Property ep;
  ep.SetValue(wug::keys::kMaxConnections, static_cast<uint32_t>(2));
  engine_ = TcpEngine::Create(ep);
  ASSERT_NE(engine_, nullptr);

  ScriptedClient a, b, c;
  Endpoint* first = engine_->Connect(a.ConnectProperty(port_));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(engine_->Connect(b.ConnectProperty(port_)), nullptr);
  // The third Connect is refused at once, and the error text mentions the limit.
  EXPECT_EQ(engine_->Connect(c.ConnectProperty(port_)), nullptr);
  EXPECT_NE(std::string(TcpEngine::GetLastError()).find("limit"), std::string::npos);

  // Closing only after a has connected, and then waiting for its closed event, makes sure the slot
  // is free before c tries again.
  ASSERT_TRUE(a.WaitFor([&] { return a.connects() == 1; }, kWait));
  first->Close(0);
  ASSERT_TRUE(a.WaitForEvent(kEndpointClosed, kWait));
  EXPECT_NE(engine_->Connect(c.ConnectProperty(port_)), nullptr);
  ASSERT_TRUE(c.WaitFor([&] { return c.connects() == 1; }, kWait));
  DestroyEngine();
}

// A reconnect from inside the event-2 handler already finds a free slot.
TEST_F(TcpEngineTest, ReconnectsFromInsideTheClosedEvent) {
  DestroyEngine();
  Property ep;
  ep.SetValue(wug::keys::kMaxConnections, static_cast<uint32_t>(1));
  engine_ = TcpEngine::Create(ep);
  ASSERT_NE(engine_, nullptr);
  // Counts closed events so that only the first one triggers a reconnect.
  std::atomic<int> reconnects{0};
  TcpEngine* engine = engine_;
  Property p = client_.ConnectProperty(port_);
  // With a limit of one, this Connect inside the handler succeeds only if the slot was freed
  // before the closed event was delivered.
  client_.on_event = [&](Endpoint*, const Event* e) {
    if (e->type() == kEndpointClosed && reconnects.fetch_add(1) == 0) {
      EXPECT_NE(engine->Connect(p), nullptr) << TcpEngine::GetLastError();
    }
  };
  Endpoint* first = engine_->Connect(p);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(client_.WaitFor([&] { return client_.connects() == 1; }, kWait));
  first->Close(0);
  // A second connect callback proves the endpoint opened inside the handler really connected.
  EXPECT_TRUE(client_.WaitFor([&] { return client_.connects() == 2; }, kWait));
  DestroyEngine();
}

// Each case: how many retries, how long the relay refuses, what happens.
TEST_F(TcpEngineTest, RetriesAConnectRetryConnectTimesMore) {
  struct Case {
    const char* what;
    // Chooses whether the retry count is stored as int or uint32_t, so both value types are
    // exercised.
    bool retries_as_int;
    int retries;
    int interval_ms;
    int refuse_for_ms;  // -1: refuses throughout.
    bool connects;
  };
  // In the first case the relay starts accepting after 250 ms, inside the 5 x 100 ms retry window,
  // so a later attempt connects.
  const Case cases[] = {
      {"a later attempt succeeds", false, 5, 100, 250, true},
      {"every attempt refused (int setting)", true, 2, 50, -1, false},
      {"no retry", false, 0, 50, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedClient client;
    // The relay starts out not listening, so the first attempt is always refused.
    relay_.SetMode(sim::Relay::Mode::kStopListening);
    Property p = client.ConnectProperty(port_);
    if (c.retries_as_int) {
      p.SetValue(wug::keys::kRetryConnectTimes, c.retries);
    } else {
      p.SetValue(wug::keys::kRetryConnectTimes, static_cast<uint32_t>(c.retries));
    }
    p.SetValue(wug::keys::kConnectIntervalMilli, c.interval_ms);
    const auto start = std::chrono::steady_clock::now();
    // Connect still returns an endpoint; refusals are reported later through events.
    ASSERT_NE(engine_->Connect(p), nullptr);
    if (c.refuse_for_ms >= 0) {
      std::this_thread::sleep_for(Millis(c.refuse_for_ms));
      relay_.SetMode(sim::Relay::Mode::kAccept);
      ASSERT_TRUE(client.WaitFor([&] { return client.connects() == 1; }, kWait));
      // Refused attempts that are followed by a successful retry raise no event at all.
      EXPECT_TRUE(client.events().empty());
      // handed_over_ counts connections the peer has received across cases, so each successful
      // case waits for the next index.
      ASSERT_NE(peer_.WaitForConnection(handed_over_++, kWait), nullptr);
    } else {
      ASSERT_TRUE(client.WaitForEvent(kEndpointClosed, kWait));
      // With every attempt refused, closing takes at least retries x interval, e.g. 2 x 50 = 100
      // ms; with no retry the bound is 0.
      EXPECT_GE(std::chrono::steady_clock::now() - start, Millis(c.retries * c.interval_ms));
      // Only after the last retry fails does the handler get exactly one connect-failed event
      // followed by closed.
      EXPECT_EQ(client.events(), (std::vector<int32_t>{kConnectFailed, kEndpointClosed}));
      EXPECT_EQ(client.connects(), 0);
    }
    relay_.SetMode(sim::Relay::Mode::kAccept);
    DestroyEngine();  // Before `client` goes.
    // Each case gets a fresh engine, so no endpoint from an earlier case remains.
    SetUpEngine();
  }
}

TEST_F(TcpEngineTest, ResolvesAHostName) {
  // Passing "localhost" instead of an address makes Connect resolve the host name.
  Endpoint* ep = engine_->Connect(client_.ConnectProperty(port_, "localhost"));
  ASSERT_NE(ep, nullptr);
  ASSERT_TRUE(client_.WaitFor([&] { return client_.connects() == 1; }, kWait))
      << ::testing::PrintToString(client_.event_errors());
  EXPECT_NE(peer_.WaitForConnection(0, kWait), nullptr);
}

// Without a message handler the bytes are dropped; without any handler the
// endpoint still connects, sends and closes.
TEST_F(TcpEngineTest, SkipsMissingHandlers) {
  // Sets only connect and event handlers: there is no message handler, the heartbeat handler is
  // null and the heartbeat timeout is 0.
  Property p;
  p.SetValue(wug::keys::kRemoteIp, "127.0.0.1");
  p.SetValue(wug::keys::kRemotePort, port_);
  p.SetValue(wug::keys::kConnectHandler,
             static_cast<void*>(static_cast<wug::io_engine::ConnectHandler*>(&client_)));
  p.SetValue(wug::keys::kEventHandler,
             static_cast<void*>(static_cast<wug::io_engine::EventHandler*>(&client_)));
  p.SetValue(wug::keys::kHeartbeatHandler, static_cast<void*>(nullptr));
  p.SetValue(wug::keys::kHeartbeatTimeoutMilli, 0);
  Endpoint* ep = engine_->Connect(p);
  ASSERT_NE(ep, nullptr);
  auto conn = peer_.WaitForConnection(0, kWait);
  ASSERT_NE(conn, nullptr);
  // This framed message arrives with no message handler to take it, so offer_count must stay 0.
  conn->Send(Frame("dropped"));
  ASSERT_EQ(SendBytes(ep, "ping"), 0);
  // Waiting for the four bytes of "ping" plus 17 more shows the send works without a message
  // handler.
  ASSERT_TRUE(conn->WaitForBytes(17 + 4, kWait));
  ep->Close(0);
  ASSERT_TRUE(client_.WaitForEvent(kEndpointClosed, kWait));
  EXPECT_EQ(client_.offer_count(), 0u);

  // No handler at all, straight to a peer of its own (no preamble needed).
  sim::Peer direct(loop_);
  uint16_t direct_port = direct.Listen();
  Property bare;
  bare.SetValue(wug::keys::kRemoteIp, "127.0.0.1");
  bare.SetValue(wug::keys::kRemotePort, direct_port);
  // Only the remote address is set, so this endpoint has no handler of any kind.
  Endpoint* quiet = engine_->Connect(bare);
  ASSERT_NE(quiet, nullptr);
  auto quiet_conn = direct.WaitForConnection(0, kWait);
  ASSERT_NE(quiet_conn, nullptr);
  quiet_conn->Send("ignored");
  // The endpoint must take the incoming bytes and the peer's close with nothing to call.
  quiet_conn->Close();
  EXPECT_TRUE(quiet_conn->WaitClosed(kWait));
  DestroyEngine();
  direct.Stop();
}

// Destroy while endpoints are busy: heartbeats every 5 ms, a peer that keeps
// sending, one endpoint still retrying a refused connect with messages
// queued. No handler may run once Destroy has returned, and nothing leaks.
TEST_F(TcpEngineTest, DestroyStopsEveryHandler) {
  // Heartbeats every 5 ms and a 1 ms delay inside each handler widen the window in which Destroy
  // can race a running handler.
  ScriptedClient clients[3];
  std::vector<std::shared_ptr<sim::Connection>> conns;
  for (ScriptedClient& c : clients) {
    c.period_ms = 5;
    c.handler_delay = 1ms;
    c.record_offers = false;
    Endpoint* ep = nullptr;
    conns.push_back(ConnectThroughRelay(c, &ep, c.ConnectProperty(port_)));
    ASSERT_NE(conns.back(), nullptr);
    ASSERT_TRUE(c.WaitFor([&] { return c.connects() == 1; }, kWait));
  }
  // Connecting to a closed port, retrying; its messages wait in the queue.
  sim::Peer closed(loop_);
  // Listening and then stopping yields a port with nothing behind it, so every connect to it is
  // refused.
  uint16_t closed_port = closed.Listen();
  closed.Stop();
  ScriptedClient retrying;
  Property p = retrying.ConnectProperty(closed_port);
  // 1000 retries at 10 ms keep the endpoint retrying for far longer than the test runs, so it is
  // still retrying when Destroy is called.
  p.SetValue(wug::keys::kRetryConnectTimes, 1000);
  p.SetValue(wug::keys::kConnectIntervalMilli, 10);
  Endpoint* pending = engine_->Connect(p);
  ASSERT_NE(pending, nullptr);
  // Sends on the unconnected endpoint are accepted and wait in its queue.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(SendBytes(pending, Bytes(1000, 'q')), 0);

  std::vector<size_t> cuts;
  // Cutting every 100 bytes splits each 20000-byte stream into 200 pieces sent 2 ms apart, so data
  // is still arriving when Destroy runs.
  for (size_t cut = 100; cut < 20000; cut += 100) cuts.push_back(cut);
  for (auto& conn : conns) conn->SendSplit(Bytes(20000, 'z'), cuts, 2ms);
  for (ScriptedClient& c : clients) {
    // At least one heartbeat and one offer per client show that both kinds of handler are active
    // before Destroy.
    ASSERT_TRUE(c.WaitFor([&] { return c.heartbeats() > 0 && c.offer_count() > 0; }, kWait));
  }

  DestroyEngine();
  // From here on, any handler call counts as a call after Destroy.
  for (ScriptedClient& c : clients) c.MarkDestroyed();
  retrying.MarkDestroyed();
  // Totals are recorded now and must be unchanged 200 ms later.
  int before[3];
  for (int i = 0; i < 3; ++i) before[i] = clients[i].total_calls();
  std::this_thread::sleep_for(200ms);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(clients[i].total_calls(), before[i]);
    EXPECT_EQ(clients[i].calls_after_destroy(), 0);
    // overlaps counts handler calls on one client that ran at the same time; there must be none.
    EXPECT_EQ(clients[i].overlaps(), 0);
    // Destroy closes without events.
    for (int32_t e : clients[i].events()) EXPECT_NE(e, kEndpointClosed);
  }
  EXPECT_EQ(retrying.calls_after_destroy(), 0);
  // Every peer side must see its connection closed.
  for (auto& conn : conns) EXPECT_TRUE(conn->WaitClosed(kWait));
}

// DestroyEngine alone, without Close, must close the connection the peer holds.
TEST_F(TcpEngineTest, DestroyClosesOpenConnections) {
  Property p = client_.ConnectProperty(port_);
  Endpoint* ep = nullptr;
  auto conn = ConnectThroughRelay(client_, &ep, p);
  ASSERT_NE(conn, nullptr);
  DestroyEngine();
  EXPECT_TRUE(conn->WaitClosed(kWait));
}

}  // namespace
}  // namespace wug_test
