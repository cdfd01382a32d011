/*
 * Checks how AuthStore turns the configured permission texts into per-service records and a logon
 * summary. Each test resets the store's shared static state, sets the union-type, factor and
 * third-info authority texts, and asks GetAuthService for a record for each entry built by Entry.
 * It then reads what those calls gathered through GetLogonResponse. The cases pin down which codes
 * each channel mode keeps, that the summary joins distinct codes with '|', and that entries
 * without instances are rejected with one logged error.
 */
#include "coloc/core/auth_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "coloc/core/service_info.h"
#include "log_capture.h"

namespace {

using ozm::wjp::AuthService;
using ozm::wjp::AuthStore;
using ozm::wjp::LogonResponse;
using ozm::wjp::ServiceEntry;

// The name comes from the mode, so "TCP" gives "TCP-svc". Two instances are added unless
// with_instance is false, so a test can check that they land in the list matching the mode.
ServiceEntry Entry(const std::string& mode, bool with_instance = true) {
  ServiceEntry entry;
  entry.record.channel_mode = mode;
  entry.record.name = mode + "-svc";
  entry.has_instance = with_instance;
  if (with_instance) entry.instances = {"i1", "i2"};
  return entry;
}

class AuthStoreTest : public ::testing::Test {
 protected:
  // AuthStore is reached only through static calls, so resetting on both sides keeps one test's
  // authority texts and summary from leaking into the next.
  void SetUp() override { AuthStore::ResetForTesting(); }
  void TearDown() override { AuthStore::ResetForTesting(); }

