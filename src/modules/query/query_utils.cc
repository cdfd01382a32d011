#include "modules/query/query_utils.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <vector>

namespace ozm::modules::query {

std::string QueryUtils::TransforDataType(uint16_t type) {
  switch (type) {
    case 100:
      return "Snapshot";
    case 107:
      return "TickOrder";
    case 108:
      return "TickExecution";
    case 109:
      return "OrderQueue";
    case 10000:
      return "1MinKline";
    case 10001:
      return "5MinKline";
    case 10002:
      return "30MinKline";
    case 10003:
      return "60MinKline";
    case 10004:
      return "120MinKline";
    case 10006:
      return "15MinKline";
    case 10007:
      return "3MinKline";
    case 10008:
      return "10MinKline";
    case 10009:
      return "DayKline";
    case 10010:
      return "WeekKline";
    case 10011:
      return "MonthKline";
    case 10012:
      return "SeasonKline";
    case 10013:
      return "YearKline";
    case 10014:
      return "1MinKlineOfAvg30Day";
    case 10200:
      return "CodeTable";
    case 10203:
      return "StockInfo";
    case 10204:
      return "ExFactorTable";
    case 10205:
      return "FutureTick";
    case 10206:
      return "Factor";
    case 10210:
      return "ThirdInfo";
    default:
      return "unknown dataType";
  }
}

uint16_t QueryUtils::ConvertType(uint16_t type) {
  switch (type) {
    case 100:
      return 10203;
    case 107:
      return 10200;
    case 108:
      return 10201;
    case 109:
      return 10202;
    case 10200:
      return 10208;
    case 10203:
      return 10211;
    case 10204:
      return 10212;
    case 10206:
      return 10213;
    default:
      return data_type::IsKline(type) ? type : 0;
  }
}

uint32_t QueryUtils::QueryIntegerNum(uint32_t value) {
  uint32_t digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

std::string QueryUtils::SecurityID(uint8_t market, const std::string& code) {
  switch (market) {
    case 101:
      return code + ".sh";
    case 102:
      return code + ".sz";
    case 103:
      return code + ".hk";
    case 201:
      return code + ".bkzs";
    case 2:
      return code + ".neeq";
    case 3:
      return code + ".shfe";
    case 4:
      return code + ".cffex";
    case 5:
      return code + ".dce";
    case 6:
      return code + ".czce";
    case 7:
      return code + ".ine";
    default:
      return code + ".illegal";
  }
}

void QueryUtils::SplitSecurityCode(const std::string& text, std::string& code, uint8_t& market) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    pieces.push_back(
        text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (pieces.size() < 2) return;
  code = pieces[0];
  static const struct {
    const char* suffix;
    uint8_t market;
  } kSuffixes[] = {{"sh", 101}, {"sz", 102}, {"bkzs", 201}, {"cffex", 4}, {"czce", 6},
                   {"shfe", 3}, {"dce", 5},  {"ine", 7},    {"neeq", 2}};
  for (const auto& entry : kSuffixes) {
    if (pieces[1] == entry.suffix) {
      market = entry.market;
      return;
    }
  }
}

namespace {

struct ServerCode {
  const char* code;
  int32_t result;
  const char* message;
};

const ServerCode kServerCodes[] = {
    {"0", 0, "success."},
    {"401", -87, "Failed to login to vud"},
    {"20001", -86, "Request parameter cannot be empty."},
    {"20002", -85, "Request parameter error."},
    {"20003", -84, "Parameter check failed."},
    {"300001", -87, "Account has been logged in."},
    {"301002", -81, "It is not a query period and cannot be queried."},
    {"301003", -94, "No query permission."},
    {"999999", -82, "Internal system error."},
    {"000000", -80, "There is not specified code in the database and code tables."},
};

const ServerCode* FindServerCode(const std::string& code) {
  for (const ServerCode& entry : kServerCodes) {
    if (code == entry.code) return &entry;
  }
  return nullptr;
}

}  // namespace

int32_t QueryUtils::ConvertErrorCode(const std::string& code) {
  const ServerCode* entry = FindServerCode(code);
  return entry != nullptr ? entry->result : -1;
}

std::string QueryUtils::ConvertErrorMsg(const std::string& code) {
  const ServerCode* entry = FindServerCode(code);
  return entry != nullptr ? entry->message : "unknow error.";
}

std::string QueryUtils::ComposeStr(const std::map<std::string, std::string>& params,
                                   const std::string& function_id) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  writer.Key("function_id");
  writer.String(function_id.data(), static_cast<rapidjson::SizeType>(function_id.size()));
  writer.Key("item");
  writer.StartArray();
  for (const auto& [key, value] : params) {
    if (key == "function_id") continue;
    writer.StartObject();
    writer.Key("key");
    writer.String(key.data(), static_cast<rapidjson::SizeType>(key.size()));
    writer.Key("value");
    writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
    writer.EndObject();
  }
  writer.EndArray();
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace ozm::modules::query
