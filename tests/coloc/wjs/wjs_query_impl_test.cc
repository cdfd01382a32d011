// The securities-information service over loopback: the rate rule, the
// parameter checks, connecting on demand, the connect time-out, the idle
// close, and the service's lifecycle.
#include "coloc/wjs/wjs_query_impl.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "coloc/core/log_capture.h"
#include "coloc/wjs/wjs_cache_impl.h"
#include "common/time_scale.h"
#include "wjs_test_support.h"

namespace {

using coloc_test::ScopedLogCapture;
using ozm::wjp::SubCodeTableItem;
using ozm::wjp::WjsCacheImpl;
using ozm::wjp::WjsQueryImpl;
using ozm::wjp::WjsQuerySettings;
using sim::Relay;
using sim::WjsScript;
using wjs_test::Entry;
using wjs_test::FieldText;
using wjs_test::kWait;
using wjs_test::RecordingSecuritiesSpi;
using namespace std::chrono_literals;

class WjsQueryImplTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WjsQuerySettings settings;
    settings.relay_ip = "127.0.0.1";
    settings.relay_port = platform_.port();
    // The rule between queries reads this clock; each test moves it.
    settings.steady_millis = [this] { return clock_ms_.load(); };
    service_ = std::make_shared<WjsQueryImpl>(settings);
    ASSERT_TRUE(service_->Init({}));
  }
  void TearDown() override {
    service_->Release();
    // Requests that were never answered stay registered; a later test must
    // not find them.
    for (uint64_t id = 0; id < 1024; ++id) WjsCacheImpl::GetInstance().DeleteQueryTask(id);
  }

  // Moves the rule's clock past the 1000 ms rule and queries.
  int Query(const ozm::wjp::ISecuritiesInfoSpi* spi, const SubCodeTableItem* items,
            uint32_t count) {
    clock_ms_ += 1000;
    return service_->QuerySecuritiesInfo(spi, items, count);
  }

  wjs_test::Platform platform_;
  std::atomic<int64_t> clock_ms_{5'000'000};
  RecordingSecuritiesSpi spi_;
  std::shared_ptr<WjsQueryImpl> service_;
};

TEST_F(WjsQueryImplTest, QueriesLessThan1000msApartAreRefused) {
  ScopedLogCapture logs;
  // Without a callback object nothing connects, so only the rule is seen.
  // A call the rule refuses does not move the reference; any other does.
  struct Step {
    int64_t at_ms;
    int expected;
  };
  const Step steps[] = {{0, -96}, {500, -100}, {999, -100}, {1000, -96}, {1999, -100}, {2000, -96}};
  const int64_t base = clock_ms_.load();
  for (const Step& step : steps) {
    clock_ms_ = base + step.at_ms;
    EXPECT_EQ(service_->QuerySecuritiesInfo(nullptr, nullptr, 0), step.expected)
        << "at " << step.at_ms << " ms";
  }
  const auto warnings = logs.WithCode(246301);
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[0].text,
            "Query securitiesInfo data too frequently, the query interval is at least 1000ms");
  EXPECT_EQ(logs.WithCode(246302)[0].text, "spi is nullptr");
  EXPECT_EQ(platform_.relay().counters().accepted, 0u);
}

TEST_F(WjsQueryImplTest, DefaultRuleClockIsTheSteadyClock) {
  WjsQuerySettings settings;
  settings.relay_ip = "127.0.0.1";
  settings.relay_port = platform_.port();
  WjsQueryImpl service(settings);
  ASSERT_TRUE(service.Init({}));
  EXPECT_EQ(service.QuerySecuritiesInfo(nullptr, nullptr, 0), -96);
  EXPECT_EQ(service.QuerySecuritiesInfo(nullptr, nullptr, 0), -100);
  service.Release();
}

