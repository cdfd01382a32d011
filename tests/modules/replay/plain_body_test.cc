/*
 * Checks that the one-pass plain-body scanner and the full document parse lead
 * ReplayRowDecoders::DoHandleReplayBody to the same outcome. Helpers build comma-joined rows, and
 * ReplayPeer wraps them into whole answer bodies. Decode runs the decoder on one body, copies out
 * the records, frees them through MemoryPool and renders every captured log line. The first test
 * decodes each case twice, with plain reading allowed and refused, and compares the two outcomes
 * field by field. The second checks that the scanner's views point into the body itself and that a
 * truncated body is refused. MemoryPool::Init must run before decoding, since the returned records
 * are pool memory.
 */
#include "modules/replay/plain_body.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "coloc/core/log_capture.h"
#include "modules/replay/memory_pool.h"
#include "modules/replay/replay_row_decoders.h"
#include "ozm/modules/replay/replay_records.h"
#include "sim/replay_peer.h"

namespace {

using namespace ozm::modules::replay;
using sim::ReplayPeer;

std::string Row(std::vector<std::string> fields) {
  std::string row;
  // Fields are joined with a comma before every field but the first, so {"a","b"} gives "a,b"; an
  // empty vector and {""} both give "".
  for (size_t i = 0; i < fields.size(); ++i) row += (i ? "," : "") + fields[i];
  return row;
}

// A row of `n` fields: field i holds `fill` (or i when empty), the first the
// code.
std::string Numbered(size_t n, const std::string& code, const std::string& fill = "") {
  std::vector<std::string> f;
  // With no fill, field i reads 100+i, so Numbered(3, "x") gives "x,101,102". With fill "," each
  // field is itself a comma, so the row splits into many more fields, all empty.
  for (size_t i = 0; i < n; ++i) f.push_back(fill.empty() ? std::to_string(100 + i) : fill);
  // The guard keeps n == 0 from indexing an empty vector; that case yields an empty row.
  if (n > 0) f[0] = code;
  return Row(f);
}

std::string Stock(const std::string& ladder, const std::string& number = "7") {
  // Every one of the 28 fields starts as `number`, so the number cases can put one value in all
  // numeric fields at once, while the ladder goes only into fields 9 and 12.
  std::vector<std::string> f(28, number);
  f[0] = "600000.sh";
  f[2] = "T111";
  f[9] = ladder;
  f[12] = ladder;
  return Row(f);
}

// The whole literal, NUL bytes included.
template <size_t N>
std::string WithNul(const char (&text)[N]) {
  // N - 1 drops only the literal's terminating NUL and keeps embedded ones; building from a plain
  // const char* would stop at the first NUL and lose the rest of the body.
  return std::string(text, N - 1);
}

// Gives Decode the size of one record for the packet's data type, so it knows how many bytes to
// copy. Any type not listed is sized as a kline record.
size_t RecordSize(uint16_t data_type) {
  switch (data_type) {
    case kReplayStockSnapshot:
      return sizeof(MDReplaySnapshot);
    case kReplayIndexSnapshot:
      return sizeof(MDReplayIndexSnapshot);
    case kReplayHKTSnapshot:
      return sizeof(MDReplayHKTSnapshot);
    case kReplayOptionSnapshot:
      return sizeof(MDReplayOptionSnapshot);
    case kReplayTickExecution:
      return sizeof(MDReplayTickExecution);
    default:
      return sizeof(MDReplayKline);
  }
}

// One decode reduced to plain values, so the two paths can be compared with EXPECT_EQ after the
// records have been freed.
struct Outcome {
  int result = 0;
  uint32_t count = 0;
  uint16_t data_type = 0;
  bool records = false;
  std::string bytes;
  std::vector<std::string> logs;
};

Outcome Decode(const std::string& body, uint16_t type, uint8_t auto_complete, bool plain_allowed) {
  // The capture lives only for this call, so log lines of the scanned decode and the parsed decode
  // never mix.
  coloc_test::ScopedLogCapture capture;
  const DecodedPacket packet = ReplayRowDecoders::DoHandleReplayBody(
      body.data(), static_cast<uint32_t>(body.size()), type, auto_complete, plain_allowed);
  Outcome out;
  out.result = packet.result;
  out.count = packet.count;
  out.data_type = packet.data_type;
  out.records = packet.records != nullptr;
  if (packet.records != nullptr) {
    // Copies size times count bytes and compares them as a string. Every byte of each record must
    // therefore match between the two paths, not just the named fields.
    out.bytes.assign(static_cast<const char*>(packet.records),
                     RecordSize(packet.data_type) * packet.count);
    // Freed here so each case returns its records to the pool before the next decode.
    MemoryPool::DeleteMemory(packet.records);
  }
  for (const auto& line : capture.lines()) {
    // Level, code, module, function, title and text all go into the string, so lines that differ
    // in any one of them make the log lists unequal.
    out.logs.push_back(std::to_string(line.level) + " " + std::to_string(line.code) + " " +
                       line.module + " " + line.function + " " + line.title + " | " + line.text);
  }
  return out;
}

struct Case {
  const char* what;
  std::string body;
  uint16_t type;
  uint8_t auto_complete;
  // Compared with the ScanPlainBody result for this body in the first test.
  bool plain;  // read in one pass; else through the document
};

std::vector<Case> Cases() {
  // Appended after a complete answer, the 300 open brackets check that trailing nesting is refused
  // rather than walked into.
  const std::string deep(300, '[');
  // A code whose bytes lie above 0x7F, used to check that such bytes pass through both paths
  // alike.
  const std::string utf8_code = "\xE4\xB8\xAD\xE6\x96\x87.sh";
  std::vector<std::string> many;
  // 200 rows, each with ladder "i|i", give a body large enough to hold many records in one packet.
  for (int i = 0; i < 200; ++i) many.push_back(Stock(std::to_string(i) + "|" + std::to_string(i)));
  // Entries marked true are ones the scanner accepts, including bodies with members missing,
  // repeated, reordered or padded with whitespace. Entries marked false must still decode to the
  // same outcome through the parsed document.
  return {
      // Plain bodies of every record kind.
      {"stock rows", ReplayPeer::RowsBody({Stock("1|2|3"), Stock("")}, "0", "1"), 10203, 0, true},
      {"many stock rows", ReplayPeer::RowsBody(many, "0", "1"), 10203, 0, true},
      {"index rows",
       ReplayPeer::RowsBody({Numbered(11, "000001.sh"), Numbered(12, "1.sz")}, "0", "2"), 10203, 0,
       true},
      {"hk rows",
       ReplayPeer::RowsBody({"00700.hk,93000000,T,1,2,3,4,5,6|7,8,9,10,11,12"}, "0", "3"), 10203, 0,
       true},
      {"option rows", ReplayPeer::RowsBody({Numbered(22, "10000001.sh")}, "0", "4"), 10203, 0,
       true},
      {"tick rows",
       ReplayPeer::RowsBody({"600000.sh,12,7,93000000,1000,200,300,1,2,B,F,0123456789ABCDEFGHIJ,9,",
                             "000001.sz,1,2,3,4,5,6,7,8,,,,"}),
       10201, 0, true},
      {"kline rows without auto-complete",
       ReplayPeer::RowsBody({"600000.sh,202401050930,1,2,3,4,0,0",
                             "600000.sh,202401050931,1,2,3,4,00,5", "600000.bj,1,1,1,1,1,1,1"}),
       10008, 0, true},
      {"kline rows with auto-complete",
       ReplayPeer::RowsBody({"600000.sh,202401050930,1,2,3,4,0,0"}), 10000, 1, true},
      {"no rows", ReplayPeer::RowsBody({}, "0", "4"), 10203, 0, true},
      {"no kline rows", ReplayPeer::RowsBody({}), 10009, 0, true},
      // Rows the decoders refuse or read by the number rule.
      {"empty row", ReplayPeer::RowsBody({""}, "0", "1"), 10203, 0, true},
      {"short stock row", ReplayPeer::RowsBody({Stock("1"), Numbered(27, "a.sh")}, "0", "1"), 10203,
       0, true},
      {"short index row", ReplayPeer::RowsBody({Numbered(10, "a.sh")}, "0", "2"), 10203, 0, true},
      {"short hk row", ReplayPeer::RowsBody({Numbered(13, "a.hk")}, "0", "3"), 10203, 0, true},
      {"short option row", ReplayPeer::RowsBody({Numbered(21, "a.sh")}, "0", "4"), 10203, 0, true},
      {"short tick row", ReplayPeer::RowsBody({Numbered(13, "a.sh")}), 10201, 0, true},
      {"short kline row", ReplayPeer::RowsBody({Numbered(7, "a.sh")}), 10001, 1, true},
      {"empty fields", ReplayPeer::RowsBody({Numbered(28, "", ",")}, "0", "1"), 10203, 0, true},
      {"long fields",
       ReplayPeer::RowsBody({std::string(80, '6') + ".sh.x,1," + std::string(40, 'T') +
                             ",1,2,3,4,5,6,1|2|3|4|5|6|7|8|9|10|11|12,1,2,3,4,5,6,7,8"},
                            "0", "2"),
       10203, 0, true},
      {"ladder number rule",
       ReplayPeer::RowsBody({Stock(" 7|-3|12x|9223372036854775807||+4")}, "0", "1"), 10203, 0,
       true},
      {"numbers at limits",
       ReplayPeer::RowsBody({Stock("999999999999999999|1000000000000000000", "9223372036854775807"),
                             Stock("-9223372036854775808", "-9223372036854775808")},
                            "0", "1"),
       10203, 0, true},
      {"number out of range", ReplayPeer::RowsBody({Stock("1", "9223372036854775808")}, "0", "1"),
       10203, 0, true},
      {"ladder out of range", ReplayPeer::RowsBody({Stock("1|99999999999999999999")}, "0", "1"),
       10203, 0, true},
      {"letters for a number",
       ReplayPeer::RowsBody({"600000.sh,12x,7,93000000,abc,200,300,1,2,B,F,x,9,"}), 10201, 0, true},
      {"ladders past their slots",
       ReplayPeer::RowsBody({Stock("1|2|3|4|5|6|7|8|9|10|11|12"), Stock("|5||"), Stock("1|2|")},
                            "0", "1"),
       10203, 0, true},
      {"hk ladders past their slots",
       ReplayPeer::RowsBody({"1.hk,1,T,1,2,3,4,5,1|2|3|4|5|6|x,|,7|,,8,9"}, "0", "3"), 10203, 0,
       true},
      {"option ladder of 19 digits",
       ReplayPeer::RowsBody({Numbered(22, "1.sh"),
                             Row({"1.sh", "1", "T", "1", "2",  "3",  "4",  "5",
                                  "6",    "7", "8", "9", "10", "11", "12", "1|0000000000000000001",
                                  "1",    "2", "3", "4", "5",  "6"})},
                            "0", "4"),
       10203, 0, true},
      {"digits then letters", ReplayPeer::RowsBody({Stock("1", "12x"), Stock("1", " 5")}, "0", "1"),
       10203, 0, true},
      {"leading zeros", ReplayPeer::RowsBody({Stock("007|0", "000000000000000042")}, "0", "1"),
       10203, 0, true},
      {"channel numbers past 32 bits",
       ReplayPeer::RowsBody({"1.sh,1,4294967297,1,1,1,1,1,1,BX,,abcdefgh,1,",
                             "1.sh,1,2147483648,1,1,1,1,1,1,,S,,,",
                             "1.sh,1,99999999999999999999,1,1,1,1,1,1,,,,,"}),
       10201, 0, true},
      {"kline slot cleared after a row without volume",
       ReplayPeer::RowsBody({"600000123456.sh,9,9,9,9,9,0,9", "1.sz,1,2,3,4,5,6,7"}), 10000, 0,
       true},
      {"kline row without volume and a bad field",
       ReplayPeer::RowsBody({"1.sh,x,2,3,4,5,0,7", "1.sh,1,2,3,4,5,6,7,8,9"}), 10000, 0, true},
      {"short kline row without volume", ReplayPeer::RowsBody({"1.sh,1,2,3,4,5,0"}), 10000, 0,
       true},
      {"bytes past ascii", ReplayPeer::RowsBody({Numbered(11, utf8_code)}, "0", "2"), 10203, 0,
       true},
      // Server codes and members.
      {"logged in elsewhere", ReplayPeer::RowsBody({}, "300001", "1"), 10203, 0, true},
      {"server failure", ReplayPeer::RowsBody({}, "20004"), 10201, 0, true},
      {"empty code", ReplayPeer::RowsBody({}, "", "1"), 10203, 0, true},
      {"no code", "{\"body\":{\"dataType\":\"1\",\"data\":[]}}", 10203, 0, true},
      {"no data type", "{\"code\":\"0\",\"body\":{\"data\":[\"a\"]}}", 10203, 0, true},
      {"unknown data type", ReplayPeer::RowsBody({"a"}, "0", "9"), 10203, 0, true},
      {"blanks and member order",
       " \t{ \"body\" :\r\n{ \"data\" : [ \"000001.sh,1,T,1,2,3,4,5,6,7,8\" , \"\" ] ,"
       " \"dataType\" : \"2\" , \"code\" : \"x\" } , \"code\" : \"0\" , \"x\" : \"\" }\n ",
       10203, 0, true},
      {"first of each name",
       "{\"code\":\"0\",\"code\":\"1\",\"body\":{\"dataType\":\"2\",\"data\":[\"a,1,T,1,2,3,4,5,"
       "6,7,8\"],\"dataType\":\"1\",\"data\":\"b\"},\"body\":\"c\"}",
       10203, 0, true},
      {"not an answer type", ReplayPeer::RowsBody({}), 10005, 0, true},
      // Everything else goes through the document.
      {"escape in a row", "{\"code\":\"0\",\"body\":{\"data\":[\"a.sh\\u002c1,2,3,4,5,6,7\"]}}",
       10000, 1, false},
      {"escape in a name", "{\"co\\u0064e\":\"1\",\"body\":{\"data\":[]}}", 10201, 0, false},
      {"numeric code", "{\"code\":0,\"body\":{\"data\":[]}}", 10201, 0, false},
      {"numeric failure code", "{\"code\":20004}", 10000, 0, false},
      {"literal row", "{\"code\":\"0\",\"body\":{\"data\":[true]}}", 10201, 0, false},
      {"number row", "{\"code\":\"0\",\"body\":{\"data\":[12]}}", 10201, 0, false},
      {"array row", "{\"code\":\"0\",\"body\":{\"data\":[[1]]}}", 10201, 0, false},
      {"object member", "{\"code\":\"0\",\"x\":{},\"body\":{\"data\":[]}}", 10201, 0, false},
      {"body not an object", "{\"code\":\"0\",\"body\":\"x\"}", 10201, 0, false},
      {"data not an array", "{\"code\":\"0\",\"body\":{\"data\":\"x\"}}", 10201, 0, false},
      {"no body", "{\"code\":\"0\"}", 10201, 0, false},
      {"no data", "{\"code\":\"0\",\"body\":{}}", 10203, 0, false},
      {"second body object", "{\"body\":{\"data\":[]},\"body\":{}}", 10201, 0, false},
      {"text after the answer", ReplayPeer::RowsBody({}) + "x", 10201, 0, false},
      {"deep nesting after the answer", ReplayPeer::RowsBody({}) + deep, 10201, 0, false},
      {"byte order mark", "\xEF\xBB\xBF" + ReplayPeer::RowsBody({}), 10201, 0, false},
      {"control character", "{\"code\":\"0\",\"body\":{\"data\":[\"a\tb\"]}}", 10201, 0, false},
      {"nul in a row", WithNul("{\"code\":\"0\",\"body\":{\"data\":[\"a\0b\"]}}"), 10201, 0, false},
      {"cut short", "{\"code\":\"0\",\"body\":{\"data\":[\"a\"", 10000, 0, false},
      {"trailing comma", "{\"code\":\"0\",\"body\":{\"data\":[\"a\",]}}", 10000, 0, false},
      {"not json", "not json", 10203, 0, false},
      {"empty body", "", 10203, 0, false},
      {"array answer", "[\"0\"]", 10203, 0, false},
  };
}

TEST(ReplayPlainBodyTest, DecodesAsTheParsedDocument) {
  ASSERT_TRUE(MemoryPool::Init());
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    // A fresh rows vector and PlainBody for each case, so no views from an earlier body can leak
    // into this one.
    std::vector<std::string_view> rows;
    PlainBody plain;
    plain.rows = &rows;
    // The scanner's verdict is checked apart from the decodes, so a change in which bodies it
    // accepts shows up even when both decodes still agree.
    EXPECT_EQ(ScanPlainBody(c.body.data(), c.body.size(), &plain), c.plain);
    // With plain reading allowed, a body the scanner refuses must fall back and end exactly as the
    // parsed path does; the comparisons below check that.
    const Outcome scanned = Decode(c.body, c.type, c.auto_complete, true);
    const Outcome parsed = Decode(c.body, c.type, c.auto_complete, false);
    EXPECT_EQ(scanned.result, parsed.result);
    EXPECT_EQ(scanned.count, parsed.count);
    EXPECT_EQ(scanned.data_type, parsed.data_type);
    EXPECT_EQ(scanned.records, parsed.records);
    EXPECT_TRUE(scanned.bytes == parsed.bytes);
    EXPECT_EQ(scanned.logs, parsed.logs);
  }
}

