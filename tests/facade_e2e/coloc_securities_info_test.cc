// Securities information end to end: the facade's query engine and adapter
// in front of the colocation client, which logs on to the sim UMS through
// the sim relay and starts its securities-information service for code
// "23"; the query then goes through the relay to the sim
// securities-information peer, and the answer comes back to a public
// callback object.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "coloc/core/impl.h"
#include "coloc/core/memory_pool.h"
#include "coloc/core/service_components.h"
#include "coloc/core_net/core_net_fixture.h"
#include "coloc/wjs/wjs_cache_impl.h"
#include "coloc/wjs/wjs_query_impl.h"
#include "facade/coloc_query_engine.h"
#include "facade/memory_pool.h"
#include "facade/recording_hrv_spi.h"
#include "facade/recording_securities_info_spi.h"
#include "facade/zyl_spi_manager.h"
#include "orvane/zyl/hrv_api.h"
#include "ozm/wjp/ozm_api.h"
#include "sim/wjs_peer.h"

namespace {

namespace zyl = ::orvane::zyl;
namespace wjp = ::ozm::wjp;
using core_net_test::Answer;
using core_net_test::kToken;
using core_net_test::ServiceList;
using facade_test::RecordingSecuritiesInfoSpi;
using Clock = std::chrono::steady_clock;

constexpr auto kWait = std::chrono::seconds(30);
constexpr size_t kRecordSize = sizeof(zyl::MDCodeTableRecord);

zyl::SubCodeTableItem Item(int32_t market, const char* code) {
  zyl::SubCodeTableItem item{};
  item.market = market;
  std::strncpy(item.security_code, code, sizeof(item.security_code));
  return item;
}

bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = Clock::now() + kWait;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

size_t RegisteredQueries() { return zyl::ZylSpiManager::GetRef().QueryCount(); }

// The service allows one query a second on its own clock; this clock moves a
// second on at every reading, so the tests query at their own pace.
std::atomic<int64_t> g_service_millis{0};

std::shared_ptr<wjp::SecuritiesInfoService> NewServiceOnSteppingClock() {
  const wjp::Cfg& cfg = wjp::Impl::GetRef().GetCfg();
  wjp::WjsQuerySettings settings;
  settings.relay_ip.assign(cfg.ip, strnlen(cfg.ip, sizeof(cfg.ip)));
  settings.relay_port = cfg.port;
  settings.on_event = [](uint32_t level, uint32_t code, const std::string& text) {
    wjp::Impl::GetRef().OnEvent(level, code, text);
  };
  settings.steady_millis = [] { return g_service_millis.fetch_add(1000) + 1000; };
  return std::make_shared<wjp::WjsQueryImpl>(std::move(settings));
}

// A colocation status as the client builds one: the fixed part, then the
// text and its NUL in the same pool block.
wjp::RspQueryStatus* NewLowerStatus(int32_t error_code, const std::string& text) {
  auto* block =
      static_cast<char*>(wjp::MemoryPool::NewMemory(sizeof(wjp::RspQueryStatus) + text.size() + 1));
  if (block == nullptr) return nullptr;
  auto* status = reinterpret_cast<wjp::RspQueryStatus*>(block);
  status->error_code = error_code;
  status->msg_len = static_cast<uint16_t>(text.size());
  status->error_msg = block + sizeof(wjp::RspQueryStatus);
  std::memcpy(status->error_msg, text.data(), text.size());
  return status;
}

// A securities-information service that refuses every query with the
// scripted code, after answering it with a status on the calling thread
// when the script says so; it keeps the last callback object it was given.
// Runs on the querying thread only.
struct Refusal {
  int code = -100;
  bool status_first = false;
  wjp::ISecuritiesInfoSpi* last_spi = nullptr;
};

class RefusingService : public wjp::SecuritiesInfoService {
 public:
  explicit RefusingService(Refusal* script) : script_(script) {}
  bool Init(const std::vector<wjp::AuthService>& /*services*/) override { return true; }
  void Release() override {}
  int QuerySecuritiesInfo(const wjp::ISecuritiesInfoSpi* spi, const wjp::SubCodeTableItem*,
                          uint32_t) override {
    script_->last_spi = const_cast<wjp::ISecuritiesInfoSpi*>(spi);
    if (script_->status_first) {
      script_->last_spi->OnStatus(NewLowerStatus(script_->code, "refused"));
    }
    return script_->code;
  }

