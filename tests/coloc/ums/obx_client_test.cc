// The UMS client against the sim relay and UMS peer over loopback.
#include "ozm/ums/obx_client.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/time_scale.h"
#include "recording_spi.h"
#include "sim/loop.h"
#include "sim/relay.h"
#include "sim/ums_peer.h"

namespace {

using ozm::ums::Config;
using ozm::ums::OBXAuthInfo;
using ozm::ums::OBXClient;
using sim::Bytes;
using sim::UmsPeer;
using sim::UmsScript;
using ums_test::Call;
using ums_test::Clock;
using ums_test::Millis;
using ums_test::RecordingSpi;
using namespace std::chrono_literals;

// Upper bound for every wait on the peer or the callback object.
constexpr Millis kWait = 30000ms;
// The fail-over pause of 2 s and every heartbeat period and time-out run at
// this fraction of their length.
constexpr double kTimeScale = 0.05;
constexpr Millis kScaledPause{100};  // 2000 ms x kTimeScale

constexpr char kUser[] = "trader01";
constexpr char kPassword[] = "Secret#2024";
// SHA-256 hex of the SHA-256 hex of kPassword.
constexpr char kPasswordDigest[] =
    "8c5e9582da993f38f4f24b14e66ab0426359d6768b9229c139430ca9341c3906";
// Goes out as the Version field of the request's JSON text.
constexpr char kVersion[] = "V4.2.0.230121-rc3.5-QOVU";
constexpr char kToken[] = "tk-7f3a9c";

// With this answer the client hands over the token and the text, then stops and closes the link
// itself.
const char kReleasingServices[] =
    R"({"DataAuthority":{"UnionType":["1","2"],"Factor":[]},"AuthService":[)"
    R"({"ChannelMode":"TCP","Name":"push"},{"ChannelMode":"QTCP","Name":"query"},)"
    R"({"ChannelMode":"RTCP","Name":"replay"}]})";
// With this answer the link stays open after the hand-over and heartbeats follow.
const char kKeepingServices[] =
    R"({"AuthService":[{"ChannelMode":"TCP","Name":"push"},{"ChannelMode":"FPGA","Name":"f"}]})";

// Writes two lower-case hex digits per byte; pair holds both digits plus the NUL snprintf writes.
std::string Hex(const unsigned char* digest, size_t n) {
  std::string hex;
  char pair[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(pair, sizeof(pair), "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

// Hashes the bytes of the text itself, so applying it to its own output hashes the first digest's
// 64 hex characters.
std::string Sha256Hex(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return Hex(digest, sizeof(digest));
}

// Appends the low size bytes of v, least significant first; 0xA0000 with size 4 gives 00 00 0A 00.
void PutLe(Bytes* b, uint64_t v, int size) {
  for (int i = 0; i < size; ++i) b->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Cuts the text to width, then pads it with NULs to exactly width bytes; a 200-byte text at width
// 128 keeps its first 128 bytes.
Bytes Padded(const std::string& text, size_t width) {
  Bytes b = text.substr(0, width);
  b.resize(width, '\0');
  return b;
}

// A port on 127.0.0.1 where nobody listens.
uint16_t ClosedPort() {
  // Binding port 0 lets the system pick a free port; the acceptor closes on return, leaving that
  // port with no listener.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

// Every entry points at loopback with the same heartbeat interval; an interval of 6 is declared as
// 6000 ms in the request.
Config ServerList(const std::vector<uint16_t>& ports, uint16_t interval = 6) {
  Config config{};
  config.ums_cnt = static_cast<uint32_t>(ports.size());
  for (size_t i = 0; i < ports.size(); ++i) {
    std::strcpy(config.servers[i].host, "127.0.0.1");
    config.servers[i].port = ports[i];
    config.servers[i].reserved = 10;
    config.servers[i].heartbeat_interval = interval;
  }
  return config;
}

// The logon data the colocation core gives, plus two names.
OBXAuthInfo Logon() {
  OBXAuthInfo auth{};
  // 0x20000 | 0x80000 is 0xA0000, the low word the request carries; bit 40 lies above it and does
  // not show in those four bytes.
  auth.channel_mode = 0x20000 | 0x80000 | (uint64_t{1} << 40);
  std::strcpy(auth.account_info.username, kUser);
  std::strcpy(auth.account_info.password, kPassword);
  auth.name_cnt = 2;
  std::strcpy(auth.names[0], "alpha");
  std::strcpy(auth.names[1], "beta");
  std::strcpy(auth.version, kVersion);
  auth.use_relay = 1;
  return auth;
}

// The message text welcome is logged at Info level once the answer is read.
UmsScript Answer(const std::string& service_info) {
  UmsScript script;
  script.token = kToken;
  script.message = "welcome";
  script.service_info = service_info;
  return script;
}

// The peer takes the request and never answers, so only the request or a time-out can be observed.
UmsScript Silent() {
  UmsScript script;
  script.reply = UmsScript::Reply::kSilent;
  return script;
}

class ObxClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loop_.Start();
    relay_.Register(sim::kServiceUms, &ums_);
    port_ = relay_.Start();
  }
  // The client is destroyed before the loop stops, while the peer can still see its close.
  void TearDown() override {
    client_.reset();
    loop_.Stop();
  }

  // Destroys the client, then makes a new callback object for the next one.
  RecordingSpi& FreshSpi() {
    client_.reset();
    spi_ = std::make_unique<RecordingSpi>();
    return *spi_;
  }
  // Starts a client whose callbacks go to `spi`.
  // With `stop_on_error`, a failed logon stops the client, as the
  // colocation core does.
  bool StartClient(const Config& config, const OBXAuthInfo& auth, RecordingSpi* spi,
                   bool stop_on_error = false) {
    client_ = std::make_unique<OBXClient>();
    if (stop_on_error) {
      OBXClient* client = client_.get();
      // The callback captures the raw client pointer; it stays valid because client_ owns the
      // client, and the client stops calling its callback object once destroyed.
      spi->on_error = [client] { client->Stop(); };
    }
    return client_->Start(config, auth, spi);
  }

  ozm::common::ScopedTimeScale scale_{kTimeScale};
  sim::Loop loop_;
  UmsPeer ums_{loop_};
  sim::Relay relay_{loop_};
  uint16_t port_ = 0;
  // The client goes first: it may call its callback object until destroyed.
  std::unique_ptr<RecordingSpi> spi_;
  std::unique_ptr<OBXClient> client_;
};

// The request frame, built here from its byte layout.
Bytes ExpectedRequest(const std::string& password_text, uint32_t heartbeat_ms,
                      const std::string& json) {
  // Layout: 4 bytes of channel mode, 4 bytes of heartbeat in ms, the user in 64 bytes, the
  // password in 128, a 1-byte name count, 256 name slots of 32, then the JSON. That is 8393 bytes
  // before the text, framed as type 11.
  Bytes payload;
  PutLe(&payload, 0xA0000, 4);  // low 32 bits of the channel-mode bits
  PutLe(&payload, heartbeat_ms, 4);
  payload += Padded(kUser, 64);
  payload += Padded(password_text, 128);
  PutLe(&payload, 2, 1);
  payload += Padded("alpha", 32) + Padded("beta", 32) + Bytes(254 * 32, '\0');
  payload += json;
  return UmsPeer::Frame(11, payload);
}

TEST_F(ObxClientTest, SendsPreambleThenTheAuthenticationRequestByteForByte) {
  ums_.SetScript(Silent());
  RecordingSpi& spi = FreshSpi();
  ASSERT_TRUE(StartClient(ServerList({port_}), Logon(), &spi));
  ASSERT_TRUE(ums_.WaitForRequests(1, kWait));

  const sim::UmsRequest req = ums_.Requests()[0];
  EXPECT_TRUE(ums_.PreambleSeen(0));
  EXPECT_EQ(req.problem, "");
  const std::string digest = Sha256Hex(Sha256Hex(kPassword));
  ASSERT_EQ(digest, kPasswordDigest);
  EXPECT_EQ(req.password, digest);
  // The JSON is indented by four spaces and ends in a newline; Version comes first, then the two
  // fixed keys.
  const std::string json = "{\n    \"Version\": \"" + std::string(kVersion) +
                           "\",\n    \"OrderBookLogonType\": \"0\",\n"
                           "    \"EnableIOPV\": \"true\"\n}\n";
  EXPECT_EQ(req.json, json);
  EXPECT_EQ(req.frame, ExpectedRequest(digest, 6000, json));
  // 8393 payload bytes plus 38 bytes of framing give 8431 before the JSON.
  EXPECT_EQ(req.frame.size(), 8431 + json.size());

  // Nothing of the password, its digest or its first hash shows in a report.
  for (const Call& c : spi.Calls()) {
    // Checks the plain text, the single hash and the double hash against every log, event and
    // error text.
    for (const std::string& secret : {std::string(kPassword), digest, Sha256Hex(kPassword)}) {
      EXPECT_EQ((c.a + c.b).find(secret), std::string::npos) << c.a << " " << c.b;
    }
  }
}

TEST_F(ObxClientTest, RequestFollowsTheLogonData) {
  struct Case {
    const char* name;
    bool pre_hashed;
    std::string password;
    const char* version;
    uint16_t interval;
    std::string password_field;  // expected, before NUL padding
    uint32_t heartbeat_ms;
    const char* json;
  };
  // 200 bytes, longer than the 128-byte password field, to show the cut.
  const std::string long_text(200, 'h');
  const std::vector<Case> cases = {
      {"pre-hashed text goes out as given, cut at 128", true, long_text, kVersion, 6,
       long_text.substr(0, 128), 6000, nullptr},
      {"empty version leaves Version out", false, kPassword, "", 6, kPasswordDigest, 6000,
       "{\n    \"OrderBookLogonType\": \"0\",\n    \"EnableIOPV\": \"true\"\n}\n"},
      {"interval 0 declares 3000 ms", false, "123456", kVersion, 0,
       "49dc52e6bf2abe5ef6e2bb5b0f1ee2d765b922ae6cc8b95d39dc06c21c848f8c", 3000, nullptr},
  };
  ums_.SetScript(Silent());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    OBXAuthInfo auth = Logon();
    auth.pre_hashed = c.pre_hashed ? 1 : 0;
    // Clearing the field first leaves no bytes of the default password behind a shorter text.
    std::memset(auth.account_info.password, 0, sizeof(auth.account_info.password));
    std::memcpy(auth.account_info.password, c.password.data(), c.password.size());
    std::strcpy(auth.version, c.version);
    RecordingSpi& spi = FreshSpi();
    ASSERT_TRUE(StartClient(ServerList({port_}, c.interval), auth, &spi));
    // Each round adds one request on the same peer, so round i reads request i.
    ASSERT_TRUE(ums_.WaitForRequests(i + 1, kWait));
    const sim::UmsRequest req = ums_.Requests()[i];
    EXPECT_EQ(req.password_field, Padded(c.password_field, 128));
    EXPECT_EQ(req.heartbeat_ms, c.heartbeat_ms);
    if (c.json != nullptr) {
      EXPECT_EQ(req.json, c.json);
    }
    // Destroyed before the next round so only one client talks to the peer at a time.
    client_.reset();
  }
}

TEST_F(ObxClientTest, HandsOverTokenAndServiceInfoThenReleasesTheLink) {
  ums_.SetScript(Answer(kReleasingServices));
  RecordingSpi& spi = FreshSpi();
  ASSERT_TRUE(StartClient(ServerList({port_}), Logon(), &spi));
  // kUmsStopped marks that the client has stopped after the hand-over.
  ASSERT_TRUE(spi.WaitForEvent(ozm::ums::kUmsStopped, 1, kWait));
  auto conn = ums_.WaitForConnection(0, kWait);
  ASSERT_NE(conn, nullptr);
  EXPECT_TRUE(conn->WaitClosed(kWait));
  EXPECT_TRUE(conn->closed_by_client());

  auto infos = spi.Of(Call::kServiceInfo);
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].a, kToken);
  EXPECT_EQ(infos[0].b, kReleasingServices);
  EXPECT_TRUE(spi.HasLog("Info", "welcome"));
  EXPECT_TRUE(spi.HasLog("Info", "get service info success, can release the client!!!"));
  EXPECT_TRUE(spi.Of(Call::kError).empty());

  const std::string server = "127.0.0.1:" + std::to_string(port_);
  // Codes 2 to 5 are connecting, connected, stopping and stopped, each with its own text.
  auto events = spi.Of(Call::kEvent);
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].code, 2u);
  EXPECT_EQ(events[0].a, "Connecting to ums " + server);
  EXPECT_EQ(events[1].code, 3u);
  EXPECT_EQ(events[1].a, "OBX/WJP client connect to ums " + server + " success");
  EXPECT_EQ(events[2].code, 4u);
  EXPECT_EQ(events[2].a, "OBX/WJP Client is Stopping");
  EXPECT_EQ(events[3].code, 5u);
  EXPECT_EQ(events[3].a, "OBX/WJP client has stopped");
  // The link is released only after the hand-over.
  const std::vector<Call> calls = spi.Calls();
  size_t info_at = calls.size();
  size_t stopping_at = calls.size();
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].kind == Call::kServiceInfo) info_at = i;
    if (calls[i].kind == Call::kEvent && calls[i].code == ozm::ums::kUmsStopping) stopping_at = i;
  }
  EXPECT_LT(info_at, stopping_at);

  // Stopped for good: no new attempt, no heartbeat ever went out.
  std::this_thread::sleep_for(3 * kScaledPause);
  EXPECT_EQ(ums_.ConnectionCount(), 1u);
  EXPECT_EQ(ums_.HeartbeatsReceived(0), 0u);
  EXPECT_EQ(spi.EventCodes().size(), 4u);
  for (const Call& c : spi.Calls()) {
    if (c.kind == Call::kServiceInfo) continue;
    // The token may appear only in the service-information call.
    EXPECT_EQ((c.a + c.b).find(kToken), std::string::npos) << c.a << " " << c.b;
  }
}

