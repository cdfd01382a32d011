// The markets a securities-information request may name.
#include "coloc/wjs/wjs_check_param.h"

#include <gtest/gtest.h>

#include <string>

#include "coloc/core/log_capture.h"

namespace {

TEST(WjsCheckParam, AcceptsTheServicesMarketsAndWarnsAboutOthers) {
  coloc_test::ScopedLogCapture logs;
  ozm::wjp::WjsCheckParam checker;
  checker.Init();
  // Markets 0, 2 through 7, 101 and 102 pass without any log line; every value outside that set
  // returns false and writes exactly one warning, code 246700, that names the value.
  for (uint32_t market : {0u, 2u, 3u, 4u, 5u, 6u, 7u, 101u, 102u}) {
    EXPECT_TRUE(checker.CheckMarket(market)) << market;
  }
  EXPECT_TRUE(logs.lines().empty());
  for (uint32_t market : {1u, 8u, 100u, 103u, 0xFFFFFFFFu}) {
    logs.Clear();
    EXPECT_FALSE(checker.CheckMarket(market)) << market;
    const auto lines = logs.WithCode(246700);
    ASSERT_EQ(lines.size(), 1u) << market;
    EXPECT_EQ(lines[0].level, wug::log::kWarn);
    EXPECT_EQ(lines[0].module, "WjsCheckParam");
    EXPECT_EQ(lines[0].text, "market is illegal, value = " + std::to_string(market));
  }
}

TEST(WjsCheckParam, MarketZeroIsLegalEvenBeforeInit) {
  ozm::wjp::WjsCheckParam checker;
  // Before Init only market 0 is accepted; market 2 is refused, so every accepted market other
  // than zero comes from Init.
  EXPECT_TRUE(checker.CheckMarket(0));
  EXPECT_FALSE(checker.CheckMarket(2));
}

}  // namespace
