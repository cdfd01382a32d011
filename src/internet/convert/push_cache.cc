/*
 * Maps the member names of a cached push record to slots. Names "1" to kMaxFieldNumber index a
 * vector that grows on demand, and every other name keys a string map. Field and MutableField look
 * up numbered slots only.
 */
#include "internet/convert/push_cache.h"

namespace ozm {
namespace tevn {
namespace {

// The field number of a member name: "1" to "63" without leading zeros, or 0.
size_t FieldNumber(const char* name, size_t length) {
  if (length == 0 || length > 2 || name[0] == '0') return 0;
  size_t number = 0;
  for (size_t i = 0; i < length; ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    number = number * 10 + static_cast<size_t>(name[i] - '0');
  }
  // "0", "07", "100", "1a" and numbers above the limit all give 0, which Slot sends to the map of
  // other names.
  return number <= PushCacheEntry::kMaxFieldNumber ? number : 0;
}

}  // namespace

CachedField& PushCacheEntry::Slot(const char* name, size_t length) {
  const size_t number = FieldNumber(name, length);
  if (number == 0) return others_[std::string(name, length)];
  // The vector is grown so that index `number` exists; the new slots are default-constructed.
  if (numbered_.size() <= number) numbered_.resize(number + 1);
  return numbered_[number];
}

const CachedField* PushCacheEntry::Field(size_t number) const {
  // Out-of-range numbers and slots that were never filled (kAbsent) both give null.
  if (number >= numbered_.size() || numbered_[number].kind == CachedField::Kind::kAbsent) {
    return nullptr;
  }
  return &numbered_[number];
}

CachedField* PushCacheEntry::MutableField(size_t number) {
  if (number >= numbered_.size() || numbered_[number].kind == CachedField::Kind::kAbsent) {
    return nullptr;
  }
  return &numbered_[number];
}

}  // namespace tevn
}  // namespace ozm
