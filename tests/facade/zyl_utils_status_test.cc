// Final statuses of queries and replay tasks: one pool block each, result code
// translated, message text behind the fixed part, code text split by kind.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "coloc/core/log_capture.h"
#include "facade/pool_seam.h"
#include "facade/zyl_utils.h"

namespace {

using orvane::zyl::ZylUtils;
namespace zyl = ::orvane::zyl;
namespace wjp = ::ozm::wjp;

// A colocation status as the colocation client builds it: fixed part, text
// and NUL in one buffer, error_msg pointing at the text.
template <typename Status>
class LowerStatus {
 public:
  // The buffer is zero-filled and sized as the fixed part plus the text plus one byte. The fixed
  // part therefore starts at 0 and the text ends with a NUL.
  explicit LowerStatus(const std::string& text) : buffer_(sizeof(Status) + text.size() + 1, '\0') {
    std::memcpy(buffer_.data() + sizeof(Status), text.data(), text.size());
    // Stores the text length truncated to 16 bits. For the 40000-character case the field holds
    // 40000, which still fits in uint16_t.
    status()->msg_len = static_cast<uint16_t>(text.size());
    // error_msg points into buffer_, so the returned status is valid only while this LowerStatus
    // is alive.
    status()->error_msg = buffer_.data() + sizeof(Status);
  }
  Status* status() { return reinterpret_cast<Status*>(buffer_.data()); }

 private:
  // Sized once in the constructor and never resized, so the pointer stored in error_msg stays
  // valid.
  std::vector<char> buffer_;
};

class ZylUtilsStatusTest : public facade_test::ColocPoolTest {};

// One query-status case: the kind decides how the code text is split.
struct QueryStatusCase {
  uint16_t kind;
  const char* code_text;  // colocation code text, suffixed where the query has a market
  // The colocation result code, and below it the public code the translation must give.
  int32_t lower_code;
  const char* code;  // public security_code
  // Market the suffix maps to. It is 0 for an unknown suffix ("xx"), for no suffix, and for the
  // kinds that keep or drop the code.
  uint8_t market;
  int32_t public_code;
};

// Suffixed codes lose the suffix for K-line, tick and queue kinds. ExFactor keeps the whole text
// with market 0. CodeTable and SecuritiesInfo give an empty code.
const QueryStatusCase kQueryStatusCases[] = {
    {ZylUtils::kKindKline, "600000.sh", -90, "600000", 101, -83},
    {ZylUtils::kKindTickOrder, "000001.sz", 0, "000001", 102, 0},
    {ZylUtils::kKindTickExecution, "IF2301.cffex", -89, "IF2301", 4, -77},
    {ZylUtils::kKindOrderQueue, "600000.xx", -86, "600000", 0, -97},
    {ZylUtils::kKindSnapshot, "600000", -83, "600000", 0, -90},
    {ZylUtils::kKindKline, "600000.sh", -79, "600000", 101, -100},  // lower code the table lacks
    {ZylUtils::kKindExFactor, "600000.sh", -96, "600000.sh", 0, -97},
    {ZylUtils::kKindCodeTable, "600000.sh", -100, "", 0, -100},
    {ZylUtils::kKindSecuritiesInfo, "600000.sh", -98, "", 0, -99},
    // -99 ends a query open at the lower client's Release: kUnInited.
    {ZylUtils::kKindKline, "600000.sh", -99, "600000", 101, -99},
    // 38 characters filling the colocation field: the public field takes 32.
    {ZylUtils::kKindExFactor, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ab", 0,
     "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", 0, 0},
};

TEST_F(ZylUtilsStatusTest, QueryStatusSplitsTheCodeByKindAndTranslatesTheResult) {
  for (const QueryStatusCase& c : kQueryStatusCases) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + c.code_text);
    // A fresh seam per case, so sizes() covers only this case's conversion.
    facade_test::ScopedPoolSeam seam;
    LowerStatus<wjp::RspQueryStatus> lower("no data");
    // 10000 must pass through as the public data_type unchanged.
    lower.status()->data_type = 10000;
    // A limit of 38 lets the 38-character case fill the colocation field without a NUL.
    std::memcpy(lower.status()->security_code, c.code_text, strnlen(c.code_text, 38));
    lower.status()->error_code = c.lower_code;

    zyl::RspQueryStatus* status = ZylUtils::ConvertStatus(lower.status(), c.kind);
    ASSERT_NE(status, nullptr);
    // One block of 269 bytes: the text starts 261 bytes in, then seven text bytes and a NUL.
    EXPECT_EQ(seam.sizes(), std::vector<uint64_t>{262 + 7});
    const int32_t error_code = status->error_code;
    const int16_t msg_len = status->msg_len;
    const uint16_t data_type = status->data_type;
    const uint8_t market = status->market;
    char* const error_msg = status->error_msg;
    EXPECT_EQ(error_code, c.public_code);
    EXPECT_EQ(data_type, 10000);
    EXPECT_EQ(market, c.market);
    EXPECT_EQ(std::string(status->security_code, strnlen(status->security_code, 32)), c.code);
    EXPECT_EQ(msg_len, 7);
    // The message sits directly after the fixed part inside the same block.
    EXPECT_EQ(error_msg, reinterpret_cast<char*>(status) + 261);
    EXPECT_STREQ(error_msg, "no data");
    // The block is handed back to the pool it came from.
    zyl::MemoryPool::DeleteMemory(status);
  }
}

