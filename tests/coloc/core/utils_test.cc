/*
 * Checks the static helpers of Utils: market and data-type names, channel-mode bit conversion,
 * factor-permission parsing, the bounded string copy, local-time texts and a steady millisecond
 * clock, then the ConvertReq family that turns wjp request structs into query requests and the
 * CopyData family that copies market-data records. Most tests run a table of cases through one
 * loop and tag each failure with the case. The record tests share one preparation: FillGarbage
 * fills every byte with nonzero noise, ShapeTexts writes a short, full or empty text into each
 * listed text field, and ExpectedRecord derives from that same source the bytes the copy must
 * produce.
 */
#include "coloc/core/utils.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using ozm::wjp::Utils;
namespace query = ozm::modules::query;

using Permissions = std::map<std::string, std::set<std::string>>;

// ---------------------------------------------------------------------------
// Names, channel modes, factor permissions, bounded copy, clocks
// ---------------------------------------------------------------------------

TEST(UtilsTest, NamesMarketsAndDataTypeFlags) {
  // Each case stores the value the call already returned, so every call runs while the array is
  // built and the loop only compares; `what` names the case in a failure.
  struct Case {
    const char* what;
    std::string got;
    std::string expected;
  };
  // Named markets are 0, 2 to 7, 101 to 103 and 201, while 1, 8 and 255 give the empty string. For
  // sub-type flags each named bit appends its name followed by '|', so 0x82 yields two names, each
  // with a trailing bar. Bits with no name add nothing, and all bits set lists every name in the
  // fixed order shown in the last case.
  const Case cases[] = {
      {"market 0", Utils::ConvertToMarketType(0), "NONE"},
      {"market 1", Utils::ConvertToMarketType(1), ""},
      {"market 2", Utils::ConvertToMarketType(2), "NEEQ"},
      {"market 3", Utils::ConvertToMarketType(3), "SHFE"},
      {"market 4", Utils::ConvertToMarketType(4), "CFFEX"},
      {"market 5", Utils::ConvertToMarketType(5), "DCE"},
      {"market 6", Utils::ConvertToMarketType(6), "CZCE"},
      {"market 7", Utils::ConvertToMarketType(7), "INE"},
      {"market 8", Utils::ConvertToMarketType(8), ""},
      {"market 101", Utils::ConvertToMarketType(101), "SSE"},
      {"market 102", Utils::ConvertToMarketType(102), "SZSE"},
      {"market 103", Utils::ConvertToMarketType(103), "HKEx"},
      {"market 201", Utils::ConvertToMarketType(201), "BK"},
      {"market 255", Utils::ConvertToMarketType(255), ""},
      {"no flag", Utils::ConvertSubTypeToStr(0), ""},
      {"unnamed bits only", Utils::ConvertSubTypeToStr(0x1 | 0x100 | 0x200 | 0x400 | 0x2000), ""},
      {"1-minute and derived", Utils::ConvertSubTypeToStr(0x82), "k1MinKline|kSnapshotDerive|"},
      {"3- and 10-minute", Utils::ConvertSubTypeToStr(0x1800), "k3MinKline|k10MinKline|"},
      {"every bit, names in table order", Utils::ConvertSubTypeToStr(~uint64_t{0}),
       "k1MinKline|k5MinKline|k15MinKline|k30MinKline|k60MinKline|k120MinKline|k3MinKline|"
       "k10MinKline|kSnapshotDerive|"},
  };
  // The streamed `what` names the failing case, since EXPECT_EQ alone would print only the two
  // strings.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

TEST(UtilsTest, ConvertsConfigurationChannelBitsToUmsLogonBits) {
  // Each of the configuration bits 33, 35 and 36 maps to one result bit: 0x20000, 0x80000 and
  // 0x100000. Set bits combine by OR, so all three give 0x1A0000.
  constexpr uint64_t kPush = uint64_t{1} << 33;
  constexpr uint64_t kQuery = uint64_t{1} << 35;
  constexpr uint64_t kReplay = uint64_t{1} << 36;
  struct Case {
    uint64_t channel_mode;
    uint64_t expected;
  };
  const Case cases[] = {
      {0, 0},
      {kPush, 0x20000},
      {kQuery, 0x80000},
      {kReplay, 0x100000},
      {kPush | kQuery | kReplay, 0x20000 | 0x80000 | 0x100000},
      {kQuery | kReplay, 0x80000 | 0x100000},
      // Neighbouring bits and the UMS bits themselves name no channel.
      {(uint64_t{1} << 32) | (uint64_t{1} << 34) | (uint64_t{1} << 37) | 0x1A0000, 0},
  };
  for (const Case& c : cases) {
    // Starting from a nonzero value catches an OR into the output, because the zero-input case
    // would then read back 0xDEADBEEF instead of 0.
    uint64_t result = 0xDEADBEEF;  // overwritten, not ORed into
    Utils::ConvertChannelMode(c.channel_mode, result);
    // std::hex prints the channel mode in hex, which makes the set bit positions readable in a
    // failure.
    EXPECT_EQ(result, c.expected) << std::hex << c.channel_mode;
  }
}

TEST(UtilsTest, ModeNamesAreAppendedInFixedOrder) {
  // The list starts non-empty to show that the call appends and keeps what is there. The two names
  // come out in the order the function fixes, TCP then RTCP.
  std::vector<std::string> names = {"kept"};
  Utils::GetModeNameListFromChannelMode((uint64_t{1} << 36) | (uint64_t{1} << 33), names);
  EXPECT_EQ(names, (std::vector<std::string>{"kept", "TCP", "RTCP"}));
}

TEST(UtilsTest, SplitsFactorPermissionGroups) {
  struct Case {
    const char* text;
    Permissions before;
    Permissions expected;
  };
  // Groups are split on '|'; each group is a name, a '{', and ';'-separated names up to the last
  // character. A repeated group name replaces the earlier set, so a{x}|a{y} keeps only y. An empty
  // list gives a set holding one empty string, and duplicate names collapse because the value is a
  // std::set.
  const Case cases[] = {
      {"value{pe;pb}|growth{g1}", {}, {{"value", {"pe", "pb"}}, {"growth", {"g1"}}}},
      {"a{x}|a{y}", {}, {{"a", {"y"}}}},
      {"value{}", {}, {{"value", {""}}}},
      {"value{pe;;pe}", {}, {{"value", {"pe", ""}}}},
      // The last character is taken as the closing brace whatever it is.
      {"value{pe;pb", {}, {{"value", {"pe", "p"}}}},
      // A group without '{' carries no names and is skipped, neighbours still count.
      {"value|growth{g1}", {}, {{"growth", {"g1"}}}},
      {"value{", {}, {}},
      {"", {}, {}},
      {"a{x}||b{y}|", {}, {{"a", {"x"}}, {"b", {"y"}}}},
      // Only the text between the first and a second '{' holds names.
      {"a{x{y}", {}, {{"a", {"x"}}}},
      {"a{x}", {{"old", {"o"}}, {"a", {"z", "w"}}}, {{"old", {"o"}}, {"a", {"x"}}}},
  };
  for (const Case& c : cases) {
    // Each case starts from its own copy of `before`, so the last case can show that an existing
    // key is replaced while an unrelated key stays.
    Permissions permissions = c.before;
    Utils::SplitFactorPermission(c.text, permissions);
    EXPECT_EQ(permissions, c.expected) << "'" << c.text << "'";
  }
}

TEST(UtilsTest, SetValueCopiesAtMostNBytesAndStopsAfterTheTerminator) {
  struct Case {
    uint64_t n;
    std::string expected;  // the 10 destination bytes afterwards
  };
  // The number of bytes written is min(n, length + 1). For the six-letter source, n=4 writes 4
  // bytes, and n=7 and n=10 both write 7: the letters and their NUL.
  const Case cases[] = {
      {0, std::string("##########")},
      {4, std::string("abcd######")},
      {6, std::string("abcdef####")},  // n equal to the length: no terminator
      {7, std::string("abcdef\0###", 10)},
      {10, std::string("abcdef\0###", 10)},  // nothing written behind the NUL
  };
  for (const Case& c : cases) {
    char dst[10];
    // Filling with '#' before every call makes each byte the copy did not reach visible in the
    // comparison.
    std::memset(dst, '#', sizeof(dst));
    Utils::SetValue(dst, "abcdef", c.n);
    EXPECT_EQ(std::string(dst, sizeof(dst)), c.expected) << "n=" << c.n;
  }
}

// True when `text` has the shape of `pattern`, where '9' stands for any digit.
bool MatchesShape(const std::string& text, const std::string& pattern) {
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    // A '9' in the pattern accepts only a digit, and every other pattern character must appear
    // literally, so the '-', ':', ' ' and '.' separators are checked exactly.
    if (pattern[i] == '9' ? !digit : text[i] != pattern[i]) return false;
  }
  return true;
}

