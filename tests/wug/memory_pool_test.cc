#include "wug/variant/memory_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "wug/variant/queue.h"

namespace {

using wug::variant::MemoryPool;
using wug::variant::MemoryPoolMPMC;
using wug::variant::MemoryPoolSPMC;
using wug::variant::SizeClasses;

bool Aligned16(const void* p) { return reinterpret_cast<uintptr_t>(p) % 16 == 0; }

// Small classes, so exhaustion is easy to reach.
SizeClasses SmallClasses() {
  return {{64, {4, "Pool64"}}, {256, {4, "Pool256"}}, {4096, {2, "Pool4K"}}};
}

TEST(MemoryPoolTest, CreateRefusesEmptyOrZeroSizedClasses) {
  EXPECT_EQ(MemoryPoolMPMC::Create({}), nullptr);
  EXPECT_EQ(MemoryPoolMPMC::Create({{0, {4, "zero"}}}), nullptr);
  EXPECT_EQ(MemoryPoolSPMC::Create({}), nullptr);
  MemoryPoolMPMC::Delete(nullptr);
  MemoryPool::DeleteMemory(nullptr);
}

TEST(MemoryPoolTest, ServesEveryClassWithAlignedWritableBlocks) {
  auto* pool = MemoryPoolMPMC::Create(SmallClasses());
  ASSERT_NE(pool, nullptr);
  std::vector<void*> blocks;
  for (uint64_t size : {0, 1, 64, 65, 256, 257, 4096}) {
    void* block = pool->NewMemoryNonblock(size);
    ASSERT_NE(block, nullptr) << size;
    EXPECT_TRUE(Aligned16(block)) << size;
    std::memset(block, 0x5A, size);
    blocks.push_back(block);
  }
  auto stats = pool->Stats();
  EXPECT_EQ(stats.outstanding, blocks.size());
  EXPECT_EQ(stats.heap_served, 0u);
  for (void* block : blocks) pool->DeleteMemory(block);
  EXPECT_EQ(pool->Stats().outstanding, 0u);
  MemoryPoolMPMC::Delete(pool);
}

TEST(MemoryPoolTest, GrowsLazilyWithUse) {
  auto* pool = MemoryPoolMPMC::Create({{64, {100000, "small"}}, {1024, {819200, "1K"}}});
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->Stats().reserved_blocks, 0u);

  void* first = pool->NewMemoryNonblock(64);
  ASSERT_NE(first, nullptr);
  const uint64_t after_one = pool->Stats().reserved_blocks;
  EXPECT_GT(after_one, 0u);
  EXPECT_LT(after_one, 100000u);

  std::vector<void*> blocks;
  for (int i = 0; i < 10000; ++i) blocks.push_back(pool->NewMemoryNonblock(64));
  const uint64_t after_many = pool->Stats().reserved_blocks;
  EXPECT_GE(after_many, 10001u);
  EXPECT_LT(after_many, 100000u);
  EXPECT_EQ(pool->Stats().heap_served, 0u);

  for (void* block : blocks) MemoryPool::DeleteMemory(block);
  MemoryPool::DeleteMemory(first);
  // Returned blocks are reused, not carved again.
  for (int i = 0; i < 10001; ++i) blocks.push_back(pool->NewMemoryNonblock(64));
  EXPECT_EQ(pool->Stats().reserved_blocks, after_many);
  for (size_t i = 10000; i < blocks.size(); ++i) MemoryPool::DeleteMemory(blocks[i]);
  EXPECT_EQ(pool->Stats().outstanding, 0u);
  MemoryPoolMPMC::Delete(pool);
}

