/*
 * Tests the wire helpers shared by the push and query links. RequestWriter and WriteRequestHeaders
 * build compact request JSON, and MakeLinkUrl forms the link address. ServerStatusText maps
 * gateway status codes to text. UnpackFrame turns a frame, compressed if it starts with "Y", into
 * documents, optionally reusing an UnpackBuffer. HeartbeatWatch counts unanswered pings, and
 * ReadDocumentHeader, its in-place form and ScanDocumentRoute read an incoming document's headers;
 * the last test checks that all three agree over every one-byte change of a sample record.
 */
#include "internet/core/wire_conventions.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "coloc/core/log_capture.h"
#include "sim/wss_gateway.h"

namespace wss_test {
namespace {

using ozm::tevn::RequestWriter;

// Collects each document the callback hands over, and reports UnpackFrame's result through kept
// when asked; no buffer is passed.
std::vector<std::string> Unpack(const std::string& frame, bool push, bool* kept = nullptr) {
  std::vector<std::string> documents;
  const bool ok = ozm::tevn::UnpackFrame(
      frame.data(), frame.size(), push,
      [&](const char* data, size_t size) { documents.emplace_back(data, size); });
  if (kept != nullptr) *kept = ok;
  return documents;
}

TEST(RequestWriterTest, WritesCompactlyInCallOrderWithEscapes) {
  RequestWriter writer;
  // The largest uint64 is written in full, quote and backslash are escaped, and the final true
  // includes the token.
  ozm::tevn::WriteRequestHeaders(writer, 18446744073709551615ull, "u\"1", "t\\k", true).End();
  writer.Method("ReqX");
  writer.BeginParams().Uint("n", 0).Text("s", std::string("a\nb\0c", 5)).End();
  EXPECT_EQ(writer.Finish(),
            R"({"headers":{"id":18446744073709551615,"userName":"u\"1","token":"t\\k"},)"
            R"("method":"ReqX","params":{"n":0,"s":"a\nb\u0000c"}})");

  RequestWriter logon;
  // false leaves the token out even though one is given.
  ozm::tevn::WriteRequestHeaders(logon, 0, "u", "secret-token", false).End();
  logon.Method("ReqLogon");
  EXPECT_EQ(logon.Finish(), R"({"headers":{"id":0,"userName":"u"},"method":"ReqLogon"})");
}

TEST(WireConventionsTest, LinkUrlHasNothingElse) {
  // The flag only picks the push or query path; the scheme is always wss and nothing follows the
  // path.
  EXPECT_EQ(ozm::tevn::MakeLinkUrl("127.0.0.1", 8443, true), "wss://127.0.0.1:8443/ozm/raz/push");
  EXPECT_EQ(ozm::tevn::MakeLinkUrl("gw.example", 1, false), "wss://gw.example:1/ozm/raz/query");
}

// The texts must match exactly, including the leading space of -90 and the curly apostrophe of
// -86.
TEST(WireConventionsTest, ServerStatusTextsAsTheGatewayGivesThem) {
  struct Case {
    int code;
    const char* text;
  } const cases[] = {
      {-100, "Failed"},
      {-99, "Timeout for checking authentication from UMS"},
      {-98, "Connections of this user exceed the max limitation"},
      {-97, "This user does not exist"},
      {-96, "Unrecognized request, it's an illegal request"},
      {-95, "Wrong password"},
      {-94, "The account is expired"},
      {-93, "Subscribe request is failed"},
      {-92, "UnSubscribe request is failed"},
      {-91, "Query request is over max limit"},
      {-90, " Your account is unauthorized to query this data type"},
      {-89, "The query request is timeout"},
      {-88, "An unknown error occurs"},
      {-87, "Authentication for this token fails. Please check whether it is expired"},
      {-86, "This machine IP doesn\u2019t exist in the IP White list"},
      {-85, "The Redis server is abnormal"},
      {-84, "The total week flow for this user is over the week flow limit"},
      {-83, "Non Work Time"},
      {-82, "The CodeTableList is not prepared"},
      {-81, "The current push bandwidth has reached the upper limit"},
      {0, "Succeeded"},
  };
  for (const Case& c : cases) {
    ASSERT_NE(ozm::tevn::ServerStatusText(c.code), nullptr) << c.code;
    EXPECT_STREQ(ozm::tevn::ServerStatusText(c.code), c.text) << c.code;
  }
  // Codes just past each end of the range, and codes in the gaps, give nullptr.
  for (int code : {-101, -80, -1, 1, 200}) EXPECT_EQ(ozm::tevn::ServerStatusText(code), nullptr);
}

