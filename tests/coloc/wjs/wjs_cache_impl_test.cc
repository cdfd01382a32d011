// The task table that links a request's task id to its callback object.
#include "coloc/wjs/wjs_cache_impl.h"

#include <gtest/gtest.h>

#include <string>

#include "wjs_test_support.h"

namespace {

using ozm::wjp::SubCodeTableItem;
using ozm::wjp::WjsCacheImpl;
using wjs_test::Entry;

TEST(WjsCacheImpl, RegistersLooksUpAndRemovesTasks) {
  WjsCacheImpl& table = WjsCacheImpl::GetInstance();
  wjs_test::RecordingSecuritiesSpi a;
  wjs_test::RecordingSecuritiesSpi b;
  const size_t before = table.size();

  SubCodeTableItem items[] = {Entry(101, "600000"), Entry(0, std::string(32, 'Z'))};
  std::memcpy(items[0].security_code + 7, "tail", 4);  // behind the NUL: not copied
  table.AddSecurInfoTask(&a, items, 2, 7001);
  EXPECT_EQ(table.GetSpi(7001), &a);
  const auto copy = table.GetItems(7001);
  ASSERT_EQ(copy.size(), 2u);
  EXPECT_EQ(copy[0].market, 101u);
  EXPECT_EQ(std::string(copy[0].security_code, 32), "600000" + std::string(26, '\0'));
  EXPECT_EQ(std::string(copy[1].security_code, 32), std::string(32, 'Z'));

  // A later registration under the same id replaces the earlier one.
  table.AddSecurInfoTask(&b, nullptr, 0, 7001);
  EXPECT_EQ(table.GetSpi(7001), &b);
  EXPECT_TRUE(table.GetItems(7001).empty());

  // Taking removes: an answer reaches at most one callback.
  EXPECT_EQ(table.TakeQueryTask(7001), &b);
  EXPECT_EQ(table.TakeQueryTask(7001), nullptr);
  EXPECT_EQ(table.GetSpi(7001), nullptr);

  table.AddSecurInfoTask(&a, items, 1, 7002);
  table.DeleteQueryTask(7002);
  table.DeleteQueryTask(7002);  // not registered: nothing happens
  EXPECT_EQ(table.GetSpi(7002), nullptr);
  EXPECT_EQ(table.size(), before);
}

}  // namespace