TEST(MemoryPoolTest, ServesOversizeRequestsFromTheHeap) {
  auto* pool = MemoryPoolMPMC::Create(SmallClasses());
  void* big = pool->NewMemoryNonblock(1 << 20);
  ASSERT_NE(big, nullptr);
  EXPECT_TRUE(Aligned16(big));
  std::memset(big, 1, 1 << 20);
  auto stats = pool->Stats();
  EXPECT_EQ(stats.heap_served, 1u);
  EXPECT_EQ(stats.outstanding, 1u);
  EXPECT_EQ(stats.reserved_blocks, 0u);
  MemoryPool::DeleteMemory(big);
  EXPECT_EQ(pool->Stats().outstanding, 0u);
  MemoryPoolMPMC::Delete(pool);
}

// Blocks of a large class skip the threads' caches: one freed on the
// application's thread is at once the next block the decoding thread takes,
// so a class of a few blocks serves them all without growing.
TEST(MemoryPoolTest, LargeBlockFreedOnOneThreadIsTheNextTakenOnAnother) {
  auto* pool = MemoryPoolMPMC::Create({{64, {16, "Pool64"}}, {1 << 20, {2, "Pool1M"}}});
  ASSERT_NE(pool, nullptr);
  for (int round = 0; round < 4; ++round) {
    void* block = nullptr;
    std::thread taker([&] { block = pool->NewMemoryNonblock(1 << 20); });
    taker.join();
    ASSERT_NE(block, nullptr);
    void* again = nullptr;
    std::thread freer([&] {
      MemoryPool::DeleteMemory(block);
      std::thread next_taker([&] { again = pool->NewMemoryNonblock(1 << 20); });
      next_taker.join();
    });
    freer.join();
    EXPECT_EQ(again, block) << round;
    MemoryPool::DeleteMemory(again);
  }
  const auto stats = pool->Stats();
  EXPECT_EQ(stats.reserved_blocks, 1u);
  EXPECT_EQ(stats.heap_served, 0u);
  EXPECT_EQ(stats.outstanding, 0u);
  MemoryPoolMPMC::Delete(pool);
}

TEST(MemoryPoolTest, ExhaustedClassFallsToNextLargerClassThenHeap) {
  auto* pool = MemoryPoolMPMC::Create({{64, {2, "a"}}, {256, {2, "b"}}});
  std::vector<void*> blocks;
  for (int i = 0; i < 4; ++i) blocks.push_back(pool->NewMemoryNonblock(64));
  auto stats = pool->Stats();
  EXPECT_EQ(stats.heap_served, 0u);  // two from the 64 class, two from the 256 class
  EXPECT_EQ(stats.reserved_blocks, 4u);

  void* from_heap = pool->NewMemoryNonblock(64);
  ASSERT_NE(from_heap, nullptr);
  EXPECT_EQ(pool->Stats().heap_served, 1u);

  // A freed block of the right class is served again before the heap.
  MemoryPool::DeleteMemory(blocks[0]);
  void* again = pool->NewMemoryNonblock(64);
  EXPECT_EQ(again, blocks[0]);
  EXPECT_EQ(pool->Stats().heap_served, 1u);

  blocks[0] = again;
  blocks.push_back(from_heap);
  for (void* block : blocks) MemoryPool::DeleteMemory(block);
  EXPECT_EQ(pool->Stats().outstanding, 0u);
  MemoryPoolMPMC::Delete(pool);
}

