/*
 * Tests OutputImpl, the static front that passes market data to the application's IOZMSpi. In
 * direct mode it calls the application on the calling thread. In async mode it puts k-line and
 * snapshot arrays on a SpiImpl queue served by one worker thread, while factors and logon
 * responses still go straight through. RecordingSpi records each callback with its first record's
 * sequence and its thread, and frees every block it gets. It can also hold its array callbacks to
 * play a stalled application. Each test starts MemoryPool, and TearDown checks that every path
 * leaves no block outstanding: delivery, an unknown type, arrays still queued at Join, or a
 * destroyed queue.
 */
#include "coloc/core/output_impl.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "coloc/core/log_capture.h"
#include "coloc/core/memory_pool.h"
#include "coloc/core/spi_impl.h"
#include "ozm/wjp/ozm_api.h"
#include "ozm/wjp/ozm_spi.h"

namespace {

using ozm::wjp::Factor;
using ozm::wjp::IOZMApi;
using ozm::wjp::IOZMSpi;
using ozm::wjp::KLine;
using ozm::wjp::LogonResponse;
using ozm::wjp::MDSnapshotDerive;
using ozm::wjp::MemoryPool;
using ozm::wjp::OutputImpl;
using ozm::wjp::SpiImpl;

// The k-line types the worker delivers; 10005 is not among them, and the unknown-type test expects
// an array of it to be freed undelivered.
constexpr uint16_t kKLineTypes[] = {10000, 10001, 10002, 10003, 10004, 10006, 10007, 10008};

// One delivery as the application saw it.
struct Call {
  enum Kind { kKLine, kSnapshot, kFactor, kLogon } kind;
  int64_t seq;  // kline_time / orig_time of the first record
  uint32_t count;
  uint16_t type;
  std::thread::id thread;
};

// Records every call and releases what it receives. Can hold its data
// callbacks until Unblock, to play a stalled application.
class RecordingSpi : public IOZMSpi {
 public:
  void OnLogon(LogonResponse rsp) override {
    // A logon response has no record time, so seq carries its first push permission instead.
    Add(Call{Call::kLogon, rsp.push_permission[0], 0, 0, std::this_thread::get_id()});
  }
  void OnKLine(KLine* data, uint32_t count, uint16_t kline_type) override {
    // Holds before reading or freeing, so a stalled call still owns its array and that array
    // counts as outstanding.
    WaitWhileBlocked();
    const int64_t seq = data->kline_time;
    IOZMApi::FreeMemory(data);  // before Add: a waiting test may count blocks at once
    Add(Call{Call::kKLine, seq, count, kline_type, std::this_thread::get_id()});
  }
  void OnSnapshotDerive(MDSnapshotDerive* data, uint32_t count) override {
    WaitWhileBlocked();
    const int64_t seq = data->orig_time;
    IOZMApi::FreeMemory(data);
    Add(Call{Call::kSnapshot, seq, count, 0, std::this_thread::get_id()});
  }
  void OnFactor(Factor* factor) override {
    // NewFactor stores its tag in data_len. Factor calls never wait on Block, which is what lets a
    // factor overtake a stalled queue.
    const int64_t seq = factor->data_len;
    IOZMApi::FreeMemory(factor);
    Add(Call{Call::kFactor, seq, 0, 0, std::this_thread::get_id()});
  }

  void Block() {
    std::lock_guard<std::mutex> lock(mutex_);
    blocked_ = true;
  }
  // Notifies outside the lock; WaitWhileBlocked rechecks blocked_ in its predicate, so no wake-up
  // is lost.
  void Unblock() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      blocked_ = false;
    }
    changed_.notify_all();
  }
  // Waits up to 5 s until the application is inside a blocked data callback.
  bool WaitUntilStalled() {
    return WaitFor([this] { return stalled_; });
  }
  // Waits up to 5 s for `n` calls.
  bool WaitForCalls(size_t n) {
    return WaitFor([&] { return calls_.size() >= n; });
  }
  std::vector<Call> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  template <typename Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock<std::mutex> lock(mutex_);
    // wait_for with a predicate returns the predicate's final value, so false means the time ran
    // out; every predicate reads state while holding mutex_.
    return changed_.wait_for(lock, std::chrono::seconds(30), pred);
  }
  void WaitWhileBlocked() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!blocked_) return;
    // Marks the stall and notifies first, so WaitUntilStalled can see the worker is inside the
    // callback before this thread sleeps.
    stalled_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !blocked_; });
    stalled_ = false;
  }
  void Add(const Call& call) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back(call);
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool blocked_ = false;
  bool stalled_ = false;
  std::vector<Call> calls_;
};

