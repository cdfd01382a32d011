// ReplayApi end to end against the sim replay service over loopback:
// admission and its refusals, the five worker slots, cancels, decoding
// failures, Release with tasks running, stall re-sends, and a cancel while
// the service streams.
#include "ozm/modules/replay/replay_api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "coloc/core/log_capture.h"
#include "common/time_scale.h"
#include "modules/replay/replay_process.h"
#include "replay_test_support.h"

namespace {

using namespace ozm::modules::replay;
using coloc_test::ScopedLogCapture;
using replay_test::kWait;
using sim::Bytes;
using sim::ReplayFrame;
using sim::ReplayPeer;
using namespace std::chrono_literals;

// Every data packet and status, in the order they arrive, per task.
class EventLog {
 public:
  struct Event {
    uint64_t task_id;
    bool data;  // else a status
    int16_t status;
    int32_t error_code;
    uint32_t count;
    uint16_t data_type;
    std::string text;
  };
  void Data(uint64_t task_id, uint32_t count, uint16_t data_type) {
    Push(Event{task_id, true, 0, 0, count, data_type, ""});
  }
  void Status(const replay_test::RecordingSpi::Status& s) {
    Push(Event{s.task_id, false, s.status, s.error_code, 0, 0, s.text});
  }
  std::vector<Event> Of(uint64_t task_id) const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<Event> out;
    for (const Event& e : events_) {
      if (e.task_id == task_id) out.push_back(e);
    }
    return out;
  }
  bool WaitFor(const std::function<bool(const std::vector<Event>&)>& pred) const {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, kWait, [&] { return pred(events_); });
  }
  bool WaitStatus(uint64_t task_id, int16_t status) const {
    return WaitFor([&](const std::vector<Event>& events) {
      for (const Event& e : events) {
        if (e.task_id == task_id && !e.data && e.status == status) return true;
      }
      return false;
    });
  }

 private:
  void Push(Event e) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      events_.push_back(std::move(e));
    }
    cv_.notify_all();
  }
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Event> events_;
};

class ReplayApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    spi_.during_status = [this](const replay_test::RecordingSpi::Status& s) { events_.Status(s); };
    ASSERT_EQ(ReplayApi::Init(&spi_, replay_test::Settings(platform_.port)), 0);
    ASSERT_TRUE(spi_.WaitState(kLoggedOn));
  }
  void TearDown() override { EXPECT_EQ(ReplayApi::Release(), 0); }

  ReplayHandler Handler() {
    return [this](void* records, uint32_t count, uint64_t task_id, uint16_t data_type) {
      events_.Data(task_id, count, data_type);
      ReplayApi::FreeMemory(records);
    };
  }
  ReqReplay Snapshots(uint64_t task_id) {
    ReqReplay req{};
    req.md_data_type = 10203;
    req.begin_date = req.end_date = 20240105;
    req.begin_time = 93000000;
    req.end_time = 150000000;
    req.task_id = task_id;
    req.req_items = items_;
    req.item_cnt = 1;
    req.replay_handler = Handler();
    return req;
  }
  ReqReplayKline Klines(uint64_t task_id) {
    ReqReplayKline req{};
    req.cyc_type = 1;
    req.begin_date = req.end_date = 20240105;
    req.begin_time = 930;
    req.end_time = 1500;
    req.task_id = task_id;
    req.req_items = items_;
    req.item_cnt = 1;
    req.replay_handler = Handler();
    return req;
  }

  ScopedLogCapture logs_;
  replay_test::Platform platform_;
  replay_test::RecordingSpi spi_;
  EventLog events_;
  uint8_t items_[kReplayItemSize] = {101, '6', '0', '0', '0', '0', '0'};
};

const std::string kIndexRow = "000001.sh,93000000,T,1,2,3,4,5,6,7,8";

TEST_F(ReplayApiTest, RefusedKlineCycleReportsBeforeReturningAndSendsNothing) {
  ReqReplayKline req = Klines(77);
  req.cyc_type = 3;
  EXPECT_EQ(ReplayApi::ReplayKline(req), -94);
  const auto warning = logs_.WithCode(20505);
  ASSERT_EQ(warning.size(), 1u);
  EXPECT_EQ(warning[0].text, "Now cyc_type is not support <3>!");
  const auto statuses = spi_.Statuses();
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].task_id, 77u);
  EXPECT_EQ(statuses[0].status, 1);
  EXPECT_EQ(statuses[0].error_code, -94);
  EXPECT_EQ(statuses[0].text, "Replay request param is error");
  EXPECT_FALSE(ReplayProcess::GetInstance().HoldsTask(77));
  EXPECT_TRUE(platform_.peer.Requests().empty());
}

