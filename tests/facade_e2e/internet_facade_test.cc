// The public interface in internet mode: IHRVApi against the sim TLS
// WebSocket gateway. Logon summary, subscriptions and pushed records through
// the facade; then Release and a colocation session in the same process.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "coloc/channels/tcp_wrapper_impl.h"
#include "coloc/core/impl.h"
#include "common/time_scale.h"
#include "internet/core/memory_pool.h"
#include "orvane/zyl/hrv_api.h"
#include "orvane/zyl/hrv_spi.h"
#include "sim/loop.h"
#include "sim/push_peer.h"
#include "sim/wss_query_peer.h"
#include "sim/relay.h"
#include "sim/temp_home.h"
#include "sim/test_pki.h"
#include "sim/ums_peer.h"
#include "sim/wss_gateway.h"

namespace {

using namespace std::chrono_literals;
namespace zyl = ::orvane::zyl;
using zyl::IHRVApi;

// Copies what it gets and frees every block at once.
class InternetSpi : public zyl::IHRVSpi {
 public:
  // One logon as the test sees it: mode and data_size copied from the response, the document
  // copied out of json_data, and in_block recording whether json_data points 14 bytes past the
  // start of the response and is NUL-terminated right after data_size bytes.
  struct Logon {
    uint16_t mode;
    uint32_t data_size;
    bool in_block;
    std::string document;
  };
  // Copies exactly len bytes, so the library's text need not be NUL-terminated.
  void OnLog(const int32_t&, const char* text, uint32_t len) override {
    Record([&] { lines_.emplace_back(text, len); });
  }
  void OnLogon(zyl::LogonResponse* rsp) override {
    // Everything is copied before FreeMemory, because the response and the json_data inside it
    // belong to one library block that is gone after the free.
    Logon copy{rsp->mode, rsp->data_size,
               rsp->json_data == reinterpret_cast<char*>(rsp) + 14 &&
                   rsp->json_data[rsp->data_size] == '\0',
               std::string(rsp->json_data, rsp->data_size)};
    // Freed before taking mutex_, so no library block is held while a waiting test thread owns the
    // lock.
    IHRVApi::FreeMemory(rsp);
    Record([&] { logons_.push_back(copy); });
  }
  void OnMDSnapshotL1(zyl::MDSnapshotL1* data, uint32_t count) override {
    // Copies made first; data must not be touched after FreeMemory.
    std::vector<zyl::MDSnapshotL1> copies(data, data + count);
    IHRVApi::FreeMemory(data);
    Record([&] { snapshots_.insert(snapshots_.end(), copies.begin(), copies.end()); });
  }
  void OnKLine(zyl::MDKLine* data, uint32_t count, uint32_t type) override {
    std::vector<zyl::MDKLine> copies(data, data + count);
    IHRVApi::FreeMemory(data);
    // Only when a test arms release_in_kline_: Release is called on the library's push thread, and
    // its return value is kept for the test thread to check.
    if (release_in_kline_) release_result_ = IHRVApi::Release();
    Record([&] {
      klines_.insert(klines_.end(), copies.begin(), copies.end());
      // One type per record keeps kline_types_ index-aligned with klines_; a block of 3 records of
      // type 10003 appends three 10003 entries.
      kline_types_.insert(kline_types_.end(), count, type);
    });
  }
  // No test here expects indicators or events; TearDown fails the test if unexpected_ is not zero.
  void OnIndicator(const char*, uint32_t) override {
    Record([&] { ++unexpected_; });
  }
  void OnEvent(uint32_t, uint32_t, const char*, uint32_t) override {
    Record([&] { ++unexpected_; });
  }