// However the answer arrives, one whole answer reaches the callback once;
// frames behind it in the same write are read too.
TEST_F(ObxClientTest, AnswerIsReadWholeHoweverItIsCut) {
  struct Case {
    const char* name;
    bool every_byte;
    bool heartbeat_in_same_write;
  };
  const std::vector<Case> cases = {
      {"one write", false, false},
      {"one byte per write", true, false},
      {"answer and heartbeat in one write", false, true},
      {"answer and heartbeat, one byte per write", true, true},
  };
  // Size of the whole answer frame, so the cuts can split it at every byte.
  const size_t answer_size = UmsPeer::Answer(0, "welcome", kToken, kKeepingServices).size();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    UmsScript script = Answer(kKeepingServices);
    script.heartbeat_in_same_write = c.heartbeat_in_same_write;
    if (c.every_byte) {
      // A heartbeat frame adds 38 bytes. Cuts at 1 up to total minus 1 send every byte in a write
      // of its own, 1 ms apart.
      const size_t total = answer_size + (c.heartbeat_in_same_write ? 38 : 0);
      for (size_t cut = 1; cut < total; ++cut) script.cuts.push_back(cut);
      script.split_pause = 1ms;
    }
    // The peer's heartbeats keep the link alive however long the pieces take.
    script.heartbeat_period = 50ms;
    // Script i serves the i-th connection, one per round.
    ums_.SetScriptFor(i, script);
    RecordingSpi& spi = FreshSpi();
    ASSERT_TRUE(StartClient(ServerList({port_}), Logon(), &spi));
    ASSERT_TRUE(spi.WaitForCount(Call::kServiceInfo, 0, 1, kWait));
    auto infos = spi.Of(Call::kServiceInfo);
    EXPECT_EQ(infos[0].a, kToken);
    EXPECT_EQ(infos[0].b, kKeepingServices);
    // The link stays and the peer's heartbeats are taken silently.
    ASSERT_TRUE(ums_.WaitForHeartbeats(i, 1, kWait));
    // Gives any late error line time to show after the first heartbeat.
    std::this_thread::sleep_for(100ms);
    for (const Call& c2 : spi.Calls()) {
      EXPECT_NE(c2.a, "Error") << c2.b;
    }
    EXPECT_TRUE(spi.Of(Call::kError).empty());
    // However the bytes were cut, the answer is handed over exactly once.
    EXPECT_EQ(spi.Count(Call::kServiceInfo, 0), 1u);
    client_.reset();
  }
}

