#include "wug/variant/queue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <memory>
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

constexpr uint64_t kItems = 200000;

TEST(QueueTest, SpscKeepsOrderAcrossThreads) {
  auto queue = Make(Kind::kSpsc, 64, 8);
  queue->copy_ = &CopyWord;
  std::thread producer([&] {
    for (uint64_t i = 0; i < kItems; ++i) {
      while (queue->TryPush(&i) != 0) std::this_thread::yield();
    }
  });
  uint64_t expected = 0, value = 0;
  while (expected < kItems) {
    if (queue->TryPop(&value) != 0) {
      std::this_thread::yield();
      continue;
    }
    ASSERT_EQ(value, expected);
    ++expected;
  }
  producer.join();
  EXPECT_EQ(queue->TryPop(&value), 6);
}

// Several producers: each producer's items arrive in its order, none lost or
// duplicated. Runs for the word queue and for the locked ring of large elements.
void CheckManyProducers(uint32_t element_size) {
  constexpr int kProducers = 4;
  constexpr uint64_t kPerProducer = 50000;
  auto queue = Make(Kind::kMpsc, 128, element_size);
  ASSERT_NE(queue, nullptr);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      std::vector<unsigned char> element(element_size);
      for (uint64_t i = 0; i < kPerProducer; ++i) {
        uint64_t word = (static_cast<uint64_t>(p) << 32) | i;
        std::memcpy(element.data(), &word, 8);
        while (queue->TryPush(element.data()) != 0) std::this_thread::yield();
      }
    });
  }
  std::vector<uint64_t> next(kProducers, 0);
  std::vector<unsigned char> out(element_size);
  for (uint64_t received = 0; received < kProducers * kPerProducer;) {
    if (queue->TryPop(out.data()) != 0) {
      std::this_thread::yield();
      continue;
    }
    uint64_t word = 0;
    std::memcpy(&word, out.data(), 8);
    const auto p = static_cast<size_t>(word >> 32);
    ASSERT_LT(p, next.size());
    ASSERT_EQ(word & 0xFFFFFFFFu, next[p]) << "producer " << p;
    ++next[p];
    ++received;
  }
  for (auto& producer : producers) producer.join();
  for (uint64_t n : next) EXPECT_EQ(n, kPerProducer);
  EXPECT_EQ(queue->TryPop(out.data()), 6);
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
  for (uint64_t i = 0; i < kItems; ++i) {
    while (queue->TryPush(&i) != 0) std::this_thread::yield();
  }
  done = true;
  for (auto& consumer : consumers) consumer.join();
  std::vector<uint64_t> all;
  for (const auto& part : taken) all.insert(all.end(), part.begin(), part.end());
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), kItems);
  for (uint64_t i = 0; i < kItems; ++i) ASSERT_EQ(all[i], i);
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
