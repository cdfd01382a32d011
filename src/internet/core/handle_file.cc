/*
 * Finds and creates the client's directories under the home directory, sweeps old daily log files,
 * and reads, writes and repairs the JSON settings file through Boost property trees. Each read
 * parses the whole file again and each write replaces it whole, so the steps in HandleTevnJson
 * work on the file on disk, not on one tree kept in memory. Numbers and booleans are read from a
 * node's text, out-of-range values fall back to defaults, and a missing array is appended with its
 * defaults before it is read.
 */
#include "internet/core/handle_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "common/local_time.h"
#include "common/log_call.h"
#include "common/log_files.h"
#include "internet/core/check_param.h"

namespace ozm {
namespace tevn {
namespace {

namespace pt = boost::property_tree;

constexpr char kLogFilePrefix[] = "log_TEVN_";
constexpr char kLogFileSuffix[] = ".log";
// Defaults used when a key is absent or unreadable: group 1, 819200 queue entries, 10 queries and
// 1 decoder.
constexpr uint16_t kDefaultGroupId = 1;
constexpr uint32_t kDefaultQueueSize = 819200;
constexpr uint16_t kDefaultMaxQueryNumber = 10;
constexpr uint16_t kDefaultQueryParseNumber = 1;
// Outside these a value counts as absent: 0 would stall every query or leave
// the query channel without a decoder, and large values start that many
// threads or let that many queries loose.
constexpr uint16_t kMaxQueryNumberLimit = 1000;
constexpr uint16_t kQueryParseNumberLimit = 16;

// The default "DataTypeConfig": data type name and its decoder group.
const std::pair<const char*, uint16_t> kDefaultDataTypes[] = {
    {"MDSnapshot", 1},
    {"MDIndexSnapshot", 2},
    {"MDOptionSnapshot", 1},
    {"MDHKTSnapshot", 2},
    {"MDFutureSnapshot", 2},
    {"MDAfterHourFixedPriceSnapshot", 2},
    {"MDCSIIndexSnapshot", 2},
    {"MDCnIndexSnapshot", 2},
    {"MDHKTRealtimeLimit", 2},
    {"MDHKTProductStatus", 2},
    {"MDHKTVCM", 2},
    {"MDSnapshotDerive", 2},
    {"MDKline", 2},
    {"Other", 1},
};

// Strips spaces, tabs and line breaks at both ends; a text of blanks only gives an empty string.
std::string Trim(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return std::string();
  const size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

// A value read by its text: a JSON string and a JSON literal read alike.
std::optional<std::string> TextOf(const pt::ptree& tree, const char* key) {
  // A node that is an object or an array has empty data, so reading one gives an empty text, not
  // nullopt.
  const auto child = tree.get_child_optional(key);
  if (!child) return std::nullopt;
  return child->data();
}

// Only the exact texts true, false, 1 and 0 count; anything else, such as True or yes, is nullopt
// and the caller's default applies.
std::optional<bool> BoolOf(const pt::ptree& tree, const char* key) {
  const auto text = TextOf(tree, key);
  if (!text) return std::nullopt;
  const std::string value = Trim(*text);
  if (value == "true" || value == "1") return true;
  if (value == "false" || value == "0") return false;
  return std::nullopt;
}

// Decimal digits only (blanks around allowed), at most `max`.
std::optional<uint64_t> UnsignedOf(const pt::ptree& tree, const char* key, uint64_t max) {
  const auto text = TextOf(tree, key);
  if (!text) return std::nullopt;
  const std::string value = Trim(*text);
  // Twenty characters is the length of the largest 64-bit value, so a longer text cannot fit and
  // is refused before the loop.
  if (value.empty() || value.size() > 20) return std::nullopt;
  uint64_t result = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Stops before result * 10 + digit can pass max: with max 65535, 6553 then 5 passes because
    // 6553 is not above 6553, while 6553 then 6 fails because 6553 is above 6552.
    if (result > (max - digit) / 10) return std::nullopt;
    result = result * 10 + digit;
  }
  return result;
}

pt::ptree ReadDocument(const std::string& path) {
  pt::ptree tree;
  // read_json throws on a missing or malformed file; the helpers let it rise, and HandleTevnJson
  // and WriteVip catch it.
  pt::read_json(path, tree);
  return tree;
}

// The writer's indented form and one extra line break, written 0600 to a
// temporary file beside `path` and renamed over it, so a failed write never
// leaves a half file behind.
void WriteDocument(const std::string& path, const pt::ptree& tree) {
  std::ostringstream out;
  pt::write_json(out, tree, true);
  out << '\n';
  const std::string bytes = out.str();

  // mkstemp replaces the six X in place with a unique suffix and creates the file, so the name
  // goes into a writable, terminated buffer and is read back afterwards.
  std::string temp = path + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    throw std::runtime_error(path + ": " + common::ErrnoText(errno));
  }
  temp.assign(name.data());
  ::fchmod(fd, 0600);
  size_t done = 0;
  int error = 0;
  // write may store fewer bytes than asked or be interrupted; the loop resumes from done and
  // retries on EINTR until every byte is written or another error stops it.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // The data reaches disk before the rename, and only the first error is kept; the rename happens
  // only when writing, syncing and closing all succeeded.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  // On any failure the temporary file is removed and the original path keeps its previous content.
  if (error != 0) {
    ::unlink(temp.c_str());
    throw std::runtime_error(path + ": " + common::ErrnoText(error));
  }
}

// Two groups, IDs 1 and 2, each with the default queue size, matching the group IDs that
// kDefaultDataTypes uses.
pt::ptree DefaultGroupArray() {
  pt::ptree array;
  for (uint16_t id : {1, 2}) {
    pt::ptree group;
    group.put("GroupID", id);
    group.put("QueueSize", kDefaultQueueSize);
    array.push_back(std::make_pair("", group));
  }
  return array;
}

pt::ptree DefaultDataTypeArray() {
  pt::ptree array;
  for (const auto& [name, group_id] : kDefaultDataTypes) {
    pt::ptree entry;
    entry.put("DataType", name);
    entry.put("GroupID", group_id);
    array.push_back(std::make_pair("", entry));
  }
  return array;
}

}  // namespace

const std::string HandleFile::_module_name = "HandleFile";

std::string HandleFile::GetFilePath(std::string /*windows_dir*/, std::string dir) {
  const std::string home = common::HomeDirectory();
  if (home.empty()) {
    OZM_LOG(wug::log::kError, 21202, "GetFilePath", "Can not get home path");
    return std::string();
  }
  std::string path = (std::filesystem::path(home) / dir).string();
  // Adds the trailing slash only when dir lacked one, so callers can append a file name directly.
  if (path.empty() || path.back() != '/') path += '/';
  std::string error;
  if (!common::MakeDirectories(path, &error)) {
    OZM_LOG(wug::log::kError, 21203, "GetFilePath", "Creat dir error message<{1}>", error);
    return std::string();
  }
  return path;
}

std::string HandleFile::GetDaysAgoDate(uint32_t days) { return common::LocalDateDaysAgo(days); }

bool HandleFile::DeleteLogFile(uint32_t days) {
  const std::string dir = GetFilePath("log\\tevn_log\\", "log/tevn_log/");
  std::string error;
  if (dir.empty()) {
    error = "no log directory";
  } else {
    // The cutoff is a whole file name (prefix, the date `days` back, suffix), handed to
    // RemoveOldDatedFiles with the prefix and suffix that every swept name must carry.
    const std::string limit = kLogFilePrefix + GetDaysAgoDate(days) + kLogFileSuffix;
    common::RemoveOldDatedFiles(
        dir, kLogFilePrefix, kLogFileSuffix, limit,
        [](const std::string& name) {
          OZM_LOG(wug::log::kInfo, 21200, "LogManager", "Remove dir: {1}",
                  std::filesystem::path(name));
        },
        &error);
  }
  // Success is judged by the error text alone: empty after the sweep means nothing failed.
  if (!error.empty()) {
    OZM_LOG(wug::log::kError, 21201, "Init", "LogManager Init error message<{1}>", error);
    return false;
  }
  return true;
}

bool HandleFile::GetGroupConfig(const std::string& path, HideCfg& cfg) {
  const pt::ptree tree = ReadDocument(path);
  const auto array = tree.get_child_optional("GroupConfig");
  if (!array) return true;
  for (const auto& element : *array) {
    const pt::ptree& node = element.second;
    GroupConfig group{};
    // A missing or out-of-range GroupID falls back to group 1 and QueueSize to 819200; a later
    // entry with the same ID replaces an earlier one in the map.
    group.group_id =
        static_cast<uint16_t>(UnsignedOf(node, "GroupID", std::numeric_limits<uint16_t>::max())
                                  .value_or(kDefaultGroupId));
    group.queue_size =
        static_cast<uint32_t>(UnsignedOf(node, "QueueSize", std::numeric_limits<uint32_t>::max())
                                  .value_or(kDefaultQueueSize));
    cfg.groups[group.group_id] = group;
  }
  return true;
}

bool HandleFile::GetDatatypeConfig(const std::string& path, HideCfg& cfg) {
  const pt::ptree tree = ReadDocument(path);
  const auto array = tree.get_child_optional("DataTypeConfig");
  if (!array) return true;
  for (const auto& element : *array) {
    const pt::ptree& node = element.second;
    const std::string name = TextOf(node, "DataType").value_or(std::string());
    // An empty or missing name fails the whole read, but the entries stored before it stay in
    // cfg.data_type_groups.
    if (name.empty()) {
      OZM_LOG(wug::log::kError, 21206, "DataTypeConfigError",
              "Config node [DataType] can not be empty");
      return false;
    }
    // The same name twice keeps the last GroupID; an unreadable GroupID maps the type to group 1.
    cfg.data_type_groups[name] =
        static_cast<uint16_t>(UnsignedOf(node, "GroupID", std::numeric_limits<uint16_t>::max())
                                  .value_or(kDefaultGroupId));
  }
  return true;
}

void HandleFile::WriteGroupConfig(const std::string& path) {
  pt::ptree tree = ReadDocument(path);
  // push_back adds a second GroupConfig key if one already exists; HandleTevnJson calls this only
  // when the array is absent.
  tree.push_back(std::make_pair("GroupConfig", DefaultGroupArray()));
  WriteDocument(path, tree);
}

void HandleFile::WriteDatatypeConfig(const std::string& path) {
  pt::ptree tree = ReadDocument(path);
  tree.push_back(std::make_pair("DataTypeConfig", DefaultDataTypeArray()));
  WriteDocument(path, tree);
}

bool HandleFile::HandleTevnJson(std::shared_ptr<Session> /*session*/, HideCfg& cfg) {
  try {
    const std::string dir = GetFilePath("tevn_file\\", "tevn_file/");
    if (dir.empty()) throw std::runtime_error("no settings directory");
    const std::string path = dir + kSettingsFileName;

    // When CheckFileStatus fails the file is built from scratch: the scalar keys are written
    // first, then each writer reads the file again and appends its array, three rewrites in all.
    if (!CheckParam().CheckFileStatus(path)) {
      pt::ptree defaults;
      defaults.put("Vip", "127.0.0.1");
      defaults.put("UseVip", false);
      defaults.put("WriteLog", true);
      WriteDocument(path, defaults);
      WriteGroupConfig(path);
      WriteDatatypeConfig(path);
    }

    // Read once for the scalar keys; the arrays below are read from disk again, so arrays appended
    // during this call are seen.
    const pt::ptree tree = ReadDocument(path);
    cfg.use_vip = BoolOf(tree, "UseVip").value_or(false);
    cfg.write_log = BoolOf(tree, "WriteLog").value_or(true);

    const auto max_query = UnsignedOf(tree, "MaxQueryNumber", std::numeric_limits<uint16_t>::max());
    const auto max_query_text = TextOf(tree, "MaxQueryNumber");
    // Example: the text 0, 2000 or abc gives 10 and a warning; an absent key gives 10 with no
    // warning, since max_query_text is then nullopt too.
    if (max_query && *max_query >= 1 && *max_query <= kMaxQueryNumberLimit) {
      cfg.max_query_number = static_cast<uint16_t>(*max_query);
    } else {
      cfg.max_query_number = kDefaultMaxQueryNumber;
      if (max_query_text) {
        OZM_LOG(wug::log::kWarn, 21207, "HandleIpFile",
                "MaxQueryNumber <{1}> is not in [1, {2}], use {3}", *max_query_text,
                kMaxQueryNumberLimit, kDefaultMaxQueryNumber);
      }
    }
    const auto parse_number =
        UnsignedOf(tree, "QueryParseNumber", std::numeric_limits<uint16_t>::max());
    const auto parse_number_text = TextOf(tree, "QueryParseNumber");
    if (parse_number && *parse_number >= 1 && *parse_number <= kQueryParseNumberLimit) {
      cfg.query_parse_number = static_cast<uint16_t>(*parse_number);
    } else {
      cfg.query_parse_number = kDefaultQueryParseNumber;
      if (parse_number_text) {
        OZM_LOG(wug::log::kWarn, 21208, "HandleIpFile",
                "QueryParseNumber <{1}> is not in [1, {2}], use {3}", *parse_number_text,
                kQueryParseNumberLimit, kDefaultQueryParseNumber);
      }
    }
    cfg.vip = TextOf(tree, "Vip").value_or("127.0.0.1");

    // Tested on the tree read above, which already holds any arrays written when the file was just
    // created, so nothing is appended twice.
    if (!tree.get_child_optional("GroupConfig")) WriteGroupConfig(path);
    GetGroupConfig(path, cfg);
    if (!tree.get_child_optional("DataTypeConfig")) WriteDatatypeConfig(path);
    if (!GetDatatypeConfig(path, cfg)) return false;
    // A file with an empty GroupConfig array still yields group 1 with the default queue size.
    if (cfg.groups.empty())
      cfg.groups[kDefaultGroupId] = GroupConfig{kDefaultGroupId, kDefaultQueueSize};
    if (cfg.use_vip) {
      OZM_LOG(wug::log::kWarn, 21204, "HandleIpFile", "now use ip <{1}> from <{2}>", cfg.vip, path);
    }
    return true;
  } catch (const std::exception& e) {
    OZM_LOG(wug::log::kWarn, 21205, "HandleIpFile", "handle cfg failed, error msg <{1}>", e.what());
  } catch (...) {
    OZM_LOG(wug::log::kWarn, 21205, "HandleIpFile", "handle cfg failed, error msg <{1}>",
            "unknown error");
  }
  return false;
}

bool HandleFile::WriteVip(const std::string& vip) {
  try {
    const std::string dir = GetFilePath("tevn_file\\", "tevn_file/");
    if (dir.empty()) throw std::runtime_error("no settings directory");
    const std::string path = dir + kSettingsFileName;
    pt::ptree tree = ReadDocument(path);
    // put overwrites an existing Vip or UseVip and adds it when absent; a missing file makes
    // ReadDocument throw, so this never creates the file.
    tree.put("Vip", vip);
    tree.put("UseVip", true);
    WriteDocument(path, tree);
    return true;
  } catch (const std::exception& e) {
    OZM_LOG(wug::log::kWarn, 21209, "HandleIpFile", "write vip failed, error msg <{1}>", e.what());
  }
  return false;
}

}  // namespace tevn
}  // namespace ozm
