/*
 * Drives Session against the simulated TLS WebSocket gateway. Init loads the settings and a CA
 * file, ReConnect opens a link for a handler, SetStatus decides what SendMsg and SendHeartbeat may
 * send, and Release closes the link. The tests cover the round robin over the vip list, connect
 * and TLS failures as they appear in the log, how SetVip builds the list, the logon bookkeeping
 * kept in the config, and closing a silent link or one released from its own thread. Every attempt
 * is observed from the gateway side through its recorded connections and frames.
 */
#include "internet/core/session.h"

#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include "internet/core/wire_conventions.h"
#include "internet/wss/wss_fixture.h"

namespace wss_test {
namespace {

using ozm::tevn::Cfg;
using ozm::tevn::Session;
using ozm::tevn::SessionCfg;
using ozm::tevn::SessionStatus;

// strncpy copies at most size-1 bytes, so a text that is too long is cut and strncpy never writes
// the last byte of each array.
Cfg MakeCfg(const char* vip, uint16_t port) {
  Cfg cfg;
  std::strncpy(cfg.server_vip, vip, sizeof(cfg.server_vip) - 1);
  cfg.port = port;
  std::strncpy(cfg.username, "user1", sizeof(cfg.username) - 1);
  std::strncpy(cfg.password, "secret", sizeof(cfg.password) - 1);
  return cfg;
}

class SessionTest : public GatewayTest {
 protected:
  std::shared_ptr<RecordingHandler> handler_ = std::make_shared<RecordingHandler>();
};

TEST_F(SessionTest, PushLinkConnectsAndSendsByStatus) {
  Session session;
  // A fresh Session is disconnected and refuses to send before Init.
  EXPECT_TRUE(session.EqualStatus(ozm::tevn::kSessionDisconnected));
  EXPECT_FALSE(session.SendMsg("before"));
  ASSERT_TRUE(session.Init(MakeCfg("127.0.0.1", port_), home_.CaFile()));
  ASSERT_TRUE(session.ReConnect(handler_, true));
  EXPECT_TRUE(session.EqualStatus(ozm::tevn::kSessionConnected));
  // A successful connect logs exactly one line, naming the address and port.
  ASSERT_EQ(log_.WithCode(21505).size(), 1u);
  EXPECT_EQ(log_.WithCode(21505)[0].text,
            "PushImpl connect success, ip <127.0.0.1>, port <" + std::to_string(port_) + ">");

  // Connected, not logged on: requests go, heartbeats do not.
  EXPECT_TRUE(session.SendMsg("logon"));
  EXPECT_FALSE(session.SendHeartbeat("Heartbeat"));
  // LogonFailed still lets requests through, so a logon can be retried on the same link.
  session.SetStatus(ozm::tevn::kSessionLogonFailed);
  EXPECT_TRUE(session.SendMsg("logon again"));
  // Heartbeats are allowed only once the status is Logon.
  session.SetStatus(ozm::tevn::kSessionLogon);
  EXPECT_TRUE(session.SendHeartbeat("Heartbeat"));
  ASSERT_TRUE(gateway_.WaitForPings(1, 30s));
  ASSERT_TRUE(gateway_.WaitForMessages(2, 30s));
  const auto frames = gateway_.Frames();
  // Frames also counts pings, so index 2 is the ping sent after the two messages "logon" and
  // "logon again".
  EXPECT_EQ(frames[2].opcode, sim::WssGateway::kOpPing);
  EXPECT_EQ(frames[2].bytes, "Heartbeat");

  // Any status but 1 leaves ReConnect nothing to do.
  EXPECT_TRUE(session.ReConnect(handler_, true));
  // A single recorded connection shows that the call above opened no new link.
  EXPECT_EQ(gateway_.Connections().size(), 1u);

  // The Exit status refuses both kinds of send.
  session.SetStatus(ozm::tevn::kSessionExit);
  EXPECT_FALSE(session.SendMsg("exited"));
  EXPECT_FALSE(session.SendHeartbeat("Heartbeat"));

  EXPECT_TRUE(session.Release("bye"));
  EXPECT_TRUE(gateway_.WaitForClosed(1, 30s));
  // The Release reason is sent as the close reason, and a deliberate release never calls the
  // handler's OnClose.
  EXPECT_EQ(gateway_.Connections()[0].close_reason, "bye");
  EXPECT_EQ(handler_->closes(), 0);
  // A second Release on a closed session still returns true.
  EXPECT_TRUE(session.Release("again"));
}

// Addresses 127.0.0.1, .2 and .3 on one port; .1 and .2 refuse. The attempts
// walk the list, and after a success the next loss starts at server_vip.
TEST_F(SessionTest, RoundRobinRestartsAtServerVipAfterASuccess) {
  ASSERT_EQ(gateway_.Listen("127.0.0.2"), port_);
  ASSERT_EQ(gateway_.Listen("127.0.0.3"), port_);
  gateway_.Refuse("127.0.0.1", true);
  gateway_.Refuse("127.0.0.2", true);

  Session session;
  ASSERT_TRUE(session.Init(MakeCfg("127.0.0.1", port_), home_.CaFile()));
  // server_vip is placed first and its repeat in the input is dropped; the other pieces keep their
  // input order.
  session.SetVip("127.0.0.2;127.0.0.1;127.0.0.3");
  EXPECT_EQ(session.GetCfg().vip_list,
            (std::vector<std::string>{"127.0.0.1", "127.0.0.2", "127.0.0.3"}));

  // Each ReConnect tries one address; .1 and .2 refuse, so only the third call succeeds.
  auto walk = [&] {
    EXPECT_FALSE(session.ReConnect(handler_, true));
    EXPECT_FALSE(session.ReConnect(handler_, true));
    EXPECT_TRUE(session.ReConnect(handler_, true));
    EXPECT_TRUE(session.EqualStatus(ozm::tevn::kSessionConnected));
  };
  walk();
  const uint64_t first = WaitForOpenConnection(1);
  // The gateway closes with code 1000; once the handler has seen that close, the status is set
  // back by hand so ReConnect will try again.
  ASSERT_TRUE(gateway_.Close(first, 1000, "gone"));
  ASSERT_TRUE(handler_->WaitForCloses(1));
  session.SetStatus(ozm::tevn::kSessionDisconnected);
  walk();

  // The local addresses in connection order show the second walk starting again at 127.0.0.1.
  std::vector<std::string> order;
  for (const auto& conn : gateway_.Connections()) order.push_back(conn.local_address);
  EXPECT_EQ(order, (std::vector<std::string>{"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.1",
                                             "127.0.0.2", "127.0.0.3"}));
  // The failures are logged through the rate gate: one line for four.
  const auto failures = log_.WithCode(21504);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].text,
            "PushImpl wss client connect fail, please check server_vip and port <127.0.0.1:" +
                std::to_string(port_) + "> or Abnormal server status");
  EXPECT_TRUE(session.Release("done"));
}

