// Init and Release of the colocation client against the sim UMS: logon,
// refusal, silence, fail-over, the service list, restarts, and what reaches
// the application's callback object.
#include <openssl/sha.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include "core_net_fixture.h"
#include "wug/monitor.h"

namespace core_net_test {
namespace {

using ozm::wjp::Impl;
using ozm::wjp::IOZMApi;

// Hashes the bytes of `text` with SHA-256 and returns the 32-byte digest as 64 lowercase hex
// characters. Each byte is printed as two digits into a three-byte buffer, which leaves room for
// the terminator snprintf writes.
std::string Sha256Hex(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  std::string hex;
  char pair[3];
  for (unsigned char byte : digest) {
    std::snprintf(pair, sizeof(pair), "%02x", byte);
    hex += pair;
  }
  return hex;
}

// The fixture builds the core with no components, so Init ends at -100 here even though the logon
// itself succeeds. The test checks only the single logon request UMS received and the callbacks it
// caused.
TEST_F(CoreNetTest, LogsOnWithTheConfiguredAccount) {
  ums_.SetScript(Answer(AllKindsList(), kToken));
  const ozm::wjp::Cfg cfg = MakeCfg(ozm::wjp::kChannelModeTcp | ozm::wjp::kChannelModeQtcp);
  EXPECT_EQ(IOZMApi::Init(&spi_, cfg), -100);

  const std::vector<sim::UmsRequest> requests = ums_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const sim::UmsRequest& request = requests[0];
  EXPECT_TRUE(request.problem.empty()) << request.problem;
  EXPECT_TRUE(ums_.PreambleSeen(0));
  EXPECT_EQ(request.username, kUser);
  // The password UMS receives is the hex SHA-256 of the hex SHA-256 of the configured password.
  // The next line pins that result so a change to the hashing helper cannot pass unnoticed.
  EXPECT_EQ(request.password, Sha256Hex(Sha256Hex(kPassword)));
  EXPECT_EQ(request.password, "8c5c7c3cd40dc266628e82f5bf13e4d87c9106aaf33586d24b4469af079a15c3");
  // Both channel-mode flags set in MakeCfg must reach the request together as one bit mask.
  EXPECT_EQ(request.channel_mode, 0x20000u | 0x80000u);
  EXPECT_EQ(request.heartbeat_ms, 6000u);
  EXPECT_EQ(request.name_cnt, 0u);
  EXPECT_NE(request.json.find("\"Version\": \"V4.2.0.230121-rc3.5-QOVU\""), std::string::npos);
  // Event code 1 is the one the UMS callback table below pairs with "Connect ums successfully".
  // Exactly one means the client connected once.
  EXPECT_EQ(spi_.CountEvent(1), 1u);
  EXPECT_EQ(spi_.LevelOf("UMS Connnect Successfully | msg = OBX/WJP client connect to ums "
                         "127.0.0.1:" +
                         std::to_string(port_) + " success"),
            wug::log::kInfo);
}

TEST_F(CoreNetTest, RefusedLogonFailsAtOnceAndNeedsRelease) {
  // Runs the core's ordinary waits at full length for this test. The elapsed-time bound then shows
  // that the refusal ends Init early, not some shortened wait.
  ozm::common::ScopedTimeScale real_time(1.0);
  ums_.SetScript(Refusal(5, "bad password"));
  const auto begin = Clock::now();
  EXPECT_EQ(IOZMApi::Init(&spi_, MakeCfg()), -100);
  // Well short of the 30 s logon wait, however busy the machine.
  EXPECT_LT(Clock::now() - begin, std::chrono::seconds(20));

  EXPECT_TRUE(spi_.HasLine("UMS Return Error | error = bad password"));
  std::vector<RecordingSpi::Event> refusals;
  for (const auto& event : spi_.events()) {
    // Code 4 is the refusal event. Other events, such as the connection success, are filtered out
    // before counting.
    if (event.code == 4) refusals.push_back(event);
  }
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_EQ(refusals[0].level, 3u);
  EXPECT_EQ(refusals[0].text, "Logon ums failed");
  // A refusal must not also be reported as a logon time-out.
  EXPECT_FALSE(spi_.HasLine("Check Init | wjp logon timeout."));
  // A failed Init leaves the core in the logon state rather than released. That is why the next
  // Init is turned away with -99 until Release is called.
  EXPECT_EQ(Core().state(), Impl::kStateUmsLogon);

  EXPECT_EQ(IOZMApi::Init(&spi_, MakeCfg()), -99);
  EXPECT_TRUE(spi_.HasLine("Check Init | wjp haven been inited"));

  IOZMApi::Release();
  EXPECT_EQ(Core().state(), Impl::kStateReleased);
  // Accepted again: a second logon goes out and waits for its answer.
  ums_.SetScript(Answer(AllKindsList(), kToken));
  // Still -100 because no components are built. The new logon request and the later move to
  // running show that the Release let Init start over.
  EXPECT_EQ(IOZMApi::Init(&spi_, MakeCfg()), -100);
  EXPECT_EQ(ums_.Requests().size(), 2u);
  EXPECT_TRUE(WaitForState(Impl::kStateRunning));
}

TEST_F(CoreNetTest, SilentUmsTimesOutAndKeepsTrying) {
  // The logon wait is what this test is about: 30 s become 300 ms.
  ozm::common::ScopedTimeScale short_logon(0.01, ozm::common::DurationKind::kSetUp);
  ums_.SetScript(Silent());
  const auto begin = Clock::now();
  EXPECT_EQ(IOZMApi::Init(&spi_, MakeCfg()), -100);
  EXPECT_GE(Clock::now() - begin, std::chrono::milliseconds(300));
  // Loose: a loaded machine may be slow, never fast.
  EXPECT_LT(Clock::now() - begin, std::chrono::seconds(20));
  EXPECT_EQ(spi_.LevelOf("Check Init | wjp logon timeout."), wug::log::kError);
  // The time-out, like the refusal, leaves the state at logon, so a second Init is refused.
  EXPECT_EQ(Core().state(), Impl::kStateUmsLogon);
  EXPECT_EQ(IOZMApi::Init(&spi_, MakeCfg()), -99);
  // The UMS client goes on in the background: after its heartbeat time-out
  // it connects again.
  EXPECT_TRUE(ums_.WaitForRequests(2, kWait));
}

TEST_F(CoreNetTest, UnreachableUmsIsLoggedWithoutAnEventForTheFailOver) {
  // With the relay not listening, every connect attempt fails. The client then cycles through its
  // fail-over without any logon ever being sent.
  relay_.SetMode(sim::Relay::Mode::kStopListening);
  EXPECT_EQ(IOZMApi::Init(&spi_, MakeCfg()), -100);
  ASSERT_TRUE(
      spi_.WaitForLine("UMS AllConnect Failed | event msg = All ums services connect failed"));
  EXPECT_EQ(spi_.LevelOf("UMS AllConnect Failed | event msg = All ums services connect failed"),
            wug::log::kError);
  // Only the lost connections are events; the fail-over itself is not.
  const auto events = spi_.events();
  ASSERT_FALSE(events.empty());
  // Every recorded event must be the lost-connection event: code 2, level 3. A fail-over event of
  // its own would break this loop.
  for (const auto& event : events) {
    EXPECT_EQ(event.code, 2u);
    EXPECT_EQ(event.level, 3u);
    EXPECT_EQ(event.text, "Connect ums failed");
  }
  // Once the relay is back the logon goes through.
  ums_.SetScript(Answer(AllKindsList(), kToken));
  // Switching the relay back to accepting, with an answer scripted first, lets the UMS client's
  // background retries reach the logon.
  relay_.SetMode(sim::Relay::Mode::kAccept);
  EXPECT_TRUE(ums_.WaitForRequests(1, kWait));
  EXPECT_TRUE(spi_.WaitForLine("Init | ums auth service start complete"));
}

// The fixture's empty factory set means every listed service fails to start. The core still
// reaches running, and Init still reports -100.
TEST_F(CoreNetTest, ListOfComponentsNotBuiltFailsThenReleaseAllowsInit) {
  ums_.SetScript(Answer(AllKindsList(), kToken));
  EXPECT_EQ(IOZMApi::Init(&spi_, MakeCfg()), -100);
  EXPECT_EQ(spi_.LevelOf("Init | all auth service init fail"), wug::log::kError);
  EXPECT_TRUE(spi_.HasLine("wjp | tcp service is not available in this build."));
  EXPECT_TRUE(spi_.HasLine("Init TCP | Wjs tcp auth service init fail"));
  EXPECT_TRUE(WaitForState(Impl::kStateRunning));
  EXPECT_EQ(IOZMApi::Init(&spi_, MakeCfg()), -99);

  // The summary reached the application, before the start tried any service.
  const auto logons = spi_.logons();
  ASSERT_EQ(logons.size(), 1u);
  // From UnionType [1, 2, 23, 40], push and replay get only "1|2" while query gets all four. The
  // factor "style:value{pe;pb}" is expanded into one entry per name, sorted, giving the :pb entry
  // before :pe.
  EXPECT_STREQ(logons[0].push_permission, "1|2");
  EXPECT_STREQ(logons[0].query_permission, "1|2|23|40");
  EXPECT_STREQ(logons[0].replay_permission, "1|2");
  EXPECT_EQ(logons[0].factor_permission,
            (std::vector<std::string>{"style:value:pb", "style:value:pe"}));

  ozm::wjp::Req30AvgVolume avg{};
  // With no component built, a query fails with -100 both while running and after Release. The
  // null callback object is never reached.
  EXPECT_EQ(IOZMApi::Query30AvgVolume(nullptr, avg), -100);

  IOZMApi::Release();
  EXPECT_EQ(IOZMApi::Query30AvgVolume(nullptr, avg), -100);
  EXPECT_EQ(IOZMApi::Init(&spi_, MakeCfg()), -100);
  EXPECT_EQ(ums_.Requests().size(), 2u);
  // The recorder is not cleared between the two Inits. That is why each attempt's failure line
  // adds to the count.
  EXPECT_EQ(spi_.CountLine("Init | all auth service init fail"), 2u);
}

TEST_F(CoreNetTest, SecretsStayOutOfTheLog) {
  ums_.SetScript(Answer(AllKindsList(), kToken));
  IOZMApi::Init(&spi_, MakeCfg());
  IOZMApi::Release();

  bool token_line = false;
  for (const auto& line : spi_.lines()) {
    // No log line may carry the token, the account password, the service's username or password,
    // or the factor text from the service list.
    EXPECT_EQ(line.text.find(kToken), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find(kPassword), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find("svc-pass-1"), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find("svc-user"), std::string::npos) << line.text;
    EXPECT_EQ(line.text.find("style:value"), std::string::npos) << line.text;
    // rfind(prefix, 0) == 0 tests that the line starts with the prefix. The service-info line must
    // exist with the token masked and the JSON re-printed with a space after each colon.
    if (line.text.rfind("OnGetServiceInfo | token: <hidden>, service_info: <{", 0) == 0) {
      token_line = true;
      EXPECT_NE(line.text.find("\"ChannelMode\": \"TCP\""), std::string::npos);
    }
  }
  EXPECT_TRUE(token_line);

  // The daily log file under HOME got the same lines.
  const char* date_pattern = "log_WJP_";
  std::string file_text;
  for (const auto& entry : std::filesystem::directory_iterator(home_ + "/wjp_log")) {
    if (entry.path().filename().string().rfind(date_pattern, 0) != 0) continue;
    std::ifstream in(entry.path());
    std::stringstream content;
    content << in.rdbuf();
    file_text += content.str();
  }
  EXPECT_NE(file_text.find("OnGetServiceInfo | token: <hidden>"), std::string::npos);
  EXPECT_EQ(file_text.find(kToken), std::string::npos);
}

TEST_F(CoreNetTest, StartsTheListedServicesAfterTheSummary) {
  UseFakes();
  ums_.SetScript(Answer(AllKindsList(), kToken));
  EXPECT_EQ(IOZMApi::Init(&spi_, MakeCfg()), 0);
  EXPECT_EQ(spi_.LevelOf("Check Init | Success to init"), wug::log::kInfo);
  // "OnLogon" is journaled by the recording callback object, so its place first shows the summary
  // reached the application before any service Init. History receives the token, and the query
  // Init carries "query" and 1000.
  EXPECT_EQ(journal_.entries(),
            (std::vector<std::string>{"OnLogon", "push.Init:1", "query.Init:query:1000",
                                      std::string("history.Init:") + kToken, "securities.Init:1"}));
  EXPECT_EQ(Core().started_services(), 3);
  EXPECT_EQ(Core().GetToken(), kToken);
  EXPECT_EQ(spi_.CountEvent(1), 1u);
  // The UMS link is not kept for these channel modes.
  EXPECT_TRUE(spi_.WaitForLine("UMS Return Event | event msg = OBX/WJP client has stopped"));
}

TEST_F(CoreNetTest, ServiceListWhileRunningRestartsEveryService) {
  UseFakes();
  ums_.SetScript(Answer(AllKindsList(), kToken));
  ASSERT_EQ(IOZMApi::Init(&spi_, MakeCfg()), 0);
  ASSERT_TRUE(WaitForState(Impl::kStateRunning));

  // While the old services stop, requests find no component and no lock of
  // the core is held: a request made from inside the release returns.
  auto request_during_release = std::make_shared<std::atomic<int>>(0);
  // The callback stays in place until the fixture is torn down. It runs on the core's thread
  // inside the push release, and the callback object is static so it outlives the lambda. If the
  // request waited for the core, the restart would hang instead of storing -100.
  script_.on_push_release = [request_during_release] {
    static ozm::wjp::IKlineSpi kline_spi;
    ozm::wjp::ReqKline req{};
    request_during_release->store(IOZMApi::QueryKline(&kline_spi, req));
  };
  journal_.Clear();
  // The new list names only a TCP service with token tk-2. After the restart, only push and
  // securities should be initialised again.
  ums_.SetScript(Answer(ServiceList("[1]", R"([{"ChannelMode":"TCP","Instance":[]}])"), "tk-2"));
  Core().SetRestartSerivceState();

  ASSERT_TRUE(spi_.WaitForLine("Check Restart | I will restart wjp client"));
  EXPECT_TRUE(ums_.WaitForRequests(2, kWait));
  const auto deadline = Clock::now() + kWait;
  // Both waits share one deadline: first for the push Init, then for the state to return to
  // running. Together they stay within kWait.
  while (journal_.Count("push.Init:1") == 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(Millis(5));
  }
  while (Core().state() != Impl::kStateRunning && Clock::now() < deadline) {
    std::this_thread::sleep_for(Millis(5));
  }
  // All four old components are released in this order before the new logon. Only the services
  // from the new list start again.
  EXPECT_EQ(journal_.entries(),
            (std::vector<std::string>{"push.Release", "query.Release", "history.Release",
                                      "securities.Release", "OnLogon", "push.Init:1",
                                      "securities.Init:1"}));
  EXPECT_EQ(request_during_release->load(), -100);
  // This line comes from the QueryKline made inside the push release, which found no query
  // component.
  EXPECT_TRUE(spi_.HasLine("wjp | tcp query instance is not created."));
  EXPECT_EQ(Core().GetToken(), "tk-2");
  EXPECT_TRUE(spi_.HasLine("Check Reset | Restart wjp client"));

  // Only from the running state: the second request finds the first one's
  // logon still waiting for its answer.
  spi_.Clear();
  ums_.SetScript(Silent());
  // Two back-to-back restart requests with UMS silent: the second arrives while the first one's
  // logon is unanswered, so only one restart line is logged. The third request counted is the
  // single restarted logon.
  Core().SetRestartSerivceState();
  Core().SetRestartSerivceState();
  EXPECT_TRUE(ums_.WaitForRequests(3, kWait));
  EXPECT_EQ(spi_.CountLine("Check Restart | I will restart wjp client"), 1u);
}

// The push channel usually logs on while the services are still starting; a
// logon answer asking for a new UMS logon then must not be lost.
TEST_F(CoreNetTest, RestartAskedForDuringTheStartIsTakenUpAfterIt) {
  UseFakes();
  ums_.SetScript(Answer(AllKindsList(), kToken));
  auto asked = std::make_shared<std::atomic<int>>(0);
  script_.on_history_init = [asked] {
    // fetch_add returns the previous count, so only the first history Init asks for a restart. The
    // one it triggers does not ask again.
    if (asked->fetch_add(1) == 0) Core().SetRestartSerivceState();
  };
  ASSERT_EQ(IOZMApi::Init(&spi_, MakeCfg()), 0);

  ASSERT_TRUE(spi_.WaitForLine("Check Restart | I will restart wjp client"));
  EXPECT_TRUE(ums_.WaitForRequests(2, kWait));
  ASSERT_TRUE(WaitForState(Impl::kStateRunning));
  // Cleared so that later history Inits, including those at release, no longer call into the core.
  script_.on_history_init = nullptr;
}

TEST_F(CoreNetTest, ServiceListArrivingWhileRunningRestartsTheServices) {
  UseFakes();
  ums_.SetScript(Answer(AllKindsList(), kToken));
  ASSERT_EQ(IOZMApi::Init(&spi_, MakeCfg()), 0);
  ASSERT_TRUE(WaitForState(Impl::kStateRunning));
  journal_.Clear();

  // The service list is fed to the core directly, as if UMS had sent it, with token tk-3 and only
  // a QTCP service. The query Init then carries "Instance" instead of "query", and securities gets
  // 0.
  Core().OnGetServiceInfo("tk-3", ServiceList("[2]", R"([{"ChannelMode":"QTCP","Instance":[]}])"));
  ASSERT_TRUE(WaitForState(Impl::kStateRunning));
  const auto deadline = Clock::now() + kWait;
  while (journal_.Count("securities.Init:0") == 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(Millis(1));
  }
  EXPECT_EQ(journal_.entries(),
            (std::vector<std::string>{"push.Release", "query.Release", "history.Release",
                                      "securities.Release", "OnLogon", "query.Init:Instance:1000",
                                      "securities.Init:0"}));
  EXPECT_EQ(Core().GetToken(), "tk-3");
  // The logged form shows how the list is re-printed: the UnionType number 2 appears as the string
  // "2", the empty Instance list as an empty string, and the AuthService Factor entry is dropped.
  EXPECT_TRUE(
      spi_.HasLine("OnGetServiceInfo | token: <hidden>, service_info: <{\n"
                   "    \"DataAuthority\": {\n"
                   "        \"UnionType\": [\n"
                   "            \"2\"\n"
                   "        ]\n"
                   "    },\n"
                   "    \"AuthService\": [\n"
                   "        {\n"
                   "            \"ChannelMode\": \"QTCP\",\n"
                   "            \"Instance\": \"\"\n"
                   "        }\n"
                   "    ]\n"
                   "}\n>"));
}

TEST_F(CoreNetTest, IndicatorsReachTheApplicationWhenTheMonitorIsOn) {
  UseFakes();
  ums_.SetScript(Answer(AllKindsList(), kToken));
  ozm::wjp::Cfg cfg = MakeCfg();
  cfg.enable_monitor = 1;
  // A 10 ms monitor period makes the first indicator report arrive within the wait. It is set back
  // to 1000 after Release.
  wug::Monitor::SetPeriodMilli(10);
  ASSERT_EQ(IOZMApi::Init(&spi_, cfg), 0);
  EXPECT_TRUE(spi_.WaitForLine("wjp | Monitor Init successful!"));
  ASSERT_TRUE(spi_.WaitForIndicator());
  const std::string report = spi_.indicators()[0];
  EXPECT_NE(report.find("\"tcp\": {"), std::string::npos) << report;
  EXPECT_NE(report.find("\"tcpQuery\": {"), std::string::npos) << report;
  IOZMApi::Release();
  wug::Monitor::SetPeriodMilli(1000);
  // A negative result shows the Release already unregistered the monitor object.
  EXPECT_LT(wug::Monitor::UnregisterObject("AppHandlerImpl", "WJP", "", ""), 0);
}

TEST_F(CoreNetTest, ReplayChannelIsAwaitedOnlyWhenAskedFor) {
  UseFakes();
  ums_.SetScript(Answer(AllKindsList(), kToken));
  // Signalling the channel event from inside the history Init is what lets the RTCP wait succeed.
  script_.on_history_init = [] { Impl::GetRef().SignalChannelEvent(); };
  EXPECT_EQ(IOZMApi::Init(&spi_, MakeCfg(ozm::wjp::kChannelModeRtcp)), 0);
  EXPECT_TRUE(spi_.HasLine("Check Init | RTCP channel init success."));
  IOZMApi::Release();

  script_.on_history_init = nullptr;
  // Without RTCP in the mode, Init does not wait for the replay channel, even though nothing
  // signals it now.
  EXPECT_EQ(IOZMApi::Init(&spi_, MakeCfg(ozm::wjp::kChannelModeTcp)), 0);
  EXPECT_FALSE(spi_.HasLine("Check Init | RTCP channel init timeout."));
  IOZMApi::Release();

  // The replay channel's wait is what times out here, not the logon before
  // it: the wait is shortened only once the services start, just before
  // Init waits for the channel.
  ozm::common::ScopedTimeScale restore_set_up(1.0, ozm::common::DurationKind::kSetUp);
  script_.on_history_init = [] {
    ozm::common::SetTimeScaleForTesting(0.01, ozm::common::DurationKind::kSetUp);
  };
  EXPECT_EQ(IOZMApi::Init(&spi_, MakeCfg(ozm::wjp::kChannelModeRtcp)), -100);
  script_.on_history_init = nullptr;
  EXPECT_EQ(spi_.LevelOf("Check Init | RTCP channel init timeout."), wug::log::kError);
  // That Init released the client itself.
  EXPECT_EQ(Core().state(), Impl::kStateReleased);
  // One history release for each of the three Inits: two from the explicit Release calls and one
  // from the failed Init releasing itself.
  EXPECT_EQ(journal_.Count("history.Release"), 3u);
}

TEST_F(CoreNetTest, UmsCallbacksBecomeLogLinesAndEvents) {
  ums_.SetScript(Answer(AllKindsList(), kToken));
  IOZMApi::Init(&spi_, MakeCfg());
  // The UMS client has stopped; what follows comes only from the calls below.
  ASSERT_TRUE(spi_.WaitForLine("UMS Return Event | event msg = OBX/WJP client has stopped"));
  spi_.Clear();

  // Each case pairs a UMS event code with the single log line and level it must produce, and with
  // the event the application should see. An event_level of 0 means no event at all.
  struct Case {
    uint32_t code;
    int32_t level;
    std::string line;
    uint32_t event_level;  // 0: no event
    uint32_t event_code;
    std::string event_text;
  };
  // Only codes 0, 1 and 3 become application events. Code 9 is outside the known codes and is
  // logged with its number.
  const Case cases[] = {
      {0, 4, "UMS Connect Failed | msg = t0", 3, 2, "Connect ums failed"},
      {1, 4, "UMS Check Heartbeat Timeout | msg = t1", 3, 5, "Heartbeat timeout"},
      {2, 2, "UMS Begin To Connect | t2", 0, 0, ""},
      {3, 2, "UMS Connnect Successfully | msg = t3", 1, 1, "Connect ums successfully"},
      {4, 2, "UMS Return Event | event msg = t4", 0, 0, ""},
      {5, 2, "UMS Return Event | event msg = t5", 0, 0, ""},
      {6, 4, "UMS Return Event | event msg = t6", 0, 0, ""},
      {7, 4, "UMS AllConnect Failed | event msg = t7", 0, 0, ""},
      {9, 4, "UMS Return Event | Unknow event, code = 9, event msg = t9", 0, 0, ""},
  };
  for (const Case& c : cases) {
    spi_.Clear();
    Core().OnEvent(c.code, "t" + std::to_string(c.code));
    const auto lines = spi_.lines();
    ASSERT_EQ(lines.size(), 1u) << c.code;
    EXPECT_EQ(lines[0].level, c.level) << c.code;
    EXPECT_EQ(lines[0].text, c.line) << c.code;
    const auto events = spi_.events();
    if (c.event_level == 0) {
      EXPECT_TRUE(events.empty()) << c.code;
    } else {
      ASSERT_EQ(events.size(), 1u) << c.code;
      EXPECT_EQ(events[0].level, c.event_level);
      EXPECT_EQ(events[0].code, c.event_code);
      EXPECT_EQ(events[0].text, c.event_text);
    }
  }

  // UMS log level names map to the core's numeric levels. Every message comes out as one "UMS Log"
  // line with the text wrapped in angle brackets.
  const struct {
    const char* level;
    int32_t expected;
  } log_levels[] = {{"Info", 2}, {"Error", 4}, {"Warn", 3}, {"Trace", 1}};
  for (const auto& l : log_levels) {
    spi_.Clear();
    Core().OnLog(l.level, "hello");
    ASSERT_EQ(spi_.lines().size(), 1u) << l.level;
    EXPECT_EQ(spi_.lines()[0].level, l.expected) << l.level;
    EXPECT_EQ(spi_.lines()[0].text, "UMS Log | ums msg: <hello>");
  }
}

TEST_F(CoreNetTest, DeliveryCausedInsideACallbackDoesNotDeadlock) {
  ums_.SetScript(Answer(AllKindsList(), kToken));
  auto nested_logs = std::make_shared<std::atomic<int>>(0);
  // Up to three lines are logged from inside OnLog. The "nested" check would stop recursion if one
  // of them were delivered. None may be delivered, and the call must still return.
  spi_.on_log = [nested_logs](const std::string& line) {
    if (line.find("nested") != std::string::npos) return;
    if (nested_logs->fetch_add(1) < 3) {
      wug::log::Dispatch(wug::log::kError, 1, "App", "OnLog", 1, "App", "nested line");
    }
  };
  // Every event other than 99 raises event 99 from inside the callback. The test passes if Init
  // and Release finish and event 99 is never recorded.
  spi_.on_event = [](uint32_t code) {
    if (code != 99) Impl::GetRef().OnEvent(1, 99, "nested event");
  };
  IOZMApi::Init(&spi_, MakeCfg());
  IOZMApi::Release();
  EXPECT_GE(nested_logs->load(), 3);
  EXPECT_GE(spi_.events().size(), 1u);
  EXPECT_EQ(spi_.CountLine("App | nested line"), 0u);
  EXPECT_EQ(spi_.CountEvent(99), 0u);
}

TEST_F(CoreNetTest, ReleaseForgetsTheCallbackObject) {
  auto spi = std::make_unique<RecordingSpi>();
  ums_.SetScript(Answer(AllKindsList(), kToken));
  IOZMApi::Init(spi.get(), MakeCfg());
  // While the core is initialised, it is the global logger. Release must reset that to null.
  EXPECT_EQ(wug::log::g_logger->load(), &Core());
  IOZMApi::Release();
  EXPECT_EQ(wug::log::g_logger->load(), nullptr);
  EXPECT_TRUE(spi->HasLine("Release | Release wjp successfully"));
  const size_t lines = spi->lines().size();
  spi.reset();
  // Neither reaches the deleted object (the sanitizer would say so).
  Core().Log(wug::log::kError, 1, "Impl", "Test", 1, "After", "release");
  Core().OnEvent(3, 2, "after release");
  EXPECT_GT(lines, 0u);
}

}  // namespace
}  // namespace core_net_test
