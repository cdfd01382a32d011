// ZylUtils: final status records of queries and replay tasks, colocation to
// public.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "facade/code_tables.h"
#include "facade/field_copy.h"
#include "facade/zyl_utils.h"

namespace orvane::zyl {

namespace {

namespace wjp = ::ozm::wjp;

// The public length fields are 16 bits wide (signed in the query statuses),
// so no message text longer than this reaches the application.
constexpr size_t kMaxStatusText = 32767;

// Failure lines of the status conversions (no block for the public status).
constexpr AllocSite kQueryStatusSite{"ZylUtils", "ConvertStatus", 345901, "ConvertStatus Error"};
constexpr AllocSite kFactorStatusSite{"ZylUtils", "ConvertStatus", 345902, "ConvertStatus Error"};
constexpr AllocSite kThirdInfoStatusSite{"ZylUtils", "ConvertStatus", 345903,
                                         "ConvertStatus Error"};
constexpr AllocSite kTaskStatusSite{"ZylUtils", "ConvertStatus", 345904, "ConvertStatus Error"};

// Length of a colocation status text: up to its NUL, never beyond its own
// length field, cut to what the public length holds.
size_t StatusTextLength(const char* text, uint16_t msg_len) {
  if (text == nullptr) return 0;
  return std::min(strnlen(text, msg_len), kMaxStatusText);
}

// A cleared block of `fixed` bytes plus the text and its NUL, with the text
// copied behind the fixed part. Null (logged) without a block.
char* NewStatusBlock(size_t fixed, const char* text, size_t length, const AllocSite& site) {
  auto* block = static_cast<char*>(NewBlock(uint64_t{fixed} + length + 1, site));
  if (block != nullptr && length > 0) std::memcpy(block + fixed, text, length);
  return block;
}

// The query status family shares one layout: the 261-byte fixed part, then
// the text. (Only the internet code-list status puts items in between.)
template <typename Status>
Status* NewQueryFamilyStatus(int32_t error_code, const char* text, uint16_t msg_len,
                             const AllocSite& site) {
  static_assert(sizeof(Status) == sizeof(RspQueryStatus), "one fixed part for the family");
  const size_t length = StatusTextLength(text, msg_len);
  char* block = NewStatusBlock(sizeof(Status), text, length, site);
  if (block == nullptr) return nullptr;
  auto* status = reinterpret_cast<Status*>(block);
  status->error_code = error_code;
  status->msg_len = static_cast<int16_t>(length);
  status->error_msg = block + sizeof(Status);
  return status;
}

// Result of a colocation query status. -99 is never a refusal in a status:
// it ends a query still open when the colocation client was released, and
// reads as kUnInited, the code internet mode ends such queries with. Every
// other code goes through the result table.
int32_t QueryStatusCode(int32_t lower) {
  return lower == -99 ? kUnInited : TranslateWjpResult(lower);
}

}  // namespace

RspQueryStatus* ZylUtils::ConvertStatus(const wjp::RspQueryStatus* in, uint16_t kind) {
  if (in == nullptr) return nullptr;
  RspQueryStatus* status = NewQueryFamilyStatus<RspQueryStatus>(
      QueryStatusCode(in->error_code), in->error_msg, in->msg_len, kQueryStatusSite);
  if (status == nullptr) return nullptr;
  status->data_type = in->data_type;
  const std::string code_text(in->security_code,
                              strnlen(in->security_code, sizeof(in->security_code)));
  switch (kind) {
    case kKindKline:
    case kKindTickOrder:
    case kKindTickExecution:
    case kKindOrderQueue:
    case kKindSnapshot: {
      std::string code;
      uint8_t market = 0;
      ConvertCodeAndMarket(code_text, code, market);
      CopyText(status->security_code, code.c_str(), code.size());
      status->market = market;
      break;
    }
    case kKindExFactor:
      CopyText(status->security_code, code_text.c_str(), code_text.size());
      break;
    default:
      // Code table and securities information name no security.
      break;
  }
  return status;
}

RspFactorStatus* ZylUtils::ConvertStatus(const wjp::RspFactorStatus* in) {
  if (in == nullptr) return nullptr;
  RspFactorStatus* status = NewQueryFamilyStatus<RspFactorStatus>(
      QueryStatusCode(in->error_code), in->error_msg, in->msg_len, kFactorStatusSite);
  if (status == nullptr) return nullptr;
  CopyText(status->factor_type, in->factor_type);
  CopyText(status->factor_sub_type, in->factor_sub_type);
  CopyText(status->factor_name, in->factor_name);
  return status;
}

RspThirdInfoStatus* ZylUtils::ConvertStatus(const wjp::RspThirdInfoStatus* in) {
  if (in == nullptr) return nullptr;
  RspThirdInfoStatus* status = NewQueryFamilyStatus<RspThirdInfoStatus>(
      QueryStatusCode(in->error_code), in->error_msg, in->msg_len, kThirdInfoStatusSite);
  if (status == nullptr) return nullptr;
  status->task_id = in->task_id;
  return status;
}

RspTaskStatus* ZylUtils::ConvertStatus(const wjp::RspTaskStatus* in) {
  if (in == nullptr) return nullptr;
  const size_t length = StatusTextLength(in->error_msg, in->msg_len);
  char* block = NewStatusBlock(sizeof(RspTaskStatus), in->error_msg, length, kTaskStatusSite);
  if (block == nullptr) return nullptr;
  auto* status = reinterpret_cast<RspTaskStatus*>(block);
  status->task_id = in->task_id;
  // The state and the field after it pass bit for bit.
  status->status = static_cast<uint16_t>(in->status);
  status->status_ext = static_cast<uint16_t>(in->reserved);
  status->error_code = static_cast<int16_t>(TranslateReplayResult(in->error_code));
  status->msg_len = static_cast<uint16_t>(length);
  status->error_msg = block + sizeof(RspTaskStatus);
  return status;
}

}  // namespace orvane::zyl