TEST_F(WjsQueryImplTest, BadParametersAreRefusedWithoutConnecting) {
  ScopedLogCapture logs;
  std::vector<SubCodeTableItem> too_many(1820, Entry(0, "600000"));
  struct Case {
    const char* name;
    std::vector<SubCodeTableItem> items;
    bool null_items;
    uint32_t count;
    uint32_t log_code;
    std::string log_text;
  };
  const Case cases[] = {
      {"null items", {}, true, 2, 246307, "items is nullptr, count = 2"},
      {"1820 entries", too_many, false, 1820, 246308,
       "too many securities in one query, count = 1820, limit = 1819"},
      {"market 1",
       {Entry(0, "a"), Entry(1, "b")},
       false,
       2,
       246700,
       "market is illegal, value = 1"},
      {"market 8", {Entry(8, "a")}, false, 1, 246700, "market is illegal, value = 8"},
      {"market 100", {Entry(100, "a")}, false, 1, 246700, "market is illegal, value = 100"},
      {"market 103", {Entry(103, "a")}, false, 1, 246700, "market is illegal, value = 103"},
  };
  for (const Case& c : cases) {
    logs.Clear();
    EXPECT_EQ(Query(&spi_, c.null_items ? nullptr : c.items.data(), c.count), -96) << c.name;
    const auto lines = logs.WithCode(c.log_code);
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_EQ(lines[0].text, c.log_text) << c.name;
  }
  EXPECT_EQ(platform_.relay().counters().accepted, 0u);
  EXPECT_FALSE(service_->connect_started());
}

TEST_F(WjsQueryImplTest, FirstQueryConnectsAndTheAnswerReachesTheCallback) {
  const SubCodeTableItem items[] = {Entry(0, "000001"), Entry(2, "00700"), Entry(101, "600000"),
                                    Entry(102, "000002")};
  EXPECT_EQ(Query(&spi_, items, 4), 0);
  EXPECT_TRUE(service_->connect_status());
  ASSERT_TRUE(spi_.WaitFor(1));
  const auto delivery = spi_.Deliveries()[0];
  ASSERT_EQ(delivery.count, 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(FieldText(delivery.records[i].security_code, 32),
              FieldText(items[i].security_code, 32));
    EXPECT_EQ(delivery.records[i].market_type, items[i].market);
  }
  // A second query on the open connection goes out at once.
  EXPECT_EQ(Query(&spi_, items, 1), 0);
  ASSERT_TRUE(spi_.WaitFor(2));
  EXPECT_EQ(platform_.relay().counters().handed_over, 1u);
  EXPECT_EQ(platform_.peer().Requests()[1].task_id, 1u);
}

TEST_F(WjsQueryImplTest, LargestRequestOf1819EntriesIsSentAndAnswered) {
  std::vector<SubCodeTableItem> items(1819, Entry(101, "600000"));
  EXPECT_EQ(Query(&spi_, items.data(), 1819), 0);
  ASSERT_TRUE(platform_.peer().WaitForRequests(1, kWait));
  const auto request = platform_.peer().Requests()[0];
  EXPECT_EQ(request.frame.size(), 65507u);
  EXPECT_EQ(request.msg_len, 36u * 1819u);
  EXPECT_EQ(request.entries.size(), 1819u);
  // More records than the pool's largest class holds still arrive whole.
  ASSERT_TRUE(spi_.WaitFor(1));
  EXPECT_EQ(spi_.Deliveries()[0].count, 1819u);
}

TEST_F(WjsQueryImplTest, NoConnectionWithin10sGives93AndALaterQueryConnects) {
  // The 4 s between attempts become 40 ms; the 10 s connect wait becomes
  // 100 ms while nothing can connect, and is real again after.
  ozm::common::ScopedTimeScale fast(0.01);
  ScopedLogCapture logs;
  platform_.relay().SetMode(Relay::Mode::kStopListening);
  const SubCodeTableItem item = Entry(101, "600000");
  {
    ozm::common::ScopedTimeScale short_connect(0.01, ozm::common::DurationKind::kSetUp);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(Query(&spi_, &item, 1), -93);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 100ms);
  }
  const auto lines = logs.WithCode(246303);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "QTCP channel failed to logon successfully");
  EXPECT_EQ(platform_.peer().ConnectionCount(), 0u);

  platform_.relay().SetMode(Relay::Mode::kAccept);
  int result = -93;
  for (int i = 0; i < 50 && result == -93; ++i) result = Query(&spi_, &item, 1);
  EXPECT_EQ(result, 0);
  ASSERT_TRUE(spi_.WaitFor(1));
  // The refused queries took no task id.
  EXPECT_EQ(platform_.peer().Requests()[0].task_id, 0u);
}

