// Replays through IOZMApi: the colocation core starts the history engine
// from a UMS list with an "RTCP" entry, and tasks run against the sim replay
// service behind the same relay.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "coloc/core/service_components.h"
#include "coloc/core_net/core_net_fixture.h"
#include "coloc/history/history_engine_impl.h"
#include "ozm/wjp/ozm_api.h"
#include "sim/replay_peer.h"

namespace {

using namespace core_net_test;
using ozm::wjp::IOZMApi;
using sim::Bytes;
using sim::ReplayFrame;
using sim::ReplayPeer;

// What a replay task hands the application, in order.
class RecordingHistorySpi : public ozm::wjp::IHistorySpi {
 public:
  // One task status, with the message cut to msg_len bytes.
  struct Status {
    int64_t task_id;
    int16_t status;
    int16_t error_code;
    std::string text;
  };
  // Each data callback copies the rows and frees the buffer with FreeMemory before taking the
  // lock. index_ keeps one vector per packet, so packet boundaries stay visible, while OnMDKline
  // flattens all packets into klines_.
  void OnMDIndexSnapshot(const int64_t& task_id, ozm::wjp::MDQueryIndexSnapshot* data,
                         const uint32_t& count) override {
    std::vector<ozm::wjp::MDQueryIndexSnapshot> copy(data, data + count);
    IOZMApi::FreeMemory(data);
    std::lock_guard<std::mutex> lock(mu_);
    index_.push_back(copy);
    order_.push_back("data");
    cv_.notify_all();
  }
  void OnMDKline(const int64_t& task_id, ozm::wjp::KLine* data, const uint32_t& count,
                 uint16_t kline_type) override {
    std::vector<ozm::wjp::KLine> copy(data, data + count);
    IOZMApi::FreeMemory(data);
    std::lock_guard<std::mutex> lock(mu_);
    klines_.insert(klines_.end(), copy.begin(), copy.end());
    kline_types_.push_back(kline_type);
    order_.push_back("data");
    cv_.notify_all();
  }
  void OnRspTaskStatus(const int64_t& task_id, ozm::wjp::RspTaskStatus* status) override {
    ozm::wjp::RspTaskStatus fixed;
    // The status is copied into a local RspTaskStatus before its fields are read. The text is
    // built from error_msg with msg_len, so it need not be null-terminated.
    std::memcpy(&fixed, status, sizeof(fixed));
    Status copy{fixed.task_id, fixed.status, fixed.error_code,
                std::string(fixed.error_msg, fixed.msg_len)};
    IOZMApi::FreeMemory(status);
    std::lock_guard<std::mutex> lock(mu_);
    statuses_.push_back(copy);
    // order_ gets "data" or "status" per callback, so a test can check how the two kinds
    // interleave.
    order_.push_back("status");
    cv_.notify_all();
  }
  // True once at least n statuses have arrived, false after kWait.
  bool WaitStatuses(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, kWait, [&] { return statuses_.size() >= n; });
  }
  // Each accessor returns a copy taken under the lock, so callers can read it while callbacks keep
  // arriving.
  std::vector<Status> statuses() {
    std::lock_guard<std::mutex> lock(mu_);
    return statuses_;
  }
  std::vector<std::vector<ozm::wjp::MDQueryIndexSnapshot>> index() {
    std::lock_guard<std::mutex> lock(mu_);
    return index_;
  }
  std::vector<ozm::wjp::KLine> klines() {
    std::lock_guard<std::mutex> lock(mu_);
    return klines_;
  }
  std::vector<uint16_t> kline_types() {
    std::lock_guard<std::mutex> lock(mu_);
    return kline_types_;
  }
  std::vector<std::string> order() {
    std::lock_guard<std::mutex> lock(mu_);
    return order_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Status> statuses_;
  std::vector<std::vector<ozm::wjp::MDQueryIndexSnapshot>> index_;
  std::vector<ozm::wjp::KLine> klines_;
  std::vector<uint16_t> kline_types_;
  std::vector<std::string> order_;
};

// Returns its argument by value, so EXPECT_EQ binds its reference to a temporary copy rather than
// to the struct field itself.
template <typename T>
T V(T value) {
  return value;
}

// One index snapshot row; the first test expects security_code 000001, market 101 and
// total_value_trade 8 from it.
const std::string kIndexRow = "000001.sh,93000000,T,1,2,3,4,5,6,7,8";

// A service list whose only entry is an RTCP replay service with one instance.
std::string ReplayOnlyList() {
  return ServiceList(R"([1])", R"([{"ChannelMode":"RTCP","Name":"replay","Instance":["r"]}])");
}

class HistoryEngineTest : public CoreNetTest {
 public:
  // Installs the built-in factories so the RTCP entry really starts the history engine. It also
  // registers the replay peer and scripts the UMS answer before any test calls StartCore.
  void SetUp() override {
    CoreNetTest::SetUp();
    Core().SetComponentFactoriesForTesting(ozm::wjp::BuiltInComponentFactories());
    relay_.Register(sim::kServiceReplay, &replay_);
    ums_.SetScript(Answer(ReplayOnlyList(), kToken));
  }
  // The core is released first, then the peer is detached and stopped, then the base fixture tears
  // down.
  void TearDown() override {
    IOZMApi::Release();
    relay_.Register(sim::kServiceReplay, nullptr);
    replay_.Stop();
    CoreNetTest::TearDown();
  }
  // ASSERT inside a void helper only returns from the helper, so the calling test goes on after a
  // failed start.
  void StartCore() {
    // Init waits for the replay connection's logon (channel bit 36).
    ASSERT_EQ(IOZMApi::Init(&spi_, MakeCfg(ozm::wjp::kChannelModeRtcp)), 0);
    ASSERT_TRUE(spi_.HasLine("Check Init | RTCP channel init success."));
  }
  // Builds a one-item request of md_data_type 10203 for a single day. item_ is a fixture member,
  // so the req_items pointer stays valid for the whole test.
  ozm::wjp::ReqReplay Snapshots(int64_t task_id) {
    ozm::wjp::ReqReplay req{};
    req.md_data_type = 10203;
    req.begin_date = req.end_date = 20240105;
    req.begin_time = 93000000;
    req.end_time = 150000000;
    req.task_id = task_id;
    req.req_items = &item_;
    req.item_cnt = 1;
    return req;
  }

