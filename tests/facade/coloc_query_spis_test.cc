// The per-kind query adapters called directly, as the colocation client
// calls them, with blocks from the colocation pool and each adapter
// registered the way the query engine registers it.
#include "facade/coloc_query_spis.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "coloc/core/log_capture.h"
#include "coloc/core/memory_pool.h"
#include "facade/pool_seam.h"
#include "facade/task_id.h"
#include "facade/zyl_spi_manager.h"
#include "orvane/zyl/hrv_api.h"

namespace {

namespace zyl = ::orvane::zyl;
namespace wjp = ::ozm::wjp;
using facade_test::ColocPoolTest;
using facade_test::ScopedPoolSeam;

// What RecordingApp keeps of one delivered factor: its text cut at `data_size`, that size, and
// whether the byte at `data_size` is a NUL.
struct FactorText {
  std::string text;
  uint32_t size;
  bool nul_terminated;
};

// Stands in for the application behind all three query adapters. Each callback records what
// arrived and then frees every block it was handed, so the fixture's pool count balances only if
// the adapter handed over blocks the application owns.
class RecordingApp : public zyl::IHRVFactorSpi,
                     public zyl::IHRVThirdInfoSpi,
                     public zyl::IHRVKlineSpi {
 public:
  // Each record is copied out with memcpy before its fields are read, and its text block is freed
  // before the array block. A test passes only when each record brings a separate text block; two
  // records sharing one text would free it twice.
  void OnFactor(zyl::Factor* data, uint32_t count) override {
    factor_count = count;
    for (uint32_t i = 0; i < count; ++i) {
      zyl::Factor f;
      std::memcpy(&f, &data[i], sizeof(f));
      char* const text = f.json_data;  // packed: read the field once, by value
      const uint32_t size = f.data_size;
      // Reading `text[size]` relies on the adapter allocating one byte past `data_size` for the
      // terminator.
      factors.push_back(FactorText{std::string(text, size), size, text[size] == '\0'});
      text_blocks.push_back(text);
      zyl::IHRVApi::FreeMemory(text);
    }
    zyl::IHRVApi::FreeMemory(data);
  }
  void OnThirdInfo(zyl::ThirdInfoData* data, uint32_t count) override {
    third_count = count;
    std::memcpy(&third, data, sizeof(third));
    const char* const text = third.json_data;
    const int64_t size = third.data_size;
    // This is the distance from the start of the delivered block to the text, and the test expects
    // 24, which means the text sits inside the block right after the fixed part.
    third_text_at = text - reinterpret_cast<char*>(data);
    third_text_nul = text[size] == '\0';
    zyl::IHRVApi::FreeMemory(data);
  }
  void OnMDKLine(zyl::MDKLine* data, uint32_t /*count*/, uint32_t /*type*/) override {
    ++klines;
    zyl::IHRVApi::FreeMemory(data);
  }

  uint32_t factor_count = 0;
  std::vector<FactorText> factors;
  std::vector<const char*> text_blocks;
  uint32_t third_count = 0;
  zyl::ThirdInfoData third{};
  ptrdiff_t third_text_at = -1;
  bool third_text_nul = false;
  int klines = 0;
};

class ColocQuerySpisTest : public ColocPoolTest {
 protected:
  // Takes a fresh query task id and hands ownership of a new adapter to the registry under that
  // id, as the engine does. The returned raw pointer is valid only until the adapter removes
  // itself from the registry, which is what QueryEnded checks.
  template <typename Adapter, typename App>
  Adapter* NewRegistered(App* app) {
    task_id_ = zyl::ZylTaskIdManager::GetRef().GetQueryTaskId();
    auto adapter = std::make_unique<Adapter>(app, task_id_);
    Adapter* raw = adapter.get();
    EXPECT_TRUE(zyl::ZylSpiManager::GetRef().SetQuerySpiMap(task_id_, std::move(adapter)));
    return raw;
  }
  bool QueryEnded() const { return !zyl::ZylSpiManager::GetRef().HasQuerySpi(task_id_); }

