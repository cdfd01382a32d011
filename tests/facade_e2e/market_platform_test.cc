// What the demo does, as a test: an application using only the exported
// headers logs on against the whole local platform (sim::MarketPlatform, as
// zyl-sim runs it), subscribes, receives pushed data, asks for securities
// information and releases.
#include "sim/market_platform.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "facade_e2e/public_bars.h"
#include "orvane/zyl/hrv_api.h"
#include "orvane/zyl/hrv_records.h"
#include "orvane/zyl/hrv_spi.h"
#include "orvane/zyl/hrv_types.h"

namespace {

namespace zyl = ::orvane::zyl;
using Millis = std::chrono::milliseconds;

// CountingSpi tallies what each callback delivers in atomics, because the test thread reads the
// counts through Eventually while callbacks may run on other threads. Every callback hands its
// buffer back with FreeMemory before returning, so nothing delivered may be kept past the
// callback.
class CountingSpi : public zyl::IHRVSpi, public zyl::IHRVSecuritiesInfoSpi {
 public:
  std::atomic<int> logons{0}, klines{0}, snapshots{0}, factors{0}, infos{0}, statuses{0};
  // The first test expects this to stay zero: it counts K-line rows whose code is none of the
  // three the OnKLine check accepts.
  std::atomic<int> wrong_codes{0};

  void OnLogon(zyl::LogonResponse* rsp) override {
    ++logons;
    zyl::IHRVApi::FreeMemory(rsp);
  }
  void OnKLine(zyl::MDKLine* data, uint32_t count, uint32_t) override {
    for (uint32_t i = 0; i < count; ++i) {
      // The code field may fill its bytes without a terminator, so it is copied into a zeroed
      // 33-byte buffer first. The copy stays in bounds only while the field is at most 32 bytes.
      char code[33] = {};
      std::memcpy(code, data[i].security_code, sizeof(data[i].security_code));
      const std::string text(code);
      if (text != "600000" && text != "600519" && text != "000001") ++wrong_codes;
    }
    // This counts rows, not calls: one call carrying three rows adds three.
    klines += static_cast<int>(count);
    zyl::IHRVApi::FreeMemory(data);
  }
  void OnSnapshotDerive(zyl::MDSnapshotDerive* data, uint32_t count) override {
    snapshots += static_cast<int>(count);
    zyl::IHRVApi::FreeMemory(data);
  }
  void OnFactor(zyl::Factor* factor) override {
    ++factors;
    zyl::IHRVApi::FreeMemory(factor);
  }
  void OnMDSecuritiesInfo(zyl::MDCodeTableRecord* data, uint32_t count) override {
    infos += static_cast<int>(count);
    zyl::IHRVApi::FreeMemory(data);
  }
  void OnStatus(zyl::RspQueryStatus* status) override {
    ++statuses;
    zyl::IHRVApi::FreeMemory(status);
  }
};

// Eventually tests pred, then sleeps 10 ms between tests until pred holds or the deadline has
// passed, so pred is always tried at least once. With the default 10 s timeout that is about a
// thousand polls before it gives up and returns false.
template <typename Pred>
bool Eventually(Pred pred, Millis timeout = Millis(10000)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(Millis(10));
  }
  return true;
}

class MarketPlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The directory name carries the process id, so test processes running side by side get
    // separate homes. Overwriting HOME lasts for the rest of the process; TearDown removes the
    // directory but does not restore the variable.
    home_ = std::filesystem::temp_directory_path() / ("zyl-market-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home_);
    setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(home_); }

  std::filesystem::path home_;
};