// Frames that arrive in one write with the answer are read at once, not
// left waiting for the next bytes (here none follow).
TEST_F(ObxClientTest, FramesBehindTheAnswerInTheSameWriteAreReadAtOnce) {
  UmsScript script;
  script.reply = UmsScript::Reply::kRaw;
  // An empty type-28 frame follows the answer in the same write and nothing comes after it, so
  // only a read of bytes already buffered can find it.
  script.raw = UmsPeer::Answer(0, "welcome", kToken, kKeepingServices) + UmsPeer::Frame(28, "");
  ums_.SetScript(script);
  RecordingSpi& spi = FreshSpi();
  ASSERT_TRUE(StartClient(ServerList({port_}), Logon(), &spi));
  ASSERT_TRUE(spi.WaitFor(
      [](const std::vector<Call>& calls) {
        for (const Call& c : calls) {
          if (c.kind == Call::kLog && c.a == "Error") return true;
        }
        return false;
      },
      kWait));
  // That frame fails the client's heartbeat-type check, which the client logs as an error.
  EXPECT_TRUE(spi.HasLog("Error", "msg_type == datatype::GeneralMsgType::kHeartbeat"));
  EXPECT_EQ(spi.Count(Call::kServiceInfo, 0), 1u);
  // A stray message after the logon keeps the link.
  EXPECT_FALSE(ums_.Connections()[0]->closed());
  EXPECT_TRUE(spi.Of(Call::kError).empty());
}

