// Copyable key/value settings used to configure the TCP engine and its
// endpoints. Keys are the texts in property_keys.h.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>

namespace wug {

class Property {
 public:
  using Value = std::variant<bool, int, uint32_t, uint16_t, std::string, void*>;

  void SetValue(const std::string& key, bool v) { values_[key] = v; }
  void SetValue(const std::string& key, int v) { values_[key] = v; }
  void SetValue(const std::string& key, uint32_t v) { values_[key] = v; }
  void SetValue(const std::string& key, uint16_t v) { values_[key] = v; }
  void SetValue(const std::string& key, const std::string& v) { values_[key] = v; }
  void SetValue(const std::string& key, const char* v) { values_[key] = std::string(v); }
  void SetValue(const std::string& key, void* v) { values_[key] = v; }

  // Text of the value (numbers in decimal, bool as 1/0), or `def` when absent
  // or a pointer.
  std::string GetValue(const std::string& key, const std::string& def) const;
  std::string GetValue(const std::string& key, const char* def) const {
    return GetValue(key, std::string(def));
  }
  // Numeric value converted to uint16, or `def` when absent, not numeric or
  // out of range. Text is numeric when it is entirely an optional '-' and
  // decimal digits ("12ab" and " 12" are not).
  uint16_t GetValue(const std::string& key, uint16_t def) const;
  // Any integer kind (bool, int, uint32, uint16) or decimal text as int64,
  // or `def`.
  int64_t GetInt(const std::string& key, int64_t def) const;
  // bool; integer kinds and numeric text as != 0; "true"/"yes"/"on" and
  // "false"/"no"/"off" (any case); else `def`.
  bool GetBool(const std::string& key, bool def) const;
  // The stored pointer, or null when absent or not a pointer.
  void* GetPointer(const std::string& key) const;
  bool Has(const std::string& key) const { return values_.count(key) != 0; }

 private:
  std::map<std::string, Value> values_;
};

}  // namespace wug