  // Returns whatever the store has gathered from all GetAuthService calls made so far in the test.
  static LogonResponse Summary() {
    LogonResponse rsp;
    AuthStore::GetLogonResponse(&rsp);
    return rsp;
  }
};

TEST_F(AuthStoreTest, PermitsEachKindItsOwnCodes) {
  // Codes are '%'-terminated. Per the cases below, TCP and RTCP keep only 1 and 2 of this list
  // while QTCP keeps all four.
  AuthStore::SetUnionTypeAuthority("1%2%23%40%");
  AuthStore::SetFactorAuthority("style:value{pe}%");
  AuthStore::SetThirdinfoAuthority({"f1", "f2"});

  struct Case {
    std::string mode;
    std::string union_types;
    std::vector<std::string> thirdinfo;
  };
  const Case cases[] = {
      {"TCP", "1%2%", {}},
      {"QTCP", "1%2%23%40%", {"f1", "f2"}},
      {"RTCP", "1%2%", {}},
  };
  // Every mode sees the same factor text, but only QTCP gets the third-info list. The two
  // instances go to the push, query or replay list matching the mode, and the other two lists stay
  // empty.
  for (const Case& c : cases) {
    AuthService record;
    ASSERT_TRUE(AuthStore::GetAuthService(Entry(c.mode), &record)) << c.mode;
    EXPECT_EQ(record.union_types, c.union_types) << c.mode;
    EXPECT_EQ(record.factor_authority, "style:value{pe}%") << c.mode;
    EXPECT_EQ(record.thirdinfo_list, c.thirdinfo) << c.mode;
    EXPECT_EQ(record.name, c.mode + "-svc");
    const std::vector<std::string> instances = {"i1", "i2"};
    EXPECT_EQ(record.push_instances, c.mode == "TCP" ? instances : std::vector<std::string>{});
    EXPECT_EQ(record.query_instances, c.mode == "QTCP" ? instances : std::vector<std::string>{});
    EXPECT_EQ(record.replay_instances, c.mode == "RTCP" ? instances : std::vector<std::string>{});
  }
  // Each mode's kept codes turn from "1%2%" form into '|'-joined text.
  const LogonResponse rsp = Summary();
  EXPECT_STREQ(rsp.push_permission, "1|2");
  EXPECT_STREQ(rsp.query_permission, "1|2|23|40");
  EXPECT_STREQ(rsp.replay_permission, "1|2");
}

TEST_F(AuthStoreTest, CodeSetsMatchTheServices) {
  // Walks codes 0 to 41 so that every boundary of the three sets is hit. 0 and 41 fall outside all
  // of them, 14 is push-only and 40 is query-only.
  for (int code = 0; code <= 41; ++code) {
    const std::string text = std::to_string(code);
    EXPECT_EQ(AuthStore::IsPushCode(text), (code >= 1 && code <= 8) || code == 14) << code;
    EXPECT_EQ(AuthStore::IsQueryCode(text),
              (code >= 1 && code <= 13) || (code >= 15 && code <= 27) || code == 40)
        << code;
    EXPECT_EQ(AuthStore::IsReplayCode(text),
              (code >= 1 && code <= 9) || code == 15 || (code >= 17 && code <= 20))
        << code;
  }
}

TEST_F(AuthStoreTest, SummaryListsEachCodeOnce) {
  std::string repeated;
  // 200 codes cycling through 1 to 13 give each code 15 or 16 occurrences; the summary must still
  // list each one once.
  for (int i = 0; i < 200; ++i) repeated += std::to_string(1 + i % 13) + "%";
  AuthStore::SetUnionTypeAuthority(repeated);
  AuthService record;
  ASSERT_TRUE(AuthStore::GetAuthService(Entry("QTCP"), &record));
  EXPECT_STREQ(Summary().query_permission, "1|2|3|4|5|6|7|8|9|10|11|12|13");
  // The entry's own codes keep every occurrence, as the query client reads
  // them.
  EXPECT_EQ(record.union_types, repeated);
}

TEST_F(AuthStoreTest, EntryWithoutInstanceIsSkippedWithAnError) {
  // Collects log lines for the test's lifetime. Each case clears it, so exactly one error line per
  // rejected entry is counted.
  coloc_test::ScopedLogCapture capture;
  const struct {
    const char* mode;
    const char* text;
  } cases[] = {
      {"TCP", "Tcp service can not find Instance"},
      {"QTCP", "Tcp query service can not find Instance"},
      {"RTCP", "Tcp replay service can not find Instance"},
  };
  for (const auto& c : cases) {
    capture.Clear();
    AuthService record;
    // Push, query and replay entries all fail without instances. Each has its own message, while
    // module, title and function stay the same.
    EXPECT_FALSE(AuthStore::GetAuthService(Entry(c.mode, false), &record)) << c.mode;
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u) << c.mode;
    EXPECT_EQ(lines[0].level, wug::log::kError);
    EXPECT_EQ(lines[0].module, "Utils");
    EXPECT_EQ(lines[0].title, "GetAuthService");
    EXPECT_EQ(lines[0].function, "GetAuthService");
    EXPECT_EQ(lines[0].text, c.text);
  }
  // Another channel mode needs no instance and touches no permission.
  capture.Clear();
  AuthStore::SetUnionTypeAuthority("1%");
  AuthService record;
  // FPGA is none of the three modes, so it succeeds without instances and gets no union types even
  // though an authority text is set.
  EXPECT_TRUE(AuthStore::GetAuthService(Entry("FPGA", false), &record));
  EXPECT_TRUE(record.union_types.empty());
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_STREQ(Summary().push_permission, "");
}

TEST_F(AuthStoreTest, KindMissingFromALaterListKeepsItsText) {
  AuthStore::SetUnionTypeAuthority("1%2%");
  AuthService record;
  ASSERT_TRUE(AuthStore::GetAuthService(Entry("TCP"), &record));
  ASSERT_TRUE(AuthStore::GetAuthService(Entry("RTCP"), &record));

  // Only TCP is fetched after the change, so push becomes "3". Replay keeps the "1|2" it got
  // earlier, and query, never fetched, stays empty.
  AuthStore::SetUnionTypeAuthority("3%");
  ASSERT_TRUE(AuthStore::GetAuthService(Entry("TCP"), &record));
  const LogonResponse rsp = Summary();
  EXPECT_STREQ(rsp.push_permission, "3");
  EXPECT_STREQ(rsp.replay_permission, "1|2");
  EXPECT_STREQ(rsp.query_permission, "");

  // No '%' at all: no code.
  AuthStore::SetUnionTypeAuthority("1");
  // A code counts only once a '%' follows it, so "1" alone yields no code and resets the push
  // summary to empty.
  ASSERT_TRUE(AuthStore::GetAuthService(Entry("TCP"), &record));
  EXPECT_TRUE(record.union_types.empty());
  EXPECT_STREQ(Summary().push_permission, "");
}

}  // namespace