// A failed attempt that TLS is to blame for gets a second line saying what
// failed, beside the unchanged line that points at the address; a failure
// elsewhere gets none.
TEST_F(SessionTest, TlsFailureIsNamedBesideTheConnectFailure) {
  ASSERT_EQ(gateway_.Listen("127.0.0.4"), port_);
  // A file that is not a certificate, for the CA-load case.
  const std::string bad_ca = home_.path() + "/tevn_file/bad.crt";
  std::ofstream(bad_ca) << "not a certificate\n";
  struct Case {
    const char* what;
    sim::WssGateway::Certificate served;
    const char* host;
    std::string ca_file;
    bool refuse;
    std::string failure;  // empty: no 21509 line
  } const cases[] = {
      {"certificate of the second CA", sim::WssGateway::Certificate::kForeign, "127.0.0.1",
       home_.CaFile(), false, "certificate verify failed: unable to get local issuer certificate"},
      {"127.0.0.4 not among the certificate's names", sim::WssGateway::Certificate::kTrusted,
       "127.0.0.4", home_.CaFile(), false, "certificate verify failed: IP address mismatch"},
      {"CA file that holds no certificate", sim::WssGateway::Certificate::kTrusted, "127.0.0.1",
       bad_ca, false, "CA file <" + bad_ca + "> could not be loaded: no certificate or crl found"},
      {"WebSocket handshake refused after TLS", sim::WssGateway::Certificate::kTrusted, "127.0.0.1",
       home_.CaFile(), true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The log is cleared each round so the counts below cover one attempt only.
    log_.Clear();
    gateway_.ServeCertificate(c.served);
    // Only the last case refuses, so TLS completes and the WebSocket upgrade itself fails.
    gateway_.Refuse(c.host, c.refuse);
    // A new Session each round, because a second Init on the same session does nothing.
    Session session;
    ASSERT_TRUE(session.Init(MakeCfg(c.host, port_), c.ca_file));
    EXPECT_FALSE(session.ReConnect(handler_, true));
    const std::string address = std::string(c.host) + ":" + std::to_string(port_);
    const auto failures = log_.WithCode(21504);
    // Whatever the cause, the attempt logs the same address line once.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].text,
              "PushImpl wss client connect fail, please check server_vip and "
              "port <" +
                  address + "> or Abnormal server status");
    const auto tls = log_.WithCode(21509);
    if (c.failure.empty()) {
      EXPECT_TRUE(tls.empty());
    } else {
      ASSERT_EQ(tls.size(), 1u);
      EXPECT_EQ(tls[0].level, wug::log::kError);
      EXPECT_EQ(tls[0].title, "Connected check");
      EXPECT_EQ(tls[0].text, "PushImpl wss client TLS fail with <" + address + ">, " + c.failure);
    }
    // Undoes the refusal so the gateway serves later rounds normally.
    gateway_.Refuse(c.host, false);
    EXPECT_TRUE(session.Release("done"));
  }
}

