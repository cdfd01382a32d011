// The account's permissions as tables of cases over the logon answer's texts
// and factor map.
#include "internet/core/check_permission.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "coloc/core/log_capture.h"

namespace {

using coloc_test::ScopedLogCapture;
using ozm::tevn::CheckPermission;
namespace tevn = ::ozm::tevn;

// Same filler as in the CheckParam tests: zero the array, then copy at most N characters, with no
// terminator when the text fills it.
template <size_t N>
void Set(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N));
}

tevn::ReqFactor Req(const std::string& type, const std::string& sub, const std::string& name) {
  tevn::ReqFactor req{};
  Set(req.factor_type, type);
  Set(req.factor_sub_type, sub);
  Set(req.factor_name, name);
  return req;
}

tevn::SubFactorItem Item(const std::string& type, const std::string& sub, const std::string& name) {
  tevn::SubFactorItem item{};
  Set(item.factor_type, type);
  Set(item.factor_sub_type, sub);
  Set(item.factor_name, name);
  return item;
}

// Maps type to sub type to allowed names, holding SH/A/x and SZ/B/y. The table rows can then hit a
// sub type or name that exists only under the other branch.
CheckPermission::FactorPermission SampleFactors() {
  CheckPermission::FactorPermission map;
  map["SH"]["A"].insert("x");
  map["SZ"]["B"].insert("y");
  return map;
}

class CheckPermissionTest : public ::testing::Test {
 protected:
  // Expects `allowed`; a refusal logs exactly one warning with `code` (and
  // `text` when given), an allowance nothing.
  template <typename Check>
  void Expect(Check&& check, bool allowed, uint32_t code, const std::string& text = "") {
    // Cleared first. An allowance must log nothing at all, not even information lines.
    log_.Clear();
    EXPECT_EQ(check(), allowed);
    const auto lines = log_.lines();
    if (allowed) {
      // gtest evaluates the streamed message only when the expectation fails, that is when lines
      // is non-empty, so lines[0] exists there.
      EXPECT_TRUE(lines.empty()) << lines[0].code << " " << lines[0].text;
      return;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].code, code);
    EXPECT_EQ(lines[0].level, wug::log::kWarn);
    EXPECT_EQ(lines[0].module, "CheckPermission");
    if (!text.empty()) {
      EXPECT_EQ(lines[0].text, text);
    }
  }

  ScopedLogCapture log_;
  CheckPermission permission_;
};

// Before any UpdatePermission, queries and third-info ids are refused and push type 0 is still
// allowed. With the factor map still empty, an all/all/all push subscription is allowed.
TEST_F(CheckPermissionTest, BeforeAnyLogonAnswer) {
  Expect([&] { return permission_.QueryAllowedPermission(10000); }, false, 21101,
         "This data type <1MinKline> is haven't permission");
  Expect([&] { return permission_.QueryAllowedPermission(11006); }, false, 21101,
         "This data type <ExFactor> is haven't permission");
  Expect([&] { return permission_.PushAllowedPermission(0); }, true, 0);
  Expect([&] { return permission_.PushAllowedPermission(14); }, false, 21108,
         "This data type <MDSnapshot> is haven't permission");
  Expect([&] { return permission_.PushAllowedFactorPermission(Item("all", "all", "all")); }, true,
         0);
  Expect([&] { return permission_.QueryThirdinfoPermission("f1"); }, false, 21102,
         "The ThirdInfo function id <f1> is haven't permission");
}