int Number(const std::string& text, size_t pos, size_t len) {
  // std::stoi throws on text without a leading number, which is why the shape is asserted before
  // any Number call.
  return std::stoi(text.substr(pos, len));
}

TEST(UtilsTest, LocalTimeAndDateTextsAreWellFormed) {
  // The time is read between two date reads, so its date part must equal one of them.
  const std::string date_before = Utils::get_string_local_date();
  const std::string time = Utils::get_string_local_time();
  const std::string date_after = Utils::get_string_local_date();

  // ASSERT ends the test on a wrong shape, because the Number calls below read fixed positions:
  // month at 5, day at 8, hour at 11, minute at 14 and second at 17.
  ASSERT_TRUE(MatchesShape(time, "9999-99-99 99:99:99.999999")) << time;
  ASSERT_TRUE(MatchesShape(date_before, "9999-99-99")) << date_before;
  EXPECT_GE(Number(time, 5, 2), 1);
  EXPECT_LE(Number(time, 5, 2), 12);
  EXPECT_GE(Number(time, 8, 2), 1);
  EXPECT_LE(Number(time, 8, 2), 31);
  EXPECT_LE(Number(time, 11, 2), 23);
  EXPECT_LE(Number(time, 14, 2), 59);
  EXPECT_LE(Number(time, 17, 2), 60);  // a leap second
  // A midnight between the calls moves the date once.
  EXPECT_TRUE(time.substr(0, 10) == date_before || time.substr(0, 10) == date_after)
      << time << " vs " << date_before << " / " << date_after;
}

