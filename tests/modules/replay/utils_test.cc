/*
 * Exercises the replay module's Utils helpers with gtest. It covers building JSON request bodies
 * from replay, kline-replay and logon records, and mapping market bytes to code suffixes and back.
 * It also covers translating error codes, cycle types and data types through lookup tables,
 * parsing numbers from text, and allocating task-status records from the memory pool. Each test
 * builds its input records in local buffers, so the expected strings fix exact key order, escaping
 * and field-width handling. The status test must call MemoryPool::Init before ConvertTaskStatus,
 * and it hands the record back with MemoryPool::DeleteMemory.
 */
#include "modules/replay/utils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "modules/replay/memory_pool.h"

namespace {

// Packed fields are read through a copy.
template <typename T>
T V(T value) {
  // Returning by value turns the packed member into a temporary that EXPECT_EQ can take by const
  // reference without binding to a misaligned address.
  return value;
}

using ozm::modules::replay::kReplayItemSize;
using ozm::modules::replay::LogonReq;
using ozm::modules::replay::MemoryPool;
using ozm::modules::replay::ReqReplayFields;
using ozm::modules::replay::ReqReplayKlineFields;
using ozm::modules::replay::Utils;

TEST(ReplayUtilsTest, ReplayBodyKeepsKeyOrderAndUnsignedNumbers) {
  // Each item is kReplayItemSize bytes: a market byte at offset 0 and the code text from offset 1,
  // zero-filled by the initializer so the rest of each code field is NUL.
  uint8_t items[2 * kReplayItemSize] = {};
  items[0] = 101;
  std::memcpy(items + 1, "600000", 6);
  items[kReplayItemSize] = 102;
  std::memcpy(items + kReplayItemSize + 1, "000001", 6);
  ReqReplayFields req{};
  // md_data_type is set but absent from the expected body, which holds only the date, time, codes
  // and subNum keys.
  req.md_data_type = 10203;
  req.begin_date = 20240105;
  // 4294967295 is the largest 32-bit unsigned value, and it must print as 4294967295 rather than
  // -1.
  req.end_date = 4294967295u;
  req.begin_time = 93000000;
  req.end_time = 150000000;
  req.req_items = items;
  req.item_cnt = 2;
  std::string json;
  std::string codes;
  Utils::QueryReqBuildJson(req, json, codes, 0);
  // Markets 101 and 102 become the .sh and .sz suffixes, and codes are joined by a comma with no
  // trailing one.
  EXPECT_EQ(codes, "600000.sh,000001.sz");
  EXPECT_EQ(json,
            "{\"nBeginDate\":20240105,\"nEndDate\":4294967295,\"nBeginTime\":93000000,"
            "\"nEndTime\":150000000,\"codes\":\"600000.sh,000001.sz\",\"subNum\":0}");

  // codes is cleared so the check does not depend on whether the builder appends to it; with no
  // items the codes value is empty and the fourth argument still lands in subNum.
  req.item_cnt = 0;
  codes.clear();
  Utils::QueryReqBuildJson(req, json, codes, 5);
  EXPECT_NE(json.find("\"codes\":\"\",\"subNum\":5}"), std::string::npos);
}

TEST(ReplayUtilsTest, KlineBodyKeyOrder) {
  uint8_t item[kReplayItemSize] = {};
  item[0] = 7;
  // The expected body holds exactly 32 A's followed by .ine, so the builder reads no further than
  // the field's width when no NUL ends it.
  std::memcpy(item + 1, std::string(32, 'A').data(), 32);  // full field, no NUL
  ReqReplayKlineFields req{};
  req.cq_flag = 1;
  req.cq_date = 20240101;
  req.qj_flag = 3;
  req.cyc_type = 15;
  // A distinctive reserved value shows that this field is left out of the body.
  req.reserved = 99;
  req.auto_complete = 1;
  req.begin_date = 20240105;
  req.end_date = 20240106;
  req.begin_time = 930;
  req.end_time = 1500;
  req.req_items = item;
  req.item_cnt = 1;
  std::string json;
  std::string codes;
  Utils::QueryReqBuildJson(req, json, codes, 2);
  EXPECT_EQ(json,
            "{\"nCQFlag\":1,\"nCQDate\":20240101,\"nQJFlag\":3,\"nCycType\":15,"
            "\"nAutoComplete\":1,\"nBeginDate\":20240105,\"nEndDate\":20240106,"
            "\"nBeginTime\":930,\"nEndTime\":1500,\"codes\":\"" +
                std::string(32, 'A') + ".ine\",\"subNum\":2}");
}

TEST(ReplayUtilsTest, LogonBodyStopsAtFieldWidth) {
  LogonReq req{};
  req.sourceFrom = 1;
  req.heartbeatTime = 10000;
  // The expected body shows the copy stopping at the field's end instead of running on into
  // password.
  std::memset(req.username, 'u', sizeof(req.username));  // 32 characters, no NUL
  // The embedded quote must come out escaped with a backslash inside the JSON string.
  std::memcpy(req.password, "p\"1", 3);
  std::memcpy(req.token, "tk", 2);
  std::string json;
  Utils::QueryReqBuildJson(req, json);
  EXPECT_EQ(json, "{\"sourceFrom\":1,\"heartbeatTime\":10000,\"username\":\"" +
                      std::string(32, 'u') +
                      "\",\"password\":\"p\\\"1\",\"token\":\"tk\",\"encodeType\":0}");
}

TEST(ReplayUtilsTest, MarketSuffixesBothWays) {
  const std::pair<uint8_t, const char*> suffixes[] = {
      {101, ".sh"}, {102, ".sz"}, {2, ".neeq"}, {4, ".cffex"},    {6, ".czce"},
      {3, ".shfe"}, {5, ".dce"},  {7, ".ine"},  {103, ".illegal"}};
  for (const auto& [market, suffix] : suffixes) {
    // Market 103 has no known suffix and yields .illegal; ParseCode then returns false and market
    // 0 but still hands back the code part.
    const std::string id = Utils::SecurityID(market, "X1");
    EXPECT_EQ(id, std::string("X1") + suffix);
    std::string code;
    int parsed = -1;
    EXPECT_EQ(Utils::ParseCode(id, code, parsed), market != 103);
    EXPECT_EQ(code, "X1");
    EXPECT_EQ(parsed, market != 103 ? market : 0);
  }
  struct Case {
    const char* text;
    bool known;
    const char* code;
    int market;
  };
  // Taken together, the cases show that matching is case-sensitive (.SH fails), text after a known
  // suffix is accepted (.sh.x gives 101), and code is empty when there is no dot or nothing before
  // it. They also show that market is 0 in each case that returns false.
  const Case cases[] = {{"600000", false, "", 0},
                        {"600000.SH", false, "600000", 0},
                        {"600000.sh.x", true, "600000", 101},
                        {"00700.hk", false, "00700", 0},
                        {"..sh", false, "", 0}};
  for (const Case& c : cases) {
    // code and market start as junk and -1, so each case shows ParseCode overwrites both even when
    // it fails.
    std::string code = "junk";
    int market = -1;
    EXPECT_EQ(Utils::ParseCode(std::string(c.text), code, market), c.known) << c.text;
    EXPECT_EQ(code, c.code) << c.text;
    EXPECT_EQ(market, c.market) << c.text;
  }
}

TEST(ReplayUtilsTest, Tables) {
  EXPECT_EQ(Utils::TransforErrCodeToErrMsg("00"), "Unknown error.");
  EXPECT_EQ(Utils::TransforErrCodeToErrMsg("000000"),
            "There is not specified code in the database and code tables.");
  EXPECT_EQ(Utils::TransforErrCodeToErrMsg("300001"), "Account has been logged in.");
  // Cycle type 3 has no mapping and gives 0.
  EXPECT_EQ(Utils::ConvertCyctypeToMdDataType(3), 0);
  EXPECT_EQ(Utils::ConvertCyctypeToMdDataType(15), 10008);
  EXPECT_EQ(Utils::ConvertCyctypeToMdDataType(2), 10009);
  EXPECT_EQ(Utils::TransforDataType(10203), "Snapshot");
  EXPECT_EQ(Utils::TransforDataType(10005), "unknown dataType");
}

TEST(ReplayUtilsTest, NumberFields) {
  struct Case {
    const char* text;
    int64_t value;
  };
  // Leading spaces and a sign are accepted, and trailing non-digits are ignored ('12abc' gives
  // 12). An empty string gives 0 rather than throwing, yet a lone space throws.
  const Case good[] = {{"", 0},
                       {"123", 123},
                       {"  -42", -42},
                       {"+7", 7},
                       {"12abc", 12},
                       {"9223372036854775807", INT64_MAX},
                       {"-9223372036854775808", INT64_MIN}};
  for (const Case& c : good) EXPECT_EQ(Utils::StringToInt64(c.text), c.value) << c.text;
  for (const char* bad : {"abc", " ", "-", "+x"}) {
    try {
      Utils::StringToInt64(bad);
      ADD_FAILURE() << bad;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "stoll");
    }
  }
  // One past INT64_MAX and one below INT64_MIN overflow and must throw out_of_range.
  for (const char* big : {"9223372036854775808", "-9223372036854775809"}) {
    try {
      Utils::StringToInt64(big);
      ADD_FAILURE() << big;
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "stoll");
    }
  }
  // 4294967297 is 2^32 + 1, so keeping only the low 32 bits leaves 1.
  EXPECT_EQ(Utils::StringToInt32("4294967297"), 1);  // the low 32 bits
  EXPECT_THROW(Utils::StringToInt32("x"), std::invalid_argument);
  EXPECT_EQ(Utils::StringToChar(""), '\0');
  // Only the first character is kept.
  EXPECT_EQ(Utils::StringToChar("BS"), 'B');
}

TEST(ReplayUtilsTest, TaskStatusTextIsTerminatedAndCountedWithoutNul) {
  // ConvertTaskStatus allocates from the pool, so the pool must be initialised first.
  ASSERT_TRUE(MemoryPool::Init());
  ozm::modules::replay::TaskStatus* status =
      Utils::ConvertTaskStatus(9, 1, -94, "Replay request param is error", 0);
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(V(status->task_id), 9u);
  EXPECT_EQ(V(status->status), 1);
  EXPECT_EQ(V(status->error_code), -94);
  // 29 is the message's character count; the terminating NUL that EXPECT_STREQ relies on is stored
  // but not counted.
  EXPECT_EQ(V(status->error_msg_len), 29u);
  // The message lives in the same block, immediately after the fixed record, so the single
  // DeleteMemory call below releases both.
  EXPECT_EQ(V(status->error_msg), reinterpret_cast<char*>(status) + sizeof(*status));
  EXPECT_STREQ(status->error_msg, "Replay request param is error");
  MemoryPool::DeleteMemory(status);
}

}  // namespace
