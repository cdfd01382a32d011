// Pushed documents read from their text (plain_push.h) against the parsed
// documents: what the scan takes, the header and members it reads, and the
// records, results and error lines of the conversion from the text, which
// must be those of the conversion from the parsed "data".
#include "internet/convert/plain_push.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstring>
#include <string>
#include <vector>

#include "coloc/core/log_capture.h"
#include "internet/convert/utils.h"
#include "internet/core/wire_conventions.h"

namespace {

namespace tevn = ::ozm::tevn;
using coloc_test::ScopedLogCapture;
using tevn::Utils;

// For example, Doc("14", "{}") gives {"headers":{"id":7,"tag":"14"},"status":0,"data":{}}. A delta
// adds "is_delta":true just before "data".
std::string Doc(const std::string& tag, const std::string& data, bool delta = false,
                uint64_t id = 7) {
  return R"({"headers":{"id":)" + std::to_string(id) + R"(,"tag":")" + tag + R"("},"status":0,)" +
         (delta ? R"("is_delta":true,)" : "") + R"("data":)" + data + "}";
}

// The header and the "data" members the scan read, checked against the
// parse of the same text.
void ExpectSameAsParsed(const std::string& text, const tevn::PlainPush& push) {
  // The parse is the reference. It must accept whatever the scan took, or the test stops here.
  rapidjson::Document doc;
  tevn::DocumentHeader header;
  ASSERT_TRUE(tevn::ReadDocumentHeader(text.data(), text.size(), &doc, &header));
  EXPECT_EQ(std::string(push.tag), header.tag);
  EXPECT_EQ(push.has_id, header.has_id);
  EXPECT_EQ(push.id, header.id);
  EXPECT_EQ(push.has_status, header.has_status);
  EXPECT_EQ(push.status, header.status);
  const auto delta = doc.FindMember("is_delta");
  // Only a literal true counts, so the case with "is_delta":1 is read as not a delta.
  EXPECT_EQ(push.delta, delta != doc.MemberEnd() && delta->value.IsTrue());
  const rapidjson::Value& data = doc["data"];
  ASSERT_TRUE(data.IsObject());
  // Members are compared in order, one by one, so the scan must keep document order and every
  // repeated name, as the parse does.
  ASSERT_EQ(push.data.count, data.MemberCount());
  size_t i = 0;
  for (auto member = data.MemberBegin(); member != data.MemberEnd(); ++member, ++i) {
    const tevn::PlainMember& plain = push.data.members[i];
    EXPECT_EQ(std::string(plain.name, plain.name_size),
              std::string(member->name.GetString(), member->name.GetStringLength()));
    // Each member the scan keeps is either a text or a number that the parse holds as a signed
    // 64-bit integer.
    ASSERT_EQ(plain.is_text, member->value.IsString());
    if (plain.is_text) {
      EXPECT_EQ(std::string(plain.text, plain.text_size),
                std::string(member->value.GetString(), member->value.GetStringLength()));
    } else {
      ASSERT_TRUE(member->value.IsInt64());
      EXPECT_EQ(plain.number, member->value.GetInt64());
    }
  }
}

TEST(PlainPushTest, ScanTakesThePlainFormAndLeavesAnyOtherToTheParse) {
  struct Case {
    std::string text;
    bool plain;
  };
  const std::string data = R"({"1":101,"2":"600000","4":93000000})";
  // The last case keeps only 33 bytes, ending at ,"d inside "data". The scan must stop at the
  // given size and refuse the cut text.
  const Case cases[] = {
      {Doc("14", data), true},
      {Doc("14", data, true), true},
      {" \t\r\n{ \"headers\" : { \"tag\" : \"14\" , \"id\" : 3 } , \"data\" : { \"1\" : -0 , "
       "\"2\" : \"a b\" } , \"is_delta\" : true } \n",
       true},
      // Header members of other kinds, the first of equal names counting.
      {R"({"headers":{"id":"3","tag":null,"x":false,"id":4},"status":"0","data":{}})", true},
      {R"({"headers":{"id":3,"tag":"14","tag":5},"status":-87,"status":[],"data":{}})", false},
      {R"({"headers":{"id":3,"tag":"14","tag":"15"},"status":-87,"is_delta":1,"data":{}})", true},
      {R"({"data":{"1":1,"1":2},"headers":{},"is_delta":true,"is_delta":false,"x":null})", true},
      // Numbers at the limits of the signed 64-bit range.
      {Doc("14", R"({"1":9223372036854775807,"2":-9223372036854775808,"3":-999999999999999999})"),
       true},
      {Doc("14", R"({"1":9223372036854775808})"), false},
      {Doc("14", R"({"1":-9223372036854775809})"), false},
      {Doc("14", R"({"1":10000000000000000000})"), false},
      {Doc("14", R"({"1":01})"), false},
      {Doc("14", R"({"1":1.5})"), false},
      {Doc("14", R"({"1":1e3})"), false},
      {Doc("14", R"({"1":-})"), false},
      {Doc("14", R"({"1":+1})"), false},
      // Values and texts the parse reads otherwise.
      {Doc("14", R"({"2":"60\u0030000"})"), false},
      {Doc("14", R"({"\u0032":"600000"})"), false},
      {Doc("14", std::string("{\"2\":\"6\t0\"}")), false},
      {Doc("14", R"({"7":{"a":1}})"), false},
      {Doc("14", R"({"7":[1]})"), false},
      {Doc("14", R"({"7":true})"), false},
      {Doc("14", R"({"7":null})"), false},
      {R"({"headers":{"id":3,"tag":14},"data":{}})", false},
      {R"({"headers":{"id":-3,"tag":"14"},"data":{}})", false},
      {R"({"headers":{"id":3,"tag":"14","x":{}},"data":{}})", false},
      {R"({"headers":{"id":3,"tag":"14"},"data":{},"data":{}})", false},
      {R"({"headers":{"id":3,"tag":"14"},"headers":{},"data":{}})", false},
      {R"({"headers":{"id":3,"tag":"14"},"factor":[1],"data":{}})", false},
      {R"({"headers":"x","data":{}})", false},
      {R"({"headers":{"id":3,"tag":"14"}})", false},
      {R"({"headers":{"id":3,"tag":"14"},"data":[]})", false},
      // Syntax the parse refuses.
      {Doc("14", data) + "x", false},
      {Doc("14", data) + "{}", false},
      {Doc("14", R"({"1":1,})"), false},
      {Doc("14", R"({"1" 1})"), false},
      {Doc("14", R"({"1":tru})"), false},
      {R"({"headers":{"id":3,"tag":"14"},"data":{})", false},
      {"", false},
      {"[]", false},
      {std::string("{\"headers\":{\"id\":3,\"tag\":\"14\"},\"data\":{}}\0", 33), false},
  };
  // Each case must be taken or refused as listed. Each one taken must read exactly what the parse
  // reads.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    tevn::PlainPush push;
    ASSERT_EQ(tevn::ScanPlainPush(c.text.data(), c.text.size(), &push), c.plain);
    if (c.plain) ExpectSameAsParsed(c.text, push);
  }

