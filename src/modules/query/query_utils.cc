/*
 * Helpers for the query module. They translate data-type codes between log names, callback types,
 * permission codes and k-line cycles, and map markets to code suffixes and back. They turn the
 * server's result texts into module codes, parse decimal text with std-style exceptions, and build
 * status records in pool memory. They also build the JSON request body and split factor answers
 * into one JSON text per timestamp. The only shared state is the process-wide permission set that
 * SetUnionTypesPermisson replaces and GetUnionTypesPermisson exposes.
 */
#include "modules/query/query_utils.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "common/text_field.h"
#include "modules/common/leading_number.h"
#include "modules/query/cacha_impl.h"
#include "modules/query/memory_pool.h"

namespace ozm::modules::query {

// A plain switch over the data_type codes. 10005, which IsKline excludes, falls to "unknown
// dataType", like any unlisted code.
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

// The four union types and four other types are renumbered, k-line codes pass through unchanged,
// and anything else gives 0. For example, 100 gives 10203, 10203 gives 10211, 10000 gives 10000
// and 10005 gives 0. The same output value can come from different inputs, so the mapping cannot
// be reversed by applying it again.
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

// Counts the divisions by 10 until one digit is left. For 4096 the value runs 409, 40, 4, so the
// result is 4. For 0 the loop never runs, so the result is 1.
uint32_t QueryUtils::QueryIntegerNum(uint32_t value) {
  uint32_t digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

// Appends a suffix chosen by the market number. An unlisted market still yields a code, with
// ".illegal" appended, rather than failing.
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

// Splits at every dot, but only the first two pieces are used, so "a.b.c" gives code "a" and
// suffix "b". The suffix table has no "hk" entry, so "x.hk" sets the code but leaves the market as
// it was.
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
  // A single piece means the text had no dot, and this includes empty text. Both outputs are then
  // left untouched.
  if (pieces.size() < 2) return;
  code = pieces[0];
  // Exact, case-sensitive comparison, so "SH" leaves the market unchanged.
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

// One row that maps a server result text to a module result and message.
struct ServerCode {
  const char* code;
  int32_t result;
  const char* message;
};

// Matched as text, so "0" and "000000" are different rows. "401" and "300001" share -87, so a
// module result alone does not identify the server code.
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

// Linear scan shared by both converters, so a code's result and message always come from the same
// row.
const ServerCode* FindServerCode(const std::string& code) {
  for (const ServerCode& entry : kServerCodes) {
    if (code == entry.code) return &entry;
  }
  return nullptr;
}

}  // namespace

// An unlisted server code gives -1.
int32_t QueryUtils::ConvertErrorCode(const std::string& code) {
  const ServerCode* entry = FindServerCode(code);
  return entry != nullptr ? entry->result : -1;
}

std::string QueryUtils::ConvertErrorMsg(const std::string& code) {
  const ServerCode* entry = FindServerCode(code);
  return entry != nullptr ? entry->message : "unknow error.";
}

// function_id is written first, then one {"key","value"} object per map entry in std::map key
// order. An entry keyed "function_id" is skipped, so the key appears only once. For example, {b:2,
// a:1} with "F" gives
// {"function_id":"F","item":[{"key":"a","value":"1"},{"key":"b","value":"2"}]}.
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

namespace ozm::modules::query {

// Types without a permission code, such as 10006's neighbour 10005, 10014 and 10206, give "". 107
// and 108 share "15". For 10205, future_arg 1 gives "21", 2 gives "22", and any other value gives
// "".
std::string QueryUtils::ConvertUnionTypeToString(uint16_t type, uint16_t future_arg) {
  switch (type) {
    case 100:
      return "0";
    case 107:
    case 108:
      return "15";
    case 109:
      return "16";
    case 10000:
      return "1";
    case 10007:
      return "2";
    case 10001:
      return "3";
    case 10008:
      return "4";
    case 10006:
      return "5";
    case 10002:
      return "6";
    case 10003:
      return "7";
    case 10004:
      return "8";
    case 10009:
      return "9";
    case 10010:
      return "10";
    case 10011:
      return "11";
    case 10012:
      return "12";
    case 10013:
      return "13";
    case 10200:
      return "23";
    case 10203:
      return "24";
    case 10204:
      return "25";
    case 10205:
      return future_arg == 1 ? "21" : future_arg == 2 ? "22" : "";
    case 10210:
      return "40";
    default:
      return "";
  }
}

// Unlisted cycle codes, for example 0, 6, 8 or anything above 15, give 0. No cycle code yields
// 10014.
uint16_t QueryUtils::TransforCycTypeDataType(const uint8_t& cyc_type) {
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
    case 3:
      return 10010;
    case 4:
      return 10011;
    case 5:
      return 10012;
    case 7:
      return 10013;
    default:
      return 0;
  }
}

// Same result as ConvertType's default branch: k-line codes are kept and everything else becomes
// 0.
uint16_t QueryUtils::ConverKlineType(uint16_t type) { return data_type::IsKline(type) ? type : 0; }

namespace {

// strtoull/strtod with the rules of the parsers: "" is 0, no digit throws
// invalid_argument, out of range throws out_of_range, both named `name`.
template <typename T, typename Convert>
T Parse(const std::string& text, const char* name, Convert convert) {
  // Empty text returns before conversion, so it never throws.
  if (text.empty()) return T{};
  const char* begin = text.c_str();
  char* end = nullptr;
  // The strto* functions only set errno on failure, so it is cleared first to keep an earlier
  // ERANGE from being read as this one.
  errno = 0;
  // Leading blanks and a sign are accepted. strtoull negates a leading "-", so "-1" gives the
  // largest unsigned value instead of throwing.
  const auto value = convert(begin, &end);
  if (end == begin) throw std::invalid_argument(name);
  if (errno == ERANGE) throw std::out_of_range(name);
  return static_cast<T>(value);
}

// Base 10 is fixed, so "0x10" parses as 0, with parsing stopping at the "x".
unsigned long long ToULongLong(const char* b, char** e) { return std::strtoull(b, e, 10); }

}  // namespace

// Empty text returns 0 before LeadingNumber is called. The cast keeps the low 32 bits of the
// 64-bit result.
int32_t QueryUtils::StringToInt32(const std::string& text) {
  return text.empty() ? 0 : static_cast<int32_t>(LeadingNumber(text, "stol"));
}
int64_t QueryUtils::StringToInt64(const std::string& text) {
  return text.empty() ? 0 : LeadingNumber(text, "stoll");
}
// Only the int32 range is checked, as std::stoi would, and the value is then truncated to 8 bits.
// "300" passes the check and yields 44 (300 − 256).
uint8_t QueryUtils::StringUint8ToUint8(const std::string& text) {
  const int64_t value = text.empty() ? 0 : LeadingNumber(text, "stoi");
  if (value < INT32_MIN || value > INT32_MAX) throw std::out_of_range("stoi");
  return static_cast<uint8_t>(value);
}
// As above, but truncated to 16 bits: "70000" yields 4464 (70000 − 65536).
uint16_t QueryUtils::StringToUint16(const std::string& text) {
  const int64_t value = text.empty() ? 0 : LeadingNumber(text, "stoi");
  if (value < INT32_MIN || value > INT32_MAX) throw std::out_of_range("stoi");
  return static_cast<uint16_t>(value);
}
uint32_t QueryUtils::StringToUint32(const std::string& text) {
  // Parsed as 64 bits and then truncated, so "4294967296" gives 0 without throwing. Only values
  // beyond the 64-bit range throw.
  return static_cast<uint32_t>(Parse<uint64_t>(text, "stoul", ToULongLong));
}
uint64_t QueryUtils::StringToUint64(const std::string& text) {
  return Parse<uint64_t>(text, "stoull", ToULongLong);
}
double QueryUtils::StringToDouble(const std::string& text) {
  return Parse<double>(text, "stod", [](const char* b, char** e) { return std::strtod(b, e); });
}
long double QueryUtils::StringToLongDouble(const std::string& text) {
  return Parse<long double>(text, "stold",
                            [](const char* b, char** e) { return std::strtold(b, e); });
}
// Returns the raw byte, not its digit value: "7" gives 55.
uint8_t QueryUtils::StringCharToUint8(const std::string& text) {
  return text.empty() ? 0 : static_cast<uint8_t>(text[0]);
}

namespace {

// A zero-filled pool block holding a T, the message and a NUL; the message
// pointer and length are set. Null when the pool has no block.
template <typename T>
T* StatusBlock(const std::string& msg) {
  // The length is capped because msg_len is 16 bits. The extra byte is the terminator, left zero
  // by the pool's zero fill. The text lives in the same block as the record, so both share one
  // lifetime.
  const size_t length = std::min<size_t>(msg.size(), UINT16_MAX);
  auto* block = static_cast<char*>(MemoryPool::NewMemory(sizeof(T) + length + 1));
  if (block == nullptr) return nullptr;
  T* status = reinterpret_cast<T*>(block);
  char* text = block + sizeof(T);
  std::memcpy(text, msg.data(), length);
  status->msg_len = static_cast<uint16_t>(length);
  status->error_msg = text;
  return status;
}

// The factor status of a request (the application's or the cached one):
// its three names, the result and the message.
template <typename Req>
RspFactorStatus* FactorStatus(const Req& req, int32_t result, const std::string& msg) {
  // error_code is 16 bits, so results outside the int16 range wrap. The module results in the
  // server code table fit.
  RspFactorStatus* status = StatusBlock<RspFactorStatus>(msg);
  if (status == nullptr) return nullptr;
  common::CopyText(status->factor_type, req.factor_type);
  common::CopyText(status->factor_sub_type, req.factor_sub_type);
  common::CopyText(status->factor_name, req.factor_name);
  status->error_code = static_cast<int16_t>(result);
  return status;
}

// Copies at most N bytes and adds no terminator. Shorter texts rely on the zero-filled block, and
// a text of N bytes or more fills the field with no NUL.
template <size_t N>
void PutField(char (&field)[N], const std::string& text) {
  std::memcpy(field, text.data(), std::min(text.size(), N));
}

}  // namespace

RspQueryStatus* QueryUtils::ConvertStatus(uint16_t type, const std::string& code, uint8_t market,
                                          int32_t result, const std::string& msg) {
  // The stored data_type goes through ConvertType, so a status for request type 100 carries 10203.
  RspQueryStatus* status = StatusBlock<RspQueryStatus>(msg);
  if (status == nullptr) return nullptr;
  status->data_type = ConvertType(type);
  // Market 255 takes the code as given, with no suffix appended. The internal variant below relies
  // on this.
  PutField(status->security_code, market == 255 ? code : SecurityID(market, code));
  status->error_code = result;
  return status;
}

RspQueryStatus* QueryUtils::ConvertInternalStatus(uint16_t type, const std::string& code,
                                                  int32_t result, const std::string& msg) {
  return ConvertStatus(type, code, 255, result, msg);
}

// The type argument is unused. Both factor overloads share FactorStatus because both request types
// have the three factor-name fields.
RspFactorStatus* QueryUtils::ConvertStatus(uint16_t, const ReqQueryFactor& req, int32_t result,
                                           const std::string& msg) {
  return FactorStatus(req, result, msg);
}

RspFactorStatus* QueryUtils::ConvertInternalStatus(uint16_t, const QueryFactorReqData& req,
                                                   int32_t result, const std::string& msg) {
  return FactorStatus(req, result, msg);
}

// Only the third task id and the result are set, besides the message.
RspThirdInfoStatus* QueryUtils::ConvertStatus(const ReqQueryThirdInfoDefualt& req, int32_t result,
                                              const std::string& msg) {
  RspThirdInfoStatus* status = StatusBlock<RspThirdInfoStatus>(msg);
  if (status == nullptr) return nullptr;
  status->third_task_id = req.third_task_id;
  status->error_code = result;
  return status;
}

// out is value-initialised, so every field not copied here stays zero.
ReqDefault QueryUtils::ConverReqDfault(const ReqQueryDefault& req) {
  ReqDefault out{};
  common::CopyText(out.security_code, req.security_code);
  out.market = req.market;
  out.date = req.date;
  out.begin_time = req.begin_time;
  out.end_time = req.end_time;
  out.task_id = req.task_id;
  return out;
}

namespace {

// Always returns at least one piece. Adjacent or trailing separators give empty pieces: "a;;b;"
// gives "a", "", "b", "".
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    pieces.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return pieces;
    start = at + 1;
  }
}