TEST_F(SessionTest, SetVipKeepsServerVipFirstEmptyPiecesWithAWarningAndDropsBadAddresses) {
  Session session;
  // Init accepts "X" as server_vip; the list is only built and checked by SetVip.
  ASSERT_TRUE(session.Init(MakeCfg("X", port_), home_.CaFile()));
  struct Case {
    const char* vips;
    std::vector<std::string> list;
    size_t dropped;  // warnings 21506
    size_t empty;    // warnings 21508
  } const cases[] = {
      {"X2;X;X3", {"X", "X2", "X3"}, 0, 0},
      {"", {"X", ""}, 0, 1},
      {"X2;", {"X", "X2", ""}, 0, 1},
      {";X2;;X", {"X", "", "X2", ""}, 0, 2},
      {"a.example;bad host;-x;123456789012345678901234", {"X", "a.example"}, 3, 0},
      {"::1;10.0.0.5", {"X", "::1", "10.0.0.5"}, 0, 0},
  };
  // Each SetVip replaces the list: every result starts with "X" and holds only that case's pieces.
  for (const Case& c : cases) {
    log_.Clear();
    session.SetVip(c.vips);
    EXPECT_EQ(session.GetCfg().vip_list, c.list) << c.vips;
    EXPECT_EQ(log_.WithCode(21506).size(), c.dropped) << c.vips;
    const auto empty = log_.WithCode(21508);
    ASSERT_EQ(empty.size(), c.empty) << c.vips;
    for (const auto& line : empty) {
      EXPECT_EQ(line.level, wug::log::kWarn);
      // The warning quotes the whole input, once for each empty piece: ";X2;;X" gives two, and "X"
      // is still dropped as a repeat of server_vip.
      EXPECT_EQ(line.text, "an empty address in <" + std::string(c.vips) +
                               "> is kept; connecting to it fails");
    }
  }
}