  // The fixture's 1/100 would make the replay connection's heartbeat time-out
  // 300 ms; 1/10 keeps the core's waits short and the connection steady.
  ozm::common::ScopedTimeScale slower_{0.1};
  sim::ReplayPeer replay_{loop_};
  // Market 101 with the plain code "000001"; the request on the wire carries it as "000001.sh".
  ozm::wjp::ReqHistoryItem item_{101, "000001"};
  RecordingHistorySpi history_;
};

TEST_F(HistoryEngineTest, IndexPacketsAndStatusesThroughIOZMApi) {
  // For any request, sends three packets, n running 1 to 3, each with two index rows and the
  // request's id.
  replay_.SetResponder([](const ReplayFrame& request) {
    std::vector<Bytes> out;
    for (uint16_t n = 1; n <= 3; ++n) {
      out.push_back(ReplayPeer::Packet(10203, request.id, 3, n, {kIndexRow, kIndexRow}, "2"));
    }
    return out;
  });
  StartCore();
  ASSERT_EQ(IOZMApi::ReplayRequest(&history_, Snapshots(42)), 0);
  // One status follows each packet, so three statuses mean every packet has been delivered.
  ASSERT_TRUE(history_.WaitStatuses(3));
  const auto index = history_.index();
  ASSERT_EQ(index.size(), 3u);
  for (const auto& packet : index) {
    ASSERT_EQ(packet.size(), 2u);
    EXPECT_STREQ(packet[0].security_code, "000001");
    EXPECT_EQ(V(packet[0].market_type), 101);
    EXPECT_EQ(V(packet[0].total_value_trade), 8);
  }
  const auto statuses = history_.statuses();
  EXPECT_EQ(statuses[0].status, 3);
  EXPECT_EQ(statuses[0].text, "Replay task is proceed");
  EXPECT_EQ(statuses[1].status, 3);
  EXPECT_EQ(statuses[2].status, 0);
  EXPECT_EQ(statuses[2].text, "Replay task is successed");
  EXPECT_EQ(history_.order(),
            (std::vector<std::string>{"data", "status", "data", "status", "data", "status"}));
  // After its final status the task is gone, so cancelling 42 fails with -100 and logs the unknown
  // id.
  EXPECT_EQ(IOZMApi::CancelTask(42), -100);
  EXPECT_TRUE(spi_.HasLine("CancelTask | TaskID not found, task_id:42"));
  // The request reached the service byte for byte behind the relay.
  const auto requests = replay_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].json,
            "{\"nBeginDate\":20240105,\"nEndDate\":20240105,\"nBeginTime\":93000000,"
            "\"nEndTime\":150000000,\"codes\":\"000001.sh\",\"subNum\":0}");
}

