/*
 * Checks that WriteRequestHeader lays out version, type, request id and body length as
 * little-endian fields, and that ReadRequestHeader reads the same values back. The expected
 * strings hold 15 bytes: one for version, two for type, eight for id and four for body length, so
 * a body length of 0x11223344 comes out as 44 33 22 11.
 */
#include "modules/common/request_header.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using ozm::modules::kRequestHeaderSize;

// Renders each byte as two lowercase hex digits, high nibble first, joined by single spaces; the
// cast to unsigned char keeps bytes above 0x7f from indexing kDigits with a negative value.
std::string Hex(const char* data, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(data[i]);
    if (i > 0) out += ' ';
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out;
}

TEST(RequestHeaderTest, WritesVersionTypeIdAndBodyLengthLittleEndian) {
  const struct {
    uint8_t version;
    uint16_t type;
    uint64_t id;
    uint32_t body;
    const char* bytes;
  } cases[] = {
      {1, ozm::modules::kMsgLogon, 0, 103, "01 99 02 00 00 00 00 00 00 00 00 67 00 00 00"},
      {1, ozm::modules::kMsgHeartbeat, 0, 0, "01 9a 02 00 00 00 00 00 00 00 00 00 00 00 00"},
      {1, ozm::modules::kMsgLogout, 0, 0, "01 9b 02 00 00 00 00 00 00 00 00 00 00 00 00"},
      {2, ozm::modules::kMsgCancel, 0x0102030405060708ull, 0x11223344,
       "02 bc 02 08 07 06 05 04 03 02 01 44 33 22 11"},
      {1, 10013, 1, 69, "01 1d 27 01 00 00 00 00 00 00 00 45 00 00 00"},
  };
  for (const auto& c : cases) {
    char out[kRequestHeaderSize + 1];
    std::memset(out, 0x5a, sizeof(out));
    ozm::modules::WriteRequestHeader(out, c.version, c.type, c.id, c.body);
    EXPECT_EQ(Hex(out, kRequestHeaderSize), c.bytes) << c.type;
    EXPECT_EQ(out[kRequestHeaderSize], 0x5a);  // nothing written past the header

    const ozm::modules::RequestHeader read = ozm::modules::ReadRequestHeader(out);
    EXPECT_EQ(read.version, c.version);
    EXPECT_EQ(read.type, c.type);
    EXPECT_EQ(read.request_id, c.id);
    EXPECT_EQ(read.body_length, c.body);
  }
}

}  // namespace
