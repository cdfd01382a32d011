// Byte helpers of the platform's peers. Little-endian by shifting, so the
// bytes do not depend on the host, and written apart from the library's own
// encoders so that a layout fault on either side shows in the tests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/connection.h"

namespace sim::wire_bytes {

template <typename T>
void PutLe(Bytes& out, size_t offset, T value) {
  auto bits = static_cast<uint64_t>(value);
  for (size_t i = 0; i < sizeof(T); ++i) {
    out[offset + i] = static_cast<char>(bits & 0xFF);
    bits >>= 8;
  }
}

template <typename T>
T GetLe(const Bytes& in, size_t offset) {
  uint64_t bits = 0;
  for (size_t i = sizeof(T); i > 0; --i) {
    bits = (bits << 8) | static_cast<uint8_t>(in[offset + i - 1]);
  }
  return static_cast<T>(bits);
}

// Text of a fixed-width field: up to its first NUL or its end.
inline std::string FieldText(const Bytes& in, size_t offset, size_t width) {
  const Bytes field = in.substr(offset, width);
  return field.substr(0, field.find('\0'));
}

// Puts `text` into a field of `width` bytes, cut at the width.
inline void PutText(Bytes& out, size_t offset, const std::string& text, size_t width) {
  out.replace(offset, std::min(text.size(), width), text.substr(0, width));
}

}  // namespace sim::wire_bytes