  // The predicate runs with mutex_ held, so it may read the recorded vectors directly; false means
  // 30 s passed without it becoming true.
  template <typename Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, 30s, [&] { return pred(); });
  }
  // Substring match against every log line seen so far, not just new ones.
  bool WaitForLine(const std::string& needle) {
    return WaitFor([&] {
      for (const std::string& line : lines_) {
        if (line.find(needle) != std::string::npos) return true;
      }
      return false;
    });
  }

  // Public so tests can read the vectors, but only while holding mutex_.
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::vector<Logon> logons_;
  std::vector<zyl::MDSnapshotL1> snapshots_;
  std::vector<zyl::MDKLine> klines_;
  std::vector<uint32_t> kline_types_;
  int unexpected_ = 0;
  // Atomic because the test thread writes it and the callback thread reads it without mutex_.
  std::atomic<bool> release_in_kline_{false};
  // Stays 1 until a Release made inside OnKLine overwrites it.
  std::atomic<int> release_result_{1};

 private:
  // Every change goes through here: mutated under mutex_, then all waiters are woken so each
  // WaitFor re-checks its predicate.
  template <typename F>
  void Record(F&& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    f();
    cv_.notify_all();
  }
};

// Zero-fills the whole array, then copies at most N-1 bytes, so the field always ends in NUL; with
// N = 7, "6000001" is stored as "600000".
template <size_t N>
void Set(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// The application's per-query callbacks: every call recorded, blocks freed.
class QuerySpi : public zyl::IHRVKlineSpi,
                 public zyl::IHRVSnapshotSpi,
                 public zyl::IHRVCodeTableSpi {
 public:
  // One entry per callback; code is set only by OnStatus and klines only by OnMDKLine.
  struct Call {
    std::string slot;
    uint32_t count = 0;
    uint32_t type = 0;
    int32_t code = 0;
    std::vector<zyl::MDKLine> klines;
  };
  void OnMDKLine(zyl::MDKLine* data, uint32_t count, uint32_t type) override {
    // The records are copied into the Call before the block is freed.
    Call call{"OnMDKLine", count, type, 0, std::vector<zyl::MDKLine>(data, data + count)};
    IHRVApi::FreeMemory(data);
    Add(std::move(call));
  }
  void OnMDSnapshotL1(zyl::MDSnapshotL1* data, uint32_t count) override {
    IHRVApi::FreeMemory(data);
    Add(Call{"OnMDSnapshotL1", count, 0, 0, {}});
  }
  void OnMDCodeTable(zyl::MDCodeTable* data, uint32_t count) override {
    IHRVApi::FreeMemory(data);
    Add(Call{"OnMDCodeTable", count, 0, 0, {}});
  }
  void OnStatus(zyl::RspQueryStatus* status) override {
    // A status counts as one call, with data_type kept in type and error_code in code.
    Call call{"OnStatus", 1, status->data_type, status->error_code, {}};
    IHRVApi::FreeMemory(status);
    Add(std::move(call));
  }
  // True once at least n calls have arrived; false after 30 s.
  bool WaitForCalls(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, 30s, [&] { return calls_.size() >= n; });
  }
  // Returns a copy taken under the lock, so callers can inspect it without holding mutex_.
  std::vector<Call> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  void Add(Call call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Call> calls_;
};

// A request for SSE 600000 day K-lines from 20240102 to 20240105 between 930 and 1500.
zyl::ReqKline DayKlines() {
  zyl::ReqKline req{};
  Set(req.security_code, "600000");
  req.market = zyl::kSSE;
  req.cyc_type = zyl::MDDayKline;
  req.auto_complete = 1;
  req.begin_date = 20240102;
  req.end_date = 20240105;
  req.begin_time = 930;
  req.end_time = 1500;
  return req;
}

sim::WssQueryPeer::Pack QueryPack(const std::string& tag, const std::string& data) {
  sim::WssQueryPeer::Pack pack;
  pack.tag = tag;
  pack.data = data;
  return pack;
}

// A successful logon answer for the gateway to send; its token "T", subscribe_limit_num 5,
// query_bandwidth 2 and used_week_flow 3000000000 are the values
// LogonBlockCarriesTheInternetDocument later finds in the logon document.
std::string LogonAnswer() {
  return R"({"headers":{"id":0,"tag":"OnRspLogon","token":"T"},"status":0,"data":{)"
         R"("virtual_ip":"","subscribe_limit_num":5,"total_control":100,)"
         R"("used_week_flow":3000000000,"push_bandwidth":1,"query_bandwidth":2,)"
         R"("permission_code":"3|16||24|4","function_id_permission":""},"factor_type":[]})";
}

class InternetFacadeTest : public ::testing::Test {
 protected:
  // Init does not return until the logon is answered, so it runs on another thread while this one
  // waits for the first frame at the gateway, takes that frame's connection and answers on it;
  // only then does result.get() return Init's status.
  void SetUp() override {
    const uint16_t port = gateway_.Listen("127.0.0.1");
    ASSERT_NE(port, 0);
    zyl::Cfg cfg{};
    Set(cfg.server_vip, "127.0.0.1");
    cfg.port = port;
    Set(cfg.username, "u");
    Set(cfg.password, "p");
    auto result = std::async(std::launch::async,
                             [&] { return IHRVApi::Init(&spi_, cfg, zyl::kInternetMode); });
    ASSERT_TRUE(gateway_.WaitForMessages(1, 30s));
    // Later pushes go out on this same connection, the one the client logged on with.
    connection_ = gateway_.Messages()[0].connection;
    gateway_.SendText(connection_, LogonAnswer());
    ASSERT_EQ(result.get(), zyl::kSuccess);
    outstanding_ = ozm::tevn::MemoryPool::Stats().outstanding;
  }
  // Each test ends with a Release that must succeed, and any indicator or event callback counts as
  // a failure.
  void TearDown() override {
    EXPECT_EQ(IHRVApi::Release(), zyl::kSuccess);
    EXPECT_EQ(spi_.unexpected_, 0);
  }

  // Counts frames whose bytes contain needle, not occurrences: a frame holding it twice counts
  // once.
  size_t MessagesWith(const std::string& needle) {
    size_t found = 0;
    for (const auto& frame : gateway_.Messages()) {
      if (frame.bytes.find(needle) != std::string::npos) ++found;
    }
    return found;
  }

  // Declared first, so the time scale is in effect before the other members are built and until
  // after they are destroyed.
  ozm::common::ScopedTimeScale fast_{0.05};
  // The temporary home is given the shared test CA's PEM.
  sim::TempHome home_{sim::TestPki::Shared().ca_pem};
  sim::WssGateway gateway_;
  InternetSpi spi_;
  uint64_t connection_ = 0;
  uint64_t outstanding_ = 0;
};

TEST_F(InternetFacadeTest, LogonBlockCarriesTheInternetDocument) {
  ASSERT_TRUE(spi_.WaitFor([&] { return !spi_.logons_.empty(); }));
  // Held while reading logons_, which the callback thread may still append to.
  std::lock_guard<std::mutex> lock(spi_.mutex_);
  const InternetSpi::Logon& logon = spi_.logons_[0];
  EXPECT_EQ(logon.mode, zyl::kInternetMode);
  EXPECT_TRUE(logon.in_block);
  EXPECT_EQ(logon.data_size, logon.document.size());
  // The answer's used_week_flow of 3000000000 must appear in the facade's document as 3.0.
  EXPECT_NE(logon.document.find(R"("used_week_flow":3.0,)"), std::string::npos) << logon.document;
  EXPECT_NE(logon.document.find(R"("function_id_permission":"",)"), std::string::npos);
  // The document starts with {"id":, not with the gateway's {"headers":, and token is read at top
  // level below.
  EXPECT_EQ(logon.document.find(R"({"id":)"), 0u);
  rapidjson::Document parsed;
  parsed.Parse(logon.document.c_str(), logon.document.size());
  ASSERT_FALSE(parsed.HasParseError());
  EXPECT_EQ(parsed["subscribe_limit_num"].GetUint(), 5u);
  EXPECT_EQ(parsed["query_bandwidth"].GetUint(), 2u);
  EXPECT_STREQ(parsed["token"].GetString(), "T");
}

size_t LinesWith(InternetSpi& spi, const std::string& part) {
  std::lock_guard<std::mutex> lock(spi.mutex_);
  size_t n = 0;
  for (const std::string& line : spi.lines_) n += line.find(part) != std::string::npos ? 1 : 0;
  return n;
}

// A second Init changes nothing and starts nothing, in either mode; one
// naming the other mode says so.
TEST_F(InternetFacadeTest, SecondInitStartsNothingAndNamesAnotherMode) {
  // An empty Cfg is enough: a second Init returns kSuccess without using it.
  EXPECT_EQ(IHRVApi::Init(&spi_, zyl::Cfg{}, zyl::kInternetMode), zyl::kSuccess);
  EXPECT_EQ(IHRVApi::Init(&spi_, zyl::Cfg{}, zyl::kColocationMode), zyl::kSuccess);
  EXPECT_TRUE(spi_.WaitForLine("Init called again with mode 1 while mode 2 runs; mode 2 stays."));
  // Only the call naming the other mode logs, so exactly one such line.
  EXPECT_EQ(LinesWith(spi_, "Init called again"), 1u);
  // Still the one connection and the one ReqLogon from SetUp.
  EXPECT_EQ(gateway_.Connections().size(), 1u);
  EXPECT_EQ(MessagesWith("ReqLogon"), 1u);
}

TEST_F(InternetFacadeTest, UnknownSubscriptionTypeSendsNothing) {
  // The second item carries flag 21; the log names it by zero-based index, so item 1 is reported
  // as the "1th".
  zyl::SubscribeItem items[2] = {{zyl::kSSE, 3, "600000", 0}, {zyl::kSSE, 21, "600000", 0}};
  const size_t before = MessagesWith("ReqSubscribe");
  // The whole call is refused even though the first item is valid.
  EXPECT_EQ(IHRVApi::Subscribe(items, 2), zyl::kParamIllegal);
  EXPECT_TRUE(spi_.WaitForLine("Subscribe req 1th flag <21> is not support"));
  // A later accepted one goes out; the refused one never did.
  const zyl::SubscribeItem accepted{zyl::kSSE, zyl::k1MinKline, "600000", 1};
  EXPECT_EQ(IHRVApi::Subscribe(&accepted, 1), zyl::kSuccess);
  // The gateway gives no signal for new frames, so this polls every 5 ms for up to 30 s.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (MessagesWith("ReqSubscribe") == before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(MessagesWith("ReqSubscribe"), before + 1);
  // No frame ever carried type 21, including from the refused call.
  EXPECT_EQ(MessagesWith("\"subscribeDataType\":21"), 0u);
}

TEST_F(InternetFacadeTest, PushedSnapshotAndKLineReachThePublicSlots) {
  // Keys 1 to 5 are set by hand, 6 to 11 get ten times their key (key 7 carries 70), 12 to 15 each
  // get a list of ten values, and 16 to 21 get their own key as value.
  std::string data = R"({"1":101,"2":"600000","3":1,"4":93000000,"5":"T111")";
  for (int n = 6; n <= 11; ++n) data += ",\"" + std::to_string(n) + "\":" + std::to_string(n * 10);
  data += R"(,"12":"1|2|3|4|5|6|7|8|9|10","13":"1|2|3|4|5|6|7|8|9|10",)"
          R"("14":"1|2|3|4|5|6|7|8|9|10","15":"1|2|3|4|5|6|7|8|9|10")";
  for (int n = 16; n <= 21; ++n) data += ",\"" + std::to_string(n) + "\":" + std::to_string(n);
  data += "}";
  // Tag "14" carries the snapshot and tag "13" the K-line, both pushed on the logon connection.
  ASSERT_TRUE(gateway_.SendText(
      connection_, R"({"headers":{"id":1,"tag":"14"},"status":0,"data":)" + data + "}"));
  ASSERT_TRUE(gateway_.SendText(
      connection_,
      R"({"headers":{"id":1,"tag":"13"},"status":0,"data":{"1":"600000","2":101,"3":1,"4":2,)"
      R"("5":3,"6":4,"7":5,"8":6,"9":199,"10":250000}})"));
  ASSERT_TRUE(spi_.WaitFor([&] { return !spi_.snapshots_.empty() && !spi_.klines_.empty(); }));
  std::lock_guard<std::mutex> lock(spi_.mutex_);
  const zyl::MDSnapshotL1& snapshot = spi_.snapshots_[0];
  // Each element is read as 8 raw bytes at offsetof plus 8 times i; although each pushed list has
  // ten values, only the first five slots must hold 1 to 5 and the other five must be 0.
  for (int i = 0; i < 10; ++i) {
    int64_t bid;
    int64_t offer_volume;
    std::memcpy(
        &bid,
        reinterpret_cast<const char*>(&snapshot) + offsetof(zyl::MDSnapshotL1, bid_price) + 8 * i,
        8);
    std::memcpy(&offer_volume,
                reinterpret_cast<const char*>(&snapshot) +
                    offsetof(zyl::MDSnapshotL1, offer_volume) + 8 * i,
                8);
    EXPECT_EQ(bid, i < 5 ? i + 1 : 0) << i;
    EXPECT_EQ(offer_volume, i < 5 ? i + 1 : 0) << i;
  }
  EXPECT_EQ(std::string(snapshot.security_code), "600000");
  // The pushed K-line arrives with type 10003; unary + turns each field into a temporary value, so
  // EXPECT_EQ does not bind a reference to the field itself.
  EXPECT_EQ(spi_.kline_types_[0], 10003u);
  EXPECT_EQ(+spi_.klines_[0].volume_trade, 1);
  EXPECT_EQ(+spi_.klines_[0].value_trade, 2);
}

// A Release from inside a push callback cannot stop the thread it runs on nor
// delete the adapter that called it: it is ignored with a log line, and the
// session goes on delivering until the application's own Release.
TEST_F(InternetFacadeTest, ReleaseFromAPushCallbackIsIgnored) {
  const std::string kline =
      R"({"headers":{"id":1,"tag":"13"},"status":0,"data":{"1":"600000","2":101,"3":1,"4":2,)"
      R"("5":3,"6":4,"7":5,"8":6,"9":199,"10":250000}})";
  // Armed before the push, so the first K-line's callback is the one that calls Release.
  spi_.release_in_kline_ = true;
  ASSERT_TRUE(gateway_.SendText(connection_, kline));
  ASSERT_TRUE(spi_.WaitFor([&] { return spi_.klines_.size() == 1; }));
  EXPECT_TRUE(spi_.WaitForLine(
      "Check Release | Release called from inside a callback of the internet client; ignored."));
  // The ignored Release still returns kSuccess.
  EXPECT_EQ(spi_.release_result_, zyl::kSuccess);
  // Disarmed so the second push is delivered normally; a second K-line arriving shows the session
  // kept running.
  spi_.release_in_kline_ = false;
  ASSERT_TRUE(gateway_.SendText(connection_, kline));
  EXPECT_TRUE(spi_.WaitFor([&] { return spi_.klines_.size() == 2; }));
}

// An asynchronous day K-line query goes out with the internet period and its
// answer comes back with the public type; a type internet mode does not
// number is refused before anything is sent.
TEST_F(InternetFacadeTest, AsyncKlineQueryThroughTheGateway) {
  // The scripted answer to ReqGetKline is tagged 10100 and holds one comma-separated row whose
  // 10200 must come back as close_price.
  sim::WssQueryPeer peer(gateway_);
  peer.Script("ReqGetKline",
              {QueryPack("10100",
                         R"(["600000,101,20240102,10000,10500,9800,10200,1234500,98765400000"])")});
  QuerySpi app;
  zyl::ReqKline wrong = DayKlines();
  // 10100 is the number used on the wire, and as a public cyc_type it is refused.
  wrong.cyc_type = 10100;
  EXPECT_EQ(IHRVApi::QueryKline(&app, wrong), zyl::kParamIllegal);
  EXPECT_TRUE(spi_.WaitForLine("QueryKline req cyc_type <10100> is not support"));

  // A public day K-line goes out as period_type 10100 and its answer comes back as type 10008.
  ASSERT_EQ(IHRVApi::QueryKline(&app, DayKlines()), zyl::kSuccess);
  // The callback has arrived before the requests are read, so the accepted query's frame is
  // certain to be there.
  ASSERT_TRUE(app.WaitForCalls(1));
  ASSERT_TRUE(peer.WaitForRequests(1, 30s, "ReqGetKline"));
  const auto requests = peer.Requests();
  size_t klines = 0;
  for (const auto& request : requests) {
    if (request.method != "ReqGetKline") continue;
    ++klines;
    EXPECT_NE(request.text.find(R"("period_type":10100)"), std::string::npos) << request.text;
  }
  EXPECT_EQ(klines, 1u) << "the refused query sent nothing";
  const auto calls = app.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].slot, "OnMDKLine");
  EXPECT_EQ(calls[0].type, 10008u);
  ASSERT_EQ(calls[0].count, 1u);
  EXPECT_EQ(+calls[0].klines[0].close_price, 10200);
  EXPECT_EQ(std::string(calls[0].klines[0].security_code), "600000");
}

