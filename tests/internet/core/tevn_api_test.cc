// ITEVNapi's own functions and the default bodies of the callback interfaces:
// a callback object that overrides nothing returns every block it receives.
#include "ozm/tevn/tevn_api.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "internet/core/memory_pool.h"
#include "ozm/tevn/tevn_spi.h"

namespace {

namespace tevn = ::ozm::tevn;
using tevn::ITEVNapi;
using tevn::MemoryPool;

// Each test gets a freshly initialised memory pool and releases it afterwards; SetUp asserts, so a
// failed Init stops the test before any block is taken.
class TevnApiTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(MemoryPool::Init()); }
  void TearDown() override { MemoryPool::Release(); }

  // Takes one pool block sized for count records of T, e.g. 3 KLine records give one block of 3 ×
  // sizeof(KLine) bytes; nothing is constructed in it, and the whole block goes back with a single
  // FreeMemory.
  template <typename T>
  static T* NewRecords(uint32_t count) {
    return static_cast<T*>(MemoryPool::NewMemory(sizeof(T) * count));
  }
};

// GetVersion must return exactly the given text, FreeMemory must accept a null pointer, and the
// reduced code-table query answers -95 whether or not a callback object is given.
TEST_F(TevnApiTest, VersionNullFreeAndReducedCodeTable) {
  EXPECT_STREQ(ITEVNapi::GetVersion(), "V4.2.0.230121-rc3.5-QOVU");
  ITEVNapi::FreeMemory(nullptr);
  struct Spi : tevn::IReducedCodeTableSpi {
    int calls = 0;
    void OnMDReducedCodeTable(tevn::MDReducedCodeTable* d, uint32_t) override {
      ++calls;
      ITEVNapi::FreeMemory(d);
    }
    void OnStatus(tevn::RspQueryStatus* s) override {
      ++calls;
      ITEVNapi::FreeMemory(s);
    }
  } spi;
  // Both calls leave calls at 0, so -95 comes back without either callback running.
  EXPECT_EQ(ITEVNapi::QueryReducedCodeTable(&spi), -95);
  EXPECT_EQ(ITEVNapi::QueryReducedCodeTable(nullptr), -95);
  EXPECT_EQ(spi.calls, 0);
}

TEST_F(TevnApiTest, OperationsBeforeInitAreRefused) {
  tevn::Cfg cfg;
  tevn::ReqKline kline{};
  tevn::QueryData data{};
  tevn::UpdatePassWordReq password{};
  // Before Init every request is refused as not started.
  EXPECT_EQ(ITEVNapi::Subscribe(nullptr, 0), -99);
  EXPECT_EQ(ITEVNapi::QueryKline(kline, data), -99);
  EXPECT_EQ(ITEVNapi::UpdatePassWord(password), -99);
  EXPECT_EQ(ITEVNapi::SetThirdInfoParam(1, "function_id", "x"), -99);
  // Init with a null callback object returns -98, not the -99 of the other calls; Release after a
  // refused Init must still return normally.
  EXPECT_EQ(ITEVNapi::Init(nullptr, cfg), -98);
  ITEVNapi::Release();
}