TEST_F(MarketPlatformTest, ApplicationReceivesPushedDataAndSecuritiesInformation) {
  sim::MarketOptions options;
  options.rate = 20;
  sim::MarketPlatform platform(options);
  // Start returns the port the platform listens on, and the configuration below connects to that
  // port.
  const uint16_t port = platform.Start();

  zyl::Cfg cfg;
  // Zeroing the whole Cfg leaves every unset option at zero and every string field terminated
  // after the strcpy calls.
  std::memset(&cfg, 0, sizeof(cfg));
  std::strcpy(cfg.server_vip, "127.0.0.1");
  cfg.port = port;
  std::strcpy(cfg.username, "demo");
  std::strcpy(cfg.password, "demo-password");
  cfg.channel_mode = zyl::kChannelModeTcp;

  CountingSpi spi;
  // Logon completes inside Init: the next line checks the logon count at once, without Eventually.
  ASSERT_EQ(zyl::IHRVApi::Init(&spi, cfg, zyl::kColocationMode), 0);
  EXPECT_EQ(spi.logons.load(), 1);

  // Both items name the same code with different flags, so one security gets a K-line and a
  // derived-snapshot subscription.
  zyl::SubscribeItem items[2];
  std::memset(items, 0, sizeof(items));
  items[0].market = 101;
  items[0].flag = zyl::k1MinKline;
  std::strcpy(items[0].security_code, "600000");
  items[1].market = 101;
  items[1].flag = zyl::kSnapshotDerive;
  std::strcpy(items[1].security_code, "600000");
  EXPECT_EQ(zyl::IHRVApi::Subscribe(items, 2), 0);
  zyl::SubFactorItem factor;
  std::memset(&factor, 0, sizeof(factor));
  std::strcpy(factor.factor_type, "style");
  std::strcpy(factor.factor_sub_type, "value");
  std::strcpy(factor.factor_name, "pe");
  EXPECT_EQ(zyl::IHRVApi::SubFactor(&factor, 1), 0);

  zyl::SubCodeTableItem codes[2];
  std::memset(codes, 0, sizeof(codes));
  codes[0].market = 101;
  std::strcpy(codes[0].security_code, "600000");
  codes[1].market = 102;
  std::strcpy(codes[1].security_code, "000001");
  // The spi is passed again here as the securities-information callback, which is why CountingSpi
  // also derives from IHRVSecuritiesInfoSpi. Two codes are asked for, so the wait below expects
  // exactly two rows, not at least two.
  EXPECT_EQ(zyl::IHRVApi::QuerySecuritiesInfo(&spi, codes, 2), 0);

  // Each wait has its own 10 s timeout, so a run where nothing arrives takes up to 40 s before
  // failing.
  EXPECT_TRUE(Eventually([&] { return spi.klines.load() >= 3; }));
  EXPECT_TRUE(Eventually([&] { return spi.snapshots.load() >= 5; }));
  EXPECT_TRUE(Eventually([&] { return spi.factors.load() >= 1; }));
  EXPECT_TRUE(Eventually([&] { return spi.infos.load() == 2; }));
  EXPECT_EQ(spi.wrong_codes.load(), 0);

  // The client releases before the platform stops, and frames_sent is read only once Stop has
  // returned.
  EXPECT_EQ(zyl::IHRVApi::Release(), 0);
  platform.Stop();
  EXPECT_GT(platform.frames_sent(), 0u);
}

}  // namespace