  // More members in "data" than the table holds.
  std::string many = "{";
  // The loop runs from 0 to kMaxMembers inclusive, which makes one member more than the table
  // holds, so the scan must refuse. Dropping the text from the last comma leaves exactly
  // kMaxMembers members, which must be taken.
  for (size_t i = 0; i <= tevn::PlainObject::kMaxMembers; ++i) {
    many += (i > 0 ? ",\"" : "\"") + std::to_string(i) + "\":1";
  }
  tevn::PlainPush push;
  EXPECT_FALSE(
      tevn::ScanPlainPush(Doc("14", many + "}").data(), Doc("14", many + "}").size(), &push));
  many.erase(many.rfind(','));
  const std::string full = Doc("14", many + "}");
  ASSERT_TRUE(tevn::ScanPlainPush(full.data(), full.size(), &push));
  ExpectSameAsParsed(full, push);
}

// One record type as the push worker converts it.
struct RecordType {
  const char* tag;
  // The names "1", "2" and so on up to this count make up the layout.
  size_t members;    // "1" to this
  const int* texts;  // text members, 0-ended
  const int* lists;  // list members, 0-ended
  // The names of the code, market and time members. The code and market make the record key, and
  // all three must be present for a key.
  const char* code;
  const char* market;
  const char* time;
};

