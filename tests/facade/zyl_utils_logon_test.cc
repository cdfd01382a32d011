// The colocation logon summary document and the public logon block.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "coloc/core/log_capture.h"
#include "facade/pool_seam.h"
#include "facade/zyl_utils.h"

namespace {

using orvane::zyl::ZylUtils;
namespace zyl = ::orvane::zyl;
namespace wjp = ::ozm::wjp;

// Builds a logon summary from three bar-separated permission texts and a factor list. strncpy
// stops at the field width, so a text that fills a field gets no terminator.
wjp::LogonResponse Summary(const char* push, const char* query, const char* replay,
                           std::vector<std::string> factors) {
  wjp::LogonResponse summary;
  std::strncpy(summary.push_permission, push, sizeof(summary.push_permission));
  std::strncpy(summary.query_permission, query, sizeof(summary.query_permission));
  std::strncpy(summary.replay_permission, replay, sizeof(summary.replay_permission));
  summary.factor_permission = std::move(factors);
  return summary;
}

// The output string starts non-empty, so an exact match shows that ConvertColocLogonToJson
// replaces the string rather than appending to it.
std::string Document(const wjp::LogonResponse& summary) {
  std::string document = "stale";
  ZylUtils::ConvertColocLogonToJson(summary, document);
  return document;
}

TEST(ZylUtilsLogonTest, DocumentWithOneFactorIsExact) {
  // "17|99|40" yields three entries with an empty string in the middle: a code the converter has
  // no name for is still written, as "". An empty replay text becomes [""], not [].
  const wjp::LogonResponse summary = Summary("1|14", "17|99|40", "", {"Alpha:Daily:momentum"});
  EXPECT_EQ(Document(summary), R"({"push_permission":["1MinKLine","SnapshotDerive"],)"
                               R"("query_permission":["StockSnapshotL2","","ThirdInfo"],)"
                               R"("replay_permission":[""],)"
                               R"("factor_permission":{"Alpha":{"Daily":["momentum"]}}})");
}

// One split case; the other three fields stay empty, so the expected document around the array is
// fixed.
struct PermissionCase {
  const char* text;
  const char* array;  // the "push_permission" value as written
};

// Adjacent separators count as one; a separator at either end still yields an
// empty token there.
const PermissionCase kPermissionCases[] = {
    {"", R"([""])"},
    {"1||14", R"(["1MinKLine","SnapshotDerive"])"},
    {"|1", R"(["","1MinKLine"])"},
    {"1|", R"(["1MinKLine",""])"},
    {"28|39|9", R"(["","","DayMinKLine"])"},
};

TEST(ZylUtilsLogonTest, PermissionTextsSplitAtBars) {
  for (const PermissionCase& c : kPermissionCases) {
    SCOPED_TRACE(c.text);
    // With the other texts empty and no factors, every document here differs from the rest only in
    // the push array.
    const std::string expected = std::string(R"({"push_permission":)") + c.array +
                                 R"(,"query_permission":[""],"replay_permission":[""],)"
                                 R"("factor_permission":{}})";
    EXPECT_EQ(Document(Summary(c.text, "", "", {})), expected);
  }
}

// A text that fills all 128 bytes has no terminator and is read to its end.
TEST(ZylUtilsLogonTest, FullPermissionFieldIsReadToItsWidth) {
  wjp::LogonResponse summary;
  std::string text;
  while (text.size() + 3 <= 128) text += "15|";
  // The loop stops at 126 bytes, since 129 > 128. Padding to 128 then adds "11", so the split
  // gives 43 tokens: 42 "15" and a final "11".
  text.resize(128, '1');  // 42 x "15|", then "11"
  std::memcpy(summary.push_permission, text.data(), 128);
  rapidjson::Document parsed;
  const std::string document = Document(summary);
  parsed.Parse(document.c_str(), document.size());
  ASSERT_FALSE(parsed.HasParseError()) << document;
  const auto& push = parsed["push_permission"];
  ASSERT_EQ(push.Size(), 43u);
  EXPECT_STREQ(push[0].GetString(), "Tick");
  EXPECT_STREQ(push[42].GetString(), "MonthMinKLine");
}

using FactorTree = std::map<std::string, std::map<std::string, std::multiset<std::string>>>;

// The names go into a multiset, so a name written twice in the document would show up twice in the
// tree. That lets the comparison catch duplicates.
FactorTree ParseFactors(const std::string& document) {
  rapidjson::Document parsed;
  parsed.Parse(document.c_str(), document.size());
  EXPECT_FALSE(parsed.HasParseError()) << document;
  FactorTree tree;
  const auto& factors = parsed["factor_permission"];
  for (auto type = factors.MemberBegin(); type != factors.MemberEnd(); ++type) {
    auto& sub_types = tree[type->name.GetString()];
    for (auto sub = type->value.MemberBegin(); sub != type->value.MemberEnd(); ++sub) {
      auto& names = sub_types[sub->name.GetString()];
      for (const auto& name : sub->value.GetArray()) names.insert(name.GetString());
    }
  }
  return tree;
}

// Member and name order is the hash containers' and promised to nobody, so
// these documents are compared as parsed trees.
TEST(ZylUtilsLogonTest, FactorPermissionsGroupByTypeAndSubType) {
  // The repeated Alpha entry must collapse to one name. "Gamma:only two", "Delta" and "" have
  // fewer than three parts and are dropped. In "Beta::Minute:::flow:ignored" the runs of colons
  // count as one, and anything after the third part is ignored.
  const wjp::LogonResponse summary = Summary(
      "1", "", "",
      {"Alpha:Daily:momentum", "Alpha:Daily:momentum", "Alpha:Daily:value", "Alpha:Weekly:momentum",
       "Beta::Minute:::flow:ignored", "Gamma:only two", "Delta", ""});
  const FactorTree expected = {
      {"Alpha", {{"Daily", {"momentum", "value"}}, {"Weekly", {"momentum"}}}},
      {"Beta", {{"Minute", {"flow"}}}},
  };
  EXPECT_EQ(ParseFactors(Document(summary)), expected);
}

TEST(ZylUtilsLogonTest, StringsAreEscapedAsJson) {
  // The quote, backslash, control byte and newline must come out as JSON escapes, while the
  // multi-byte UTF-8 sequence passes through unchanged.
  const wjp::LogonResponse summary =
      Summary("", "", "", {std::string("q\"t:b\\s:c\x01r\n\xe4\xb8\xad")});
  EXPECT_EQ(Document(summary),
            R"({"push_permission":[""],"query_permission":[""],"replay_permission":[""],)"
            "\"factor_permission\":{\"q\\\"t\":{\"b\\\\s\":[\"c\\u0001r\\n\xe4\xb8\xad\"]}}}");
}

class ZylUtilsLogonBlockTest : public facade_test::ColocPoolTest {};

// Supplies the module, function, code and title of the log line written when the block cannot be
// allocated.
constexpr zyl::AllocSite kSite{"ColocPushSpi", "OnLogon", 345207, "ColocPushSpi OnLogon"};

TEST_F(ZylUtilsLogonBlockTest, BlockHoldsHeadDocumentAndNul) {
  facade_test::ScopedPoolSeam seam;
  const std::string document = Document(Summary("1", "", "", {"A:B:C"}));
  zyl::LogonResponse* block = ZylUtils::NewLogonBlock(zyl::kColocationMode, document, kSite);
  ASSERT_NE(block, nullptr);
  // The pool is asked for the document plus 15 bytes: a 14-byte head in front of the document and
  // one NUL after it.
  EXPECT_EQ(seam.sizes(), std::vector<uint64_t>{document.size() + 15});
  // The fields are read into locals first, since EXPECT_EQ takes its arguments by reference.
  const uint16_t mode = block->mode;
  const uint32_t data_size = block->data_size;
  char* const json = block->json_data;
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(data_size, document.size());
  EXPECT_EQ(json, reinterpret_cast<char*>(block) + 14);
  EXPECT_EQ(std::string(json), document);  // NUL right behind the document
  zyl::MemoryPool::DeleteMemory(block);
}

TEST_F(ZylUtilsLogonBlockTest, NoBlockIsLoggedForTheSlot) {
  coloc_test::ScopedLogCapture log;
  facade_test::ScopedPoolSeam refuse(/*refuse=*/true);
  // With the seam refusing, the function returns null. It writes one level-4 line, and the size in
  // that line is 100 + 15 = 115.
  EXPECT_EQ(ZylUtils::NewLogonBlock(zyl::kColocationMode, std::string(100, 'x'), kSite), nullptr);
  const std::vector<coloc_test::LogLine> lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 4u);
  EXPECT_EQ(lines[0].code, 345207u);
  EXPECT_EQ(lines[0].module, "ColocPushSpi");
  EXPECT_EQ(lines[0].function, "OnLogon");
  EXPECT_EQ(lines[0].title, "ColocPushSpi OnLogon");
  EXPECT_EQ(lines[0].text, "NewMemory failed, size = 115");
}

}  // namespace
