/*
 * Keeps subscription state per market and per data-type bit, and answers whether a code is
 * subscribed. The free Subcribe and UnSubcribe spread one request over the bits of `flags` through
 * ForEachBit. Each entry they touch switches between all-codes mode, where `codes` lists
 * exclusions, and listed mode, where `codes` lists the subscribed codes. The OZMSubcriber members
 * take mutex_ through ApplyToMarket and apply a request to one map, or to all 255 for market 0.
 * Queries take the same mutex and look up one entry without creating it.
 */
#include "coloc/channels/ozm_subcriber.h"

namespace ozm::modules {
namespace {

// Flags 0 address every bit.
uint64_t WidenFlags(uint64_t flags) { return flags == 0 ? ~uint64_t{0} : flags; }

// map[bit] creates an entry for every bit it addresses, so even unsubscribing a bit never used
// leaves an entry behind, and EntryCount counts it. Flags 0b101 touch keys 1 and 4; flags 0 touch
// all 64.
template <typename Rule>
void ForEachBit(SubcribeMap& map, uint64_t flags, Rule&& rule) {
  const uint64_t widened = WidenFlags(flags);
  for (int shift = 0; shift < 64; ++shift) {
    const uint64_t bit = uint64_t{1} << shift;
    if ((widened & bit) != 0) rule(map[bit]);
  }
}

// True only for powers of two: 8 & 7 is 0, but 6 & 5 is 4. Zero is ruled out first, because 0 & (0
// - 1) is also 0.
bool IsSingleBit(uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace

void Subcribe(SubcribeMap& map, uint64_t flags, std::string_view code) {
  ForEachBit(map, flags, [code](SubcribeInfo& info) {
    // An empty code switches the entry to all-codes mode and drops any list. In all-codes mode,
    // subscribing a code takes it off the exclusions.
    if (code.empty()) {
      info.all_codes = 1;
      info.codes.clear();
    } else if (info.all_codes == 1) {
      info.codes.erase(std::string(code));
    } else {
      info.codes.emplace(code);
    }
  });
}

void UnSubcribe(SubcribeMap& map, uint64_t flags, std::string_view code) {
  ForEachBit(map, flags, [code](SubcribeInfo& info) {
    // The mirror of Subcribe. After subscribing "" and then unsubscribing "A", all_codes is 1 and
    // codes is {A}, so "A" reads as not subscribed and "B" as subscribed.
    if (code.empty()) {
      info.all_codes = 0;
      info.codes.clear();
    } else if (info.all_codes == 1) {
      info.codes.emplace(code);
    } else {
      info.codes.erase(std::string(code));
    }
  });
}

template <typename Apply>
void OZMSubcriber::ApplyToMarket(uint8_t market, Apply&& apply) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Market 0 reaches every map, map 0 included. Market 255 matches neither branch, so nothing
  // changes, though the lock is still taken.
  if (market == 0) {
    for (SubcribeMap& map : maps_) apply(map);
  } else if (market < kMarketCount) {
    apply(maps_[market]);
  }
}

void OZMSubcriber::Subcribe(uint8_t market, uint64_t flags, const char* code) {
  // A null code is treated like an empty one, meaning every code.
  const std::string_view text = code != nullptr ? std::string_view(code) : std::string_view();
  ApplyToMarket(market, [&](SubcribeMap& map) { modules::Subcribe(map, flags, text); });
}

void OZMSubcriber::UnSubcribe(uint8_t market, uint64_t flags, const char* code) {
  const std::string_view text = code != nullptr ? std::string_view(code) : std::string_view();
  ApplyToMarket(market, [&](SubcribeMap& map) { modules::UnSubcribe(map, flags, text); });
}

bool OZMSubcriber::IsSubscribed(uint8_t market, uint64_t bit, std::string_view code) const {
  // These checks need no shared state, so they run before the lock is taken.
  if (market >= kMarketCount || !IsSingleBit(bit)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = maps_[market].find(bit);
  if (found == maps_[market].end()) return false;
  const SubcribeInfo& info = found->second;
  // "Every code" holds only in all-codes mode with no exclusions.
  if (code.empty()) return info.all_codes == 1 && info.codes.empty();
  const bool listed = info.codes.count(std::string(code)) != 0;
  // All-codes mode turns the list's meaning around: being listed then means being excluded.
  return info.all_codes == 1 ? !listed : listed;
}

std::optional<SubcribeInfo> OZMSubcriber::GetEntry(uint8_t market, uint64_t bit) const {
  if (market >= kMarketCount) return std::nullopt;
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = maps_[market].find(bit);
  if (found == maps_[market].end()) return std::nullopt;
  // The entry is copied into the optional, so the caller keeps nothing that points into maps_
  // after the lock is released.
  return found->second;
}

size_t OZMSubcriber::EntryCount(uint8_t market) const {
  if (market >= kMarketCount) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  return maps_[market].size();
}

}  // namespace ozm::modules
