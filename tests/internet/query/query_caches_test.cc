// The request cache and the answer pack cache as tables of cases.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "internet/core/memory_pool.h"
#include "internet/query/query_request_cache.h"
#include "internet/query/query_response_cache.h"
#include "internet/query/query_status.h"
#include "ozm/tevn/tevn_spi.h"

namespace {

using ozm::tevn::CacheQueryReq;
using ozm::tevn::MemoryPool;
using ozm::tevn::QueryData;
using ozm::tevn::QueryRequestCache;
using ozm::tevn::QueryResponseCache;

// SetUp readies the pool and records its outstanding count, so Outstanding measures only what each
// case leaves allocated.
class QueryCachesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MemoryPool::Init());
    before_ = MemoryPool::Stats().outstanding;
  }
  uint64_t Outstanding() const { return MemoryPool::Stats().outstanding - before_; }

  // A pack of `count` 4-byte records, record i holding value + i.
  static QueryData Pack(uint32_t count, uint32_t value, uint32_t data_type = 11000,
                        uint32_t size = 4) {
    // An empty pack still gets a 1-byte block, so its data is never null; the product is taken in
    // 64 bits so count times size cannot wrap at 32.
    void* block = MemoryPool::NewMemory(count == 0 ? 1 : uint64_t{count} * size);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t v = value + i;
      std::memcpy(static_cast<char*>(block) + i * size, &v, sizeof(v));
    }
    return QueryData{data_type, count, size, block};
  }

  uint64_t before_ = 0;
};

TEST_F(QueryCachesTest, DecoderIndexIsIdModuloDecoders) {
  // With three decoders an id maps to id % 3: 1 → 1, 2 → 2, 3 → 0, 4 → 1. The unknown id 99 gives
  // 0.
  QueryRequestCache cache(3);
  const uint32_t expected[] = {1, 2, 0, 1};
  for (uint64_t id = 1; id <= 4; ++id) {
    cache.AddRequest(id, int64_t{0});
    EXPECT_EQ(cache.GetThreadId(id), expected[id - 1]) << id;
  }
  EXPECT_EQ(cache.GetThreadId(99), 0u);
  QueryRequestCache none(0);  // no decoders counts as one
  none.AddRequest(7, int64_t{0});
  EXPECT_EQ(none.GetThreadId(7), 0u);
}

TEST_F(QueryCachesTest, AbsentIdsAndStatus) {
  QueryRequestCache cache(1);
  // For an unknown id, GetStatus reads -100 and GetRequest leaves out untouched, so status stays
  // 5. SubRequest reports false, and Wait returns at once.
  EXPECT_EQ(cache.GetStatus(1), -100);
  CacheQueryReq out;
  out.status = 5;
  EXPECT_FALSE(cache.GetRequest(1, out));
  EXPECT_EQ(out.status, 5);
  EXPECT_FALSE(cache.SubRequest(1));
  cache.Wait(1);    // returns at once
  cache.Signal(1);  // nothing
  cache.UpdateStatus(1, -90);
  // Updating an unknown id creates no entry.
  EXPECT_FALSE(cache.IdExist(1));

  ozm::tevn::ReqSnapshot req{};
  std::strcpy(req.security_code, "000001");
  cache.AddRequest(1, req);
  // A new entry starts at status 0; adding the same id again keeps the entry, status included.
  EXPECT_EQ(cache.GetStatus(1), 0);
  cache.UpdateStatus(1, -95);
  cache.AddRequest(1, req);  // a second add keeps the status
  EXPECT_EQ(cache.GetStatus(1), -95);
  ASSERT_TRUE(cache.GetRequest(1, out));
  EXPECT_EQ(out.type, ozm::tevn::kQuerySnapshot);
  // The stored request bytes begin with the security code.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.request)), "000001");
}

TEST_F(QueryCachesTest, SignalBeforeWaitIsKeptOnce) {
  QueryRequestCache cache(1);
  cache.AddRequest(1, int64_t{0});
  cache.Signal(1);
  cache.Signal(1);
  cache.Wait(1);  // the pending signal
  CacheQueryReq entry;
  ASSERT_TRUE(cache.GetRequest(1, entry));
  // Two signals before the wait leave one pending wake-up, which the first Wait takes.
  EXPECT_EQ(entry.event->status(), 0);  // the second signal collapsed into the first
  // The second Wait needs a fresh Signal; a signal sent before Wait begins is kept, so either
  // order returns.
  std::thread waker([&] { cache.Signal(1); });
  cache.Wait(1);
  waker.join();
}

