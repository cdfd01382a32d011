/*
 * Tests SyncEvent's timed wait, where a true constructor argument gives manual reset and false
 * gives auto reset. A zero timeout only reports the current state. A manual-reset event stays set
 * through any number of waits until Reset, while an auto-reset one is cleared by the wait that
 * takes it. Further cases check that an unsignalled wait lasts at least its timeout, that a signal
 * from another thread ends it early, and that the time scale shortens it.
 */
#include "common/sync_event.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/time_scale.h"

namespace {

using std::chrono::steady_clock;

TEST(SyncEventTest, TimedWaitZeroOnlyLooksAtTheState) {
  SyncEvent event(true);
  EXPECT_FALSE(event.TimedWait(0));
  event.Signal();
  EXPECT_TRUE(event.TimedWait(0));
}

TEST(SyncEventTest, ManualResetStaysSetUntilReset) {
  SyncEvent event(true);
  event.Signal();
  event.Signal();
  EXPECT_TRUE(event.TimedWait(0));
  EXPECT_TRUE(event.TimedWait(10));
  event.Reset();
  EXPECT_FALSE(event.TimedWait(0));
}

TEST(SyncEventTest, AutoResetIsClearedByTheWaitThatTakesIt) {
  SyncEvent event(false);
  event.Signal();
  // This wait takes the signal, so the next zero wait finds the event cleared.
  EXPECT_TRUE(event.TimedWait(0));
  EXPECT_FALSE(event.TimedWait(0));
}

TEST(SyncEventTest, UnsignalledWaitRunsToItsDeadline) {
  SyncEvent event(true);
  const auto start = steady_clock::now();
  EXPECT_FALSE(event.TimedWait(50));
  // Never earlier than the deadline, however the thread was woken.
  EXPECT_GE(steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST(SyncEventTest, WakesWhenAnotherThreadSignals) {
  SyncEvent event(true);
  std::thread signaller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    event.Signal();
  });
  const auto start = steady_clock::now();
  EXPECT_TRUE(event.TimedWait(30000));
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(20));  // loose, far below 30 s
  signaller.join();
}

TEST(SyncEventTest, TimeScaleShortensALongWait) {
  // At this factor the 30000 ms wait becomes 30 ms, so it times out far inside the 20 s bound.
  ozm::common::ScopedTimeScale scale(0.001);
  SyncEvent event(true);
  const auto start = steady_clock::now();
  EXPECT_FALSE(event.TimedWait(30000));
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(20));  // loose, far below 30 s
}

}  // namespace
