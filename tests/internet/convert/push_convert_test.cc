// Utils::PushConvert: whole records and deltas merged into the per-security
// caches, read back as whole packed records.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "coloc/core/log_capture.h"
#include "internet/convert/reference_levels.h"
#include "internet/convert/utils.h"

namespace {

namespace tevn = ::ozm::tevn;
using coloc_test::ScopedLogCapture;
using tevn::Utils;

// Parses by explicit length; a parse error fails the current test with the text shown, but the
// document is still returned and the caller goes on with it.
rapidjson::Document Parse(const std::string& json) {
  rapidjson::Document doc;
  doc.Parse(json.c_str(), json.size());
  EXPECT_FALSE(doc.HasParseError()) << json;
  return doc;
}

// Level i of a list field, read without binding a reference to the packed
// (misaligned) array.
template <typename Record>
int64_t LoadLevel(const Record& record, size_t offset, size_t level) {
  // A list in a packed record can sit at any byte offset, so each level is copied out byte-wise.
  // Level 9 of a list at offset 100 reads bytes 172 to 179.
  int64_t value;
  std::memcpy(&value, reinterpret_cast<const char*>(&record) + offset + level * 8, 8);
  return value;
}
// Takes the field's byte offset in the record's own type, then reads level i of that list as an
// int64_t of 8 bytes.
#define LEVEL(record, field, i) \
  LoadLevel(record, offsetof(std::remove_reference_t<decltype(record)>, field), i)

// The key is the code followed by one byte holding the market's low 8 bits. For market 300 that
// byte is 300 - 256 = 44.
std::string Key(const std::string& code, int market) {
  return code + std::string(1, static_cast<char>(market & 0xFF));
}

// Builds members "1" to "21" of a whole MDSnapshot object. "12" to "15" are '|'-separated level
// lists: "13":"11|12" fills two levels, "14":"21||23" has an empty middle piece that reads as 0,
// and " 12ab" reads as 12 past its leading space and trailing letters.
std::string FullSnapshot(const std::string& code, int market) {
  return R"({"1":)" + std::to_string(market) + R"(,"2":")" + code +
         R"(","3":1,"4":93000000,"5":"T111","6":100,"7":101,"8":102,"9":99,"10":100,"11":0,)"
         R"("12":"1|2|3|4|5|6|7|8|9|10","13":"11|12","14":"21||23","15":" 12ab|-5",)"
         R"("16":7,"17":8,"18":9,"19":10,"20":11,"21":12})";
}

// Utils::Release runs before and after every test. PushConvert keeps the merged members per key
// across calls, so a cache left by one test would complete another test's deltas.
class PushConvertTest : public ::testing::Test {
 protected:
  void SetUp() override { Utils::Release(); }
  void TearDown() override { Utils::Release(); }

  template <typename T>
  bool Convert(const std::string& key, const std::string& json, T* record) {
    // Zeroing the record first makes any field the conversion leaves alone read as 0, and lets
    // byte comparisons cover padding too.
    std::memset(record, 0, sizeof(T));
    std::string k = key;
    const rapidjson::Document doc = Parse(json);
    return Utils::PushConvert(k, record, doc);
  }

  // Gathers the lines logged while the fixture lives; cases read them back by code and clear them
  // between steps.
  ScopedLogCapture log_;
};

