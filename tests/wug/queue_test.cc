#include "wug/variant/queue.h"

#include <gtest/gtest.h>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime: reports the blocks no live pointer reaches,
// and says whether there were any, without ending the program.
extern "C" int __lsan_do_recoverable_leak_check();
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using wug::variant::MPSCQueueImpl;
using wug::variant::QueueBase;
using wug::variant::SPMCQueueImpl;
using wug::variant::SPSCQueueImpl;

enum class Kind { kSpsc, kMpsc, kSpmc };

struct QueueDeleter {
  Kind kind;
  void operator()(QueueBase* queue) const {
    switch (kind) {
      case Kind::kSpsc:
        SPSCQueueImpl::Delete(dynamic_cast<SPSCQueueImpl*>(queue));
        break;
      case Kind::kMpsc:
        MPSCQueueImpl::Delete(dynamic_cast<MPSCQueueImpl*>(queue));
        break;
      case Kind::kSpmc:
        SPMCQueueImpl::Delete(dynamic_cast<SPMCQueueImpl*>(queue));
        break;
    }
  }
};
using QueuePtr = std::unique_ptr<QueueBase, QueueDeleter>;

QueuePtr Make(Kind kind, uint32_t capacity, uint32_t element_size) {
  QueueBase* queue = nullptr;
  switch (kind) {
    case Kind::kSpsc:
      queue = SPSCQueueImpl::Create("q", capacity, element_size);
      break;
    case Kind::kMpsc:
      queue = MPSCQueueImpl::Create("q", capacity, element_size);
      break;
    case Kind::kSpmc:
      queue = SPMCQueueImpl::Create("q", capacity, element_size);
      break;
  }
  return QueuePtr(queue, QueueDeleter{kind});
}

// The element copier the clients install: one 8-byte word.
std::atomic<int> g_copies{0};
void CopyWord(void* dst, const void* src) {
  g_copies.fetch_add(1, std::memory_order_relaxed);
  std::memcpy(dst, src, 8);
}

struct Shape {
  Kind kind;
  uint32_t element_size;
};

class QueueShapeTest : public ::testing::TestWithParam<Shape> {};

TEST_P(QueueShapeTest, ReportsFullAtCapacityAndEmptyAfterDrainingInOrder) {
  const Shape shape = GetParam();
  constexpr uint32_t kCapacity = 5;
  auto queue = Make(shape.kind, kCapacity, shape.element_size);
  ASSERT_NE(queue, nullptr);
  EXPECT_EQ(queue->capacity(), kCapacity);
  EXPECT_EQ(queue->element_size(), shape.element_size);
  EXPECT_EQ(queue->name(), "q");
  ASSERT_NE(queue->copy_, nullptr);

  std::vector<unsigned char> element(shape.element_size), out(shape.element_size);
  for (uint32_t i = 0; i < kCapacity; ++i) {
    std::fill(element.begin(), element.end(), static_cast<unsigned char>(i + 1));
    ASSERT_EQ(queue->TryPush(element.data()), 0) << i;
  }
  EXPECT_EQ(queue->TryPush(element.data()), 7);
  for (uint32_t i = 0; i < kCapacity; ++i) {
    ASSERT_EQ(queue->TryPop(out.data()), 0);
    EXPECT_EQ(out,
              std::vector<unsigned char>(shape.element_size, static_cast<unsigned char>(i + 1)));
  }
  EXPECT_EQ(queue->TryPop(out.data()), 6);
  // Room again once drained.
  EXPECT_EQ(queue->TryPush(element.data()), 0);
}

INSTANTIATE_TEST_SUITE_P(AllKindsAndSizes, QueueShapeTest,
                         ::testing::Values(Shape{Kind::kSpsc, 8}, Shape{Kind::kMpsc, 8},
                                           Shape{Kind::kSpmc, 8}, Shape{Kind::kSpsc, 1},
                                           Shape{Kind::kMpsc, 4}, Shape{Kind::kSpmc, 3},
                                           Shape{Kind::kSpsc, 24}, Shape{Kind::kMpsc, 256},
                                           Shape{Kind::kSpmc, 1000}));