namespace {

// Counts replayed stock snapshots and the task's statuses.
class CountingHistory : public zyl::IHRVHistorySpi {
 public:
  void OnMDSnapshotL2(int64_t /*task_id*/, zyl::MDSnapshotL2* data, uint32_t count) override {
    // This adds the row count of each delivery, not one per call.
    snapshots += count;
    zyl::IHRVApi::FreeMemory(data);
  }
  void OnRspTaskStatus(int64_t /*task_id*/, zyl::RspTaskStatus* status) override {
    uint16_t state = 0;
    // The status is read as a 16-bit value at byte offset 8 of the record. memcpy avoids an
    // unaligned read, and a value of zero marks success.
    std::memcpy(&state, reinterpret_cast<const char*>(status) + 8, sizeof(state));
    if (state == 0) succeeded = true;
    zyl::IHRVApi::FreeMemory(status);
  }
  std::atomic<uint32_t> snapshots{0};
  std::atomic<bool> succeeded{false};
};

TEST_F(MarketPlatformTest, PlatformServesReplays) {
  sim::MarketPlatform platform(sim::MarketOptions{});
  const uint16_t port = platform.Start();
  zyl::Cfg cfg;
  std::memset(&cfg, 0, sizeof(cfg));
  std::strcpy(cfg.server_vip, "127.0.0.1");
  cfg.port = port;
  std::strcpy(cfg.username, "demo");
  std::strcpy(cfg.password, "demo-password");
  // Compared with the push-only tests, this mode also sets kChannelModeRtcp for the replay
  // request.
  cfg.channel_mode = zyl::kChannelModeTcp | zyl::kChannelModeRtcp;
  CountingSpi spi;
  ASSERT_EQ(zyl::IHRVApi::Init(&spi, cfg, zyl::kColocationMode), 0);

  zyl::ReqHistoryItem items[2] = {{101, "600000"}, {102, "000001"}};
  zyl::ReqReplay req{};
  req.data_type = zyl::kReplaySnapshot;
  req.begin_date = req.end_date = 20240105;
  req.begin_time = 93000000;
  req.end_time = 150000000;
  req.task_id = zyl::IHRVApi::GetTaskID();
  req.items = items;
  req.item_cnt = 2;
  CountingHistory history;
  ASSERT_EQ(zyl::IHRVApi::ReplayRequest(&history, req), 0);
  EXPECT_TRUE(Eventually([&] { return history.succeeded.load(); }));
  // Rows are checked only after success is seen, so this relies on every row arriving before the
  // final task status.
  EXPECT_EQ(history.snapshots.load(), 6u);  // three packets of two rows
  EXPECT_EQ(zyl::IHRVApi::Release(), 0);
  platform.Stop();
}

}  // namespace

namespace {

// Keeps the K-lines and code-table rows a query brings.
class CollectingQuerySpi : public zyl::IHRVKlineSpi, public zyl::IHRVCodeTableSpi {
 public:
  // Each answer replaces bars rather than appending to it, so bars holds only the last answer.
  // klines_done is set last, so once the test thread sees it true, type, kline_rows and bars
  // already belong to this answer.
  void OnMDKLine(zyl::MDKLine* data, uint32_t count, uint32_t kline_type) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      bars.assign(data, data + count);
    }
    type = kline_type;
    kline_rows = count;
    // close is read only for a non-empty answer, since data[count - 1] would lie before the buffer
    // when count is zero.
    if (count != 0) close = data[count - 1].close_price;
    zyl::IHRVApi::FreeMemory(data);
    klines_done = true;
  }
  void OnMDCodeTable(zyl::MDCodeTable* data, uint32_t count) override {
    code_rows = count;
    zyl::IHRVApi::FreeMemory(data);
    codes_done = true;
  }
  // The test expects this count to stay zero, so any status sent to this spi fails it.
  void OnStatus(zyl::RspQueryStatus* status) override {
    statuses++;
    zyl::IHRVApi::FreeMemory(status);
  }
  std::atomic<uint32_t> type{0};
  std::atomic<uint32_t> kline_rows{0};
  std::atomic<int64_t> close{0};
  std::atomic<uint32_t> code_rows{0};
  std::atomic<int> statuses{0};
  std::atomic<bool> klines_done{false};
  std::atomic<bool> codes_done{false};
  std::mutex mutex;
  std::vector<zyl::MDKLine> bars;  // of the last answer
};

using zyl_test::Bar;
using zyl_test::ExpectValueWithinVolumeTimesRange;
using zyl_test::Plain;

