// Utils::PushConvert: pushed JSON objects, whole or delta, merged into the
// per-security caches and read back as whole packed records.
#include <rapidjson/document.h>

#include <cstddef>
#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/log_call.h"
#include "internet/convert/number_text.h"
#include "internet/convert/plain_push.h"
#include "internet/convert/utils.h"

namespace ozm {
namespace tevn {
namespace {

// int64's maximum is the pushed mark for "no value"; the Marked kinds write 0 in its place.
constexpr int64_t kNoValue = std::numeric_limits<int64_t>::max();

// How a cached member goes into the record bytes. A member whose kind does not match its field
// only sets a FieldState and leaves the field's bytes as they were.
enum class FieldKind : uint8_t {
  kNumber,        // low `width` bytes of the cached integer
  kMarkedNumber,  // as kNumber, the no-value mark written as 0
  kText,          // at most `width` bytes, NUL-padded
  kList,          // '|'-separated levels of int64
  kMarkedList,    // as kList, the no-value mark written as 0
};

// One field of a record layout: the "data" member number that names it, how it is written, and its
// byte place in the record struct.
struct FieldSpec {
  uint8_t number;  // member name as a number
  FieldKind kind;
  uint16_t offset;
  uint16_t width;  // bytes
};

// The offset and width come from the struct itself. `n` must stay below kMaxFields, because the
// Layout constructor indexes place_of by it.
#define TEVN_FIELD(T, n, f, kind) \
  FieldSpec { n, FieldKind::kind, static_cast<uint16_t>(offsetof(T, f)), sizeof(T::f) }

// In each table, a field's place is its position: states[i] and bit i of `unfilled` follow it, and
// Fill reports the earliest unfilled field in this order.
const FieldSpec kSnapshotFields[] = {
    TEVN_FIELD(MDSnapshot, 1, market_type, kNumber),
    TEVN_FIELD(MDSnapshot, 2, security_code, kText),
    TEVN_FIELD(MDSnapshot, 3, variety_category, kNumber),
    TEVN_FIELD(MDSnapshot, 4, orig_time, kNumber),
    TEVN_FIELD(MDSnapshot, 5, trading_phase_code, kText),
    TEVN_FIELD(MDSnapshot, 6, pre_close_price, kNumber),
    TEVN_FIELD(MDSnapshot, 7, open_price, kNumber),
    TEVN_FIELD(MDSnapshot, 8, high_price, kNumber),
    TEVN_FIELD(MDSnapshot, 9, low_price, kNumber),
    TEVN_FIELD(MDSnapshot, 10, last_price, kNumber),
    TEVN_FIELD(MDSnapshot, 11, close_price, kNumber),
    TEVN_FIELD(MDSnapshot, 12, bid_price, kList),
    TEVN_FIELD(MDSnapshot, 13, bid_volume, kList),
    TEVN_FIELD(MDSnapshot, 14, offer_price, kList),
    TEVN_FIELD(MDSnapshot, 15, offer_volume, kList),
    TEVN_FIELD(MDSnapshot, 16, num_trades, kNumber),
    TEVN_FIELD(MDSnapshot, 17, total_volume_trade, kNumber),
    TEVN_FIELD(MDSnapshot, 18, total_value_trade, kNumber),
    TEVN_FIELD(MDSnapshot, 19, IOPV, kNumber),
    TEVN_FIELD(MDSnapshot, 20, high_limited, kNumber),
    TEVN_FIELD(MDSnapshot, 21, low_limited, kNumber),
};

const FieldSpec kOptionFields[] = {
    TEVN_FIELD(MDOptionSnapshot, 1, market_type, kNumber),
    TEVN_FIELD(MDOptionSnapshot, 2, security_code, kText),
    TEVN_FIELD(MDOptionSnapshot, 3, orig_time, kNumber),
    TEVN_FIELD(MDOptionSnapshot, 4, trading_phase_code, kText),
    TEVN_FIELD(MDOptionSnapshot, 5, total_long_position, kNumber),
    TEVN_FIELD(MDOptionSnapshot, 6, total_volume_trade, kNumber),
    TEVN_FIELD(MDOptionSnapshot, 7, total_value_trade, kNumber),
    TEVN_FIELD(MDOptionSnapshot, 8, pre_settle_price, kNumber),
    TEVN_FIELD(MDOptionSnapshot, 9, pre_close_price, kNumber),
    TEVN_FIELD(MDOptionSnapshot, 10, open_price, kNumber),
    TEVN_FIELD(MDOptionSnapshot, 11, auction_price, kNumber),
    TEVN_FIELD(MDOptionSnapshot, 12, auction_volume, kNumber),
    TEVN_FIELD(MDOptionSnapshot, 13, high_price, kNumber),
    TEVN_FIELD(MDOptionSnapshot, 14, low_price, kNumber),
    TEVN_FIELD(MDOptionSnapshot, 15, last_price, kNumber),
    TEVN_FIELD(MDOptionSnapshot, 16, close_price, kNumber),
    TEVN_FIELD(MDOptionSnapshot, 17, high_limited, kNumber),
    TEVN_FIELD(MDOptionSnapshot, 18, low_limited, kNumber),
    TEVN_FIELD(MDOptionSnapshot, 19, bid_price, kList),
    TEVN_FIELD(MDOptionSnapshot, 20, bid_volume, kList),
    TEVN_FIELD(MDOptionSnapshot, 21, offer_price, kList),
    TEVN_FIELD(MDOptionSnapshot, 22, offer_volume, kList),
    TEVN_FIELD(MDOptionSnapshot, 23, settle_price, kNumber),
    TEVN_FIELD(MDOptionSnapshot, 24, ref_price, kNumber),
    TEVN_FIELD(MDOptionSnapshot, 25, contract_type, kNumber),
    TEVN_FIELD(MDOptionSnapshot, 26, expire_date, kNumber),
    TEVN_FIELD(MDOptionSnapshot, 27, underlying_security_code, kText),
    TEVN_FIELD(MDOptionSnapshot, 28, exercise_price, kNumber),
};

const FieldSpec kHKTFields[] = {
    TEVN_FIELD(MDHKTSnapshot, 1, market_type, kNumber),
    TEVN_FIELD(MDHKTSnapshot, 2, security_code, kText),
    TEVN_FIELD(MDHKTSnapshot, 3, orig_time, kNumber),
    TEVN_FIELD(MDHKTSnapshot, 4, trading_phase_code, kText),
    TEVN_FIELD(MDHKTSnapshot, 5, total_volume_trade, kNumber),
    TEVN_FIELD(MDHKTSnapshot, 6, total_value_trade, kNumber),
    TEVN_FIELD(MDHKTSnapshot, 7, pre_close_price, kNumber),
    TEVN_FIELD(MDHKTSnapshot, 8, nominal_price, kNumber),
    TEVN_FIELD(MDHKTSnapshot, 9, high_price, kNumber),
    TEVN_FIELD(MDHKTSnapshot, 10, low_price, kNumber),
    TEVN_FIELD(MDHKTSnapshot, 11, last_price, kNumber),
    TEVN_FIELD(MDHKTSnapshot, 12, bid_price, kList),
    TEVN_FIELD(MDHKTSnapshot, 13, bid_volume, kList),
    TEVN_FIELD(MDHKTSnapshot, 14, offer_price, kList),
    TEVN_FIELD(MDHKTSnapshot, 15, offer_volume, kList),
    TEVN_FIELD(MDHKTSnapshot, 16, ref_price, kNumber),
    TEVN_FIELD(MDHKTSnapshot, 17, high_limited, kNumber),
    TEVN_FIELD(MDHKTSnapshot, 18, low_limited, kNumber),
    TEVN_FIELD(MDHKTSnapshot, 19, bid_price_limit_up, kNumber),
    TEVN_FIELD(MDHKTSnapshot, 20, bid_price_limit_down, kNumber),
    TEVN_FIELD(MDHKTSnapshot, 21, offer_price_limit_up, kNumber),
    TEVN_FIELD(MDHKTSnapshot, 22, offer_price_limit_down, kNumber),
};

// Only these tables use the Marked kinds: a pushed no-value mark in these prices and price lists
// becomes 0, while the volume lists keep it as sent.
const FieldSpec kFutureFields[] = {
    TEVN_FIELD(MDFutureSnapshot, 1, market_type, kNumber),
    TEVN_FIELD(MDFutureSnapshot, 2, security_code, kText),
    TEVN_FIELD(MDFutureSnapshot, 3, action_day, kNumber),
    TEVN_FIELD(MDFutureSnapshot, 4, orig_time, kNumber),
    TEVN_FIELD(MDFutureSnapshot, 5, exchange_inst_id, kText),
    TEVN_FIELD(MDFutureSnapshot, 6, last_price, kNumber),
    TEVN_FIELD(MDFutureSnapshot, 7, pre_settle_price, kMarkedNumber),
    TEVN_FIELD(MDFutureSnapshot, 8, pre_close_price, kMarkedNumber),
    TEVN_FIELD(MDFutureSnapshot, 9, pre_open_interest, kNumber),
    TEVN_FIELD(MDFutureSnapshot, 10, open_price, kMarkedNumber),
    TEVN_FIELD(MDFutureSnapshot, 11, high_price, kMarkedNumber),
    TEVN_FIELD(MDFutureSnapshot, 12, low_price, kMarkedNumber),
    TEVN_FIELD(MDFutureSnapshot, 13, total_volume_trade, kNumber),
    TEVN_FIELD(MDFutureSnapshot, 14, total_value_trade, kNumber),
    TEVN_FIELD(MDFutureSnapshot, 15, open_interest, kNumber),
    TEVN_FIELD(MDFutureSnapshot, 16, close_price, kMarkedNumber),
    TEVN_FIELD(MDFutureSnapshot, 17, settle_price, kMarkedNumber),
    TEVN_FIELD(MDFutureSnapshot, 18, high_limited, kMarkedNumber),
    TEVN_FIELD(MDFutureSnapshot, 19, low_limited, kMarkedNumber),
    TEVN_FIELD(MDFutureSnapshot, 20, pre_delta, kMarkedNumber),
    TEVN_FIELD(MDFutureSnapshot, 21, curr_delta, kMarkedNumber),
    TEVN_FIELD(MDFutureSnapshot, 22, bid_price, kMarkedList),
    TEVN_FIELD(MDFutureSnapshot, 23, bid_volume, kList),
    TEVN_FIELD(MDFutureSnapshot, 24, offer_price, kMarkedList),
    TEVN_FIELD(MDFutureSnapshot, 25, offer_volume, kList),
    TEVN_FIELD(MDFutureSnapshot, 26, average_price, kNumber),
    TEVN_FIELD(MDFutureSnapshot, 27, trading_day, kNumber),
};

// One member list for two record structs that share member names; each expansion takes the offsets
// of its own struct.
#define TEVN_INDEX_FIELDS(T)                                                               \
  {                                                                                        \
    TEVN_FIELD(T, 1, market_type, kNumber), TEVN_FIELD(T, 2, security_code, kText),        \
        TEVN_FIELD(T, 3, orig_time, kNumber), TEVN_FIELD(T, 4, trading_phase_code, kText), \
        TEVN_FIELD(T, 5, pre_close_index, kNumber), TEVN_FIELD(T, 6, open_index, kNumber), \
        TEVN_FIELD(T, 7, high_index, kNumber), TEVN_FIELD(T, 8, low_index, kNumber),       \
        TEVN_FIELD(T, 9, last_index, kNumber), TEVN_FIELD(T, 10, close_index, kNumber),    \
        TEVN_FIELD(T, 11, total_volume_trade, kNumber),                                    \
        TEVN_FIELD(T, 12, total_value_trade, kNumber),                                     \
  }

const FieldSpec kIndexFields[] = TEVN_INDEX_FIELDS(MDIndexSnapshot);
const FieldSpec kCnIndexFields[] = TEVN_INDEX_FIELDS(MDCnIndexSnapshot);

// Here the bid and offer members are single numbers, so a text such as "10|20" for them marks
// kNotNumber.
const FieldSpec kAfterHourFields[] = {
    TEVN_FIELD(MDAfterHourFixedPriceSnapshot, 1, market_type, kNumber),
    TEVN_FIELD(MDAfterHourFixedPriceSnapshot, 2, security_code, kText),
    TEVN_FIELD(MDAfterHourFixedPriceSnapshot, 3, variety_category, kNumber),
    TEVN_FIELD(MDAfterHourFixedPriceSnapshot, 4, orig_time, kNumber),
    TEVN_FIELD(MDAfterHourFixedPriceSnapshot, 5, trading_phase_code, kText),
    TEVN_FIELD(MDAfterHourFixedPriceSnapshot, 6, close_price, kNumber),
    TEVN_FIELD(MDAfterHourFixedPriceSnapshot, 7, bid_price, kNumber),
    TEVN_FIELD(MDAfterHourFixedPriceSnapshot, 8, bid_volume, kNumber),
    TEVN_FIELD(MDAfterHourFixedPriceSnapshot, 9, offer_price, kNumber),
    TEVN_FIELD(MDAfterHourFixedPriceSnapshot, 10, offer_volume, kNumber),
    TEVN_FIELD(MDAfterHourFixedPriceSnapshot, 11, pre_close_price, kNumber),
    TEVN_FIELD(MDAfterHourFixedPriceSnapshot, 12, num_trades, kNumber),
    TEVN_FIELD(MDAfterHourFixedPriceSnapshot, 13, total_volume_trade, kNumber),
    TEVN_FIELD(MDAfterHourFixedPriceSnapshot, 14, total_value_trade, kNumber),
};

// In this layout the code is member "3"; member "2" is a number.
const FieldSpec kCSIIndexFields[] = {
    TEVN_FIELD(MDCSIIndexSnapshot, 1, market_type, kNumber),
    TEVN_FIELD(MDCSIIndexSnapshot, 2, index_market, kNumber),
    TEVN_FIELD(MDCSIIndexSnapshot, 3, security_code, kText),
    TEVN_FIELD(MDCSIIndexSnapshot, 4, orig_time, kNumber),
    TEVN_FIELD(MDCSIIndexSnapshot, 5, last_index, kNumber),
    TEVN_FIELD(MDCSIIndexSnapshot, 6, open_index, kNumber),
    TEVN_FIELD(MDCSIIndexSnapshot, 7, high_index, kNumber),
    TEVN_FIELD(MDCSIIndexSnapshot, 8, low_index, kNumber),
    TEVN_FIELD(MDCSIIndexSnapshot, 9, close_index, kNumber),
    TEVN_FIELD(MDCSIIndexSnapshot, 10, pre_close_index, kNumber),
    TEVN_FIELD(MDCSIIndexSnapshot, 11, change, kNumber),
    TEVN_FIELD(MDCSIIndexSnapshot, 12, ratio_of_change, kNumber),
    TEVN_FIELD(MDCSIIndexSnapshot, 13, total_volume_trade, kNumber),
    TEVN_FIELD(MDCSIIndexSnapshot, 14, total_value_trade, kNumber),
    TEVN_FIELD(MDCSIIndexSnapshot, 15, exchange_rate, kNumber),
    TEVN_FIELD(MDCSIIndexSnapshot, 16, currency_symbol, kNumber),
};

// Member "2" (the code) only takes part in the key.
const FieldSpec kRealtimeLimitFields[] = {
    TEVN_FIELD(MDHKTRealtimeLimit, 1, market_type, kNumber),
    TEVN_FIELD(MDHKTRealtimeLimit, 3, orig_time, kNumber),
    TEVN_FIELD(MDHKTRealtimeLimit, 4, threshold_amount, kNumber),
    TEVN_FIELD(MDHKTRealtimeLimit, 5, pos_amt, kNumber),
    TEVN_FIELD(MDHKTRealtimeLimit, 6, amount_status, kNumber),
    TEVN_FIELD(MDHKTRealtimeLimit, 7, mkt_status, kText),
};

const FieldSpec kProductStatusFields[] = {
    TEVN_FIELD(MDHKTProductStatus, 1, market_type, kNumber),
    TEVN_FIELD(MDHKTProductStatus, 2, security_code, kText),
    TEVN_FIELD(MDHKTProductStatus, 3, orig_time, kNumber),
    TEVN_FIELD(MDHKTProductStatus, 4, trading_status1, kText),
    TEVN_FIELD(MDHKTProductStatus, 5, trading_status2, kText),
};

const FieldSpec kVCMFields[] = {
    TEVN_FIELD(MDHKTVCM, 1, market_type, kNumber), TEVN_FIELD(MDHKTVCM, 2, security_code, kText),
    TEVN_FIELD(MDHKTVCM, 3, orig_time, kNumber),   TEVN_FIELD(MDHKTVCM, 4, start_time, kNumber),
    TEVN_FIELD(MDHKTVCM, 5, end_time, kNumber),    TEVN_FIELD(MDHKTVCM, 6, ref_price, kNumber),
    TEVN_FIELD(MDHKTVCM, 7, low_price, kNumber),   TEVN_FIELD(MDHKTVCM, 8, high_price, kNumber),
};

const FieldSpec kDeriveFields[] = {
    TEVN_FIELD(MDSnapshotDerive, 1, market_type, kNumber),
    TEVN_FIELD(MDSnapshotDerive, 2, security_code, kText),
    TEVN_FIELD(MDSnapshotDerive, 3, orig_time, kNumber),
    TEVN_FIELD(MDSnapshotDerive, 4, average_price, kNumber),
    TEVN_FIELD(MDSnapshotDerive, 5, circulation_value, kNumber),
    TEVN_FIELD(MDSnapshotDerive, 6, total_value, kNumber),
    TEVN_FIELD(MDSnapshotDerive, 7, initiative_buy_volume, kNumber),
    TEVN_FIELD(MDSnapshotDerive, 8, initiative_sell_volume, kNumber),
    TEVN_FIELD(MDSnapshotDerive, 9, turnover_rate, kNumber),
    TEVN_FIELD(MDSnapshotDerive, 10, volume_ratio, kNumber),
    TEVN_FIELD(MDSnapshotDerive, 11, ask_bid_ratio, kNumber),
    TEVN_FIELD(MDSnapshotDerive, 12, amplitude, kNumber),
    TEVN_FIELD(MDSnapshotDerive, 13, PE_static, kNumber),
    TEVN_FIELD(MDSnapshotDerive, 14, PE_dynamic, kNumber),
    TEVN_FIELD(MDSnapshotDerive, 15, PE_TTM, kNumber),
    TEVN_FIELD(MDSnapshotDerive, 16, PB, kNumber),
    TEVN_FIELD(MDSnapshotDerive, 17, entrustment_diff, kNumber),
    TEVN_FIELD(MDSnapshotDerive, 18, initiative_flag, kNumber),
};

// The period is written between "4" and "5" (offset 33) by the caller.
const FieldSpec kKLineFields[] = {
    TEVN_FIELD(KLine, 1, security_code, kText),  TEVN_FIELD(KLine, 2, market_type, kNumber),
    TEVN_FIELD(KLine, 3, orig_time, kNumber),    TEVN_FIELD(KLine, 4, kline_time, kNumber),
    TEVN_FIELD(KLine, 5, open_price, kNumber),   TEVN_FIELD(KLine, 6, high_price, kNumber),
    TEVN_FIELD(KLine, 7, low_price, kNumber),    TEVN_FIELD(KLine, 8, close_price, kNumber),
    TEVN_FIELD(KLine, 9, volume_trade, kNumber), TEVN_FIELD(KLine, 10, value_trade, kNumber),
};

#undef TEVN_INDEX_FIELDS
#undef TEVN_FIELD

// One record type: its specs, log code and the name in its failure text.
struct RecordKind {
  const FieldSpec* fields;
  size_t field_count;
  // Passed as the code of the error log entry.
  uint32_t log_code;
  // Prefixes each failure message, e.g. "MDSnapshot error msg <field <4> missing>".
  const char* name;
};

template <size_t N>
constexpr RecordKind Kind(const FieldSpec (&fields)[N], uint32_t code, const char* name) {
  // `unfilled` and Layout::all hold one bit per place, so a table can have at most 64 fields.
  static_assert(N <= PushCacheEntry::kMaxFields, "a field's state is one bit");
  return RecordKind{fields, N, code, name};
}

// What the conversion of one record type looks up per member and per
// record: the place of each member number in the layout, and the byte
// ranges the layout covers (the record's other bytes are the caller's).
struct Layout {
  // A run of record bytes copied in one memcpy when every field is filled.
  struct Range {
    uint16_t offset;
    uint16_t size;
  };