TEST_F(ObxClientTest, KeptLinkSendsHeartbeatsAfterLogon) {
  UmsScript script = Answer(kKeepingServices);
  script.heartbeat_period = 50ms;
  ums_.SetScript(script);
  RecordingSpi& spi = FreshSpi();
  // Interval 1 s at its real length: a heartbeat every second, and 3 s of
  // silence before the link counts as lost, so a busy machine that delays
  // the peer's heartbeats does not end the link this test watches.
  ozm::common::ScopedTimeScale real_time(1.0);
  ASSERT_TRUE(StartClient(ServerList({port_}, 1), Logon(), &spi));
  // Three heartbeats from the client on the one connection, with no other frames and no stop.
  ASSERT_TRUE(ums_.WaitForHeartbeats(0, 3, kWait));
  EXPECT_EQ(ums_.OtherFrames(), 0u);
  EXPECT_EQ(ums_.ConnectionCount(), 1u);
  EXPECT_EQ(spi.Count(Call::kEvent, ozm::ums::kUmsStopping), 0u);
  EXPECT_FALSE(ums_.Connections()[0]->closed());
}

TEST_F(ObxClientTest, RefusalReportsTheCodeAndMessageAndCloses) {
  UmsScript script = Answer(kReleasingServices);
  // A nonzero code refuses the logon, and the code and message reach OnError.
  script.code = 1001;
  script.message = "user or password wrong";
  ums_.SetScript(script);
  RecordingSpi& spi = FreshSpi();
  // The refusal ends the client here, so no second connection follows.
  ASSERT_TRUE(StartClient(ServerList({port_}), Logon(), &spi, true));
  ASSERT_TRUE(spi.WaitForCount(Call::kError, 1001, 1, kWait));
  auto conn = ums_.WaitForConnection(0, kWait);
  ASSERT_NE(conn, nullptr);
  EXPECT_TRUE(conn->WaitClosed(kWait));
  EXPECT_TRUE(conn->closed_by_client());
  auto errors = spi.Of(Call::kError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].a, "user or password wrong");
  EXPECT_TRUE(spi.Of(Call::kServiceInfo).empty());
  ASSERT_TRUE(spi.WaitForEvent(ozm::ums::kUmsStopped, 1, kWait));
  std::this_thread::sleep_for(3 * kScaledPause);
  // Still one connection after three pauses: a stopped client does not retry.
  EXPECT_EQ(ums_.ConnectionCount(), 1u);
}

