// The 17-byte preamble every colocation connection starts with: it tells the
// relay which backend service the connection is for. The relay answers
// nothing; the client's own protocol follows directly behind it.
#pragma once

#include <array>
#include <boost/endian/conversion.hpp>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ozm {
namespace protocol {

// The backend a connection asks the relay for.
enum class ServiceType : uint32_t {
  kUms = 1,             // user management and authentication
  kQuery = 2,           // TCP query service
  kReplay = 3,          // TCP replay service
  kPush = 4,            // push service
  kSecuritiesInfo = 5,  // securities-information service
};

// All fields little-endian on the wire. The fixed values belong to the
// relay; the library writes them as they are and interprets none of them.
#pragma pack(push, 1)
struct ServiceTypeReq {
  uint16_t marker;        // 0x7EA5, bytes A5 7E
  uint8_t fixed_byte;     // 1
  uint32_t fixed_word_a;  // 1
  uint32_t fixed_word_b;  // 4
  uint16_t fixed_short;   // 13
  uint32_t service_type;  // a ServiceType value
};
#pragma pack(pop)
static_assert(sizeof(ServiceTypeReq) == 17, "ServiceTypeReq is 17 bytes on the wire");
static_assert(offsetof(ServiceTypeReq, marker) == 0, "marker at offset 0");
static_assert(offsetof(ServiceTypeReq, fixed_byte) == 2, "fixed_byte at offset 2");
static_assert(offsetof(ServiceTypeReq, fixed_word_a) == 3, "fixed_word_a at offset 3");
static_assert(offsetof(ServiceTypeReq, fixed_word_b) == 7, "fixed_word_b at offset 7");
static_assert(offsetof(ServiceTypeReq, fixed_short) == 11, "fixed_short at offset 11");
static_assert(offsetof(ServiceTypeReq, service_type) == 13, "service_type at offset 13");

constexpr size_t kServiceTypeReqSize = sizeof(ServiceTypeReq);
constexpr uint16_t kServiceTypeReqMarker = 0x7EA5;

// The preamble for `type`, its fields already in wire (little-endian) order,
// so its bytes can be sent as they are.
inline ServiceTypeReq MakeServiceTypeReq(ServiceType type) {
  ServiceTypeReq req;
  req.marker = boost::endian::native_to_little(kServiceTypeReqMarker);
  req.fixed_byte = 1;
  req.fixed_word_a = boost::endian::native_to_little(uint32_t{1});
  req.fixed_word_b = boost::endian::native_to_little(uint32_t{4});
  req.fixed_short = boost::endian::native_to_little(uint16_t{13});
  req.service_type = boost::endian::native_to_little(static_cast<uint32_t>(type));
  return req;
}

// The preamble for `type` as the bytes to write on the connection.
inline std::array<uint8_t, kServiceTypeReqSize> ServiceTypeReqBytes(ServiceType type) {
  const ServiceTypeReq req = MakeServiceTypeReq(type);
  std::array<uint8_t, kServiceTypeReqSize> bytes;
  std::memcpy(bytes.data(), &req, sizeof(req));
  return bytes;
}

}  // namespace protocol
}  // namespace ozm
