/*
 * Drives IndicatorCollect over a session connected to a test gateway and reads each report the
 * gateway receives as a ReqIndicator JSON document. The checks cover the envelope and base
 * information, the limit of one report per kind per interval, logon episodes, periodic failure
 * summaries with their closing repeat, and the bounded queue of reports held while the link is
 * down. The fixture logs in, sets token "tok" and parses every frame except the "fence" frames.
 * ExpectNoMoreThan sends a fence through the same link after the reports, so its arrival shows
 * that no further report was on the way.
 */
#include "internet/core/indicator_collect.h"

#include <fnmatch.h>
#include <rapidjson/document.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/time_scale.h"
#include "internet/wss/wss_fixture.h"

namespace wss_test {
namespace {

using ozm::tevn::IndicatorCollect;
using ozm::tevn::Session;

struct Report {
  std::string raw;
  std::string type;
  std::string base_info;
  std::string msg;
};

// Any local time text, in a pattern of Like.
const std::string kTime = "[0-9]*[0-9]";

// Shell-style match: "*" any run of characters, "\\[" a literal bracket.
bool Like(const std::string& text, const std::string& pattern) {
  // Flags 0, so "*" matches any run of characters and brackets form character sets unless escaped.
  return fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
}

class IndicatorCollectTest : public GatewayTest {
 protected:
  void SetUp() override {
    GatewayTest::SetUp();
    ozm::tevn::Cfg cfg;
    std::strcpy(cfg.server_vip, "127.0.0.1");
    cfg.port = port_;
    std::strcpy(cfg.username, "user1");
    std::strcpy(cfg.password, "pw");
    // ReConnect with the recording handler opens the link, and SetToken supplies the token that
    // the report headers and base info carry.
    ASSERT_TRUE(session_->Init(cfg, home_.CaFile()));
    ASSERT_TRUE(session_->ReConnect(handler_, true));
    session_->SetToken("tok");
  }
  void TearDown() override {
    // The reporter is released before the session it sends on.
    indicator_.Release();
    session_->Release("done");
  }

  // Every report the gateway got so far, parsed.
  std::vector<Report> Reports() {
    std::vector<Report> out;
    for (const auto& frame : gateway_.Messages()) {
      if (frame.bytes == "fence") continue;
      rapidjson::Document doc;
      doc.Parse(frame.bytes.data(), frame.bytes.size());
      EXPECT_TRUE(doc.IsObject()) << frame.bytes;
      if (!doc.IsObject()) continue;
      const auto& params = doc["params"];
      out.push_back(Report{frame.bytes, params["type"].GetString(), params["base_info"].GetString(),
                           params["msg"].GetString()});
    }
    return out;
  }
  // Waits for `n` reports in all.
  std::vector<Report> WaitReports(size_t n) {
    // Fence frames count among the gateway's messages, so every fence sent so far is added to n.
    EXPECT_TRUE(gateway_.WaitForMessages(n + fences_, 30s));
    return Reports();
  }
  // Nothing more arrives: a round trip through the link after `n` reports.
  void ExpectNoMoreThan(size_t n) {
    ASSERT_TRUE(session_->SendMsg("fence"));
    fences_ += 1;
    ASSERT_TRUE(gateway_.WaitForMessages(n + fences_, 30s));
    const auto frames = gateway_.Messages();
    // Exactly n reports plus the fences, with a fence last, means nothing arrived after the fence
    // either.
    EXPECT_EQ(frames.size(), n + fences_);
    EXPECT_EQ(frames.back().bytes, "fence");
  }