TEST_F(ObxClientTest, SilentUmsTimesOutThenTheClientTriesAgain) {
  ums_.SetScript(Silent());
  RecordingSpi& spi = FreshSpi();
  // Interval 1 s: time-out after 150 ms of silence at this time scale.
  ASSERT_TRUE(StartClient(ServerList({port_}, 1), Logon(), &spi));
  // The second connecting event means the client gave up the silent link and started over.
  ASSERT_TRUE(spi.WaitForEvent(ozm::ums::kUmsConnecting, 2, kWait));
  ASSERT_TRUE(ums_.WaitForRequests(2, kWait));

  const std::string server = "127.0.0.1:" + std::to_string(port_);
  std::vector<uint32_t> codes = spi.EventCodes();
  codes.resize(6);
  // The order is connecting, connected, heartbeat time-out, disconnect, all entries failed,
  // connecting again. The one entry is also the last, so event 7 comes before each return to it.
  EXPECT_EQ(codes, (std::vector<uint32_t>{2, 3, 1, 0, 7, 2}));
  auto events = spi.Of(Call::kEvent);
  EXPECT_EQ(events[2].a, "Heartbeat timeout to ums " + server);
  // rfind at 0 tests a prefix, because the local port in the rest of the text changes from run to
  // run.
  EXPECT_EQ(events[3].a.rfind("disconnect to ums " + server + ", local address: 127.0.0.1:", 0), 0u)
      << events[3].a;
  EXPECT_EQ(events[4].a, "All ums services connect failed");
  // The next attempt waits at least the scaled 2-s pause after event 7.
  EXPECT_GE(events[5].at - events[4].at, kScaledPause);
  // The engine's own text comes as an error line before the events.
  EXPECT_GE(spi.Of(Call::kLog).size(), 1u);
  EXPECT_EQ(spi.Of(Call::kLog)[0].a, "Error");
  // No heartbeat before a logon.
  EXPECT_EQ(ums_.HeartbeatsReceived(0), 0u);
  EXPECT_TRUE(spi.Of(Call::kError).empty());
}