TEST_F(WjsQueryImplTest, ConnectionClosesAfterIdleLimitAndNextQueryReconnectsFromTaskIdZero) {
  // 600 s of idleness become 2.4 s; the peer answers heartbeats, so the
  // shortened heartbeat time-out does not end the connection first.
  ozm::common::ScopedTimeScale fast(0.004);
  ScopedLogCapture logs;
  const SubCodeTableItem item = Entry(3, "000001");
  ASSERT_EQ(Query(&spi_, &item, 1), 0);
  ASSERT_TRUE(spi_.WaitFor(1));
  auto first = platform_.peer().Latest();

  // The watcher lets the connection go once the limit has passed.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (service_->connect_started() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(service_->connect_started());
  // The watcher writes its line after it has let the connection go.
  EXPECT_TRUE(logs.WaitFor(246304));
  EXPECT_EQ(logs.WithCode(246304).size(), 1u);
  EXPECT_TRUE(first->WaitClosed(kWait));
  EXPECT_TRUE(first->closed_by_client());

  ASSERT_EQ(Query(&spi_, &item, 1), 0);
  ASSERT_TRUE(spi_.WaitFor(2));
  const auto requests = platform_.peer().Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_GT(requests[1].connection, requests[0].connection);
  EXPECT_EQ(requests[1].task_id, 0u);
}

TEST_F(WjsQueryImplTest, ConnectedIdleServiceLeavesTheProcessorsIdle) {
  const SubCodeTableItem item = Entry(3, "000001");
  ASSERT_EQ(Query(&spi_, &item, 1), 0);
  ASSERT_TRUE(spi_.WaitFor(1));

  auto cpu_seconds = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  };
  const double before = cpu_seconds();
  std::this_thread::sleep_for(1s);
  // A thread polling without pause would burn about a second here.
  EXPECT_LT(cpu_seconds() - before, 0.5);
}

TEST_F(WjsQueryImplTest, LifecycleInitOnceReleaseAnyNumberOfTimes) {
  EXPECT_FALSE(service_->Init({}));
  const SubCodeTableItem item = Entry(3, "000001");
  ASSERT_EQ(Query(&spi_, &item, 1), 0);
  ASSERT_TRUE(spi_.WaitFor(1));
  auto conn = platform_.peer().WaitForConnection(0, kWait);
  ASSERT_NE(conn, nullptr);

  service_->Release();
  EXPECT_TRUE(conn->WaitClosed(kWait));
  EXPECT_FALSE(service_->connect_started());
  service_->Release();
  EXPECT_EQ(Query(&spi_, &item, 1), -100);

  // A later Init starts over, with a new connection and task ids from 0.
  ASSERT_TRUE(service_->Init({}));
  ASSERT_EQ(Query(&spi_, &item, 1), 0);
  ASSERT_TRUE(platform_.peer().WaitForRequests(2, kWait));
  EXPECT_EQ(platform_.peer().Requests()[1].task_id, 0u);
  EXPECT_EQ(platform_.peer().Requests()[1].connection, 1u);
  EXPECT_TRUE(spi_.WaitFor(2));
}

TEST(WjsQueryImplErrorMsg, NamesTheThreeCodesThatHaveAText) {
  const std::pair<int16_t, const char*> cases[] = {
      {-96, "Query request param is error"},
      {-95, "Query request send failed"},
      {-93, "QTCP channel failed to logon successfully"},
      {0, "Unknown error"},
      {-92, "Unknown error"},
      {-100, "Unknown error"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(WjsQueryImpl::GetErrorMsg(code), text) << code;
}

}  // namespace
