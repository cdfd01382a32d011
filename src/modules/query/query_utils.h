// The vocabulary of the query module: data-type names and callback types,
// security-code suffixes, the server's result codes, and the tripartite
// request body. Stateless; any thread.
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ozm/modules/query/query_records.h"

namespace ozm::modules::query {

struct QueryFactorReqData;

// Request kinds (data types) of the query protocol.
namespace data_type {
constexpr uint16_t kSnapshot = 100;
constexpr uint16_t kTickOrder = 107;
constexpr uint16_t kTickExecution = 108;
constexpr uint16_t kOrderQueue = 109;
constexpr uint16_t kKlineFirst = 10000;  // 10000-10004 and 10006-10013
constexpr uint16_t kKlineUnused = 10005;
constexpr uint16_t kKlineLast = 10013;
constexpr uint16_t kCodeTable = 10200;
constexpr uint16_t kStockInfo = 10203;
constexpr uint16_t kExFactorTable = 10204;
constexpr uint16_t kFutureTick = 10205;
constexpr uint16_t kFactor = 10206;
constexpr uint16_t kThirdInfo = 10210;

inline bool IsUnion(uint16_t type) {
  return type == kSnapshot || type == kTickOrder || type == kTickExecution || type == kOrderQueue;
}
inline bool IsKline(uint16_t type) {
  return type >= kKlineFirst && type <= kKlineLast && type != kKlineUnused;
}
}  // namespace data_type

class QueryUtils {
 public:
  QueryUtils() = delete;

  // Log name of a data type ("Snapshot", "1MinKline", ...; "unknown dataType").
  static std::string TransforDataType(uint16_t type);
  // The data type written into status records and passed to callbacks.
  static uint16_t ConvertType(uint16_t type);
  // Decimal digits of `value`; 0 counts as one.
  static uint32_t QueryIntegerNum(uint32_t value);
  // The code followed by its market's suffix (".sh", ...; ".illegal").
  static std::string SecurityID(uint8_t market, const std::string& code);
  // Splits "code.suffix": the code, and the market when the suffix is known.
  // Without a "." nothing changes; an unknown suffix leaves the market.
  static void SplitSecurityCode(const std::string& text, std::string& code, uint8_t& market);
  // The server's text result code as a module result code and message.
  static int32_t ConvertErrorCode(const std::string& code);
  static std::string ConvertErrorMsg(const std::string& code);
  // The tripartite request body: {"function_id":...,"item":[{"key":k,"value":v},...]}.
  static std::string ComposeStr(const std::map<std::string, std::string>& params,
                                const std::string& function_id);

  // Permission code of a data type ("" for none; 10205 by its level).
  static std::string ConvertUnionTypeToString(uint16_t type, uint16_t future_arg);
  // K-line data type of a cycle code; 0 for an unknown one.
  static uint16_t TransforCycTypeDataType(const uint8_t& cyc_type);
  static uint16_t ConverKlineType(uint16_t type);

  // Decimal text to number: "" gives 0; leading blanks and a sign are
  // taken, trailing characters ignored; no digit throws
  // std::invalid_argument and a value out of range std::out_of_range, each
  // with the conversion's name; the value is narrowed to the result's width.
  static int32_t StringToInt32(const std::string& text);
  static int64_t StringToInt64(const std::string& text);
  static uint8_t StringUint8ToUint8(const std::string& text);
  static uint16_t StringToUint16(const std::string& text);
  static uint32_t StringToUint32(const std::string& text);
  static uint64_t StringToUint64(const std::string& text);
  static double StringToDouble(const std::string& text);
  static long double StringToLongDouble(const std::string& text);
  // The first byte of the text; 0 for an empty one.
  static uint8_t StringCharToUint8(const std::string& text);

  // Status records in one zero-filled block of the module pool each (the
  // message and a NUL behind the fixed part); null when the pool has none.
  // Market 255 takes the code as it is; the code is cut to 38 bytes.
  static RspQueryStatus* ConvertStatus(uint16_t type, const std::string& code, uint8_t market,
                                       int32_t result, const std::string& msg);
  static RspQueryStatus* ConvertInternalStatus(uint16_t type, const std::string& code,
                                               int32_t result, const std::string& msg);
  static RspFactorStatus* ConvertStatus(uint16_t type, const ReqQueryFactor& req, int32_t result,
                                        const std::string& msg);
  // As above, from the factor request the request cache keeps.
  static RspFactorStatus* ConvertInternalStatus(uint16_t type, const QueryFactorReqData& req,
                                                int32_t result, const std::string& msg);
  static RspThirdInfoStatus* ConvertStatus(const ReqQueryThirdInfoDefualt& req, int32_t result,
                                           const std::string& msg);

  static ReqDefault ConverReqDfault(const ReqQueryDefault& req);

  // One compact JSON text per member of "body"."data" of a factor answer:
  // {"header":{factor_type, factor_sub_type, factor_name, origin_time,
  // [key1], [key2]},"body":value}. Throws std::invalid_argument (or
  // out_of_range) when "body" or its factor texts are missing or not texts,
  // "data" is not an object, or a member name is not a decimal integer.
  static void JsonConvertJson(const rapidjson::Value& answer, std::vector<std::string>& out);

  // "A{a;b}|B{c}" into {A: {a, b}, B: {c}}; an item without "{" is skipped.
  static void SplitFactorPermission(
      const std::string& text,
      std::unordered_map<std::string, std::unordered_set<std::string>>& out);

  // The permitted data-type codes, written once at the module's Init before
  // any request, read by the decode threads afterwards.
  static void SetUnionTypesPermisson(const std::vector<std::string>& codes);
  static const std::unordered_set<std::string>& GetUnionTypesPermisson();

  // Key texts, no digest: s, then b and a in decimal, then the pointer as an
  // output stream writes it ("0x..."); or s1, s2, s3, then the pointer.
  static std::string MDHash(const void* p, const uint16_t& a, const std::string& s,
                            const uint8_t& b);
  static std::string MDHash(const void* p, const std::string& s1, const std::string& s2,
                            const std::string& s3);
};

}  // namespace ozm::modules::query