// Allocated once and never deleted, so it stays valid during static destruction. The
// function-local static is initialised exactly once, even with concurrent first calls.
std::unordered_set<std::string>& UnionPermission() {
  static auto* set = new std::unordered_set<std::string>();
  return *set;
}

}  // namespace

void QueryUtils::SplitFactorPermission(
    const std::string& text,
    std::unordered_map<std::string, std::unordered_set<std::string>>& out) {
  // For "A{a;b}|B{c}", the item "A{a;b}" loses its last character, giving "A{a;b". The brace is at
  // 1, so the key is "A" and the names are {a, b}.
  for (const std::string& item : Split(text, '|')) {
    if (item.empty()) continue;
    // The last character is dropped without checking that it is "}". An item not ending in "}"
    // therefore loses a real character.
    const std::string body = item.substr(0, item.size() - 1);  // the closing "}"
    const size_t brace = body.find('{');
    if (brace == std::string::npos) continue;
    std::unordered_set<std::string> names(10);
    // "A{}" yields the body "A{", and splitting "" gives one empty piece, so A maps to {""}. The
    // set deduplicates repeated names.
    for (const std::string& name : Split(body.substr(brace + 1), ';')) names.insert(name);
    // A later item with the same key replaces the earlier set instead of merging with it.
    out[body.substr(0, brace)] = std::move(names);
  }
}