  // The constructor first marks every member number as outside the layout, then records each
  // spec's place and sets its bit in `all`.
  Layout(const RecordKind& record_kind, size_t size) : kind(record_kind), record_size(size) {
    for (int8_t& place : place_of) place = -1;
    for (size_t i = 0; i < kind.field_count; ++i) {
      place_of[kind.fields[i].number] = static_cast<int8_t>(i);
      all |= uint64_t{1} << i;
    }
    // Ranges in offset order, touching fields joined.
    for (size_t offset = 0; offset < record_size;) {
      const FieldSpec* next = nullptr;
      for (size_t i = 0; i < kind.field_count; ++i) {
        const FieldSpec& spec = kind.fields[i];
        if (spec.offset >= offset && (next == nullptr || spec.offset < next->offset)) next = &spec;
      }
      // No spec starts at or after `offset`, so every field is covered.
      if (next == nullptr) break;
      if (range_count > 0 &&
          ranges[range_count - 1].offset + ranges[range_count - 1].size == next->offset) {
        ranges[range_count - 1].size =
            static_cast<uint16_t>(ranges[range_count - 1].size + next->width);
      } else {
        ranges[range_count++] = Range{next->offset, next->width};
      }
      // The search continues past the chosen field's end, so a spec that starts inside it is not
      // picked.
      offset = next->offset + next->width;
    }
  }

