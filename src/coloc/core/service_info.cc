/*
 * Turns the service-information JSON into a ServiceInfo and renders it for the log.
 * ParseServiceInfo first bounds the nesting, then parses with rapidjson while keeping numbers as
 * text, and rejects non-blank bytes after the document. It then reads the union-type codes, splits
 * each factor element through AddFactorElement, and reads every AuthService child through
 * ReadEntry with the given default credentials. ShowServiceInfo parses the same way and copies the
 * document into a property tree, dropping factor and credential members before writing it. The
 * only shared state is the defaults slot, guarded by one mutex.
 */
#include "coloc/core/service_info.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <sstream>
#include <utility>

#include "common/json_nesting.h"

namespace ozm {
namespace wjp {
namespace {

using JsonValue = rapidjson::Value;

// Numbers stay the text they were written as, and the parser keeps its own
// stack, so a deeply nested text cannot exhaust the thread's stack.
constexpr unsigned kParseFlags = rapidjson::kParseIterativeFlag |
                                 rapidjson::kParseNumbersAsStringsFlag |
                                 rapidjson::kParseStopWhenDoneFlag;

std::mutex g_defaults_mutex;
// Allocated on the heap and never freed, so it outlives static destruction; Get and Set both reach
// it only under g_defaults_mutex.
ServiceEntryDefaults& DefaultsSlot() {
  static ServiceEntryDefaults* const slot = new ServiceEntryDefaults();
  return *slot;
}

// Numbers are already strings because of the parse flags, so 1.50 stays "1.50"; objects and arrays
// give the empty text.
std::string Text(const JsonValue& value) {
  if (value.IsString()) return std::string(value.GetString(), value.GetStringLength());
  if (value.IsTrue()) return "true";
  if (value.IsFalse()) return "false";
  if (value.IsNull()) return "null";
  return std::string();
}

// Children as a tree reader sees them: elements of an array, member values of
// an object, nothing for a scalar.
std::vector<const JsonValue*> Children(const JsonValue& value) {
  std::vector<const JsonValue*> children;
  if (value.IsArray()) {
    for (const JsonValue& element : value.GetArray()) children.push_back(&element);
  } else if (value.IsObject()) {
    for (const auto& member : value.GetObject()) children.push_back(&member.value);
  }
  return children;
}

std::vector<std::string> ChildTexts(const JsonValue& value) {
  std::vector<std::string> texts;
  for (const JsonValue* child : Children(value)) texts.push_back(Text(*child));
  return texts;
}

// The first member named `name` of an object; null when `value` is not an
// object or has no such member.
const JsonValue* Member(const JsonValue& value, const char* name) {
  if (!value.IsObject()) return nullptr;
  const auto it = value.FindMember(name);
  return it == value.MemberEnd() ? nullptr : &it->value;
}

// A member that exists but holds an object or array yields the empty text, not the fallback.
std::string MemberText(const JsonValue& object, const char* name, const std::string& fallback) {
  const JsonValue* member = Member(object, name);
  return member == nullptr ? fallback : Text(*member);
}

std::string Trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

// Only "0" and "false" switch a service off.
bool ReadEnabled(const JsonValue& entry) {
  const JsonValue* member = Member(entry, "Enable");
  if (member == nullptr) return true;
  // The text is trimmed, so " false " also disables, while "False" or "off" leave the service
  // enabled.
  const std::string text = Trim(Text(*member));
  return !(text == "0" || text == "false");
}

// A decimal port, blanks around it allowed; anything else is the default.
uint16_t ReadPort(const JsonValue& entry, const char* name) {
  constexpr uint16_t kDefaultPort = 8888;
  const JsonValue* member = Member(entry, name);
  if (member == nullptr) return kDefaultPort;
  std::string text = Trim(Text(*member));
  // One leading plus is dropped, so "+80" reads as 80; a second sign or a minus falls to the
  // default.
  if (!text.empty() && text[0] == '+') text.erase(0, 1);
  // More than five characters gives the default before the loop, so value stays at most 99999 and
  // cannot overflow; "70000" passes here and is caught by the range check.
  if (text.empty() || text.size() > 5) return kDefaultPort;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return kDefaultPort;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value > 65535 ? kDefaultPort : static_cast<uint16_t>(value);
}

// strtol's reading (leading blanks and sign, stop at the first non-digit, no
// digits give 0), keeping the low 32 bits.
int32_t ReadQueryPoints(const JsonValue& entry) {
  const std::string text = MemberText(entry, "QueryMaxPoints", "0");
  errno = 0;
  const long value = std::strtol(text.c_str(), nullptr, 10);
  // Casting through uint64_t and uint32_t keeps the low 32 bits: with a 64-bit long, "4294967297"
  // becomes 1 and "-1" stays -1.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

ServiceEntry ReadEntry(const JsonValue& entry, const ServiceEntryDefaults& defaults) {
  ServiceEntry parsed;
  AuthService& record = parsed.record;
  // Each field falls back to the AuthService default when its member is missing; only the
  // credentials fall back to the caller's defaults.
  record.channel_mode = MemberText(entry, "ChannelMode", "");
  record.name = MemberText(entry, "Name", "Instance");
  record.enabled = ReadEnabled(entry);
  record.local_ip = MemberText(entry, "LocalIp", "0.0.0.0");
  record.monitor_ip = MemberText(entry, "MonitorIp", "0.0.0.0");
  record.message_ip = MemberText(entry, "MessageIp", "0.0.0.0");
  record.service_ip = MemberText(entry, "ServiceIp", "0.0.0.0");
  record.monitor_port = ReadPort(entry, "MonitorPort");
  record.service_port = ReadPort(entry, "ServicePort");
  record.error = MemberText(entry, "Error", "");
  record.username = MemberText(entry, "Username", defaults.username);
  record.password = MemberText(entry, "Password", defaults.password);
  record.query_max_points = ReadQueryPoints(entry);
  // A scalar Instance still sets has_instance but leaves instances empty, since a scalar has no
  // children.
  const JsonValue* instance = Member(entry, "Instance");
  if (instance != nullptr) {
    parsed.has_instance = true;
    parsed.instances = ChildTexts(*instance);
  }
  return parsed;
}

// Each separator starts a new segment, so "a;;b" gives a, an empty text and b, and an empty text
// gives one empty segment.
std::vector<std::string> SplitKeepingEmpty(const std::string& text, char separator) {
  std::vector<std::string> segments;
  size_t begin = 0;
  while (true) {
    const size_t end = text.find(separator, begin);
    if (end == std::string::npos) {
      segments.push_back(text.substr(begin));
      return segments;
    }
    segments.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
}

// ---------------------------------------------------------------------------
// Rendering for the log
// ---------------------------------------------------------------------------

namespace pt = boost::property_tree;

enum class Strip { kNone, kDataAuthority, kServiceEntry };

// False when the tree is nested deeper than the library's bound; the
// conversion and the writer recurse.
bool ToTree(const JsonValue& value, int depth, Strip strip, pt::ptree* out) {
  // The root is depth 0, and each container level adds one before the check.
  if (depth > common::kMaxJsonNesting) return false;
  if (value.IsArray()) {
    for (const JsonValue& element : value.GetArray()) {
      pt::ptree child;
      // Inside AuthService the credential stripping passes through the array to each entry; any
      // other array resets stripping.
      const Strip element_strip =
          strip == Strip::kServiceEntry ? Strip::kServiceEntry : Strip::kNone;
      if (!ToTree(element, depth + 1, element_strip, &child)) return false;
      out->push_back(std::make_pair(std::string(), std::move(child)));
    }
    return true;
  }
  if (value.IsObject()) {
    for (const auto& member : value.GetObject()) {
      const std::string key(member.name.GetString(), member.name.GetStringLength());
      if (strip == Strip::kDataAuthority && key == "Factor") continue;
      // Credentials are skipped only as direct members of an AuthService entry; deeper members get
      // kNone and are shown.
      if (strip == Strip::kServiceEntry && (key == "Username" || key == "Password")) continue;
      Strip child_strip = Strip::kNone;
      // Modes are chosen only for top-level members, so a DataAuthority nested elsewhere is shown
      // in full.
      if (depth == 0 && key == "DataAuthority") child_strip = Strip::kDataAuthority;
      if (depth == 0 && key == "AuthService") child_strip = Strip::kServiceEntry;
      pt::ptree child;
      if (!ToTree(member.value, depth + 1, child_strip, &child)) return false;
      out->push_back(std::make_pair(key, std::move(child)));
    }
    return true;
  }
  // Scalars become node values, so numbers, true, false and null are all written as JSON strings.
  out->put_value(Text(value));
  return true;
}

}  // namespace

ServiceEntryDefaults GetServiceEntryDefaults() {
  std::lock_guard<std::mutex> lock(g_defaults_mutex);
  // Returns a copy taken under the lock, so a later Set does not change a value already handed
  // out.
  return DefaultsSlot();
}

void SetServiceEntryDefaults(const ServiceEntryDefaults& defaults) {
  std::lock_guard<std::mutex> lock(g_defaults_mutex);
  DefaultsSlot() = defaults;
}

bool AddFactorElement(const std::string& element, FactorMap* map, std::string* error) {
  const size_t colon = element.find(':');
  // Without a colon, the whole element is both key and group text: "F{a}" gives key "F{a}", name
  // "F", item "a".
  const std::string key = colon == std::string::npos ? element : element.substr(0, colon);
  const std::string groups = colon == std::string::npos ? element : element.substr(colon + 1);
  // Empty groups are kept, so a trailing '|' produces an empty group that fails for lacking '{'.
  for (std::string group : SplitKeepingEmpty(groups, '|')) {
    const size_t open = group.find('{');
    if (open == std::string::npos) {
      *error = "factor group without '{': '" + group + "'";
      return false;
    }
    const std::string name = group.substr(0, open);
    // The '{' is erased first, so the '}' search and the items start at open: "s{x;y}" becomes
    // "sx;y}", then "sx;y", and substr(open) gives "x;y".
    group.erase(open, 1);
    const size_t close = group.find('}');
    if (close == std::string::npos) {
      *error = "factor group without '}': '" + name + "'";
      return false;
    }
    group.erase(close, 1);
    // operator[] creates the key and the sub-type even for "s{}", whose item list is one empty
    // text.
    std::set<std::string>& items = (*map)[key][name];
    for (std::string& item : SplitKeepingEmpty(group.substr(open), ';')) {
      items.insert(std::move(item));
    }
  }
  return true;
}

bool ParseServiceInfo(std::string_view text, const ServiceEntryDefaults& defaults,
                      ServiceInfo* info, std::string* error) {
  try {
    if (!common::JsonNestingWithinLimit(text.data(), text.size())) {
      *error = common::kJsonTooDeepText;
      return false;
    }
    rapidjson::Document doc;
    rapidjson::MemoryStream bytes(text.data(), text.size());
    // The MemoryStream covers exactly text.size() bytes, so no terminator is needed and Tell gives
    // where parsing stopped.
    doc.ParseStream<kParseFlags>(bytes);
    if (doc.HasParseError()) {
      std::ostringstream reason;
      reason << rapidjson::GetParseError_En(doc.GetParseError()) << " at offset "
             << doc.GetErrorOffset();
      *error = reason.str();
      return false;
    }
    // The parser stops after the document; only white space may follow it
    // (a NUL byte included in the length is not white space).
    const size_t end = bytes.Tell();
    // Only space, tab, newline and return may follow: "{...} x" fails with the not-singular
    // message at the offset of x.
    const size_t tail = text.find_first_not_of(" \t\n\r", end);
    if (tail != std::string_view::npos) {
      std::ostringstream reason;
      reason << rapidjson::GetParseError_En(rapidjson::kParseErrorDocumentRootNotSingular)
             << " at offset " << tail;
      *error = reason.str();
      return false;
    }
    const JsonValue* authority = Member(doc, "DataAuthority");
    const JsonValue* union_type = authority == nullptr ? nullptr : Member(*authority, "UnionType");
    const JsonValue* factor = authority == nullptr ? nullptr : Member(*authority, "Factor");
    const JsonValue* services = Member(doc, "AuthService");
    // The three members are checked in this order and the first missing one names the error; a
    // DataAuthority that is not an object counts as missing.
    if (union_type == nullptr) {
      *error = "No such node (DataAuthority.UnionType)";
      return false;
    }
    if (factor == nullptr) {
      *error = "No such node (DataAuthority.Factor)";
      return false;
    }
    if (services == nullptr) {
      *error = "No such node (AuthService)";
      return false;
    }

    ServiceInfo parsed;
    // Codes are appended in document order with '%' after each: ["1","23"] gives "1%23%" and sets
    // securities_info.
    for (const std::string& code : ChildTexts(*union_type)) {
      if (code == "23") parsed.securities_info = true;
      parsed.union_type_authority += code;
      parsed.union_type_authority += '%';
    }
    const std::vector<std::string> factor_elements = ChildTexts(*factor);
    for (const std::string& element : factor_elements) {
      // On a grammar error info is not written, since parsed is still local.
      if (!AddFactorElement(element, &parsed.factor_map, error)) return false;
    }
    // Built from the map, the permissions are sorted and deduplicated: "F:s{b;a}" and "F:s{a}"
    // give F:s:a and F:s:b.
    for (const auto& [key, names] : parsed.factor_map) {
      for (const auto& [name, items] : names) {
        for (const std::string& item : items) {
          parsed.factor_permission.push_back(key + ":" + name + ":" + item);
        }
      }
    }
    // The raw elements are kept in document order, duplicates included, unlike the permission
    // list.
    for (const std::string& element : factor_elements) {
      parsed.factor_authority += element;
      parsed.factor_authority += '%';
    }
    // TripartiteInfo is optional; without it the list stays empty.
    if (const JsonValue* third = Member(*authority, "TripartiteInfo")) {
      parsed.thirdinfo_authority = ChildTexts(*third);
    }
    // Every child becomes an entry, disabled ones included; a non-object child reads with all
    // defaults.
    for (const JsonValue* entry : Children(*services)) {
      parsed.entries.push_back(ReadEntry(*entry, defaults));
    }
    *info = std::move(parsed);
    return true;
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
}

std::string ShowServiceInfo(std::string_view text) {
  try {
    if (!common::JsonNestingWithinLimit(text.data(), text.size())) {
      return "<service info nested too deep>";
    }
    rapidjson::Document doc;
    // Bytes after the document and missing required members are not checked here.
    doc.Parse<kParseFlags>(text.data(), text.size());
    if (doc.HasParseError()) return "<service info is not JSON>";
    pt::ptree tree;
    if (!ToTree(doc, 0, Strip::kNone, &tree)) return "<service info nested too deep>";
    std::ostringstream out;
    pt::write_json(out, tree, true);
    return out.str();
  } catch (const std::exception&) {
    return "<service info cannot be shown>";
  }
}

}  // namespace wjp
}  // namespace ozm