// Each closed endpoint moves to the next entry after the pause; passing the
// last entry is reported with event 7 before the first entry is tried again.
TEST_F(ObxClientTest, FailsOverRoundRobinWithEvent7AfterTheLastEntry) {
  // At first nothing listens on either entry, so both fail; after two rounds the relay accepts
  // again.
  relay_.SetMode(sim::Relay::Mode::kStopListening);
  ums_.SetScript(Answer(kReleasingServices));
  const uint16_t dead = ClosedPort();
  RecordingSpi& spi = FreshSpi();
  ASSERT_TRUE(StartClient(ServerList({dead, port_}), Logon(), &spi));
  ASSERT_TRUE(spi.WaitForEvent(ozm::ums::kUmsAllConnectFailed, 2, kWait));
  relay_.SetMode(sim::Relay::Mode::kAccept);
  ASSERT_TRUE(spi.WaitForCount(Call::kServiceInfo, 0, 1, kWait));
  ASSERT_TRUE(spi.WaitForEvent(ozm::ums::kUmsStopped, 1, kWait));

  const std::string first = "Connecting to ums 127.0.0.1:" + std::to_string(dead);
  const std::string second = "Connecting to ums 127.0.0.1:" + std::to_string(port_);
  std::vector<std::string> attempts;
  std::vector<Clock::time_point> times;
  bool event7_pending = false;
  for (const Call& c : spi.Of(Call::kEvent)) {
    if (c.code == ozm::ums::kUmsAllConnectFailed) {
      EXPECT_FALSE(event7_pending);
      event7_pending = true;
    } else if (c.code == ozm::ums::kUmsConnecting) {
      // Event 7 comes exactly before each return to the first entry.
      EXPECT_EQ(event7_pending, !attempts.empty() && c.a == first) << c.a;
      event7_pending = false;
      attempts.push_back(c.a);
      times.push_back(c.at);
    }
  }
  ASSERT_GE(attempts.size(), 5u);
  for (size_t i = 0; i < attempts.size(); ++i) {
    // Attempts alternate between the dead port and port_, each at least one pause after the
    // previous one.
    EXPECT_EQ(attempts[i], i % 2 == 0 ? first : second) << i;
    if (i > 0) {
      EXPECT_GE(times[i] - times[i - 1], kScaledPause) << i;
    }
  }
  EXPECT_EQ(attempts.size() % 2, 0u);  // the logon came through the second entry
}

TEST_F(ObxClientTest, StopEndsAFailOverLoop) {
  RecordingSpi& spi = FreshSpi();
  ASSERT_TRUE(StartClient(ServerList({ClosedPort()}), Logon(), &spi));
  ASSERT_TRUE(spi.WaitForEvent(ozm::ums::kUmsAllConnectFailed, 1, kWait));
  // The second Stop adds no events, so stopping and stopped each come once.
  client_->Stop();
  client_->Stop();
  const size_t attempts = spi.Count(Call::kEvent, ozm::ums::kUmsConnecting);
  std::this_thread::sleep_for(3 * kScaledPause);
  // No attempt follows the stop during three pauses.
  EXPECT_EQ(spi.Count(Call::kEvent, ozm::ums::kUmsConnecting), attempts);
  EXPECT_EQ(spi.Count(Call::kEvent, ozm::ums::kUmsStopping), 1u);
  EXPECT_EQ(spi.Count(Call::kEvent, ozm::ums::kUmsStopped), 1u);
}