TEST(UnpackFrameTest, CompressedDocumentsSplitOnThePushLinkOnly) {
  coloc_test::ScopedLogCapture log;
  // Compress joins documents with a single backtick, so the empty middle document shows as "``" on
  // the query link, which does not split.
  const std::string frame = sim::WssGateway::Compress({R"({"a":1})", "", R"({"b":2})"});
  EXPECT_EQ(Unpack(frame, true), (std::vector<std::string>{R"({"a":1})", "", R"({"b":2})"}));
  EXPECT_EQ(Unpack(frame, false), std::vector<std::string>{"{\"a\":1}``{\"b\":2}"});
  // Splitting "``" on the push link gives three empty documents.
  EXPECT_EQ(Unpack(sim::WssGateway::Compress({"``"}), true),
            (std::vector<std::string>{"", "", ""}));
  // Anything not starting with "Y" is one document, whatever it holds.
  EXPECT_EQ(Unpack(R"({"a":1}`{"b":2})", true), std::vector<std::string>{R"({"a":1}`{"b":2})"});
  // An empty frame still yields one empty document.
  EXPECT_EQ(Unpack("", true), std::vector<std::string>{""});
  EXPECT_TRUE(log.lines().empty());
}

// One link's buffer through frames of different sizes, a bad one among
// them: every frame reads as on its own, the room is kept for the next
// frame, and the room a frame over the kept size needed goes back after it.
TEST(UnpackFrameTest, AKeptBufferServesFrameAfterFrame) {
  coloc_test::ScopedLogCapture log;
  using ozm::tevn::UnpackBuffer;
  // Larger than the kept size, so this frame needs a bigger buffer for that frame alone.
  const std::string large(UnpackBuffer::kKeptBytes + 1000, 'L');
  std::string truncated = sim::WssGateway::Compress({std::string(1000, 'x')});
  // Cutting three bytes off the end makes decompression fail, which gives the step with no
  // documents.
  truncated.resize(truncated.size() - 3);
  struct Step {
    std::string frame;
    std::vector<std::string> documents;
    bool kept;
  } const steps[] = {
      {sim::WssGateway::Compress({"abc", "de"}), {"abc", "de"}, true},
      {sim::WssGateway::Compress({"f"}), {"f"}, true},
      {truncated, {}, false},
      {sim::WssGateway::Compress({large, "g"}), {large, "g"}, true},
      {sim::WssGateway::Compress({"hi", "", "j"}), {"hi", "", "j"}, true},
      {R"({"k":1})", {R"({"k":1})"}, true},
  };
  UnpackBuffer buffer;
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    std::vector<std::string> documents;
    // The pointer before the call, to check below that step 1 reused it.
    const char* room = buffer.bytes.get();
    EXPECT_EQ(ozm::tevn::UnpackFrame(
                  steps[i].frame.data(), steps[i].frame.size(), true,
                  [&](const char* data, size_t size) { documents.emplace_back(data, size); },
                  &buffer),
              steps[i].kept);
    EXPECT_EQ(documents, steps[i].documents);
    // Capacity is back within the kept size after every step, including the large one.
    EXPECT_LE(buffer.capacity, UnpackBuffer::kKeptBytes);
    // The second frame fits the room the first one took.
    if (i == 1) {
      EXPECT_EQ(buffer.bytes.get(), room);
    }
  }
  // Only the cut-short frame logs.
  EXPECT_EQ(log.lines().size(), 1u);  // the frame cut short
}

// The frames below are dropped with the link's own warning, before any
// buffer is taken for a size that is not known or too large.
TEST(UnpackFrameTest, BadCompressedFramesAreDroppedWithTheLinksWarning) {
  // A frame header claiming 4 GiB: magic, descriptor with an 8-byte
  // content size, window byte absent (single segment), size 2^32.
  std::string huge("Y\x28\xb5\x2f\xfd\xe0", 6);
  huge += std::string("\x00\x00\x00\x00\x01\x00\x00\x00", 8);
  // The same header with no content size at all: descriptor 0, window 0x40.
  const std::string unknown("Y\x28\xb5\x2f\xfd\x00\x40\x01\x00\x00", 10);
  std::string truncated = sim::WssGateway::Compress({std::string(1000, 'x')});
  truncated.resize(truncated.size() - 3);
  struct Case {
    const char* what;
    std::string frame;
    const char* reason;
  } const cases[] = {
      {"Y alone", "Y", "not a zstd frame"},
      {"Y and garbage", "Ygarbage!", "not a zstd frame"},
      {"no content size", unknown, "content size unknown"},
      {"claims 4 GiB", huge, "content size over 64 MiB"},
      {"cut short", truncated, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both link kinds drop the frame; they differ only in prefix case and module.
    for (const bool push : {true, false}) {
      coloc_test::ScopedLogCapture log;
      bool kept = true;
      // No document is delivered and the result is false.
      EXPECT_TRUE(Unpack(c.frame, push, &kept).empty());
      EXPECT_FALSE(kept);
      const auto lines = log.lines();
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].level, wug::log::kWarn);
      const std::string prefix = push ? "decompress failed <" : "Decompress failed <";
      EXPECT_EQ(lines[0].text.rfind(prefix, 0), 0u) << lines[0].text;
      // For the cut-short frame the reason comes from the decompressor, so only the prefix is
      // checked.
      if (c.reason != nullptr) {
        EXPECT_EQ(lines[0].text, prefix + c.reason + ">");
      }
      EXPECT_EQ(lines[0].module, push ? "PushImpl" : "QueryImpl");
    }
  }
}