TEST(UtilsTest, MillisecondsComeFromTheSteadyClock) {
  // GetMilliseconds must fall between two steady-clock readings in milliseconds. A different clock
  // or unit would land outside that interval unless its epoch and scale happened to match.
  const auto steady_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  const int64_t before = steady_ms();
  const int64_t got = Utils::GetMilliseconds();
  const int64_t after = steady_ms();
  EXPECT_LE(before, got);
  EXPECT_LE(got, after);
}

// ---------------------------------------------------------------------------
// Request conversion
// ---------------------------------------------------------------------------

// Writes `text` into a fixed-width field (cut at the width, NUL behind when it
// fits) and fills the rest of the field with garbage that must not travel.
template <size_t N>
void PutText(char (&field)[N], const std::string& text) {
  std::memset(field, 'Z', N);
  // A text as long as the field or longer makes len equal N, so no NUL is written and the field
  // holds text without a terminator. A shorter text gets one NUL and then 'Z' garbage: "ab" in a
  // 4-byte field becomes 'a', 'b', NUL, 'Z'.
  const size_t len = std::min(text.size(), N);
  std::memcpy(field, text.data(), len);
  if (len < N) field[len] = '\0';
}

template <size_t N>
std::string FieldBytes(const char (&field)[N]) {
  // The whole fixed field is returned, bytes behind a NUL included, so the comparison sees
  // everything the conversion wrote.
  return std::string(field, N);
}

// What a bounded copy of `text`, read from a source field `src_width` wide,
// leaves in a destination field `dst_width` wide.
std::string BoundedCopy(const std::string& text, size_t src_width, size_t dst_width) {
  // At most min(src_width, dst_width) characters survive and the rest of the destination is zero.
  // A 20-character text from a 32-wide source into a 16-wide field keeps 16 characters and no NUL,
  // while a 6-character text keeps 6 followed by ten zeros.
  std::string bytes = text.substr(0, std::min(src_width, dst_width));
  bytes.resize(dst_width, '\0');
  return bytes;
}

// Copies a packed field out: the test macros would bind a reference to it.
template <typename T>
T Val(T value) {
  return value;
}

template <typename Request>
uint64_t TrailingTaskId(const Request& req) {
  // Reads the last eight bytes of the struct, so each converted request is expected to hold its
  // 64-bit task id at the very end with nothing behind it. memcpy avoids an unaligned read.
  uint64_t value = 0;
  std::memcpy(&value, reinterpret_cast<const char*>(&req) + sizeof(Request) - sizeof(value),
              sizeof(value));
  return value;
}