// A thread that has just freed a block takes it again for a request of that
// class, and only then: a request for a size another class fits first, on
// either side of the class's sizes, or to another pool with the same
// classes, is served from there.
TEST(MemoryPoolTest, RequestsGoToTheFirstClassThatFitsWhicheverTheThreadUsedLast) {
  struct Case {
    uint64_t freed;
    uint64_t requested;
    bool same_pool;
    bool same_block;
  };
  const Case cases[] = {
      {100, 0, true, false},   {100, 64, true, false},  {100, 65, true, true},
      {100, 256, true, true},  {100, 257, true, false}, {100, 100, false, false},
      {1, 0, true, true},      {0, 64, true, true},     {64, 65, true, false},
      {300, 256, true, false}, {300, 4096, true, true}, {4096, 4097, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.freed << " then " << c.requested << (c.same_pool ? "" : " of another pool"));
    auto* pool = MemoryPoolMPMC::Create(SmallClasses());
    auto* other = MemoryPoolMPMC::Create(SmallClasses());
    // A thread of its own: its cache starts empty and goes back at its end.
    std::thread([&] {
      void* freed = pool->NewMemoryNonblock(c.freed);
      MemoryPool::DeleteMemory(freed);
      void* taken = (c.same_pool ? pool : other)->NewMemoryNonblock(c.requested);
      EXPECT_EQ(taken == freed, c.same_block);
      MemoryPool::DeleteMemory(taken);
    }).join();
    EXPECT_EQ(pool->Stats().outstanding, 0u);
    EXPECT_EQ(other->Stats().outstanding, 0u);
    MemoryPoolMPMC::Delete(pool);
    MemoryPoolMPMC::Delete(other);
  }
}

TEST(MemoryPoolTest, BlocksFreedCrosswiseReturnToTheirOwnPool) {
  auto* a = MemoryPoolMPMC::Create(SmallClasses());
  auto* b = MemoryPoolSPMC::Create(SmallClasses());
  void* a_block = a->NewMemoryNonblock(100);
  void* a_heap = a->NewMemoryNonblock(10000);
  void* b_block = b->NewMemoryNonblock(100);
  b->DeleteMemory(a_block);
  b->DeleteMemory(a_heap);
  a->DeleteMemory(b_block);
  EXPECT_EQ(a->Stats().outstanding, 0u);
  EXPECT_EQ(b->Stats().outstanding, 0u);
  // Each pool hands its own block out again.
  EXPECT_EQ(a->NewMemoryNonblock(100), a_block);
  EXPECT_EQ(b->NewMemoryNonblock(100), b_block);
  MemoryPool::DeleteMemory(a_block);
  MemoryPool::DeleteMemory(b_block);
  MemoryPoolMPMC::Delete(a);
  MemoryPoolSPMC::Delete(b);
}

TEST(MemoryPoolTest, ClassBlockFreedTwiceIsLoggedAndIgnored) {
  auto* pool = MemoryPoolMPMC::Create(SmallClasses());
  void* block = pool->NewMemoryNonblock(64);
  MemoryPool::DeleteMemory(block);
  testing::internal::CaptureStderr();
  MemoryPool::DeleteMemory(block);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("block freed twice"), std::string::npos);
  EXPECT_EQ(pool->Stats().outstanding, 0u);
  // The free list is intact: the block comes back once, then a fresh one.
  void* first = pool->NewMemoryNonblock(64);
  void* second = pool->NewMemoryNonblock(64);
  EXPECT_EQ(first, block);
  EXPECT_NE(second, block);
  MemoryPool::DeleteMemory(first);
  MemoryPool::DeleteMemory(second);
  MemoryPoolMPMC::Delete(pool);
}

TEST(MemoryPoolTest, BlocksOutliveTheDeletedPool) {
  auto* pool = MemoryPoolMPMC::Create(SmallClasses());
  void* pooled = pool->NewMemoryNonblock(64);
  void* heap = pool->NewMemoryNonblock(100000);
  MemoryPoolMPMC::Delete(pool);
  std::memset(pooled, 3, 64);  // still valid: the pool's storage waits for its blocks
  std::thread([&] { MemoryPool::DeleteMemory(pooled); }).join();
  MemoryPool::DeleteMemory(heap);
}

