// Conversions of the key/value settings.
#include "wug/property.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace wug {
namespace {

// Whole text as a decimal integer: optional '-', digits, nothing else.
bool ParseInteger(const std::string& text, int64_t* out) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  if (begin == end) return false;
  auto result = std::from_chars(begin, end, *out, 10);
  // Both checks are needed: from_chars stops at the first character it cannot use, so "12a" leaves
  // ptr short of end and is refused, and text past the int64 range, such as "9223372036854775808",
  // gives result_out_of_range. A leading '+' or space is also refused.
  return result.ec == std::errc() && result.ptr == end;
}

bool EqualsNoCase(const std::string& text, const char* word) {
  size_t i = 0;
  // Only ASCII A-Z in text is lowered, so word must already be lowercase.
  for (; i < text.size() && word[i] != '\0'; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  // Both must end together: "yes" against "y" or "yesx" fails.
  return i == text.size() && word[i] == '\0';
}

// Integer kinds and numeric text as int64; false for pointers and other text.
bool AsInteger(const Property::Value& value, int64_t* out) {
  return std::visit(
      [out](const auto& v) -> bool {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return ParseInteger(v, out);
        } else if constexpr (std::is_same_v<T, void*>) {
          return false;
        } else {
          *out = static_cast<int64_t>(v);
          return true;
        }
      },
      value);
}

}  // namespace

std::string Property::GetValue(const std::string& key, const std::string& def) const {
  auto it = values_.find(key);
  if (it == values_.end()) return def;
  return std::visit(
      [&def](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<T, void*>) {
          // A pointer has no text form, so it reads as if the key were absent.
          return def;
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "1" : "0";
        } else {
          return std::to_string(v);
        }
      },
      it->second);
}

uint16_t Property::GetValue(const std::string& key, uint16_t def) const {
  auto it = values_.find(key);
  int64_t value = 0;
  if (it == values_.end() || !AsInteger(it->second, &value)) return def;
  // Out-of-range values return def instead of wrapping: 70000 would otherwise become 4464, and -1
  // would become 65535.
  if (value < 0 || value > std::numeric_limits<uint16_t>::max()) return def;
  return static_cast<uint16_t>(value);
}

int64_t Property::GetInt(const std::string& key, int64_t def) const {
  auto it = values_.find(key);
  int64_t value = 0;
  if (it == values_.end() || !AsInteger(it->second, &value)) return def;
  return value;
}

bool Property::GetBool(const std::string& key, bool def) const {
  auto it = values_.find(key);
  if (it == values_.end()) return def;
  // Text matches only the listed words, ignoring case, so "On" is true, but "2" falls to def
  // instead of being parsed as a number.
  if (const auto* text = std::get_if<std::string>(&it->second)) {
    for (const char* word : {"1", "true", "yes", "on"}) {
      if (EqualsNoCase(*text, word)) return true;
    }
    for (const char* word : {"0", "false", "no", "off"}) {
      if (EqualsNoCase(*text, word)) return false;
    }
    return def;
  }
  int64_t value = 0;
  // Pointers give def; any nonzero integer is true.
  if (!AsInteger(it->second, &value)) return def;
  return value != 0;
}

void* Property::GetPointer(const std::string& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return nullptr;
  const auto* pointer = std::get_if<void*>(&it->second);
  // A key holding another kind, such as the text "0x10", also yields nullptr.
  return pointer != nullptr ? *pointer : nullptr;
}

}  // namespace wug
