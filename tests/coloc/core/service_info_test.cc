/*
 * Tests the service-information parser. ParseServiceInfo reads a JSON text of exactly the given
 * length into a ServiceInfo and requires DataAuthority.UnionType, DataAuthority.Factor and
 * AuthService. It fills fields an entry leaves out from the ServiceEntryDefaults passed in.
 * AddFactorElement splits one factor text into a FactorMap, and any element it rejects fails the
 * whole parse. ShowServiceInfo renders the text for display without factors or credentials, or
 * returns a placeholder when it cannot. Doc builds a minimal document, and MustParse and
 * ParseError run a parse that must succeed or fail and hand back its result or error text.
 */
#include "coloc/core/service_info.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

using ozm::wjp::AddFactorElement;
using ozm::wjp::FactorMap;
using ozm::wjp::ParseServiceInfo;
using ozm::wjp::ServiceEntryDefaults;
using ozm::wjp::ServiceInfo;
using ozm::wjp::ShowServiceInfo;

// A service information with the given "DataAuthority" members and
// "AuthService" array text.
std::string Doc(const std::string& authority, const std::string& services = "[]") {
  // The members are spliced in raw, quotes included: Doc(R"("UnionType":[])") gives
  // {"DataAuthority":{"UnionType":[]},"AuthService":[]}.
  return R"({"DataAuthority":{)" + authority + R"(},"AuthService":)" + services + "}";
}

ServiceInfo MustParse(const std::string& text) {
  ServiceInfo info;
  std::string error;
  // EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function that returns a
  // value; on failure the partly filled info is still returned.
  EXPECT_TRUE(ParseServiceInfo(text, ServiceEntryDefaults{}, &info, &error)) << error;
  return info;
}

std::string ParseError(const std::string& text) {
  ServiceInfo info;
  std::string error;
  EXPECT_FALSE(ParseServiceInfo(text, ServiceEntryDefaults{}, &info, &error)) << text;
  return error;
}

TEST(ServiceInfoTest, ReadsUnionTypesAsTextInDocumentOrder) {
  struct Case {
    const char* union_type;
    const char* expected;
    bool securities_info;
  };
  // Each element read is followed by '%', so [1, 2, 23, 40] gives 1%2%23%40%, and a number keeps
  // its written text, 1.50 staying 1.50.
  const Case cases[] = {
      {R"([1, 2, 23, 40])", "1%2%23%40%", true},
      {R"(["14", 7])", "14%7%", false},
      {R"([])", "", false},
      // Scalars read as their text; containers as the empty text.
      {R"([true, null, 1.50, {"a":1}, [2]])", "true%null%1.50%%%", false},
      // A scalar has no children.
      {R"("23")", "", false},
  };
  for (const Case& c : cases) {
    const ServiceInfo info =
        MustParse(Doc(std::string(R"("UnionType":)") + c.union_type + R"(,"Factor":[])"));
    EXPECT_EQ(info.union_type_authority, c.expected) << c.union_type;
    EXPECT_EQ(info.securities_info, c.securities_info) << c.union_type;
  }
}

TEST(ServiceInfoTest, FailsWithoutARequiredMember) {
  struct Case {
    std::string text;
    std::string reason;
  };
  // reason is a fragment the error must contain: the dotted path of the first missing member, or
  // "offset" for text that is not JSON. An array where an object is expected reads as its first
  // required member missing.
  const Case cases[] = {
      {R"({"DataAuthority":{"Factor":[]},"AuthService":[]})", "DataAuthority.UnionType"},
      {R"({"DataAuthority":{"UnionType":[]},"AuthService":[]})", "DataAuthority.Factor"},
      {R"({"DataAuthority":{"UnionType":[],"Factor":[]}})", "AuthService"},
      {R"({"DataAuthority":[1],"AuthService":[]})", "DataAuthority.UnionType"},
      {R"([])", "DataAuthority.UnionType"},
      {R"({"DataAuthority":{"UnionType":[)", "offset"},
      {"", "offset"},
      {"not json", "offset"},
  };
  for (const Case& c : cases) {
    EXPECT_NE(ParseError(c.text).find(c.reason), std::string::npos) << c.text;
  }
}

