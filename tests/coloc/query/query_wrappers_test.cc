// The wrappers between the query module and the colocation client: an
// application's callback object gets a colocation copy of each array; a
// callback object that takes the module's arrays gets the array itself.
#include "coloc/query/query_wrappers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "coloc/core/memory_pool.h"
#include "coloc/query/takes_module_records.h"
#include "modules/query/memory_pool.h"
#include "ozm/wjp/ozm_api.h"
#include "ozm/wjp/ozm_spi.h"

namespace {

namespace wjp = ::ozm::wjp;
namespace mq = ::ozm::modules::query;

// Records what arrived and keeps the first record; gives the block back.
class RecordingKlineSpi : public wjp::IKlineSpi {
 public:
  void OnMDKLine(wjp::MDQueryKline* data, const uint32_t& count, const uint16_t& type) override {
    received = data;
    received_count = count;
    received_type = type;
    if (data != nullptr && count > 0) std::memcpy(&first, data, sizeof(first));
    wjp::MemoryPool::DeleteMemory(data);
  }
  const void* received = nullptr;
  uint32_t received_count = 0;
  uint16_t received_type = 0;
  wjp::MDQueryKline first{};
};

class TakingKlineSpi : public RecordingKlineSpi, public wjp::TakesModuleRecords {};

class QueryWrappersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mq::MemoryPool::Init());
    ASSERT_TRUE(wjp::MemoryPool::Init());
  }

  // A module array of two K-lines whose code holds bytes after its NUL.
  static wjp::MDQueryKline* ModuleKlines() {
    auto* data =
        static_cast<wjp::MDQueryKline*>(mq::MemoryPool::NewMemory(2 * sizeof(wjp::MDQueryKline)));
    std::memcpy(data[0].security_code, "600000\0junk", 11);
    data[0].kline_time = 20240105;
    std::memcpy(data[0].total_volume_trade, "12300", 5);
    data[1].open_price = 7;
    return data;
  }
};

TEST_F(QueryWrappersTest, AnApplicationGetsAColocationCopyAndAnAdapterTheModuleArray) {
  {
    SCOPED_TRACE("application's callback object");
    RecordingKlineSpi app;
    wjp::QueryKlineSpiWrapper wrapper(&app);
    wjp::MDQueryKline* data = ModuleKlines();
    wrapper.OnMDKLine(data, 2, 10009);
    EXPECT_NE(app.received, nullptr);
    EXPECT_NE(app.received, data);
    EXPECT_EQ(app.received_count, 2u);
    EXPECT_EQ(app.received_type, 10009);
    // The copy keeps each text up to its NUL and nothing after it.
    EXPECT_EQ(std::memcmp(app.first.security_code, "600000\0\0\0\0\0", 11), 0);
    EXPECT_EQ(std::string(app.first.total_volume_trade), "12300");
  }
  {
    SCOPED_TRACE("adapter that takes the module's arrays");
    TakingKlineSpi adapter;
    wjp::QueryKlineSpiWrapper wrapper(&adapter);
    wjp::MDQueryKline* data = ModuleKlines();
    wrapper.OnMDKLine(data, 2, 10009);
    EXPECT_EQ(adapter.received, data);
    EXPECT_EQ(adapter.received_count, 2u);
    EXPECT_EQ(adapter.received_type, 10009);
    const int64_t kline_time = adapter.first.kline_time;  // packed: read by value
    EXPECT_EQ(kline_time, 20240105);
  }
}

}  // namespace