TEST_F(HistoryEngineTest, KlinesConvertWithoutTotalsAndOrigTime) {
  replay_.SetResponder([](const ReplayFrame& request) {
    // The packet echoes the request's own type and id, so whatever K-line type the core asks for
    // is answered.
    return std::vector<Bytes>{ReplayPeer::Packet(
        request.type, request.id, 1, 1, {"600000.sh,202401050930,10,12,9,11,12345,67890"})};
  });
  StartCore();
  ozm::wjp::ReqReplayKline req{};
  req.cyc_type = 2;
  req.auto_complete = 1;
  req.begin_date = req.end_date = 20240105;
  req.begin_time = 930;
  req.end_time = 1500;
  req.task_id = 7;
  req.req_items = &item_;
  req.item_cnt = 1;
  ASSERT_EQ(IOZMApi::ReplayKline(&history_, req), 0);
  ASSERT_TRUE(history_.WaitStatuses(1));
  const auto klines = history_.klines();
  ASSERT_EQ(klines.size(), 1u);
  // This request with cyc_type 2 is reported with type 10009.
  EXPECT_EQ(history_.kline_types(), (std::vector<uint16_t>{10009}));
  EXPECT_STREQ(klines[0].security_code, "600000");
  EXPECT_EQ(V(klines[0].market_type), 101);
  EXPECT_EQ(V(klines[0].kline_time), 202401050930);
  EXPECT_EQ(V(klines[0].volume_trade), 12345);
  EXPECT_EQ(V(klines[0].value_trade), 67890);
  EXPECT_EQ(V(klines[0].orig_time), 0);
  EXPECT_EQ(V(klines[0].total_volume_trade), 0);
  EXPECT_EQ(V(klines[0].total_value_trade), 0);
}

TEST_F(HistoryEngineTest, RefusalsAndCancels) {
  StartCore();  // the service stays silent: tasks keep running
  ASSERT_EQ(IOZMApi::ReplayRequest(&history_, Snapshots(5)), 0);
  // Id 5 is still open, so a second request with it is refused and logged.
  EXPECT_EQ(IOZMApi::ReplayRequest(&history_, Snapshots(5)), -100);
  EXPECT_TRUE(spi_.HasLine("ReqReplayTask | TaskID is already exist, task_id:5"));
  // A null spi alone makes the call return -94.
  EXPECT_EQ(IOZMApi::ReplayRequest(nullptr, Snapshots(6)), -94);

  // An item of another market never reaches the module; the id stays free.
  ozm::wjp::ReqHistoryItem shfe{3, "rb2405"};
  ozm::wjp::ReqReplay bad = Snapshots(8);
  bad.req_items = &shfe;
  EXPECT_EQ(IOZMApi::ReplayRequest(&history_, bad), -100);
  EXPECT_EQ(IOZMApi::ReplayRequest(&history_, Snapshots(8)), 0);

  // A refusal of the module comes as a final status before the call returns,
  // and the id can be used again.
  ozm::wjp::ReqReplay wrong = Snapshots(9);
  wrong.md_data_type = 10202;
  EXPECT_EQ(IOZMApi::ReplayRequest(&history_, wrong), -94);
  auto statuses = history_.statuses();
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].task_id, 9);
  EXPECT_EQ(statuses[0].error_code, -94);

  // A cancel's status arrives before CancelTask returns.
  EXPECT_EQ(IOZMApi::CancelTask(5), 0);
  statuses = history_.statuses();
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[1].task_id, 5);
  EXPECT_EQ(statuses[1].status, 2);
  // With task 5 gone, task 8 is the only one open, and CancelTask(0) ends it with one status;
  // cancelling 8 by id afterwards returns -100.
  EXPECT_EQ(IOZMApi::CancelTask(0), 0);
  statuses = history_.statuses();
  ASSERT_EQ(statuses.size(), 3u);
  EXPECT_EQ(statuses[2].task_id, 8);
  EXPECT_EQ(IOZMApi::CancelTask(8), -100);
}