  std::shared_ptr<Session> session_ = std::make_shared<Session>();
  std::shared_ptr<RecordingHandler> handler_ = std::make_shared<RecordingHandler>();
  // Declared after session_, so session_ is already built when the reporter takes it.
  IndicatorCollect indicator_{session_};
  size_t fences_ = 0;
};

TEST_F(IndicatorCollectTest, ReportEnvelopeAndBaseInformation) {
  ozm::tevn::HideCfg cfg;
  cfg.max_query_number = 12;
  cfg.query_parse_number = 3;
  ASSERT_TRUE(indicator_.Init(cfg));
  // A second Init also succeeds, and code 21203 is still logged only once.
  ASSERT_TRUE(indicator_.Init(cfg));
  EXPECT_EQ(log_.WithCode(21203).size(), 1u);
  indicator_.SendQueryReleaseInfo();
  indicator_.SendQueueInfo(819200, 1, "PushQueue");
  const auto reports = WaitReports(2);

  // Every report's base info starts with the user, the version string, this process id and the MAC
  // address.
  const std::string base = "user:<user1>,version:<V4.2.0.230121-rc3.5-QOVU>,process_id:<" +
                           std::to_string(getpid()) + ">,mac_address:<*>,";
  // Only the query report adds max_query_number and query_parse_number from the Init settings.
  EXPECT_EQ(reports[0].type, "query");
  EXPECT_TRUE(Like(reports[0].base_info, (base +
                                          "max_query_number:<12>,query_parse_number:<3>,"
                                          "token:<tok>,send_time:<" +
                                          kTime + ">")))
      << reports[0].base_info;
  EXPECT_TRUE(
      Like(reports[0].msg, ("Query connect is free, <" + kTime + "> start initiative exit")))
      << reports[0].msg;
  // Reports carry id 0 and put the token and user in the header, in the order shown.
  EXPECT_EQ(reports[0].raw.rfind(R"({"headers":{"id":0,"token":"tok","userName":"user1"},)"
                                 R"("method":"ReqIndicator","params":{"type":"query","base_info":)",
                                 0),
            0u)
      << reports[0].raw;

  EXPECT_EQ(reports[1].type, "push");
  EXPECT_TRUE(Like(reports[1].base_info, (base + "token:<tok>,send_time:<" + kTime + ">")))
      << reports[1].base_info;
  EXPECT_TRUE(Like(reports[1].msg,
                   ("PushQueue id:<1> is full, queue_size:<819200>,happen_time:<" + kTime + ">")))
      << reports[1].msg;
  // The loopback's all-zero address is never listed.
  EXPECT_EQ(reports[1].base_info.find("00:00:00:00:00:00"), std::string::npos);

  EXPECT_TRUE(indicator_.Release());
  EXPECT_EQ(log_.WithCode(21204).size(), 1u);
  // A second Release still returns true and logs code 21204 no more.
  EXPECT_TRUE(indicator_.Release());
  EXPECT_EQ(log_.WithCode(21204).size(), 1u);
}

// At most one report per kind within the interval (strictly more than it
// must pass); the release report is never held back; the two links share
// one connect-report time.
TEST_F(IndicatorCollectTest, EventReportsFollowTheirRateRules) {
  // Four reports are expected: the second queue report falls inside the interval, T1 shares the
  // connect time that T0 just used, and both release reports go out.
  indicator_.SendQueueInfo(1, 2, "PushQueue");
  indicator_.SendQueueInfo(1, 2, "PushQueue");
  indicator_.SendConnectInfo("T0", true);
  indicator_.SendConnectInfo("T1", false);
  indicator_.SendQueryReleaseInfo();
  indicator_.SendQueryReleaseInfo();
  ExpectNoMoreThan(4);
  auto reports = Reports();
  EXPECT_TRUE(Like(reports[1].msg, ("Push connectthrough time:\\[T0," + kTime + "\\]")))
      << reports[1].msg;
  EXPECT_EQ(reports[1].type, "push");

  // Once the (shortened) interval has passed, each kind goes again.
  ozm::common::ScopedTimeScale fast(0.001);
  std::this_thread::sleep_for(10ms);
  indicator_.SendQueueInfo(1, 2, "PushQueue");
  indicator_.SendConnectInfo("T2", false);
  reports = WaitReports(6);
  ASSERT_EQ(reports.size(), 6u);
  // The connect report from false goes out as type "query", and the push one from true goes out as
  // type "push".
  EXPECT_EQ(reports[5].type, "query");
  EXPECT_TRUE(Like(reports[5].msg, ("Query connectthrough time:\\[T2," + kTime + "\\]")))
      << reports[5].msg;
}

TEST_F(IndicatorCollectTest, LogonReportNeedsAnEpisode) {
  // With no logon time set yet, nothing is sent.
  indicator_.SendLogonInfo();  // No logon yet.
  session_->SetLogonTime("T9");
  session_->SetLogonId(1);
  // Two logon ids make the count read <2>.
  session_->SetLogonId(2);
  indicator_.SendLogonInfo();
  const auto reports = WaitReports(1);
  EXPECT_TRUE(Like(reports[0].msg,
                   ("Push logon through time:\\[T9," + kTime + "\\],accumulate logon <2> times")))
      << reports[0].msg;
  // A successful logon ends the episode: nothing to report then.
  ozm::common::ScopedTimeScale fast(0.001);
  std::this_thread::sleep_for(10ms);
  // With the status at logon, SendLogonInfo finds no episode and sends nothing.
  session_->SetStatus(ozm::tevn::kSessionLogon);
  indicator_.SendLogonInfo();
  ExpectNoMoreThan(1);
}

TEST_F(IndicatorCollectTest, FailureSummariesAndTheirClosingRepeat) {
  indicator_.AddQueryTotal();
  indicator_.AddQueryRecoverySmallpack();
  indicator_.AddQueryRecoverySmallpackNumber(3);
  // Only the first failure sends a summary (failed <1>); the other four fall inside the interval
  // and only add to the counters.
  for (int i = 0; i < 5; ++i) indicator_.AddQueryFailed();
  indicator_.HandleTask();  // Not due yet: 9000 ms have not passed.
  ExpectNoMoreThan(1);
  const std::string query_summary =
      "QueryIndicator: total_request:<1>,success_request:<0>,failed_request:<{F}>,"
      "empty_request:<0>,timeout_request:<0>,overlimit_request:<0>,"
      "recovery_bigpack_request:<0>,recovery_smallpack_request:<1>,"
      "recovery_smallpack_request:<3>,lost_pack_num:<0>,receive_successpack_num:<0>";
  auto with = [](std::string text, const std::string& failed) {
    return text.replace(text.find("{F}"), 3, failed);
  };
  auto reports = Reports();
  EXPECT_EQ(reports[0].type, "query");
  EXPECT_EQ(reports[0].msg, with(query_summary, "1"));

  indicator_.AddCodelistTotal();
  indicator_.AddCodelistFailed();
  indicator_.AddPushLostNumber("MDHKTVCM_lost");
  // The first codelist failure and the first push loss each send their own summary at once.
  reports = WaitReports(3);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[1].msg,
            "CodelistIndicator: total_request:<1>,success_request:<0>,failed_request:<1>,"
            "empty_request:<0>,timeout_request:<0>");
  EXPECT_EQ(reports[2].msg,
            "SubscribeIndicator: subscribe_total_request:<0>,unsubscribe_total_request:<0>,"
            "subscribe_success_request:<0>,unsubscribe_success_request:<0>,MDHKTVCM_lost:<1>");