TEST(UtilsTest, ConvertReqCopiesTextsBoundedAndCarriesEveryField) {
  // Lengths sit on and around the field widths used below: 16 for the K-line code, 32 for the wjp
  // source code fields, 38 for the code request and 64 for the factor fields.
  const std::string code_cases[] = {
      "",
      "600000",
      std::string(15, 'a'),
      std::string(16, 'b'),  // fills the K-line code
      std::string(20, 'c'),  // cut to 16 in the K-line code
      std::string(32, 'd'),  // source field full, no terminator
      std::string(38, 'e'),
      std::string(64, 'f'),
      std::string(70, 'g'),
  };
  // Every byte of the task id differs, so a shifted or byte-swapped copy fails the comparison.
  const uint64_t task_id = 0xFEDCBA9876543210ULL;
  for (const std::string& text : code_cases) {
    SCOPED_TRACE("text of " + std::to_string(text.size()) + " characters");

    const query::ReqQueryCodeDefualt code_req = Utils::ConvertReq(task_id, text.c_str());
    // The char* overload reads the whole C string, so the source width given to BoundedCopy is the
    // text length and only the 38-byte field cuts it.
    EXPECT_EQ(FieldBytes(code_req.security_code), BoundedCopy(text, text.size(), 38));
    EXPECT_EQ(TrailingTaskId(code_req), task_id);

    // Each wjp input is zero-initialised and then filled field by field with distinct values, so a
    // field copied into the wrong place shows.
    ozm::wjp::ReqKline kline{};
    PutText(kline.security_code, text);
    kline.market = 101;
    kline.cq_flag = 2;
    kline.kline_param1 = -2;
    kline.kline_param2 = 20240105;
    kline.cyc_type = 7;
    kline.kline_param3 = 0x7FFFFFFF;
    kline.auto_complete = 1;
    kline.begin_date = 20240101;
    kline.end_date = 20240131;
    kline.begin_time = 930;
    kline.end_time = 150000000;
    // The conversion carries kline_param1 into cq_date, kline_param2 into qj_flag and kline_param3
    // into cyc_param. The -2 in kline_param1 reappears as 0xFFFFFFFE in the unsigned cq_date.
    const query::ReqKline kline_out = Utils::ConvertReq(kline, task_id);
    // The source code field is 32 wide and the destination 16, so the 20-character text arrives
    // cut to 16 characters with no terminator.
    EXPECT_EQ(FieldBytes(kline_out.security_code), BoundedCopy(text, 32, 16));
    EXPECT_EQ(Val(kline_out.market), 101);
    EXPECT_EQ(Val(kline_out.cq_flag), 2);
    EXPECT_EQ(Val(kline_out.cq_date), 0xFFFFFFFEu);
    EXPECT_EQ(Val(kline_out.qj_flag), 20240105u);
    EXPECT_EQ(Val(kline_out.cyc_type), 7);
    EXPECT_EQ(Val(kline_out.cyc_param), 0x7FFFFFFFu);
    EXPECT_EQ(Val(kline_out.auto_complete), 1);
    EXPECT_EQ(Val(kline_out.begin_date), 20240101u);
    EXPECT_EQ(Val(kline_out.end_date), 20240131u);
    EXPECT_EQ(Val(kline_out.begin_time), 930u);
    EXPECT_EQ(Val(kline_out.end_time), 150000000u);
    EXPECT_EQ(TrailingTaskId(kline_out), task_id);

    ozm::wjp::ReqQueryDefault query_default{};
    PutText(query_default.security_code, text);
    query_default.market = 102;
    query_default.date = 20240102;
    query_default.begin_time = 93000000;
    query_default.end_time = 0x80000001u;  // carried bit for bit into the signed field
    const query::ReqQueryDefault query_default_out = Utils::ConvertReq(query_default, task_id);
    EXPECT_EQ(FieldBytes(query_default_out.security_code), BoundedCopy(text, 32, 32));
    EXPECT_EQ(Val(query_default_out.market), 102);
    EXPECT_EQ(Val(query_default_out.date), 20240102);
    EXPECT_EQ(Val(query_default_out.begin_time), 93000000);
    // The cast compares bits, since 0x80000001 lies outside the range of a signed 32-bit value.
    EXPECT_EQ(static_cast<uint32_t>(Val(query_default_out.end_time)), 0x80000001u);
    EXPECT_EQ(TrailingTaskId(query_default_out), task_id);

    ozm::wjp::ReqDefault req_default{};
    PutText(req_default.security_code, text);
    req_default.market = 3;
    req_default.ext_type = 0xBEEF;
    req_default.date = 20240103;
    req_default.begin_time = 0x80000002u;
    req_default.end_time = 113000000;
    const query::ReqDefault req_default_out = Utils::ConvertReq(req_default, task_id);
    EXPECT_EQ(FieldBytes(req_default_out.security_code), BoundedCopy(text, 32, 32));
    EXPECT_EQ(Val(req_default_out.market), 3);
    // ext_type is carried into future_arg.
    EXPECT_EQ(Val(req_default_out.future_arg), 0xBEEF);
    EXPECT_EQ(Val(req_default_out.date), 20240103);
    EXPECT_EQ(static_cast<uint32_t>(Val(req_default_out.begin_time)), 0x80000002u);
    EXPECT_EQ(Val(req_default_out.end_time), 113000000);
    EXPECT_EQ(TrailingTaskId(req_default_out), task_id);

    // Each factor text gets its own first letter so that swapped fields show.
    ozm::wjp::ReqQueryFactor factor{};
    // The prefix letter makes each text one character longer, so the 64-character case becomes 65
    // and is cut by the 64-byte field.
    PutText(factor.factor_type, "T" + text);
    PutText(factor.factor_sub_type, "S" + text);
    PutText(factor.factor_name, "N" + text);
    PutText(factor.ext_text1, "1" + text);
    PutText(factor.ext_text2, "2" + text);
    factor.begin_date = 20240104;
    factor.end_date = 20240105;
    factor.begin_time = 91500000;
    factor.end_time = 145959999;
    const query::ReqQueryFactor factor_out = Utils::ConvertReq(factor, task_id);
    // Source and destination factor fields are both 64 wide, so only the field width cuts a text.
    // ext_text1 and ext_text2 arrive in factor_ext1 and factor_ext2.
    EXPECT_EQ(FieldBytes(factor_out.factor_type), BoundedCopy("T" + text, 64, 64));
    EXPECT_EQ(FieldBytes(factor_out.factor_sub_type), BoundedCopy("S" + text, 64, 64));
    EXPECT_EQ(FieldBytes(factor_out.factor_name), BoundedCopy("N" + text, 64, 64));
    EXPECT_EQ(FieldBytes(factor_out.factor_ext1), BoundedCopy("1" + text, 64, 64));
    EXPECT_EQ(FieldBytes(factor_out.factor_ext2), BoundedCopy("2" + text, 64, 64));
    EXPECT_EQ(Val(factor_out.begin_date), 20240104u);
    EXPECT_EQ(Val(factor_out.end_date), 20240105u);
    EXPECT_EQ(Val(factor_out.begin_time), 91500000u);
    EXPECT_EQ(Val(factor_out.end_time), 145959999u);
    EXPECT_EQ(TrailingTaskId(factor_out), task_id);
  }
}