TEST_F(ZylUtilsStatusTest, EmptyTextGivesTheFixedPartAndANul) {
  facade_test::ScopedPoolSeam seam;
  LowerStatus<wjp::RspQueryStatus> query("");
  LowerStatus<wjp::RspFactorStatus> factor("");
  LowerStatus<wjp::RspThirdInfoStatus> third("");
  LowerStatus<wjp::RspTaskStatus> task("");
  // A null error_msg must give an empty text, just as an empty text does.
  task.status()->error_msg = nullptr;  // no text at all reads as empty

  zyl::RspQueryStatus* q = ZylUtils::ConvertStatus(query.status(), ZylUtils::kKindCodeTable);
  zyl::RspFactorStatus* f = ZylUtils::ConvertStatus(factor.status());
  zyl::RspThirdInfoStatus* t = ZylUtils::ConvertStatus(third.status());
  zyl::RspTaskStatus* r = ZylUtils::ConvertStatus(task.status());
  ASSERT_TRUE(q != nullptr && f != nullptr && t != nullptr && r != nullptr);
  // Each block holds its fixed part and a NUL: 262 bytes for each query-like status (261 + 1) and
  // 25 for the task status (24 + 1).
  EXPECT_EQ(seam.sizes(), (std::vector<uint64_t>{262, 262, 262, 25}));
  char* const texts[] = {q->error_msg, f->error_msg, t->error_msg, r->error_msg};
  for (char* text : texts) EXPECT_STREQ(text, "");
  const uint16_t task_msg_len = r->msg_len;
  EXPECT_EQ(task_msg_len, 0);
  for (void* block : {static_cast<void*>(q), static_cast<void*>(f), static_cast<void*>(t),
                      static_cast<void*>(r)}) {
    zyl::MemoryPool::DeleteMemory(block);
  }
}

TEST_F(ZylUtilsStatusTest, FactorAndThirdInfoStatusesCarryTheirKeys) {
  LowerStatus<wjp::RspFactorStatus> factor("permission lost");
  std::strcpy(factor.status()->factor_type, "alpha");
  // A full 64-byte subtype with no terminator. The check below requires all 64 bytes to arrive.
  std::memset(factor.status()->factor_sub_type, 's', 64);  // full, no NUL
  std::strcpy(factor.status()->factor_name, "momentum");
  factor.status()->error_code = -94;

  zyl::RspFactorStatus* f = ZylUtils::ConvertStatus(factor.status());
  ASSERT_NE(f, nullptr);
  const int32_t factor_code = f->error_code;
  // Factor statuses translate their result code as well: -94 becomes -95.
  EXPECT_EQ(factor_code, -95);
  EXPECT_STREQ(f->factor_type, "alpha");
  EXPECT_EQ(std::string(f->factor_sub_type, 64), std::string(64, 's'));
  EXPECT_STREQ(f->factor_name, "momentum");
  EXPECT_STREQ(f->error_msg, "permission lost");
  zyl::MemoryPool::DeleteMemory(f);

  LowerStatus<wjp::RspThirdInfoStatus> third("bad function");
  // A negative 64-bit id must come out unchanged.
  third.status()->task_id = -1234567890123;
  third.status()->error_code = -89;
  zyl::RspThirdInfoStatus* t = ZylUtils::ConvertStatus(third.status());
  ASSERT_NE(t, nullptr);
  const int64_t task_id = t->task_id;
  const int32_t third_code = t->error_code;
  EXPECT_EQ(task_id, -1234567890123);
  // -89 becomes -77, the same result as the query case with -89.
  EXPECT_EQ(third_code, -77);
  EXPECT_STREQ(t->error_msg, "bad function");
  zyl::MemoryPool::DeleteMemory(t);
}

// State is copied as is. The result code goes through the replay table.
struct TaskStatusCase {
  int16_t state;
  int16_t lower_code;
  int16_t public_code;
};

// The replay table gives different results from the query table: -89 becomes -100 here but -77 for
// queries.
const TaskStatusCase kTaskStatusCases[] = {
    {1, -97, -83},  // timed out
    {0, 0, 0},     {2, -95, -85},
    {4, -90, -84}, {1, -89, -100},  // a replay code the table lacks is a failure, never success
};