TEST_F(QueryCachesTest, EndIsOnceAndReleaseWakesWaiters) {
  QueryRequestCache cache(1);
  cache.AddRequest(1, int64_t{0});
  CacheQueryReq out;
  // End succeeds only once: it fills the copy marked as ended and fixes the status. Later calls
  // are refused and leave -97, and the entry stays known but no longer open.
  EXPECT_TRUE(cache.End(1, -97, &out));
  EXPECT_TRUE(out.ended);
  EXPECT_FALSE(cache.End(1, 0, nullptr));
  EXPECT_EQ(cache.GetStatus(1), -97);
  EXPECT_TRUE(cache.IdExist(1));
  EXPECT_FALSE(cache.IsOpen(1));
  cache.Wait(1);  // End left the wake-up pending
  // End on an id never added is refused.
  EXPECT_FALSE(cache.End(2, 0, nullptr));

  cache.AddRequest(2, int64_t{0});
  std::thread waiter([&] { cache.Wait(2); });
  // Release wakes the thread blocked on id 2 and drops every entry.
  cache.Release();
  waiter.join();
  EXPECT_EQ(cache.size(), 0u);
}

TEST_F(QueryCachesTest, ExFactorCopiesExactly32BytesAndThirdInfoParamsGoWithTheirRequest) {
  QueryRequestCache cache(1);
  char code[40];
  std::memset(code, 'C', sizeof(code));
  // The code is 40 bytes of 'C' with no NUL; reading 33 bytes back shows exactly 32 'C' and then a
  // zero byte.
  cache.AddRequest(1, code);
  CacheQueryReq out;
  ASSERT_TRUE(cache.GetRequest(1, out));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.request), 33),
            std::string(32, 'C') + '\0');

  cache.SetThirdInfoParam(9, "function_id", "F");
  cache.SetThirdInfoParam(10, "function_id", "G");
  std::string function_id;
  EXPECT_EQ(cache.CheckThirdInfo(9, function_id), 0);
  EXPECT_EQ(function_id, "F");
  // Request 2 is tied to parameters 9 through its int64_t argument. Removing request 1 leaves the
  // parameters, but removing request 2 drops them, so CheckThirdInfo(9) turns to -84 while 10 is
  // untouched.
  cache.AddRequest(2, int64_t{9});
  cache.SubRequest(1);  // not a tripartite request: parameters stay
  EXPECT_EQ(cache.CheckThirdInfo(9, function_id), 0);
  cache.SubRequest(2);
  EXPECT_EQ(cache.CheckThirdInfo(9, function_id), -84);
  EXPECT_EQ(cache.CheckThirdInfo(10, function_id), 0);
  QueryRequestCache::ThirdInfoMap map{{"x", "y"}};
  // For missing parameters, GetThirdInfoMap returns false and empties the map it was given.
  EXPECT_FALSE(cache.GetThirdInfoMap(9, map));
  EXPECT_TRUE(map.empty());
}

TEST_F(QueryCachesTest, PacksJoinInPackOrder) {
  {
    QueryResponseCache cache;
    // Packs arrive as 3, 1, 1 again, then 2, and pack 2 holds no records. Joined in pack-number
    // order, the values are 110 and 111 from the replacement pack 1, then 300 from pack 3.
    ASSERT_TRUE(cache.AddResponse(1, 3, 3, Pack(1, 300)));
    EXPECT_FALSE(cache.IsComplete(1));
    ASSERT_TRUE(cache.AddResponse(1, 1, 3, Pack(2, 100)));
    ASSERT_TRUE(cache.AddResponse(1, 1, 3, Pack(2, 110)));  // replaces pack 1, counted once
    EXPECT_FALSE(cache.IsComplete(1));
    ASSERT_TRUE(cache.AddResponse(1, 2, 3, Pack(0, 0)));
    EXPECT_TRUE(cache.IsComplete(1));
    QueryData joined{};
    ASSERT_TRUE(cache.GetResponse(1, joined));
    EXPECT_EQ(joined.count, 3u);
    EXPECT_EQ(joined.data_type, 11000u);
    EXPECT_EQ(joined.record_size, 4u);
    uint32_t values[3];
    std::memcpy(values, joined.data, sizeof(values));
    EXPECT_EQ(values[0], 110u);
    EXPECT_EQ(values[1], 111u);
    EXPECT_EQ(values[2], 300u);
    // The joined block belongs to the caller. The cache frees the packs it holds, the replaced one
    // included, as Outstanding 0 shows once the cache is gone.
    MemoryPool::DeleteMemory(joined.data);
    EXPECT_TRUE(cache.SubResponse(1));
  }
  EXPECT_EQ(Outstanding(), 0u);
}