TEST_F(MarketPlatformTest, PlatformAnswersKlineAndCodeTableQueries) {
  sim::MarketPlatform platform(sim::MarketOptions{});
  const uint16_t port = platform.Start();
  zyl::Cfg cfg;
  std::memset(&cfg, 0, sizeof(cfg));
  std::strcpy(cfg.server_vip, "127.0.0.1");
  cfg.port = port;
  std::strcpy(cfg.username, "demo");
  std::strcpy(cfg.password, "demo-password");
  // Adding kChannelModeQtcp opens the query link that QueryKline and QueryCodeTable use; the
  // query_* fields configure that link.
  cfg.channel_mode = zyl::kChannelModeTcp | zyl::kChannelModeQtcp;
  cfg.query_thread_num = 1;
  cfg.query_timeout_minutes = 1;
  cfg.query_points = 1000;
  CountingSpi spi;
  ASSERT_EQ(zyl::IHRVApi::Init(&spi, cfg, zyl::kColocationMode), 0);

  // Day bars are one per weekday of the range, minute bars those of the
  // trading minutes, in the time forms of the README's table.
  const struct {
    zyl::KlineType type;
    uint32_t begin_date, end_date;
    // rows is the exact bar count expected, and first and last are the times of the first and last
    // bar. The second day range spans five calendar days across a weekend and expects three bars,
    // one per weekday.
    uint32_t rows;
    int64_t first, last;
  } queries[] = {{zyl::MDDayKline, 20240102, 20240105, 4, 20240102, 20240105},
                 {zyl::MDDayKline, 20240105, 20240109, 3, 20240105, 20240109},
                 {zyl::MD1MinKline, 20240102, 20240102, 240, 202401020930, 202401021459}};
  CollectingQuerySpi app;
  for (const auto& q : queries) {
    SCOPED_TRACE(q.type);
    // Resetting the flag before each query makes the wait below see this query's answer and not
    // the previous one.
    app.klines_done = false;
    zyl::ReqKline req{};
    std::strcpy(req.security_code, "600000");
    req.market = zyl::kSSE;
    req.cyc_type = q.type;
    req.begin_date = q.begin_date;
    req.end_date = q.end_date;
    req.begin_time = 930;
    req.end_time = 1500;
    ASSERT_EQ(zyl::IHRVApi::QueryKline(&app, req), 0);
    ASSERT_TRUE(Eventually([&] { return app.klines_done.load(); }));
    EXPECT_EQ(app.type.load(), uint32_t{q.type});
    // The lock is held through the checks to the end of the iteration, so a late callback would
    // block until the next query starts.
    std::lock_guard<std::mutex> lock(app.mutex);
    // ASSERT ends the test here, so front() and back() are never called on an empty vector.
    ASSERT_EQ(app.bars.size(), q.rows);
    EXPECT_EQ(Plain(app.bars.front()).time, q.first);
    EXPECT_EQ(Plain(app.bars.back()).time, q.last);
    for (const zyl::MDKLine& record : app.bars) {
      const Bar bar = Plain(record);
      // ASSERT_GT inside the helper returns only from the helper. A bar with zero volume fails
      // there, but the loop goes on to the price checks.
      ExpectValueWithinVolumeTimesRange(bar);
      EXPECT_GT(bar.low, 92000);  // 600000 trades near 10.23
      EXPECT_LT(bar.high, 113000);
    }
  }
  ASSERT_EQ(zyl::IHRVApi::QueryCodeTable(&app), 0);
  EXPECT_TRUE(Eventually([&] { return app.codes_done.load(); }));

  // The code table should have one row for each security in the default options.
  EXPECT_EQ(app.code_rows.load(), sim::MarketOptions{}.securities.size());
  EXPECT_EQ(app.statuses.load(), 0);
  EXPECT_EQ(zyl::IHRVApi::Release(), 0);
  platform.Stop();
}

}  // namespace

namespace {

// Keeps the code of every pushed record, by kind, and the log lines.
class RecordingSpi : public zyl::IHRVSpi {
 public:
  void OnLog(const int32_t& /*level*/, const char* text, uint32_t len) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The text is stored by its length, without relying on a terminator.
    lines_.emplace_back(text, len);
  }
  void OnKLine(zyl::MDKLine* data, uint32_t count, uint32_t /*type*/) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (uint32_t i = 0; i < count; ++i) klines_.push_back(Code(data[i].security_code));
    zyl::IHRVApi::FreeMemory(data);
  }
  void OnSnapshotDerive(zyl::MDSnapshotDerive* data, uint32_t count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (uint32_t i = 0; i < count; ++i) derived_.push_back(Code(data[i].security_code));
    zyl::IHRVApi::FreeMemory(data);
  }
  void OnFactor(zyl::Factor* factor) override {
    ++factors;
    zyl::IHRVApi::FreeMemory(factor);
  }

  // Code stops at the first NUL or after N bytes, whichever comes first, so an unterminated field
  // still gives a bounded string.
  template <size_t N>
  static std::string Code(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
  }
  // Callers pass copies returned by Klines or Derived. The copy is taken under one lock and
  // counted under a second, sequential lock, never a nested one.
  size_t Count(const std::vector<std::string>& codes, const std::string& code) {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(std::count(codes.begin(), codes.end(), code));
  }
  std::vector<std::string> Klines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return klines_;
  }
  std::vector<std::string> Derived() {
    std::lock_guard<std::mutex> lock(mutex_);
    return derived_;
  }
  bool HasLine(const std::string& needle) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& line : lines_) {
      if (line.find(needle) != std::string::npos) return true;
    }
    return false;
  }

  std::atomic<int> factors{0};

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<std::string> klines_;
  std::vector<std::string> derived_;
};

