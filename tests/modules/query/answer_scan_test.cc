/*
 * Checks AnswerScan, which parses a reply of a given length and keeps the top-level code, the code
 * and dataType inside the first body object, and the text rows of its data array. For each of
 * these, only the first member with that name at its own level counts. Numbers keep the digits
 * sent, and an entry that is not text shows as a view with no data.
 */
#include "modules/query/answer_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ozm::modules::query::AnswerScan;
using Member = AnswerScan::Member;

// What a by-length document parse with numbers as text would show through the
// first member of each name, one answer per row.
TEST(AnswerScan, KeepsWhatTheDocumentWouldShowThroughItsFirstMembers) {
  // One expected outcome per body: whether Parse succeeds, whether the root is an object, the kind
  // and text of each of the three members, and the rows.
  struct Case {
    std::string body;
    bool parsed;
    bool root_is_object;
    Member code;
    std::string code_text;
    Member body_code;
    std::string body_code_text;
    Member data_type;
    std::string data_type_text;
    bool data_is_array;
    std::vector<std::string> rows;  // "<none>" for an entry that is no text
  };
  const std::string none = "<none>";
  // Worked cases: a numeric code 0 reads back as text "0" and a row -1.5e3 as "-1.5e3"; true and
  // null keep their literal text; object or array members are kOther with empty text; with
  // duplicates, code is "1" and body code is "a.sh", while a first data of 5 leaves data not an
  // array; leading byte order mark bytes are skipped; an array root parses but is not an object;
  // trailing text or an empty body fails.
  const Case cases[] = {
      {R"({"code":"0","body":{"code":"600000.sh","dataType":"1","data":["a,b",""]}})",
       true,
       true,
       Member::kText,
       "0",
       Member::kText,
       "600000.sh",
       Member::kText,
       "1",
       true,
       {"a,b", ""}},
      // Numbers as the digits sent, also as rows.
      {R"({"code":0,"body":{"code":600000,"dataType":2,"data":[-1.5e3,"x"]}})",
       true,
       true,
       Member::kText,
       "0",
       Member::kText,
       "600000",
       Member::kText,
       "2",
       true,
       {"-1.5e3", "x"}},
      {R"({"code":true})",
       true,
       true,
       Member::kText,
       "true",
       Member::kAbsent,
       "",
       Member::kAbsent,
       "",
       false,
       {}},
      {R"({"code":null,"body":[]})",
       true,
       true,
       Member::kText,
       "null",
       Member::kAbsent,
       "",
       Member::kAbsent,
       "",
       false,
       {}},
      {R"({"code":{"a":1},"body":{"code":true,"dataType":[],"data":{}}})",
       true,
       true,
       Member::kOther,
       "",
       Member::kOther,
       "",
       Member::kOther,
       "",
       false,
       {}},
      // The first member of a name counts, later ones and nested ones do not.
      {R"({"code":"1","code":"0","x":{"body":{"data":["n"]}},"body":{"y":{"code":"z","data":["n"]},)"
       R"("data":5,"data":["late"],"code":"a.sh","code":"b"},"body":{"data":["second"]}})",
       true,
       true,
       Member::kText,
       "1",
       Member::kText,
       "a.sh",
       Member::kAbsent,
       "",
       false,
       {}},
      {R"({"body":{"data":["r",1,null,true,[ "in" ],{"k":"in"},"\u0041\n"]},"code":"0"})",
       true,
       true,
       Member::kText,
       "0",
       Member::kAbsent,
       "",
       Member::kAbsent,
       "",
       true,
       {"r", "1", none, none, none, none, "A\n"}},
      // Bytes of a byte order mark are passed over at the start.
      {"\xEF\xBB\xBF{\"code\":\"0\"}",
       true,
       true,
       Member::kText,
       "0",
       Member::kAbsent,
       "",
       Member::kAbsent,
       "",
       false,
       {}},
      {"\xBF{\"code\":\"0\"}",
       true,
       true,
       Member::kText,
       "0",
       Member::kAbsent,
       "",
       Member::kAbsent,
       "",
       false,
       {}},
      {R"(["code","0"])",
       true,
       false,
       Member::kAbsent,
       "",
       Member::kAbsent,
       "",
       Member::kAbsent,
       "",
       false,
       {}},
      {R"({"code":"0"} x)",
       false,
       true,
       Member::kText,
       "0",
       Member::kAbsent,
       "",
       Member::kAbsent,
       "",
       false,
       {}},
      {"", false, false, Member::kAbsent, "", Member::kAbsent, "", Member::kAbsent, "", false, {}},
  };
  // Each case uses a fresh scan; a failed parse only has to leave an error text, so its other
  // fields are not checked.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    AnswerScan scan;
    ASSERT_EQ(scan.Parse(c.body.data(), static_cast<uint32_t>(c.body.size())), c.parsed);
    if (!c.parsed) {
      EXPECT_NE(scan.error_text(), nullptr);
      continue;
    }
    EXPECT_EQ(scan.root_is_object(), c.root_is_object);
    EXPECT_EQ(scan.code(), c.code);
    EXPECT_EQ(std::string(scan.code_text()), c.code_text);
    EXPECT_EQ(scan.body_code(), c.body_code);
    EXPECT_EQ(std::string(scan.body_code_text()), c.body_code_text);
    EXPECT_EQ(scan.data_type(), c.data_type);
    EXPECT_EQ(std::string(scan.data_type_text()), c.data_type_text);
    EXPECT_EQ(scan.data_is_array(), c.data_is_array);
    std::vector<std::string> rows;
    for (const auto row : scan.rows()) rows.push_back(row.data() ? std::string(row) : none);
    EXPECT_EQ(rows, c.rows);
  }
}

// Only `length` bytes are read: what follows in memory is never part of it.
TEST(AnswerScan, ReadsOnlyTheGivenLength) {
  const std::string text = R"({"code":"0","body":{"code":"a.sh","data":["r"]}}{"code":"1"})";
  AnswerScan scan;
  // The length ends just after the first document's closing brace, so the second object that
  // follows in memory is never seen.
  ASSERT_TRUE(scan.Parse(text.data(), static_cast<uint32_t>(text.find("}{") + 1)));
  EXPECT_EQ(std::string(scan.code_text()), "0");
  ASSERT_EQ(scan.rows().size(), 1u);
  // Twenty bytes end right after the opening brace of body, so the parse fails, and a failed Parse
  // keeps no rows from the earlier success.
  EXPECT_FALSE(scan.Parse(text.data(), 20));
  EXPECT_NE(scan.error_text(), nullptr);
  EXPECT_TRUE(scan.rows().empty());
}

}  // namespace