  RecordingApp app_;
  uint64_t task_id_ = 0;
};

// The lower answer is an array block of two wjp::Factor records, and each record points at its own
// pool block holding its JSON text and a NUL. The adapter must copy the array and both texts, and
// the fixture's leak check depends on it returning every lower block.
TEST_F(ColocQuerySpisTest, FactorAnswerOfTwoRecordsGivesTwoTextBlocks) {
  const std::string texts[] = {R"({"header":{"a":1},"body":2})", "{}"};
  auto* lower = static_cast<wjp::Factor*>(wjp::MemoryPool::NewMemory(2 * sizeof(wjp::Factor)));
  ASSERT_NE(lower, nullptr);
  for (int i = 0; i < 2; ++i) {
    auto* text = static_cast<char*>(wjp::MemoryPool::NewMemory(texts[i].size() + 1));
    ASSERT_NE(text, nullptr);
    std::memcpy(text, texts[i].c_str(), texts[i].size() + 1);
    // The lower record's size field is 16 bits wide, so the text length is narrowed to fit.
    wjp::Factor f{static_cast<uint16_t>(texts[i].size()), text};
    std::memcpy(&lower[i], &f, sizeof(f));
  }
  ScopedPoolSeam seam;
  NewRegistered<zyl::ColocQueryFactorSpi>(static_cast<zyl::IHRVFactorSpi*>(&app_))
      ->OnFactor(lower, 2);

  EXPECT_TRUE(QueryEnded());
  ASSERT_EQ(app_.factor_count, 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(app_.factors[i].text, texts[i]);
    EXPECT_EQ(app_.factors[i].size, texts[i].size());  // without the NUL
    EXPECT_TRUE(app_.factors[i].nul_terminated);
  }
  // Two different pointers show that each converted record got its own text block.
  EXPECT_NE(app_.text_blocks[0], app_.text_blocks[1]);
  EXPECT_EQ(seam.sizes(), (std::vector<uint64_t>{2 * sizeof(zyl::Factor), texts[0].size() + 1,
                                                 texts[1].size() + 1}));
}

// The lower answer is a single block: the fixed part, then one NUL byte as the empty text. The
// adapter is expected to request 25 bytes for its block, which the later checks break down as 24
// bytes of head plus the NUL.
TEST_F(ColocQuerySpisTest, TripartiteAnswerOfLengthZeroGivesA25ByteBlock) {
  auto* lower = static_cast<char*>(wjp::MemoryPool::NewMemory(sizeof(wjp::ThirdInfoData) + 1));
  ASSERT_NE(lower, nullptr);
  // The lower task id is set to -5 so the test can see it carried through unchanged, and the text
  // pointer aims just past the head, inside the same block.
  wjp::ThirdInfoData head{-5, 0, lower + sizeof(wjp::ThirdInfoData)};
  std::memcpy(lower, &head, sizeof(head));
  ScopedPoolSeam seam;
  NewRegistered<zyl::ColocQueryThirdInfoSpi>(static_cast<zyl::IHRVThirdInfoSpi*>(&app_))
      ->OnThirdInfo(reinterpret_cast<wjp::ThirdInfoData*>(lower), 1);

  EXPECT_TRUE(QueryEnded());
  EXPECT_EQ(seam.sizes(), std::vector<uint64_t>{25});
  EXPECT_EQ(app_.third_count, 1u);
  EXPECT_EQ(int64_t{app_.third.task_id}, -5);
  EXPECT_EQ(int64_t{app_.third.data_size}, 0);
  EXPECT_EQ(app_.third_text_at, 24);
  EXPECT_TRUE(app_.third_text_nul);
}

TEST_F(ColocQuerySpisTest, WithoutAPoolBlockTheQueryEndsLoggedAndUncalled) {
  coloc_test::ScopedLogCapture log;
  auto* lower =
      static_cast<wjp::MDQueryKline*>(wjp::MemoryPool::NewMemory(sizeof(wjp::MDQueryKline)));
  ASSERT_NE(lower, nullptr);
  {
    // Inside this scope every block request fails. The seam is removed before the assertions, so
    // the pool is back to normal when the fixture runs its leak check.
    ScopedPoolSeam refusing(true);
    NewRegistered<zyl::ColocQueryKlineSpi>(static_cast<zyl::IHRVKlineSpi*>(&app_))
        ->OnMDKLine(lower, 1, 10009);
  }
  EXPECT_TRUE(QueryEnded());
  EXPECT_EQ(app_.klines, 0);
  const auto lines = log.WithCode(345318);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].module, "ColocQueryKlineSpi");
  EXPECT_EQ(lines[0].title, "OnMDKline Error");
  // The logged size is what the adapter requested for one converted K-line record.
  EXPECT_EQ(lines[0].text, "NewMemory failed, size = 97");
}

}  // namespace