TEST_F(ReplayApiTest, PacketsThenSuccessAndTheTaskIsGone) {
  platform_.peer.SetResponder([](const ReplayFrame& request) {
    std::vector<Bytes> out;
    for (uint16_t n = 1; n <= 3; ++n) {
      out.push_back(ReplayPeer::Packet(10203, request.id, 3, n, {kIndexRow, kIndexRow}, "2"));
    }
    return out;
  });
  ASSERT_EQ(ReplayApi::ReplayRequest(Snapshots(42)), 0);
  ASSERT_TRUE(events_.WaitStatus(42, 0));
  const auto events = events_.Of(42);
  ASSERT_EQ(events.size(), 6u);
  for (size_t i = 0; i < 6; i += 2) {
    EXPECT_TRUE(events[i].data);
    EXPECT_EQ(events[i].count, 2u);
    EXPECT_EQ(events[i].data_type, 10204);
    EXPECT_FALSE(events[i + 1].data);
  }
  EXPECT_EQ(events[1].text, "Replay task is proceed");
  EXPECT_EQ(events[3].status, 3);
  EXPECT_EQ(events[5].text, "Replay task is successed");
  EXPECT_FALSE(ReplayProcess::GetInstance().HoldsTask(42));
  EXPECT_EQ(ReplayProcess::GetInstance().FreeSlots(), 5u);
}

TEST_F(ReplayApiTest, FiveSlotsThenBusyThenCancels) {
  for (uint64_t id = 1; id <= 5; ++id) ASSERT_EQ(ReplayApi::ReplayRequest(Snapshots(id)), 0);
  EXPECT_EQ(ReplayApi::ReplayKline(Klines(6)), -95);
  auto statuses = spi_.Statuses();
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].task_id, 6u);
  EXPECT_EQ(statuses[0].error_code, -95);
  EXPECT_EQ(statuses[0].text, "Replay thread is busy");
  EXPECT_FALSE(ReplayProcess::GetInstance().HoldsTask(6));

  // A running id is refused without a status, which would read as its end.
  EXPECT_EQ(ReplayApi::ReplayRequest(Snapshots(3)), -94);
  EXPECT_EQ(spi_.Statuses().size(), 1u);

  ReplayApi::CancelReplayTask(2);
  statuses = spi_.Statuses();
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[1].task_id, 2u);
  EXPECT_EQ(statuses[1].status, 2);
  EXPECT_EQ(statuses[1].text, "Replay task is canceled");
  EXPECT_EQ(ReplayProcess::GetInstance().FreeSlots(), 1u);
  ReplayApi::CancelReplayTask(2);  // gone: nothing
  ReplayApi::CancelReplayTask(0);
  statuses = spi_.Statuses();
  ASSERT_EQ(statuses.size(), 6u);
  for (size_t i = 2; i < 6; ++i) EXPECT_EQ(statuses[i].status, 2);
  EXPECT_EQ(ReplayProcess::GetInstance().FreeSlots(), 5u);
  ASSERT_TRUE(platform_.peer.WaitForType(sim::replay::kCancel, 5, kWait));
}

TEST_F(ReplayApiTest, UnknownAnswerTypeFailsTheTaskWithACancel) {
  platform_.peer.SetResponder([](const ReplayFrame& request) {
    return std::vector<Bytes>{ReplayPeer::Packet(10005, request.id, 1, 1, {kIndexRow})};
  });
  ASSERT_EQ(ReplayApi::ReplayKline(Klines(9)), 0);
  ASSERT_TRUE(events_.WaitStatus(9, 1));
  const auto events = events_.Of(9);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].error_code, -100);
  EXPECT_EQ(events[0].text, "Replay task is failed");
  ASSERT_TRUE(platform_.peer.WaitForType(sim::replay::kCancel, 1, kWait));
  EXPECT_EQ(platform_.peer.FramesOfType(sim::replay::kCancel)[0].id, 9u);
}

TEST_F(ReplayApiTest, InitIsOnceAndNeedsAStatusInterface) {
  replay_test::RecordingSpi other;
  EXPECT_EQ(ReplayApi::Init(&other, replay_test::Settings(1)), 0);  // kept as it is
  ASSERT_EQ(ReplayApi::Release(), 0);
  EXPECT_EQ(ReplayApi::Release(), 0);
  EXPECT_EQ(ReplayApi::Init(nullptr, replay_test::Settings(platform_.port)), -98);
  EXPECT_EQ(logs_.WithCode(20600).size(), 1u);
  ASSERT_EQ(ReplayApi::Init(&spi_, replay_test::Settings(platform_.port)), 0);
  ASSERT_TRUE(spi_.WaitState(kLoggedOn, 2));
  ReplayApi::FreeMemory(nullptr);
}

TEST_F(ReplayApiTest, ReleaseWithTasksRunningReportsNothing) {
  ASSERT_EQ(ReplayApi::ReplayRequest(Snapshots(11)), 0);
  ASSERT_EQ(ReplayApi::ReplayKline(Klines(12)), 0);
  ASSERT_EQ(ReplayApi::Release(), 0);
  EXPECT_TRUE(spi_.Statuses().empty());
  EXPECT_EQ(ReplayApi::ReplayRequest(Snapshots(13)), -99);
  ASSERT_EQ(ReplayApi::Init(&spi_, replay_test::Settings(platform_.port)), 0);
  EXPECT_FALSE(ReplayProcess::GetInstance().HoldsTask(11));
  EXPECT_EQ(ReplayProcess::GetInstance().FreeSlots(), 5u);
  EXPECT_TRUE(spi_.Statuses().empty());
}