TEST(HeartbeatWatchTest, ThreeUnansweredPingsMakeTheLinkSilent) {
  ozm::tevn::HeartbeatWatch watch;
  EXPECT_FALSE(watch.OnPingSent());
  EXPECT_FALSE(watch.OnPingSent());
  // A received message resets the count, so two more pings are still not enough.
  watch.OnReceived();
  EXPECT_FALSE(watch.OnPingSent());
  EXPECT_FALSE(watch.OnPingSent());
  // The third unanswered ping in a row reports silence and resets the count to 0.
  EXPECT_TRUE(watch.OnPingSent());
  EXPECT_EQ(watch.unanswered(), 0u);
  EXPECT_FALSE(watch.OnPingSent());
}

}  // namespace
}  // namespace wss_test

namespace wss_test {
namespace {

TEST(ReadDocumentHeaderTest, ReadsTheCommonMembersCheckedForType) {
  struct Case {
    std::string text;
    bool ok;
    const char* tag;
    bool has_id;
    uint64_t id;
    bool has_status;
    int64_t status;
  } const cases[] = {
      {R"({"headers":{"tag":"OnRspLogon","id":7},"status":0,"data":{}})", true, "OnRspLogon", true,
       7, true, 0},
      {R"({"headers":{"tag":14,"id":18446744073709551615},"status":-87})", true, "14", true,
       18446744073709551615ull, true, -87},
      {R"({"headers":{"tag":true,"id":"7"},"status":"0"})", true, "", false, 0, false, 0},
      {R"({"headers":{"id":-1}})", true, "", false, 0, false, 0},
      {R"({"headers":[]})", false, "", false, 0, false, 0},
      {R"([1,2])", false, "", false, 0, false, 0},
      {R"({"headers":{"tag":"a"})", false, "", false, 0, false, 0},
      {"", false, "", false, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    rapidjson::Document doc;
    ozm::tevn::DocumentHeader header;
    ASSERT_EQ(ozm::tevn::ReadDocumentHeader(c.text.data(), c.text.size(), &doc, &header), c.ok);
    EXPECT_EQ(header.tag, c.tag);
    EXPECT_EQ(header.has_id, c.has_id);
    EXPECT_EQ(header.id, c.id);
    EXPECT_EQ(header.has_status, c.has_status);
    EXPECT_EQ(header.status, c.status);
  }
  // Parsed by length: what follows the given size is never read.
  const std::string text = R"({"headers":{"tag":"x"}}garbage)";
  rapidjson::Document doc;
  ozm::tevn::DocumentHeader header;
  // Minus 7 ends the text before "garbage".
  EXPECT_TRUE(ozm::tevn::ReadDocumentHeader(text.data(), text.size() - 7, &doc, &header));
  EXPECT_EQ(header.tag, "x");
  const std::string factor = R"({"headers":{"factor_type":"alpha","id":3}})";
  // factor_type is read from the headers as well.
  EXPECT_TRUE(ozm::tevn::ReadDocumentHeader(factor.data(), factor.size(), &doc, &header));
  EXPECT_EQ(header.factor_type, "alpha");
}

// The route scan either reads the tag and factor type exactly as the parser
// does, or declines and leaves the text to the parser; the in-place parse
// gives what the parse by length gives.
TEST(ScanDocumentRouteTest, AgreesWithTheParserOrDeclines) {
  struct Case {
    std::string text;
    bool scanned;
    const char* tag;
    const char* factor_type;
  } const cases[] = {
      {R"({"headers":{"id":7,"tag":"14"},"status":0,"data":{"1":1}})", true, "14", ""},
      {" \t\r\n{ \"headers\" : { \"tag\" : \"2\" , \"id\" : 1 } }", true, "2", ""},
      {R"({"headers":{"factor_type":"A","tx_name":"t","seq_num":6,"x":null},"data":{}})", true, "",
       "A"},
      {R"({"headers":{"tag":"14","tag":"2","id":1e3,"ok":true,"no":false}})", true, "14", ""},
      {R"({"headers":{"id":-1.5E+2,"tag":"","factor_type":"B"}})", true, "", "B"},
      {R"({"headers":{}})", true, "", ""},
      {R"({"headers":{"tag":"14"}} trailing)", true, "14", ""},  // the parser drops it
      {R"({"status":0,"headers":{"tag":"14"}})", false, "", ""},
      {R"({"headers":{"tag":14}})", false, "", ""},
      {R"({"headers":{"tag":true}})", false, "", ""},
      {R"({"headers":{"tag":"1\u0034"}})", false, "", ""},
      {R"({"headers":{"t\u0061g":"14"}})", false, "", ""},
      {R"({"he\u0061ders":{"tag":"14"}})", false, "", ""},
      {R"({"headers":{"x":{"tag":"2"},"tag":"14"}})", false, "", ""},
      {R"({"headers":{"x":[1],"tag":"14"}})", false, "", ""},
      {R"({"headers":[{"tag":"14"}]})", false, "", ""},
      {std::string("{\"headers\":{\"tag\":\"1\x01\"}}"), false, "", ""},
      {R"({"headers":{"tag":"14")", false, "", ""},
      {R"({"headers":{"tag" "14"}})", false, "", ""},
      {R"([{"headers":{"tag":"14"}}])", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The sentinel values are only compared when the scan accepts the text.
    std::string tag = "unchanged";
    std::string factor_type = "unchanged";
    ASSERT_EQ(ozm::tevn::ScanDocumentRoute(c.text.data(), c.text.size(), &tag, &factor_type),
              c.scanned);
    if (!c.scanned) continue;
    EXPECT_EQ(tag, c.tag);
    EXPECT_EQ(factor_type, c.factor_type);
  }

  // Every text cut or changed at one byte, from a whole record document: the
  // scan agrees with the parser whenever both read it, and the in-place
  // parse with the parse by length.
  const std::string base =
      R"({"headers":{"id":12,"tag":"14","factor_type":"F"},"status":0,"is_delta":true,)"
      R"("data":{"1":101,"2":"600000","4":93000000,"12":"1|2|3"}})";
  // Structural characters, whitespace, a digit, a letter and NUL, each put in place of one byte.
  const char replacements[] = {'"', '\\', '{', '}', '[', ':', ',', ' ', '0', 'a', '\0'};
  size_t scanned = 0;
  // at equal to the size takes the whole document, with no replacement.
  for (size_t at = 0; at <= base.size(); ++at) {
    std::vector<std::string> texts = {base.substr(0, at)};
    if (at == 0) {
      // Bytes of a byte order mark in front, which the parse by length
      // passes over.
      texts.push_back("\xEF" + base);
      texts.push_back("\xEF\xBB\xBF" + base);
    }
    for (const char r : replacements) {
      if (at < base.size()) texts.push_back(base.substr(0, at) + r + base.substr(at + 1));
    }
    for (const std::string& text : texts) {
      SCOPED_TRACE(text);
      rapidjson::Document doc;
      ozm::tevn::DocumentHeader header;
      const bool parsed = ozm::tevn::ReadDocumentHeader(text.data(), text.size(), &doc, &header);
      std::string in_place_text = text;
      rapidjson::Document in_place;
      ozm::tevn::DocumentHeader in_place_header;
      // The in-place parse must succeed or fail exactly when the parse by length does.
      ASSERT_EQ(ozm::tevn::ReadDocumentHeaderInPlace(&in_place_text[0], in_place_text.size(),
                                                     &in_place, &in_place_header),
                parsed);
      std::string tag;
      std::string factor_type;
      const bool scan = ozm::tevn::ScanDocumentRoute(text.data(), text.size(), &tag, &factor_type);
      scanned += scan ? 1 : 0;
      // Fields are compared only when the parse succeeded, and the scan's output only when the
      // scan accepted the text too.
      if (!parsed) continue;
      EXPECT_EQ(in_place_header.tag, header.tag);
      EXPECT_EQ(in_place_header.factor_type, header.factor_type);
      EXPECT_EQ(in_place_header.id, header.id);
      EXPECT_EQ(in_place_header.has_status, header.has_status);
      EXPECT_TRUE(in_place == doc);
      if (!scan) continue;
      EXPECT_EQ(tag, header.tag);
      EXPECT_EQ(factor_type, header.factor_type);
    }
  }
  // More accepted texts than the document has bytes rules out a scan that declines nearly
  // everything and so agrees vacuously.
  EXPECT_GT(scanned, base.size());  // the scan reads most of them
}

}  // namespace
}  // namespace wss_test