TEST(ReplayPlainBodyTest, ViewsTheMembersWhereTheyLie) {
  const std::string body =
      "{\"code\":\"0\",\"body\":{\"dataType\":\"3\",\"data\":[\"a,b\",\"\",\"\xC3\xA9\"]}}  ";
  // Rows starts with one stale entry and must end with three, so the scanner replaces the vector's
  // contents rather than appending to them.
  std::vector<std::string_view> rows = {"stale"};
  PlainBody plain;
  plain.rows = &rows;
  ASSERT_TRUE(ScanPlainBody(body.data(), body.size(), &plain));
  EXPECT_EQ(plain.code, "0");
  EXPECT_EQ(plain.data_type, "3");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], "a,b");
  // Pointer equality shows the row is a view into the body, not a copy, so the rows are only valid
  // while the body string lives.
  EXPECT_EQ(rows[0].data(), body.data() + body.find("a,b"));
  EXPECT_EQ(rows[1], "");
  EXPECT_EQ(rows[2], "\xC3\xA9");
  // Nothing past the length is read: a body cut anywhere is no answer.
  for (size_t cut = 0; cut + 2 < body.size(); ++cut) {
    // Only the length is cut, not the buffer, so a scanner that read past `cut` would find the
    // rest of the answer and could wrongly accept it.
    EXPECT_FALSE(ScanPlainBody(body.data(), cut, &plain)) << cut;
  }
}

}  // namespace