TEST(UtilsTest, ConvertReqTakesANullCodeAsEmpty) {
  // A null code yields an all-zero 38-byte code, as an empty string would, and the task id is
  // still set.
  const query::ReqQueryCodeDefualt out = Utils::ConvertReq(7, nullptr);
  EXPECT_EQ(FieldBytes(out.security_code), std::string(38, '\0'));
  EXPECT_EQ(Val(out.task_id), 7u);
}

// ---------------------------------------------------------------------------
// Record copies
// ---------------------------------------------------------------------------

struct TextField {
  // Locates one text member inside a record by byte offset and width, so the generic helpers can
  // shape and check texts of any record type.
  size_t offset;
  size_t width;
};
// offsetof and sizeof on the member give both numbers at compile time, so a change in a record's
// layout carries into the tables below.
#define TEXT_FIELD(Record, field) \
  TextField { offsetof(Record, field), sizeof(Record::field) }

// How the text fields of a source row are filled; every byte not named here,
// the bytes behind a text's NUL included, is garbage.
enum class TextShape { kShort, kFull, kEmpty };
// kShapes[i] is the shape of row i, so the three rows cover a short text, a text filling its field
// with no NUL, and an empty text.
constexpr TextShape kShapes[] = {TextShape::kShort, TextShape::kFull, TextShape::kEmpty};
constexpr uint32_t kRows = 3;  // one row per shape