TEST(ServiceInfoTest, ParsesByLengthNotByTerminator) {
  const std::string full = Doc(R"("UnionType":[1],"Factor":[])");
  // The same bytes with the closing brace outside the given length.
  EXPECT_FALSE(ParseError(full.substr(0, full.size() - 1)).empty());
  const std::string with_tail = full + std::string("\0garbage", 8);
  ServiceInfo info;
  std::string error;
  // Only full.size() bytes of with_tail are passed, so the NUL and garbage past the view are never
  // read.
  EXPECT_TRUE(ParseServiceInfo(std::string_view(with_tail.data(), full.size()),
                               ServiceEntryDefaults{}, &info, &error))
      << error;
}

TEST(ServiceInfoTest, OnlyWhiteSpaceMayFollowTheDocument) {
  const std::string full = Doc(R"("UnionType":[1],"Factor":[])");
  struct Case {
    std::string tail;
    bool valid;
  } const cases[] = {
      {"", true},
      {" \t\r\n ", true},
      {"x", false},
      {"}", false},
      {"  {}", false},
      {std::string("\0", 1), false},
      {std::string(" \0garbage", 9), false},
      {"\n[1]", false},
  };
  for (const Case& c : cases) {
    const std::string text = full + c.tail;
    ServiceInfo info;
    std::string error;
    EXPECT_EQ(ParseServiceInfo(text, ServiceEntryDefaults{}, &info, &error), c.valid)
        << c.tail.size() << " tail bytes";
    if (!c.valid) {
      // The reported offset is the tail's first byte that is not white space; for " \0garbage"
      // that is the NUL, at full.size() + 1.
      const size_t first = c.tail.find_first_not_of(" \t\r\n");
      EXPECT_EQ(error, "The document root must not be followed by other values. at offset " +
                           std::to_string(full.size() + first));
    }
  }
}

TEST(ServiceInfoTest, SplitsFactorElementsByTheGrammar) {
  struct Case {
    const char* element;
    FactorMap expected;
  };
  // After ':' the groups split on '|' into name{items}, and the items split on ';'. So
  // style:value{pe;pb}|growth{g1} maps style to value with pe and pb, and growth with g1.
  const Case cases[] = {
      {"style:value{pe;pb}|growth{g1}", {{"style", {{"value", {"pe", "pb"}}, {"growth", {"g1"}}}}}},
      // Without ':' the whole element is both the key and the groups.
      {"value{pe}", {{"value{pe}", {{"value", {"pe"}}}}}},
      // Empty items count; what follows '}' joins the last item.
      {"k:a{}|b{x;;y}z", {{"k", {{"a", {""}}, {"b", {"x", "", "yz"}}}}}},
      // A '}' before the '{' is the one taken out; the items then start
      // where the '{' stood in the shortened text.
      {"k:a}b{c", {{"k", {{"a}b", {""}}}}}},
  };
  for (const Case& c : cases) {
    FactorMap map;
    std::string error;
    EXPECT_TRUE(AddFactorElement(c.element, &map, &error)) << c.element << ": " << error;
    EXPECT_EQ(map, c.expected) << c.element;
  }
}

TEST(ServiceInfoTest, RejectsFactorGroupsWithoutBraces) {
  // Each is rejected: empty text, nothing after ':', a group without '}', a group without '{', and
  // an empty group between two '|'.
  for (const char* element : {"", "style:", "style:value{pe", "style:value}pe", "k:a{x}||b{y}"}) {
    FactorMap map;
    std::string error;
    EXPECT_FALSE(AddFactorElement(element, &map, &error)) << element;
    EXPECT_FALSE(error.empty()) << element;
  }
  // The same failure ends the whole parse, also for an element that is not a
  // text at all.
  for (const char* factor : {R"([""])", R"([{"a":"b"}])", R"(["ok{x}", "bad"])"}) {
    // ParseError itself checks that the parse fails; its error text is not inspected here.
    ParseError(Doc(std::string(R"("UnionType":[],"Factor":)") + factor));
  }
}

