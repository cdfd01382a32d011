// The vocabulary of the query module: data-type names and callback types,
// security-code suffixes, the server's result codes, and the tripartite
// request body. Stateless; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace ozm::modules::query {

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
};

}  // namespace ozm::modules::query
