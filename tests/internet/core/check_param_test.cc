// The request checks as tables of cases: each refusal with its code and text.
#include "internet/core/check_param.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "coloc/core/log_capture.h"

namespace {

using coloc_test::ScopedLogCapture;
using ozm::tevn::CheckParam;
namespace tevn = ::ozm::tevn;

// Zeroes the whole array, then copies at most N characters. A text of N or more characters fills
// every byte and leaves no terminating zero, which is how the over-length rows reach the checker.
template <size_t N>
void Set(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N));
}

class CheckParamTest : public ::testing::Test {
 protected:
  // Runs `check`, expects `accepted`, and when refused exactly one line
  // with `code` (and `text` when given); when accepted no warning or error.
  template <typename Check>
  void Expect(Check&& check, bool accepted, uint32_t code, const std::string& text = "") {
    // Cleared first, so lines from an earlier call in the same test are not counted.
    log_.Clear();
    EXPECT_EQ(check(), accepted);
    if (!accepted) {
      // Only lines with this code are counted, so a refusal may log other codes beside it; the
      // time rows in QueryKline rely on that.
      const auto lines = log_.WithCode(code);
      ASSERT_EQ(lines.size(), 1u) << code;
      EXPECT_EQ(lines[0].module, "CheckParam");
      if (!text.empty()) {
        EXPECT_EQ(lines[0].text, text);
      }
    }
    // On acceptance, information lines are still allowed; the option-category reset logs one at
    // kInfo.
    for (const auto& line : log_.lines()) {
      if (accepted) {
        EXPECT_LT(line.level, wug::log::kWarn) << line.code << " " << line.text;
      }
    }
  }

  // Gathers the lines logged during the test. Expect clears it and reads it back by code or as a
  // whole.
  ScopedLogCapture log_;
  CheckParam check_;
};

TEST_F(CheckParamTest, Logon) {
  struct Case {
    std::string server, user, password;
    bool accepted;
    uint32_t code;
  };
  // Each row breaks one field. The server takes 23 characters but not 24, the user 31 but not 32,
  // and the password 63 but not 64; an empty field is refused with that field's own code.
  const Case cases[] = {
      {std::string(23, 'a'), "u", "p", true, 0},
      {std::string(24, 'a'), "u", "p", false, 21000},
      {"", "u", "p", false, 21000},
      {"host", "", "p", false, 21001},
      {"host", std::string(32, 'u'), "p", false, 21001},
      {"host", std::string(31, 'u'), std::string(63, 'p'), true, 0},
      {"host", "u", std::string(64, 'p'), false, 21002},
      {"host", "u", "", false, 21002},
  };
  for (const Case& c : cases) {
    tevn::Cfg cfg;
    Set(cfg.server_vip, c.server);
    Set(cfg.username, c.user);
    Set(cfg.password, c.password);
    SCOPED_TRACE(c.server + "/" + c.user);
    Expect([&] { return check_.CheckLogonParam(cfg); }, c.accepted, c.code);
  }
  // A default-made Cfg is expected to be refused on the server, with this exact text.
  tevn::Cfg cfg;
  Expect([&] { return check_.CheckLogonParam(cfg); }, false, 21000,
         "CheckLogonLegal server_vip is empty or over kIPMaxLen");
}

TEST_F(CheckParamTest, UpdatePassWord) {
  struct Case {
    std::string user, old_pw, new_pw;
    bool accepted;
    uint32_t code;
    std::string text;
  };
  // The logged-in name passed below is "alice". Names compare case-sensitively ("Alice" gets
  // 21006), and the passwords only need to differ, so "same" against "same2" passes. The bob row
  // expects the name mismatch to be reported even though its passwords are also equal.
  const Case cases[] = {
      {"alice", "a", "b", true, 0, ""},
      {"", "a", "b", false, 21003, ""},
      {"alice", "", "b", false, 21004, ""},
      {"alice", "a", std::string(64, 'b'), false, 21005, ""},
      {"bob", "a", "a", false, 21006,
       "You must use the same username to change the password as you logged in"},
      {"Alice", "a", "b", false, 21006, ""},
      {"alice", "same", "same", false, 21007, "old_password and new_password should be different"},
      {"alice", "same", "same2", true, 0, ""},
  };
  for (const Case& c : cases) {
    tevn::UpdatePassWordReq req{};
    Set(req.user_name, c.user);
    Set(req.old_password, c.old_pw);
    Set(req.new_password, c.new_pw);
    SCOPED_TRACE(c.user + "/" + c.old_pw + "/" + c.new_pw);
    Expect([&] { return check_.CheckUpdatePassWordParam(req, "alice"); }, c.accepted, c.code,
           c.text);
  }
}