TEST_F(QueryCachesTest, RefusedPacks) {
  QueryResponseCache cache;
  struct Case {
    uint32_t pack_num;
    uint32_t all_pack_num;
    uint32_t data_type;
    uint32_t size;
    bool accepted;
  };
  // The first pack fixes N = 2, record type 11000 and record size 4, and every later pack is
  // checked against them.
  ASSERT_TRUE(cache.AddResponse(1, 1, 2, Pack(1, 1)));
  const Case cases[] = {
      {0, 2, 11000, 4, false},       // pack numbers count from 1
      {3, 2, 11000, 4, false},       // beyond N
      {2, 0, 11000, 4, false},       // another N (0)
      {2, 3, 11000, 4, false},       // another N
      {2, 2, 11001, 4, false},       // another record type
      {2, 2, 11000, 8, false},       // another record size
      {1, 100001, 11000, 4, false},  // more packs than ever taken
      {2, 2, 11000, 4, true},
  };
  for (const Case& c : cases) {
    QueryData pack = Pack(1, 7, c.data_type, c.size);
    const bool accepted = cache.AddResponse(1, c.pack_num, c.all_pack_num, pack);
    EXPECT_EQ(accepted, c.accepted) << c.pack_num << "/" << c.all_pack_num;
    // A refused pack stays with the caller, who frees it.
    if (!accepted) MemoryPool::DeleteMemory(pack.data);
  }
  EXPECT_TRUE(cache.IsComplete(1));
  // A first pack announcing no packs is refused: the answer never completes.
  QueryData zero = Pack(1, 1);
  EXPECT_FALSE(cache.AddResponse(2, 1, 0, zero));
  MemoryPool::DeleteMemory(zero.data);
  std::string missing;
  // No entry was made, so GetRecoveryInfo answers 0, as for an unknown id.
  EXPECT_EQ(cache.GetRecoveryInfo(2, missing), 0);
  // Factor packs for a record entry are refused too.
  EXPECT_FALSE(cache.AddFactorResponse(1, 1, 2, {"x"}));
  cache.Release();
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(Outstanding(), 0u);
}

TEST_F(QueryCachesTest, RecoveryInfo) {
  QueryResponseCache cache;
  std::string missing = "old";
  // An unknown id gives 0 and clears the string.
  EXPECT_EQ(cache.GetRecoveryInfo(1, missing), 0);
  EXPECT_EQ(missing, "");
  for (uint32_t p : {1u, 2u, 4u, 6u, 7u, 8u}) {
    // Nine packs are announced and 1, 2, 4, 6, 7 and 8 arrive, so the result is -1 with the
    // missing numbers listed as "3,5,9".
    ASSERT_TRUE(cache.AddFactorResponse(1, p, 9, {"t"}));
  }
  EXPECT_EQ(cache.GetRecoveryInfo(1, missing), -1);
  EXPECT_EQ(missing, "3,5,9");
  ASSERT_TRUE(cache.AddThirdInfoResponse(2, 2, 2, "b"));
  EXPECT_EQ(cache.GetRecoveryInfo(2, missing), -1);
  EXPECT_EQ(missing, "1");
  ASSERT_TRUE(cache.AddThirdInfoResponse(2, 1, 2, "a"));
  // Once every pack is in, the result is -2 with nothing missing. The text joins in pack order,
  // "a" then "b", though pack 2 came first.
  EXPECT_EQ(cache.GetRecoveryInfo(2, missing), -2);
  EXPECT_EQ(missing, "");
  std::string text;
  ASSERT_TRUE(cache.GetThirdInfoResponse(2, text));
  EXPECT_EQ(text, "ab");
  EXPECT_TRUE(cache.IsComplete(3));  // no packs at all
}

}  // namespace