TEST(QueueTest, CreateRefusesZeroCapacityOrElementSize) {
  EXPECT_EQ(SPSCQueueImpl::Create("", 0, 8), nullptr);
  EXPECT_EQ(SPSCQueueImpl::Create("", 8, 0), nullptr);
  EXPECT_EQ(MPSCQueueImpl::Create("", 0, 8), nullptr);
  EXPECT_EQ(MPSCQueueImpl::Create("", 8, 0), nullptr);
  EXPECT_EQ(SPMCQueueImpl::Create("", 0, 8), nullptr);
  EXPECT_EQ(SPMCQueueImpl::Create("", 8, 0), nullptr);
  SPSCQueueImpl::Delete(nullptr);
}

TEST(QueueTest, UsesTheReplacedCopyRoutine) {
  for (Kind kind : {Kind::kSpsc, Kind::kMpsc, Kind::kSpmc}) {
    auto queue = Make(kind, 4, 8);
    ASSERT_NE(queue, nullptr);
    queue->copy_ = &CopyWord;
    g_copies = 0;
    uint64_t in = 0x1122334455667788ull, out = 0;
    ASSERT_EQ(queue->TryPush(&in), 0);
    ASSERT_EQ(queue->TryPop(&out), 0);
    EXPECT_EQ(out, in);
    EXPECT_EQ(g_copies.load(), 2);
  }
  // The locked ring of large elements too.
  auto queue = Make(Kind::kMpsc, 4, 16);
  queue->copy_ = [](void* dst, const void* src) { std::memset(dst, 0xAB, 16); };
  unsigned char in[16] = {}, out[16] = {};
  ASSERT_EQ(queue->TryPush(in), 0);
  ASSERT_EQ(queue->TryPop(out), 0);
  EXPECT_EQ(out[0], 0xAB);
  EXPECT_EQ(out[15], 0xAB);
}

// The hand-over tests run for this long rather than for a fixed count, so a
// slow machine hands fewer items over instead of running into a time-out.
constexpr auto kRunFor = std::chrono::seconds(2);

bool Running(std::chrono::steady_clock::time_point end) {
  return std::chrono::steady_clock::now() < end;
}

TEST(QueueTest, SpscKeepsOrderAcrossThreads) {
  auto queue = Make(Kind::kSpsc, 64, 8);
  queue->copy_ = &CopyWord;
  std::atomic<uint64_t> total{UINT64_MAX};  // known once the producer stops
  std::thread producer([&] {
    const auto end = std::chrono::steady_clock::now() + kRunFor;
    uint64_t i = 0;
    for (; Running(end); ++i) {
      while (queue->TryPush(&i) != 0) std::this_thread::yield();
    }
    total = i;
  });
  uint64_t expected = 0, value = 0;
  bool in_order = true;
  while (expected < total.load()) {
    if (queue->TryPop(&value) != 0) {
      std::this_thread::yield();
      continue;
    }
    if (value != expected) in_order = false;
    ++expected;
  }
  producer.join();
  EXPECT_TRUE(in_order);
  EXPECT_GT(expected, 0u);
  EXPECT_EQ(queue->TryPop(&value), 6);
  RecordProperty("items", std::to_string(expected));
  std::printf("%llu items in order\n", static_cast<unsigned long long>(expected));
}

// Several producers: each producer's items arrive in its order, none lost or
// duplicated. Runs for the word queue and for the locked ring of large elements.
void CheckManyProducers(uint32_t element_size) {
  constexpr int kProducers = 4;
  auto queue = Make(Kind::kMpsc, 128, element_size);
  ASSERT_NE(queue, nullptr);
  std::vector<uint64_t> produced(kProducers, 0);
  std::atomic<int> finished{0};
  const auto end = std::chrono::steady_clock::now() + kRunFor;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      std::vector<unsigned char> element(element_size);
      uint64_t i = 0;
      for (; Running(end); ++i) {
        uint64_t word = (static_cast<uint64_t>(p) << 32) | i;
        std::memcpy(element.data(), &word, 8);
        while (queue->TryPush(element.data()) != 0) std::this_thread::yield();
      }
      produced[p] = i;
      finished.fetch_add(1);
    });
  }
  std::vector<uint64_t> next(kProducers, 0);
  std::vector<unsigned char> out(element_size);
  bool in_order = true;
  for (;;) {
    // Looked at before the pop: once every producer has finished, an empty
    // queue means everything has been taken.
    const bool all_finished = finished.load() == kProducers;
    if (queue->TryPop(out.data()) != 0) {
      if (all_finished) break;
      std::this_thread::yield();
      continue;
    }
    uint64_t word = 0;
    std::memcpy(&word, out.data(), 8);
    const auto p = static_cast<size_t>(word >> 32);
    if (p >= next.size() || (word & 0xFFFFFFFFu) != next[p]) {
      in_order = false;
      continue;
    }
    ++next[p];
  }
  for (auto& producer : producers) producer.join();
  EXPECT_TRUE(in_order);
  uint64_t total = 0;
  for (int p = 0; p < kProducers; ++p) {
    EXPECT_EQ(next[p], produced[p]) << "producer " << p;
    total += next[p];
  }
  EXPECT_GT(total, 0u);
  EXPECT_EQ(queue->TryPop(out.data()), 6);
  std::printf("%llu items of %u bytes from %d producers\n", static_cast<unsigned long long>(total),
              element_size, kProducers);
}