// strcpy here requires user and password to fit their Cfg fields. Only the TCP push channel is
// configured.
zyl::Cfg PlatformCfg(uint16_t port, const char* user, const char* password) {
  zyl::Cfg cfg;
  std::memset(&cfg, 0, sizeof(cfg));
  std::strcpy(cfg.server_vip, "127.0.0.1");
  cfg.port = port;
  std::strcpy(cfg.username, user);
  std::strcpy(cfg.password, password);
  cfg.channel_mode = zyl::kChannelModeTcp;
  return cfg;
}

zyl::SubscribeItem Item(uint8_t market, uint64_t flag, const char* code) {
  zyl::SubscribeItem item;
  std::memset(&item, 0, sizeof(item));
  item.market = market;
  item.flag = flag;
  std::strcpy(item.security_code, code);
  return item;
}

TEST_F(MarketPlatformTest, OnlySubscribedSecuritiesAndKindsArrive) {
  sim::MarketOptions options;
  options.rate = 40;
  sim::MarketPlatform platform(options);
  const uint16_t port = platform.Start();
  RecordingSpi spi;
  ASSERT_EQ(
      zyl::IHRVApi::Init(&spi, PlatformCfg(port, "demo", "demo-password"), zyl::kColocationMode),
      0);

  // K-lines of a listed and of an unlisted code, derived snapshots of a third:
  // nothing of 600519, no derived snapshot of the K-line codes, no factor.
  const zyl::SubscribeItem items[] = {Item(101, zyl::k1MinKline, "600000"),
                                      Item(101, zyl::k1MinKline, "688999"),
                                      Item(102, zyl::kSnapshotDerive, "000001")};
  ASSERT_EQ(zyl::IHRVApi::Subscribe(items, 3), 0);
  // The wait needs at least two K-lines of each K-line code and ten derived snapshots of the third
  // code before the kinds are checked below.
  EXPECT_TRUE(Eventually([&] {
    return spi.Count(spi.Klines(), "600000") >= 2 && spi.Count(spi.Klines(), "688999") >= 2 &&
           spi.Count(spi.Derived(), "000001") >= 10;
  }));
  // Once the wait is over, every recorded code is checked, not only the counts.
  for (const std::string& code : spi.Klines()) {
    EXPECT_TRUE(code == "600000" || code == "688999") << code;
  }
  for (const std::string& code : spi.Derived()) EXPECT_EQ(code, "000001");
  EXPECT_EQ(spi.factors.load(), 0);

  // After unsubscribing 600000 its K-lines stop; the other code's go on.
  ASSERT_EQ(zyl::IHRVApi::UnSubscribe(&items[0], 1), 0);
  // The wait lasts until the platform's push side has recorded one unsubscribe request, so the
  // request has reached the server before any counting starts.
  ASSERT_TRUE(platform.push().WaitForRequests(sim::push::kUnsubscribe, 1, Millis(10000)));
  const size_t before = spi.Count(spi.Klines(), "688999");
  // Two more bars of the other code: the generator has read the unsubscription
  // for at least one bar.
  ASSERT_TRUE(Eventually([&] { return spi.Count(spi.Klines(), "688999") >= before + 2; }));
  // The 600000 count is sampled only after two more bars of the other code, then checked again
  // after two further bars. For example, with before = 5, the sample is taken at 7 and must be
  // unchanged at 9.
  const size_t stopped_at = spi.Count(spi.Klines(), "600000");
  ASSERT_TRUE(Eventually([&] { return spi.Count(spi.Klines(), "688999") >= before + 4; }));
  EXPECT_EQ(spi.Count(spi.Klines(), "600000"), stopped_at);

  EXPECT_EQ(zyl::IHRVApi::Release(), 0);
  platform.Stop();
}