namespace {

// The callback takes over the status record and frees it.
class CountingKlineSpi : public ozm::tevn::IKlineSpi {
 public:
  void OnStatus(ozm::tevn::RspQueryStatus* status) override {
    ++calls;
    ozm::tevn::ITEVNapi::FreeMemory(status);
  }
  int calls = 0;
};

TEST_F(QueryCachesTest, StatusRecordsReachOnlyTheirKindAndAreFreedOtherwise) {
  ozm::tevn::CacheSpiControl registry;
  CountingKlineSpi spi;
  EXPECT_FALSE(registry.IsAsync());
  registry.AddSpi(1, ozm::tevn::CacheSpi{ozm::tevn::kQueryThirdInfo, nullptr});
  // The registry turns asynchronous only with an entry that has a callback object; the third-info
  // entry without one leaves it false.
  EXPECT_FALSE(registry.IsAsync());
  registry.AddSpi(
      2, ozm::tevn::CacheSpi{ozm::tevn::kQueryKline, static_cast<ozm::tevn::IKlineSpi*>(&spi)});
  EXPECT_TRUE(registry.IsAsync());
  ozm::tevn::ReqKline req{};
  req.period_type = 10001;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&req);
  auto make = [&] {
    return static_cast<ozm::tevn::RspQueryStatus*>(
        ozm::tevn::BuildStatusRecord(ozm::tevn::kQueryKline, bytes, -97, "x"));
  };
  registry.OnStatus(2, make());
  EXPECT_EQ(spi.calls, 1);
  registry.OnStatus(1, make());  // kind mismatch
  registry.OnStatus(3, make());  // no entry
  ozm::tevn::ReqFactor factor{};
  registry.OnStatus(1, static_cast<ozm::tevn::RspFactorStatus*>(ozm::tevn::BuildStatusRecord(
                           ozm::tevn::kQueryFactor, reinterpret_cast<const uint8_t*>(&factor),
                           -97, "x")));
  // Records for a mismatched kind or a missing id are not delivered; Outstanding 0 at the end
  // shows they were freed.
  EXPECT_EQ(spi.calls, 1);
  // An unknown kind builds no record.
  EXPECT_EQ(ozm::tevn::BuildStatusRecord(4, bytes, -97, "x"), nullptr);
  ozm::tevn::CacheSpi taken{};
  // TakeSpi removes the entry it hands back.
  EXPECT_TRUE(registry.TakeSpi(2, taken));
  EXPECT_FALSE(registry.GetSpi(2, taken));
  EXPECT_EQ(Outstanding(), 0u);
}

}  // namespace

namespace {

// Kinds and callback objects as the registry keeps them, through its entry
// operations and Release.
TEST_F(QueryCachesTest, RegistryEntriesFollowAddSubAndRelease) {
  using ozm::tevn::CacheSpi;
  // a and b serve only as two distinct addresses.
  int a = 0;
  int b = 0;
  struct Step {
    const char* what;
    int op;  // 0 add, 1 sub, 2 release
    uint64_t id;
    CacheSpi spi;
    bool found;  // GetSpi(id) afterwards
    CacheSpi expected;
  } const steps[] = {
      {"unknown id", 1, 7, {}, false, {}},
      {"new kline", 0, 7, {ozm::tevn::kQueryKline, &a}, true, {ozm::tevn::kQueryKline, &a}},
      {"again, other kind",
       0,
       7,
       {ozm::tevn::kQueryFactor, &b},
       true,
       {ozm::tevn::kQueryFactor, &b}},
      {"unknown kind keeps the object", 0, 7, {4, &a}, true, {4, &b}},
      {"unknown kind, new entry", 0, 8, {9, &a}, true, {9, nullptr}},
      {"sub", 1, 7, {}, false, {}},
      {"sub twice", 1, 7, {}, false, {}},
      {"release", 2, 8, {}, false, {}},
      {"add after release",
       0,
       8,
       {ozm::tevn::kQueryExFactor, &a},
       true,
       {ozm::tevn::kQueryExFactor, &a}},
  };
  ozm::tevn::CacheSpiControl registry;
  // An unknown kind on an existing entry replaces the kind but keeps the stored object, and on a
  // new entry stores no object. SubSpi reports true even for an absent id, and Release clears
  // entry 8.
  for (const Step& s : steps) {
    if (s.op == 0) {
      registry.AddSpi(s.id, s.spi);
    } else if (s.op == 1) {
      EXPECT_TRUE(registry.SubSpi(s.id)) << s.what;
    } else {
      EXPECT_TRUE(registry.Release()) << s.what;
    }
    // Starting out as {-1, &out} makes a miss visible as a kind of -1 that GetSpi never wrote.
    CacheSpi out{-1, &out};
    ASSERT_EQ(registry.GetSpi(s.id, out), s.found) << s.what;
    // Copies: the record is packed, its fields cannot bind to references.
    const int32_t kind = out.kind;
    const void* spi = out.spi;
    const int32_t expected_kind = s.expected.kind;
    const void* expected_spi = s.expected.spi;
    if (s.found) {
      EXPECT_EQ(kind, expected_kind) << s.what;
      EXPECT_EQ(spi, expected_spi) << s.what;
    } else {
      EXPECT_EQ(kind, -1) << s.what;  // left untouched
    }
  }
  // The asynchronous mode, once set, outlives Release.
  EXPECT_TRUE(registry.IsAsync());
  EXPECT_TRUE(registry.Release());
  EXPECT_TRUE(registry.IsAsync());
  EXPECT_EQ(Outstanding(), 0u);
}

}  // namespace
