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

  template <typename Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, 20s, [&] { return pred(); });
  }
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
  void SetUp() override {
    options_.rate = 20;
    market_ = std::make_unique<sim::InternetMarket>(options_, sim::TestPki::Shared());
    port_ = market_->Start();
    ASSERT_NE(port_, 0);
  }
  void TearDown() override { market_->Stop(); }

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

TEST_F(InternetMarketTest, InitReturnsAsSoonAsTheLogonIsAnswered) {
  // One logon check lasts 20 s here: an Init that looked at the logon state
  // only between checks would take at least that long; one woken by the answer
  // returns within the logon's own round trip.
  ozm::common::ScopedTimeScale slow(20.0, ozm::common::DurationKind::kSetUp);
  RecordingSpi spi;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(IHRVApi::Init(&spi, Cfg("demo", "demo-password"), zyl::kInternetMode), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  EXPECT_EQ(IHRVApi::Release(), 0);
}

TEST_F(InternetMarketTest, OnlySubscribedSecuritiesAndKindsArrive) {
  RecordingSpi spi;
  ASSERT_EQ(IHRVApi::Init(&spi, Cfg("demo", "demo-password"), zyl::kInternetMode), 0);
  // Snapshots of two codes the market does not list, K-lines of only one of
  // them; nothing of 600000, which the market pushed to everyone before.
  zyl::SubscribeItem items[3] = {};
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
  EXPECT_TRUE(spi.WaitFor([&] {
    return spi.CountLocked(spi.snapshots_, "600519") >= 3 &&
           spi.CountLocked(spi.snapshots_, "601318") >= 3 &&
           spi.CountLocked(spi.klines_, "601318") >= 1;
  }));
  {
    std::lock_guard<std::mutex> lock(spi.mutex_);
    for (const std::string& code : spi.snapshots_) {
      EXPECT_TRUE(code == "600519" || code == "601318") << code;
    }
    for (const std::string& code : spi.klines_) EXPECT_EQ(code, "601318");
  }
  EXPECT_EQ(IHRVApi::Release(), 0);
}

TEST_F(InternetMarketTest, AnotherAccountIsRefusedAsTheGatewayRefusesIt) {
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
    EXPECT_EQ(IHRVApi::Release(), 0);
  }
}

}  // namespace