  // This refers to the RecordKind static in LayoutOf, which lives as long as the layout.
  const RecordKind& kind;
  size_t record_size;
  int8_t place_of[PushCacheEntry::kMaxFields];  // by member number; -1 outside the layout
  uint64_t all = 0;
  // At most one range per field, when no two fields touch.
  Range ranges[PushCacheEntry::kMaxFields];
  size_t range_count = 0;
};

void LogFailure(const RecordKind& kind, const std::string& reason) {
  namespace internal = ::ozm::common::log_call_internal;
  // The level is checked first; the message lambdas given to Emit hold the formatting of the name
  // and reason.
  const internal::LogTarget target = internal::CheckLevel(wug::log::kError);
  if (!target.enabled) return;
  internal::Emit(
      target, wug::log::kError, kind.log_code, Utils::_module_name, "PushConvert", __LINE__,
      [] { return wug::log::_FormatLog("PushConvert"); },
      [&] { return wug::log::_FormatLog(std::string(kind.name) + " error msg <{1}>", reason); });
}

// The field number of a member name: "1" to "63" without leading zeros, or 0.
size_t FieldNumber(const char* name, size_t length) {
  // "", "07", "100" and "1a" give 0, which MergeInteger and MergeText treat as a member outside
  // the layout.
  if (length == 0 || length > 2 || name[0] == '0') return 0;
  size_t number = 0;
  for (size_t i = 0; i < length; ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    number = number * 10 + static_cast<size_t>(name[i] - '0');
  }
  // kMaxFields is 64, so "64" to "99" also give 0.
  return number < PushCacheEntry::kMaxFields ? number : 0;
}

void SetState(PushCacheEntry& entry, size_t place, FieldState state) {
  // The state and the `unfilled` bit are set together. For example, kOk at place 3 clears bit 0x8,
  // and any other state sets it.
  entry.states[place] = state;
  const uint64_t bit = uint64_t{1} << place;
  entry.unfilled = state == FieldState::kOk ? entry.unfilled & ~bit : entry.unfilled | bit;
}

// The levels of a list text, split at every '|', at most `max_levels`
// pieces read as std::stoll reads them (an empty piece is 0, the pieces
// past the last level are not read); false when a piece fails.
bool ParseLevelsByPiece(const char* text, size_t size, size_t max_levels, int64_t* levels,
                        size_t* count) {
  const char* const end = text + size;
  const char* p = text;
  size_t n = 0;
  // Reading stops after `max_levels` pieces, so later pieces are never checked. With 4 levels,
  // "10||30" gives 10, 0, 30 and a count of 3, and "5|" gives 5, 0 and a count of 2.
  while (n < max_levels) {
    const void* bar = std::memchr(p, '|', static_cast<size_t>(end - p));
    const char* const q = bar != nullptr ? static_cast<const char*>(bar) : end;
    int64_t value = 0;
    // An empty piece is not parsed and stays 0. Other pieces follow stoll's rules, so " 7x" reads
    // as 7 and "x" fails.
    if (q != p &&
        ParseInt64(std::string_view(p, static_cast<size_t>(q - p)), &value) != ParseResult::kOk) {
      return false;
    }
    levels[n++] = value;
    if (q == end) break;
    p = q + 1;
  }
  *count = n;
  return true;
}

// The same for the common list, a text of at most kQuickList bytes: the
// separators of 8 bytes found at once, then each piece of up to 8 digits
// read from one load, so that no piece waits for the one before it. A
// piece of another form goes to the full reader.
constexpr size_t kQuickList = 128;

// Returns the same pieces as ParseLevelsByPiece. An empty text gives one level 0, and a trailing
// '|' gives a final 0.
bool ParseLevels(const char* text, size_t size, size_t max_levels, int64_t* levels, size_t* count) {
  using number_text_internal::EightDigits;
  using number_text_internal::kOnes;
  using number_text_internal::LeadingDigits;
  if (size > kQuickList) return ParseLevelsByPiece(text, size, max_levels, levels, count);
  // The text and 8 zero bytes behind it (a zero is neither a digit nor '|').
  char padded[kQuickList + 8];
  std::memcpy(padded, text, size);
  std::memset(padded + size, 0, 8);
  const auto piece = [&](size_t begin, size_t end, int64_t* value) {
    const size_t length = end - begin;
    uint64_t word;
    std::memcpy(&word, padded + begin, sizeof(word));
    // The first `length` bytes are all digits, so the piece is read from the one load. For "1234|"
    // the count is 4, the shift by 32 keeps "1234", and the value is 1234. A sign, a blank or more
    // than 8 characters goes to ParseInt64.
    if (length <= 8 && LeadingDigits(word) >= length) {
      *value = length == 0
                   ? 0
                   : static_cast<int64_t>(EightDigits((word - 0x30 * kOnes) << (8 * (8 - length))));
      return true;
    }
    *value = 0;
    return ParseInt64(std::string_view(text + begin, length), value) == ParseResult::kOk;
  };
  size_t n = 0;
  size_t begin = 0;
  for (size_t base = 0; base < size && n < max_levels; base += 8) {
    uint64_t word;
    std::memcpy(&word, padded + base, sizeof(word));
    // The high bit of each byte that is '|'.
    const uint64_t x = word ^ ('|' * kOnes);
    // x has a zero byte exactly where the text has '|'. Adding 0x7F to the low 7 bits sets a
    // byte's high bit when any of those bits is set, and OR-ing in x catches a set high bit. Each
    // byte sum is at most 0xFE, so no carry crosses bytes, and after the NOT only the high bits of
    // the zero bytes are left.
    uint64_t bars = ~(((x & (0x7F * kOnes)) + 0x7F * kOnes) | x | (0x7F * kOnes));
    while (bars != 0 && n < max_levels) {
      // The lowest set bit marks the earliest bar in the word; shifting right by 3 turns its bit
      // index into a byte index.
      const size_t end = base + (static_cast<size_t>(__builtin_ctzll(bars)) >> 3);
      if (!piece(begin, end, &levels[n])) return false;
      ++n;
      begin = end + 1;
      // This clears that bar's bit, leaving the next bar in the word.
      bars &= bars - 1;
    }
  }
  // The last piece runs from the final bar to the end, or covers the whole text when there is no
  // bar.
  if (n < max_levels) {
    if (!piece(begin, size, &levels[n])) return false;
    ++n;
  }
  *count = n;
  return true;
}

// The low `width` bytes of `value` (little-endian: its first bytes), the
// common widths without a call.
void StoreLow(char* out, int64_t value, size_t width) {
  // Widths 1, 4 and 8 use fixed-size copies. Any other width copies the first `width` bytes of the
  // 8-byte value, which are its low bytes on a little-endian host, so `width` must be at most 8.
  switch (width) {
    case 1: {
      const uint8_t low = static_cast<uint8_t>(value);
      std::memcpy(out, &low, 1);
      return;
    }
    case 4: {
      const uint32_t low = static_cast<uint32_t>(value);
      std::memcpy(out, &low, 4);
      return;
    }
    case 8:
      std::memcpy(out, &value, 8);
      return;
    default:
      std::memcpy(out, &value, width);
      return;
  }
}

void MergeInteger(PushCacheEntry& entry, const Layout& layout, size_t number, int64_t value) {
  // Number 0 (a name that is not a field number) and numbers outside the layout are skipped
  // without changing any state.
  const int place = number != 0 ? layout.place_of[number] : -1;
  if (place < 0) return;
  const FieldSpec& spec = layout.kind.fields[place];
  switch (spec.kind) {
    case FieldKind::kNumber:
    case FieldKind::kMarkedNumber:
      if (spec.kind == FieldKind::kMarkedNumber && value == kNoValue) value = 0;
      StoreLow(entry.image.data() + spec.offset, value, spec.width);
      SetState(entry, static_cast<size_t>(place), FieldState::kOk);
      return;
    case FieldKind::kText:
      // An integer for a text field, such as 600000 for the code, keeps the old bytes and blocks
      // Fill until a text arrives.
      SetState(entry, static_cast<size_t>(place), FieldState::kNotText);
      return;
    case FieldKind::kList:
    case FieldKind::kMarkedList:
      SetState(entry, static_cast<size_t>(place), FieldState::kNotList);
      return;
  }
}

void MergeText(PushCacheEntry& entry, const Layout& layout, size_t number, const char* text,
               size_t size) {
  const int place = number != 0 ? layout.place_of[number] : -1;
  if (place < 0) return;
  const FieldSpec& spec = layout.kind.fields[place];
  // The text is cut to the field's width and NUL-padded. With width 9, "600000" becomes 6 bytes
  // and 3 NULs; a text of the full width has no NUL.
  char* const out = entry.image.data() + spec.offset;
  switch (spec.kind) {
    case FieldKind::kNumber:
    case FieldKind::kMarkedNumber:
      SetState(entry, static_cast<size_t>(place), FieldState::kNotNumber);
      return;
    case FieldKind::kText: {
      const size_t length = std::min<size_t>(size, spec.width);
      std::memcpy(out, text, length);
      std::memset(out + length, 0, spec.width - length);
      SetState(entry, static_cast<size_t>(place), FieldState::kOk);
      return;
    }
    case FieldKind::kList:
    case FieldKind::kMarkedList: {
      constexpr size_t kMaxLevels = 16;
      // One int64 per 8 bytes of the field, capped at 16. A field of 10 int64s takes 10 levels.
      const size_t max_levels = std::min<size_t>(spec.width / sizeof(int64_t), kMaxLevels);
      int64_t levels[kMaxLevels];
      size_t count = 0;
      if (!ParseLevels(text, size, max_levels, levels, &count)) {
        // A failing level leaves the previous list bytes in place, and the field is reported as
        // "stoll".
        SetState(entry, static_cast<size_t>(place), FieldState::kBadLevel);
        return;
      }
      // Levels beyond the pieces sent are 0.
      for (size_t level = 0; level < max_levels; ++level) {
        int64_t value = level < count ? levels[level] : 0;
        if (spec.kind == FieldKind::kMarkedList && value == kNoValue) value = 0;
        std::memcpy(out + level * sizeof(int64_t), &value, sizeof(value));
      }
      SetState(entry, static_cast<size_t>(place), FieldState::kOk);
      return;
    }
  }
}

// What a member's value is to the merge.
enum class MemberKind : uint8_t { kInteger, kText, kOther };

// An entry's first merge: every field missing.
void StartEntry(PushCacheEntry& entry, const Layout& layout) {
  // Only an empty image starts over. Later merges add to the record built so far, which is how a
  // delta yields a whole record.
  if (!entry.image.empty()) return;
  entry.image.assign(layout.record_size, 0);
  for (size_t i = 0; i < layout.kind.field_count; ++i) entry.states[i] = FieldState::kMissing;
  entry.unfilled = layout.all;
}

// Step A for one member, whichever way the document was read: `number` for
// an integer, `text` and `size` for a text. `scale9` / `scale10` divide the
// members "9" and "10" (K-lines), which must then be integers; 0 leaves
// them as they come. False, with the reason, for a member of another kind.
inline bool MergeMember(PushCacheEntry& entry, const Layout& layout, const char* name,
                        size_t length, MemberKind kind, int64_t number, const char* text,
                        size_t size, int64_t scale9, int64_t scale10, std::string* reason) {
  int64_t scale = 0;
  // The scales are chosen by name. For K-lines, "9": 123456 with scale 100 merges 1234, since
  // integer division truncates toward zero.
  if (length == 1 && name[0] == '9') scale = scale9;
  if (length == 2 && name[0] == '1' && name[1] == '0') scale = scale10;
  if (kind == MemberKind::kInteger) {
    MergeInteger(entry, layout, FieldNumber(name, length), scale != 0 ? number / scale : number);
  } else if (kind == MemberKind::kText && scale == 0) {
    MergeText(entry, layout, FieldNumber(name, length), text, size);
  } else {
    *reason = "member <" + std::string(name, length) + "> is " +
              (scale != 0 ? "not an integer" : "neither an integer nor a text");
    return false;
  }
  return true;
}

// Step A: each member of the layout goes into the entry's record at once.
bool Merge(PushCacheEntry& entry, const Layout& layout, const rapidjson::Value& data,
           int64_t scale9, int64_t scale10, std::string* reason) {
  // A non-object returns before StartEntry, so the entry is not started.
  if (!data.IsObject()) {
    *reason = "data is not an object";
    return false;
  }
  StartEntry(entry, layout);
  for (auto member = data.MemberBegin(); member != data.MemberEnd(); ++member) {
    const rapidjson::Value& value = member->value;
    // IsInt64 is tested first. An unsigned value above int64's range, a double, a bool, null, an
    // array or an object is kOther and fails the merge.
    const bool integer = value.IsInt64();
    const bool text = !integer && value.IsString();
    if (!MergeMember(entry, layout, member->name.GetString(), member->name.GetStringLength(),
                     integer ? MemberKind::kInteger
                     : text  ? MemberKind::kText
                             : MemberKind::kOther,
                     integer ? value.GetInt64() : 0, text ? value.GetString() : nullptr,
                     text ? value.GetStringLength() : 0, scale9, scale10, reason)) {
      return false;
    }
  }
  return true;
}

// The same from the members read from the text.
bool Merge(PushCacheEntry& entry, const Layout& layout, const PlainObject& data, int64_t scale9,
           int64_t scale10, std::string* reason) {
  // Plain members are only texts or integers, so the failure here can only come from a text in a
  // scaled member.
  StartEntry(entry, layout);
  for (size_t i = 0; i < data.count; ++i) {
    const PlainMember& member = data.members[i];
    if (!MergeMember(entry, layout, member.name, member.name_size,
                     member.is_text ? MemberKind::kText : MemberKind::kInteger, member.number,
                     member.text, member.text_size, scale9, scale10, reason)) {
      return false;
    }
  }
  return true;
}

// Steps B to D: the whole record from the entry, or, when a field of the
// layout cannot be filled, the fields before the first such one and the
// reason.
bool Fill(const PushCacheEntry& entry, const Layout& layout, char* record, std::string* reason) {
  if (entry.unfilled == 0) {
    // Only the layout's ranges are written, so the record's other bytes, such as padding or the
    // K-line period, keep what the caller put there.
    for (size_t i = 0; i < layout.range_count; ++i) {
      const Layout::Range& range = layout.ranges[i];
      std::memcpy(record + range.offset, entry.image.data() + range.offset, range.size);
    }
    return true;
  }
  // The lowest set bit is the earliest unfilled field in table order.
  const size_t first = static_cast<size_t>(__builtin_ctzll(entry.unfilled));
  // Fields before the first unfilled one are copied one by one, each by its own width.
  for (size_t i = 0; i < first; ++i) {
    const FieldSpec& spec = layout.kind.fields[i];
    std::memcpy(record + spec.offset, entry.image.data() + spec.offset, spec.width);
  }
  const std::string field = "field <" + std::to_string(layout.kind.fields[first].number) + "> ";
  switch (entry.states[first]) {
    case FieldState::kMissing:
      *reason = field + "missing";
      break;
    case FieldState::kNotNumber:
      *reason = field + "is not a number";
      break;
    case FieldState::kNotText:
      *reason = field + "is not a text";
      break;
    case FieldState::kNotList:
      *reason = field + "is not a list";
      break;
    // A set bit never carries kOk, so this case is kBadLevel, named like the failing standard
    // conversion.
    default:
      *reason = field + "stoll";
      break;
  }
  return false;
}

template <typename Data>
bool Convert(PushCache& cache, const std::string& key, const Layout& layout, void* record,
             const Data& data) {
  std::string reason;
  try {
    // The first push for a key creates an empty entry, which Merge then starts. Exceptions thrown
    // by the map insert, the image allocation or the string building are caught and logged like
    // any other failure.
    PushCacheEntry& entry = cache[key];
    if (Merge(entry, layout, data, 0, 0, &reason) &&
        Fill(entry, layout, static_cast<char*>(record), &reason)) {
      return true;
    }
  } catch (const std::exception& e) {
    reason = e.what();
  }
  LogFailure(layout.kind, reason);
  return false;
}

// The layout of `Record`, made at the first conversion of one.
template <typename Record, size_t N>
const Layout& LayoutOf(const FieldSpec (&fields)[N], uint32_t code, const char* name) {
  // Function-local statics are built once for each instantiation, and their initialization is
  // thread-safe. The `code` and `name` of later calls are not used. The static `kind` keeps the
  // layout's reference valid.
  static const RecordKind kind = Kind(fields, code, name);
  static const Layout layout(kind, sizeof(Record));
  return layout;
}

// K-lines: the period written between "4" and "5", a cache per period.
template <typename Data>
bool ConvertKLine(std::unordered_map<uint32_t, PushCache>& caches, const std::string& key,
                  uint32_t period, KLine* record, const Data& data) {
  // K-lines divide member "9" by 100 and member "10" by 100000 before merging.
  const Layout& layout = LayoutOf<KLine>(kKLineFields, 20111, "KLine");
  // Only the low 16 bits of the period are written, while the full 32-bit period picks the cache.
  // The period is written before the merge, so it is set even when the conversion fails.
  const uint16_t period_type = static_cast<uint16_t>(period);
  std::memcpy(reinterpret_cast<char*>(record) + offsetof(KLine, period_type), &period_type,
              sizeof(period_type));
  std::string reason;
  try {
    // This creates the period's cache and the key's entry on first use.
    PushCacheEntry& entry = caches[period][key];
    if (Merge(entry, layout, data, 100, 100000, &reason) &&
        Fill(entry, layout, reinterpret_cast<char*>(record), &reason)) {
      return true;
    }
  } catch (const std::exception& e) {
    reason = e.what();
  }
  namespace internal = ::ozm::common::log_call_internal;
  const internal::LogTarget target = internal::CheckLevel(wug::log::kError);
  if (target.enabled) {
    internal::Emit(
        target, wug::log::kError, layout.kind.log_code, Utils::_module_name, "PushConvert",
        __LINE__, [] { return wug::log::_FormatLog("PushConvert"); },
        [&] { return wug::log::_FormatLog("KLine <{1}> error msg <{2}>", period, reason); });
  }
  return false;
}

}  // namespace

// One cache per record type, keyed by security; K-lines add a level keyed by period.
PushCache Utils::snapshot_map_;
PushCache Utils::index_snapshot_map_;
PushCache Utils::option_snapshot_map_;
PushCache Utils::hkt_snapshot_map_;
PushCache Utils::after_hourfixd_snapshot_map_;
PushCache Utils::csi_index_snapshot_map_;
PushCache Utils::cn_index_snapshot_map_;
PushCache Utils::realtime_limit_map_;
PushCache Utils::product_status_map_;
PushCache Utils::vcm_map_;
PushCache Utils::future_snapshot_map_;
std::unordered_map<uint32_t, PushCache> Utils::kline_map_;
PushCache Utils::snapshot_derive_map_;

// Both overloads of a record type share its cache and layout, so a parsed push and a plain push
// update the same entry.
#define TEVN_PUSH_CONVERT(Record, fields, code, name, cache)                                \
  bool Utils::PushConvert(std::string& key, Record* record, const rapidjson::Value& data) { \
    return Convert(cache, key, LayoutOf<Record>(fields, code, name), record, data);         \
  }                                                                                         \
  bool Utils::PushConvert(std::string& key, Record* record, const PlainObject& data) {      \
    return Convert(cache, key, LayoutOf<Record>(fields, code, name), record, data);         \
  }

TEVN_PUSH_CONVERT(MDSnapshot, kSnapshotFields, 20100, "MDSnapshot", snapshot_map_)
TEVN_PUSH_CONVERT(MDIndexSnapshot, kIndexFields, 20101, "MDIndexSnapshot", index_snapshot_map_)
TEVN_PUSH_CONVERT(MDOptionSnapshot, kOptionFields, 20102, "MDOptionSnapshot", option_snapshot_map_)
TEVN_PUSH_CONVERT(MDHKTSnapshot, kHKTFields, 20103, "MDHKTSnapshot", hkt_snapshot_map_)
TEVN_PUSH_CONVERT(MDAfterHourFixedPriceSnapshot, kAfterHourFields, 20104,
                  "MDAfterHourFixedPriceSnapshot", after_hourfixd_snapshot_map_)
TEVN_PUSH_CONVERT(MDCSIIndexSnapshot, kCSIIndexFields, 20105, "MDCSIIndexSnapshot",
                  csi_index_snapshot_map_)
TEVN_PUSH_CONVERT(MDCnIndexSnapshot, kCnIndexFields, 20106, "MDCnIndexSnapshot",
                  cn_index_snapshot_map_)
TEVN_PUSH_CONVERT(MDHKTRealtimeLimit, kRealtimeLimitFields, 20107, "MDHKTRealtimeLimit",
                  realtime_limit_map_)
TEVN_PUSH_CONVERT(MDHKTProductStatus, kProductStatusFields, 20108, "MDHKTProductStatus",
                  product_status_map_)
TEVN_PUSH_CONVERT(MDHKTVCM, kVCMFields, 20109, "MDHKTVCM", vcm_map_)
TEVN_PUSH_CONVERT(MDFutureSnapshot, kFutureFields, 20110, "MDFutureSnapshot", future_snapshot_map_)
TEVN_PUSH_CONVERT(MDSnapshotDerive, kDeriveFields, 20112, "MDSnapshotDerive", snapshot_derive_map_)

#undef TEVN_PUSH_CONVERT

bool Utils::PushConvert(std::string& key, uint32_t period, KLine* record,
                        const rapidjson::Value& data) {
  // Same steps as the plain form below, from the parsed document.
  return ConvertKLine(kline_map_, key, period, record, data);
}

bool Utils::PushConvert(std::string& key, uint32_t period, KLine* record, const PlainObject& data) {
  return ConvertKLine(kline_map_, key, period, record, data);
}

// After clearing, each security's next merge starts a new entry with every field missing; the
// result is always true.
bool Utils::Release() {
  snapshot_map_.clear();
  index_snapshot_map_.clear();
  option_snapshot_map_.clear();
  hkt_snapshot_map_.clear();
  after_hourfixd_snapshot_map_.clear();
  csi_index_snapshot_map_.clear();
  cn_index_snapshot_map_.clear();
  realtime_limit_map_.clear();
  product_status_map_.clear();
  vcm_map_.clear();
  future_snapshot_map_.clear();
  kline_map_.clear();
  snapshot_derive_map_.clear();
  return true;
}

}  // namespace tevn
}  // namespace ozm
