// Test helpers around the facade's record pool: a fixture that selects the
// colocation pool, and a scoped replacement of the allocation that records the
// sizes asked for and can refuse every request.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "coloc/core/memory_pool.h"
#include "facade/memory_pool.h"
#include "orvane/zyl/hrv_types.h"

namespace facade_test {

// Records every size asked of the facade's pool while installed; serves from
// the colocation pool, or refuses everything when built with refuse = true.
class ScopedPoolSeam {
 public:
  explicit ScopedPoolSeam(bool refuse = false) {
    std::lock_guard<std::mutex> lock(Mutex());
    Sizes().clear();
    Refuse() = refuse;
    previous_ = orvane::zyl::MemoryPool::SetNewMemoryForTest(&NewMemory);
  }
  ~ScopedPoolSeam() { orvane::zyl::MemoryPool::SetNewMemoryForTest(previous_); }
  ScopedPoolSeam(const ScopedPoolSeam&) = delete;
  ScopedPoolSeam& operator=(const ScopedPoolSeam&) = delete;

  std::vector<uint64_t> sizes() const {
    std::lock_guard<std::mutex> lock(Mutex());
    return Sizes();
  }

 private:
  static void* NewMemory(uint64_t size) {
    std::lock_guard<std::mutex> lock(Mutex());
    Sizes().push_back(size);
    return Refuse() ? nullptr : ozm::wjp::MemoryPool::NewMemory(size);
  }
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<uint64_t>& Sizes() {
    static std::vector<uint64_t> sizes;
    return sizes;
  }
  static bool& Refuse() {
    static bool refuse = false;
    return refuse;
  }

  orvane::zyl::MemoryPool::NewMemoryFn previous_;
};

// Colocation mode with a live colocation pool; at the end, every block taken
// during the test must have come back.
class ColocPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ozm::wjp::MemoryPool::Init());
    orvane::zyl::MemoryPool::Init(orvane::zyl::kColocationMode);
    outstanding_before_ = Outstanding();
  }
  void TearDown() override { EXPECT_EQ(Outstanding(), outstanding_before_) << "blocks leaked"; }

  static uint64_t Outstanding() { return ozm::wjp::MemoryPool::Stats().outstanding; }

  uint64_t outstanding_before_ = 0;
};

}  // namespace facade_test
