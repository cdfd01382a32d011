// The unit in which a received frame leaves the engine thread: one heap block
// of frame length + 5 bytes. Byte 0 is unused, bytes 1 to 4 hold the frame
// length (u32, little-endian), the frame follows from byte 5. Whoever takes
// an item off a queue frees it with FreeBufItem.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/little_endian.h"

namespace ozm::modules::query {

using BufItem = char;

constexpr size_t kBufItemHead = 5;

// A copy of `length` frame bytes; null when memory is exhausted.
inline BufItem* NewBufItem(const char* frame, uint32_t length) {
  auto* item = static_cast<BufItem*>(std::malloc(kBufItemHead + length));
  if (item == nullptr) return nullptr;
  item[0] = 0;
  protocol::StoreLe32(item + 1, length);
  if (length > 0) std::memcpy(item + kBufItemHead, frame, length);
  return item;
}

inline uint32_t BufItemLength(const BufItem* item) { return protocol::LoadLe32(item + 1); }
inline const char* BufItemFrame(const BufItem* item) { return item + kBufItemHead; }
inline void FreeBufItem(BufItem* item) { std::free(item); }

}  // namespace ozm::modules::query