KLine* NewKLines(uint32_t count, int64_t seq) {
  auto* data = static_cast<KLine*>(MemoryPool::NewMemory(sizeof(KLine) * count));
  data->kline_time = seq;
  return data;
}

MDSnapshotDerive* NewSnapshots(uint32_t count, int64_t seq) {
  auto* data =
      static_cast<MDSnapshotDerive*>(MemoryPool::NewMemory(sizeof(MDSnapshotDerive) * count));
  data->orig_time = seq;
  return data;
}

Factor* NewFactor(uint16_t tag) {
  // Eight bytes past the header; data_len holds a tag that the test reads back, not the length of
  // those bytes.
  auto* factor = static_cast<Factor*>(MemoryPool::NewMemory(sizeof(Factor) + 8));
  factor->data_len = tag;
  return factor;
}

class OutputImplTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MemoryPool::Init());
    // Earlier tests may leave blocks out, so counts in these tests are taken relative to this
    // baseline.
    baseline_ = MemoryPool::Stats().outstanding;
  }
  void TearDown() override {
    // Unblocks first: Join waits for a callback in progress, which would never return if a failed
    // assertion left the application blocked.
    spi_.Unblock();
    OutputImpl::Join();
    EXPECT_TRUE(OutputImpl::Release());
    EXPECT_EQ(MemoryPool::Stats().outstanding, baseline_) << "records leaked";
  }
  uint64_t Outstanding() const { return MemoryPool::Stats().outstanding - baseline_; }

  RecordingSpi spi_;
  uint64_t baseline_ = 0;
};

TEST_F(OutputImplTest, DirectModeCallsTheApplicationOnTheCallingThread) {
  // false selects direct mode, where OutputImpl::spi() is the application itself.
  ASSERT_TRUE(OutputImpl::Init(&spi_, false));
  EXPECT_EQ(OutputImpl::spi(), &spi_);
  LogonResponse rsp;
  rsp.push_permission[0] = 9;
  OutputImpl::OutputMDData(rsp);
  OutputImpl::OutputKLine(NewKLines(3, 1), 3, 10007);
  OutputImpl::OutputSnapshotDerive(NewSnapshots(2, 2), 2);
  OutputImpl::OutputFactor(NewFactor(3));

  const std::vector<Call> calls = spi_.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].kind, Call::kLogon);
  EXPECT_EQ(calls[0].seq, 9);
  EXPECT_EQ(calls[1].kind, Call::kKLine);
  EXPECT_EQ(calls[1].count, 3u);
  EXPECT_EQ(calls[1].type, 10007);
  EXPECT_EQ(calls[2].kind, Call::kSnapshot);
  EXPECT_EQ(calls[2].count, 2u);
  EXPECT_EQ(calls[3].kind, Call::kFactor);
  for (const Call& call : calls) EXPECT_EQ(call.thread, std::this_thread::get_id());

  // Direct mode has no worker: Join and Release only let go of the target.
  OutputImpl::Join();
  EXPECT_TRUE(OutputImpl::Release());
  EXPECT_EQ(OutputImpl::spi(), nullptr);
  OutputImpl::OutputKLine(NewKLines(1, 5), 1, 10000);  // no target: released
  EXPECT_EQ(spi_.calls().size(), 4u);
  // The application freed each block it was given, and OutputImpl freed the array that had no
  // target, so nothing is outstanding.
  EXPECT_EQ(Outstanding(), 0u);
}