TEST_F(InternetFacadeTest, EmptyAnswerAndCodeTableGiveNoData) {
  sim::WssQueryPeer peer(gateway_);
  peer.Script("ReqGetSnapshot", {QueryPack("DataEmpty", "")});
  QuerySpi app;
  // The code table answers kDataEmpty at once and calls nothing; the single call checked below
  // comes from the snapshot query.
  EXPECT_EQ(IHRVApi::QueryCodeTable(&app), zyl::kDataEmpty);
  zyl::ReqDefault req{};
  Set(req.security_code, "600000");
  req.market = zyl::kSSE;
  req.date = 20240102;
  req.begin_time = 93000000;
  req.end_time = 150000000;
  // The peer answers with the tag DataEmpty and no data, which reaches the application as OnStatus
  // with kDataEmpty rather than as a snapshot callback.
  ASSERT_EQ(IHRVApi::QuerySnapshot(&app, req), zyl::kSuccess);
  ASSERT_TRUE(app.WaitForCalls(1));
  const auto calls = app.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].slot, "OnStatus");
  EXPECT_EQ(calls[0].code, zyl::kDataEmpty);
}

// A refused logon fails Init; until Release every further Init, in either
// mode, fails at once with a log line and opens no connection. After
// Release, Init logs on again.
TEST(InternetInitRetryTest, InitAfterAFailedInitFailsUntilRelease) {
  // No fixture, because this test drives Init and Release itself.
  ozm::common::ScopedTimeScale fast{0.05};
  InternetSpi spi;
  sim::TempHome home{sim::TestPki::Shared().ca_pem};
  sim::WssGateway gateway;
  zyl::Cfg cfg{};
  Set(cfg.server_vip, "127.0.0.1");
  cfg.port = gateway.Listen("127.0.0.1");
  Set(cfg.username, "u");
  Set(cfg.password, "wrong");
  // Starts Init on another thread, waits until the gateway holds messages frames in all, answers
  // on the connection of the newest frame and returns Init's result.
  auto logon = [&](const std::string& answer, size_t messages) {
    auto result = std::async(std::launch::async,
                             [&] { return IHRVApi::Init(&spi, cfg, zyl::kInternetMode); });
    EXPECT_TRUE(gateway.WaitForMessages(messages, 30s));
    gateway.SendText(gateway.Messages().back().connection, answer);
    return result.get();
  };
  // Status -95 refuses the logon and Init returns kFailure.
  ASSERT_EQ(logon(R"({"headers":{"id":0,"tag":"OnRspLogon","token":""},"status":-95})", 1),
            zyl::kFailure);
  const size_t connections = gateway.Connections().size();
  // After a failed Init both modes fail at once, each with its own log line, and neither opens a
  // connection.
  for (uint16_t mode : {zyl::kInternetMode, zyl::kColocationMode}) {
    EXPECT_EQ(IHRVApi::Init(&spi, cfg, mode), zyl::kFailure) << mode;
  }
  EXPECT_TRUE(spi.WaitForLine("Init called again after a failed Init; call Release before Init."));
  EXPECT_EQ(LinesWith(spi, "Init called again"), 2u);
  EXPECT_EQ(gateway.Connections().size(), connections);

  EXPECT_EQ(IHRVApi::Release(), zyl::kSuccess);
  // One frame more than already seen is the new ReqLogon, and this time the logon is accepted.
  EXPECT_EQ(logon(LogonAnswer(), gateway.Messages().size() + 1), zyl::kSuccess);
  EXPECT_EQ(IHRVApi::Release(), zyl::kSuccess);
}

