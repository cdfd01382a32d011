// Little-endian loads and stores at a byte address, for the wire formats of
// the relay's protocols. They copy through memcpy, so the address needs no
// alignment and nothing is ever cast onto a receive buffer; the caller has
// checked that the bytes are there.
#pragma once

#include <boost/endian/conversion.hpp>
#include <cstdint>
#include <cstring>

namespace ozm::protocol {

inline uint16_t LoadLe16(const char* at) {
  uint16_t value;
  std::memcpy(&value, at, sizeof(value));
  return boost::endian::little_to_native(value);
}

inline uint32_t LoadLe32(const char* at) {
  uint32_t value;
  std::memcpy(&value, at, sizeof(value));
  return boost::endian::little_to_native(value);
}

inline uint64_t LoadLe64(const char* at) {
  uint64_t value;
  std::memcpy(&value, at, sizeof(value));
  return boost::endian::little_to_native(value);
}

inline void StoreLe16(char* at, uint16_t value) {
  value = boost::endian::native_to_little(value);
  std::memcpy(at, &value, sizeof(value));
}

inline void StoreLe32(char* at, uint32_t value) {
  value = boost::endian::native_to_little(value);
  std::memcpy(at, &value, sizeof(value));
}

inline void StoreLe64(char* at, uint64_t value) {
  value = boost::endian::native_to_little(value);
  std::memcpy(at, &value, sizeof(value));
}

}  // namespace ozm::protocol
