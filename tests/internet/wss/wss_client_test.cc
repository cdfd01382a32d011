#include "internet/core/wss_client.h"

#include <chrono>
#include <memory>
#include <thread>

#include "common/time_scale.h"
#include "internet/wss/wss_fixture.h"

namespace wss_test {
namespace {

using ozm::tevn::WssClient;
using ozm::tevn::WssConnectConn;
using Gateway = sim::WssGateway;

// How long a connect that should succeed may take: a TLS handshake under
// the sanitizers on a busy machine takes well over a second.
constexpr int kConnectWaitMs = 30000;

class WssClientTest : public GatewayTest {
 protected:
  std::shared_ptr<WssClient> StartedClient() {
    auto client = std::make_shared<WssClient>();
    EXPECT_TRUE(client->Start(home_.CaFile()));
    return client;
  }
};

TEST_F(WssClientTest, OpensWithTheTestCaAndCarriesFramesBothWays) {
  auto client = StartedClient();
  std::shared_ptr<WssConnectConn> conn = client->Connect(Url(), kConnectWaitMs);
  ASSERT_NE(conn, nullptr);
  auto handler = std::make_shared<RecordingHandler>();
  conn->SetConnectConnHandler(handler);
  const uint64_t id = WaitForOpenConnection(1);

  // Every request goes out as a binary frame, JSON text or not.
  ASSERT_TRUE(conn->Send(R"({"method":"ReqLogon"})"));
  ASSERT_TRUE(gateway_.WaitForMessages(1, 30s));
  const auto frames = gateway_.Messages();
  EXPECT_EQ(frames[0].path, "/ozm/raz/push");
  EXPECT_EQ(frames[0].opcode, Gateway::kOpBinary);
  EXPECT_EQ(frames[0].bytes, R"({"method":"ReqLogon"})");

  // Text and binary frames reach OnMessage alike, bytes as sent.
  ASSERT_TRUE(gateway_.SendText(id, R"({"a":1})"));
  ASSERT_TRUE(gateway_.SendBinary(id, std::string("Y\0\x01", 3)));
  ASSERT_TRUE(handler->WaitForMessages(2));
  EXPECT_EQ(handler->messages(),
            (std::vector<std::string>{R"({"a":1})", std::string("Y\0\x01", 3)}));

  // A ping carries its payload; the pong comes back to HandleHeartbeat.
  conn->SendHeartbeat("Heartbeat");
  ASSERT_TRUE(gateway_.WaitForPings(1, 30s));
  ASSERT_TRUE(handler->WaitForPongs(1));
  EXPECT_EQ(handler->pongs()[0], "Heartbeat");

  // A prepared burst: one frame each, in order; none for a connection not open.
  const std::vector<std::string> burst = {"b1", std::string(3, '\0'), "b3"};
  ASSERT_TRUE(gateway_.SendBinaries(id, burst));
  ASSERT_TRUE(handler->WaitForMessages(5));
  const auto received = handler->messages();
  EXPECT_EQ(std::vector<std::string>(received.begin() + 2, received.end()), burst);
  EXPECT_FALSE(gateway_.SendBinaries(id + 1, {"x"}));
  EXPECT_EQ(handler->closes(), 0);
}

TEST_F(WssClientTest, HostNameMatchesTheDnsNameOfTheCertificate) {
  auto client = StartedClient();
  EXPECT_NE(client->Connect(Url("localhost"), kConnectWaitMs), nullptr);
}

// Each case ends in a refused connection: nothing opens at the gateway.
TEST_F(WssClientTest, RefusesAForeignCaAndAHostTheCertificateDoesNotName) {
  ASSERT_EQ(gateway_.Listen("127.0.0.4"), port_);
  struct Case {
    const char* what;
    Gateway::Certificate served;
    const char* host;
  } const cases[] = {
      {"certificate of the second CA", Gateway::Certificate::kForeign, "127.0.0.1"},
      {"right CA, 127.0.0.4 not among its names", Gateway::Certificate::kTrusted, "127.0.0.4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gateway_.ServeCertificate(c.served);
    auto client = StartedClient();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(client->Connect(Url(c.host), 60000), nullptr);
    // The failed handshake ends the wait, not the time-out (loose: a busy
    // machine may be slow, never fast).
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_TRUE(client->Stop());
  }
  for (const auto& conn : gateway_.Connections()) EXPECT_FALSE(conn.accepted && conn.open);
}

TEST_F(WssClientTest, StartNeedsACaFileThatIsNotADirectory) {
  auto missing = std::make_shared<WssClient>();
  EXPECT_FALSE(missing->Start(home_.path() + "/tevn_file/absent.crt"));

  auto directory = std::make_shared<WssClient>();
  EXPECT_FALSE(directory->Start(home_.path() + "/tevn_file"));
  // A client whose start failed cannot be started again.
  EXPECT_FALSE(directory->Start(home_.CaFile()));
  EXPECT_EQ(directory->Connect(Url(), 1000), nullptr);

  auto good = StartedClient();
  EXPECT_FALSE(good->Start(home_.CaFile()));
}

TEST_F(WssClientTest, SilentListenerGivesUpAfterTheTimeOutAndDropsTheSocket) {
  const uint16_t silent = gateway_.ListenSilent("127.0.0.1");
  ASSERT_NE(silent, 0);
  auto client = StartedClient();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(client->Connect("wss://127.0.0.1:" + std::to_string(silent) + "/ozm/raz/push", 1000),
            nullptr);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 900ms);
  // The abandoned attempt does not linger in its handshake.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (gateway_.SilentClosed() < 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(gateway_.SilentAccepted(), 1u);
  EXPECT_EQ(gateway_.SilentClosed(), 1u);
}

TEST_F(WssClientTest, InvalidUrlFailsAtOnce) {
  auto client = StartedClient();
  EXPECT_EQ(client->Connect("not a url", 1000), nullptr);
  EXPECT_EQ(client->Connect("wss://127.0.0.1:notaport/x", 1000), nullptr);
}

// A peer close and a reset each give exactly one OnClose.
TEST_F(WssClientTest, PeerCloseOrResetTellsTheHandlerOnce) {
  for (const bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "close");
    auto client = StartedClient();
    auto conn = client->Connect(Url(), kConnectWaitMs);
    ASSERT_NE(conn, nullptr);
    auto handler = std::make_shared<RecordingHandler>();
    conn->SetConnectConnHandler(handler);
    const uint64_t id = WaitForOpenConnection(reset ? 2 : 1);
    ASSERT_TRUE(reset ? gateway_.Reset(id) : gateway_.Close(id, 1000, "bye"));
    ASSERT_TRUE(handler->WaitForCloses(1));
    EXPECT_FALSE(conn->Send("late"));
    EXPECT_TRUE(client->Stop());
    EXPECT_EQ(handler->closes(), 1);
  }
}

TEST_F(WssClientTest, LocalCloseTellsNobodyAndStopsSending) {
  auto client = StartedClient();
  auto conn = client->Connect(Url(), kConnectWaitMs);
  ASSERT_NE(conn, nullptr);
  auto handler = std::make_shared<RecordingHandler>();
  conn->SetConnectConnHandler(handler);
  const uint64_t id = WaitForOpenConnection(1);
  conn->Close(1000, "session release");

  ASSERT_TRUE(gateway_.WaitForClosed(id, 30s));
  const auto info = gateway_.Connections().back();
  EXPECT_EQ(info.close_code, 1000);
  EXPECT_EQ(info.close_reason, "session release");
  EXPECT_FALSE(conn->Send("after close"));
  EXPECT_TRUE(client->Stop());
  EXPECT_EQ(handler->closes(), 0);
  EXPECT_TRUE(gateway_.Messages().empty());
}

// A connection hands data only to a handler that is set and still alive.
TEST(WssConnectConnTest, DataWithoutALiveHandlerIsDropped) {
  WssConnectConn conn(ozm::tevn::WssConnectionHandle(), nullptr);
  conn.OnMessage("early");
  auto handler = std::make_shared<RecordingHandler>();
  conn.SetConnectConnHandler(handler);
  conn.OnMessage("late");
  conn.HandleHeartbeat("pong");
  EXPECT_EQ(handler->messages(), std::vector<std::string>{"late"});
  EXPECT_EQ(handler->pongs(), std::vector<std::string>{"pong"});
  conn.SetConnectConnHandler(std::weak_ptr<ozm::tevn::WssConnectConnHandler>());
  conn.OnMessage("after");
  EXPECT_EQ(handler->messages().size(), 1u);
}

// A message for a connection the registry no longer holds is logged.
TEST_F(WssClientTest, MessageForAClosedConnectionIsLogged) {
  auto client = StartedClient();
  auto conn = client->Connect(Url(), kConnectWaitMs);
  ASSERT_NE(conn, nullptr);
  const uint64_t id = WaitForOpenConnection(1);
  // Out of the registry, still open on the wire.
  ASSERT_NE(ozm::tevn::WssConnectConnManager::GetInstance()->RemoveConn(conn->handle()), nullptr);
  ASSERT_TRUE(gateway_.SendText(id, "orphan"));
  ASSERT_TRUE(log_.WaitFor(21800));
  EXPECT_EQ(log_.WithCode(21800)[0].text, "WssConnectConnManager::GetConn fail");
  EXPECT_TRUE(client->Stop());
}

// Attempts given up by Connect never register or come back later: with a
// time-out too short for any handshake, each attempt is abandoned, and the
// gateway sees every connection that did open closed again.
TEST_F(WssClientTest, AbandonedAttemptsAreClosedNotKept) {
  auto client = StartedClient();
  {
    ozm::common::ScopedTimeScale fast(0.001);
    ozm::common::ScopedTimeScale short_connect(1.0, ozm::common::DurationKind::kSetUp);
    for (int i = 0; i < 3; ++i) {
      // On a loaded machine the waiting thread may only look after the
      // handshake has finished; such an attempt is not abandoned, and
      // closing it keeps the check below about the abandoned ones.
      auto early = client->Connect(Url(), 1);
      if (early != nullptr) early->Close(1000, "done");
    }
  }
  auto conn = client->Connect(Url(), kConnectWaitMs);
  ASSERT_NE(conn, nullptr);
  auto handler = std::make_shared<RecordingHandler>();
  conn->SetConnectConnHandler(handler);
  ASSERT_TRUE(conn->Send("mine"));
  ASSERT_TRUE(gateway_.WaitForMessages(1, 30s));
  const uint64_t mine = gateway_.Messages()[0].connection;
  for (const auto& info : gateway_.Connections()) {
    if (info.id != mine) {
      EXPECT_TRUE(gateway_.WaitForClosed(info.id, 30s)) << info.id;
    }
  }
  EXPECT_TRUE(client->Stop());
}

// Stop closes this client's connections only (their handlers are told) and
// joins its I/O thread; another client's link is untouched.
TEST_F(WssClientTest, StopClosesOnlyItsOwnConnections) {
  auto first = StartedClient();
  auto second = StartedClient();
  auto a = first->Connect(Url(), kConnectWaitMs);
  auto b = second->Connect(Url("127.0.0.1", false), kConnectWaitMs);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  auto ha = std::make_shared<RecordingHandler>();
  auto hb = std::make_shared<RecordingHandler>();
  a->SetConnectConnHandler(ha);
  b->SetConnectConnHandler(hb);
  EXPECT_TRUE(first->Stop());
  EXPECT_EQ(ha->closes(), 1);
  EXPECT_FALSE(a->Send("x"));
  ASSERT_TRUE(b->Send("still here"));
  ASSERT_TRUE(gateway_.WaitForMessages(1, 30s));
  EXPECT_EQ(gateway_.Messages().back().path, "/ozm/raz/query");
  EXPECT_EQ(hb->closes(), 0);
  EXPECT_TRUE(first->Stop());  // Again: nothing to do.
}

// A handler that throws does not take the I/O thread down.
TEST_F(WssClientTest, ThrowingHandlerIsLoggedAndTheLinkRunsOn) {
  struct Throwing : RecordingHandler {
    void OnMessage(const std::string& payload) override {
      RecordingHandler::OnMessage(payload);
      if (payload == "boom") throw std::runtime_error("boom");
    }
  };
  auto client = StartedClient();
  auto conn = client->Connect(Url(), kConnectWaitMs);
  ASSERT_NE(conn, nullptr);
  auto handler = std::make_shared<Throwing>();
  conn->SetConnectConnHandler(handler);
  const uint64_t id = WaitForOpenConnection(1);
  ASSERT_TRUE(gateway_.SendText(id, "boom"));
  ASSERT_TRUE(gateway_.SendText(id, "after"));
  ASSERT_TRUE(handler->WaitForMessages(2));
  ASSERT_TRUE(log_.WaitFor(21801));
  EXPECT_EQ(log_.WithCode(21801)[0].level, wug::log::kError);
}

}  // namespace
}  // namespace wss_test