// The pool's outstanding count is taken before and compared after, so every block handed to a
// default body must have gone back to the pool.
TEST_F(TevnApiTest, DefaultBodiesReturnEveryBlock) {
  const uint64_t before = MemoryPool::Stats().outstanding;
  {
    tevn::ITEVNspi spi;
    spi.OnMDSnapshot(NewRecords<tevn::MDSnapshot>(2), 2);
    spi.OnMDIndexSnapshot(NewRecords<tevn::MDIndexSnapshot>(1), 1);
    spi.OnMDOptionSnapshot(NewRecords<tevn::MDOptionSnapshot>(1), 1);
    spi.OnMDHKTSnapshot(NewRecords<tevn::MDHKTSnapshot>(1), 1);
    spi.OnMDAfterHourFixedPriceSnapshot(NewRecords<tevn::MDAfterHourFixedPriceSnapshot>(1), 1);
    spi.OnMDCSIIndexSnapshot(NewRecords<tevn::MDCSIIndexSnapshot>(1), 1);
    spi.OnMDCnIndexSnapshot(NewRecords<tevn::MDCnIndexSnapshot>(1), 1);
    spi.OnMDHKTRealtimeLimit(NewRecords<tevn::MDHKTRealtimeLimit>(1), 1);
    spi.OnMDHKTProductStatus(NewRecords<tevn::MDHKTProductStatus>(1), 1);
    spi.OnMDHKTVCM(NewRecords<tevn::MDHKTVCM>(1), 1);
    spi.OnMDFutureSnapshot(NewRecords<tevn::MDFutureSnapshot>(1), 1);
    spi.OnKLine(NewRecords<tevn::KLine>(3), 3, 10000);
    spi.OnSnapshotDerive(NewRecords<tevn::MDSnapshotDerive>(1), 1);
    // Factor gets 8 bytes beyond its own size, a block whose length differs from sizeof(Factor);
    // the default OnFactor still returns it.
    spi.OnFactor(static_cast<tevn::Factor*>(MemoryPool::NewMemory(sizeof(tevn::Factor) + 8)));
    // OnLog and OnLogon take no pool block; their default bodies need only return.
    spi.OnLog(0, "x", 1);
    spi.OnLogon(tevn::LogonResponse());
  }
  {
    // The default data and status bodies of each callback interface free what they receive.
    tevn::IKlineSpi kline;
    kline.OnMDKLine(NewRecords<tevn::KLine>(1), 1, 10000);
    kline.OnStatus(NewRecords<tevn::RspQueryStatus>(1));
    tevn::ISnapshotSpi snapshot;
    snapshot.OnMDSnapshot(NewRecords<tevn::MDSnapshot>(1), 1);
    snapshot.OnMDIndexSnapshot(NewRecords<tevn::MDIndexSnapshot>(1), 1);
    snapshot.OnMDHKTSnapshot(NewRecords<tevn::MDHKTSnapshot>(1), 1);
    snapshot.OnMDOptionSnapshot(NewRecords<tevn::MDOptionSnapshot>(1), 1);
    snapshot.OnMDFutureSnapshot(NewRecords<tevn::MDFutureSnapshot>(1), 1);
    snapshot.OnStatus(NewRecords<tevn::RspQueryStatus>(1));
    tevn::ICodeTableSpi code_table;
    code_table.OnMDCodeTable(NewRecords<tevn::CodeTableRecord>(2), 2);
    code_table.OnStatus(NewRecords<tevn::RspCodeListStatus>(1));
    tevn::IThirdInfoSpi third;
    third.OnThirdInfo(NewRecords<tevn::ThirdInfoData>(1), 1);
    third.OnStatus(NewRecords<tevn::RspThirdInfoStatus>(1));
    tevn::IExFactorSpi ex_factor;
    ex_factor.OnMDExFactor(NewRecords<tevn::MDExFactorTable>(4), 4);
    ex_factor.OnStatus(NewRecords<tevn::RspQueryStatus>(1));
    tevn::IReducedCodeTableSpi reduced;
    reduced.OnMDReducedCodeTable(NewRecords<tevn::MDReducedCodeTable>(1), 1);
    reduced.OnStatus(NewRecords<tevn::RspQueryStatus>(1));
  }
  // Every block taken in the two scopes has been returned.
  EXPECT_EQ(MemoryPool::Stats().outstanding, before);
}

TEST_F(TevnApiTest, DefaultFactorQueryBodyFreesEachTextThenTheArray) {
  const uint64_t before = MemoryPool::Stats().outstanding;
  constexpr uint32_t kCount = 3;
  auto* factors = NewRecords<tevn::Factor>(kCount);
  for (uint32_t i = 0; i < kCount; ++i) {
    factors[i].data = static_cast<char*>(MemoryPool::NewMemory(16));
    std::memcpy(factors[i].data, "{\"a\":1}", 7);
    factors[i].length = 7;
  }
  // The array and each of its three texts are separate blocks: 3 + 1 = 4 more outstanding.
  EXPECT_EQ(MemoryPool::Stats().outstanding, before + kCount + 1);
  tevn::IFactorSpi spi;
  // The default OnFactor frees each record's text and then the array itself.
  spi.OnFactor(factors, kCount);
  spi.OnStatus(NewRecords<tevn::RspFactorStatus>(1));
  // A null array with a nonzero count must free nothing and leave the count alone.
  spi.OnFactor(nullptr, 5);
  EXPECT_EQ(MemoryPool::Stats().outstanding, before);
}

TEST_F(TevnApiTest, PoolOutlivesReleaseAndIsBuiltOnce) {
  wug::variant::MemoryPoolMPMC* const pool = MemoryPool::memory_pool_.load();
  ASSERT_NE(pool, nullptr);
  void* kept = MemoryPool::NewMemory(100);
  ASSERT_NE(kept, nullptr);
  // Release returns true even when repeated, and the pool object survives it.
  EXPECT_TRUE(MemoryPool::Release());
  EXPECT_TRUE(MemoryPool::Release());
  EXPECT_EQ(MemoryPool::memory_pool_.load(), pool);
  // A block the application still holds goes back after Release.
  const uint64_t outstanding = MemoryPool::Stats().outstanding;
  // A block taken before Release can still be freed afterwards, lowering the count by one.
  ITEVNapi::FreeMemory(kept);
  EXPECT_EQ(MemoryPool::Stats().outstanding, outstanding - 1);
  // Repeated Init returns true and reuses the same pool object; TearDown's Release then runs as in
  // every test.
  EXPECT_TRUE(MemoryPool::Init());
  EXPECT_TRUE(MemoryPool::Init());
  EXPECT_EQ(MemoryPool::memory_pool_.load(), pool);
}

// A freed block filled with 0xAB and taken again at the same size must come back all zeros, so
// callers can rely on zero-filled records.
TEST_F(TevnApiTest, BlocksComeZeroFilled) {
  auto* first = static_cast<unsigned char*>(MemoryPool::NewMemory(600));
  std::memset(first, 0xAB, 600);
  ITEVNapi::FreeMemory(first);
  auto* second = static_cast<unsigned char*>(MemoryPool::NewMemory(600));
  // ASSERT stops at the first non-zero byte and prints its index.
  for (int i = 0; i < 600; ++i) ASSERT_EQ(second[i], 0) << i;
  ITEVNapi::FreeMemory(second);
}

}  // namespace