constexpr int kNone[] = {0};
constexpr int kSnapshotTexts[] = {2, 5, 0};
constexpr int kSnapshotLists[] = {12, 13, 14, 15, 0};
constexpr int kIndexTexts[] = {2, 4, 0};
constexpr int kOptionTexts[] = {2, 4, 27, 0};
constexpr int kOptionLists[] = {19, 20, 21, 22, 0};
constexpr int kCSITexts[] = {3, 0};
constexpr int kLimitTexts[] = {2, 7, 0};
constexpr int kStatusTexts[] = {2, 4, 5, 0};
constexpr int kCodeText[] = {2, 0};
constexpr int kFutureLists[] = {22, 23, 24, 25, 0};
constexpr int kKLineTexts[] = {1, 0};

// The tags "2" and "7" keep the code under "1" and the market under "2", the reverse of the other
// types.
const RecordType kTypes[] = {
    {"14", 21, kSnapshotTexts, kSnapshotLists, "2", "1", "4"},
    {"17", 12, kIndexTexts, kNone, "2", "1", "3"},
    {"15", 28, kOptionTexts, kOptionLists, "2", "1", "3"},
    {"16", 22, kIndexTexts, kSnapshotLists, "2", "1", "3"},
    {"21", 14, kSnapshotTexts, kNone, "2", "1", "4"},
    {"24", 16, kCSITexts, kNone, "3", "1", "4"},
    {"26", 12, kIndexTexts, kNone, "2", "1", "3"},
    {"31", 7, kLimitTexts, kNone, "2", "1", "3"},
    {"32", 5, kStatusTexts, kNone, "2", "1", "3"},
    {"33", 8, kCodeText, kNone, "2", "1", "3"},
    {"23", 27, kSnapshotTexts, kFutureLists, "2", "1", "4"},
    {"8", 18, kCodeText, kNone, "2", "1", "3"},
    {"2", 10, kKLineTexts, kNone, "1", "2", "3"},
    {"7", 10, kKLineTexts, kNone, "1", "2", "3"},
};

// Walks to the 0 that ends the list.
bool In(const int* numbers, size_t n) {
  for (; *numbers != 0; ++numbers) {
    if (static_cast<size_t>(*numbers) == n) return true;
  }
  return false;
}

// Every member of the layout: the code, the market, texts, lists of levels
// and numbers.
std::string Whole(const RecordType& type, const std::string& code) {
  std::string data = "{";
  // Members that are none of the others get 1000 * n + 7. For example, "5" gets 5007, and the time
  // member of tag "14" gets 4007.
  for (size_t n = 1; n <= type.members; ++n) {
    const std::string name = std::to_string(n);
    std::string value;
    if (name == type.code) {
      value = "\"" + code + "\"";
    } else if (name == type.market) {
      value = "101";
    } else if (In(type.texts, n)) {
      value = "\"T" + name + "\"";
    } else if (In(type.lists, n)) {
      // Each list has ten fields separated by '|', the first being the member's own name.
      value = "\"" + name + "|2|3|4|5|6|7|8|9|10\"";
    } else {
      value = std::to_string(1000 * n + 7);
    }
    data += (n > 1 ? ",\"" : "\"") + name + "\":" + value;
  }
  return data + "}";
}

// The key and its members in front, then `rest` (members, comma-led).
std::string Delta(const RecordType& type, const std::string& code, const std::string& rest) {
  // For tag "14", Delta(type, "600000", ",\"10\":5") gives
  // {"1":101,"2":"600000","4":93000001,"10":5}.
  return std::string("{\"") + type.market + "\":101,\"" + type.code + "\":\"" + code + "\",\"" +
         type.time + "\":93000001" + rest + "}";
}

// What one document came to.
struct Outcome {
  bool plain = false;
  bool keyed = false;
  bool converted = false;
  std::string record;
  std::vector<std::string> lines;  // level, code, module, function, title, text