TEST_F(MarketPlatformTest, AnotherAccountIsRefusedAsThePlatformRefusesIt) {
  sim::MarketPlatform platform(sim::MarketOptions{});
  const uint16_t port = platform.Start();
  const struct {
    const char* user;
    const char* password;
  } cases[] = {{"demo", "wrong-password"}, {"nobody", "demo-password"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user) + "/" + c.password);
    RecordingSpi spi;
    // Each case logs on with one wrong field. Init must return kFailure and report the refusal
    // through OnLog, and Release is still called so the next case starts without a logged-on API.
    EXPECT_EQ(zyl::IHRVApi::Init(&spi, PlatformCfg(port, c.user, c.password), zyl::kColocationMode),
              zyl::kFailure);
    EXPECT_TRUE(spi.HasLine("UMS Return Error | error = username or password is wrong"));
    EXPECT_EQ(zyl::IHRVApi::Release(), 0);
  }
  // The push side saw no logon request, so the refused credentials never got as far as the push
  // logon.
  EXPECT_EQ(platform.push().Requests(sim::push::kLogonRequest).size(), 0u);
  platform.Stop();
}

}  // namespace

namespace {

// Keeps every pushed K-line.
class BarSpi : public zyl::IHRVSpi {
 public:
  void OnKLine(zyl::MDKLine* data, uint32_t count, uint32_t /*type*/) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The records are copied out before the buffer goes back through FreeMemory.
      bars_.insert(bars_.end(), data, data + count);
    }
    zyl::IHRVApi::FreeMemory(data);
  }
  std::vector<zyl::MDKLine> Bars() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bars_;
  }

 private:
  std::mutex mutex_;
  std::vector<zyl::MDKLine> bars_;
};

// Pushed bars of one minute are that minute's bar as far as it has traded: the
// open stays, the value follows volume times price, the price is the
// security's level the queries show.
TEST_F(MarketPlatformTest, PushedBarsOfAMinuteKeepTheirOpen) {
  sim::MarketPlatform platform(sim::MarketOptions{});
  const uint16_t port = platform.Start();
  BarSpi spi;
  ASSERT_EQ(
      zyl::IHRVApi::Init(&spi, PlatformCfg(port, "demo", "demo-password"), zyl::kColocationMode),
      0);
  const zyl::SubscribeItem item = Item(101, zyl::k1MinKline, "600000");
  ASSERT_EQ(zyl::IHRVApi::Subscribe(&item, 1), 0);
  // This waits up to 20 s for four bars, then releases and stops before checking, so no callback
  // can add bars while they are examined.
  ASSERT_TRUE(Eventually([&] { return spi.Bars().size() >= 4; }, Millis(20000)));
  EXPECT_EQ(zyl::IHRVApi::Release(), 0);
  platform.Stop();

  const std::vector<zyl::MDKLine> bars = spi.Bars();
  // Only neighbouring bars are compared. A bar with the same time as the one before it is an
  // update of that minute, so its open must match and its volume may not shrink.
  for (size_t i = 0; i < bars.size(); ++i) {
    const Bar bar = Plain(bars[i]);
    EXPECT_GE(bar.time, 200001010000);  // yyyyMMddHHmm
    EXPECT_LT(bar.time, 999912312359);
    EXPECT_GT(bar.low, 92000);
    EXPECT_LT(bar.high, 113000);
    EXPECT_LE(bar.low, std::min(bar.open, bar.close));
    EXPECT_GE(bar.high, std::max(bar.open, bar.close));
    // The value check runs only for bars with volume, since the helper asserts that volume is
    // positive.
    if (bar.volume > 0) ExpectValueWithinVolumeTimesRange(bar);
    if (i > 0 && Plain(bars[i - 1]).time == bar.time) {
      EXPECT_EQ(bar.open, Plain(bars[i - 1]).open) << bar.time;
      EXPECT_GE(bar.volume, Plain(bars[i - 1]).volume);
    }
  }
}

}  // namespace