TEST_F(OutputImplTest, AsyncModeQueuesDataInOrderOnTheWorkerAndPassesFactorsAndLogonAtOnce) {
  ASSERT_TRUE(OutputImpl::Init(&spi_, true));
  // In async mode spi() is the queueing SpiImpl rather than the application.
  ASSERT_NE(OutputImpl::spi(), &spi_);
  spi_.Block();  // keeps the worker busy so that the factor must overtake

  int64_t seq = 0;
  std::vector<uint16_t> expected_types;
  for (uint16_t type : kKLineTypes) {
    // seq counts up across both kinds, 0 to 15 over the eight types, so the worker's delivery
    // order can be checked against the order of these calls.
    OutputImpl::OutputKLine(NewKLines(2, seq++), 2, type);
    expected_types.push_back(type);
    OutputImpl::OutputSnapshotDerive(NewSnapshots(1, seq++), 1);
    expected_types.push_back(0);
  }
  // The worker now holds the first k-line array inside the blocked callback, with the other
  // fifteen arrays queued behind it.
  ASSERT_TRUE(spi_.WaitUntilStalled());
  OutputImpl::OutputFactor(NewFactor(77));
  LogonResponse rsp;
  rsp.push_permission[0] = 5;
  OutputImpl::OutputMDData(rsp);
  std::vector<Call> calls = spi_.calls();
  ASSERT_EQ(calls.size(), 2u);  // delivered at once, before every queued array
  EXPECT_EQ(calls[0].kind, Call::kFactor);
  EXPECT_EQ(calls[0].seq, 77);
  EXPECT_EQ(calls[1].kind, Call::kLogon);
  EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
  EXPECT_EQ(calls[1].thread, std::this_thread::get_id());

  spi_.Unblock();
  // 18 calls in all: the factor, the logon and the sixteen arrays.
  ASSERT_TRUE(spi_.WaitForCalls(2 + expected_types.size()));
  calls = spi_.calls();
  for (size_t i = 0; i < expected_types.size(); ++i) {
    const Call& call = calls[2 + i];
    // calls[2 + i] is the i-th array queued, so its seq equals i.
    EXPECT_EQ(call.seq, static_cast<int64_t>(i));
    EXPECT_NE(call.thread, std::this_thread::get_id());
    if (expected_types[i] == 0) {
      EXPECT_EQ(call.kind, Call::kSnapshot);
      EXPECT_EQ(call.count, 1u);
    } else {
      EXPECT_EQ(call.kind, Call::kKLine);
      EXPECT_EQ(call.type, expected_types[i]);
      EXPECT_EQ(call.count, 2u);
    }
  }
}

TEST_F(OutputImplTest, AsyncModeReleasesArraysOfUnknownTypeWithoutCallingTheApplication) {
  ASSERT_TRUE(OutputImpl::Init(&spi_, true));
  // None of these types is in kKLineTypes: 10005 lies between known types, 9999 below them, 10009,
  // 10099 and 10101 above them, and 0 is zero.
  for (uint16_t type : {uint16_t{10005}, uint16_t{9999}, uint16_t{10009}, uint16_t{10099},
                        uint16_t{10101}, uint16_t{0}}) {
    OutputImpl::OutputKLine(NewKLines(1, type), 1, type);
  }
  OutputImpl::OutputKLine(NewKLines(1, 42), 1, 10000);  // queued behind them
  // The worker takes the queue in order, so once the 10000 array arrives the six ahead of it have
  // been handled; none reached the application, and all were freed.
  ASSERT_TRUE(spi_.WaitForCalls(1));
  const std::vector<Call> calls = spi_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].seq, 42);
  EXPECT_EQ(Outstanding(), 0u);
}

TEST_F(OutputImplTest, DefaultCallbackBodiesLeaveNothingOutstandingInEitherMode) {
  // A plain IOZMSpi overrides nothing, and in direct mode nothing else here frees the arrays, so
  // its own callback bodies must free them.
  IOZMSpi defaults;
  for (bool async : {false, true}) {
    SCOPED_TRACE(async ? "async" : "direct");
    ASSERT_TRUE(OutputImpl::Init(&defaults, async));
    for (int i = 0; i < 100; ++i) {
      // i % 8 cycles through every known k-line type.
      OutputImpl::OutputKLine(NewKLines(4, i), 4, kKLineTypes[i % 8]);
      OutputImpl::OutputSnapshotDerive(NewSnapshots(3, i), 3);
      OutputImpl::OutputFactor(NewFactor(1));
    }
    OutputImpl::OutputMDData(LogonResponse());
    // Join stops the worker; whatever it had not handed over yet is released
    // by the stop, so either way every block comes back.
    OutputImpl::Join();
    EXPECT_TRUE(OutputImpl::Release());
    EXPECT_EQ(Outstanding(), 0u);
  }
}

