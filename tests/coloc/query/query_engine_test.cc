/*
 * Drives the query engine against the sim query peer over loopback through the relay, and checks
 * what reaches the caller's callbacks. SetUp initialises the colocation memory pool, starts the
 * loop, registers the peer and fills one service record that points at the relay's port. Each test
 * sets the peer's answer, calls Init on the engine and sends one query. An answered query is
 * delivered through a wrapper the engine registers for it, and the tests take
 * registered_wrappers() falling to zero as the sign that delivery is done. Every callback returns
 * its block with FreeMemory after copying it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "coloc/core/memory_pool.h"
#include "coloc/query/query_engine_impl.h"
#include "modules/query/memory_pool.h"
#include "ozm/wjp/ozm_api.h"
#include "sim/loop.h"
#include "sim/query_peer.h"
#include "sim/relay.h"

namespace {

using namespace std::chrono_literals;

// Waits for a condition the query module's threads make true.
bool WaitUntil(const std::function<bool()>& done) {
  // 2500 rounds of 2 ms give about 5 s, with one last check after the final sleep.
  for (int i = 0; i < 2500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

class KlineSpi : public ozm::wjp::IKlineSpi {
 public:
  void OnMDKLine(ozm::wjp::MDQueryKline* data, const uint32_t& count,
                 const uint16_t& type) override {
    std::lock_guard<std::mutex> lock(mu);
    // assign keeps only the last call's records; the block is freed after the copy because the
    // rows own nothing of it.
    rows.assign(data, data + count);
    this->type = type;
    ozm::wjp::IOZMApi::FreeMemory(data);  // a colocation block
  }
  void OnStatus(ozm::wjp::RspQueryStatus* status) override {
    std::lock_guard<std::mutex> lock(mu);
    // Copies first: the record is packed.
    const int32_t code = status->error_code;
    const char* text = status->error_msg;
    const uint16_t length = status->msg_len;
    codes.push_back(code);
    texts.emplace_back(text, length);
    // The status block is freed only after its message has been copied by its length.
    ozm::wjp::IOZMApi::FreeMemory(status);
  }
  std::mutex mu;
  std::vector<ozm::wjp::MDQueryKline> rows;
  uint16_t type = 0;
  std::vector<int32_t> codes;
  std::vector<std::string> texts;
};

class QueryEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ozm::wjp::MemoryPool::Init();
    loop_.Start();
    relay_.Register(sim::kServiceQuery, &peer_);
    port_ = relay_.Start();
    std::strcpy(service_.ip, "127.0.0.1");
    service_.port = port_;
    service_.service_name = "q1";
    service_.username = "u1";
    service_.password = "p1";
    service_.user_channels = uint64_t{1} << 35;
    service_.union_types = "9%15%";
    service_.query_max_points = 1000;
  }
  void TearDown() override {
    engine_.Release();
    relay_.Register(sim::kServiceQuery, nullptr);
    peer_.Stop();
    loop_.Stop();
  }

  sim::Loop loop_;
  sim::Relay relay_{loop_};
  sim::QueryPeer peer_{loop_};
  uint16_t port_ = 0;
  ozm::modules::query::QueryService service_;
  ozm::wjp::QueryEngineImpl engine_;
};

TEST_F(QueryEngineTest, KlineRecordsReachTheColocationInterfaceAndTheWrapperGoes) {
  ASSERT_TRUE(engine_.Init(service_, 100));
  // A second Init on an engine that is already running is refused.
  EXPECT_FALSE(engine_.Init(service_, 100));
  sim::QueryScript answer;
  // In the second data line, the fields after the time are 1,2,3,5; the test reads that 5 as the
  // close price.
  answer.body =
      R"({"code":"0","body":{"code":"600000.sh","data":["202401050930,1,2,3,4,100,1000","202401050931,1,2,3,5,100,1000"]}})";
  peer_.SetDefaultScript(answer);
  KlineSpi spi;
  ozm::wjp::ReqKline req{};
  std::memcpy(req.security_code, "600000", 6);
  req.market = 101;
  req.cyc_type = 2;
  req.begin_date = 20240101;
  req.end_date = 20240105;
  req.begin_time = 930;
  req.end_time = 1500;
  // A null callback object is refused with -96 at once; the cast gives the null the
  // callback-object pointer type.
  EXPECT_EQ(engine_.QueryKline(static_cast<const ozm::wjp::IKlineSpi*>(nullptr), req), -96);
  ASSERT_EQ(engine_.QueryKline(&spi, req), 0);
  // Waiting for the wrapper count to reach zero means the records have been delivered, so the lock
  // below sees them.
  ASSERT_TRUE(WaitUntil([&] { return engine_.registered_wrappers() == 0; }));
  std::lock_guard<std::mutex> lock(spi.mu);
  ASSERT_EQ(spi.rows.size(), 2u);
  EXPECT_EQ(spi.type, 10009);
  // Reads the packed field by value.
  EXPECT_EQ(int64_t{spi.rows[1].close_price}, 5);
  EXPECT_TRUE(spi.codes.empty());
}

TEST_F(QueryEngineTest, ARefusedQueryGetsItsStatusAndLeavesNoWrapper) {
  ASSERT_TRUE(engine_.Init(service_, 100));
  KlineSpi spi;
  ozm::wjp::ReqKline req{};
  std::memcpy(req.security_code, "600000", 6);
  req.market = 101;
  req.cyc_type = 2;
  req.cq_flag = 3;  // illegal
  req.begin_date = 20240101;
  req.end_date = 20240105;
  req.begin_time = 930;
  req.end_time = 1500;
  // The request is refused on the spot: -96 is returned, the same code and its text reach
  // OnStatus, and no wrapper stays registered.
  EXPECT_EQ(engine_.QueryKline(&spi, req), -96);
  EXPECT_EQ(engine_.registered_wrappers(), 0u);
  std::lock_guard<std::mutex> lock(spi.mu);
  EXPECT_EQ(spi.codes, (std::vector<int32_t>{-96}));
  EXPECT_EQ(spi.texts, (std::vector<std::string>{"Query request param is error"}));
}

TEST_F(QueryEngineTest, TheCallbackFormGetsColocationRecords) {
  ASSERT_TRUE(engine_.Init(service_, 100));
  sim::QueryScript answer;
  answer.body =
      R"({"code":"0","body":{"code":"600000.sh","data":["11,5,93000123,1000,100,100000,7,9,B,F,011,42,x"]}})";
  peer_.SetDefaultScript(answer);
  std::mutex mu;
  std::vector<ozm::wjp::MDTickExecution> rows;
  uint16_t type = 0;
  ozm::wjp::ReqDefault req{};
  std::memcpy(req.security_code, "600000", 6);
  req.market = 101;
  req.date = 20240105;
  req.begin_time = 93000000;
  req.end_time = 150000000;
  // This form takes a function instead of a callback object; the function receives the block and
  // frees it itself.
  ASSERT_EQ(engine_.QueryTickExecution(req,
                                       [&](void* data, uint32_t count, uint16_t data_type) {
                                         std::lock_guard<std::mutex> lock(mu);
                                         auto* records =
                                             static_cast<ozm::wjp::MDTickExecution*>(data);
                                         rows.assign(records, records + count);
                                         type = data_type;
                                         ozm::wjp::IOZMApi::FreeMemory(data);
                                       }),
            0);
  ASSERT_TRUE(WaitUntil([&] { return engine_.registered_wrappers() == 0; }));
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(type, 10201);
  // biz_index comes from the twelfth field of the answer line, 42.
  EXPECT_EQ(int64_t{rows[0].biz_index}, 42);
}

}  // namespace