TEST_F(CheckParamTest, Subscribe) {
  struct Case {
    uint8_t market;
    uint64_t flag;
    uint8_t category;
    std::string code;
    bool accepted;
    uint32_t refusal;
    std::string text;
    uint8_t category_after;
  };
  // Columns are market, flag, category and code, then the expected result, refusal code, text and
  // category afterwards. The texts name market 101 kSSE and 2 kNEEQ, category 1 kStock, 2 kFund
  // and 255 kOthers, and flags 10, 11 and 20 MDSnapshot, MDOptionSnapshot and MDFutureSnapshot. An
  // unknown market or category is printed as its number. An all-zero item is accepted, and only
  // the option row (flag 11) expects the category to change, from 1 to 0.
  const Case cases[] = {
      {101, 0, 255, "600000", true, 0, "", 255},
      {0, 0, 0, "", true, 0, "", 0},
      {1, 0, 0, "600000", false, 21009,
       "Subscribe Market is not support, Now Subscribe info: security_code <600000>, "
       "market_type <1>, category_type <0>, flag <0>",
       0},
      {1, 0, 77, "600000", false, 21009, "", 77},
      {101, 1, 10, "600000", false, 21010,
       "Subscribe Category is not support, Now Subscribe info: security_code <600000>, "
       "market_type <kSSE>, category_type <10>, flag <1>",
       10},
      {101, 21, 1, "600000", false, 21011,
       "Subscribe Flag is not support, Now Subscribe info: security_code <600000>, "
       "market_type <kSSE>, category_type <kStock>, flag <21>",
       1},
      {101, uint64_t{1} << 40, 1, "x", false, 21011, "", 1},
      {101, 10, 255, "600000", false, 21014,
       "DataType <MDSnapshot> is not support CategoryType <kOthers>", 255},
      {2, 10, 2, "430001", false, 21015,
       "DataType <MDSnapshot> CategoryType <kFund> is not support market <kNEEQ>", 2},
      {2, 10, 1, "430001", true, 0, "", 1},
      {102, 14, 2, "000001", true, 0, "", 2},
      {101, 14, 3, "600000", false, 21015, "", 3},
      {101, 11, 1, "10000001", true, 0, "", 0},
      {101, 20, 0, "IF2301", false, 21012,
       "MarketType <kSSE> is not support data_type <MDFutureSnapshot>", 0},
      {4, 20, 0, "IF2301", true, 0, "", 0},
      {3, 1, 0, "cu2301", true, 0, "", 0},
      {102, 15, 0, "000300", false, 21012, "", 0},
      {101, 16, 0, "399001", false, 21012, "", 0},
      {101, 1, 0, std::string(32, '6'), false, 21008,
       "Subscribe SecurityCode is over kFutureSecurityCodeLen", 0},
      {101, 1, 0, std::string(31, '6'), true, 0, "", 0},
  };
  for (const Case& c : cases) {
    tevn::SubscribeItem item{};
    item.market_type = c.market;
    item.flag = c.flag;
    item.category_type = c.category;
    Set(item.security_code, c.code);
    SCOPED_TRACE(std::to_string(c.market) + "/" + std::to_string(c.flag) + "/" +
                 std::to_string(c.category));
    Expect([&] { return check_.CheckSubscribeParam(item, "Subscribe"); }, c.accepted, c.refusal,
           c.text);
    // The check can rewrite category_type, so the item is inspected after every row, not only on
    // acceptance.
    EXPECT_EQ(item.category_type, c.category_after);
  }
}

// The reset is logged at kInfo, below kWarn, which is why the accepted option row in Subscribe
// passes Expect's no-warning rule.
TEST_F(CheckParamTest, OptionCategoryIsResetWithAnInformationLine) {
  tevn::SubscribeItem item{};
  item.market_type = 101;
  item.flag = 11;
  item.category_type = 1;
  EXPECT_TRUE(check_.CheckSubscribeParam(item, "Subscribe"));
  EXPECT_EQ(item.category_type, 0);
  const auto lines = log_.WithCode(21013);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, wug::log::kInfo);
  EXPECT_EQ(lines[0].text,
            "Datetype <MDOptionSnapshot> variety category only support kNone, will change it");
}

