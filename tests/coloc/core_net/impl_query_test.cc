/*
 * Checks one K-line query end to end. A service list with a "QTCP" entry makes the core start the
 * built-in query engine, and the request crosses the relay to a scripted query peer. The scripted
 * row comes back to a local callback object, whose condition variable the test waits on. The test
 * then compares what the peer received with what the callback stored.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "coloc/core/service_components.h"
#include "coloc/core_net/core_net_fixture.h"
#include "sim/query_peer.h"

namespace core_net_test {
namespace {

using ozm::wjp::IOZMApi;

class KlineSpi : public ozm::wjp::IKlineSpi {
 public:
  // The rows and type are copied under the lock before waiters are woken, and the buffer goes back
  // through FreeMemory only after the copy. A call with count 0 leaves rows empty, so Wait would
  // time out.
  void OnMDKLine(ozm::wjp::MDQueryKline* data, const uint32_t& count,
                 const uint16_t& type) override {
    {
      std::lock_guard<std::mutex> lock(mu);
      rows.assign(data, data + count);
      this->type = type;
    }
    cv.notify_all();
    IOZMApi::FreeMemory(data);
  }
  bool Wait() {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, kWait, [this] { return !rows.empty(); });
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<ozm::wjp::MDQueryKline> rows;
  uint16_t type = 0;
};

// A "QTCP" entry of the service list starts the query engine; a K-line query
// through IOZMApi reaches the query service behind the relay and its records
// come back through the colocation callback.
TEST_F(CoreNetTest, KlineQueryThroughTheCoreReachesTheQueryService) {
  Core().SetComponentFactoriesForTesting(ozm::wjp::BuiltInComponentFactories());
  sim::QueryPeer query(loop_);
  relay_.Register(sim::kServiceQuery, &query);
  sim::QueryScript answer;
  // The close_price check below expects 4, the fifth field of this row.
  answer.body = R"({"code":"0","body":{"code":"600000.sh","data":["20240104,1,2,3,4,100,1000"]}})";
  query.SetDefaultScript(answer);
  ums_.SetScript(Answer(
      ServiceList("[9]", R"([{"ChannelMode":"QTCP","Name":"query","Instance":[]}])"), kToken));
  ASSERT_EQ(IOZMApi::Init(&spi_, MakeCfg()), 0);
  ASSERT_TRUE(WaitForState(ozm::wjp::Impl::kStateRunning));

  KlineSpi spi;
  ozm::wjp::ReqKline req{};
  std::memcpy(req.security_code, "600000", 6);
  req.market = 101;
  req.cyc_type = 2;
  req.begin_date = 20230104;
  req.end_date = 20230104;
  req.begin_time = 930;
  req.end_time = 1500;
  {
    // The logon wait runs at full length here.
    ozm::common::ScopedTimeScale full(1.0);
    ASSERT_EQ(IOZMApi::QueryKline(&spi, req), 0);
  }
  ASSERT_TRUE(spi.Wait());
  // Exactly one request reached the peer, and the plain code "600000" with market 101 arrives
  // there as "600000.sh".
  const auto requests = query.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].type, 10009);
  EXPECT_EQ(requests[0].security_code, "600000.sh");
  EXPECT_EQ(requests[0].begin_time, 930);
  // The lock is needed because the callback thread wrote these fields.
  std::lock_guard<std::mutex> lock(spi.mu);
  EXPECT_EQ(spi.type, 10009);
  EXPECT_EQ(int64_t{spi.rows[0].close_price}, 4);
  // The core is released before the peer is unregistered and stopped.
  IOZMApi::Release();
  relay_.Register(sim::kServiceQuery, nullptr);
  query.Stop();
}

}  // namespace
}  // namespace core_net_test