TEST_F(PushConvertTest, WholeSnapshotThenDeltas) {
  const std::string key = Key("600000", 101);
  tevn::MDSnapshot first;
  // The cache for this key is empty, so this first object has to supply every field itself.
  ASSERT_TRUE(Convert(key, FullSnapshot("600000", 101), &first));
  EXPECT_EQ(+first.market_type, 101);
  EXPECT_EQ(std::string(first.security_code), "600000");
  EXPECT_EQ(+first.orig_time, 93000000);
  EXPECT_EQ(std::string(first.trading_phase_code), "T111");
  EXPECT_EQ(LEVEL(first, bid_price, 0), 1);
  EXPECT_EQ(LEVEL(first, bid_price, 9), 10);
  EXPECT_EQ(LEVEL(first, bid_volume, 1), 12);
  EXPECT_EQ(LEVEL(first, bid_volume, 2), 0);   // fewer pieces than levels: the rest stay 0
  EXPECT_EQ(LEVEL(first, offer_price, 1), 0);  // adjacent separators: an empty piece
  EXPECT_EQ(LEVEL(first, offer_price, 2), 23);
  EXPECT_EQ(LEVEL(first, offer_volume, 0), 12);
  EXPECT_EQ(LEVEL(first, offer_volume, 1), -5);
  // IOPV and low_limited come from members "19" and "21" of FullSnapshot.
  EXPECT_EQ(+first.IOPV, 10);
  EXPECT_EQ(+first.low_limited, 12);

  // A delta changes only last_price (offset 66).
  tevn::MDSnapshot second;
  // Only "1", "2", "4" and "10" are sent; every other field is filled from the members the first
  // call cached for this key.
  ASSERT_TRUE(Convert(key, R"({"1":101,"2":"600000","4":93000000,"10":12345})", &second));
  unsigned char a[sizeof(tevn::MDSnapshot)], b[sizeof(tevn::MDSnapshot)];
  std::memcpy(a, &first, sizeof(a));
  std::memcpy(b, &second, sizeof(b));
  // Bytes 66 to 73 hold last_price and are skipped. Every other byte, padding included, must equal
  // the first record's, since both records were zeroed before filling.
  for (size_t i = 0; i < sizeof(a); ++i) {
    if (i >= 66 && i < 74) continue;
    ASSERT_EQ(a[i], b[i]) << i;
  }
  EXPECT_EQ(+second.last_price, 12345);
  // Neither conversion may log anything when it succeeds.
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(PushConvertTest, FirstDeltaFailsAtTheFirstMissingFieldButIsCached) {
  const std::string key = Key("000001", 102);
  tevn::MDSnapshot record;
  // "1" and "2" are present, so "3" is the first field of the layout that neither this object nor
  // the empty cache holds. The call fails there but still caches "10".
  EXPECT_FALSE(Convert(key, R"({"1":102,"2":"000001","10":5})", &record));
  const auto lines = log_.WithCode(20100);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "MDSnapshot error msg <field <3> missing>");
  EXPECT_EQ(lines[0].module, "Utils");
  EXPECT_EQ(lines[0].function, "PushConvert");
  EXPECT_EQ(lines[0].title, "PushConvert");
  EXPECT_EQ(lines[0].level, wug::log::kError);

  // A whole record without "10" and "99": the cached "10" is used, "99" is
  // cached without effect.
  std::string whole = FullSnapshot("000001", 102);
  // "10":100, and "99":"x", are both 9 characters, so the swap keeps the JSON well formed while
  // dropping "10".
  whole.replace(whole.find("\"10\":100,"), 9, "\"99\":\"x\",");
  ASSERT_TRUE(Convert(key, whole, &record));
  // last_price comes from the "10":5 cached by the failed delta, so a failing call still stores
  // the members it read.
  EXPECT_EQ(+record.last_price, 5);
}