// Deterministic garbage without zero bytes, so a full text has no terminator.
void FillGarbage(unsigned char* bytes, size_t size, uint32_t seed) {
  // The seed is spread by a multiplication before the loop, so seeds 1, 2 and 3 give different
  // rows. Each byte is 1 + (state >> 24) % 255, which lies in 1 to 255, so a text left in kFull
  // shape has no zero anywhere in its field.
  uint32_t state = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1664525u + 1013904223u;
    bytes[i] = static_cast<unsigned char>(1 + (state >> 24) % 255);
  }
}

void ShapeTexts(unsigned char* record, const std::vector<TextField>& texts, TextShape shape) {
  for (const TextField& text : texts) {
    // kShort writes three bytes, 'A', 'B' and the NUL, and leaves garbage behind them. kEmpty
    // writes only a NUL at the first byte. kFull leaves the garbage, which then counts as a
    // full-width text.
    if (shape == TextShape::kShort) std::memcpy(record + text.offset, "AB", 3);
    if (shape == TextShape::kEmpty) record[text.offset] = 0;
  }
}

// The record expected in the destination for a source record of `shape`:
// numeric and flag bytes unchanged, texts up to the NUL and zeros behind.
std::vector<unsigned char> ExpectedRecord(const unsigned char* source, size_t size,
                                          const std::vector<TextField>& texts, TextShape shape) {
  // Starting from the source bytes means every non-text byte must match exactly. Each text field
  // is zeroed and kShort puts "AB" back, so a 32-wide field becomes 'A', 'B' and thirty zeros. A
  // kFull text stays exactly as the source holds it.
  std::vector<unsigned char> expected(source, source + size);
  for (const TextField& text : texts) {
    if (shape == TextShape::kFull) continue;
    std::memset(expected.data() + text.offset, 0, text.width);
    if (shape == TextShape::kShort) std::memcpy(expected.data() + text.offset, "AB", 2);
  }
  return expected;
}

std::vector<unsigned char> Bytes(const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  return std::vector<unsigned char>(bytes, bytes + size);
}

template <typename Record>
void CheckRecordCopy(const std::vector<TextField>& texts) {
  // Records live on the stack, and their contents come only from FillGarbage and ShapeTexts.
  Record src[kRows];
  Record dst[kRows + 1];  // the last row must stay untouched
  for (uint32_t i = 0; i < kRows; ++i) {
    auto* row = reinterpret_cast<unsigned char*>(&src[i]);
    FillGarbage(row, sizeof(Record), i + 1);
    ShapeTexts(row, texts, kShapes[i]);
  }
  // 0xEE marks destination bytes that were never written. The source snapshot lets the test show
  // that CopyData leaves its input unchanged.
  std::memset(dst, 0xEE, sizeof(dst));
  const std::vector<unsigned char> src_before = Bytes(src, sizeof(src));

  // A count of zero must write nothing. With null pointers and count zero, the call must not
  // dereference either pointer.
  Utils::CopyData(src, dst, 0);
  Utils::CopyData(static_cast<const Record*>(nullptr), static_cast<Record*>(nullptr), 0);
  EXPECT_EQ(Bytes(dst, sizeof(dst)), std::vector<unsigned char>(sizeof(dst), 0xEE))
      << "count 0 wrote to the destination";

  Utils::CopyData(src, dst, kRows);
  // The source must match its snapshot even though the destination's text tails were zeroed.
  EXPECT_EQ(Bytes(src, sizeof(src)), src_before);
  for (uint32_t i = 0; i < kRows; ++i) {
    EXPECT_EQ(Bytes(&dst[i], sizeof(Record)),
              ExpectedRecord(reinterpret_cast<const unsigned char*>(&src[i]), sizeof(Record), texts,
                             kShapes[i]))
        << "row " << i;
  }
  // The extra row still holding 0xEE shows that the copy stops after count rows.
  EXPECT_EQ(Bytes(&dst[kRows], sizeof(Record)), std::vector<unsigned char>(sizeof(Record), 0xEE));
}

// Pairs a record type's checker, instantiated as a plain function pointer, with that type's text
// fields, so one table can drive records of different types.
struct RecordKind {
  const char* name;
  void (*check)(const std::vector<TextField>&);
  std::vector<TextField> texts;
};