TEST_F(CheckParamTest, SubFactorPatterns) {
  struct Case {
    std::string type, sub, name;
    bool accepted;
    uint32_t code;
  };
  // 'all' is a lowercase-only wildcard ("ALL" is taken literally), and a wildcard level needs
  // wildcards below it. Each broken shape has its own code, for example all/all/x gives 21021 and
  // SH/all/x gives 21020. An empty type, a 64-character sub type and an empty name get 21016 to
  // 21018.
  const Case cases[] = {
      {"all", "all", "all", true, 0},
      {"SH", "all", "all", true, 0},
      {"SH", "A", "all", true, 0},
      {"SH", "A", "x", true, 0},
      {"ALL", "X", "Y", true, 0},
      {"all", "all", "x", false, 21021},
      {"all", "X", "all", false, 21022},
      {"all", "X", "Y", false, 21019},
      {"SH", "all", "x", false, 21020},
      {"", "A", "x", false, 21016},
      {"SH", std::string(64, 's'), "x", false, 21017},
      {"SH", "A", "", false, 21018},
  };
  for (const Case& c : cases) {
    tevn::SubFactorItem item{};
    Set(item.factor_type, c.type);
    Set(item.factor_sub_type, c.sub);
    Set(item.factor_name, c.name);
    SCOPED_TRACE(c.type + "/" + c.sub + "/" + c.name);
    Expect([&] { return check_.CheckSubFactorParam(item, "SubFactor"); }, c.accepted, c.code);
  }
  // The caller name passed in begins the logged text, here UnSubFactor.
  tevn::SubFactorItem item{};
  Set(item.factor_type, "all");
  Set(item.factor_sub_type, "X");
  Set(item.factor_name, "all");
  Expect([&] { return check_.CheckSubFactorParam(item, "UnSubFactor"); }, false, 21022,
         "UnSubFactor Farmat :[ all xxx all ] not support");
}

TEST_F(CheckParamTest, CodeList) {
  // An accepted list joins code|market pairs with ','. A null array is accepted as an empty list
  // whatever the count, and it replaces the stale text.
  tevn::SubCodeTableItem items[2]{};
  items[0].market = 101;
  Set(items[0].security_code, "600000");
  items[1].market = 102;
  Set(items[1].security_code, "000001");
  std::string text;
  EXPECT_TRUE(check_.CheckCodelistParam(items, 2, text));
  EXPECT_EQ(text, "600000|101,000001|102");

  text = "stale";
  EXPECT_TRUE(check_.CheckCodelistParam(nullptr, 5, text));
  EXPECT_EQ(text, "");

  items[1].market = 65637;  // 101 in its low 16 bits only
  text.clear();
  // Refused with 21024 even though the logged market reads <101>.
  Expect([&] { return check_.CheckCodelistParam(items, 2, text); }, false, 21024,
         "GetCodeTableList Market is not support, Now info: security_code <000001>, "
         "market_type <101>");

  items[1].market = 102;
  Set(items[1].security_code, std::string(32, '1'));
  Expect([&] { return check_.CheckCodelistParam(items, 2, text); }, false, 21023,
         "GetCodeTableList SecurityCode is not support, the lenth <32> is over "
         "kFutureSecurityCodeLen");

  // A ',' or '|' inside a code would break the joined list format shown above, so either one is
  // refused with 21054.
  for (const char* code : {"600000,000001|102", "60|0000"}) {
    Set(items[1].security_code, code);
    text.clear();
    Expect([&] { return check_.CheckCodelistParam(items, 2, text); }, false, 21054,
           std::string("GetCodeTableList SecurityCode <") + code +
               "> holds a list separator ',' or '|'");
  }
}

// A request that every check accepts; each QueryKline row changes one field of a fresh copy.
tevn::ReqKline Kline() {
  tevn::ReqKline req{};
  Set(req.security_code, "600000");
  req.market_type = 101;
  req.period_type = 10000;
  req.begin_date = 20230101;
  req.end_date = 20230101;
  req.begin_time = 930;
  req.end_time = 1500;
  return req;
}