 private:
  Refusal* const script_;
};

// The colocation client started against the sim with the stand-in push set
// (the client needs one started service) and the securities-information
// service the test chooses; the facade's record pool is the colocation
// pool, as after IHRVApi::Init in colocation mode. Every pool block must be
// back once the client is released.
class ColocSecuritiesInfoTest : public core_net_test::CoreNetTest {
 protected:
  void SetUp() override {
    CoreNetTest::SetUp();
    relay_.Register(sim::kServiceSecuritiesInfo, &wjs_);
    zyl::MemoryPool::Init(zyl::kColocationMode);
    ums_.SetScript(
        Answer(ServiceList("[1, 23]", R"([{"ChannelMode":"TCP","Name":"push","Instance":["p"]}])"),
               kToken));
    outstanding_before_ = wjp::MemoryPool::Stats().outstanding;
  }
  void TearDown() override {
    zyl::IHRVApi::Release();
    wjp::IOZMApi::Release();
    EXPECT_EQ(wjp::MemoryPool::Stats().outstanding, outstanding_before_) << "blocks leaked";
    relay_.Register(sim::kServiceSecuritiesInfo, nullptr);
    wjs_.Stop();
    CoreNetTest::TearDown();
  }

  void SetFactory(std::function<std::shared_ptr<wjp::SecuritiesInfoService>()> factory) {
    wjp::ComponentFactories factories = coloc_test::FakeFactories(&journal_, &script_);
    factories.securities_info = std::move(factory);
    Core().SetComponentFactoriesForTesting(factories);
  }
  // Starts the client with `factory` making its securities-information
  // service.
  void StartClient(std::function<std::shared_ptr<wjp::SecuritiesInfoService>()> factory) {
    SetFactory(std::move(factory));
    ASSERT_EQ(wjp::IOZMApi::Init(&spi_, MakeCfg()), 0);
    ASSERT_TRUE(WaitForState(wjp::Impl::kStateRunning));
  }

  // The fixture runs the core's waits at 1/100; the 10 s connect wait of
  // the first query gets a more generous 1 s here.
  ozm::common::ScopedTimeScale slower_{0.1};
  sim::WjsPeer wjs_{loop_};
  uint64_t outstanding_before_ = 0;
  // The facade's callback object outlives the Release of TearDown.
  facade_test::RecordingHrvSpi hrv_spi_;
  // What RefusingService answers; it lives as long as the client.
  Refusal refusal_;
};

TEST_F(ColocSecuritiesInfoTest, ItemsGoOutUnchangedAndRecordsComeBackConverted) {
  StartClient(&NewServiceOnSteppingClock);
  const zyl::SubCodeTableItem items[] = {Item(zyl::kSSE, "600000"), Item(zyl::kSZSE, "000001")};
  struct Case {
    const char* name;
    std::vector<sim::Bytes> records;
  };
  const Case cases[] = {
      {"three records",
       {sim::WjsPeer::PatternRecord(1), sim::WjsPeer::PatternRecord(2),
        sim::WjsPeer::PatternRecord(3)}},
      // An empty answer still reaches the application, and ends the query.
      {"no records", {}},
  };
  size_t request = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::WjsScript script;
    script.records = c.records;
    wjs_.QueueScript(script);
    const size_t registered_before = RegisteredQueries();
    RecordingSecuritiesInfoSpi app;
    ASSERT_EQ(zyl::ColocQueryEngine::QueryStockInfo(&app, items, 2), zyl::kSuccess);

    ASSERT_TRUE(app.WaitForSecurities(1));
    const auto received = app.securities()[0];
    EXPECT_EQ(received.count, c.records.size());
    std::string expected;
    for (const sim::Bytes& record : c.records) expected += record;
    ASSERT_EQ(received.bytes.size(), c.records.size() * kRecordSize);
    EXPECT_TRUE(received.bytes == expected) << "records not copied byte for byte";
    EXPECT_TRUE(app.statuses().empty());
    // The adapter ends its query once the application's call has returned.
    EXPECT_TRUE(WaitUntil([&] { return RegisteredQueries() == registered_before; }));

    const auto requests = wjs_.Requests();
    ASSERT_EQ(requests.size(), request + 1);
    const sim::WjsRequest& sent = requests[request++];
    ASSERT_EQ(sent.entries.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(sent.entries[i].market, static_cast<uint32_t>(items[i].market));
      EXPECT_EQ(sent.entries[i].code_field,
                sim::Bytes(items[i].security_code, items[i].security_code + 32));
    }
  }
  EXPECT_EQ(wjs_.malformed_frames(), 0u);
}

