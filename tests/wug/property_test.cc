/*
 * Checks how Property turns a stored value of each kind (bool, signed and unsigned integers, text,
 * pointer) into what each getter returns. It also checks that copies hold their own values. Each
 * Row sets key k and lists the expected reading per getter, where nullopt means the getter falls
 * back to the default it is given.
 */
#include "wug/property.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

namespace {

using wug::Property;

// Only its address is stored, so GetPointer can be checked against a known non-null pointer.
int g_target = 0;

// One row per stored value: what each getter makes of it (nullopt: the
// default passed in).
struct Row {
  const char* what;
  std::function<void(Property&)> set;
  std::optional<std::string> text;
  std::optional<uint16_t> u16;
  std::optional<int64_t> integer;
  std::optional<bool> flag;
  // What GetPointer must return, which is null for every non-pointer row.
  void* pointer;
};

TEST(PropertyTest, ConversionsOfEveryValueKind) {
  const Row rows[] = {
      {"bool true", [](Property& p) { p.SetValue("k", true); }, "1", 1, 1, true, nullptr},
      {"bool false", [](Property& p) { p.SetValue("k", false); }, "0", 0, 0, false, nullptr},
      {"int", [](Property& p) { p.SetValue("k", 42); }, "42", 42, 42, true, nullptr},
      {"int zero", [](Property& p) { p.SetValue("k", 0); }, "0", 0, 0, false, nullptr},
      {"negative int", [](Property& p) { p.SetValue("k", -5); }, "-5", {}, -5, true, nullptr},
      {"int above uint16",
       [](Property& p) { p.SetValue("k", 70000); },
       "70000",
       {},
       70000,
       true,
       nullptr},
      {"uint32 at uint16 max", [](Property& p) { p.SetValue("k", uint32_t{65535}); }, "65535",
       65535, 65535, true, nullptr},
      {"uint32 above uint16",
       [](Property& p) { p.SetValue("k", uint32_t{65536}); },
       "65536",
       {},
       65536,
       true,
       nullptr},
      {"large uint32",
       [](Property& p) { p.SetValue("k", uint32_t{4000000000u}); },
       "4000000000",
       {},
       4000000000,
       true,
       nullptr},
      {"uint16", [](Property& p) { p.SetValue("k", uint16_t{8080}); }, "8080", 8080, 8080, true,
       nullptr},
      {"numeric text",
       [](Property& p) { p.SetValue("k", std::string("12345")); },
       "12345",
       12345,
       12345,
       {},
       nullptr},
      {"negative text", [](Property& p) { p.SetValue("k", "-1"); }, "-1", {}, -1, {}, nullptr},
      {"text 12ab", [](Property& p) { p.SetValue("k", "12ab"); }, "12ab", {}, {}, {}, nullptr},
      {"text with space", [](Property& p) { p.SetValue("k", " 12"); }, " 12", {}, {}, {}, nullptr},
      {"empty text", [](Property& p) { p.SetValue("k", ""); }, "", {}, {}, {}, nullptr},
      {"overflowing text",
       [](Property& p) { p.SetValue("k", "99999999999999999999"); },
       "99999999999999999999",
       {},
       {},
       {},
       nullptr},
      {"text true", [](Property& p) { p.SetValue("k", "True"); }, "True", {}, {}, true, nullptr},
      {"text off", [](Property& p) { p.SetValue("k", "off"); }, "off", {}, {}, false, nullptr},
      {"text 1", [](Property& p) { p.SetValue("k", "1"); }, "1", 1, 1, true, nullptr},
      {"pointer",
       [](Property& p) { p.SetValue("k", static_cast<void*>(&g_target)); },
       {},
       {},
       {},
       {},
       &g_target},
      {"absent", [](Property&) {}, {}, {}, {}, {}, nullptr},
  };
  // Examples: -5 and 70000 fall outside uint16, so the uint16 GetValue returns the default 7.
  // Numeric text 12345 has no bool reading, so GetBool returns whichever default is passed. The
  // int 42, by contrast, reads as true.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Property property;
    row.set(property);
    EXPECT_EQ(property.GetValue("k", "dflt"), row.text.value_or("dflt"));
    EXPECT_EQ(property.GetValue("k", uint16_t{7}), row.u16.value_or(7));
    EXPECT_EQ(property.GetInt("k", -99), row.integer.value_or(-99));
    // Calling GetBool with both defaults tells a real false reading from a fallback: only a value
    // with a bool reading gives the same answer both times.
    EXPECT_EQ(property.GetBool("k", false), row.flag.value_or(false));
    EXPECT_EQ(property.GetBool("k", true), row.flag.value_or(true));
    EXPECT_EQ(property.GetPointer("k"), row.pointer);
    // Has is true for any stored value, even one that no getter can read as its type, such as
    // 12ab.
    EXPECT_EQ(property.Has("k"), std::string(row.what) != "absent");
  }
}

TEST(PropertyTest, CopiesAreIndependentAndLaterSetReplaces) {
  Property a;
  a.SetValue("RemotePort", uint16_t{9000});
  // b holds its own copy, so setting text on b leaves a's uint16 untouched, and the text 9001 then
  // reads back as a uint16.
  Property b = a;
  b.SetValue("RemotePort", "9001");
  EXPECT_EQ(a.GetValue("RemotePort", uint16_t{0}), 9000);
  EXPECT_EQ(b.GetValue("RemotePort", uint16_t{0}), 9001);
}

}  // namespace
