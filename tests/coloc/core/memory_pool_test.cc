#include "coloc/core/memory_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "coloc/core/log_capture.h"
#include "ozm/wjp/ozm_api.h"

namespace {

using ozm::wjp::IOZMApi;
using ozm::wjp::MemoryPool;

uint64_t Outstanding() { return MemoryPool::Stats().outstanding; }

bool AllZero(const void* block, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(block);
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

constexpr uint64_t kMiB = uint64_t{1} << 20;

// Sizes at and around every class boundary, and two beyond the largest class.
const uint64_t kSizes[] = {1,     1024,  1025, 2048,     2096,     2097,         8192,    8193,
                           65536, 65537, kMiB, kMiB + 1, 4 * kMiB, 4 * kMiB + 1, 6 * kMiB};

TEST(MemoryPoolTest, InitServesEveryClassAndOversizeAndFreeMemoryReturnsThem) {
  coloc_test::ScopedLogCapture log;
  ASSERT_TRUE(MemoryPool::Init());
  const uint64_t before = Outstanding();
  const uint64_t heap_before = MemoryPool::Stats().heap_served;

  std::vector<void*> blocks;
  for (uint64_t size : kSizes) {
    void* block = MemoryPool::NewMemory(size);
    ASSERT_NE(block, nullptr) << size;
    // Every byte is usable and no two blocks overlap.
    std::memset(block, static_cast<int>(blocks.size() + 1), size);
    blocks.push_back(block);
  }
  EXPECT_EQ(Outstanding(), before + blocks.size());
  EXPECT_EQ(MemoryPool::Stats().heap_served, heap_before + 2);  // the two above 4 MiB
  for (size_t i = 0; i < blocks.size(); ++i) {
    const auto* bytes = static_cast<const unsigned char*>(blocks[i]);
    EXPECT_EQ(bytes[0], i + 1);
    EXPECT_EQ(bytes[kSizes[i] - 1], i + 1);
  }

  for (void* block : blocks) IOZMApi::FreeMemory(block);
  IOZMApi::FreeMemory(nullptr);
  EXPECT_EQ(Outstanding(), before);

  const std::vector<coloc_test::LogLine> lines = log.lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0].code, 200010u);
  EXPECT_EQ(lines[0].module, "MemoryPool");
  EXPECT_EQ(lines[0].title, "Init");
  EXPECT_EQ(lines[0].text, "Memory pool start init");
  EXPECT_EQ(lines[1].code, 200011u);
  EXPECT_EQ(lines[1].text, "Memory pool init success");
}

TEST(MemoryPoolTest, ReleaseKeepsThePoolSoHeldBlocksStillFreeAndInitReusesIt) {
  ASSERT_TRUE(MemoryPool::Init());
  const uint64_t before = Outstanding();
  void* held_over_release = MemoryPool::NewMemory(500);
  void* held_over_reinit = MemoryPool::NewMemory(3000);
  ASSERT_NE(held_over_release, nullptr);
  ASSERT_NE(held_over_reinit, nullptr);

  {
    coloc_test::ScopedLogCapture log;
    EXPECT_TRUE(MemoryPool::Release());
    EXPECT_TRUE(MemoryPool::Release());
    const std::vector<coloc_test::LogLine> lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);  // the second Release logs nothing
    EXPECT_EQ(lines[0].code, 200012u);
    EXPECT_EQ(lines[0].title, "Release");
    EXPECT_EQ(lines[0].text, "Memory pool start release");
    EXPECT_EQ(lines[1].code, 200013u);
    EXPECT_EQ(lines[1].text, "Memory pool release success");
  }

  // The application frees after Release, then after the next Init.
  IOZMApi::FreeMemory(held_over_release);
  EXPECT_EQ(Outstanding(), before + 1);
  ASSERT_TRUE(MemoryPool::Init());
  EXPECT_EQ(Outstanding(), before + 1);  // same pool: its count went on
  IOZMApi::FreeMemory(held_over_reinit);
  EXPECT_EQ(Outstanding(), before);
}

