// The per-security caches of the push conversion: for every security the
// record as the fields pushed so far make it, so that a delta yields a whole
// record.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace ozm {
namespace tevn {

// What keeps a field of the record layout from being filled from the cache.
enum class FieldState : uint8_t {
  kOk,
  kMissing,    // never merged
  kNotNumber,  // last merged as a text where the record holds a number
  kNotText,    // last merged as an integer where the record holds a text
  kNotList,    // last merged as an integer where the record holds a list
  kBadLevel,   // a level of the last merged list is not a number
};

// Every field of one record layout merged for one security: the record's
// bytes of the fields as they last came, and the state of each field of
// the layout (by its place in the layout). Members outside the layout are
// not kept: the record never reads them.
struct PushCacheEntry {
  static constexpr size_t kMaxFields = 64;

  std::vector<char> image;  // empty until the first merge
  uint64_t unfilled = 0;    // bit i: field i of the layout is not kOk
  FieldState states[kMaxFields];
};

// Security key -> entry. No lock: each cache is used by one decoder thread.
using PushCache = std::unordered_map<std::string, PushCacheEntry>;

}  // namespace tevn
}  // namespace ozm