TEST_F(ObxClientTest, StartRefusesWhatCannotConnect) {
  {
    RecordingSpi spi;
    OBXClient client;
    Config config = ServerList({port_});
    // A null callback object is refused. With no server entries, the refusal logs the failed check
    // and sends no event.
    EXPECT_FALSE(client.Start(config, Logon(), nullptr));
    config.ums_cnt = 0;
    EXPECT_FALSE(client.Start(config, Logon(), &spi));
    EXPECT_TRUE(spi.HasLog("Error", "config_.ums_cnt > 0"));
    EXPECT_TRUE(spi.Of(Call::kEvent).empty());
  }
  {
    // The engine refuses a server entry without an address.
    RecordingSpi spi;
    OBXClient client;
    Config config = ServerList({port_});
    // An empty host still gets event 2, then event 0, whose text starts with the fixed prefix and
    // adds the engine's own reason after it.
    config.servers[0].host[0] = '\0';
    EXPECT_FALSE(client.Start(config, Logon(), &spi));
    auto events = spi.Of(Call::kEvent);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].code, 2u);
    EXPECT_EQ(events[1].code, 0u);
    EXPECT_EQ(events[1].a.rfind(
                  "Connect to ums :" + std::to_string(port_) + " fail, tcp engine error: ", 0),
              0u)
        << events[1].a;
    // Being longer than the prefix means the engine's reason text is not empty.
    EXPECT_GT(events[1].a.size(), std::string("Connect to ums : fail, tcp engine error: ").size() +
                                      std::to_string(port_).size());
    EXPECT_TRUE(spi.HasLog("Error", "Connect()"));
  }
  // None of these starts reached the relay.
  EXPECT_EQ(relay_.counters().accepted, 0u);
  OBXClient idle;
  // Stop on a client that never started returns true.
  EXPECT_TRUE(idle.Stop());
}

// A UMS that stays connected answers again after a reconnect; the same
// StartID means UMS did not restart, so the caller is not told twice.
TEST_F(ObxClientTest, SameStartIdAfterReconnectIsNotHandedOverAgain) {
  const std::string first = R"({"StartID":77,"AuthService":[{"ChannelMode":"FPGA"}]})";
  const std::string second = R"({"StartID":78,"AuthService":[{"ChannelMode":"FPGA"}]})";
  UmsScript script = Answer(first);
  // The first two connections answer with StartID 77 and then close; the third answers with 78.
  script.close_after_reply = true;
  ums_.SetScriptFor(0, script);
  ums_.SetScriptFor(1, script);
  UmsScript last = Answer(second);
  last.heartbeat_period = 50ms;
  ums_.SetScriptFor(2, last);
  RecordingSpi& spi = FreshSpi();
  ASSERT_TRUE(StartClient(ServerList({port_}), Logon(), &spi));
  // Two hand-overs, 77 and then 78; the repeat of 77 is only logged.
  ASSERT_TRUE(spi.WaitForCount(Call::kServiceInfo, 0, 2, kWait));
  ASSERT_TRUE(ums_.WaitForRequests(3, kWait));
  auto infos = spi.Of(Call::kServiceInfo);
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0].b, first);
  EXPECT_EQ(infos[1].b, second);
  EXPECT_TRUE(spi.HasLog("Info", "OZM doesn't restart, so it doesn't need to Initialize"));
}

