// The service information that UMS returns after a logon: which data the
// account may use ("DataAuthority") and which backend services it may reach
// ("AuthService"). This file turns the JSON text into plain values; nothing
// here keeps state, logs or starts anything, so any thread may call it.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ozm {
namespace wjp {

// One authorised service. The channel mode says what it is: "TCP" push,
// "QTCP" query, "RTCP" replay; any other mode is kept but starts nothing.
// Addresses, ports, instance lists, the error text and the credentials are
// read and kept; every connection goes to the relay of the configuration.
struct AuthService {
  std::string channel_mode;
  std::string name = "Instance";
  bool enabled = true;
  std::string local_ip = "0.0.0.0";
  std::string monitor_ip = "0.0.0.0";
  uint16_t monitor_port = 8888;
  std::string message_ip = "0.0.0.0";
  std::string service_ip = "0.0.0.0";
  uint16_t service_port = 8888;
  int32_t query_max_points = 0;
  std::vector<std::string> push_instances;    // "TCP" entries only
  std::vector<std::string> query_instances;   // "QTCP" entries only
  std::vector<std::string> replay_instances;  // "RTCP" entries only
  std::string error;
  std::string username;
  std::string password;
  // Permitted data-type codes of the entry's kind, each followed by '%'.
  std::string union_types;
  // The account's factor elements, each followed by '%'.
  std::string factor_authority;
  // Third-info function identifiers; "QTCP" entries only.
  std::vector<std::string> thirdinfo_list;

  // "[" + channel mode + "|" + name + "|]", the tag of the service's log lines.
  std::string GetRemark() const { return "[" + channel_mode + "|" + name + "|]"; }
};

// Credentials an entry gets when it names none. UMS leaves them out for
// services that take the account's own logon; they are kept as a setting so
// that a deployment can change them without a new build.
struct ServiceEntryDefaults {
  std::string username = "admin";
  std::string password = "907381";
};

// Process-wide value of that setting; any thread.
ServiceEntryDefaults GetServiceEntryDefaults();
void SetServiceEntryDefaults(const ServiceEntryDefaults& defaults);

// One element of "AuthService" as read from the text: the common fields with
// their defaults (the instance lists and the authority fields still empty),
// and the raw "Instance" texts.
struct ServiceEntry {
  AuthService record;
  bool has_instance = false;  // a direct member "Instance" exists
  std::vector<std::string> instances;
};

// factor type -> factor sub-type -> factor names.
using FactorMap = std::map<std::string, std::map<std::string, std::set<std::string>>>;

// Everything the service start needs from one service-information text.
struct ServiceInfo {
  // Every "UnionType" code in document order, each followed by '%'.
  std::string union_type_authority;
  // A "UnionType" code equals "23": the securities-information service.
  bool securities_info = false;
  FactorMap factor_map;
  // "type:sub_type:name" for every item of the factor map.
  std::vector<std::string> factor_permission;
  // Every "Factor" element in document order, each followed by '%'.
  std::string factor_authority;
  std::vector<std::string> thirdinfo_authority;
  std::vector<ServiceEntry> entries;
};

// Parses a service-information text of `text.size()` bytes (no terminator
// needed). False with a reason in `error` when the text is not JSON, a
// required member ("DataAuthority"."UnionType", "DataAuthority"."Factor",
// "AuthService") is missing, or a factor element breaks the grammar; `info`
// is then unspecified. Scalars are read as their text (numbers exactly as
// written, "true", "false", "null"); an object or array where a text is
// expected reads as the empty text. The children of an array are its
// elements, those of an object its member values, a scalar has none.
bool ParseServiceInfo(std::string_view text, const ServiceEntryDefaults& defaults,
                      ServiceInfo* info, std::string* error);

// Splits one factor element ("key:name{item;item}|name{item}") into `map`.
// False with a reason when a group lacks '{' or '}'; groups before it stay
// inserted.
bool AddFactorElement(const std::string& element, FactorMap* map, std::string* error);

// The text for the log: indented JSON with every value as a string, without
// "DataAuthority"."Factor" and without every "Username" and "Password" of the
// service entries. A text that cannot be shown (not JSON, nested too deep)
// gives a short placeholder instead; never throws for bad input.
std::string ShowServiceInfo(std::string_view text);

}  // namespace wjp
}  // namespace ozm