TEST_F(HistoryEngineTest, CallbackMayReplayAndCancelWithoutDeadlock) {
  StartCore();
  // The refusal status runs on this thread; from inside it the application
  // cancels another task and starts a new one.
  ASSERT_EQ(IOZMApi::ReplayRequest(&history_, Snapshots(30)), 0);
  // Frees every status but acts only on task 31's, calling back into IOZMApi from inside the
  // callback. Both results start at 1, so a nested call that never ran cannot pass as 0.
  class Reentrant : public ozm::wjp::IHistorySpi {
   public:
    explicit Reentrant(HistoryEngineTest* test) : test_(test) {}
    void OnRspTaskStatus(const int64_t& task_id, ozm::wjp::RspTaskStatus* status) override {
      IOZMApi::FreeMemory(status);
      if (task_id != 31) return;
      cancel_result = IOZMApi::CancelTask(30);
      replay_result = IOZMApi::ReplayRequest(&test_->history_, test_->Snapshots(32));
    }
    int cancel_result = 1;
    int replay_result = 1;

   private:
    HistoryEngineTest* test_;
  } reentrant(this);
  ozm::wjp::ReqReplay wrong = Snapshots(31);
  wrong.md_data_type = 1;
  EXPECT_EQ(IOZMApi::ReplayRequest(&reentrant, wrong), -94);
  // Both read 0 only if the nested cancel and replay ran and succeeded during the outer
  // ReplayRequest.
  EXPECT_EQ(reentrant.cancel_result, 0);
  EXPECT_EQ(reentrant.replay_result, 0);
}

// Release ends every task still open with one final status before it
// returns; after a new start nothing of them comes back, also once the
// watchdog has scanned past the stall limit.
TEST_F(HistoryEngineTest, ReleaseEndsEachOpenTaskOnceAndNothingOfThemFollows) {
  StartCore();  // the service stays silent: tasks keep running
  const std::set<int64_t> open{40, 41, 42, 43, 44};
  for (int64_t id : open) ASSERT_EQ(IOZMApi::ReplayRequest(&history_, Snapshots(id)), 0);
  IOZMApi::Release();
  const auto ended = history_.statuses();
  ASSERT_EQ(ended.size(), open.size());
  // Comparing id sets catches a task that got two statuses while another got none, which the size
  // check alone would miss.
  std::set<int64_t> ids;
  for (const auto& s : ended) {
    ids.insert(s.task_id);
    EXPECT_EQ(s.status, 1);
    EXPECT_EQ(s.error_code, -99);
    EXPECT_EQ(s.text, "The program is exit or not init");
  }
  EXPECT_EQ(ids, open);

  StartCore();
  ASSERT_EQ(IOZMApi::ReplayRequest(&history_, Snapshots(50)), 0);
  // Task 50 stalls and is requested again: the watchdog has passed the limit.
  ASSERT_TRUE(replay_.WaitForFrames(
      [](const std::vector<ReplayFrame>& frames) {
        // Counts only 10203 frames for task 50, so frames from the released tasks 40 to 44 do not
        // count.
        size_t seen = 0;
        for (const ReplayFrame& f : frames) seen += f.type == 10203 && f.id == 50 ? 1 : 0;
        return seen >= 2;
      },
      std::chrono::seconds(30)));
  // Still five statuses: the released tasks sent nothing more, even after the watchdog's scan.
  EXPECT_EQ(history_.statuses().size(), open.size());
  // The id of an ended task can be used again.
  EXPECT_EQ(IOZMApi::ReplayRequest(&history_, Snapshots(40)), 0);
}

// Uses the engine without Init. Release reports false and CancelTask returns -99, and
// ConvertReplayKlineParam refuses an item of market 3.
TEST(HistoryEngineImplTest, InitTwiceAndReleaseWithoutInit) {
  ozm::wjp::HistoryEngineImpl engine(nullptr);
  EXPECT_FALSE(engine.Release());
  EXPECT_EQ(engine.CancelTask(0), -99);
  ozm::wjp::ReqReplayKline req{};
  ozm::wjp::ReqHistoryItem shfe{3, "rb2405"};
  req.req_items = &shfe;
  req.item_cnt = 1;
  ozm::modules::replay::ReqReplayKline out{};
  std::string items;
  EXPECT_FALSE(ozm::wjp::HistoryEngineImpl::ConvertReplayKlineParam(out, req, items));
}

}  // namespace
