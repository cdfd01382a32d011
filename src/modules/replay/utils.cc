/*
 * Helpers for the replay module. They build the JSON bodies of replay, K-line, logon and service
 * requests with rapidjson, turn request items into comma-joined security ids and back, map data
 * types, cycle types and server error codes to values or texts, and convert short texts. A
 * security id joins a code and a market suffix from kMarketSuffixes, and SecurityID and ParseCode
 * both walk that table in the same order. The request builders fill `codes` first and then embed
 * it, so one call gives both the JSON and the id list. A TaskStatus block comes from the memory
 * pool with its message text stored right after the fixed part.
 */
#include "modules/replay/utils.h"

#include <openssl/crypto.h>
#include <pthread.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <array>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "modules/common/leading_number.h"
#include "modules/replay/memory_pool.h"

namespace ozm::modules::replay {
namespace {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

struct MarketSuffix {
  uint8_t market;
  const char* suffix;  // without the "."
};

// In the order ParseCode compares them.
constexpr std::array<MarketSuffix, 8> kMarketSuffixes{{
    {101, "sh"},
    {102, "sz"},
    {2, "neeq"},
    {4, "cffex"},
    {6, "czce"},
    {3, "shfe"},
    {5, "dce"},
    {7, "ine"},
}};

// A text of a fixed field: up to its first NUL, at most the field width.
void WriteField(JsonWriter& writer, const char* field, size_t width) {
  // The explicit length stops the string at the first NUL, or at the field width when the field is
  // full.
  writer.String(field, static_cast<rapidjson::SizeType>(strnlen(field, width)));
}

// Each item is kReplayItemSize bytes: byte 0 holds the market, the rest the code. Example: market
// 101 with "600000" and market 102 with "000001" give "600000.sh,000001.sz". Null items leave
// codes untouched.
void AppendCodes(const uint8_t* items, uint32_t count, std::string& codes) {
  if (items == nullptr) return;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* item = items + size_t{i} * kReplayItemSize;
    const char* code = reinterpret_cast<const char*>(item + 1);
    codes += Utils::SecurityID(item[0], std::string(code, strnlen(code, kReplayItemSize - 1)));
    codes += ',';
  }
  // Drops the comma left after the last id.
  if (!codes.empty()) codes.pop_back();
}

void TakeJson(rapidjson::StringBuffer& buffer, std::string& json) {
  json.assign(buffer.GetString(), buffer.GetSize());
}

}  // namespace

const std::string Utils::_module_name = "Utils";

TaskStatus* Utils::ConvertTaskStatus(uint64_t task_id, int16_t status, int32_t error_code,
                                     const std::string& text, int16_t reserved) {
  // The text is stored right after the fixed struct in the same block, with one spare byte, and
  // error_msg points into that block, so one DeleteMemory returns both. A null result means the
  // pool had no block.
  const uint64_t size = sizeof(TaskStatus) + text.size() + 1;
  void* block = MemoryPool::NewMemory(size);
  if (block == nullptr) return nullptr;
  auto* bytes = static_cast<char*>(block);
  char* message = bytes + sizeof(TaskStatus);
  std::memcpy(message, text.data(), text.size());
  TaskStatus fixed{};
  fixed.task_id = task_id;
  fixed.status = status;
  fixed.reserved = reserved;
  fixed.error_code = error_code;
  // The length is the text's byte count, without the spare byte.
  fixed.error_msg_len = static_cast<uint32_t>(text.size());
  fixed.error_msg = message;
  std::memcpy(bytes, &fixed, sizeof(fixed));
  return static_cast<TaskStatus*>(block);
}

void Utils::SetThreadName(const std::string& name, std::thread& thread) {
  // A thread that was never started or has already been joined has no handle to name.
  if (!thread.joinable()) return;
  // The kernel keeps at most 15 characters.
  pthread_setname_np(thread.native_handle(), name.substr(0, 15).c_str());
}

void Utils::SetThreadName(const std::string& name, const std::shared_ptr<std::thread>& thread) {
  if (thread) SetThreadName(name, *thread);
}

void Utils::ConvertUnionToSecurityCodes(const ReqReplayFields& req, std::string& codes) {
  AppendCodes(req.req_items, req.item_cnt, codes);
}

