// Blocks handed to the application: a colocation record array converted into
// one public block and delivered, the pushed factor block, and what happens
// when the pool has no block (the input goes back, nothing is delivered).
#include "facade/pooled_block.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "coloc/core/log_capture.h"
#include "facade/pool_seam.h"
#include "facade/zyl_utils.h"
#include "internet/core/memory_pool.h"

namespace {

using orvane::zyl::ZylUtils;
namespace zyl = ::orvane::zyl;
namespace wjp = ::ozm::wjp;

constexpr zyl::AllocSite kKlineSite{"ColocPushSpi", "OnKLine", 345204, "ColocPushSpi OnKLine"};
constexpr zyl::AllocSite kFactorSite{"ColocPushSpi", "OnFactor", 345206, "ColocPushSpi OnFactor"};

class PooledBlockTest : public facade_test::ColocPoolTest {
 protected:
  // Two pushed K-lines in a colocation pool block, as the push decoder hands
  // them over.
  static wjp::KLine* NewLowerKlines() {
    auto* records = static_cast<wjp::KLine*>(wjp::MemoryPool::NewMemory(2 * sizeof(wjp::KLine)));
    for (int i = 0; i < 2; ++i) {
      std::memcpy(records[i].security_code, i == 0 ? "600000" : "000001", 6);
      records[i].market_type = i == 0 ? 101 : 102;
      records[i].volume_trade = 12345;
      records[i].value_trade = 9999999;
    }
    return records;
  }
};

TEST_F(PooledBlockTest, ConvertedArrayIsDeliveredAndTheInputGoesBack) {
  facade_test::ScopedPoolSeam seam;
  wjp::KLine* input = NewLowerKlines();
  ASSERT_NE(input, nullptr);
  const uint64_t with_input = Outstanding();

  std::vector<zyl::MDKLine*> delivered;
  ZylUtils::ConvertAndDeliver<zyl::MDKLine>(input, 2, kKlineSite, [&](zyl::MDKLine* block) {
    // The input is still there while the application runs.
    EXPECT_EQ(Outstanding(), with_input + 1);
    delivered.push_back(block);
  });

  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(seam.sizes(), std::vector<uint64_t>{2 * 97});
  EXPECT_EQ(Outstanding(), with_input);  // input returned, public block held
  zyl::MDKLine* block = delivered[0];
  const int64_t volume = block[1].volume_trade, value = block[1].value_trade;
  const uint8_t market = block[1].market_type;
  EXPECT_EQ(volume, 123);
  EXPECT_EQ(value, 99);
  EXPECT_EQ(market, 102);
  EXPECT_STREQ(block[1].security_code, "000001");
  zyl::MemoryPool::DeleteMemory(block);
}

TEST_F(PooledBlockTest, NoBlockReleasesTheInputLogsAndDeliversNothing) {
  coloc_test::ScopedLogCapture log;
  wjp::KLine* input = NewLowerKlines();
  ASSERT_NE(input, nullptr);
  {
    facade_test::ScopedPoolSeam refuse(/*refuse=*/true);
    bool called = false;
    ZylUtils::ConvertAndDeliver<zyl::MDKLine>(input, 2, kKlineSite,
                                              [&](zyl::MDKLine*) { called = true; });
    EXPECT_FALSE(called);
  }
  // The fixture checks that the input went back to the colocation pool.
  const std::vector<coloc_test::LogLine> lines = log.WithCode(345204);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 4u);
  EXPECT_EQ(lines[0].module, "ColocPushSpi");
  EXPECT_EQ(lines[0].function, "OnKLine");
  EXPECT_EQ(lines[0].title, "ColocPushSpi OnKLine");
  EXPECT_EQ(lines[0].text, "NewMemory failed, size = 194");
}

// In internet mode the blocks come from the internet client's pool.
TEST_F(PooledBlockTest, InternetModeTakesBlocksFromTheInternetPool) {
  ASSERT_TRUE(ozm::tevn::MemoryPool::Init());
  const uint64_t before = ozm::tevn::MemoryPool::Stats().outstanding;
  zyl::MemoryPool::Init(zyl::kInternetMode);
  void* block = zyl::MemoryPool::NewMemory(100);
  zyl::MemoryPool::Init(zyl::kColocationMode);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(ozm::tevn::MemoryPool::Stats().outstanding, before + 1);
  zyl::MemoryPool::DeleteMemory(block);
  EXPECT_EQ(ozm::tevn::MemoryPool::Stats().outstanding, before);
}

TEST_F(PooledBlockTest, PushedFactorKeepsItsTextInTheSameBlock) {
  struct Case {
    std::string text;   // the colocation text (data_len bytes)
    uint16_t data_len;  // colocation length
    std::string copied;
  };
  const Case kCases[] = {
      {"", 0, ""},
      {R"({"v":1.5})", 9, R"({"v":1.5})"},
      {std::string("ab\0cd", 5), 5, "ab"},  // copy stops at the NUL
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.data_len);
    facade_test::ScopedPoolSeam seam;
    std::vector<char> lower_text(c.text.begin(), c.text.end());
    lower_text.push_back('\0');
    wjp::Factor lower{};
    lower.data_len = c.data_len;
    lower.data = lower_text.data();

    zyl::Factor* factor = ZylUtils::NewPushedFactor(lower, kFactorSite);
    ASSERT_NE(factor, nullptr);
    EXPECT_EQ(seam.sizes(), std::vector<uint64_t>{uint64_t{c.data_len} + 13});
    const uint32_t data_size = factor->data_size;
    char* const json = factor->json_data;
    EXPECT_EQ(data_size, c.data_len);
    EXPECT_EQ(json, reinterpret_cast<char*>(factor) + 12);
    EXPECT_EQ(std::string(json), c.copied);
    zyl::MemoryPool::DeleteMemory(factor);
  }
}

TEST_F(PooledBlockTest, PushedFactorWithoutBlockIsLogged) {
  coloc_test::ScopedLogCapture log;
  facade_test::ScopedPoolSeam refuse(/*refuse=*/true);
  char text[] = "{}";
  wjp::Factor lower{};
  lower.data_len = 2;
  lower.data = text;
  EXPECT_EQ(ZylUtils::NewPushedFactor(lower, kFactorSite), nullptr);
  const std::vector<coloc_test::LogLine> lines = log.WithCode(345206);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "NewMemory failed, size = 15");
  EXPECT_EQ(lines[0].function, "OnFactor");
}

// Blocks of a colocation session stay returnable whatever mode the facade is
// switched to afterwards; null is always ignored.
TEST_F(PooledBlockTest, DeleteMemoryReturnsBlocksOfEarlierSessions) {
  void* block = zyl::MemoryPool::NewMemory(100);
  ASSERT_NE(block, nullptr);
  const auto* bytes = static_cast<const unsigned char*>(block);
  for (size_t i = 0; i < 100; ++i) ASSERT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(zyl::MemoryPool::Release(), 1);
  EXPECT_EQ(zyl::MemoryPool::Init(zyl::kInternetMode), 0);
  EXPECT_EQ(zyl::MemoryPool::api_mode(), zyl::kInternetMode);
  zyl::MemoryPool::DeleteMemory(nullptr);
  zyl::MemoryPool::DeleteMemory(block);  // the fixture checks it went back
  zyl::MemoryPool::Init(zyl::kColocationMode);
  zyl::MemoryPool::DeleteMemory(nullptr);
}

}  // namespace