TEST_F(SessionTest, LogonBookkeeping) {
  Session session;
  ASSERT_TRUE(session.Init(MakeCfg("127.0.0.1", port_), home_.CaFile()));
  // Each SetLogonId overwrites the last, so only 8 still matches.
  session.SetLogonId(7);
  session.SetLogonId(8);
  session.SetLogonTime("first");
  session.SetLogonTime("second");
  EXPECT_TRUE(session.EqualLogonId(8));
  EXPECT_FALSE(session.EqualLogonId(7));
  SessionCfg cfg = session.GetCfg();
  // After two calls of each, the count is 2 while logon_time keeps the first value.
  EXPECT_EQ(cfg.logon_count, 2u);
  EXPECT_EQ(cfg.logon_time, "first");
  EXPECT_EQ(cfg.username, "user1");
  EXPECT_EQ(cfg.password, "secret");

  // A successful logon ends the episode.
  session.SetToken("tok");
  // Setting the status to Logon clears the count and the time and keeps the token.
  session.SetStatus(ozm::tevn::kSessionLogon);
  cfg = session.GetCfg();
  EXPECT_EQ(cfg.logon_count, 0u);
  EXPECT_EQ(cfg.logon_time, "");
  EXPECT_EQ(cfg.token, "tok");
  session.SetPassword("newer");
  EXPECT_EQ(session.GetCfg().password, "newer");

  // The query form copies the link settings, never the password; on an
  // initialised session it only refreshes them.
  Session query;
  // Init with a SessionCfg builds the query form: token and link settings, with an empty password.
  ASSERT_TRUE(query.Init(session.GetCfg()));
  EXPECT_EQ(query.GetCfg().token, "tok");
  EXPECT_EQ(query.GetCfg().password, "");
  SessionCfg refreshed = session.GetCfg();
  refreshed.token = "tok2";
  refreshed.vip_list.push_back("127.0.0.2");
  // A second Init on this form replaces the token and the list but leaves the count at 0.
  ASSERT_TRUE(query.Init(refreshed));
  EXPECT_EQ(query.GetCfg().token, "tok2");
  EXPECT_EQ(query.GetCfg().vip_list.size(), 2u);
  EXPECT_EQ(query.GetCfg().logon_count, 0u);

  query.SetStatus(ozm::tevn::kSessionDisconnected);
  // With false, ReConnect opens the query link and the status goes straight to Logon, with no
  // logon request.
  ASSERT_TRUE(query.ReConnect(handler_, false));
  EXPECT_TRUE(query.EqualStatus(ozm::tevn::kSessionLogon));
  ASSERT_TRUE(query.SendMsg("q"));
  ASSERT_TRUE(gateway_.WaitForMessages(1, 30s));
  EXPECT_EQ(gateway_.Messages()[0].path, "/ozm/raz/query");
}

TEST_F(SessionTest, MissingCaFileFailsInit) {
  Session push;
  // A missing CA file logs two lines: the general start failure and one naming the full path.
  EXPECT_FALSE(push.Init(MakeCfg("127.0.0.1", port_), home_.path() + "/none.crt"));
  ASSERT_EQ(log_.WithCode(21501).size(), 1u);
  EXPECT_EQ(log_.WithCode(21501)[0].text,
            "Push Websocket client start failed,please check certificate_file");
  // The file looked for, in full.
  ASSERT_EQ(log_.WithCode(21510).size(), 1u);
  EXPECT_EQ(log_.WithCode(21510)[0].text, "Push Websocket client certificate_file <" +
                                              home_.path() +
                                              "/none.crt> does not exist or is a directory");
  // Marked initialised all the same: a second call does nothing.
  EXPECT_TRUE(push.Init(MakeCfg("127.0.0.1", port_), home_.CaFile()));
  EXPECT_FALSE(push.ReConnect(handler_, true));

  Session query;
  SessionCfg cfg;
  cfg.server_vip = "127.0.0.1";
  cfg.vip_list = {"127.0.0.1"};
  cfg.port = port_;
  // A directory given as the CA file fails the query Init with its own pair of codes.
  cfg.certificate_file = home_.path() + "/tevn_file";
  EXPECT_FALSE(query.Init(cfg));
  EXPECT_EQ(log_.WithCode(21503).size(), 1u);
  ASSERT_EQ(log_.WithCode(21511).size(), 1u);
  EXPECT_EQ(log_.WithCode(21511)[0].text, "Query Websocket client certificate_file <" +
                                              home_.path() +
                                              "/tevn_file> does not exist or is a directory");
}