// The whole set is replaced: codes missing from the new list lose permission, and duplicates
// collapse.
void QueryUtils::SetUnionTypesPermisson(const std::vector<std::string>& codes) {
  std::unordered_set<std::string>& set = UnionPermission();
  set.clear();
  set.reserve(codes.size());
  for (const std::string& code : codes) set.insert(code);
}

// The reference points into the process-wide set, so holders see any later replacement.
const std::unordered_set<std::string>& QueryUtils::GetUnionTypesPermisson() {
  return UnionPermission();
}

namespace {

std::string PointerText(const void* p) {
  std::ostringstream out;
  out << p;
  return out.str();
}

}  // namespace

std::string QueryUtils::MDHash(const void* p, const uint16_t& a, const std::string& s,
                               const uint8_t& b) {
  // The pieces are joined without separators: s="a", b=1, a=23 and s="a1", b=2, a=3 both give
  // "a123" before the pointer. The pointer text is what separates otherwise equal keys from
  // different objects.
  return s + std::to_string(b) + std::to_string(a) + PointerText(p);
}

std::string QueryUtils::MDHash(const void* p, const std::string& s1, const std::string& s2,
                               const std::string& s3) {
  return s1 + s2 + s3 + PointerText(p);
}

}  // namespace ozm::modules::query