// Every malformed answer fails the logon with a line saying why, and the
// connection is closed; nothing reaches OnGetServiceInfo.
TEST_F(ObxClientTest, MalformedAnswersFailTheLogon) {
  const Bytes good = UmsPeer::Answer(0, "welcome", kToken, kReleasingServices);
  // Returns a copy of the frame with value written little-endian at offset, leaving the good
  // answer as it is.
  auto patched = [](Bytes frame, size_t offset, uint64_t value, int size) {
    for (int i = 0; i < size; ++i) frame[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return frame;
  };
  struct Case {
    const char* name;
    Bytes raw;
    const char* log;  // start of the error line
    bool logon_failure;
  };
  Bytes short_answer_payload;
  PutLe(&short_answer_payload, 0, 4);
  // 4 + 96 bytes give the 100-byte answer the error line reports.
  short_answer_payload += Bytes(96, 'x');
  // Offsets in the good answer: 0 and 9 are fixed bytes, 26 is the 4-byte body length, 30 the
  // 2-byte header length, 34 msg_cnt and 36 msg_len. 70000 is more than the 65535 a 2-byte msg_len
  // can hold. Each reported frame size is the body length plus 32, so 64 MiB gives 67108896.
  const std::vector<Case> cases = {
      {"header length 6", patched(good, 30, 6, 2), "ums frame header length is 6", true},
      {"header length 64", patched(good, 30, 64, 2), "ums frame header length is 64", true},
      {"byte 0 not 6", patched(good, 0, 7, 1), "ums frame header bytes", true},
      {"byte 9 not 2", patched(good, 9, 3, 1), "ums frame header bytes", true},
      {"body shorter than an item header", patched(good, 26, 3, 4), "ums frame body length 3",
       true},
      {"body longer than msg_len can say", patched(good, 26, 70000, 4),
       "ums frame body length 70000", true},
      {"msg_len disagrees", patched(good, 36, 10, 2), "ums item msg_len 10", true},
      {"msg_cnt 2", patched(good, 34, 2, 2), "ums item msg_cnt is 2", true},
      {"answer shorter than its head", UmsPeer::Frame(12, short_answer_payload),
       "ums authentication answer of 100 bytes", true},
      {"frame over 64 MiB", patched(good, 26, 64u << 20, 4), "ums frame of 67108896 bytes", true},
      {"body length 0xFFFFFFFF", patched(good, 26, 0xFFFFFFFFu, 4), "ums frame of 4294967327 bytes",
       true},
      {"heartbeat first", UmsPeer::Heartbeat() + good, "ums msg type is not kOBXAuthRsp/WJPAuthRsp",
       false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    UmsScript script;
    script.reply = UmsScript::Reply::kRaw;
    script.raw = c.raw;
    ums_.SetScriptFor(i, script);
    RecordingSpi& spi = FreshSpi();
    // Each round's client stops on its error, so the next round starts from a fresh client.
    ASSERT_TRUE(StartClient(ServerList({port_}), Logon(), &spi, true));
    auto conn = ums_.WaitForConnection(i, kWait);
    ASSERT_NE(conn, nullptr);
    EXPECT_TRUE(conn->WaitClosed(kWait));
    EXPECT_TRUE(conn->closed_by_client());
    ASSERT_TRUE(spi.WaitFor(
        [](const std::vector<Call>& calls) {
          for (const Call& call : calls) {
            if (call.kind == Call::kLog && call.a == "Error") return true;
          }
          return false;
        },
        kWait));
    auto logs = spi.Of(Call::kLog);
    EXPECT_EQ(logs[0].a, "Error");
    // The first log line must be the error line and must begin with the case's reason.
    EXPECT_EQ(logs[0].b.rfind(c.log, 0), 0u) << logs[0].b;
    // A heartbeat before the answer is a wrong message type, not a bad header: it is logged and
    // the link closed, but OnError is not called.
    if (c.logon_failure) {
      ASSERT_TRUE(spi.WaitForCount(Call::kError, ozm::ums::kUmsLocalError, 1, kWait));
      EXPECT_EQ(spi.Of(Call::kError)[0].a, "msg header check fail!!!");
    } else {
      EXPECT_TRUE(spi.Of(Call::kError).empty());
    }
    EXPECT_TRUE(spi.Of(Call::kServiceInfo).empty());
    client_.reset();
  }
}

// An answer cut short by the peer's close is a lost connection, not a
// logon: the client reports it and tries again.
TEST_F(ObxClientTest, AnswerCutShortByACloseIsALostConnection) {
  UmsScript script;
  script.reply = UmsScript::Reply::kRaw;
  // Only the first 100 bytes of the answer are sent before the peer closes.
  script.raw = UmsPeer::Answer(0, "welcome", kToken, kReleasingServices).substr(0, 100);
  script.close_after_reply = true;
  ums_.SetScriptFor(0, script);
  ums_.SetScriptFor(1, Silent());
  RecordingSpi& spi = FreshSpi();
  ASSERT_TRUE(StartClient(ServerList({port_}), Logon(), &spi));
  ASSERT_TRUE(ums_.WaitForRequests(2, kWait));
  std::vector<uint32_t> codes = spi.EventCodes();
  codes.resize(5);
  // Connecting, connected, disconnect, all failed, connecting: the cut answer counts as a lost
  // link, and the second connection meets a silent peer.
  EXPECT_EQ(codes, (std::vector<uint32_t>{2, 3, 0, 7, 2}));
  EXPECT_TRUE(spi.Of(Call::kError).empty());
  EXPECT_TRUE(spi.Of(Call::kServiceInfo).empty());
}

}  // namespace
