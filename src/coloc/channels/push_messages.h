// The session messages of the push protocol: the frames the push channel
// sends (logon, subscriptions, factor subscriptions, password change) and the
// two answers it reads (logon answer, password answer). Each request goes out
// as one frame holding one item with msg_cnt 1. All integers little-endian;
// texts are NUL-padded and carry no terminator when they fill their field.
//
// Answers are read only through the functions below, which check the length
// first and copy every field out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "coloc/channels/push_frame.h"
#include "coloc/channels/wjp_requests.h"

namespace ozm::protocol::wjp {

// Logon payload (message type 1): a fixed part, then the logon authority
// text and its NUL.
inline constexpr size_t kLogonHeartbeatOffset = 0;  // uint32, heartbeat interval in ms
inline constexpr size_t kLogonCompressOffset = 4;   // uint32, Cfg.compress, all four bytes
inline constexpr size_t kLogonUsernameOffset = 8;
inline constexpr size_t kLogonUsernameWidth = 64;
inline constexpr size_t kLogonPasswordOffset = 72;  // plain text: the service expects it so
inline constexpr size_t kLogonPasswordWidth = 128;
// 200 to 455: zero.
inline constexpr size_t kLogonTokenOffset = 456;
inline constexpr size_t kLogonTokenWidth = 128;
inline constexpr size_t kLogonAuthorityOffset = 584;

// Logon answer (message type 2). Bytes 0 to 7 mean nothing to the client.
inline constexpr size_t kLogonAnswerCodeOffset = 8;  // int32, 0 logged on
inline constexpr size_t kLogonAnswerTextOffset = 12;
inline constexpr size_t kLogonAnswerTextWidth = 256;

// Password answer (message type 9 from the service).
inline constexpr size_t kPasswordAnswerCodeOffset = 0;  // int32, 0 changed
inline constexpr size_t kPasswordAnswerTextOffset = 4;
inline constexpr size_t kPasswordAnswerTextWidth = 256;

// Whole frames of the fixed-size requests.
inline constexpr size_t kRequestHeadSize = kPushFrameHeaderSize + kItemHeaderSize;
inline constexpr size_t kHeartbeatFrameSize = kRequestHeadSize;
inline constexpr size_t kSubscriptionFrameSize = kRequestHeadSize + sizeof(WJPSubscriptionReq);
inline constexpr size_t kFactorFrameSize = kRequestHeadSize + sizeof(WJPFactorSubscriptionReq);
inline constexpr size_t kPasswordFrameSize = kRequestHeadSize + sizeof(WJPUpdatePassWordReq);
static_assert(kSubscriptionFrameSize == 41, "a subscription frame is 41 bytes");
static_assert(kFactorFrameSize == 208, "a factor frame is 208 bytes");
static_assert(kPasswordFrameSize == 176, "a password frame is 176 bytes");

// What goes into a logon request.
struct LogonFields {
  uint32_t heartbeat_ms = 0;
  uint32_t compress = 0;
  std::string_view username;
  std::string_view password;
  std::string_view token;
  // The service's permitted codes, "~", and the factor authority text.
  std::string_view authority;
};

// Bytes of the logon frame for an authority text of `authority_length`
// bytes: 601 + L.
inline constexpr uint64_t LogonFrameSize(uint64_t authority_length) {
  return kRequestHeadSize + kLogonAuthorityOffset + authority_length + 1;
}
// The longest authority text that one item can carry (msg_len is 16 bits).
inline constexpr uint64_t kMaxLogonAuthority = 0xFFFF - kLogonAuthorityOffset - 1;

// Writes the logon frame into `out`, LogonFrameSize(authority.size()) bytes
// that are already zero. False, with nothing written, when the authority
// text is longer than kMaxLogonAuthority.
bool WriteLogonFrame(char* out, const LogonFields& fields, uint8_t compress);

// Writes a whole request frame into `out`, which has room for the frame
// size above. `msg_type` is 5 or 6 for a subscription, 7 or 8 for a factor
// request.
void WriteSubscriptionFrame(char* out, uint16_t msg_type, const WJPSubscriptionReq& req,
                            uint8_t compress);
void WriteFactorFrame(char* out, uint16_t msg_type, const WJPFactorSubscriptionReq& req,
                      uint8_t compress);
void WritePasswordFrame(char* out, const WJPUpdatePassWordReq& req, uint8_t compress);
void WriteHeartbeatFrame(char* out, uint8_t compress);

struct ReceivedAnswer {
  int32_t code = 0;
  std::string text;  // up to its NUL, bounded by its field and by the bytes present
};

// The logon answer in the `length` bytes at `payload`; false when fewer than
// the 12 bytes up to and including the code arrived.
bool ReadLogonAnswer(const char* payload, uint64_t length, ReceivedAnswer* out);
// The password answer; false when fewer than the 4 bytes of the code arrived.
bool ReadPasswordAnswer(const char* payload, uint64_t length, ReceivedAnswer* out);

}  // namespace ozm::protocol::wjp