using ozm::wjp::MDCodeTable;
using ozm::wjp::MDExFactorTable;
using ozm::wjp::MDOrderQueue;
using ozm::wjp::MDQueryFutureSnapshot;
using ozm::wjp::MDQueryHKTSnapshot;
using ozm::wjp::MDQueryIndexSnapshot;
using ozm::wjp::MDQueryKline;
using ozm::wjp::MDQueryOptionSnapshot;
using ozm::wjp::MDQuerySnapshot;
using ozm::wjp::MDStockInfo;
using ozm::wjp::MDTickExecution;
using ozm::wjp::MDTickOrder;

// The four snapshot kinds that use this helper share these two text members; the future snapshot
// lists only security_code.
template <typename Snapshot>
std::vector<TextField> SnapshotTexts() {
  return {TEXT_FIELD(Snapshot, security_code), TEXT_FIELD(Snapshot, trading_phase_code)};
}

TEST(UtilsTest, CopyDataZeroesBehindTextsAndKeepsEveryOtherByte) {
  // For each record type CopyData must zero every byte behind a text's NUL in the listed members
  // and copy all other bytes unchanged, padding and unused bytes included. Members such as
  // total_volume_trade in MDQueryKline are checked as text fields here.
  const RecordKind kinds[] = {
      {"MDTickOrder",
       CheckRecordCopy<MDTickOrder>,
       {TEXT_FIELD(MDTickOrder, security_code), TEXT_FIELD(MDTickOrder, md_stream_id),
        TEXT_FIELD(MDTickOrder, product_status)}},
      {"MDQueryKline",
       CheckRecordCopy<MDQueryKline>,
       {TEXT_FIELD(MDQueryKline, security_code), TEXT_FIELD(MDQueryKline, total_volume_trade),
        TEXT_FIELD(MDQueryKline, total_value_trade)}},
      {"MDQuerySnapshot", CheckRecordCopy<MDQuerySnapshot>, SnapshotTexts<MDQuerySnapshot>()},
      {"MDQueryIndexSnapshot", CheckRecordCopy<MDQueryIndexSnapshot>,
       SnapshotTexts<MDQueryIndexSnapshot>()},
      {"MDQueryHKTSnapshot", CheckRecordCopy<MDQueryHKTSnapshot>,
       SnapshotTexts<MDQueryHKTSnapshot>()},
      {"MDQueryOptionSnapshot", CheckRecordCopy<MDQueryOptionSnapshot>,
       SnapshotTexts<MDQueryOptionSnapshot>()},
      {"MDQueryFutureSnapshot",
       CheckRecordCopy<MDQueryFutureSnapshot>,
       {TEXT_FIELD(MDQueryFutureSnapshot, security_code)}},
      {"MDTickExecution",
       CheckRecordCopy<MDTickExecution>,
       {TEXT_FIELD(MDTickExecution, security_code), TEXT_FIELD(MDTickExecution, md_stream_id)}},
      {"MDOrderQueue",
       CheckRecordCopy<MDOrderQueue>,
       {TEXT_FIELD(MDOrderQueue, security_code), TEXT_FIELD(MDOrderQueue, md_stream_id)}},
      {"MDCodeTable",
       CheckRecordCopy<MDCodeTable>,
       {TEXT_FIELD(MDCodeTable, security_code), TEXT_FIELD(MDCodeTable, symbol),
        TEXT_FIELD(MDCodeTable, english_name), TEXT_FIELD(MDCodeTable, security_type),
        TEXT_FIELD(MDCodeTable, currency)}},
      {"MDStockInfo",
       CheckRecordCopy<MDStockInfo>,
       {TEXT_FIELD(MDStockInfo, security_code), TEXT_FIELD(MDStockInfo, symbol),
        TEXT_FIELD(MDStockInfo, security_type), TEXT_FIELD(MDStockInfo, currency),
        TEXT_FIELD(MDStockInfo, security_status)}},
      // The long double slots hold garbage in their six unused bytes too.
      {"MDExFactorTable",
       CheckRecordCopy<MDExFactorTable>,
       {TEXT_FIELD(MDExFactorTable, inner_code), TEXT_FIELD(MDExFactorTable, security_code)}},
  };
  for (const RecordKind& kind : kinds) {
    // SCOPED_TRACE adds the record name to every failure raised inside the checker.
    SCOPED_TRACE(kind.name);
    kind.check(kind.texts);
  }
}