// Internet mode, Release, then colocation mode in the same process.
TEST(InternetThenColocationTest, ReleaseThenColocationInitWorks) {
  ozm::common::ScopedTimeScale fast{0.05};
  // Declared outside the block so the same callbacks serve the internet session and the colocation
  // session after it.
  InternetSpi spi;
  {
    sim::TempHome home{sim::TestPki::Shared().ca_pem};
    sim::WssGateway gateway;
    const uint16_t port = gateway.Listen("127.0.0.1");
    zyl::Cfg cfg{};
    Set(cfg.server_vip, "127.0.0.1");
    cfg.port = port;
    Set(cfg.username, "u");
    Set(cfg.password, "p");
    auto result = std::async(std::launch::async,
                             [&] { return IHRVApi::Init(&spi, cfg, zyl::kInternetMode); });
    ASSERT_TRUE(gateway.WaitForMessages(1, 30s));
    gateway.SendText(gateway.Messages()[0].connection, LogonAnswer());
    ASSERT_EQ(result.get(), zyl::kSuccess);
    EXPECT_EQ(IHRVApi::Release(), zyl::kSuccess);
  }

  sim::TempHome home;
  sim::Loop loop;
  sim::UmsPeer ums{loop};
  sim::PushPeer push{loop};
  sim::Relay relay{loop};
  // The push component falls back to the TCP wrapper when no built-in factory is set; the
  // factories are put back after Release so later tests see the built-ins.
  ozm::wjp::ComponentFactories factories = ozm::wjp::BuiltInComponentFactories();
  if (!factories.push) factories.push = &ozm::wjp::NewTcpWrapperForCore;
  ozm::wjp::Impl::GetRef().SetComponentFactoriesForTesting(factories);
  loop.Start();
  sim::UmsScript script;
  // Grants the union types 1 and 14 and a push service over TCP named "p", which matches the TCP
  // channel mode set below.
  script.service_info = R"({"DataAuthority":{"UnionType":[1,14],"Factor":[]},)"
                        R"("AuthService":[{"ChannelMode":"TCP","Name":"push","Instance":["p"]}]})";
  script.token = "tk";
  ums.SetScript(script);
  relay.Register(sim::kServiceUms, &ums);
  relay.Register(sim::kServicePush, &push);
  zyl::Cfg cfg{};
  Set(cfg.server_vip, "127.0.0.1");
  cfg.port = relay.Start();
  Set(cfg.username, "trader01");
  Set(cfg.password, "Secret#2024");
  cfg.channel_mode = zyl::kChannelModeTcp;
  cfg.query_thread_num = 3;
  cfg.query_timeout_minutes = 10;
  cfg.query_points = 1000;
  EXPECT_EQ(IHRVApi::Init(&spi, cfg, zyl::kColocationMode), zyl::kSuccess);
  // logons_ still holds the internet logon, so this waits for one made in colocation mode.
  EXPECT_TRUE(spi.WaitFor([&] {
    for (const auto& logon : spi.logons_) {
      if (logon.mode == zyl::kColocationMode) return true;
    }
    return false;
  }));
  // Released first, then the factories are restored, the peers removed from the relay, and finally
  // the UMS peer and the loop stopped.
  EXPECT_EQ(IHRVApi::Release(), zyl::kSuccess);
  ozm::wjp::Impl::GetRef().SetComponentFactoriesForTesting(ozm::wjp::BuiltInComponentFactories());
  relay.Register(sim::kServiceUms, nullptr);
  relay.Register(sim::kServicePush, nullptr);
  ums.Stop();
  loop.Stop();
}

}  // namespace