TEST_F(ZylUtilsStatusTest, TaskStatusKeepsTheStateAndTranslatesThroughTheReplayTable) {
  for (const TaskStatusCase& c : kTaskStatusCases) {
    SCOPED_TRACE(c.lower_code);
    facade_test::ScopedPoolSeam seam;
    LowerStatus<wjp::RspTaskStatus> lower("Replay task is timeout");
    lower.status()->task_id = 121093015000001;
    lower.status()->status = c.state;
    // reserved must arrive as the public status_ext.
    lower.status()->reserved = 7;
    lower.status()->error_code = c.lower_code;

    zyl::RspTaskStatus* status = ZylUtils::ConvertStatus(lower.status());
    ASSERT_NE(status, nullptr);
    // 24 fixed bytes, 22 text bytes and a NUL make 47.
    EXPECT_EQ(seam.sizes(), std::vector<uint64_t>{25 + 22});
    const int64_t task_id = status->task_id;
    const uint16_t state = status->status, ext = status->status_ext, msg_len = status->msg_len;
    const int16_t error_code = status->error_code;
    char* const error_msg = status->error_msg;
    EXPECT_EQ(task_id, 121093015000001);
    EXPECT_EQ(state, static_cast<uint16_t>(c.state));
    EXPECT_EQ(ext, 7);
    EXPECT_EQ(error_code, c.public_code);
    EXPECT_EQ(msg_len, 22);
    // The task text starts 24 bytes into its block.
    EXPECT_EQ(error_msg, reinterpret_cast<char*>(status) + 24);
    EXPECT_STREQ(error_msg, "Replay task is timeout");
    zyl::MemoryPool::DeleteMemory(status);
  }
}

// A text longer than a signed 16-bit length can say is cut at 32767 bytes
// instead of wrapping negative; a length field shorter than the text bounds
// the read.
TEST_F(ZylUtilsStatusTest, TextLengthIsBoundedByItsFieldAndBySixteenBits) {
  facade_test::ScopedPoolSeam seam;
  // msg_len is set to 40000, which exceeds what a signed 16-bit length can hold.
  LowerStatus<wjp::RspQueryStatus> huge(std::string(40000, 'x'));
  zyl::RspQueryStatus* q = ZylUtils::ConvertStatus(huge.status(), ZylUtils::kKindKline);
  ASSERT_NE(q, nullptr);
  const int16_t q_len = q->msg_len;
  // Capped at 32767, and the text is cut to match, rather than wrapping negative.
  EXPECT_EQ(q_len, 32767);
  EXPECT_EQ(strlen(q->error_msg), 32767u);

  LowerStatus<wjp::RspTaskStatus> short_field("abcdef");
  // A length field shorter than the text: only 3 bytes may be read, followed by a NUL.
  short_field.status()->msg_len = 3;
  zyl::RspTaskStatus* t = ZylUtils::ConvertStatus(short_field.status());
  ASSERT_NE(t, nullptr);
  const uint16_t t_len = t->msg_len;
  EXPECT_EQ(t_len, 3);
  EXPECT_STREQ(t->error_msg, "abc");

  // 261 + 32767 + 1 bytes for the capped query text, and 24 + 3 + 1 for the shortened task text.
  EXPECT_EQ(seam.sizes(), (std::vector<uint64_t>{262 + 32767, 25 + 3}));
  zyl::MemoryPool::DeleteMemory(q);
  zyl::MemoryPool::DeleteMemory(t);
}

TEST_F(ZylUtilsStatusTest, NoBlockGivesNullAndOneErrorLine) {
  coloc_test::ScopedLogCapture log;
  // Every allocation is refused, so each ConvertStatus must return nullptr.
  facade_test::ScopedPoolSeam refuse(/*refuse=*/true);
  LowerStatus<wjp::RspQueryStatus> query("x");
  LowerStatus<wjp::RspFactorStatus> factor("x");
  LowerStatus<wjp::RspThirdInfoStatus> third("x");
  LowerStatus<wjp::RspTaskStatus> task("x");
  EXPECT_EQ(ZylUtils::ConvertStatus(query.status(), ZylUtils::kKindKline), nullptr);
  EXPECT_EQ(ZylUtils::ConvertStatus(factor.status()), nullptr);
  EXPECT_EQ(ZylUtils::ConvertStatus(third.status()), nullptr);
  EXPECT_EQ(ZylUtils::ConvertStatus(task.status()), nullptr);

  const std::vector<coloc_test::LogLine> lines = log.lines();
  ASSERT_EQ(lines.size(), 4u);
  // One code per status kind, in the order the conversions were called.
  const uint32_t codes[] = {345901, 345902, 345903, 345904};
  // The logged sizes are the blocks that were requested: 261 + 1 + 1 = 263 for the one-character
  // text of each query-like status, and 24 + 1 + 1 = 26 for the task status.
  const char* const texts[] = {"NewMemory failed, size = 263", "NewMemory failed, size = 263",
                               "NewMemory failed, size = 263", "NewMemory failed, size = 26"};
  for (size_t i = 0; i < lines.size(); ++i) {
    // Each line must also carry level 4, this module, this function and the fixed title.
    EXPECT_EQ(lines[i].level, 4u);
    EXPECT_EQ(lines[i].code, codes[i]);
    EXPECT_EQ(lines[i].module, "ZylUtils");
    EXPECT_EQ(lines[i].function, "ConvertStatus");
    EXPECT_EQ(lines[i].title, "ConvertStatus Error");
    EXPECT_EQ(lines[i].text, texts[i]);
  }
}

}  // namespace
