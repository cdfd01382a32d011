// The internet side of zyl-sim (sim::InternetMarket) through the public
// interface, as an application sees it: Init returns as soon as the logon is
// answered, only subscribed securities and kinds arrive, and another account
// is refused as the gateway refuses it.
#include "sim/internet_market.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/time_scale.h"
#include "facade_e2e/public_bars.h"
#include "orvane/zyl/hrv_api.h"
#include "orvane/zyl/hrv_records.h"
#include "orvane/zyl/hrv_spi.h"
#include "orvane/zyl/hrv_types.h"
#include "sim/temp_home.h"
#include "sim/test_pki.h"

namespace {

using namespace std::chrono_literals;
namespace zyl = ::orvane::zyl;
using zyl::IHRVApi;

template <size_t N>
void Set(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// Stops at the first NUL or after N bytes, so a full field without a terminator still gives its N
// characters.
template <size_t N>
std::string Code(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// Keeps the code of every pushed snapshot and K-line, and the log lines.
class RecordingSpi : public zyl::IHRVSpi {
 public:
  void OnLog(const int32_t&, const char* text, uint32_t len) override {
    Record([&] { lines_.emplace_back(text, len); });
  }
  // The codes are taken out before FreeMemory; only strings are kept, not the records.
  void OnMDSnapshotL1(zyl::MDSnapshotL1* data, uint32_t count) override {
    std::vector<std::string> codes;
    for (uint32_t i = 0; i < count; ++i) codes.push_back(Code(data[i].security_code));
    IHRVApi::FreeMemory(data);
    Record([&] { snapshots_.insert(snapshots_.end(), codes.begin(), codes.end()); });
  }
  void OnKLine(zyl::MDKLine* data, uint32_t count, uint32_t) override {
    std::vector<std::string> codes;
    for (uint32_t i = 0; i < count; ++i) codes.push_back(Code(data[i].security_code));
    IHRVApi::FreeMemory(data);
    Record([&] { klines_.insert(klines_.end(), codes.begin(), codes.end()); });
  }

  // Predicate runs under mutex_; false after 20 s.
  template <typename Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, 20s, [&] { return pred(); });
  }
  // The Locked suffix means the caller must already hold mutex_; neither helper locks.
  size_t CountLocked(const std::vector<std::string>& codes, const std::string& code) const {
    return static_cast<size_t>(std::count(codes.begin(), codes.end(), code));
  }
  bool HasLineLocked(const std::string& needle) const {
    for (const std::string& line : lines_) {
      if (line.find(needle) != std::string::npos) return true;
    }
    return false;
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::vector<std::string> snapshots_;
  std::vector<std::string> klines_;

 private:
  template <typename F>
  void Record(F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    f();
    cv_.notify_all();
  }
};

class InternetMarketTest : public ::testing::Test {
 protected:
  // A rate of 20 is given to the market before it starts; Start returns the listening port, and 0
  // fails the test.
  void SetUp() override {
    options_.rate = 20;
    market_ = std::make_unique<sim::InternetMarket>(options_, sim::TestPki::Shared());
    port_ = market_->Start();
    ASSERT_NE(port_, 0);
  }
  // Stopped after each test, once that test's Release has run.
  void TearDown() override { market_->Stop(); }

  // A configuration for the local market on port_ with the given account.
  zyl::Cfg Cfg(const std::string& user, const std::string& password) const {
    zyl::Cfg cfg{};
    Set(cfg.server_vip, "127.0.0.1");
    cfg.port = port_;
    Set(cfg.username, user);
    Set(cfg.password, password);
    return cfg;
  }

  sim::TempHome home_{sim::TestPki::Shared().ca_pem};
  sim::InternetMarketOptions options_;
  std::unique_ptr<sim::InternetMarket> market_;
  uint16_t port_ = 0;
};

// Release must still succeed after an Init that returned quickly.
TEST_F(InternetMarketTest, InitReturnsAsSoonAsTheLogonIsAnswered) {
  // One logon check lasts 20 s here: an Init that looked at the logon state
  // only between checks would take at least that long; one woken by the answer
  // returns within the logon's own round trip.
  ozm::common::ScopedTimeScale slow(20.0, ozm::common::DurationKind::kSetUp);
  RecordingSpi spi;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(IHRVApi::Init(&spi, Cfg("demo", "demo-password"), zyl::kInternetMode), 0);
  // Under 15 s, well below one 20 s logon check, so Init was woken by the answer itself.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  EXPECT_EQ(IHRVApi::Release(), 0);
}

TEST_F(InternetMarketTest, OnlySubscribedSecuritiesAndKindsArrive) {
  RecordingSpi spi;
  ASSERT_EQ(IHRVApi::Init(&spi, Cfg("demo", "demo-password"), zyl::kInternetMode), 0);
  // Snapshots of two codes the market does not list, K-lines of only one of
  // them; nothing of 600000, which the market pushed to everyone before.
  zyl::SubscribeItem items[3] = {};
  // Two snapshot subscriptions and one one-minute K-line subscription, all on SSE with
  // category_type 1.
  const struct {
    uint64_t flag;
    const char* code;
  } wanted[] = {
      {zyl::kSnapshot, "600519"}, {zyl::kSnapshot, "601318"}, {zyl::k1MinKline, "601318"}};
  for (size_t i = 0; i < 3; ++i) {
    items[i].market = zyl::kSSE;
    items[i].flag = wanted[i].flag;
    items[i].category_type = 1;
    Set(items[i].security_code, wanted[i].code);
  }
  ASSERT_EQ(IHRVApi::Subscribe(items, 3), 0);
  // At least three snapshots of each code and one K-line of 601318 show that every subscription is
  // live.
  EXPECT_TRUE(spi.WaitFor([&] {
    return spi.CountLocked(spi.snapshots_, "600519") >= 3 &&
           spi.CountLocked(spi.snapshots_, "601318") >= 3 &&
           spi.CountLocked(spi.klines_, "601318") >= 1;
  }));
  {
    std::lock_guard<std::mutex> lock(spi.mutex_);
    // Any other code, including 600000, fails here; K-lines may only be of 601318.
    for (const std::string& code : spi.snapshots_) {
      EXPECT_TRUE(code == "600519" || code == "601318") << code;
    }
    for (const std::string& code : spi.klines_) EXPECT_EQ(code, "601318");
  }
  EXPECT_EQ(IHRVApi::Release(), 0);
}

TEST_F(InternetMarketTest, AnotherAccountIsRefusedAsTheGatewayRefusesIt) {
  // A wrong password is refused with status -95 and an unknown user with -97, and both must appear
  // in the log.
  const struct {
    const char* user;
    const char* password;
    const char* status;
  } cases[] = {{"demo", "wrong-password", "status[-95]"},
               {"nobody", "demo-password", "status[-97]"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    RecordingSpi spi;
    EXPECT_EQ(IHRVApi::Init(&spi, Cfg(c.user, c.password), zyl::kInternetMode), zyl::kFailure);
    {
      std::lock_guard<std::mutex> lock(spi.mutex_);
      EXPECT_TRUE(spi.HasLineLocked("HandleLogonResponse Logon failed"));
      EXPECT_TRUE(spi.HasLineLocked(c.status));
    }
    // Each failed Init is followed by a Release, so the next case's Init is not refused as a
    // second Init.
    EXPECT_EQ(IHRVApi::Release(), 0);
  }
}

}  // namespace

namespace {

// Keeps pushed K-lines (OnKLine) and the bars of each query answer
// (OnMDKLine).
class BarSpi : public zyl::IHRVSpi, public zyl::IHRVKlineSpi {
 public:
  // Records are copied under the lock before the block is freed.
  void OnKLine(zyl::MDKLine* data, uint32_t count, uint32_t) override {
    Record([&] { pushed_.insert(pushed_.end(), data, data + count); });
    IHRVApi::FreeMemory(data);
  }
  void OnMDKLine(zyl::MDKLine* data, uint32_t count, uint32_t) override {
    Record([&] { answers_.emplace_back(data, data + count); });
    IHRVApi::FreeMemory(data);
  }
  template <typename Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, 20s, [&] { return pred(); });
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<zyl::MDKLine> pushed_;
  // One vector per query answer, in the order answers arrive, so answers_[n] belongs to
  // queries[n].
  std::vector<std::vector<zyl::MDKLine>> answers_;

 private:
  template <typename F>
  void Record(F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    f();
    cv_.notify_all();
  }
};

using zyl_test::Bar;
using zyl_test::ExpectValueWithinVolumeTimesRange;
using zyl_test::Plain;

// Queries get the bars of the period and range asked, pushed bars of a minute
// keep their open, and 600000 trades near 10.23 as in colocation mode.
TEST_F(InternetMarketTest, BarsFollowTheRequestAndOnePricePath) {
  BarSpi spi;
  ASSERT_EQ(IHRVApi::Init(&spi, Cfg("demo", "demo-password"), zyl::kInternetMode), 0);
  zyl::SubscribeItem item{};
  item.market = zyl::kSSE;
  item.flag = zyl::k1MinKline;
  item.category_type = 1;
  Set(item.security_code, "600000");
  ASSERT_EQ(IHRVApi::Subscribe(&item, 1), 0);

  // Day bars from 20240102 to 20240105 give 4 rows and from 20240105 to 20240109 give 3, because
  // the weekend of Jan 6 and 7 has no bars; one day of 1-minute bars gives 240 rows, timed
  // 202401020930 to 202401021459.
  const struct {
    zyl::KlineType type;
    uint32_t begin_date, end_date;
    size_t rows;
    int64_t first, last;
  } queries[] = {{zyl::MDDayKline, 20240102, 20240105, 4, 20240102, 20240105},
                 {zyl::MDDayKline, 20240105, 20240109, 3, 20240105, 20240109},
                 {zyl::MD1MinKline, 20240102, 20240102, 240, 202401020930, 202401021459}};
  for (size_t n = 0; n < 3; ++n) {
    const auto& q = queries[n];
    SCOPED_TRACE(q.type);
    zyl::ReqKline req{};
    Set(req.security_code, "600000");
    req.market = zyl::kSSE;
    req.cyc_type = q.type;
    req.begin_date = q.begin_date;
    req.end_date = q.end_date;
    req.begin_time = 930;
    req.end_time = 1500;
    ASSERT_EQ(IHRVApi::QueryKline(&spi, req), 0);
    // The nth answer has arrived once answers_ holds more than n entries.
    ASSERT_TRUE(spi.WaitFor([&] { return spi.answers_.size() > n; }));
    std::lock_guard<std::mutex> lock(spi.mutex_);
    const std::vector<zyl::MDKLine>& bars = spi.answers_[n];
    ASSERT_EQ(bars.size(), q.rows);
    EXPECT_EQ(Plain(bars.front()).time, q.first);
    EXPECT_EQ(Plain(bars.back()).time, q.last);
    for (const zyl::MDKLine& record : bars) {
      const Bar bar = Plain(record);
      ExpectValueWithinVolumeTimesRange(bar);
      EXPECT_GT(bar.low, 92000);
      EXPECT_LT(bar.high, 113000);
    }
  }

  // Four pushed bars are awaited, then pushed_ is read only after Release.
  ASSERT_TRUE(spi.WaitFor([&] { return spi.pushed_.size() >= 4; }));
  EXPECT_EQ(IHRVApi::Release(), 0);
  const std::vector<zyl::MDKLine>& bars = spi.pushed_;
  for (size_t i = 0; i < bars.size(); ++i) {
    const Bar bar = Plain(bars[i]);
    // Checks that time has the 12-digit yyyyMMddHHmm form.
    EXPECT_GE(bar.time, 200001010000);  // yyyyMMddHHmm
    EXPECT_LT(bar.time, 999912312359);
    EXPECT_GT(bar.low, 92000);
    EXPECT_LT(bar.high, 113000);
    // Only bars with trades are checked for value against volume times the price range.
    if (bar.volume > 0) ExpectValueWithinVolumeTimesRange(bar);
    // Two pushes with the same minute are updates of one bar, so the open must not change between
    // them.
    if (i > 0 && Plain(bars[i - 1]).time == bar.time) {
      EXPECT_EQ(bar.open, Plain(bars[i - 1]).open) << bar.time;
    }
  }
}

}  // namespace