  // plain is left out of the comparison; it is only counted by the test.
  bool operator==(const Outcome& other) const {
    return keyed == other.keyed && converted == other.converted && record == other.record &&
           lines == other.lines;
  }
};

template <typename Record, typename Data>
bool ConvertAs(std::string& key, const Data& data, std::string* record) {
  Record block;
  // The zeroing makes untouched fields and padding equal in both runs, because the record is
  // compared as raw bytes.
  std::memset(&block, 0, sizeof(block));
  const bool converted = Utils::PushConvert(key, &block, data);
  record->assign(reinterpret_cast<const char*>(&block), sizeof(block));
  return converted;
}

template <typename Data>
bool ConvertByTag(const std::string& tag, std::string& key, const Data& data, std::string* record) {
  // The tag picks the record type. Any tag not listed falls through to the K-line form, which
  // takes 10000 for "2" and 10007 for any other tag.
  if (tag == "14") return ConvertAs<tevn::MDSnapshot>(key, data, record);
  if (tag == "17") return ConvertAs<tevn::MDIndexSnapshot>(key, data, record);
  if (tag == "15") return ConvertAs<tevn::MDOptionSnapshot>(key, data, record);
  if (tag == "16") return ConvertAs<tevn::MDHKTSnapshot>(key, data, record);
  if (tag == "21") return ConvertAs<tevn::MDAfterHourFixedPriceSnapshot>(key, data, record);
  if (tag == "24") return ConvertAs<tevn::MDCSIIndexSnapshot>(key, data, record);
  if (tag == "26") return ConvertAs<tevn::MDCnIndexSnapshot>(key, data, record);
  if (tag == "31") return ConvertAs<tevn::MDHKTRealtimeLimit>(key, data, record);
  if (tag == "32") return ConvertAs<tevn::MDHKTProductStatus>(key, data, record);
  if (tag == "33") return ConvertAs<tevn::MDHKTVCM>(key, data, record);
  if (tag == "23") return ConvertAs<tevn::MDFutureSnapshot>(key, data, record);
  if (tag == "8") return ConvertAs<tevn::MDSnapshotDerive>(key, data, record);
  tevn::KLine block;
  std::memset(&block, 0, sizeof(block));
  const bool converted = Utils::PushConvert(key, tag == "2" ? 10000 : 10007, &block, data);
  record->assign(reinterpret_cast<const char*>(&block), sizeof(block));
  return converted;
}

// The record key as the push worker reads it from the parsed document.
bool ParsedKey(const rapidjson::Document& doc, const tevn::DocumentHeader& header,
               const RecordType& type, std::string* key) {
  const auto data = doc.FindMember("data");
  // A key needs an id in the header and an object in "data".
  if (!header.has_id || data == doc.MemberEnd() || !data->value.IsObject()) return false;
  const auto code = data->value.FindMember(type.code);
  const auto market = data->value.FindMember(type.market);
  const auto time = data->value.FindMember(type.time);
  // The code must be text, and the market and time must be integers. The time is checked here, but
  // it is not part of the key.
  if (code == data->value.MemberEnd() || !code->value.IsString() ||
      market == data->value.MemberEnd() || !market->value.IsInt64() ||
      time == data->value.MemberEnd() || !time->value.IsInt64()) {
    return false;
  }
  key->assign(code->value.GetString(), code->value.GetStringLength());
  // The key is the code's bytes plus one byte for the market. A market of 357 gives 357 & 0xFF =
  // 101, the same key as 101.
  key->push_back(static_cast<char>(market->value.GetInt64() & 0xFF));
  return true;
}