TEST(MemoryPoolTest, BlocksAreZeroFilledWhenReused) {
  ASSERT_TRUE(MemoryPool::Init());
  for (uint64_t size : kSizes) {
    // Dirty a block of each class and give it back; the pool hands the last
    // returned block out first.
    void* dirty = MemoryPool::NewMemory(size);
    ASSERT_NE(dirty, nullptr);
    std::memset(dirty, 0xAB, size);
    IOZMApi::FreeMemory(dirty);
    void* block = MemoryPool::NewMemory(size);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(AllZero(block, size)) << size;
    IOZMApi::FreeMemory(block);
  }
}

// The large classes (8 blocks of 1 MiB, 4 of 4 MiB) hold the record arrays
// of large answers. Each row asks for `count` blocks of `size` at once, with
// nothing else out; the first round carves, the second must get the very same
// blocks back (warm, nothing new carved), and whatever is beyond the classes'
// counts comes from the heap. Freed through FreeMemory, every block goes back
// to where its header says it came from.
TEST(MemoryPoolTest, LargeClassesReuseTheirBlocksUpToTheirCountThenTheHeap) {
  ASSERT_TRUE(MemoryPool::Init());
  struct Case {
    uint64_t size;
    int count;
    int from_heap;  // of the `count` blocks
  };
  const Case cases[] = {
      {65537, 1, 0},         // above the 64 KiB class: the 1 MiB class
      {kMiB, 8, 0},          // the whole 1 MiB class
      {kMiB, 12, 0},         // the 1 MiB class, then the 4 MiB class
      {kMiB, 13, 1},         // both classes, then the heap
      {kMiB + 1, 4, 0},      // the whole 4 MiB class
      {4 * kMiB, 6, 2},      // the 4 MiB class cannot grow past its count
      {4 * kMiB + 1, 2, 2},  // beyond the largest class
  };
  const uint64_t outstanding = Outstanding();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    SCOPED_TRACE(c.count);
    std::vector<void*> rounds[2];
    uint64_t reserved_after_first = 0;
    for (std::vector<void*>& blocks : rounds) {
      const uint64_t heap_before = MemoryPool::Stats().heap_served;
      for (int i = 0; i < c.count; ++i) {
        void* block = MemoryPool::NewMemoryUncleared(c.size);
        ASSERT_NE(block, nullptr);
        // The first and last byte of each block are its own.
        static_cast<unsigned char*>(block)[0] = static_cast<unsigned char>(i);
        static_cast<unsigned char*>(block)[c.size - 1] = static_cast<unsigned char>(i);
        blocks.push_back(block);
      }
      for (int i = 0; i < c.count; ++i) {
        EXPECT_EQ(static_cast<unsigned char*>(blocks[i])[0], i);
        EXPECT_EQ(static_cast<unsigned char*>(blocks[i])[c.size - 1], i);
      }
      const wug::variant::PoolStats stats = MemoryPool::Stats();
      EXPECT_EQ(stats.heap_served - heap_before, static_cast<uint64_t>(c.from_heap));
      EXPECT_EQ(stats.outstanding, outstanding + c.count);
      for (void* block : blocks) IOZMApi::FreeMemory(block);
      EXPECT_EQ(Outstanding(), outstanding);
      if (&blocks == &rounds[0]) {
        reserved_after_first = stats.reserved_blocks;
      } else {
        EXPECT_EQ(stats.reserved_blocks, reserved_after_first);
      }
    }
    // The class blocks of the second round are those of the first.
    size_t reused = 0;
    for (void* block : rounds[1]) {
      for (void* earlier : rounds[0]) {
        if (block == earlier) {
          ++reused;
          break;
        }
      }
    }
    EXPECT_GE(reused, static_cast<size_t>(c.count - c.from_heap));
  }
}

}  // namespace
