#include "modules/replay/memory_pool.h"

#include <gtest/gtest.h>

#include <cstring>

#include "coloc/core/log_capture.h"

namespace {

using ozm::modules::replay::MemoryPool;

TEST(ReplayMemoryPoolTest, KeptAcrossReleaseWithItsOwnLines) {
  coloc_test::ScopedLogCapture logs;
  ASSERT_TRUE(MemoryPool::Init());
  ASSERT_TRUE(MemoryPool::Init());
  EXPECT_EQ(logs.WithCode(20000).size(), 2u);
  void* held = MemoryPool::NewMemory(100);
  ASSERT_NE(held, nullptr);
  std::memset(held, 0xAB, 100);

  EXPECT_TRUE(MemoryPool::Release());
  EXPECT_EQ(logs.WithCode(20002).size(), 1u);
  EXPECT_EQ(logs.WithCode(20003).size(), 1u);
  EXPECT_TRUE(MemoryPool::Release());  // nothing to release: no line
  EXPECT_EQ(logs.WithCode(20002).size(), 1u);
  for (const auto& line : logs.lines()) EXPECT_EQ(line.module, "MemoryPool");

  // A block held across Release goes back to the live pool, and Init takes
  // the same pool up again.
  const uint64_t outstanding = MemoryPool::Stats().outstanding;
  MemoryPool::DeleteMemory(held);
  EXPECT_EQ(MemoryPool::Stats().outstanding, outstanding - 1);
  ASSERT_TRUE(MemoryPool::Init());
  void* fresh = MemoryPool::NewMemory(100);
  ASSERT_NE(fresh, nullptr);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(static_cast<char*>(fresh)[i], 0);
  MemoryPool::DeleteMemory(fresh);
  MemoryPool::DeleteMemory(nullptr);
}

}  // namespace