  ozm::common::ScopedTimeScale fast(0.001);
  std::this_thread::sleep_for(20ms);
  // After the interval the second loss goes out at once with the count at <2>.
  indicator_.AddPushLostNumber("MDHKTVCM_lost");
  reports = WaitReports(4);
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[3].msg,
            "SubscribeIndicator: subscribe_total_request:<0>,unsubscribe_total_request:<0>,"
            "subscribe_success_request:<0>,unsubscribe_success_request:<0>,MDHKTVCM_lost:<2>");
  // Every kind due and past its 9 (scaled) ms: one closing summary each,
  // with the counters as they are now, then nothing more.
  std::this_thread::sleep_for(20ms);
  // Every kind that had reported is now due, so the task sends one closing summary per kind with
  // its current counters: codelist, subscribe, then query with failed <5>.
  indicator_.HandleTask();
  reports = WaitReports(7);
  ASSERT_EQ(reports.size(), 7u);
  EXPECT_EQ(reports[4].msg, reports[1].msg);
  EXPECT_EQ(reports[5].msg, reports[3].msg);
  EXPECT_EQ(reports[6].msg, with(query_summary, "5"));
  // A further task finds nothing due.
  indicator_.HandleTask();
  ExpectNoMoreThan(7);
}

// Reports that cannot go wait, in order, and go with the next task once the
// link is back; at most 1000 wait, and none once the link exited.
TEST_F(IndicatorCollectTest, UnsentReportsWaitInOrderBounded) {
  session_->SetStatus(ozm::tevn::kSessionDisconnected);
  // 1003 reports while disconnected. The queue keeps 1000 and drops the three oldest, r0 to r2.
  for (int i = 0; i < 1003; ++i) indicator_.SendIndicator("r" + std::to_string(i), true);
  EXPECT_EQ(indicator_.PendingCount(), IndicatorCollect::kMaxPendingMessages);
  // A task while disconnected keeps the queue as it is.
  indicator_.HandleTask();
  EXPECT_EQ(indicator_.PendingCount(), IndicatorCollect::kMaxPendingMessages);

  session_->SetStatus(ozm::tevn::kSessionConnected);
  // Once connected, one task sends the whole queue oldest first, from r3 to r1002.
  indicator_.HandleTask();
  EXPECT_EQ(indicator_.PendingCount(), 0u);
  const auto reports = WaitReports(1000);
  ASSERT_EQ(reports.size(), 1000u);
  EXPECT_EQ(reports.front().msg, "r3");  // The three oldest went.
  EXPECT_EQ(reports.back().msg, "r1002");
  for (size_t i = 0; i < reports.size(); ++i)
    EXPECT_EQ(reports[i].msg, "r" + std::to_string(i + 3));

  session_->SetStatus(ozm::tevn::kSessionDisconnected);
  // A report with false as its second argument is queued as well while disconnected.
  indicator_.SendIndicator("kept", false);
  EXPECT_EQ(indicator_.PendingCount(), 1u);
  session_->SetStatus(ozm::tevn::kSessionExit);
  // After exit, the task empties the queue, and later reports are not queued at all.
  indicator_.HandleTask();
  EXPECT_EQ(indicator_.PendingCount(), 0u);
  indicator_.SendIndicator("after exit", false);
  EXPECT_EQ(indicator_.PendingCount(), 0u);
}

}  // namespace
}  // namespace wss_test