TEST_F(OutputImplTest, ManyArraysQueuedBehindABlockedApplicationAllArriveInOrder) {
  constexpr int kItems = 5000;
  ASSERT_TRUE(OutputImpl::Init(&spi_, true));
  spi_.Block();
  for (int i = 0; i < kItems; ++i) {
    if (i % 2 == 0) {
      // Alternating kinds lets the seq check catch k-lines and snapshots being reordered against
      // each other as well as among themselves.
      OutputImpl::OutputKLine(NewKLines(1, i), 1, 10001);
    } else {
      OutputImpl::OutputSnapshotDerive(NewSnapshots(1, i), 1);
    }
  }
  ASSERT_TRUE(spi_.WaitUntilStalled());
  // The first array's callback is stalled before it records, so nothing is recorded yet.
  EXPECT_TRUE(spi_.calls().empty());
  spi_.Unblock();
  ASSERT_TRUE(spi_.WaitForCalls(kItems));
  const std::vector<Call> calls = spi_.calls();
  ASSERT_EQ(calls.size(), static_cast<size_t>(kItems));
  for (int i = 0; i < kItems; ++i) {
    // ASSERT stops at the first out-of-order call instead of reporting thousands.
    ASSERT_EQ(calls[i].seq, i);
    ASSERT_EQ(calls[i].kind, i % 2 == 0 ? Call::kKLine : Call::kSnapshot);
  }
}

TEST_F(OutputImplTest, JoinReleasesQueuedArraysAndLaterOnesAtOnceAndASecondJoinDoesNothing) {
  coloc_test::ScopedLogCapture log;
  ASSERT_TRUE(OutputImpl::Init(&spi_, true));
  spi_.Block();
  for (int i = 0; i < 100; ++i) OutputImpl::OutputKLine(NewKLines(2, i), 2, 10000);
  ASSERT_TRUE(spi_.WaitUntilStalled());
  // All 100 arrays are out: one held by the stalled callback and 99 queued.
  EXPECT_EQ(Outstanding(), 100u);

  // The worker is inside the application with 99 arrays behind it. Join
  // waits for that call to return, then releases the rest undelivered.
  std::thread joiner([] { OutputImpl::Join(); });
  // Code 200003 is logged as Join begins, so Join is already waiting on the stalled call when the
  // application is released.
  ASSERT_TRUE(log.WaitFor(200003));
  spi_.Unblock();
  joiner.join();
  // Only the array the worker already held was delivered; Join freed the 99 still queued.
  EXPECT_EQ(spi_.calls().size(), 1u);
  EXPECT_EQ(Outstanding(), 0u);

  // After Join the output frees new arrays on arrival instead of queuing them.
  OutputImpl::OutputKLine(NewKLines(1, 500), 1, 10000);
  OutputImpl::OutputSnapshotDerive(NewSnapshots(1, 501), 1);
  EXPECT_EQ(Outstanding(), 0u);  // released on the spot
  EXPECT_EQ(spi_.calls().size(), 1u);

  // The second Join logs nothing more, which is why each of the four codes below appears exactly
  // once.
  OutputImpl::Join();
  const std::vector<coloc_test::LogLine> begin = log.WithCode(200003);
  ASSERT_EQ(begin.size(), 1u);
  EXPECT_EQ(begin[0].module, "SpiImpl");
  EXPECT_EQ(begin[0].function, "Join");
  EXPECT_EQ(begin[0].title, "Check OutputImpl");
  EXPECT_EQ(begin[0].text, "Begin to join output impl");
  ASSERT_EQ(log.WithCode(200004).size(), 1u);
  EXPECT_EQ(log.WithCode(200004)[0].text, "Success to join output impl");
  ASSERT_EQ(log.WithCode(200007).size(), 1u);
  EXPECT_EQ(log.WithCode(200007)[0].text, "Spi impl worker thread start");
  ASSERT_EQ(log.WithCode(200008).size(), 1u);
  EXPECT_EQ(log.WithCode(200008)[0].text, "Spi impl worker thread stop");
}

