// Every request of the colocation client in the three situations that decide
// its fate: the core not started, started with none of the needed
// components, and started with them running.
#include <cstring>
#include <deque>
#include <functional>

#include "coloc/channels/subscribe_manager.h"
#include "coloc/core/log_capture.h"
#include "core_net_fixture.h"

namespace core_net_test {
namespace {

using ozm::wjp::Impl;
using ozm::wjp::IOZMApi;

// One request with its expected return code and log line for each of the three core states the
// test walks through in turn.
struct RequestCase {
  const char* name;  // also the function name of the core's warning
  std::function<int()> call;
  int not_started;
  const char* not_started_line;  // "title | text" of the warning
  int missing;                   // started, no component runs
  const char* missing_line;      // nullptr: the core itself says nothing
  int running;                   // with the stand-ins
};

constexpr int kRunning = 7;  // what every stand-in answers

class RequestTable : public CoreNetTest {
 protected:
  // A single subscription for 600000 on market 101 with flag 0x2; strcpy needs security_code to
  // hold at least seven chars.
  static ozm::wjp::SubscribeItem Item() {
    ozm::wjp::SubscribeItem item{};
    item.market = 101;
    item.flag = 0x2;
    std::strcpy(item.security_code, "600000");
    return item;
  }

  // Builds the table again on each call. Every argument the captureless lambdas use is a
  // function-local static, so they can name it and it outlives Cases; only core, fn and texts_fn
  // are captured.
  std::vector<RequestCase> Cases() {
    static ozm::wjp::IKlineSpi kline;
    static ozm::wjp::ISnapshotSpi snapshot;
    static ozm::wjp::IOrderQueueSpi order_queue;
    static ozm::wjp::ITickExecutionSpi tick_execution;
    static ozm::wjp::ITickOrderSpi tick_order;
    static ozm::wjp::ICodeTableSpi code_table;
    static ozm::wjp::IStockInfoSpi stock_info;
    static ozm::wjp::IExFactorSpi ex_factor;
    static ozm::wjp::IFactorSpi factor;
    static ozm::wjp::IThirdInfoSpi third_info;
    static ozm::wjp::ISecuritiesInfoSpi securities;
    static ozm::wjp::IHistorySpi history;
    static const ozm::wjp::SubscribeItem items[1] = {Item()};
    // Filled once, on the first call, by an immediately invoked lambda.
    static ozm::wjp::SubFactorItem factor_item = [] {
      ozm::wjp::SubFactorItem f{};
      std::strcpy(f.factor_type, "style");
      std::strcpy(f.factor_sub_type, "value");
      std::strcpy(f.factor_name, "pe");
      return f;
    }();
    static ozm::wjp::UpdatePassWordItem password = [] {
      ozm::wjp::UpdatePassWordItem p{};
      std::strcpy(p.username, kUser);
      std::strcpy(p.old_password, "old-pass");
      std::strcpy(p.new_password, "new-pass");
      return p;
    }();
    static ozm::wjp::SubCodeTableItem codes[1] = {{101, "600000"}};
    static ozm::wjp::ReqKline kline_req{};
    static ozm::wjp::ReqQueryDefault default_req{};
    static ozm::wjp::ReqQueryFactor factor_req{};
    static ozm::wjp::ReqDefault fn_req{};
    static ozm::wjp::ReqReplayKline replay_kline{};
    static ozm::wjp::ReqReplay replay{};
    // Empty callbacks for Impl's function-based queries. Where the table passes an empty
    // std::function ({}) instead, the running result becomes -96.
    const ozm::wjp::QueryEngine::RecordsFn fn = [](void*, uint32_t, uint16_t) {};
    const ozm::wjp::QueryEngine::FactorTextsFn texts_fn = [](std::vector<std::string>&) {};
    Impl& core = Impl::GetRef();

    const char* const kSub = "subscribe service is not get ready, please try again later.";
    const char* const kNoQuery = "wjp | tcp query instance is not created.";
    const char* const kNoReplay = "wjp | tcp replay instance is not created.";
    // Builds the shared warning text: ready("Check QueryKline", "kline") gives "Check QueryKline |
    // Query kline service is not get ready, please try again later."
    auto ready = [](const char* title, const char* what) {
      return std::string(title) + " | Query " + what +
             " service is not get ready, please try again later.";
    };
    // Texts outlive the table.
    static std::deque<std::string> texts;
    // std::deque::push_back never moves existing elements, so the c_str pointers handed out
    // earlier stay valid as entries are added. Because texts is static, it also grows on every
    // call to Cases.
    auto keep = [](std::string text) {
      texts.push_back(std::move(text));
      return texts.back().c_str();
    };

    // Three groups follow. First come IOZMApi calls, which fail with -100 or -98 before start.
    // Next are direct Impl calls, which fail with -100 before start. Last are the replay calls,
    // which log the same line in both failing states. Subscribe and its kin return 0 once the core
    // is started even without components. A null spi or empty callback turns the running result
    // into -96 or -94.
    return {
        {"Subscribe", [] { return IOZMApi::Subscribe(items, 1); }, -100,
         keep(std::string("Check SubscribeData | ") + kSub), 0, nullptr, 0},
        {"UnSubscribe", [] { return IOZMApi::UnSubscribe(items, 1); }, -100,
         keep(std::string("Check SubscribeData | ") + kSub), 0, nullptr, 0},
        {"SubFactor", [] { return IOZMApi::SubFactor(&factor_item, 1); }, -100,
         keep(std::string("Check SubFactor | ") + kSub), 0, nullptr, 0},
        {"UnSubFactor", [] { return IOZMApi::UnSubFactor(&factor_item, 1); }, -100,
         keep(std::string("Check UnSubFactor | ") + kSub), 0, nullptr, 0},
        // The stand-in push set installs no password callback either.
        {"UpdatePassWord", [] { return IOZMApi::UpdatePassWord(password); }, -100,
         "Check UpdatePassWord | service is not get ready, please try again later.", -100,
         "UpdatePassWord | TCP channel not initialized.", -100},
        {"QuerySecuritiesInfo", [] { return IOZMApi::QuerySecuritiesInfo(&securities, codes, 1); },
         -100, keep(ready("Check QuerySecuritiesInfo", "securitiesInfo")), -100, kNoQuery,
         kRunning},

        {"QueryKline", [] { return IOZMApi::QueryKline(&kline, kline_req); }, -98,
         keep(ready("Check QueryKline", "kline")), -100, kNoQuery, kRunning},
        {"QueryKline", [] { return IOZMApi::QueryKline(nullptr, kline_req); }, -98,
         keep(ready("Check QueryKline", "kline")), -100, kNoQuery, -96},
        {"QueryTick", [] { return IOZMApi::QueryTick(&snapshot, default_req); }, -98,
         keep(ready("Check QueryTick", "snapshot")), -100, kNoQuery, kRunning},
        {"QueryOrderQueue", [] { return IOZMApi::QueryOrderQueue(&order_queue, default_req); }, -98,
         keep(ready("Check QueryOrderQueue", "orderqueue")), -100, kNoQuery, kRunning},
        {"QueryTickExecution",
         [] { return IOZMApi::QueryTickExecution(&tick_execution, default_req); }, -98,
         keep(ready("Check QueryTickExecution", "tick_exec")), -100, kNoQuery, kRunning},
        {"QueryTickOrder", [] { return IOZMApi::QueryTickOrder(&tick_order, default_req); }, -98,
         keep(ready("Check QueryTickOrder", "tick_order")), -100, kNoQuery, kRunning},
        {"QueryCodeTable", [] { return IOZMApi::QueryCodeTable(&code_table); }, -98,
         keep(ready("Check QueryCodeTable", "code_table")), -100, kNoQuery, kRunning},
        {"QueryStockInfo", [] { return IOZMApi::QueryStockInfo(&stock_info, "600000"); }, -98,
         keep(ready("Check QueryStockInfo", "stock_info")), -100, kNoQuery, kRunning},
        {"QueryExFactorTable", [] { return IOZMApi::QueryExFactorTable(&ex_factor, "600000"); },
         -98, keep(ready("Check QueryExFactorTable", "ex_factor")), -100, kNoQuery, kRunning},
        {"QueryFactor", [] { return IOZMApi::QueryFactor(&factor, factor_req); }, -98,
         keep(ready("Check QueryFactor", "factor")), -100, kNoQuery, kRunning},
        {"QueryThirdInfo", [] { return IOZMApi::QueryThirdInfo(&third_info, 5); }, -98,
         keep(ready("Check QueryThirdInfo", "third_info")), -100, kNoQuery, kRunning},
        {"SetThirdInfoParam", [] { return IOZMApi::SetThirdInfoParam(5, "k", "v"); }, -98,
         keep(ready("Check SetThirdInfoParam", "third_info")), -100, kNoQuery, kRunning},

        {"QueryKline", [&core, fn] { return core.QueryKline(kline_req, fn); }, -100,
         keep(ready("Check QueryKline", "kline")), -100, kNoQuery, kRunning},
        {"QueryKline", [&core] { return core.QueryKline(kline_req, {}); }, -100,
         keep(ready("Check QueryKline", "kline")), -100, kNoQuery, -96},
        {"QueryTick", [&core, fn] { return core.QueryTick(fn_req, fn); }, -100,
         keep(ready("Check QueryTick", "tick")), -100, kNoQuery, kRunning},
        {"QueryOrderQueue", [&core, fn] { return core.QueryOrderQueue(fn_req, fn); }, -100,
         keep(ready("Check QueryOrderQueue", "orderqueue")), -100, kNoQuery, kRunning},
        {"QueryTickExecution", [&core, fn] { return core.QueryTickExecution(fn_req, fn); }, -100,
         keep(ready("Check QueryTickExecution", "tick execution")), -100, kNoQuery, kRunning},
        {"QueryTickOrder", [&core, fn] { return core.QueryTickOrder(fn_req, fn); }, -100,
         keep(ready("Check QueryTickOrder", "tick order")), -100, kNoQuery, kRunning},
        {"QueryCodeTable", [&core, fn] { return core.QueryCodeTable(fn); }, -100,
         keep(ready("Check QueryCodeTable", "codeTable")), -100, kNoQuery, kRunning},
        {"QueryStockInfo", [&core, fn] { return core.QueryStockInfo("600000", fn); }, -100,
         keep(ready("Check QueryStockInfo", "stockInfo")), -100, kNoQuery, kRunning},
        {"QueryExFactorTable", [&core, fn] { return core.QueryExFactorTable("600000", fn); }, -100,
         keep(ready("Check QueryExFactorTable", "exFactorTable")), -100, kNoQuery, kRunning},
        {"QueryFutureTick", [&core, fn] { return core.QueryFutureTick(fn_req, fn); }, -100,
         keep(ready("Check QueryFutureTick", "futureTick")), -100, kNoQuery, kRunning},
        {"QueryFactor", [&core, texts_fn] { return core.QueryFactor(factor_req, texts_fn); }, -100,
         keep(ready("Check QueryFactor", "factor")), -100, kNoQuery, kRunning},

        {"ReplayKline", [] { return IOZMApi::ReplayKline(&history, replay_kline); }, -100,
         kNoReplay, -100, kNoReplay, kRunning},
        {"ReplayKline", [] { return IOZMApi::ReplayKline(nullptr, replay_kline); }, -100, kNoReplay,
         -100, kNoReplay, -94},
        {"ReplayRequest", [] { return IOZMApi::ReplayRequest(&history, replay); }, -100, kNoReplay,
         -100, kNoReplay, kRunning},
        {"CancelTask", [] { return IOZMApi::CancelTask(42); }, -100, kNoReplay, -100, kNoReplay,
         kRunning},
    };
  }
};

// The same table runs through three phases in order: before Init, after an Init that fails with
// -100, and after Init with the fakes.
TEST_F(RequestTable, EachRequestMeetsItsReadinessRule) {
  const std::vector<RequestCase> cases = Cases();

  {
    // Not started: the warnings go to whatever logger the process has.
    coloc_test::ScopedLogCapture capture;
    // kStateReleased or any lower state counts as not started.
    ASSERT_LE(Core().state(), Impl::kStateReleased);
    for (const RequestCase& c : cases) {
      // Cleared per case so the one-line check sees only this call's warning.
      capture.Clear();
      EXPECT_EQ(c.call(), c.not_started) << c.name;
      const auto lines = capture.lines();
      ASSERT_EQ(lines.size(), 1u) << c.name;
      // The captured title and text are rejoined with " | " to match the table's single string.
      EXPECT_EQ(lines[0].title + " | " + lines[0].text, c.not_started_line) << c.name;
      EXPECT_EQ(lines[0].level, wug::log::kWarn) << c.name;
      EXPECT_EQ(lines[0].function, c.name);
    }
  }

  // Started, but this build runs none of the listed components.
  ums_.SetScript(Answer(AllKindsList(), kToken));
  ASSERT_EQ(IOZMApi::Init(&spi_, MakeCfg()), -100);
  ASSERT_TRUE(WaitForState(Impl::kStateRunning));
  // The UMS client's last words; nothing else logs from here on.
  ASSERT_TRUE(spi_.WaitForLine("UMS Return Event | event msg = OBX/WJP client has stopped"));
  for (const RequestCase& c : cases) {
    // Cleared per case so CountLine and the empty check see only this call's output.
    spi_.Clear();
    EXPECT_EQ(c.call(), c.missing) << c.name;
    if (c.missing_line != nullptr) {
      EXPECT_EQ(spi_.CountLine(c.missing_line), 1u) << c.name;
      EXPECT_EQ(spi_.LevelOf(c.missing_line), wug::log::kWarn) << c.name;
    } else {
      EXPECT_TRUE(spi_.lines().empty()) << c.name;
    }
  }
  IOZMApi::Release();

  // Started with every component running: the component's answer, unchanged.
  UseFakes();
  ASSERT_EQ(IOZMApi::Init(&spi_, MakeCfg()), 0);
  // Cleared after Init so the counts below see only the table's calls.
  journal_.Clear();
  for (const RequestCase& c : cases) {
    EXPECT_EQ(c.call(), c.running) << c.name;
  }
  // Each entry joins component, method and one argument, traced from the table: CancelTask(42),
  // the item count 1 of QuerySecuritiesInfo, and the key "k" of SetThirdInfoParam.
  EXPECT_EQ(journal_.Count("history.CancelTask:42"), 1u);
  EXPECT_EQ(journal_.Count("securities.QuerySecuritiesInfo:1"), 1u);
  EXPECT_EQ(journal_.Count("query.SetThirdInfoParam:k"), 1u);
}

// Without a push channel, Subscribe and UnSubscribe still return 0 and their items are saved,
// while UpdatePassWord has no such deferred path.
TEST_F(RequestTable, WithoutAPushChannelSubscriptionsAreKeptForLater) {
  ums_.SetScript(Answer(AllKindsList(), kToken));
  ASSERT_EQ(IOZMApi::Init(&spi_, MakeCfg()), -100);
  const ozm::wjp::SubscribeItem items[2] = {Item(), Item()};
  EXPECT_EQ(IOZMApi::Subscribe(items, 2), 0);
  EXPECT_EQ(IOZMApi::UnSubscribe(items, 1), 0);
  const auto saved = ozm::wjp::SubscribeManager::GetPreSubscribeItems();
  // Two subscribed items plus one unsubscribed item give three saved entries. The first comes from
  // Subscribe and the third from UnSubscribe, with msg_type 5 and 6.
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_EQ(saved[0].msg_type, 5);
  EXPECT_EQ(saved[2].msg_type, 6);

  ozm::wjp::UpdatePassWordItem password{};
  std::strcpy(password.username, kUser);
  std::strcpy(password.old_password, "old-pass");
  std::strcpy(password.new_password, "new-pass");
  // Without the TCP channel the call fails at once with -100 and a warning.
  EXPECT_EQ(IOZMApi::UpdatePassWord(password), -100);
  EXPECT_EQ(spi_.LevelOf("UpdatePassWord | TCP channel not initialized."), wug::log::kWarn);

  // Release empties the saved list with the subscription table.
  IOZMApi::Release();
  EXPECT_TRUE(ozm::wjp::SubscribeManager::GetPreSubscribeItems().empty());
}

}  // namespace
}  // namespace core_net_test
