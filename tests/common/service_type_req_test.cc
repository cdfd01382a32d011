/*
 * Checks the bytes built for a service type request: one test pins the whole 17-byte array for the
 * push service, and the other requires each listed service to share its first 13 bytes with push
 * and differ only in a four-byte field holding the type's value, low byte first.
 */
#include "common/service_type_req.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {

using ozm::protocol::ServiceType;
using ozm::protocol::ServiceTypeReqBytes;

TEST(ServiceTypeReqTest, PushPreambleHasTheWireBytes) {
  const std::array<uint8_t, 17> expected = {0xA5, 0x7E, 0x01, 0x01, 0x00, 0x00, 0x00, 0x04, 0x00,
                                            0x00, 0x00, 0x0D, 0x00, 0x04, 0x00, 0x00, 0x00};
  EXPECT_EQ(ServiceTypeReqBytes(ServiceType::kPush), expected);
}

TEST(ServiceTypeReqTest, OnlyTheLastFourBytesNameTheService) {
  const auto push = ServiceTypeReqBytes(ServiceType::kPush);
  for (ServiceType type : {ServiceType::kUms, ServiceType::kQuery, ServiceType::kReplay,
                           ServiceType::kPush, ServiceType::kSecuritiesInfo}) {
    const auto bytes = ServiceTypeReqBytes(type);
    for (size_t i = 0; i < 13; ++i) EXPECT_EQ(bytes[i], push[i]) << "byte " << i;
    const uint32_t value = static_cast<uint32_t>(type);
    // Only the low byte of the value is placed and the upper three stay zero, so this check holds
    // only while each listed type's value is below 256.
    const std::array<uint8_t, 4> tail = {static_cast<uint8_t>(value), 0, 0, 0};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(bytes[13 + i], tail[i]) << "byte " << 13 + i;
  }
}

}  // namespace