// The full-queue path, on a queue of 4: the producer waits (nothing is
// dropped), warns about the stalled application without flooding the log,
// and delivery resumes in order once the application returns.
TEST_F(OutputImplTest, FullQueueHoldsTheProducerAndWarnsAtMostOnceASecond) {
  // code and function identify the warning each array callback logs when its queue is full.
  struct Case {
    bool snapshots;
    uint32_t code;
    const char* function;
  };
  for (const Case& c : {Case{false, 200005, "OnKLine"}, Case{true, 200006, "OnSnapshotDerive"}}) {
    SCOPED_TRACE(c.function);
    coloc_test::ScopedLogCapture log;
    RecordingSpi app;
    constexpr int kItems = 20;
    {
      // Built directly rather than through OutputImpl, so the queue size can be chosen and the
      // destructor stops the worker at the end of this block.
      SpiImpl output(&app, 4);
      app.Block();
      std::atomic<int> handed_over{0};
      std::thread producer([&] {
        for (int i = 0; i < kItems; ++i) {
          if (c.snapshots) {
            output.OnSnapshotDerive(NewSnapshots(1, i), 1);
          } else {
            output.OnKLine(NewKLines(1, i), 1, 10002);
          }
          // Stays below 20 while the producer waits on the full queue.
          handed_over.fetch_add(1);
        }
      });
      // The first warning marks the moment the producer found the queue full.
      ASSERT_TRUE(log.WaitFor(c.code));
      // Hundreds of failed attempts go by meanwhile.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_LT(handed_over.load(), kItems);
      const std::vector<coloc_test::LogLine> warnings = log.WithCode(c.code);
      // 300 ms after the first warning leaves room for at most one more at the rate of one a
      // second, so two is the bound.
      EXPECT_LE(warnings.size(), 2u);
      EXPECT_EQ(warnings[0].level, wug::log::kWarn);
      EXPECT_EQ(warnings[0].function, c.function);
      EXPECT_EQ(warnings[0].title, "Check queue");
      EXPECT_EQ(warnings[0].text, "the application message handler maybe blocked");

      app.Unblock();
      producer.join();
      // Inside the block, so the destructor runs only after all 20 arrays were delivered and none
      // is freed undelivered.
      ASSERT_TRUE(app.WaitForCalls(kItems));
    }
    const std::vector<Call> calls = app.calls();
    ASSERT_EQ(calls.size(), static_cast<size_t>(kItems));
    for (int i = 0; i < kItems; ++i) EXPECT_EQ(calls[i].seq, i);
  }
}

TEST_F(OutputImplTest, DestroyingTheOutputWithArraysQueuedReleasesThem) {
  RecordingSpi app;
  std::thread unblocker;
  {
    // Default queue size; 50 arrays wait behind a stalled first one.
    SpiImpl output(&app);
    app.Block();
    for (int i = 0; i < 50; ++i) output.OnKLine(NewKLines(1, i), 1, 10003);
    ASSERT_TRUE(app.WaitUntilStalled());
    // The destructor below waits for the worker, which is inside the
    // application until this thread lets it go.
    unblocker = std::thread([&app] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      app.Unblock();
    });
  }
  unblocker.join();
  // The stalled array is delivered. How many of the other 49 reach the application before the
  // destructor frees the rest is not fixed, but none stays outstanding.
  EXPECT_GE(app.calls().size(), 1u);
  EXPECT_EQ(Outstanding(), 0u);
}

double ProcessCpuSeconds() {
  rusage usage{};
  // User plus system CPU time of the whole process in seconds; both microsecond parts are summed,
  // then divided by a million.
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST_F(OutputImplTest, IdleWorkerSleepsInsteadOfBurningACore) {
  ASSERT_TRUE(OutputImpl::Init(&spi_, true));
  // One delivery first makes sure the worker has started and gone idle before the measurement.
  OutputImpl::OutputKLine(NewKLines(1, 0), 1, 10000);
  ASSERT_TRUE(spi_.WaitForCalls(1));
  const double before = ProcessCpuSeconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // A polling worker would use most of the 0.5 s; a sleeping one next to
  // nothing.
  EXPECT_LT(ProcessCpuSeconds() - before, 0.2);
}

}  // namespace
