// ZylUtils: the colocation logon summary document and the public logon block.
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "facade/code_tables.h"
#include "facade/zyl_utils.h"

namespace orvane::zyl {

namespace {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// Factor type -> sub type -> names. Hash containers: the document promises no
// order, and a name given twice is kept once.
using FactorPermissions =
    std::unordered_map<std::string,
                       std::unordered_map<std::string, std::unordered_set<std::string>>>;

// Splits at any of `separators`, adjacent separators counting as one; an empty
// text, or a separator at either end, still yields an empty token there.
std::vector<std::string> SplitCompressed(std::string_view text, const char* separators) {
  std::vector<std::string> tokens;
  boost::algorithm::split(tokens, text, boost::algorithm::is_any_of(separators),
                          boost::algorithm::token_compress_on);
  return tokens;
}

void WriteString(JsonWriter& writer, std::string_view text) {
  writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

void WriteKey(JsonWriter& writer, std::string_view key) {
  writer.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
}

// One permission array: the data-type name of every "|"-separated code, the
// empty name for a code the table does not hold.
template <size_t N>
void WritePermissions(JsonWriter& writer, std::string_view key, const char (&codes)[N]) {
  WriteKey(writer, key);
  writer.StartArray();
  for (const std::string& code : SplitCompressed(std::string_view(codes, strnlen(codes, N)), "|")) {
    WriteString(writer, kWjpDataTypeNames.Get(code));
  }
  writer.EndArray();
}

// "type:sub type:name" texts; tokens after the third are ignored, and a text
// with fewer than three tokens names no factor and adds nothing.
FactorPermissions CollectFactorPermissions(const std::vector<std::string>& texts) {
  FactorPermissions permissions;
  for (const std::string& text : texts) {
    const std::vector<std::string> tokens = SplitCompressed(text, ":");
    if (tokens.size() < 3) continue;
    permissions[tokens[0]][tokens[1]].insert(tokens[2]);
  }
  return permissions;
}

}  // namespace

void ZylUtils::ConvertColocLogonToJson(const ozm::wjp::LogonResponse& in, std::string& out) {
  rapidjson::StringBuffer buffer;
  JsonWriter writer(buffer);
  writer.StartObject();
  WritePermissions(writer, "push_permission", in.push_permission);
  WritePermissions(writer, "query_permission", in.query_permission);
  WritePermissions(writer, "replay_permission", in.replay_permission);
  WriteKey(writer, "factor_permission");
  writer.StartObject();
  for (const auto& [type, sub_types] : CollectFactorPermissions(in.factor_permission)) {
    WriteKey(writer, type);
    writer.StartObject();
    for (const auto& [sub_type, names] : sub_types) {
      WriteKey(writer, sub_type);
      writer.StartArray();
      for (const std::string& name : names) WriteString(writer, name);
      writer.EndArray();
    }
    writer.EndObject();
  }
  writer.EndObject();
  writer.EndObject();
  out.assign(buffer.GetString(), buffer.GetSize());
}

LogonResponse* ZylUtils::NewLogonBlock(uint16_t mode, const std::string& document,
                                       const AllocSite& site) {
  const uint64_t size = uint64_t{sizeof(LogonResponse)} + document.size() + 1;
  if (document.size() > std::numeric_limits<uint32_t>::max()) {
    // data_size cannot express it; the application gets no half-described block.
    LogNewMemoryFailed(site, size);
    return nullptr;
  }
  auto* block = static_cast<char*>(NewBlock(size, site));
  if (block == nullptr) return nullptr;
  auto* logon = reinterpret_cast<LogonResponse*>(block);
  char* text = block + sizeof(LogonResponse);
  std::memcpy(text, document.data(), document.size());
  logon->mode = mode;
  logon->data_size = static_cast<uint32_t>(document.size());
  logon->json_data = text;
  return logon;
}

}  // namespace orvane::zyl