TEST_F(ColocSecuritiesInfoTest, RefusalsComeBackTranslatedWithNothingSent) {
  StartClient(&NewServiceOnSteppingClock);
  RecordingSecuritiesInfoSpi app;
  const zyl::SubCodeTableItem good = Item(zyl::kSSE, "600000");
  const zyl::SubCodeTableItem illegal_market[] = {good, Item(99, "AAPL")};
  std::vector<zyl::SubCodeTableItem> too_many(1820, good);
  struct Case {
    const char* name;
    const zyl::IHRVSecuritiesInfoSpi* spi;
    const zyl::SubCodeTableItem* items;
    uint32_t count;
  };
  const Case cases[] = {
      {"null callback object", nullptr, &good, 1},
      {"null items with a count", &app, nullptr, 1},
      {"illegal market", &app, illegal_market, 2},
      {"more securities than one request holds", &app, too_many.data(), 1820},
  };
  const size_t registered_before = RegisteredQueries();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zyl::ColocQueryEngine::QueryStockInfo(c.spi, c.items, c.count), zyl::kParamIllegal);
    EXPECT_EQ(RegisteredQueries(), registered_before);
  }

  // A released client refuses too.
  wjp::IOZMApi::Release();
  EXPECT_EQ(zyl::ColocQueryEngine::QueryStockInfo(&app, &good, 1), zyl::kFailure);
  EXPECT_EQ(RegisteredQueries(), registered_before);

  EXPECT_TRUE(wjs_.Requests().empty());
  EXPECT_TRUE(app.securities().empty());
  EXPECT_TRUE(app.statuses().empty());
}

TEST_F(ColocSecuritiesInfoTest, AnswerUnderAnUnknownTaskIdIsDroppedWithALogLine) {
  StartClient(&NewServiceOnSteppingClock);
  sim::WjsScript unknown;
  unknown.reply = sim::WjsScript::Reply::kUnknownId;
  wjs_.QueueScript(unknown);
  const zyl::SubCodeTableItem item = Item(zyl::kSSE, "600000");
  const size_t registered_before = RegisteredQueries();
  RecordingSecuritiesInfoSpi unanswered;
  ASSERT_EQ(zyl::ColocQueryEngine::QueryStockInfo(&unanswered, &item, 1), zyl::kSuccess);
  EXPECT_TRUE(spi_.WaitForLine("DoHandleCodeTable Error |  Code table query spi is nullptr."));

  // The connection goes on serving the next query.
  RecordingSecuritiesInfoSpi answered;
  ASSERT_EQ(zyl::ColocQueryEngine::QueryStockInfo(&answered, &item, 1), zyl::kSuccess);
  ASSERT_TRUE(answered.WaitForSecurities(1));
  EXPECT_EQ(answered.securities()[0].count, 1u);
  EXPECT_TRUE(WaitUntil([&] { return RegisteredQueries() == registered_before + 1; }));

  // The unanswered query still waits, registered with the client under the
  // first task id of its connection, and ends when its own answer comes.
  EXPECT_TRUE(unanswered.securities().empty());
  EXPECT_TRUE(unanswered.statuses().empty());
  wjp::ISecuritiesInfoSpi* waiting = wjp::WjsCacheImpl::GetInstance().TakeQueryTask(0);
  ASSERT_NE(waiting, nullptr);
  waiting->OnStatus(NewLowerStatus(-93, "closed"));
  ASSERT_EQ(unanswered.statuses().size(), 1u);
  EXPECT_EQ(unanswered.statuses()[0].error_code, zyl::kLogonFailed);
  EXPECT_EQ(RegisteredQueries(), registered_before);
}

// A query whose answer never comes ends when its link closes: one public
// status with the failure translated, and its adapter is gone.
TEST_F(ColocSecuritiesInfoTest, QueryEndsWithOneStatusWhenItsLinkCloses) {
  StartClient(&NewServiceOnSteppingClock);
  sim::WjsScript silent;
  silent.reply = sim::WjsScript::Reply::kSilent;
  wjs_.QueueScript(silent);
  const zyl::SubCodeTableItem item = Item(zyl::kSSE, "600000");
  const size_t registered_before = RegisteredQueries();
  RecordingSecuritiesInfoSpi app;
  ASSERT_EQ(zyl::ColocQueryEngine::QueryStockInfo(&app, &item, 1), zyl::kSuccess);
  ASSERT_TRUE(wjs_.WaitForRequests(1, kWait));
  EXPECT_EQ(RegisteredQueries(), registered_before + 1);
  wjs_.Latest()->Close();

  ASSERT_TRUE(WaitUntil([&] { return app.statuses().size() == 1; }));
  EXPECT_EQ(app.statuses()[0].error_code, zyl::kFailure);
  EXPECT_EQ(app.statuses()[0].text, "Query connection closed");
  EXPECT_TRUE(WaitUntil([&] { return RegisteredQueries() == registered_before; }));
  EXPECT_TRUE(app.securities().empty());
  EXPECT_TRUE(spi_.WaitForLine(
      "Query end | Securities info query ended without its answer, task_id = 0, code = -100, "
      "reason = Query connection closed"));
}