TEST(ServiceInfoTest, BuildsFactorPermissionsAndAuthorityText) {
  const ServiceInfo info = MustParse(
      Doc(R"("UnionType":[],"Factor":["style:value{pe;pb}|growth{g1}","style:value{pe;ps}"],)"
          R"("TripartiteInfo":["f1", 2])"));
  // Compared as a set, since the test does not fix the order; the size check then shows that
  // style:value:pe, given twice, is kept once, 4 from 5.
  const std::set<std::string> permissions(info.factor_permission.begin(),
                                          info.factor_permission.end());
  EXPECT_EQ(permissions, (std::set<std::string>{"style:value:pe", "style:value:pb",
                                                "style:value:ps", "style:growth:g1"}));
  EXPECT_EQ(info.factor_permission.size(), 4u);
  // factor_authority keeps each element's own text followed by '%', duplicates included, while
  // TripartiteInfo's number 2 is kept as the text "2".
  EXPECT_EQ(info.factor_authority, "style:value{pe;pb}|growth{g1}%style:value{pe;ps}%");
  EXPECT_EQ(info.thirdinfo_authority, (std::vector<std::string>{"f1", "2"}));

  const ServiceInfo empty = MustParse(Doc(R"("UnionType":[],"Factor":[])"));
  EXPECT_TRUE(empty.factor_permission.empty());
  EXPECT_TRUE(empty.factor_authority.empty());
  EXPECT_TRUE(empty.thirdinfo_authority.empty());
}