// Found silent, the link is closed as a loss: the handler's one OnClose.
TEST_F(SessionTest, SilentLinkIsClosedAsALoss) {
  Session session;
  ASSERT_TRUE(session.Init(MakeCfg("127.0.0.1", port_), home_.CaFile()));
  ASSERT_TRUE(session.ReConnect(handler_, true));
  session.SetStatus(ozm::tevn::kSessionLogon);
  // The gateway stops answering pings, so nothing resets the watch.
  gateway_.AnswerPings(false);
  ozm::tevn::HeartbeatWatch watch;
  int silent = 0;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(session.SendHeartbeat(ozm::tevn::kHeartbeatPayload));
    // OnPingSent returns true once, on the third unanswered ping, so the sum is 1.
    silent += watch.OnPingSent();
  }
  ASSERT_TRUE(gateway_.WaitForPings(3, 30s));
  EXPECT_TRUE(handler_->pongs().empty());
  ASSERT_EQ(silent, 1);
  // Unlike Release, CloseAsLost reports the close to the handler.
  EXPECT_TRUE(session.CloseAsLost("heartbeat timeout"));
  ASSERT_TRUE(handler_->WaitForCloses(1));
  EXPECT_TRUE(gateway_.WaitForClosed(1, 30s));
  EXPECT_TRUE(session.Release("done"));
  // The Release after the loss adds no second OnClose.
  EXPECT_EQ(handler_->closes(), 1);
}

// Release from the link's own I/O thread stops nothing.
TEST_F(SessionTest, ReleaseOnItsOwnIoThreadIsRefused) {
  auto session = std::make_shared<Session>();
  // Calls Release inside OnMessage, which runs on the link's own I/O thread.
  struct ReleasingHandler : RecordingHandler {
    std::shared_ptr<Session> session;
    // Atomic because it is written on the I/O thread and read on the test thread; -1 means
    // OnMessage never ran.
    std::atomic<int> result{-1};
    void OnMessage(const std::string& payload) override {
      result = session->Release("from inside") ? 1 : 0;
      RecordingHandler::OnMessage(payload);
    }
  };
  auto handler = std::make_shared<ReleasingHandler>();
  handler->session = session;
  ASSERT_TRUE(session->Init(MakeCfg("127.0.0.1", port_), home_.CaFile()));
  ASSERT_TRUE(session->ReConnect(handler, true));
  const uint64_t id = WaitForOpenConnection(1);
  ASSERT_TRUE(gateway_.SendText(id, "x"));
  ASSERT_TRUE(handler->WaitForMessages(1));
  // 0 means Release returned false there, and a single line is logged under its code.
  EXPECT_EQ(handler->result.load(), 0);
  EXPECT_EQ(log_.WithCode(21507).size(), 1u);
  // The refused Release left the link open.
  EXPECT_TRUE(session->SendMsg("still up"));
  EXPECT_TRUE(session->Release("outside"));
  // Drops the handler's shared_ptr to the session before the test ends.
  handler->session.reset();
}

}  // namespace
}  // namespace wss_test
