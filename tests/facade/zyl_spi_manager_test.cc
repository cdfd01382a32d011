// The adapter registry: entries own their adapters, and a taken id is
// refused without touching its entry.
#include "facade/zyl_spi_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

using orvane::zyl::ZylSpiManager;

std::atomic<int> g_alive{0};

struct CountedAdapter {
  CountedAdapter() { ++g_alive; }
  ~CountedAdapter() { --g_alive; }
  int tag = 0;
};

std::unique_ptr<CountedAdapter> Adapter(int tag) {
  auto adapter = std::make_unique<CountedAdapter>();
  adapter->tag = tag;
  return adapter;
}

TEST(ZylSpiManagerTest, TakenIdIsRefusedAndTheEntryKept) {
  ZylSpiManager& registry = ZylSpiManager::GetRef();
  const int alive_before = g_alive;
  ASSERT_TRUE(registry.SetQuerySpiMap(101, Adapter(1)));
  EXPECT_FALSE(registry.SetQuerySpiMap(101, Adapter(2)));
  // The refused adapter is gone, the first one still there.
  EXPECT_EQ(g_alive, alive_before + 1);
  EXPECT_TRUE(registry.HasQuerySpi(101));

  // The two maps are separate: the same id may be a replay task.
  ASSERT_TRUE(registry.SetReplaySpiMap(101, Adapter(3)));
  EXPECT_FALSE(registry.SetReplaySpiMap(101, Adapter(4)));
  EXPECT_EQ(g_alive, alive_before + 2);

  registry.DeleteQuerySpiMap(101);
  EXPECT_FALSE(registry.HasQuerySpi(101));
  EXPECT_TRUE(registry.HasReplaySpi(101));
  registry.DeleteQuerySpiMap(101);  // no longer registered: nothing happens
  registry.DeleteReplaySpiMap(101);
  EXPECT_EQ(g_alive, alive_before);

  // A freed id may be used again.
  ASSERT_TRUE(registry.SetQuerySpiMap(101, Adapter(5)));
  registry.DeleteQuerySpiMap(101);
  EXPECT_EQ(g_alive, alive_before);
}

// Requests register on application threads while adapters remove
// themselves on the lower clients' threads.
TEST(ZylSpiManagerTest, SetsAndDeletesFromManyThreads) {
  ZylSpiManager& registry = ZylSpiManager::GetRef();
  const int alive_before = g_alive;
  constexpr uint64_t kBase = 1000000;
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&registry, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const uint64_t id = kBase + static_cast<uint64_t>(t) * kPerThread + i;
        EXPECT_TRUE(registry.SetQuerySpiMap(id, Adapter(i)));
        registry.DeleteQuerySpiMap(id);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(g_alive, alive_before);
  EXPECT_EQ(registry.QueryCount(), 0u);
}

}  // namespace