TEST_F(ColocSecuritiesInfoTest, RefusalsOfTheServiceAreTranslatedAndEndTheQuery) {
  StartClient([this] { return std::make_shared<RefusingService>(&refusal_); });
  const zyl::SubCodeTableItem item = Item(zyl::kSSE, "600000");
  struct Case {
    int lower;
    bool status_first;
    int expected;
  };
  const Case cases[] = {
      {-96, false, zyl::kParamIllegal},
      {-93, false, zyl::kLogonFailed},
      {-92, false, zyl::kAllocateMemoryFailed},
      {-100, false, zyl::kFailure},
      // Not in the table: a failure, never a success.
      {-79, false, zyl::kFailure},
      // The status reached the application before the refusal returned: the
      // adapter has already ended the query, and nothing is freed twice.
      {-96, true, zyl::kParamIllegal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lower << (c.status_first ? " after a status" : ""));
    refusal_.code = c.lower;
    refusal_.status_first = c.status_first;
    const size_t registered_before = RegisteredQueries();
    RecordingSecuritiesInfoSpi app;
    EXPECT_EQ(zyl::ColocQueryEngine::QueryStockInfo(&app, &item, 1), c.expected);
    EXPECT_EQ(RegisteredQueries(), registered_before);
    const auto statuses = app.statuses();
    ASSERT_EQ(statuses.size(), c.status_first ? 1u : 0u);
    if (c.status_first) {
      EXPECT_EQ(statuses[0].error_code, c.expected);
      EXPECT_EQ(statuses[0].text, "refused");
    }
  }
}

TEST_F(ColocSecuritiesInfoTest, RequestNotSentFreesItsAdapter) {
  refusal_.code = -95;
  StartClient([this] { return std::make_shared<RefusingService>(&refusal_); });
  const zyl::SubCodeTableItem item = Item(zyl::kSSE, "600000");
  const size_t registered_before = RegisteredQueries();
  RecordingSecuritiesInfoSpi app;
  EXPECT_EQ(zyl::ColocQueryEngine::QueryStockInfo(&app, &item, 1), zyl::kNetError);
  // The client takes a request it could not send out of its table again, so
  // nothing is left to call the adapter.
  EXPECT_EQ(RegisteredQueries(), registered_before);
  EXPECT_TRUE(app.statuses().empty());
}

// The same query through the public interface, with the facade started in
// colocation mode.
TEST_F(ColocSecuritiesInfoTest, PublicQueryAnswersThroughTheFacade) {
  SetFactory(&NewServiceOnSteppingClock);
  zyl::Cfg cfg{};
  std::strcpy(cfg.server_vip, "127.0.0.1");
  cfg.port = port_;
  std::strcpy(cfg.username, core_net_test::kUser);
  std::strcpy(cfg.password, core_net_test::kPassword);
  cfg.channel_mode = zyl::kChannelModeTcp;
  cfg.query_thread_num = 3;
  cfg.query_timeout_minutes = 10;
  cfg.query_points = 1000;
  ASSERT_EQ(zyl::IHRVApi::Init(&hrv_spi_, cfg, zyl::kColocationMode), zyl::kSuccess);
  ASSERT_TRUE(WaitForState(wjp::Impl::kStateRunning));

  const zyl::SubCodeTableItem item = Item(zyl::kSZSE, "000001");
  RecordingSecuritiesInfoSpi app;
  ASSERT_EQ(zyl::IHRVApi::QuerySecuritiesInfo(&app, &item, 1), zyl::kSuccess);
  ASSERT_TRUE(app.WaitForSecurities(1));
  const auto received = app.securities()[0];
  ASSERT_EQ(received.count, 1u);
  zyl::MDCodeTableRecord record;
  std::memcpy(&record, received.bytes.data(), sizeof(record));
  EXPECT_STREQ(record.security_code, "000001");
  EXPECT_EQ(record.market_type, zyl::kSZSE);

  EXPECT_EQ(zyl::IHRVApi::QuerySecuritiesInfo(nullptr, &item, 1), zyl::kParamIllegal);
  EXPECT_EQ(zyl::IHRVApi::Release(), zyl::kSuccess);
  EXPECT_EQ(zyl::IHRVApi::QuerySecuritiesInfo(&app, &item, 1), zyl::kUnInited);
}

}  // namespace