// One document converted as the worker converts it: from the text when it
// is plain and `from_text`, else from the parse.
Outcome RunDocument(const RecordType& type, const std::string& text, bool from_text) {
  // Captures the log lines written during this document. They are part of the outcome that gets
  // compared.
  ScopedLogCapture log;
  Outcome outcome;
  tevn::PlainPush push;
  outcome.plain = tevn::ScanPlainPush(text.data(), text.size(), &push);
  std::string key;
  // The text path runs only when the scan took the document. Otherwise the parse runs, as it does
  // for a document that is not plain.
  if (from_text && outcome.plain) {
    int64_t time = 0;
    outcome.keyed = tevn::PlainRecordKey(push, type.code, type.market, type.time, &key, &time);
    if (outcome.keyed) outcome.converted = ConvertByTag(type.tag, key, push.data, &outcome.record);
  } else {
    rapidjson::Document doc;
    tevn::DocumentHeader header;
    if (tevn::ReadDocumentHeader(text.data(), text.size(), &doc, &header)) {
      outcome.keyed = ParsedKey(doc, header, type, &key);
      if (outcome.keyed)
        outcome.converted = ConvertByTag(type.tag, key, doc["data"], &outcome.record);
    }
  }
  // Each line is flattened into its six fields joined by '|', so every field must match.
  for (const coloc_test::LogLine& line : log.lines()) {
    outcome.lines.push_back(std::to_string(line.level) + "|" + std::to_string(line.code) + "|" +
                            line.module + "|" + line.function + "|" + line.title + "|" + line.text);
  }
  return outcome;
}

class PlainPushConvertTest : public ::testing::Test {
 protected:
  // The conversions keep state from one document to the next, for example the whole record that a
  // delta builds on. Each test therefore starts and ends with empty caches.
  void SetUp() override { Utils::Release(); }
  void TearDown() override { Utils::Release(); }
};