TEST(ServiceInfoTest, ReadsServiceEntriesWithTheirDefaults) {
  const ServiceInfo info = MustParse(Doc(R"("UnionType":[],"Factor":[])", R"([
      {"ChannelMode":"TCP","Instance":["a","b"]},
      {"ChannelMode":"QTCP","Name":"q1","Enable":" false ","LocalIp":"1.1.1.1",
       "MonitorIp":"2.2.2.2","MonitorPort":" 81 ","MessageIp":"3.3.3.3",
       "ServiceIp":"4.4.4.4","ServicePort":70000,"QueryMaxPoints":"12abc",
       "Error":"e","Username":"u","Password":"p"},
      "not an object"])"));
  // The entry that is not an object still yields an entry, with an empty channel_mode.
  ASSERT_EQ(info.entries.size(), 3u);

  const auto& push = info.entries[0];
  EXPECT_TRUE(push.has_instance);
  EXPECT_EQ(push.instances, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(push.record.channel_mode, "TCP");
  EXPECT_EQ(push.record.name, "Instance");
  EXPECT_TRUE(push.record.enabled);
  EXPECT_EQ(push.record.local_ip, "0.0.0.0");
  EXPECT_EQ(push.record.service_port, 8888);
  EXPECT_EQ(push.record.monitor_port, 8888);
  EXPECT_EQ(push.record.query_max_points, 0);
  EXPECT_EQ(push.record.username, "admin");
  EXPECT_EQ(push.record.password, "907381");
  EXPECT_EQ(push.record.GetRemark(), "[TCP|Instance|]");

  const auto& query = info.entries[1];
  EXPECT_FALSE(query.has_instance);
  EXPECT_EQ(query.record.name, "q1");
  EXPECT_FALSE(query.record.enabled);
  EXPECT_EQ(query.record.local_ip, "1.1.1.1");
  EXPECT_EQ(query.record.monitor_ip, "2.2.2.2");
  EXPECT_EQ(query.record.monitor_port, 81);
  EXPECT_EQ(query.record.message_ip, "3.3.3.3");
  EXPECT_EQ(query.record.service_ip, "4.4.4.4");
  // 70000 does not fit a port, so the default 8888 stays, while the MonitorPort " 81 " is trimmed
  // and read, and "12abc" gives its leading 12.
  EXPECT_EQ(query.record.service_port, 8888);
  EXPECT_EQ(query.record.query_max_points, 12);
  EXPECT_EQ(query.record.error, "e");
  EXPECT_EQ(query.record.username, "u");
  EXPECT_EQ(query.record.password, "p");

  EXPECT_EQ(info.entries[2].record.channel_mode, "");
}

TEST(ServiceInfoTest, ReadsSwitchesPortsAndPointsLikeTheServiceDoes) {
  struct Case {
    const char* member;
    bool enabled;
    uint16_t port;
    int32_t points;
  };
  // Enable turns off only for false, "0" or " false " after trimming; "no" and 1 leave it on. A
  // port must be a whole integer up to 65535, so "abc", 70000, "-1" and 80.0 keep 8888.
  // QueryMaxPoints takes a leading signed number, " -5x" giving -5, and 4294967297, that is 2^32 +
  // 1, keeps only its low 32 bits, giving 1.
  const Case cases[] = {
      {R"("Enable":false)", false, 8888, 0},
      {R"("Enable":"0")", false, 8888, 0},
      {R"("Enable":" false ")", false, 8888, 0},
      {R"("Enable":"no")", true, 8888, 0},
      {R"("Enable":1)", true, 8888, 0},
      {R"("ServicePort":"abc")", true, 8888, 0},
      {R"("ServicePort":70000)", true, 8888, 0},
      {R"("ServicePort":"-1")", true, 8888, 0},
      {R"("ServicePort":65535)", true, 65535, 0},
      {R"("ServicePort":80.0)", true, 8888, 0},
      {R"("QueryMaxPoints":" -5x")", true, 8888, -5},
      {R"("QueryMaxPoints":"")", true, 8888, 0},
      {R"("QueryMaxPoints":4294967297)", true, 8888, 1},
  };
  for (const Case& c : cases) {
    const ServiceInfo info =
        MustParse(Doc(R"("UnionType":[],"Factor":[])", std::string("[{") + c.member + "}]"));
    ASSERT_EQ(info.entries.size(), 1u);
    EXPECT_EQ(info.entries[0].record.enabled, c.enabled) << c.member;
    EXPECT_EQ(info.entries[0].record.service_port, c.port) << c.member;
    EXPECT_EQ(info.entries[0].record.query_max_points, c.points) << c.member;
  }
}

TEST(ServiceInfoTest, DefaultCredentialsAreASetting) {
  // The defaults are process-wide, so the saved ones are put back at the end for later tests.
  const ServiceEntryDefaults saved = ozm::wjp::GetServiceEntryDefaults();
  EXPECT_EQ(saved.username, "admin");
  EXPECT_EQ(saved.password, "907381");

  ServiceInfo info;
  std::string error;
  const std::string text = Doc(R"("UnionType":[],"Factor":[])", R"([{"ChannelMode":"TCP"}])");
  // The defaults passed to this parse are the ones used, not the process-wide setting.
  ASSERT_TRUE(ParseServiceInfo(text, ServiceEntryDefaults{"svc", "secret"}, &info, &error));
  EXPECT_EQ(info.entries[0].record.username, "svc");
  EXPECT_EQ(info.entries[0].record.password, "secret");

  ozm::wjp::SetServiceEntryDefaults(ServiceEntryDefaults{"other", "pw"});
  EXPECT_EQ(ozm::wjp::GetServiceEntryDefaults().username, "other");
  ozm::wjp::SetServiceEntryDefaults(saved);
}

TEST(ServiceInfoTest, ShowsTheTextWithoutFactorsAndCredentials) {
  // Both Factor members and the entry's credentials are left out, while the numbers in UnionType,
  // ServicePort and StartID are shown as quoted text.
  const std::string shown = ShowServiceInfo(
      R"({"DataAuthority":{"UnionType":[1,"2"],"Factor":["a:b{c}"],"Factor":["x"]},)"
      R"("AuthService":[{"ChannelMode":"TCP","Username":"u1","Password":"p1","ServicePort":9}],)"
      R"("StartID":7})");
  EXPECT_EQ(shown,
            "{\n"
            "    \"DataAuthority\": {\n"
            "        \"UnionType\": [\n"
            "            \"1\",\n"
            "            \"2\"\n"
            "        ]\n"
            "    },\n"
            "    \"AuthService\": [\n"
            "        {\n"
            "            \"ChannelMode\": \"TCP\",\n"
            "            \"ServicePort\": \"9\"\n"
            "        }\n"
            "    ],\n"
            "    \"StartID\": \"7\"\n"
            "}\n");
}

TEST(ServiceInfoTest, ShowsAPlaceholderForTextItCannotShow) {
  // Cut-off JSON, nesting 100000 arrays deep and a scalar root each give a fixed placeholder
  // rather than the raw text, which in the first case would show a password.
  EXPECT_EQ(ShowServiceInfo("{\"Password\":\"p1\""), "<service info is not JSON>");
  EXPECT_EQ(ShowServiceInfo(std::string(100000, '[') + std::string(100000, ']')),
            "<service info nested too deep>");
  EXPECT_EQ(ShowServiceInfo("\"scalar\""), "<service info cannot be shown>");
}

}  // namespace
