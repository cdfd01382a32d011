// Replays end to end through IHRVApi in colocation mode: the facade's replay
// engine and adapter, the colocation client with its history engine, the
// replay module, and the sim replay service behind the sim relay.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "coloc/core/service_components.h"
#include "coloc/core_net/core_net_fixture.h"
#include "facade/zyl_spi_manager.h"
#include "orvane/zyl/hrv_api.h"
#include "orvane/zyl/hrv_spi.h"
#include "sim/replay_peer.h"

namespace {

namespace zyl = ::orvane::zyl;
using core_net_test::Answer;
using core_net_test::kToken;
using core_net_test::ServiceList;
using sim::Bytes;
using sim::ReplayFrame;
using sim::ReplayPeer;
using Clock = std::chrono::steady_clock;

// Bounds every wait in this file on statuses, frames and the registry count.
constexpr auto kWait = std::chrono::seconds(30);

// Hands EXPECT_EQ a temporary copy of a struct field, since EXPECT_EQ takes its arguments by
// reference.
template <typename T>
T V(T value) {
  return value;
}

// Collects what the replay callbacks deliver under one mutex. Each callback copies its data and
// then releases the library's block with FreeMemory. The accessors return copies taken under the
// lock, so a test reads a stable snapshot while callbacks may still arrive.
class RecordingHistory : public zyl::IHRVHistorySpi {
 public:
  struct Status {
    int64_t task_id;
    uint16_t status;
    int16_t error_code;
    std::string text;
  };
  void OnMDKLine(int64_t task_id, zyl::MDKLine* data, uint32_t count,
                 uint16_t kline_type) override {
    std::lock_guard<std::mutex> lock(mu_);
    // K-lines from successive calls are appended, while the kline type is recorded once per call.
    klines_.insert(klines_.end(), data, data + count);
    kline_types_.push_back(kline_type);
    zyl::IHRVApi::FreeMemory(data);
  }
  void OnMDTickExecution(int64_t task_id, zyl::MDTickExecution* data, uint32_t count) override {
    std::lock_guard<std::mutex> lock(mu_);
    ticks_ += count;
    zyl::IHRVApi::FreeMemory(data);
  }
  void OnRspTaskStatus(int64_t task_id, zyl::RspTaskStatus* status) override {
    // The status is copied out before its block is freed. The message is taken by msg_len rather
    // than up to a terminator.
    zyl::RspTaskStatus fixed;
    std::memcpy(&fixed, status, sizeof(fixed));
    {
      std::lock_guard<std::mutex> lock(mu_);
      statuses_.push_back(Status{task_id, fixed.status, fixed.error_code,
                                 std::string(fixed.error_msg, fixed.msg_len)});
    }
    zyl::IHRVApi::FreeMemory(status);
    // Notified after the lock is released, so a waiter in WaitStatuses can take the lock at once
    // and see the new count.
    cv_.notify_all();
  }
  // Returns false when n statuses have not arrived within kWait, so callers can ASSERT on it.
  bool WaitStatuses(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, kWait, [&] { return statuses_.size() >= n; });
  }
  std::vector<Status> statuses() {
    std::lock_guard<std::mutex> lock(mu_);
    return statuses_;
  }
  std::vector<zyl::MDKLine> klines() {
    std::lock_guard<std::mutex> lock(mu_);
    return klines_;
  }
  std::vector<uint16_t> kline_types() {
    std::lock_guard<std::mutex> lock(mu_);
    return kline_types_;
  }
  uint32_t ticks() {
    std::lock_guard<std::mutex> lock(mu_);
    return ticks_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Status> statuses_;
  std::vector<zyl::MDKLine> klines_;
  std::vector<uint16_t> kline_types_;
  uint32_t ticks_ = 0;
};

// Passed to Init as the session callback object. It overrides nothing.
class NullHrvSpi : public zyl::IHRVSpi {};

// The adapter removes itself right after the application's status call
// returns, so the count is waited for.
bool WaitForRegistered(size_t n) {
  const auto deadline = Clock::now() + kWait;
  // Polls every 1 ms until the registry holds exactly n adapters, and gives up after kWait.
  while (zyl::ZylSpiManager::GetRef().ReplayCount() != n) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class ColocReplayTest : public core_net_test::CoreNetTest {
 protected:
  void SetUp() override {
    CoreNetTest::SetUp();
    Core().SetComponentFactoriesForTesting(ozm::wjp::BuiltInComponentFactories());
    relay_.Register(sim::kServiceReplay, &replay_);
    // UMS grants one replay service on an RTCP channel, matching the kChannelModeRtcp that Init
    // asks for.
    ums_.SetScript(
        Answer(ServiceList("[1]", R"([{"ChannelMode":"RTCP","Name":"replay","Instance":["r"]}])"),
               kToken));
    ASSERT_EQ(Init(), zyl::kSuccess);
  }
  // Returns Init's result instead of asserting, so the release test can start a second session and
  // check it.
  int Init() {
    zyl::Cfg cfg{};
    std::strcpy(cfg.server_vip, "127.0.0.1");
    cfg.port = port_;
    std::strcpy(cfg.username, core_net_test::kUser);
    std::strcpy(cfg.password, core_net_test::kPassword);
    cfg.channel_mode = zyl::kChannelModeRtcp;
    cfg.query_thread_num = 3;
    cfg.query_timeout_minutes = 10;
    cfg.query_points = 1000;
    return zyl::IHRVApi::Init(&hrv_spi_, cfg, zyl::kColocationMode);
  }
  zyl::ReqReplayKline Klines(int64_t task_id) {
    zyl::ReqReplayKline req{};
    req.cyc_type = zyl::MD1MinKline;
    req.begin_date = req.end_date = 20240105;
    req.begin_time = 930;
    req.end_time = 1500;
    req.task_id = task_id;
    // items points at the fixture's item_, so the request is only usable while the fixture lives.
    req.items = &item_;
    req.item_cnt = 1;
    return req;
  }
  zyl::ReqReplay Ticks(int64_t task_id) {
    zyl::ReqReplay req{};
    req.data_type = zyl::kReplayTickExecution;
    req.begin_date = req.end_date = 20240105;
    // Tick requests carry times as 93000000..150000000, while the kline requests use 930..1500.
    req.begin_time = 93000000;
    req.end_time = 150000000;
    req.task_id = task_id;
    req.items = &item_;
    req.item_cnt = 1;
    return req;
  }
  void TearDown() override {
    // Release comes first, so open replays end while the replay service is still registered with
    // the relay.
    zyl::IHRVApi::Release();
    relay_.Register(sim::kServiceReplay, nullptr);
    replay_.Stop();
    CoreNetTest::TearDown();
  }

  // The fixture's 1/100 would make the replay connection's heartbeat time-out
  // 300 ms; 1/10 keeps the core's waits short and the connection steady.
  ozm::common::ScopedTimeScale slower_{0.1};
  sim::ReplayPeer replay_{loop_};
  NullHrvSpi hrv_spi_;
  zyl::ReqHistoryItem item_{101, "600000"};
};

TEST_F(ColocReplayTest, DataTypesReachTheServiceAsColocationTypes) {
  // Every request gets one tick line back, whatever its type. The snapshot request therefore fails
  // after reaching the wire, and the tick request delivers one tick.
  replay_.SetResponder([](const ReplayFrame& request) {
    return std::vector<Bytes>{ReplayPeer::Packet(request.type, request.id, 1, 1,
                                                 {"600000.sh,1,2,93000000,4,5,6,7,8,B,F,0,9,"})};
  });
  RecordingHistory history;
  const std::pair<uint16_t, uint16_t> types[] = {{zyl::kReplaySnapshot, 10203},
                                                 {zyl::kReplayTickExecution, 10201}};
  for (const auto& [public_type, wire_type] : types) {
    zyl::ReqReplay req{};
    req.data_type = public_type;
    req.begin_date = req.end_date = 20240105;
    req.begin_time = 93000000;
    req.end_time = 150000000;
    req.task_id = zyl::IHRVApi::GetTaskID();
    req.items = &item_;
    req.item_cnt = 1;
    // Snapshot requests get a tick packet back: the task fails after the
    // request has been seen on the wire.
    const size_t before = history.statuses().size();
    ASSERT_EQ(zyl::IHRVApi::ReplayRequest(&history, req), zyl::kSuccess);
    ASSERT_TRUE(history.WaitStatuses(before + 1));
    const auto requests = replay_.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().type, wire_type);
    // The wire id of a replay request is its task id.
    EXPECT_EQ(requests.back().id, static_cast<uint64_t>(req.task_id));
  }
  // Only the tick-execution request delivers data, hence exactly one tick.
  EXPECT_EQ(history.ticks(), 1u);
  EXPECT_TRUE(WaitForRegistered(0));
}

TEST_F(ColocReplayTest, KlinesCancelsAndDuplicates) {
  replay_.SetResponder([](const ReplayFrame& request) {
    std::vector<Bytes> out;
    // Only a request whose JSON carries "nCycType":2 is answered. The one-minute replay below gets
    // no answer and keeps running until it is cancelled.
    if (request.json.find("\"nCycType\":2") == std::string::npos) return out;
    out.push_back(ReplayPeer::Packet(request.type, request.id, 1, 1,
                                     {"600000.sh,202401050930,10,12,9,11,12345,6789000"}));
    return out;
  });
  RecordingHistory history;
  zyl::ReqReplayKline req{};
  req.cyc_type = zyl::MDDayKline;
  req.auto_complete = 1;
  req.begin_date = req.end_date = 20240105;
  req.begin_time = 930;
  req.end_time = 1500;
  req.task_id = zyl::IHRVApi::GetTaskID();
  req.items = &item_;
  req.item_cnt = 1;
  ASSERT_EQ(zyl::IHRVApi::ReplayKline(&history, req), zyl::kSuccess);
  ASSERT_TRUE(history.WaitStatuses(1));
  const auto request = replay_.Requests().at(0);
  // The day-kline replay goes out as wire type 10009 with nCycType 2.
  EXPECT_EQ(request.type, 10009);
  EXPECT_NE(request.json.find("\"nCycType\":2,"), std::string::npos);
  const auto klines = history.klines();
  ASSERT_EQ(klines.size(), 1u);
  EXPECT_EQ(V(klines[0].volume_trade), 123);
  EXPECT_EQ(history.kline_types(), (std::vector<uint16_t>{zyl::MDDayKline}));
  // A replay that ended with its data reports status 0. Cancel gives 2 below, and Release gives 1
  // in the next test.
  EXPECT_EQ(history.statuses()[0].status, 0);
  ASSERT_TRUE(WaitForRegistered(0));

  // A running task: a second request under its id is refused and the first
  // goes on; then a cancel ends it.
  req.task_id = zyl::IHRVApi::GetTaskID();
  req.cyc_type = zyl::MD1MinKline;  // the service stays silent for it
  ASSERT_EQ(zyl::IHRVApi::ReplayKline(&history, req), zyl::kSuccess);
  // A second request under the id of a running task is refused, and the registry still holds only
  // the first.
  EXPECT_EQ(zyl::IHRVApi::ReplayKline(&history, req), zyl::kFailure);
  EXPECT_EQ(zyl::ZylSpiManager::GetRef().ReplayCount(), 1u);
  EXPECT_EQ(zyl::IHRVApi::CancelTask(req.task_id), zyl::kSuccess);
  ASSERT_TRUE(history.WaitStatuses(2));
  const auto statuses = history.statuses();
  EXPECT_EQ(statuses[1].task_id, V(req.task_id));
  EXPECT_EQ(statuses[1].status, 2);
  EXPECT_EQ(statuses[1].text, "Replay task is canceled");
  EXPECT_TRUE(WaitForRegistered(0));
  // Once the task has ended, its id is unknown, so a second cancel fails.
  EXPECT_NE(zyl::IHRVApi::CancelTask(req.task_id), zyl::kSuccess);
}

// Release ends every replay still open with one final status before it
// returns and leaves no adapter behind; after a new Init nothing of them
// comes back, also once the watchdog has scanned past the stall limit.
TEST_F(ColocReplayTest, ReleaseEndsEachOpenReplayOnceAndNothingOfThemFollows) {
  RecordingHistory history;  // the service stays silent: replays keep running
  std::set<int64_t> open;
  for (int i = 0; i < 5; ++i) {
    const int64_t id = zyl::IHRVApi::GetTaskID();
    open.insert(id);
    // Even rounds start kline replays and odd rounds start tick replays: three and two.
    if (i % 2 == 0) {
      ASSERT_EQ(zyl::IHRVApi::ReplayKline(&history, Klines(id)), zyl::kSuccess);
    } else {
      ASSERT_EQ(zyl::IHRVApi::ReplayRequest(&history, Ticks(id)), zyl::kSuccess);
    }
  }
  // Release returns only after every open replay has had its final status, so the statuses are
  // read with no wait.
  ASSERT_EQ(zyl::IHRVApi::Release(), zyl::kSuccess);
  const auto ended = history.statuses();
  ASSERT_EQ(ended.size(), open.size());
  std::set<int64_t> ids;
  for (const auto& s : ended) {
    ids.insert(s.task_id);
    EXPECT_EQ(s.status, 1);
    EXPECT_EQ(s.error_code, zyl::kUnInited);
    EXPECT_EQ(s.text, "The program is exit or not init");
  }
  // Equal sizes plus equal id sets mean each replay ended exactly once.
  EXPECT_EQ(ids, open);
  EXPECT_EQ(zyl::ZylSpiManager::GetRef().ReplayCount(), 0u);

  ASSERT_EQ(Init(), zyl::kSuccess);
  const int64_t fresh = zyl::IHRVApi::GetTaskID();
  ASSERT_EQ(zyl::IHRVApi::ReplayKline(&history, Klines(fresh)), zyl::kSuccess);
  // The new replay stalls and is requested again: the watchdog has passed
  // the limit.
  ASSERT_TRUE(replay_.WaitForFrames(
      [fresh](const std::vector<ReplayFrame>& frames) {
        size_t seen = 0;
        for (const ReplayFrame& f : frames) {
          seen += f.id == static_cast<uint64_t>(fresh) && f.type != sim::replay::kCancel ? 1 : 0;
        }
        return seen >= 2;
      },
      std::chrono::seconds(30)));
  // No status for the replays of the first session appears after the new Init, even after the
  // watchdog pass.
  EXPECT_EQ(history.statuses().size(), open.size());
  EXPECT_EQ(zyl::ZylSpiManager::GetRef().ReplayCount(), 1u);
  // `history` goes with this scope: its last replay ends first.
  EXPECT_EQ(zyl::IHRVApi::CancelTask(fresh), zyl::kSuccess);
  EXPECT_TRUE(WaitForRegistered(0));
}

}  // namespace