// A thread's cache slot outlives the pools whose classes it held. When a new
// pool's class is made where a deleted pool's class was, the slot must take
// the new class's sizes: a request the old class fitted but the new one does
// not goes to the heap, not to a block of the new class. Addresses are reused
// only without AddressSanitizer, so only such a build can fail here.
TEST(MemoryPoolTest, ClassMadeWhereADeletedPoolsClassWasServesOnlyWhatItFits) {
  constexpr int kRounds = 2000;
  int wrong_class = 0;
  std::thread([&] {
    // Takes the slot between rounds, so that each round's first pool claims
    // it afresh instead of finding it named at its class's address.
    auto* other = MemoryPoolMPMC::Create({{128, {4, "other128"}}});
    for (int round = 0; round < kRounds; ++round) {
      auto* a = MemoryPoolMPMC::Create({{4096, {4, "a4096"}}});
      void* a_block = a->NewMemoryNonblock(4096);
      std::thread([a_block] { MemoryPool::DeleteMemory(a_block); }).join();
      MemoryPoolMPMC::Delete(a);

      auto* b = MemoryPoolMPMC::Create({{64, {4, "b64"}}});
      MemoryPool::DeleteMemory(b->NewMemoryNonblock(64));
      void* big = b->NewMemoryNonblock(4000);
      if (b->Stats().heap_served != 1) ++wrong_class;
      MemoryPool::DeleteMemory(big);
      // Leaves the slot empty, so that b's storage goes with b.
      void* cached = b->NewMemoryNonblock(64);
      std::thread([cached] { MemoryPool::DeleteMemory(cached); }).join();
      EXPECT_EQ(b->Stats().outstanding, 0u);
      MemoryPoolMPMC::Delete(b);

      void* taken = other->NewMemoryNonblock(128);
      std::thread([taken] { MemoryPool::DeleteMemory(taken); }).join();
    }
    EXPECT_EQ(other->Stats().outstanding, 0u);
    MemoryPoolMPMC::Delete(other);
  }).join();
  EXPECT_EQ(wrong_class, 0) << "rounds of " << kRounds
                            << " that served 4000 bytes from a 64-byte class";
}

// One thread allocates; the blocks travel through a queue to several threads
// that free them.
TEST(MemoryPoolTest, SpmcTakesBlocksFreedOnOtherThreads) {
  constexpr int kFreers = 3;
  constexpr int kBlocks = 60000;
  auto* pool = MemoryPoolSPMC::Create({{64, {500, "a"}}, {512, {200, "b"}}});
  auto* queue = wug::variant::SPMCQueueImpl::Create("blocks", 256, 8);
  std::atomic<bool> done{false};
  std::vector<std::thread> freers;
  for (int f = 0; f < kFreers; ++f) {
    freers.emplace_back([&] {
      void* block = nullptr;
      for (;;) {
        if (queue->TryPop(&block) == 0) {
          ASSERT_EQ(*static_cast<uint32_t*>(block), 0xC0FFEEu);
          MemoryPool::DeleteMemory(block);
        } else if (done.load()) {
          if (queue->TryPop(&block) != 0) return;
          MemoryPool::DeleteMemory(block);
        } else {
          std::this_thread::yield();
        }
      }
    });
  }
  for (int i = 0; i < kBlocks; ++i) {
    void* block = pool->NewMemoryNonblock(i % 3 == 0 ? 400 : 48);
    ASSERT_NE(block, nullptr);
    *static_cast<uint32_t*>(block) = 0xC0FFEEu;
    while (queue->TryPush(&block) != 0) std::this_thread::yield();
  }
  done = true;
  for (auto& freer : freers) freer.join();
  auto stats = pool->Stats();
  EXPECT_EQ(stats.outstanding, 0u);
  EXPECT_LE(stats.reserved_blocks, 700u);
  wug::variant::SPMCQueueImpl::Delete(queue);
  MemoryPoolSPMC::Delete(pool);
}