void Utils::ConvertKlineToSecurityCodes(const ReqReplayKlineFields& req, std::string& codes) {
  AppendCodes(req.req_items, req.item_cnt, codes);
}

// Keys are written in this order, with `codes` embedded as one comma-joined string; the same
// filled `codes` is also left for the caller.
void Utils::QueryReqBuildJson(const ReqReplayFields& req, std::string& json, std::string& codes,
                              uint16_t sub_num) {
  ConvertUnionToSecurityCodes(req, codes);
  rapidjson::StringBuffer buffer;
  JsonWriter writer(buffer);
  writer.StartObject();
  writer.Key("nBeginDate");
  writer.Uint(req.begin_date);
  writer.Key("nEndDate");
  writer.Uint(req.end_date);
  writer.Key("nBeginTime");
  writer.Uint(req.begin_time);
  writer.Key("nEndTime");
  writer.Uint(req.end_time);
  writer.Key("codes");
  writer.String(codes.data(), static_cast<rapidjson::SizeType>(codes.size()));
  writer.Key("subNum");
  writer.Uint(sub_num);
  writer.EndObject();
  TakeJson(buffer, json);
}

// Like the replay builder, but with the K-line options in front of the date and time range.
void Utils::QueryReqBuildJson(const ReqReplayKlineFields& req, std::string& json,
                              std::string& codes, uint16_t sub_num) {
  ConvertKlineToSecurityCodes(req, codes);
  rapidjson::StringBuffer buffer;
  JsonWriter writer(buffer);
  writer.StartObject();
  writer.Key("nCQFlag");
  writer.Uint(req.cq_flag);
  writer.Key("nCQDate");
  writer.Uint(req.cq_date);
  writer.Key("nQJFlag");
  writer.Uint(req.qj_flag);
  writer.Key("nCycType");
  writer.Uint(req.cyc_type);
  writer.Key("nAutoComplete");
  writer.Uint(req.auto_complete);
  writer.Key("nBeginDate");
  writer.Uint(req.begin_date);
  writer.Key("nEndDate");
  writer.Uint(req.end_date);
  writer.Key("nBeginTime");
  writer.Uint(req.begin_time);
  writer.Key("nEndTime");
  writer.Uint(req.end_time);
  writer.Key("codes");
  writer.String(codes.data(), static_cast<rapidjson::SizeType>(codes.size()));
  writer.Key("subNum");
  writer.Uint(sub_num);
  writer.EndObject();
  TakeJson(buffer, json);
}

// The inner block ends the writer's life before the buffer is copied and wiped. The returned json
// still holds the password; Logon wipes it after the send.
void Utils::QueryReqBuildJson(const LogonReq& req, std::string& json) {
  rapidjson::StringBuffer buffer;
  {
    JsonWriter writer(buffer);
    writer.StartObject();
    writer.Key("sourceFrom");
    writer.Uint(req.sourceFrom);
    writer.Key("heartbeatTime");
    writer.Uint(req.heartbeatTime);
    writer.Key("username");
    WriteField(writer, req.username, sizeof(req.username));
    writer.Key("password");
    WriteField(writer, req.password, sizeof(req.password));
    writer.Key("token");
    WriteField(writer, req.token, sizeof(req.token));
    writer.Key("encodeType");
    writer.Uint(req.encodeType);
    writer.EndObject();
  }
  TakeJson(buffer, json);
  // The buffer held the password; its memory goes back to the heap wiped.
  OPENSSL_cleanse(const_cast<char*>(buffer.GetString()), buffer.GetSize());
}

// Carries only sourceFrom and username; no secret goes into this body.
void Utils::QueryReqBuildJson(const ReplayService& service, std::string& json) {
  rapidjson::StringBuffer buffer;
  JsonWriter writer(buffer);
  writer.StartObject();
  writer.Key("sourceFrom");
  writer.Uint(service.sourceFrom);
  writer.Key("username");
  WriteField(writer, service.username, sizeof(service.username));
  writer.EndObject();
  TakeJson(buffer, json);
}

// An unknown market gets the ".illegal" suffix, which ParseCode does not recognise.
std::string Utils::SecurityID(uint8_t market, const std::string& code) {
  for (const MarketSuffix& entry : kMarketSuffixes) {
    if (entry.market == market) return code + "." + entry.suffix;
  }
  return code + ".illegal";
}