TEST(UtilsTest, SnapshotUnionCopyUsesTheGivenKindAndIgnoresOthers) {
  struct Case {
    uint16_t kind;
    size_t record_size;
    std::vector<TextField> texts;
  };
  // Kinds 1 to 5 select the record type held in the union's payload. Each case gives that type's
  // size and texts, so the payload can be checked like a plain record.
  const Case cases[] = {
      {1, sizeof(MDQuerySnapshot), SnapshotTexts<MDQuerySnapshot>()},
      {2, sizeof(MDQueryIndexSnapshot), SnapshotTexts<MDQueryIndexSnapshot>()},
      {3, sizeof(MDQueryHKTSnapshot), SnapshotTexts<MDQueryHKTSnapshot>()},
      {4, sizeof(MDQueryOptionSnapshot), SnapshotTexts<MDQueryOptionSnapshot>()},
      {5, sizeof(MDQueryFutureSnapshot), {TEXT_FIELD(MDQueryFutureSnapshot, security_code)}},
  };
  // Text offsets of the inner record are added to this payload offset to reach the same bytes
  // inside a union row.
  constexpr size_t kPayload = offsetof(query::SnapshotQueryUnion, data);

  // Source rows claim a kind of their own, which must not be read.
  query::SnapshotQueryUnion src[kRows];
  // The whole union row, kind field included, gets garbage, then the texts are shaped inside the
  // payload. Setting kind to 0x7777, a value no case uses, shows that the copy takes its kind from
  // the argument.
  const auto prepare_source = [&](const std::vector<TextField>& texts) {
    for (uint32_t i = 0; i < kRows; ++i) {
      auto* row = reinterpret_cast<unsigned char*>(&src[i]);
      FillGarbage(row, sizeof(src[i]), 10 + i);
      ShapeTexts(row + kPayload, texts, kShapes[i]);
      src[i].kind = 0x7777;
    }
  };

  for (const Case& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind));
    prepare_source(c.texts);
    ozm::wjp::SnapshotQueryUnion dst[kRows + 1];
    std::memset(dst, 0xEE, sizeof(dst));
    // With count zero nothing in the destination changes, the kind fields included.
    Utils::CopyData(src, dst, 0, c.kind);
    EXPECT_EQ(Bytes(dst, sizeof(dst)), std::vector<unsigned char>(sizeof(dst), 0xEE));

    Utils::CopyData(src, dst, kRows, c.kind);
    for (uint32_t i = 0; i < kRows; ++i) {
      const auto* from = reinterpret_cast<const unsigned char*>(&src[i]) + kPayload;
      const auto* to = reinterpret_cast<const unsigned char*>(&dst[i]) + kPayload;
      // Each copied row carries the kind that was passed in, not the source's 0x7777.
      EXPECT_EQ(Val(dst[i].kind), c.kind) << "row " << i;
      EXPECT_EQ(Bytes(to, c.record_size), ExpectedRecord(from, c.record_size, c.texts, kShapes[i]))
          << "row " << i;
      // Payload bytes behind the selected record stay 0xEE, so the copy moves only that record's
      // size and not the whole payload.
      const size_t rest = sizeof(dst[i].data) - c.record_size;
      EXPECT_EQ(Bytes(to + c.record_size, rest), std::vector<unsigned char>(rest, 0xEE))
          << "payload behind the record, row " << i;
    }
    EXPECT_EQ(Bytes(&dst[kRows], sizeof(dst[kRows])),
              std::vector<unsigned char>(sizeof(dst[kRows]), 0xEE));
  }

  prepare_source(SnapshotTexts<MDQuerySnapshot>());
  // Kinds 0, 6 and 0xFFFF fall outside 1 to 5, and for them the call must write nothing at all,
  // not even the kind field.
  for (const uint16_t kind : {uint16_t{0}, uint16_t{6}, uint16_t{0xFFFF}}) {
    ozm::wjp::SnapshotQueryUnion dst[kRows];
    std::memset(dst, 0xEE, sizeof(dst));
    Utils::CopyData(src, dst, kRows, kind);
    EXPECT_EQ(Bytes(dst, sizeof(dst)), std::vector<unsigned char>(sizeof(dst), 0xEE))
        << "kind " << kind;
  }
}

}  // namespace