TEST_F(CheckPermissionTest, PermissionCodes) {
  // The first text lists permission indices split at '|', the second the allowed third-info ids;
  // the empty piece between two separators adds nothing.
  permission_.UpdatePermission("3|16||24", "f1|f2", {});
  struct Case {
    bool push;
    uint32_t type;
    bool allowed;
    uint32_t code;
    std::string text;
  };
  const Case cases[] = {
      {true, 14, true, 0, ""},      // stock snapshot, index 3
      {true, 2, true, 0, ""},       // 1-minute K-line, index 16
      {false, 10000, true, 0, ""},  // 1-minute K-line query, index 16
      {false, 10100, true, 0, ""},  // day K-line query, index 24
      {false, 10001, false, 21101, "This data type <3MinKline> is haven't permission"},
      {true, 17, false, 21108, "This data type <MDIndexSnapshot> is haven't permission"},
      {true, 12, false, 21108, "This data type <MD3MinKline> is haven't permission"},
      {false, 11006, false, 21101, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    if (c.push) {
      Expect([&] { return permission_.PushAllowedPermission(c.type); }, c.allowed, c.code, c.text);
    } else {
      Expect([&] { return permission_.QueryAllowedPermission(c.type); }, c.allowed, c.code, c.text);
    }
  }
  // Third-info ids compare case-sensitively.
  Expect([&] { return permission_.QueryThirdinfoPermission("f2"); }, true, 0);
  Expect([&] { return permission_.QueryThirdinfoPermission("F2"); }, false, 21102);

  // The CN index shares index 4 with the index snapshot.
  permission_.UpdatePermission("4", "", {});
  Expect([&] { return permission_.PushAllowedPermission(26); }, true, 0);
  Expect([&] { return permission_.PushAllowedPermission(17); }, true, 0);
  // Each update replaces both lists, so f1 from the first update is gone.
  Expect([&] { return permission_.QueryThirdinfoPermission("f1"); }, false, 21102);

  // Empty texts empty both lists.
  permission_.UpdatePermission("", "", {});
  Expect([&] { return permission_.PushAllowedPermission(26); }, false, 21108);
  Expect([&] { return permission_.PushAllowedPermission(0); }, true, 0);
}

TEST_F(CheckPermissionTest, SeparatorRunsCountAsOne) {
  // Leading, trailing and repeated separators add no entries. Both 16 and 31 are read, and with 31
  // present 11006 is now allowed.
  permission_.UpdatePermission("|16|||31|", "", {});
  Expect([&] { return permission_.QueryAllowedPermission(10000); }, true, 0);
  Expect([&] { return permission_.QueryAllowedPermission(11006); }, true, 0);
}

TEST_F(CheckPermissionTest, QueryFactorTable) {
  permission_.UpdatePermission("", "", SampleFactors());
  struct Case {
    const char* type;
    const char* sub;
    const char* name;
    bool allowed;
    uint32_t code;
    std::string text;
  };
  // Each level has its own code. A type missing from the map gives 21103. A sub type under no type
  // gives 21105, but under another type 21104. A name under no sub type gives 21107, but under
  // another sub type 21106. Queries match 'all' literally.
  const Case cases[] = {
      {"SH", "A", "x", true, 0, ""},
      {"SH", "A", "y", false, 21106,
       "CheckFactorType factor_sub_type: <A> and factor_name: <y> can not match"},
      {"SH", "A", "z", false, 21107, "CheckFactorType factor_name<z>not support"},
      {"SH", "B", "x", false, 21104,
       "CheckFactorType factor_type: <SH> and factor_sub_type: <B> can not match"},
      {"SH", "C", "x", false, 21105, "CheckFactorType factor_sub_type<C> not support"},
      {"HK", "A", "x", false, 21103, "CheckFactorType factor_type<HK> not support"},
      {"SH", "all", "all", false, 21105, ""},  // no wildcards in queries
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + "/" + c.sub + "/" + c.name);
    const tevn::ReqFactor req = Req(c.type, c.sub, c.name);
    Expect([&] { return permission_.QueryAllowedFactorPermission(req); }, c.allowed, c.code,
           c.text);
  }
}

TEST_F(CheckPermissionTest, PushFactorTableWithWildcards) {
  permission_.UpdatePermission("", "", SampleFactors());
  struct Case {
    const char* type;
    const char* sub;
    const char* name;
    bool allowed;
    uint32_t code;
  };
  // Push subscriptions accept 'all' at a level whose lower levels are also 'all', and they use a
  // parallel set of codes, 21109 to 21113.
  const Case cases[] = {
      {"all", "all", "all", true, 0},     {"SH", "all", "all", true, 0},
      {"SH", "A", "all", true, 0},        {"SH", "A", "x", true, 0},
      {"HK", "all", "all", false, 21109}, {"SH", "B", "all", false, 21110},
      {"SH", "C", "x", false, 21111},     {"SH", "A", "y", false, 21112},
      {"SH", "A", "z", false, 21113},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + "/" + c.sub + "/" + c.name);
    const tevn::SubFactorItem item = Item(c.type, c.sub, c.name);
    Expect([&] { return permission_.PushAllowedFactorPermission(item); }, c.allowed, c.code);
  }
}

// Updates and checks interleave from two threads. Results inside the loops are not asserted, since
// they depend on timing; the test only needs both loops to finish and the permission object to
// answer correctly afterwards.
TEST_F(CheckPermissionTest, UpdatesAndChecksRunConcurrently) {
  std::thread updater([&] {
    for (int i = 0; i < 200; ++i) {
      permission_.UpdatePermission(i % 2 ? "3|16" : "", "f1", SampleFactors());
    }
  });
  for (int i = 0; i < 200; ++i) {
    permission_.PushAllowedPermission(14);
    permission_.QueryAllowedFactorPermission(Req("SH", "A", "x"));
  }
  updater.join();
  // Every update installed SampleFactors, so after the join SH/A/x is allowed with no log line.
  Expect([&] { return permission_.QueryAllowedFactorPermission(Req("SH", "A", "x")); }, true, 0);
}

}  // namespace
