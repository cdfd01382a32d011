// Payloads of the requests that the push channel sends for the request
// managers: subscriptions and unsubscriptions, factor subscriptions and
// unsubscriptions, and a password change. Each payload follows one item
// header of the push frame. Packed, little-endian; texts are NUL-padded and
// carry no terminator when they fill their field.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace ozm::protocol::wjp {

#pragma pack(push, 1)

// Payload of message types 5 (subscribe) and 6 (unsubscribe).
struct WJPSubscriptionReq {
  uint64_t flag;           // one data-type bit, or 0 for every data type
  uint8_t market;          // 0: every market
  char security_code[16];  // empty: every code
};
static_assert(sizeof(WJPSubscriptionReq) == 25, "WJPSubscriptionReq is 25 bytes on the wire");

// Payload of message types 7 (factor subscribe) and 8 (factor unsubscribe).
struct WJPFactorSubscriptionReq {
  char factor_type[64];
  char factor_sub_type[64];
  char factor_name[64];
};
static_assert(sizeof(WJPFactorSubscriptionReq) == 192,
              "WJPFactorSubscriptionReq is 192 bytes on the wire");

// Payload of message type 9 (password change). Holds two passwords: whoever
// fills one wipes it with OPENSSL_cleanse when done.
struct WJPUpdatePassWordReq {
  char username[32];
  char old_password[64];
  char new_password[64];
};
static_assert(sizeof(WJPUpdatePassWordReq) == 160, "WJPUpdatePassWordReq is 160 bytes on the wire");

#pragma pack(pop)

// Copies at most `width` bytes of `text` into a fixed field and zero-fills
// the rest, as strncpy does for a terminated source: a text of `width` bytes
// or more leaves the field without a NUL.
inline void CopyTextField(char* field, size_t width, std::string_view text) {
  const size_t n = std::min(width, text.size());
  if (n > 0) std::memcpy(field, text.data(), n);
  std::memset(field + n, 0, width - n);
}

// The text of a fixed field: up to its first NUL, or the whole field when it
// has none.
inline std::string_view FieldText(const char* field, size_t width) {
  return std::string_view(field, strnlen(field, width));
}

}  // namespace ozm::protocol::wjp
