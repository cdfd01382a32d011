// Internet mode's record pool for in-process facade tests: a fixture that
// selects the internet client's pool and checks that every block came back,
// and a seam that refuses blocks after a given number.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "facade/memory_pool.h"
#include "internet/core/memory_pool.h"
#include "orvane/zyl/hrv_types.h"

namespace facade_test {

class InternetPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ozm::tevn::MemoryPool::Init());
    orvane::zyl::MemoryPool::Init(orvane::zyl::kInternetMode);
    outstanding_before_ = Outstanding();
  }
  void TearDown() override { EXPECT_EQ(Outstanding(), outstanding_before_) << "blocks leaked"; }

  static uint64_t Outstanding() { return ozm::tevn::MemoryPool::Stats().outstanding; }
  // A zero-filled block of the internet pool, as the internet client hands one up.
  template <typename T>
  static T* InternetBlock(uint64_t size = sizeof(T)) {
    return static_cast<T*>(ozm::tevn::MemoryPool::NewMemory(size));
  }

  uint64_t outstanding_before_ = 0;
};

// While installed, the facade's pool gives `allowed` blocks and then none,
// and remembers the sizes asked for.
class ScopedInternetPoolLimit {
 public:
  explicit ScopedInternetPoolLimit(int allowed = 1 << 30) {
    Allowed() = allowed;
    {
      std::lock_guard<std::mutex> lock(Mutex());
      Sizes().clear();
    }
    previous_ = orvane::zyl::MemoryPool::SetNewMemoryForTest(&NewMemory);
  }
  std::vector<uint64_t> sizes() const {
    std::lock_guard<std::mutex> lock(Mutex());
    return Sizes();
  }
  ~ScopedInternetPoolLimit() { orvane::zyl::MemoryPool::SetNewMemoryForTest(previous_); }
  ScopedInternetPoolLimit(const ScopedInternetPoolLimit&) = delete;
  ScopedInternetPoolLimit& operator=(const ScopedInternetPoolLimit&) = delete;

 private:
  static void* NewMemory(uint64_t size) {
    {
      std::lock_guard<std::mutex> lock(Mutex());
      Sizes().push_back(size);
    }
    if (Allowed().fetch_sub(1) <= 0) return nullptr;
    return ozm::tevn::MemoryPool::NewMemory(size);
  }
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<uint64_t>& Sizes() {
    static std::vector<uint64_t> sizes;
    return sizes;
  }
  static std::atomic<int>& Allowed() {
    static std::atomic<int> allowed{0};
    return allowed;
  }
  orvane::zyl::MemoryPool::NewMemoryFn previous_;
};

}  // namespace facade_test