namespace ozm::modules::query {
namespace {

// Uses the stored length, so a string with embedded NULs is kept whole. A missing or non-string
// member throws naming the field.
std::string RequiredText(const rapidjson::Value& object, const char* name) {
  const auto it = object.FindMember(name);
  if (it == object.MemberEnd() || !it->value.IsString()) {
    throw std::invalid_argument(std::string("body.") + name + " missing");
  }
  return std::string(it->value.GetString(), it->value.GetStringLength());
}

// "key1"/"key2" as text; "null" when absent or JSON null.
std::string KeyText(const rapidjson::Value& object, const char* name) {
  // An absent member and JSON null both become "null", and so does the string "null".
  // JsonConvertJson then omits the key in all three cases.
  const auto it = object.FindMember(name);
  if (it == object.MemberEnd() || it->value.IsNull()) return "null";
  if (it->value.IsString()) return std::string(it->value.GetString(), it->value.GetStringLength());
  // Numbers, booleans, arrays and objects are kept as their compact JSON text.
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  it->value.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

void WriteText(rapidjson::Writer<rapidjson::StringBuffer>& writer, const char* key,
               const std::string& value) {
  writer.Key(key);
  writer.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

}  // namespace

// The header fields are checked once, before the loop, so a bad header throws before anything is
// appended. out is not cleared, so results are appended to what it already holds.
void QueryUtils::JsonConvertJson(const rapidjson::Value& answer, std::vector<std::string>& out) {
  if (!answer.IsObject()) throw std::invalid_argument("answer is not an object");
  const auto body = answer.FindMember("body");
  if (body == answer.MemberEnd() || !body->value.IsObject()) {
    throw std::invalid_argument("body missing");
  }
  const rapidjson::Value& b = body->value;
  const std::string factor_type = RequiredText(b, "factor_type");
  const std::string factor_sub_type = RequiredText(b, "factor_sub_type");
  const std::string factor_name = RequiredText(b, "factor_name");
  const std::string key1 = KeyText(b, "key1");
  const std::string key2 = KeyText(b, "key2");
  const auto data = b.FindMember("data");
  if (data == b.MemberEnd() || !data->value.IsObject()) {
    throw std::invalid_argument("body.data is not an object");
  }
  for (const auto& member : data->value.GetObject()) {
    const std::string name(member.name.GetString(), member.name.GetStringLength());
    // StringToInt64 returns 0 for "" instead of throwing, so an empty member name is rejected
    // here, with the same "stoll" text.
    if (name.empty()) throw std::invalid_argument("stoll");
    // A bad name later in the loop throws after earlier members' texts are already in out.
    const int64_t origin_time = StringToInt64(name);
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("header");
    writer.StartObject();
    WriteText(writer, "factor_type", factor_type);
    WriteText(writer, "factor_sub_type", factor_sub_type);
    WriteText(writer, "factor_name", factor_name);
    writer.Key("origin_time");
    writer.Int64(origin_time);
    if (key1 != "null") WriteText(writer, "key1", key1);
    if (key2 != "null") WriteText(writer, "key2", key2);
    writer.EndObject();
    writer.Key("body");
    // The member's value is written verbatim, whatever its JSON type.
    member.value.Accept(writer);
    writer.EndObject();
    out.emplace_back(buffer.GetString(), buffer.GetSize());
  }
}

}  // namespace ozm::modules::query
