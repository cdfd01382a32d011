#include "modules/query/query_tcp_protocol_decode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "modules/query/cacha_impl.h"
#include "modules/query/query_test_support.h"

namespace {

using namespace query_test;
using namespace ozm::modules::query;

// Throws for one request id, records everything else.
class ThrowingDecoder : public RecordingDecoder {
 public:
  ThrowingDecoder(std::shared_ptr<DecodeLog> log, uint64_t throw_for)
      : RecordingDecoder(std::move(log)), throw_for_(throw_for) {}
  void DoHandleStockInfo(const char* b, uint16_t t, uint32_t n, uint64_t id) override {
    if (id == throw_for_) throw std::runtime_error("bad answer");
    RecordingDecoder::DoHandleStockInfo(b, t, n, id);
  }

 private:
  uint64_t throw_for_;
};

class DecodePoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = std::make_shared<DecodeLog>();
    auto log = log_;
    pool().SetDecoderFactoryForTesting(
        [log](QuerySpi*) { return std::make_unique<ThrowingDecoder>(log, 9300003); });
  }
  void TearDown() override {
    pool().Release();
    pool().SetDecoderFactoryForTesting(nullptr);
  }
  static QueryTcpProtocolDecode& pool() { return QueryTcpProtocolDecode::GetRef(); }
  static BufItem* Item(uint16_t type, uint64_t id, const std::string& body) {
    const std::string frame = Header(1, type, id, static_cast<uint32_t>(body.size())) + body;
    return NewBufItem(frame.data(), static_cast<uint32_t>(frame.size()));
  }
  static bool Cached(uint64_t id) {
    uint16_t type = 0;
    return CachaImpl::GetInstance()->GetCachedType(id, type);
  }

  std::shared_ptr<DecodeLog> log_;
};

TEST_F(DecodePoolTest, ThreadCountIsKeptBetweenThreeAndSixteen) {
  const struct {
    uint16_t asked;
    size_t started;
  } cases[] = {{0, 3}, {2, 3}, {5, 5}, {17, 16}};
  for (const auto& c : cases) {
    ASSERT_TRUE(pool().Init(c.asked, nullptr));
    EXPECT_FALSE(pool().Init(c.asked, nullptr));  // already running
    EXPECT_EQ(pool().thread_count(), c.started) << c.asked;
    pool().Release();
    pool().Release();  // stopped: nothing happens
    EXPECT_FALSE(pool().running());
  }
}

TEST_F(DecodePoolTest, EveryFrameLeavesTheCacheExceptOneWhoseHandlerThrew) {
  ASSERT_TRUE(pool().Init(3, nullptr));
  CachaImpl* cache = CachaImpl::GetInstance();
  ReqQueryCodeDefualt code{};
  cache->CacheQueryReq(&code, 10203, 9300001, {}, nullptr);
  cache->CacheQueryReq(&code, 10203, 9300003, {}, nullptr);
  ReqDefault req{};
  cache->CacheQueryReq(req, 100, 9300002, {}, nullptr);

  // 10005 has no handler and names no cache, so nothing is removed for it
  // (the session client never hands over a frame whose type differs from
  // its cached request's).
  pool().AddTask(Item(10005, 9300002, "{}"));
  pool().AddTask(Item(10203, 9300003, "{}"));  // throws
  pool().AddTask(Item(10203, 9300001, "{}"));
  ASSERT_TRUE(log_->WaitFor(1));
  pool().Release();
  const auto frames = log_->Frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].id, 9300001u);
  EXPECT_FALSE(Cached(9300001));
  EXPECT_TRUE(Cached(9300003));  // the throwing handler's request stays
  EXPECT_TRUE(Cached(9300002));  // 10005 names no cache
  cache->DelReqById(9300003, 10203);
  cache->DelReqById(9300002, 100);
}

// Each frame wakes one idle thread at most: frames handed over one by one,
// in bursts and with pauses in which every thread goes back to sleep, are
// all decoded while the pool runs, none left waiting for a later frame.
TEST_F(DecodePoolTest, EveryFrameIsDecodedWhileThePoolRuns) {
  ASSERT_TRUE(pool().Init(3, nullptr));
  size_t handed = 0;
  for (int round = 0; round < 40; ++round) {
    for (int i = 0; i <= round % 5; ++i) {
      pool().AddTask(Item(10200, 9500001 + handed, "{}"));
      ++handed;
    }
    if (round % 3 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(log_->WaitFor(handed));
  EXPECT_EQ(log_->Frames().size(), handed);
}

// Answers still queued when the pool stops are whole answers whose slots
// were given back: Release decodes them, so their queries end with their data.
TEST_F(DecodePoolTest, AnswersQueuedAtReleaseAreDecodedBeforeItReturns) {
  auto log = log_;
  pool().SetDecoderFactoryForTesting([log](QuerySpi*) {
    struct SlowDecoder : RecordingDecoder {
      using RecordingDecoder::RecordingDecoder;
      void DoHandleStockInfo(const char* b, uint16_t t, uint32_t n, uint64_t id) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        RecordingDecoder::DoHandleStockInfo(b, t, n, id);
      }
    };
    return std::make_unique<SlowDecoder>(log);
  });
  ASSERT_TRUE(pool().Init(3, nullptr));
  constexpr uint64_t kFirst = 9500001;
  constexpr size_t kAnswers = 12;
  for (uint64_t id = kFirst; id < kFirst + kAnswers; ++id) pool().AddTask(Item(10203, id, "{}"));
  pool().Release();
  EXPECT_EQ(log_->Frames().size(), kAnswers);
}

TEST_F(DecodePoolTest, ItemsAfterTheStopAreFreedNotDecoded) {
  ASSERT_TRUE(pool().Init(3, nullptr));
  pool().Release();
  pool().AddTask(Item(10203, 9400001, "{}"));  // freed at once; ASan sees a leak otherwise
  EXPECT_TRUE(log_->Frames().empty());
}

}  // namespace