// Splits at the first dot, and the suffix runs to the next dot if there is one. Example:
// "600000.sh.x" gives code "600000", market 101, true. Without a dot, code stays empty; an unknown
// suffix sets code, leaves market 0 and returns false.
bool Utils::ParseCode(std::string_view text, std::string_view& code, int& market) {
  market = 0;
  code = std::string_view();
  const size_t dot = text.find('.');
  if (dot == std::string_view::npos) return false;
  code = text.substr(0, dot);
  std::string_view suffix = text.substr(dot + 1);
  const size_t next = suffix.find('.');
  if (next != std::string_view::npos) suffix = suffix.substr(0, next);
  for (const MarketSuffix& entry : kMarketSuffixes) {
    if (suffix == entry.suffix) {
      market = entry.market;
      return true;
    }
  }
  return false;
}

// text is a by-value copy, so the view stays valid until code is assigned.
bool Utils::ParseCode(std::string text, std::string& code, int& market) {
  std::string_view code_view;
  const bool known = ParseCode(std::string_view(text), code_view, market);
  code.assign(code_view.data(), code_view.size());
  return known;
}

// Names for log lines; any type not listed falls to "unknown dataType".
std::string Utils::TransforDataType(uint16_t data_type) {
  switch (data_type) {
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
    case 10200:
      return "TickOrder";
    case 10201:
      return "TickExecution";
    case 10202:
      return "OrderQueue";
    case 10203:
      return "Snapshot";
    default:
      return "unknown dataType";
  }
}

// Any cycle type not listed gives 0, which TransforDataType names "unknown dataType".
uint16_t Utils::ConvertCyctypeToMdDataType(uint8_t cyc_type) {
  switch (cyc_type) {
    case 1:
      return 10000;
    case 14:
      return 10007;
    case 9:
      return 10001;
    case 15:
      return 10008;
    case 10:
      return 10006;
    case 11:
      return 10002;
    case 12:
      return 10003;
    case 13:
      return 10004;
    case 2:
      return 10009;
    default:
      return 0;
  }
}

// Codes are compared as text, so "000000" and "0" stay distinct; a code not in the table gives
// "Unknown error.".
std::string Utils::TransforErrCodeToErrMsg(std::string_view code) {
  static const std::pair<std::string_view, const char*> kTexts[] = {
      {"0", "success."},
      {"401", "Failed to login to vud."},
      {"20001", "Request parameter cannot be empty."},
      {"20002", "Request parameter error."},
      {"20003", "Parameter check failed."},
      {"20004", "Task has been canceled."},
      {"20005", "Replay task completed."},
      {"20006", "Task is interrupted."},
      {"300001", "Account has been logged in."},
      {"301002", "It is not a query period and cannot be queried."},
      {"301003", "No query permission."},
      {"301004", "No replay permission."},
      {"000000", "There is not specified code in the database and code tables."},
      {"999999", "Internal system error."},
  };
  for (const auto& entry : kTexts) {
    if (entry.first == code) return entry.second;
  }
  return "Unknown error.";
}

// Copies the text with its NUL when it fits. Example: width 4 with "abc" copies four bytes
// including the NUL, while "abcd" copies just the four letters.
void Utils::SetValue(char* dest, const std::string& text, size_t width) {
  if (dest == nullptr || width == 0) return;
  const size_t n = std::min(text.size() + 1, width);
  std::memcpy(dest, text.c_str(), n);
}

// Empty text gives 0 without calling LeadingNumber.
int64_t Utils::StringToInt64(std::string_view text) {
  if (text.empty()) return 0;
  return LeadingNumber(text, "stoll");
}

int32_t Utils::StringToInt32(std::string_view text) {
  if (text.empty()) return 0;
  // The value passes through uint32_t, which keeps only its low 32 bits.
  return static_cast<int32_t>(static_cast<uint32_t>(LeadingNumber(text, "stol")));
}

// Only the first character is kept; empty text gives NUL.
char Utils::StringToChar(std::string_view text) { return text.empty() ? '\0' : text.front(); }

}  // namespace ozm::modules::replay
