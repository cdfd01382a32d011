// ReplayApi end to end against the sim replay service over loopback:
// admission and its refusals, the five worker slots, cancels, decoding
// failures, Release with tasks open, stall re-sends, and cancels at every
// point of a stream.
#include "ozm/modules/replay/replay_api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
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

// Release ends every open task with one final status before it returns;
// the next session starts empty, and nothing of the old tasks comes back,
// however long it runs.
TEST_F(ReplayApiTest, ReleaseEndsEachOpenTaskOnceAndNothingOfThemFollows) {
  const ozm::common::ScopedTimeScale faster(0.01);  // 30 s stall: 300 ms
  // The service stays silent: five tasks are open at Release.
  const std::set<uint64_t> open{11, 12, 13, 14, 15};
  for (uint64_t id : open) {
    if (id % 2 == 0) {
      ASSERT_EQ(ReplayApi::ReplayKline(Klines(id)), 0);
    } else {
      ASSERT_EQ(ReplayApi::ReplayRequest(Snapshots(id)), 0);
    }
  }
  ASSERT_EQ(ReplayApi::Release(), 0);
  const auto ended = spi_.Statuses();
  ASSERT_EQ(ended.size(), open.size());
  std::set<uint64_t> ids;
  for (const auto& s : ended) {
    ids.insert(s.task_id);
    EXPECT_EQ(s.status, 1);
    EXPECT_EQ(s.error_code, -99);
    EXPECT_EQ(s.text, "The program is exit or not init");
  }
  EXPECT_EQ(ids, open);
  EXPECT_EQ(ReplayApi::ReplayRequest(Snapshots(16)), -99);

  ASSERT_EQ(ReplayApi::Init(&spi_, replay_test::Settings(platform_.port)), 0);
  ASSERT_TRUE(spi_.WaitState(kLoggedOn, 2));
  for (uint64_t id : open) EXPECT_FALSE(ReplayProcess::GetInstance().HoldsTask(id));
  EXPECT_EQ(ReplayProcess::GetInstance().FreeSlots(), 5u);
  // A new task's time-out report comes after four stalls: the watchdog has
  // scanned past every old task's time-out by then.
  ASSERT_EQ(ReplayApi::ReplayKline(Klines(21)), 0);
  ASSERT_TRUE(events_.WaitStatus(21, 4));
  size_t old = 0;
  for (const auto& s : spi_.Statuses()) old += open.count(s.task_id);
  EXPECT_EQ(old, open.size());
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

// Where a cancel falls against a task's stream.
enum class CancelAt {
  kBeforeAnyPacket,       // the test thread, right after the submission
  kInsideDataHandler,     // the worker, inside the data handler of packet k
  kWhileWorkerDelivers,   // the test thread, while the worker is held inside packet k's handler
  kInsideProgressStatus,  // the worker, inside the progress status of packet k
  kAfterDataArrived,      // the test thread, once packet k's data is in, the worker running on
};

const char* Name(CancelAt at) {
  switch (at) {
    case CancelAt::kBeforeAnyPacket:
      return "before any packet";
    case CancelAt::kInsideDataHandler:
      return "inside the data handler";
    case CancelAt::kWhileWorkerDelivers:
      return "while the worker delivers";
    case CancelAt::kInsideProgressStatus:
      return "inside the progress status";
    case CancelAt::kAfterDataArrived:
      return "after the data arrived";
  }
  return "";
}

// One cancel of one task; the handler and the status hook run on the worker.
struct CancelProbe {
  uint64_t task_id = 0;
  CancelAt at = CancelAt::kBeforeAnyPacket;
  uint16_t packet = 0;
  std::atomic<uint16_t> delivered{0};
  std::atomic<uint16_t> progressed{0};
  std::mutex mu;
  std::condition_variable cv;
  bool held = false;     // the worker is inside packet `packet`'s handler
  bool release = false;  // the test lets it go on
};

// A cancel, wherever it falls against the packets of a stream (before, while
// or after the worker delivers one, the service's answer to the cancel early
// or late, more packets still on their way), ends the task with exactly one
// final status, and nothing of the task follows it. Where the cancel falls
// while the worker still holds a packet of the stream, that status is the
// cancel's own. A cancel that only comes once the stream has been decoded to
// its end finds the task ended already (status 0) and does nothing.
TEST_F(ReplayApiTest, CancelAnywhereInAStreamEndsTheTaskOnce) {
  constexpr uint16_t kPackets = 24;
  constexpr uint64_t kSentinelBase = 1000;
  const std::vector<std::string> rows(3, kIndexRow);
  platform_.peer.SetResponder([rows](const ReplayFrame& request) {
    std::vector<Bytes> out;
    // A sentinel task after each case: one packet.
    const uint16_t count = request.id >= kSentinelBase ? 1 : kPackets;
    for (uint16_t n = 1; n <= count; ++n) {
      out.push_back(ReplayPeer::Packet(10203, request.id, count, n, rows, "2"));
    }
    return out;
  });

  // The probe of the case under way; shared, since the module may call the
  // hooks until Release, also after a failed assertion.
  auto current = std::make_shared<std::shared_ptr<CancelProbe>>();
  spi_.during_status = [this, current](const replay_test::RecordingSpi::Status& s) {
    events_.Status(s);
    const std::shared_ptr<CancelProbe> probe = std::atomic_load(current.get());
    if (probe == nullptr || s.task_id != probe->task_id || s.status != 3) return;
    if (probe->at == CancelAt::kInsideProgressStatus && ++probe->progressed == probe->packet) {
      ReplayApi::CancelReplayTask(probe->task_id);
    }
  };

  struct Case {
    CancelAt at;
    uint16_t packet;
  };
  std::vector<Case> cases{{CancelAt::kBeforeAnyPacket, 0}};
  for (uint16_t k :
       {uint16_t{1}, uint16_t{2}, uint16_t{kPackets / 2}, uint16_t{kPackets - 1}, kPackets}) {
    cases.push_back({CancelAt::kInsideDataHandler, k});
    cases.push_back({CancelAt::kWhileWorkerDelivers, k});
    // The last packet brings no progress status, and the test thread would
    // find the task ended after it.
    if (k < kPackets) cases.push_back({CancelAt::kInsideProgressStatus, k});
    if (k < kPackets) cases.push_back({CancelAt::kAfterDataArrived, k});
  }

  uint64_t next_id = 100;
  for (const Case& c : cases) {
    // Each point once with the stream in one write and the cancel answered
    // at once, once with a write per packet and the answer coming late.
    for (const bool coalesce_and_ack : {true, false}) {
      const uint64_t id = next_id++;
      SCOPED_TRACE(std::string(Name(c.at)) + " of packet " + std::to_string(c.packet) +
                   (coalesce_and_ack ? ", one write, early answer" : ", many writes, late answer") +
                   ", task " + std::to_string(id));
      platform_.peer.SetCoalesceResponses(coalesce_and_ack);
      platform_.peer.SetAckCancels(coalesce_and_ack);
      auto probe = std::make_shared<CancelProbe>();
      probe->task_id = id;
      probe->at = c.at;
      probe->packet = c.packet;
      std::atomic_store(current.get(), probe);
      // A held worker goes on whatever happens to the test.
      const std::shared_ptr<void> let_go(nullptr, [probe](void*) {
        std::lock_guard<std::mutex> lock(probe->mu);
        probe->release = true;
        probe->cv.notify_all();
      });

      ReqReplay req = Snapshots(id);
      req.replay_handler = [this, probe](void* records, uint32_t count, uint64_t task_id,
                                         uint16_t data_type) {
        events_.Data(task_id, count, data_type);
        ReplayApi::FreeMemory(records);
        if (++probe->delivered != probe->packet) return;
        if (probe->at == CancelAt::kInsideDataHandler) ReplayApi::CancelReplayTask(task_id);
        if (probe->at != CancelAt::kWhileWorkerDelivers) return;
        std::unique_lock<std::mutex> lock(probe->mu);
        probe->held = true;
        probe->cv.notify_all();
        probe->cv.wait(lock, [&probe] { return probe->release; });
      };
      ASSERT_EQ(ReplayApi::ReplayRequest(req), 0);
      switch (c.at) {
        case CancelAt::kBeforeAnyPacket:
          ReplayApi::CancelReplayTask(id);
          break;
        case CancelAt::kWhileWorkerDelivers: {
          std::unique_lock<std::mutex> lock(probe->mu);
          ASSERT_TRUE(probe->cv.wait_for(lock, kWait, [&probe] { return probe->held; }));
          lock.unlock();
          // Returns while the worker is still inside the packet: the
          // cancelled status waits for the end of that delivery.
          ReplayApi::CancelReplayTask(id);
          EXPECT_FALSE(ReplayProcess::GetInstance().HoldsTask(id));
          lock.lock();
          probe->release = true;
          probe->cv.notify_all();
          break;
        }
        case CancelAt::kAfterDataArrived:
          ASSERT_TRUE(events_.WaitFor([id, &c](const std::vector<EventLog::Event>& events) {
            uint16_t data = 0;
            for (const auto& e : events) data += e.task_id == id && e.data ? 1 : 0;
            return data >= c.packet;
          }));
          ReplayApi::CancelReplayTask(id);
          break;
        default:
          break;  // the worker cancels
      }
      ASSERT_TRUE(events_.WaitFor([id](const std::vector<EventLog::Event>& events) {
        for (const auto& e : events) {
          if (e.task_id == id && !e.data && e.status != 3) return true;
        }
        return false;
      }));
      // The late answer to the cancel, and a packet of the task still on its
      // way; then a one-packet task through the same worker (slot 0 is the
      // first free one again) and the same connection, after which every
      // frame of the cancelled task has been dealt with.
      if (!coalesce_and_ack) {
        const auto conn = platform_.peer.Latest();
        ASSERT_NE(conn, nullptr);
        conn->Send(ReplayPeer::Frame(sim::replay::kCancel, id, "{\"code\":\"20004\"}"));
        conn->Send(ReplayPeer::Packet(10203, id, kPackets, kPackets, rows, "2"));
      }
      const uint64_t sentinel = kSentinelBase + id;
      ASSERT_EQ(ReplayApi::ReplayRequest(Snapshots(sentinel)), 0);
      ASSERT_TRUE(events_.WaitStatus(sentinel, 0));
      std::atomic_store(current.get(), std::shared_ptr<CancelProbe>());

      const auto events = events_.Of(id);
      ASSERT_FALSE(events.empty());
      size_t finals = 0;
      size_t data = 0;
      for (const auto& e : events) {
        finals += !e.data && e.status != 3 ? 1 : 0;
        data += e.data ? 1 : 0;
      }
      EXPECT_EQ(finals, 1u);
      EXPECT_FALSE(events.back().data);
      const int16_t final_status = events.back().status;
      if (c.at == CancelAt::kBeforeAnyPacket || c.at == CancelAt::kAfterDataArrived) {
        // The stream may have been decoded to its end before the cancel.
        EXPECT_TRUE(final_status == 2 || (final_status == 0 && data == kPackets)) << final_status;
      } else {
        EXPECT_EQ(final_status, 2);
        EXPECT_GE(data, c.packet);
      }
      if (final_status == 2) {
        EXPECT_EQ(events.back().error_code, 0);
        EXPECT_EQ(events.back().text, "Replay task is canceled");
        EXPECT_TRUE(platform_.peer.WaitForFrames(
            [id](const std::vector<ReplayFrame>& frames) {
              for (const ReplayFrame& f : frames) {
                if (f.type == sim::replay::kCancel && f.id == id) return true;
              }
              return false;
            },
            kWait));
      }
      EXPECT_FALSE(ReplayProcess::GetInstance().HoldsTask(id));
      EXPECT_EQ(ReplayProcess::GetInstance().FreeSlots(), 5u);
    }
  }
  for (const auto& line : logs_.lines()) {
    EXPECT_LT(line.level, wug::log::kWarn) << line.code << " " << line.text;
  }
}

}  // namespace
