// Cutting received bytes into whole frames whose header carries the body
// length as a little-endian uint32 at a fixed offset (push and
// securities-information answers).
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/little_endian.h"

namespace ozm::common {

// How a run of received bytes, starting at a frame boundary, divides into
// whole frames and the rest.
struct FrameScan {
  uint64_t whole_bytes = 0;   // bytes of the whole frames at the front
  uint64_t whole_frames = 0;  // their number
  // Bytes still missing for the frame behind them, as the engine's follow-up
  // wants it: the exact count once its header is in, else -1 (any).
  int32_t more = -1;
  // The frame behind the whole ones announces more than the maximum.
  bool oversize = false;
};

// Sizes are computed in 64 bits, so a body length near 2^32 cannot wrap into
// a small frame.
inline FrameScan ScanFrames(const char* data, uint64_t length, uint64_t header_size,
                            size_t body_length_offset, uint64_t max_frame_size) {
  FrameScan scan;
  for (;;) {
    const uint64_t rest = length - scan.whole_bytes;
    if (rest < header_size) break;
    const uint64_t frame =
        header_size + uint64_t{protocol::LoadLe32(data + scan.whole_bytes + body_length_offset)};
    if (frame > max_frame_size) {
      scan.oversize = true;
      break;
    }
    if (frame > rest) {
      scan.more = static_cast<int32_t>(frame - rest);
      break;
    }
    scan.whole_bytes += frame;
    ++scan.whole_frames;
  }
  return scan;
}

}  // namespace ozm::common
