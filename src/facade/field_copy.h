// Copy helpers of the facade's conversions between packed records.
//
// Packed records put 64-bit fields at odd offsets, so no reference or pointer
// to such a member may be formed: scalar fields are copied by plain member
// assignment (the compiler knows they are unaligned), arrays and x87 values
// by memcpy at their byte offsets.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "common/text_field.h"

namespace orvane::zyl {

using ::ozm::common::CopyText;

// Copies `size` bytes from `src_offset` of one record to `dst_offset` of
// another; for arrays inside packed records, whose layouts may differ between
// the two families.
template <typename Dst, typename Src>
void CopyBytesAt(Dst& dst, size_t dst_offset, const Src& src, size_t src_offset, size_t size) {
  std::memcpy(reinterpret_cast<char*>(&dst) + dst_offset,
              reinterpret_cast<const char*>(&src) + src_offset, size);
}

// Copies the array member `field` between two records that both have it, at
// its offset in each; the two arrays must be the same size.
#define ZYL_COPY_ARRAY(dst, src, field)                                                            \
  do {                                                                                             \
    static_assert(sizeof((dst).field) == sizeof((src).field), #field " differs in size");          \
    ::orvane::zyl::CopyBytesAt((dst), offsetof(std::decay_t<decltype(dst)>, field), (src),         \
                               offsetof(std::decay_t<decltype(src)>, field), sizeof((src).field)); \
  } while (false)

}  // namespace orvane::zyl
