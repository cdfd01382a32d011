// The subscription table: which securities the application has subscribed
// to, per market and per data-type bit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace ozm::modules {

// State of one market and one data-type bit. With all_codes 1 every code is
// subscribed except those in `codes`; with 0 only the codes in `codes` are.
// Only the value 1 means all-codes mode.
struct SubcribeInfo {
  int32_t all_codes = 0;
  std::unordered_set<std::string> codes;
};

// One market's entries, keyed by a single data-type bit (1 << 0 .. 1 << 63).
// Entries are created on first use and never removed.
using SubcribeMap = std::map<uint64_t, SubcribeInfo>;

// Apply one subscription or unsubscription to one market's map. Flags 0
// stand for all 64 bits; an empty code stands for every code. No lock: the
// caller holds the table's mutex.
void Subcribe(SubcribeMap& map, uint64_t flags, std::string_view code);
void UnSubcribe(SubcribeMap& map, uint64_t flags, std::string_view code);

// The table, owned by SubscribeManager. Every operation may run on any
// thread; mutex_ guards maps_ and is held from the first map touched to the
// last. Lock order: SubscribeManager's mutex, then this one.
//
// Map 0 is not a market of its own: it receives only the operations
// addressed to every market (market 0), which also go to every other map.
// There are 255 maps, so market 255 has none; operations on it do nothing.
class OZMSubcriber {
 public:
  static constexpr size_t kMarketCount = 255;

  OZMSubcriber() = default;
  OZMSubcriber(const OZMSubcriber&) = delete;
  OZMSubcriber& operator=(const OZMSubcriber&) = delete;

  void Subcribe(uint8_t market, uint64_t flags, const char* code);
  void UnSubcribe(uint8_t market, uint64_t flags, const char* code);

  // Whether `code` of `market` is subscribed for the single data-type bit
  // `bit`; an empty code asks whether every code is. False for a value of
  // `bit` that is not a single bit and for market 255.
  bool IsSubscribed(uint8_t market, uint64_t bit, std::string_view code) const;

  // A copy of one entry, or nothing when the bit was never addressed in
  // that market's map.
  std::optional<SubcribeInfo> GetEntry(uint8_t market, uint64_t bit) const;
  // Number of entries of one market's map.
  size_t EntryCount(uint8_t market) const;

 private:
  template <typename Apply>
  void ApplyToMarket(uint8_t market, Apply&& apply);

  std::array<SubcribeMap, kMarketCount> maps_;
  mutable std::mutex mutex_;
};

}  // namespace ozm::modules
