/*
 * Checks that wug::impl::local_impl returns the same locale object on every call, and that
 * Boost.Locale passes text through it unchanged.
 */
#include <gtest/gtest.h>

#include <boost/locale/format.hpp>
#include <boost/locale/message.hpp>

#include "wug/log.h"

namespace {

TEST(LocalImplTest, IsBuiltOnceAndCarriesNoCatalogue) {
  const std::locale& locale = wug::impl::local_impl();
  EXPECT_EQ(&locale, &wug::impl::local_impl());
  EXPECT_EQ(boost::locale::translate("Remove dir: {1}").str(locale), "Remove dir: {1}");
  EXPECT_EQ(boost::locale::translate("").str(locale), "");
}

TEST(LocalImplTest, UsableByBoostLocaleFormat) {
  const std::locale& locale = wug::impl::local_impl();
  boost::locale::format format(boost::locale::translate("{1} of {2}, {{x}}"));
  // The arguments fill {1} and {2} in order, and a doubled brace prints as one.
  EXPECT_EQ((format % "part" % 7).str(locale), "part of 7, {x}");
}

}  // namespace