TEST_F(PushConvertTest, MemberKindsAndFailures) {
  const std::string key = Key("600000", 101);
  tevn::MDSnapshot record;
  ASSERT_TRUE(Convert(key, FullSnapshot("600000", 101), &record));
  struct Case {
    const char* json;
    const char* reason;
  };
  // Each bad member replaces the cached "7" or "12". 9223372036854775808 is one past the largest
  // int64_t and is refused like a fraction. 99999999999999999999 overflows the stoll that reads
  // the level list.
  const Case cases[] = {
      {R"({"7":1.5})", "member <7> is neither an integer nor a text"},
      {R"({"7":null})", "member <7> is neither an integer nor a text"},
      {R"({"7":true})", "member <7> is neither an integer nor a text"},
      {R"({"7":[1]})", "member <7> is neither an integer nor a text"},
      {R"({"7":{"a":1}})", "member <7> is neither an integer nor a text"},
      {R"({"7":9223372036854775808})", "member <7> is neither an integer nor a text"},
      {R"({"12":"1|abc"})", "field <12> stoll"},
      {R"({"12":"1|99999999999999999999"})", "field <12> stoll"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    log_.Clear();
    // Every case fails with exactly one line under code 20100. The two members are then sent again
    // as valid values, so the next case starts from a record that converts.
    EXPECT_FALSE(Convert(key, c.json, &record));
    ASSERT_EQ(log_.WithCode(20100).size(), 1u);
    EXPECT_EQ(log_.WithCode(20100)[0].text, std::string("MDSnapshot error msg <") + c.reason + ">");
    // Mend the field again for the next case.
    ASSERT_TRUE(Convert(key, R"({"7":101,"12":"1"})", &record));
  }

  // Field "6" sent once as a text: every conversion fails until it comes
  // back as an integer; members before the bad one in an object are cached.
  log_.Clear();
  // The text "100" is cached for "6" even though it cannot fill the field, so later deltas fail on
  // "6" until it is replaced.
  EXPECT_FALSE(Convert(key, R"({"6":"100"})", &record));
  EXPECT_EQ(log_.WithCode(20100)[0].text, "MDSnapshot error msg <field <6> is not a number>");
  // This delta is valid on its own but still fails on the cached text "6"; its "8":500 stays
  // cached anyway.
  EXPECT_FALSE(Convert(key, R"({"8":500})", &record));
  // "9" is cached before the null "7" stops the reading of the object, and "11" is never reached.
  EXPECT_FALSE(Convert(key, R"({"9":1,"7":null,"11":77})", &record));
  ASSERT_TRUE(Convert(key, R"({"6":100})", &record));
  // high_price and low_price hold the values cached by the two failed deltas.
  EXPECT_EQ(+record.high_price, 500);
  EXPECT_EQ(+record.low_price, 1);
  EXPECT_EQ(+record.close_price, 0);  // "11" came after the failing member
}

TEST_F(PushConvertTest, TextsListsAndMarketsAreCutToTheirFields) {
  tevn::MDSnapshot record;
  std::string json = FullSnapshot("ABCDEFGHIJKLMNOPQRST", 300);
  // The list gains an 11th piece. The record has 10 levels, so the extra piece is dropped and
  // level 9 stays 10.
  json.replace(json.find("\"1|2|3|4|5|6|7|8|9|10\""), 22, "\"1|2|3|4|5|6|7|8|9|10|11\"");
  ASSERT_TRUE(Convert(Key("ABCDEFGHIJKLMNOPQRST", 300), json, &record));
  // The 20-character code fills all 16 bytes of security_code with no terminator, so it is read
  // with an explicit length.
  EXPECT_EQ(std::string(record.security_code, 16), "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(+record.variety_category, 1);  // the byte after the full code
  // Market 300 keeps only its low byte, 300 - 256 = 44, the same byte that Key puts after the
  // code.
  EXPECT_EQ(+record.market_type, 44);
  EXPECT_EQ(Key("X", 300).back(), static_cast<char>(44));
  EXPECT_EQ(LEVEL(record, bid_price, 9), 10);
}

// The largest int64_t is sent in many fields, and whether it survives is fixed per field.
// last_price, pre_open_interest, bid_volume and average_price keep it, while pre_settle_price,
// open_price and the marked bid_price level read 0.
TEST_F(PushConvertTest, FutureNoValueMark) {
  const std::string json =
      R"({"1":3,"2":"cu2301","3":20230105,"4":1,"5":"cu2301","6":9223372036854775807,)"
      R"("7":9223372036854775807,"8":1,"9":9223372036854775807,"10":9223372036854775807,)"
      R"("11":1,"12":1,"13":1,"14":1,"15":1,"16":1,"17":1,"18":1,"19":1,"20":1,"21":1,)"
      R"("22":"1|9223372036854775807|3","23":"9223372036854775807","24":"","25":"5|6",)"
      R"("26":9223372036854775807,"27":20230105})";
  tevn::MDFutureSnapshot record;
  ASSERT_TRUE(Convert(Key("cu2301", 3), json, &record));
  const int64_t mark = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(+record.last_price, mark);
  EXPECT_EQ(+record.pre_settle_price, 0);
  EXPECT_EQ(+record.pre_open_interest, mark);
  EXPECT_EQ(+record.open_price, 0);
  // In "22":"1|9223372036854775807|3" only the middle piece is the mark. Levels 0 and 2 keep 1 and
  // 3, and level 3, which has no piece, is 0.
  EXPECT_EQ(LEVEL(record, bid_price, 0), 1);
  EXPECT_EQ(LEVEL(record, bid_price, 1), 0);
  EXPECT_EQ(LEVEL(record, bid_price, 2), 3);
  EXPECT_EQ(LEVEL(record, bid_price, 3), 0);
  EXPECT_EQ(LEVEL(record, bid_volume, 0), mark);
  // The empty "24" text leaves every offer_price level at 0.
  EXPECT_EQ(LEVEL(record, offer_price, 0), 0);
  EXPECT_EQ(LEVEL(record, offer_volume, 1), 6);
  EXPECT_EQ(+record.average_price, mark);
  EXPECT_EQ(+record.trading_day, 20230105);
  // Eight bytes at offset 108 are read raw and must stay 0, although every member from "1" to "27"
  // carried a value.
  int64_t at_108;
  std::memcpy(&at_108, reinterpret_cast<const char*>(&record) + 108, 8);
  EXPECT_EQ(at_108, 0);
}

// PushConvert takes the period as a separate argument, keeps a separate cache entry per security
// and period, and writes the period into the record.
TEST_F(PushConvertTest, KLinesScaleVolumeAndValuePerPeriod) {
  const std::string key = Key("600000", 101);
  auto convert = [&](uint32_t period, const std::string& json, tevn::KLine* record) {
    std::memset(record, 0, sizeof(*record));
    std::string k = key;
    const rapidjson::Document doc = Parse(json);
    return Utils::PushConvert(k, period, record, doc);
  };
  tevn::KLine record;
  const std::string full =
      R"({"1":"600000","2":101,"3":1,"4":2,"5":3,"6":4,"7":5,"8":6,"9":199,"10":250000})";
  // For period 10002 the numbers fit dropping the last two digits of volume and the last five of
  // value: 199 gives 1 and 250000 gives 2.
  ASSERT_TRUE(convert(10002, full, &record));
  EXPECT_EQ(+record.period_type, 10002);
  EXPECT_EQ(+record.volume_trade, 1);
  EXPECT_EQ(+record.value_trade, 2);
  // The period also appears in two raw bytes at offset 33.
  uint16_t at_33;
  std::memcpy(&at_33, reinterpret_cast<const char*>(&record) + 33, 2);
  EXPECT_EQ(at_33, 10002);

  // The scaled value stays cached; nothing is divided twice.
  ASSERT_TRUE(convert(10002, R"({"3":7})", &record));
  EXPECT_EQ(+record.volume_trade, 1);
  // New values are scaled once: -150 becomes -1, truncated toward zero, and 99 becomes 0.
  ASSERT_TRUE(convert(10002, R"({"9":-150,"10":99})", &record));
  EXPECT_EQ(+record.volume_trade, -1);
  EXPECT_EQ(+record.value_trade, 0);

  // Another period has its own entry: a delta there does not complete.
  EXPECT_FALSE(convert(10000, R"({"3":7})", &record));
  EXPECT_EQ(log_.WithCode(20111).back().text, "KLine <10000> error msg <field <1> missing>");
  // A text where an integer is required fails with its own message, which names the period.
  EXPECT_FALSE(convert(10002, R"({"9":"199"})", &record));
  EXPECT_EQ(log_.WithCode(20111).back().text,
            "KLine <10002> error msg <member <9> is not an integer>");
}

// A list's levels against std::stoll piece by piece: the pieces read from
// one load (up to 8 digits), the longer and odd ones, and texts too long for
// the quick reading all agree; at most 10 pieces are read.
TEST_F(PushConvertTest, ListLevelsReadLikeStoll) {
  // Each pair a, b forms the list a|b|ab. The concatenations add longer and mixed pieces such as
  // 123456789-5 or 9xx.
  const std::string pieces[] = {"7",
                                "0012",
                                "12345678",
                                "123456789",
                                "123456789012345678",
                                "1234567890123456789",
                                "9223372036854775807",
                                "9223372036854775808",
                                "-5",
                                "+6",
                                " 8",
                                "9x",
                                "",
                                "x"};
  std::vector<std::string> lists;
  for (const std::string& a : pieces) {
    for (const std::string& b : pieces) lists.push_back(a + "|" + b + "|" + a + b);
  }
  const std::string twelve = "123456789012";
  // Eleven 12-digit pieces joined by 10 separators make 142 bytes.
  std::string long_list;  // 11 pieces, past the quick reading's 128 bytes
  for (int i = 0; i < 11; ++i) long_list += (i > 0 ? "|" : "") + twelve;
  lists.insert(lists.end(), {long_list, long_list + "|x", "1|2|3|4|5|6|7|8|9|10|x",
                             "1|2|3|4|5|6|7|8|9|x", "1|2|", "|", "", "1||||||||||||2",
                             "11111111|22222222|33333333|44444444|55555555|66666666"});
  const std::string key = Key("600000", 101);
  tevn::MDSnapshot record;
  ASSERT_TRUE(Convert(key, FullSnapshot("600000", 101), &record));
  for (const std::string& list : lists) {
    SCOPED_TRACE(list);
    std::vector<int64_t> expected;
    // ReferenceLevels is the stoll-based model. It says whether the list should fail and which
    // levels, at most 10, it gives.
    const bool fails = !convert_test::ReferenceLevels(list, 10, &expected);
    log_.Clear();
    // Member "13" fills bid_volume; each list arrives as a delta on the cached whole record.
    const bool converted = Convert(key, R"({"13":")" + list + R"("})", &record);
    ASSERT_EQ(converted, !fails);
    if (fails) {
      EXPECT_EQ(log_.WithCode(20100).at(0).text, "MDSnapshot error msg <field <13> stoll>");
      // A valid list is sent before the next case, so the cache holds a "13" that converts.
      ASSERT_TRUE(Convert(key, R"({"13":"1"})", &record));
      continue;
    }
    // Levels past the pieces the reference read must be 0.
    for (size_t level = 0; level < 10; ++level) {
      EXPECT_EQ(LEVEL(record, bid_volume, level), level < expected.size() ? expected[level] : 0)
          << level;
    }
  }
}

// With several fields that cannot be filled, the first in the record's
// layout names the failure, and only the fields before it are written.
TEST_F(PushConvertTest, FirstUnfillableFieldOfTheLayoutNamesTheFailure) {
  const std::string key = Key("600000", 101);
  tevn::MDSnapshot record;
  ASSERT_TRUE(Convert(key, FullSnapshot("600000", 101), &record));
  struct Step {
    const char* json;
    const char* reason;  // null: converted
  };
  // The first step sends three bad members. "15" comes first in the object, but "5" comes first in
  // the layout, so "5" is named. Each later step mends the named field and exposes the next one.
  const Step steps[] = {
      {R"({"15":5,"5":7,"21":"x"})", "field <5> is not a text"},
      {R"({"5":"T2"})", "field <15> is not a list"},
      {R"({"15":"3|4"})", "field <21> is not a number"},
      {R"({"21":-1})", nullptr},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.json);
    log_.Clear();
    const bool converted = Convert(key, step.json, &record);
    EXPECT_EQ(converted, step.reason == nullptr);
    if (step.reason != nullptr) {
      EXPECT_EQ(log_.WithCode(20100).at(0).text,
                std::string("MDSnapshot error msg <") + step.reason + ">");
    }
  }
  // Each mended value stays cached: "T2", the second piece of "3|4", and -1.
  EXPECT_EQ(std::string(record.trading_phase_code), "T2");
  EXPECT_EQ(LEVEL(record, offer_volume, 1), 4);
  EXPECT_EQ(+record.low_limited, -1);

  // A failing record holds the fields before the first unfillable one.
  ASSERT_FALSE(Convert(key, R"({"6":"x","4":42})", &record));
  EXPECT_EQ(+record.orig_time, 42);
  EXPECT_EQ(std::string(record.trading_phase_code), "T2");
  EXPECT_EQ(+record.pre_close_price, 0);
  EXPECT_EQ(+record.low_limited, 0);
}

// 4294967303 is 2^32 + 7 and 4294967296 is 2^32, so the narrow fields keep 7 and 0. The 89 in "18"
// is the character 'Y'.
TEST_F(PushConvertTest, NarrowNumbersKeepTheirLowBits) {
  const std::string json =
      R"({"1":101,"2":"600000","3":1,"4":1,"5":1,"6":1,"7":1,"8":1,"9":4294967303,)"
      R"("10":-5,"11":1,"12":4294967296,"13":1,"14":1,"15":1,"16":1,"17":1,"18":89})";
  tevn::MDSnapshotDerive record;
  ASSERT_TRUE(Convert(Key("600000", 101), json, &record));
  EXPECT_EQ(+record.turnover_rate, 7u);
  EXPECT_EQ(+record.volume_ratio, -5);
  EXPECT_EQ(+record.amplitude, 0u);
  EXPECT_EQ(+record.initiative_flag, 'Y');
}

TEST_F(PushConvertTest, EveryOtherRecordTypeAndReleaseForgetsTheSecurity) {
  tevn::MDIndexSnapshot index;
  tevn::MDCnIndexSnapshot cn_index;
  tevn::MDOptionSnapshot option;
  tevn::MDHKTSnapshot hkt;
  tevn::MDAfterHourFixedPriceSnapshot after;
  tevn::MDCSIIndexSnapshot csi;
  tevn::MDHKTRealtimeLimit limit;
  tevn::MDHKTProductStatus status;
  tevn::MDHKTVCM vcm;
  // Builds the members from "from" to "to", each holding its own number and each led by a comma.
  auto numbers = [](int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i) text += ",\"" + std::to_string(i) + "\":" + std::to_string(i);
    return text;
  };
  const std::string k = Key("X", 101);
  // The index object has a text trading phase in "4" and numbers from "5" to "12". The same object
  // fills both MDIndexSnapshot and MDCnIndexSnapshot.
  const std::string idx = R"({"1":101,"2":"X","3":3,"4":"T")" + numbers(5, 12) + "}";
  ASSERT_TRUE(Convert(k, idx, &index));
  EXPECT_EQ(+index.total_value_trade, 12);
  ASSERT_TRUE(Convert(k, idx, &cn_index));
  EXPECT_EQ(+cn_index.last_index, 9);
  // An index object whose trading phase is a number fails, so does one whose
  // "5" is a text; extra members convert.
  EXPECT_FALSE(Convert(k, R"({"4":4})", &index));
  ASSERT_TRUE(Convert(k, R"({"4":"T","13":1,"14":"x"})", &index));
  EXPECT_FALSE(Convert(k, R"({"5":"5"})", &index));

  ASSERT_TRUE(Convert(k,
                      R"({"1":101,"2":"X","3":3,"4":"T")" + numbers(5, 18) +
                          R"(,"19":"1|2","20":"3","21":"","22":"4","23":23,"24":24,"25":67,)"
                          R"("26":20231231,"27":"510050","28":28})",
                      &option));
  // The 67 in "25" is the character 'C'. This layout also carries text lists in "19" to "22" and a
  // text underlying code in "27".
  EXPECT_EQ(+option.contract_type, 'C');
  EXPECT_EQ(+option.expire_date, 20231231);
  EXPECT_EQ(std::string(option.underlying_security_code), "510050");
  EXPECT_EQ(LEVEL(option, bid_price, 1), 2);

  ASSERT_TRUE(Convert(k,
                      R"({"1":101,"2":"X","3":3,"4":"T")" + numbers(5, 11) +
                          R"(,"12":"1","13":"2","14":"3","15":"4")" + numbers(16, 22) + "}",
                      &hkt));
  EXPECT_EQ(+hkt.offer_price_limit_down, 22);

  // This layout has a number in "4" and the trading phase text in "5".
  ASSERT_TRUE(Convert(k, R"({"1":101,"2":"X","3":1,"4":4,"5":"T")" + numbers(6, 14) + "}", &after));
  EXPECT_EQ(+after.total_value_trade, 14);

  // The CSI index layout has a number in "2" and the code in "3"; its key uses its own code.
  ASSERT_TRUE(Convert(Key("000300", 101),
                      R"({"1":101,"2":1,"3":"000300")" + numbers(4, 15) + R"(,"16":36})", &csi));
  EXPECT_EQ(+csi.index_market, 1);
  // The 36 in "16" is the character '$'.
  EXPECT_EQ(+csi.currency_symbol, '$');

  ASSERT_TRUE(Convert(k, R"({"1":101,"2":"X","3":3,"4":4,"5":5,"6":65,"7":"OPEN"})", &limit));
  // The 65 in "6" is the character 'A', and "7" is a text.
  EXPECT_EQ(+limit.amount_status, 'A');
  EXPECT_EQ(std::string(limit.mkt_status), "OPEN");

  ASSERT_TRUE(Convert(k, R"({"1":101,"2":"X","3":3,"4":"S1","5":"S2"})", &status));
  EXPECT_EQ(std::string(status.trading_status2), "S2");

  // A first VCM delta without "6" fails; after a whole object deltas work.
  EXPECT_FALSE(Convert(k, R"({"1":101,"2":"X","3":3,"4":4,"5":5,"7":7,"8":8})", &vcm));
  EXPECT_EQ(log_.WithCode(20109).size(), 1u);
  // The failed first delta cached its members, so "6" alone completes the record, and high_price
  // comes from the cached "8".
  ASSERT_TRUE(Convert(k, R"({"6":6})", &vcm));
  EXPECT_EQ(+vcm.high_price, 8);

  // After Release no key has cached members, so each of these deltas fails for its type.
  Utils::Release();
  EXPECT_FALSE(Convert(k, R"({"6":6})", &vcm));
  EXPECT_FALSE(Convert(k, R"({"4":"T"})", &index));
  EXPECT_FALSE(Convert(k, R"({"7":"OPEN"})", &limit));
}

}  // namespace