TEST(QueueTest, MpscKeepsPerProducerOrderLosingNothing) { CheckManyProducers(8); }

TEST(QueueTest, MpscOfLargeElementsKeepsPerProducerOrder) { CheckManyProducers(40); }

TEST(QueueTest, SpmcHandsEveryItemToExactlyOneConsumer) {
  constexpr int kConsumers = 4;
  auto queue = Make(Kind::kSpmc, 128, 8);
  queue->copy_ = &CopyWord;
  std::atomic<bool> done{false};
  std::vector<std::vector<uint64_t>> taken(kConsumers);
  std::vector<std::thread> consumers;
  for (int c = 0; c < kConsumers; ++c) {
    consumers.emplace_back([&, c] {
      uint64_t value = 0;
      for (;;) {
        if (queue->TryPop(&value) == 0) {
          // Each consumer sees one producer's items in increasing order.
          if (!taken[c].empty()) {
            ASSERT_GT(value, taken[c].back());
          }
          taken[c].push_back(value);
        } else if (done.load()) {
          if (queue->TryPop(&value) != 0) return;
          taken[c].push_back(value);
        } else {
          std::this_thread::yield();
        }
      }
    });
  }
  const auto end = std::chrono::steady_clock::now() + kRunFor;
  uint64_t items = 0;
  for (; Running(end); ++items) {
    while (queue->TryPush(&items) != 0) std::this_thread::yield();
  }
  done = true;
  for (auto& consumer : consumers) consumer.join();
  std::vector<uint64_t> all;
  for (const auto& part : taken) all.insert(all.end(), part.begin(), part.end());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), items);
  for (uint64_t i = 0; i < items; ++i) ASSERT_EQ(all[i], i);
  std::printf("%llu items to %d consumers\n", static_cast<unsigned long long>(items), kConsumers);
}

}  // namespace

namespace {

// Resident bytes of this process, from /proc/self/statm.
uint64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  uint64_t size = 0;
  uint64_t resident = 0;
  statm >> size >> resident;
  return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace

TEST(QueueTest, MpscCapacityIsABoundNotAReservation) {
  const uint64_t before = ResidentBytes();
  auto* queue = wug::variant::MPSCQueueImpl::Create("distribute", 819200, 8);
  ASSERT_NE(queue, nullptr);
  // 819200 preallocated nodes would take tens of MiB.
  EXPECT_LT(ResidentBytes(), before + (uint64_t{4} << 20));
  uint64_t word = 7;
  EXPECT_EQ(queue->TryPush(&word), wug::variant::kQueueOk);
  uint64_t out = 0;
  EXPECT_EQ(queue->TryPop(&out), wug::variant::kQueueOk);
  EXPECT_EQ(out, 7u);
  wug::variant::MPSCQueueImpl::Delete(queue);
}

#if defined(__SANITIZE_ADDRESS__)
// Boost.Lockfree tags the links between a multi-producer queue's nodes in
// their upper bits, out of a leak checker's sight; a queue still in use must
// not have its nodes reported as leaked (a fuzz target keeps one across
// inputs, and leaks are checked between them). Pushes and pops run on another
// thread so that no stale copy of a node's address stays on this stack.
TEST(QueueTest, NodesOfALiveMultiProducerQueueAreNotReportedLeaked) {
  for (Kind kind : {Kind::kMpsc, Kind::kSpmc}) {
    auto queue = Make(kind, 64, 8);
    ASSERT_NE(queue, nullptr);
    std::thread([&] {
      uint64_t word = 0;
      for (int i = 0; i < 8; ++i) ASSERT_EQ(queue->TryPush(&word), 0);
      for (int i = 0; i < 3; ++i) ASSERT_EQ(queue->TryPop(&word), 0);
    }).join();
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << static_cast<int>(kind);
    uint64_t word = 0;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(queue->TryPop(&word), 0);
  }
}
#endif