TEST_F(ReplayApiTest, ReleaseInsideACallbackIsRefused) {
  int inside = 1;
  spi_.during_status = [&](const replay_test::RecordingSpi::Status&) {
    inside = ReplayApi::Release();
  };
  ReqReplay req = Snapshots(21);
  req.md_data_type = 1;
  EXPECT_EQ(ReplayApi::ReplayRequest(req), -94);
  EXPECT_EQ(inside, -100);
  EXPECT_EQ(logs_.WithCode(20614).size(), 1u);
}

TEST_F(ReplayApiTest, ReleaseInsideADataHandlerIsRefused) {
  platform_.peer.SetResponder([](const ReplayFrame& request) {
    return std::vector<Bytes>{ReplayPeer::Packet(10203, request.id, 1, 1, {kIndexRow}, "2")};
  });
  std::atomic<int> inside{1};
  ReqReplay req = Snapshots(22);
  req.replay_handler = [&inside](void* records, uint32_t, uint64_t, uint16_t) {
    inside = ReplayApi::Release();
    ReplayApi::FreeMemory(records);
  };
  ASSERT_EQ(ReplayApi::ReplayRequest(req), 0);
  ASSERT_TRUE(events_.WaitStatus(22, 0));
  EXPECT_EQ(inside.load(), -100);
  EXPECT_EQ(logs_.WithCode(20614).size(), 1u);
}

TEST_F(ReplayApiTest, StalledTaskIsRequestedAgainFromThePacketReached) {
  const ozm::common::ScopedTimeScale faster(0.02);  // 30 s stall: 600 ms
  platform_.peer.SetResponder([](const ReplayFrame& request) {
    std::vector<Bytes> out;
    if (request.json.find("\"subNum\":0") == std::string::npos) return out;
    for (uint16_t n = 1; n <= 5; ++n) {
      out.push_back(ReplayPeer::Packet(10203, request.id, 10, n, {kIndexRow}, "2"));
    }
    return out;
  });
  ASSERT_EQ(ReplayApi::ReplayRequest(Snapshots(31)), 0);
  ASSERT_TRUE(platform_.peer.WaitForFrames(
      [](const std::vector<ReplayFrame>& frames) {
        for (const ReplayFrame& f : frames) {
          if (f.type == 10203 && f.json.find("\"subNum\":5}") != std::string::npos) return true;
        }
        return false;
      },
      kWait));
  // The server's copy of the task was cancelled before it was asked again.
  EXPECT_FALSE(platform_.peer.FramesOfType(sim::replay::kCancel).empty());
  EXPECT_TRUE(ReplayProcess::GetInstance().HoldsTask(31));
}

TEST_F(ReplayApiTest, EveryFourthStallIsReportedAsATimeOut) {
  const ozm::common::ScopedTimeScale faster(0.01);   // 30 s stall: 300 ms
  ASSERT_EQ(ReplayApi::ReplayKline(Klines(51)), 0);  // the service stays silent
  ASSERT_TRUE(events_.WaitStatus(51, 4));
  const auto events = events_.Of(51);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].error_code, -97);
  EXPECT_EQ(events[0].text, "Replay task is timeout");
  // The reported stall was re-sent too, after a cancel, from packet 0. (A
  // stall that falls while a loaded machine drops the connection is counted
  // but not re-sent, so fewer than four re-sends may come before it.)
  const auto requests = platform_.peer.Requests();
  ASSERT_GE(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.type, 10000);
    EXPECT_NE(request.json.find("\"subNum\":0}"), std::string::npos);
  }
  EXPECT_FALSE(platform_.peer.FramesOfType(sim::replay::kCancel).empty());
  EXPECT_TRUE(ReplayProcess::GetInstance().HoldsTask(51));
}

TEST_F(ReplayApiTest, NothingAfterTheCancelledStatusWhileStreaming) {
  std::vector<std::string> rows(50, kIndexRow);
  platform_.peer.SetCoalesceResponses(true);
  platform_.peer.SetResponder([rows](const ReplayFrame& request) {
    std::vector<Bytes> out;
    for (uint16_t n = 1; n <= 300; ++n) {
      out.push_back(ReplayPeer::Packet(10203, request.id, 300, n, rows, "2"));
    }
    return out;
  });
  ASSERT_EQ(ReplayApi::ReplayRequest(Snapshots(41)), 0);
  ASSERT_TRUE(events_.WaitFor([](const std::vector<EventLog::Event>& events) {
    return !events.empty() && events.front().data;
  }));
  ReplayApi::CancelReplayTask(41);
  ASSERT_TRUE(events_.WaitStatus(41, 2));
  // Give the worker time to go on, if it were to.
  std::this_thread::sleep_for(100ms);
  const auto events = events_.Of(41);
  ASSERT_FALSE(events.empty());
  EXPECT_FALSE(events.back().data);
  EXPECT_EQ(events.back().status, 2);
  size_t finals = 0;
  for (const auto& e : events) finals += !e.data && e.status != 3 ? 1 : 0;
  EXPECT_EQ(finals, 1u);
}

}  // namespace
