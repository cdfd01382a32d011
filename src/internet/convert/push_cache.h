// The per-security caches of the push conversion: for every security the
// last value of every pushed field, so that a delta yields a whole record.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace ozm {
namespace tevn {

// One cached member: an integer or a text, the kind it last came with. A
// list field's levels are parsed once per change of its text.
struct CachedField {
  enum class Kind : uint8_t { kAbsent, kInteger, kText };

  Kind kind = Kind::kAbsent;
  int64_t integer = 0;
  std::string text;
  // Levels parsed from `text` (at most `parsed_levels` of them); valid while
  // `levels_parsed` is set. A piece that fails keeps `levels_error`.
  bool levels_parsed = false;
  std::vector<int64_t> levels;
  std::string levels_error;

  void SetInteger(int64_t value) {
    kind = Kind::kInteger;
    integer = value;
    text.clear();
    levels_parsed = false;
  }
  void SetText(const char* data, size_t size) {
    kind = Kind::kText;
    text.assign(data, size);
    levels_parsed = false;
  }
};

// Every member merged for one security. Members named "1" to "63" (the field
// numbers) sit in a table indexed by their number; any other name is kept
// aside, cached but never read back.
class PushCacheEntry {
 public:
  static constexpr size_t kMaxFieldNumber = 63;

  // The slot of member `name`; created on first use.
  CachedField& Slot(const char* name, size_t length);
  // The field of number `number` (1..63), null when never merged.
  const CachedField* Field(size_t number) const;
  CachedField* MutableField(size_t number);

 private:
  std::vector<CachedField> numbered_;
  std::unordered_map<std::string, CachedField> others_;
};

// Security key -> entry. No lock: each cache is used by one decoder thread.
using PushCache = std::unordered_map<std::string, PushCacheEntry>;

}  // namespace tevn
}  // namespace ozm