TEST_F(CheckParamTest, QueryKline) {
  struct Case {
    const char* name;
    void (*change)(tevn::ReqKline&);
    bool accepted;
    uint32_t code;
  };
  // Period 10104 passes but 10008 does not. Times are HHmm here, so 2400 is refused. Reversed
  // times are refused only when begin and end fall on the same date; the next-day row passes.
  const Case cases[] = {
      {"valid", [](tevn::ReqKline&) {}, true, 0},
      {"empty code", [](tevn::ReqKline& r) { Set(r.security_code, ""); }, false, 21025},
      {"market 0", [](tevn::ReqKline& r) { r.market_type = 0; }, false, 21026},
      {"cq_flag 3", [](tevn::ReqKline& r) { r.cq_flag = 3; }, false, 21027},
      {"auto_complete 2", [](tevn::ReqKline& r) { r.auto_complete = 2; }, false, 21028},
      {"period 10008", [](tevn::ReqKline& r) { r.period_type = 10008; }, false, 21029},
      {"period 10104", [](tevn::ReqKline& r) { r.period_type = 10104; }, true, 0},
      {"bad date", [](tevn::ReqKline& r) { r.begin_date = 2023011; }, false, 21041},
      {"end before begin", [](tevn::ReqKline& r) { r.begin_date = 20230102; }, false, 21030},
      {"time 2400", [](tevn::ReqKline& r) { r.begin_time = 2400; }, false, 21045},
      {"same day reversed",
       [](tevn::ReqKline& r) {
         r.begin_time = 1000;
         r.end_time = 930;
       },
       false, 21031},
      {"next day reversed",
       [](tevn::ReqKline& r) {
         r.end_date = 20230102;
         r.begin_time = 1000;
         r.end_time = 930;
       },
       true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tevn::ReqKline req = Kline();
    c.change(req);
    Expect([&] { return check_.CheckQueryKlineParam(req); }, c.accepted, c.code);
  }
  // A refused time is named beside the format line.
  const struct {
    uint32_t begin, end;
    uint32_t format_code;
    const char* text;
  } times[] = {
      {93000000, 1500, 21044, "QueryKline begin_time <93000000> is not a time HHmm"},
      {930, 150000000, 21044, "QueryKline end_time <150000000> is not a time HHmm"},
      {930, 2400, 21045, "QueryKline end_time <2400> is not a time HHmm"},
  };
  // 93000000 and 150000000 have too many digits for HHmm (21044), and 2400 has hour 24 (21045).
  // Expect counts only 21055 with the field's name, so the last line checks the format line on its
  // own.
  for (const auto& t : times) {
    SCOPED_TRACE(t.text);
    tevn::ReqKline req = Kline();
    req.begin_time = t.begin;
    req.end_time = t.end;
    Expect([&] { return check_.CheckQueryKlineParam(req); }, false, 21055, t.text);
    EXPECT_EQ(log_.WithCode(t.format_code).size(), 1u);
  }
}

TEST_F(CheckParamTest, QuerySnapshotAndNightSessions) {
  struct Case {
    uint8_t market;
    uint32_t begin, end;
    bool accepted;
    uint32_t code;
  };
  // Times here are HHmmssSSS. For market 3, begin after end is accepted for the
  // 21:00-to-early-morning night range, and the other pairs, even the forward 09:00 to 21:00, get
  // 21051 to 21053. Markets 5, 6 and 7 accept the same night range. Markets 4 and 101 refuse
  // reversed times with 21034, and 93060000 has second 60.
  const Case cases[] = {
      {3, 210000000, 23000000, true, 0},  // 21:00 to 02:30 next day
      {5, 210000000, 23000000, true, 0},
      {6, 210000000, 23000000, true, 0},
      {7, 210000000, 23000000, true, 0},
      {3, 90000000, 210000000, false, 21053},
      {3, 230000000, 220000000, false, 21051},
      {3, 150000000, 93000000, false, 21052},
      {3, 93000000, 150000000, true, 0},
      {4, 210000000, 23000000, false, 21034},  // CFFEX has no night session
      {101, 93000000, 113000000, true, 0},
      {101, 113000000, 93000000, false, 21034},
      {0, 93000000, 113000000, false, 21033},
      {101, 93060000, 113000000, false, 21050},
  };
  for (const Case& c : cases) {
    tevn::ReqSnapshot req{};
    Set(req.security_code, "x");
    req.market_type = c.market;
    req.date = 20230105;
    req.begin_time = c.begin;
    req.end_time = c.end;
    SCOPED_TRACE(std::to_string(c.market) + " " + std::to_string(c.begin) + "-" +
                 std::to_string(c.end));
    Expect([&] { return check_.CheckQuerySnapshotParam(req); }, c.accepted, c.code);
  }
  // Every other field is zero here; only the 21032 line for the 32-character code is checked.
  tevn::ReqSnapshot req{};
  Set(req.security_code, std::string(32, 'x'));
  Expect([&] { return check_.CheckQuerySnapshotParam(req); }, false, 21032);
}

TEST_F(CheckParamTest, QueryFactor) {
  struct Case {
    std::string type;
    uint32_t begin_date, end_date, begin_time, end_time;
    bool accepted;
    uint32_t code;
  };
  // Each query must stay on one date: a later begin date gives 21038, a later end date 21039, and
  // reversed times 21040. Month 13 fails the date check with 21042.
  const Case cases[] = {
      {"T", 20230105, 20230105, 93000000, 150000000, true, 0},
      {"", 20230105, 20230105, 93000000, 150000000, false, 21035},
      {"T", 20230106, 20230105, 93000000, 150000000, false, 21038},
      {"T", 20230105, 20230106, 93000000, 150000000, false, 21039},
      {"T", 20230105, 20230105, 150000000, 93000000, false, 21040},
      {"T", 20231305, 20231305, 93000000, 150000000, false, 21042},
  };
  for (const Case& c : cases) {
    tevn::ReqFactor req{};
    Set(req.factor_type, c.type);
    Set(req.factor_sub_type, "S");
    Set(req.factor_name, "N");
    req.begin_date = c.begin_date;
    req.end_date = c.end_date;
    req.begin_time = c.begin_time;
    req.end_time = c.end_time;
    Expect([&] { return check_.CheckQueryFactorParam(req); }, c.accepted, c.code);
  }
  // Only factor_type is set, so the empty sub type is refused with 21036.
  tevn::ReqFactor req{};
  Set(req.factor_type, "T");
  Set(req.factor_sub_type, "");
  Expect([&] { return check_.CheckQueryFactorParam(req); }, false, 21036);
  // req is still zero-filled, so once the sub type is set the empty factor_name is refused with
  // 21037.
  Set(req.factor_sub_type, "S");
  Expect([&] { return check_.CheckQueryFactorParam(req); }, false, 21037);
}

TEST_F(CheckParamTest, DateAndTimeFields) {
  struct Case {
    int kind;  // 0 date, 1 minute time, 2 millisecond time
    uint32_t value;
    bool accepted;
    uint32_t code;
  };
  // Dates are YYYYMMDD with the day only held to 1 to 31, so 20230231 passes. Minute times are
  // HHmm with at most four digits. Millisecond times are HHmmssSSS with at most nine digits and
  // are checked for hour, minute and second; 96000000 is 09:60 and 93060000 is 09:30:60.
  const Case cases[] = {
      {0, 20230231, true, 0},
      {0, 2023011, false, 21041},
      {0, 202301011, false, 21041},
      {0, 20231301, false, 21042},
      {0, 20230001, false, 21042},
      {0, 20230100, false, 21043},
      {0, 20230132, false, 21043},
      {1, 0, true, 0},
      {1, 2359, true, 0},
      {1, 2400, false, 21045},
      {1, 12345, false, 21044},
      {1, 1260, false, 21046},
      {2, 235959999, true, 0},
      {2, 0, true, 0},
      {2, 1000000000, false, 21047},
      {2, 240000000, false, 21048},
      {2, 96000000, false, 21049},
      {2, 93060000, false, 21050},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + ": " + std::to_string(c.value));
    Expect(
        [&] {
          switch (c.kind) {
            case 0:
              return check_.CheckInputDateParam(c.value);
            case 1:
              return check_.CheckInputTimeMinuteParam(c.value);
            default:
              return check_.CheckInputTimeMilliSecondParam(c.value);
          }
        },
        c.accepted, c.code);
  }
  // The second-range refusal carries this exact text.
  Expect([&] { return check_.CheckInputTimeMilliSecondParam(93060000); }, false, 21050,
         "mil_time second format input error! second value is [0, 59]");
}

// A missing path and a directory are refused and an existing file passes; none of the three calls
// logs a line.
TEST_F(CheckParamTest, FileStatus) {
  EXPECT_FALSE(check_.CheckFileStatus("/nonexistent/tevn.json"));
  EXPECT_FALSE(check_.CheckFileStatus("/tmp"));
  EXPECT_TRUE(check_.CheckFileStatus("/proc/self/status"));
  EXPECT_TRUE(log_.lines().empty());
}

}  // namespace