// Each record type: a sequence of documents through the parsed path, then,
// from empty caches, through the text path (the documents that are not
// plain still parsed): the same keys, results, records and error lines,
// document by document.
TEST_F(PlainPushConvertTest, TextAndParsedPathsGiveTheSameRecordsResultsAndLines) {
  for (const RecordType& type : kTypes) {
    SCOPED_TRACE(type.tag);
    const std::string t = type.tag;
    // The first list member of the layout among 12, 19 and 22, or nothing when the type has no
    // lists.
    const std::string list = In(type.lists, 12)   ? "12"
                             : In(type.lists, 19) ? "19"
                             : In(type.lists, 22) ? "22"
                                                  : "";
    // The member the number deltas write to: "10" when the layout reaches it, else "5".
    const std::string number = type.members >= 10 ? "10" : "5";
    // A text member of the layout other than the code, if any.
    std::string text;
    // The last text member that is not the code. For "14" this is "5", and for the K-line tags it
    // is empty, so their text documents are skipped.
    for (const int* n = type.texts; *n != 0; ++n) {
      if (std::to_string(*n) != type.code) text = std::to_string(*n);
    }
    // The order matters, because each document changes the caches the next one converts against.
    // The last document swaps "<market>":101 for 357. The swap takes strlen(market) + 6
    // characters, which for "1" covers the 7 characters of "1":101.
    std::vector<std::string> docs = {
        // A delta before the whole record: fails at the first missing field.
        Doc(t, Delta(type, "600001", ",\"" + number + "\":5"), true),
        Doc(t, Whole(type, "600000")),
        Doc(t, Whole(type, "600001")),
        Doc(t, Delta(type, "600000", ",\"" + number + "\":-77"), true),
        // Numbers at the limits; those past 18 digits in both paths alike.
        Doc(t, Delta(type, "600000", ",\"" + number + "\":9223372036854775807")),
        Doc(t, Delta(type, "600000", ",\"" + number + "\":-9223372036854775808")),
        Doc(t, Delta(type, "600000", ",\"" + number + "\":9223372036854775808")),
        Doc(t, Delta(type, "600000", ",\"" + number + "\":-0")),
        Doc(t, Delta(type, "600000", ",\"" + number + "\":1.5")),
        // Kinds the record does not take, then mended.
        Doc(t, Delta(type, "600000", ",\"" + number + "\":\"12\"")),
        Doc(t, Delta(type, "600000", ",\"" + number + "\":12")),
        Doc(t, Delta(type, "600000", ",\"" + number + "\":true")),
        Doc(t, Delta(type, "600000", ",\"" + number + "\":{\"a\":1}")),
        Doc(t, Delta(type, "600000", ",\"" + number + "\":[1]")),
        Doc(t, Delta(type, "600000", ",\"" + number + "\":null,\"6\":1")),
        // Members outside the layout, equal names, escapes, blanks.
        Doc(t, Delta(type, "600000",
                     ",\"99\":\"x\",\"0\":1,\"07\":2,\"\":3,\"" + number + "\":1,\"" + number +
                         "\":2")),
        Doc(t, Delta(type, "600000", ",\"" + number + "\":\"\\u0031\"")),
        Doc(t, Delta(type, "600000", ", \"" + number + "\" :\t3 ")),
        Doc(t, Delta(type, "600\\u0030000", "")),
        // Missing key members and header.
        Doc(t, "{}"),
        Doc(t, "{\"" + std::string(type.code) + "\":\"600000\"}"),
        R"({"headers":{"id":"7","tag":")" + t + R"("},"data":)" + Delta(type, "600000", "") + "}",
        R"({"headers":{"tag":")" + t + R"("},"data":)" + Delta(type, "600000", "") + "}",
        // The market cut to its low byte.
        Doc(t,
            Whole(type, "600000")
                .replace(Whole(type, "600000").find(std::string("\"") + type.market + "\":101"),
                         std::strlen(type.market) + 6, std::string("\"") + type.market + "\":357")),
    };
    // A long text, a number where a text belongs, and an empty text.
    if (!text.empty()) {
      docs.push_back(Doc(t, Delta(type, "600000", ",\"" + text + "\":\"ABCDEFGHIJKLMNOPQRSTUV\"")));
      docs.push_back(Doc(t, Delta(type, "600000", ",\"" + text + "\":5")));
      docs.push_back(Doc(t, Delta(type, "600000", ",\"" + text + "\":\"\"")));
    }
    // Level strings with empty fields, blanks, signs, tails and non-digits, more levels than ten,
    // and numbers past 64 bits. These are followed by a number in place of the list, and then a
    // short list.
    if (!list.empty()) {
      for (const char* levels :
           {"1||3", " 12ab|-5", "1|2|3|4|5|6|7|8|9|10|11", "", "|", "1|abc",
            "1|99999999999999999999", "9223372036854775807|1",
            "1|2|3|4|5|6|7|8|9|10|11|12|13|14|15|16|17|18|19|20|21|22|23|24|25|26|27|28|29|30|"
            "31|32|33|34|35|36|37|38|39|40|41|42|43|44|45|46|47|48|49|50"}) {
        docs.push_back(Doc(t, Delta(type, "600000", ",\"" + list + "\":\"" + levels + "\""), true));
      }
      docs.push_back(Doc(t, Delta(type, "600000", ",\"" + list + "\":5")));
      docs.push_back(Doc(t, Delta(type, "600000", ",\"" + list + "\":\"1|2\"")));
    }
    // The K-line members 9 and 10 are given as a text and as negative numbers.
    if (t == "2" || t == "7") {
      docs.push_back(Doc(t, Delta(type, "600000", ",\"9\":\"199\",\"10\":5")));
      docs.push_back(Doc(t, Delta(type, "600000", ",\"9\":-19999,\"10\":-2500001")));
    }

    std::vector<Outcome> parsed;
    // Every document first goes through the parse. The caches are then emptied, so the text run
    // starts from the same state and can be compared document by document.
    for (const std::string& doc : docs) parsed.push_back(RunDocument(type, doc, false));
    Utils::Release();
    size_t plain = 0;
    size_t converted = 0;
    for (size_t i = 0; i < docs.size(); ++i) {
      SCOPED_TRACE(docs[i]);
      const Outcome from_text = RunDocument(type, docs[i], true);
      EXPECT_TRUE(from_text == parsed[i]);
      plain += from_text.plain ? 1 : 0;
      converted += from_text.plain && from_text.converted ? 1 : 0;
    }
    // Both kinds of document, and records made from the text, were seen.
    EXPECT_GT(plain, docs.size() / 2);
    EXPECT_LT(plain, docs.size());
    EXPECT_GT(converted, 3u);
    // Empties the caches again so the next record type starts empty.
    Utils::Release();
  }
}

}  // namespace
