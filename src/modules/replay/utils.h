// The replay module's shared helpers: task status blocks, thread names, the
// JSON bodies of its requests, the code list and market suffixes, the
// data-type, cycle and server-code tables, and the text-to-number rules of
// the answer rows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "ozm/modules/replay/replay_service.h"
#include "ozm/modules/replay/replay_types.h"

namespace ozm::modules::replay {

#pragma pack(push, 1)
// What the logon body is built from. Holds the password in clear: wipe it
// after use.
struct LogonReq {
  uint16_t sourceFrom;
  uint32_t heartbeatTime;  // milliseconds
  char username[32];
  char password[64];
  char token[128];
  uint8_t encodeType;
};
#pragma pack(pop)
static_assert(sizeof(LogonReq) == 231, "LogonReq is 231 bytes");

// Static functions without state; any thread.
class Utils {
 public:
  static const std::string _module_name;

  Utils() = delete;

  // A status in a new zero-filled replay-pool block, its text behind the
  // fixed part and NUL-terminated; null when the pool has no block. The
  // receiver returns it with MemoryPool::DeleteMemory.
  static TaskStatus* ConvertTaskStatus(uint64_t task_id, int16_t status, int32_t error_code,
                                       const std::string& text, int16_t reserved);
  // Names a running thread for the operating system; the result is ignored.
  static void SetThreadName(const std::string& name, std::thread& thread);
  static void SetThreadName(const std::string& name, const std::shared_ptr<std::thread>& thread);

  // Request bodies: compact JSON, members in wire order. The replay and
  // K-line forms append the code list to `codes` (passed empty) first.
  static void QueryReqBuildJson(const ReqReplayFields& req, std::string& json, std::string& codes,
                                uint16_t sub_num);
  static void QueryReqBuildJson(const ReqReplayKlineFields& req, std::string& json,
                                std::string& codes, uint16_t sub_num);
  // The logon body carries the password: the caller wipes `json` after use.
  static void QueryReqBuildJson(const LogonReq& req, std::string& json);
  static void QueryReqBuildJson(const ReplayService& service, std::string& json);

  static void ConvertUnionToSecurityCodes(const ReqReplayFields& req, std::string& codes);
  static void ConvertKlineToSecurityCodes(const ReqReplayKlineFields& req, std::string& codes);
  // The code followed by its market suffix (".illegal" outside the table).
  static std::string SecurityID(uint8_t market, const std::string& code);
  // Splits "code.suffix": true when the suffix is known. Without a "." the
  // code is empty; an unknown suffix keeps the code with market 0.
  static bool ParseCode(std::string text, std::string& code, int& market);
  // The same without copies, for the row decoders.
  static bool ParseCode(std::string_view text, std::string_view& code, int& market);

  static std::string TransforDataType(uint16_t data_type);
  static uint16_t ConvertCyctypeToMdDataType(uint8_t cyc_type);
  static std::string TransforErrCodeToErrMsg(std::string_view code);
  // Copies `text` and its NUL, at most `width` bytes.
  static void SetValue(char* dest, const std::string& text, size_t width);

  // Row field conversions. Empty text gives 0; otherwise the leading decimal
  // number (leading blanks and a sign accepted, the rest ignored). No number
  // throws std::invalid_argument, a number out of range std::out_of_range,
  // with the text "stoll" ("stol" for the 32-bit form, whose value is the low
  // 32 bits of the 64-bit number).
  static int64_t StringToInt64(std::string_view text);
  static int32_t StringToInt32(std::string_view text);
  // Empty text gives 0, otherwise the first character.
  static char StringToChar(std::string_view text);
};

}  // namespace ozm::modules::replay
