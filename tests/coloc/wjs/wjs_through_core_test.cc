// IOZMApi::QuerySecuritiesInfo end to end: the colocation core logs on to
// the sim UMS, starts the securities-information service for code "23" with
// the factory the build uses, and the query goes through the relay to the
// sim securities-information peer.
#include <gtest/gtest.h>

#include <string>

#include "coloc/core_net/core_net_fixture.h"
#include "coloc/wjs/wjs_query_impl.h"
#include "sim/wjs_peer.h"
#include "wjs_test_support.h"

namespace {

using core_net_test::Answer;
using core_net_test::kToken;
using core_net_test::ServiceList;
using ozm::wjp::Impl;
using ozm::wjp::IOZMApi;
using wjs_test::Entry;
using wjs_test::FieldText;
using wjs_test::RecordingSecuritiesSpi;

class WjsThroughCoreTest : public core_net_test::CoreNetTest {
 protected:
  void SetUp() override {
    CoreNetTest::SetUp();
    relay_.Register(sim::kServiceSecuritiesInfo, &wjs_);
    // The push set is a stand-in (Init needs one started service); the
    // securities-information service is the real one.
    ozm::wjp::ComponentFactories factories = coloc_test::FakeFactories(&journal_, &script_);
    factories.securities_info = ozm::wjp::NewWjsQueryServiceForCore;
    Core().SetComponentFactoriesForTesting(factories);
  }
  void TearDown() override {
    IOZMApi::Release();
    relay_.Register(sim::kServiceSecuritiesInfo, nullptr);
    wjs_.Stop();
    CoreNetTest::TearDown();
  }

  // The fixture runs the core's waits at 1/100; the 10 s connect wait of the
  // first query gets a more generous 1 s here.
  ozm::common::ScopedTimeScale slower_{0.1};
  sim::WjsPeer wjs_{loop_};
};

TEST_F(WjsThroughCoreTest, QueryReachesThePeerAndTheAnswerTheCallback) {
  ums_.SetScript(Answer(
      ServiceList("[1, 23]", R"([{"ChannelMode":"TCP","Name":"push","Instance":["p"]}])"), kToken));
  ASSERT_EQ(IOZMApi::Init(&spi_, MakeCfg()), 0);
  ASSERT_TRUE(WaitForState(Impl::kStateRunning));
  ASSERT_TRUE(Core().GetComponents().securities_info != nullptr);

  RecordingSecuritiesSpi callback;
  const ozm::wjp::SubCodeTableItem item = Entry(101, "600000");
  ASSERT_EQ(IOZMApi::QuerySecuritiesInfo(&callback, &item, 1), 0);
  ASSERT_TRUE(callback.WaitFor(1));
  const auto delivery = callback.Deliveries()[0];
  ASSERT_EQ(delivery.count, 1u);
  EXPECT_EQ(FieldText(delivery.records[0].security_code, 32), "600000");
  EXPECT_EQ(delivery.records[0].market_type, 101);

  const auto requests = wjs_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].task_id, 0u);
  // The connection's events reach the application.
  EXPECT_GE(spi_.CountEvent(8), 1u);
  // The service's own rule answers the next query at once.
  EXPECT_EQ(IOZMApi::QuerySecuritiesInfo(&callback, &item, 1), -100);
  EXPECT_EQ(IOZMApi::QuerySecuritiesInfo(nullptr, &item, 1), -100);

  // Release closes the connection.
  IOZMApi::Release();
  EXPECT_TRUE(wjs_.Latest()->WaitClosed(wjs_test::kWait));
}

}  // namespace