// Many threads allocate and free, hand blocks to each other, and reach every
// path: each class, the next larger class, the heap. Every block is stamped
// with its owner so a block handed out twice is caught.
TEST(MemoryPoolTest, StressManyThreadsAllocateAndFree) {
  constexpr int kThreads = 8;
  constexpr int kIterations = 30000;
  auto* pool = MemoryPoolMPMC::Create({{64, {300, "a"}}, {256, {300, "b"}}, {4096, {50, "c"}}});
  std::mutex shared_mu;
  std::vector<void*> shared;  // blocks handed to whichever thread takes them
  std::atomic<bool> failed{false};

  auto stamp = [](void* block, uint64_t value) { std::memcpy(block, &value, 8); };
  auto read = [](void* block) {
    uint64_t value = 0;
    std::memcpy(&value, block, 8);
    return value;
  };

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(t);
      std::vector<std::pair<void*, uint64_t>> held;
      for (int i = 0; i < kIterations && !failed; ++i) {
        const uint32_t choice = rng() % 100;
        if (choice < 50 || held.empty()) {
          static const uint64_t kSizes[] = {8, 64, 200, 256, 1000, 4096, 5000};
          void* block = pool->NewMemoryNonblock(kSizes[rng() % 7]);
          if (block == nullptr) {
            failed = true;
            break;
          }
          const uint64_t tag = (static_cast<uint64_t>(t) << 32) | i;
          stamp(block, tag);
          held.emplace_back(block, tag);
        } else if (choice < 90) {
          size_t pick = rng() % held.size();
          if (read(held[pick].first) != held[pick].second) failed = true;
          MemoryPool::DeleteMemory(held[pick].first);
          held[pick] = held.back();
          held.pop_back();
        } else {
          std::lock_guard<std::mutex> lock(shared_mu);
          if (choice < 95 && !shared.empty()) {
            MemoryPool::DeleteMemory(shared.back());
            shared.pop_back();
          } else {
            shared.push_back(held.back().first);
            held.pop_back();
          }
        }
      }
      for (auto& entry : held) {
        if (read(entry.first) != entry.second) failed = true;
        MemoryPool::DeleteMemory(entry.first);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (void* block : shared) MemoryPool::DeleteMemory(block);
  EXPECT_FALSE(failed.load());
  auto stats = pool->Stats();
  EXPECT_EQ(stats.outstanding, 0u);
  EXPECT_LE(stats.reserved_blocks, 650u);
  EXPECT_GT(stats.heap_served, 0u);
  MemoryPoolMPMC::Delete(pool);
}

// Blocks allocated on one thread and freed on another travel back through
// the class's depot and are used again; the count of blocks out stays exact
// although the threads' caches hold free blocks, and nothing is carved anew.
TEST(MemoryPoolTest, BlocksFreedOnAnotherThreadAreReusedAndCountedExactly) {
  auto* pool = MemoryPoolMPMC::Create({{256, {100000, "b"}}});
  ASSERT_NE(pool, nullptr);
  constexpr int kBlocks = 5000;
  std::vector<void*> blocks;
  std::thread allocator([&] {
    for (int i = 0; i < kBlocks; ++i) blocks.push_back(pool->NewMemoryNonblock(200));
  });
  allocator.join();
  EXPECT_EQ(pool->Stats().outstanding, static_cast<uint64_t>(kBlocks));
  const uint64_t reserved = pool->Stats().reserved_blocks;

  std::thread freer([&] {
    for (void* block : blocks) MemoryPool::DeleteMemory(block);
    // Still on the freeing thread, with its cache holding blocks.
    EXPECT_EQ(pool->Stats().outstanding, 0u);
  });
  freer.join();
  EXPECT_EQ(pool->Stats().outstanding, 0u);

  // Round trips between two live threads: one allocates, the other frees.
  std::vector<void*> again;
  std::thread second([&] {
    for (int i = 0; i < kBlocks; ++i) again.push_back(pool->NewMemoryNonblock(256));
  });
  second.join();
  EXPECT_EQ(pool->Stats().reserved_blocks, reserved);
  EXPECT_EQ(pool->Stats().outstanding, static_cast<uint64_t>(kBlocks));
  for (void* block : again) {
    std::memset(block, 0xAB, 256);
    MemoryPool::DeleteMemory(block);
  }
  EXPECT_EQ(pool->Stats().outstanding, 0u);
  MemoryPoolMPMC::Delete(pool);
}

}  // namespace
