// Utils::PushConvert: pushed JSON objects, whole or delta, merged into the
// per-security caches and read back as whole packed records.
#include <rapidjson/document.h>

#include <cstddef>
#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <string_view>

#include "common/log_call.h"
#include "internet/convert/number_text.h"
#include "internet/convert/utils.h"

namespace ozm {
namespace tevn {
namespace {

constexpr int64_t kNoValue = std::numeric_limits<int64_t>::max();

enum class FieldKind : uint8_t {
  kNumber,        // low `width` bytes of the cached integer
  kMarkedNumber,  // as kNumber, the no-value mark written as 0
  kText,          // at most `width` bytes, NUL-padded
  kList,          // '|'-separated levels of int64
  kMarkedList,    // as kList, the no-value mark written as 0
};

struct FieldSpec {
  uint8_t number;  // member name as a number
  FieldKind kind;
  uint16_t offset;
  uint16_t width;  // bytes
};

#define TEVN_FIELD(T, n, f, kind) \
  FieldSpec { n, FieldKind::kind, static_cast<uint16_t>(offsetof(T, f)), sizeof(T::f) }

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
  uint32_t log_code;
  const char* name;
};

template <size_t N>
constexpr RecordKind Kind(const FieldSpec (&fields)[N], uint32_t code, const char* name) {
  return RecordKind{fields, N, code, name};
}

void LogFailure(const RecordKind& kind, const std::string& reason) {
  namespace internal = ::ozm::common::log_call_internal;
  const internal::LogTarget target = internal::CheckLevel(wug::log::kError);
  if (!target.enabled) return;
  internal::Emit(
      target, wug::log::kError, kind.log_code, Utils::_module_name, "PushConvert", __LINE__,
      [] { return wug::log::_FormatLog("PushConvert"); },
      [&] { return wug::log::_FormatLog(std::string(kind.name) + " error msg <{1}>", reason); });
}

// Step A. `scale9` / `scale10` divide the members "9" and "10" (K-lines),
// which must then be integers; 0 leaves them as they come.
bool Merge(PushCacheEntry& entry, const rapidjson::Value& data, int64_t scale9, int64_t scale10,
           std::string* reason) {
  if (!data.IsObject()) {
    *reason = "data is not an object";
    return false;
  }
  for (auto member = data.MemberBegin(); member != data.MemberEnd(); ++member) {
    const char* name = member->name.GetString();
    const size_t length = member->name.GetStringLength();
    const rapidjson::Value& value = member->value;
    int64_t scale = 0;
    if (length == 1 && name[0] == '9') scale = scale9;
    if (length == 2 && name[0] == '1' && name[1] == '0') scale = scale10;
    if (value.IsInt64()) {
      const int64_t number = value.GetInt64();
      entry.Slot(name, length).SetInteger(scale != 0 ? number / scale : number);
    } else if (value.IsString() && scale == 0) {
      entry.Slot(name, length).SetText(value.GetString(), value.GetStringLength());
    } else {
      *reason = "member <" + std::string(name, length) + "> is " +
                (scale != 0 ? "not an integer" : "neither an integer nor a text");
      return false;
    }
  }
  return true;
}

// Splits the field's text at every '|' and converts up to `max_levels`
// pieces, once per change of the text.
void ParseLevels(CachedField& field, size_t max_levels) {
  field.levels.clear();
  field.levels_error.clear();
  field.levels_parsed = true;
  const std::string& text = field.text;
  size_t begin = 0;
  while (field.levels.size() < max_levels) {
    size_t end = text.find('|', begin);
    if (end == std::string::npos) end = text.size();
    // As StringToInt64, read from a view of the text (no copy per piece).
    int64_t value = 0;
    const std::string_view piece(text.data() + begin, end - begin);
    if (!piece.empty() && ParseInt64(piece, &value) != ParseResult::kOk) {
      field.levels_error = "stoll";
      field.levels.clear();
      return;
    }
    field.levels.push_back(value);
    if (end == text.size()) return;
    begin = end + 1;
  }
}

// Step B to D: every field from the entry into `record`.
bool Fill(PushCacheEntry& entry, const RecordKind& kind, char* record, std::string* reason) {
  for (size_t i = 0; i < kind.field_count; ++i) {
    const FieldSpec& spec = kind.fields[i];
    CachedField* field = entry.MutableField(spec.number);
    if (field == nullptr) {
      *reason = "field <" + std::to_string(spec.number) + "> missing";
      return false;
    }
    char* out = record + spec.offset;
    switch (spec.kind) {
      case FieldKind::kNumber:
      case FieldKind::kMarkedNumber: {
        if (field->kind != CachedField::Kind::kInteger) {
          *reason = "field <" + std::to_string(spec.number) + "> is not a number";
          return false;
        }
        int64_t value = field->integer;
        if (spec.kind == FieldKind::kMarkedNumber && value == kNoValue) value = 0;
        // Little-endian: the first `width` bytes are the low ones.
        std::memcpy(out, &value, spec.width);
        break;
      }
      case FieldKind::kText: {
        if (field->kind != CachedField::Kind::kText) {
          *reason = "field <" + std::to_string(spec.number) + "> is not a text";
          return false;
        }
        const size_t length = std::min<size_t>(field->text.size(), spec.width);
        std::memcpy(out, field->text.data(), length);
        std::memset(out + length, 0, spec.width - length);
        break;
      }
      case FieldKind::kList:
      case FieldKind::kMarkedList: {
        if (field->kind != CachedField::Kind::kText) {
          *reason = "field <" + std::to_string(spec.number) + "> is not a list";
          return false;
        }
        const size_t max_levels = spec.width / sizeof(int64_t);
        if (!field->levels_parsed) ParseLevels(*field, max_levels);
        if (!field->levels_error.empty()) {
          *reason = "field <" + std::to_string(spec.number) + "> " + field->levels_error;
          return false;
        }
        // Levels beyond the pieces sent stay 0.
        std::memset(out, 0, spec.width);
        for (size_t level = 0; level < field->levels.size() && level < max_levels; ++level) {
          int64_t value = field->levels[level];
          if (spec.kind == FieldKind::kMarkedList && value == kNoValue) value = 0;
          std::memcpy(out + level * sizeof(int64_t), &value, sizeof(value));
        }
        break;
      }
    }
  }
  return true;
}

bool Convert(PushCache& cache, const std::string& key, const RecordKind& kind, void* record,
             const rapidjson::Value& data) {
  std::string reason;
  try {
    PushCacheEntry& entry = cache[key];
    if (Merge(entry, data, 0, 0, &reason) &&
        Fill(entry, kind, static_cast<char*>(record), &reason)) {
      return true;
    }
  } catch (const std::exception& e) {
    reason = e.what();
  }
  LogFailure(kind, reason);
  return false;
}

}  // namespace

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

bool Utils::PushConvert(std::string& key, MDSnapshot* record, const rapidjson::Value& data) {
  static constexpr RecordKind kKind = Kind(kSnapshotFields, 20100, "MDSnapshot");
  return Convert(snapshot_map_, key, kKind, record, data);
}

bool Utils::PushConvert(std::string& key, MDIndexSnapshot* record, const rapidjson::Value& data) {
  static constexpr RecordKind kKind = Kind(kIndexFields, 20101, "MDIndexSnapshot");
  return Convert(index_snapshot_map_, key, kKind, record, data);
}

bool Utils::PushConvert(std::string& key, MDOptionSnapshot* record, const rapidjson::Value& data) {
  static constexpr RecordKind kKind = Kind(kOptionFields, 20102, "MDOptionSnapshot");
  return Convert(option_snapshot_map_, key, kKind, record, data);
}

bool Utils::PushConvert(std::string& key, MDHKTSnapshot* record, const rapidjson::Value& data) {
  static constexpr RecordKind kKind = Kind(kHKTFields, 20103, "MDHKTSnapshot");
  return Convert(hkt_snapshot_map_, key, kKind, record, data);
}

bool Utils::PushConvert(std::string& key, MDAfterHourFixedPriceSnapshot* record,
                        const rapidjson::Value& data) {
  static constexpr RecordKind kKind =
      Kind(kAfterHourFields, 20104, "MDAfterHourFixedPriceSnapshot");
  return Convert(after_hourfixd_snapshot_map_, key, kKind, record, data);
}

bool Utils::PushConvert(std::string& key, MDCSIIndexSnapshot* record,
                        const rapidjson::Value& data) {
  static constexpr RecordKind kKind = Kind(kCSIIndexFields, 20105, "MDCSIIndexSnapshot");
  return Convert(csi_index_snapshot_map_, key, kKind, record, data);
}

bool Utils::PushConvert(std::string& key, MDCnIndexSnapshot* record, const rapidjson::Value& data) {
  static constexpr RecordKind kKind = Kind(kCnIndexFields, 20106, "MDCnIndexSnapshot");
  return Convert(cn_index_snapshot_map_, key, kKind, record, data);
}

bool Utils::PushConvert(std::string& key, MDHKTRealtimeLimit* record,
                        const rapidjson::Value& data) {
  static constexpr RecordKind kKind = Kind(kRealtimeLimitFields, 20107, "MDHKTRealtimeLimit");
  return Convert(realtime_limit_map_, key, kKind, record, data);
}

bool Utils::PushConvert(std::string& key, MDHKTProductStatus* record,
                        const rapidjson::Value& data) {
  static constexpr RecordKind kKind = Kind(kProductStatusFields, 20108, "MDHKTProductStatus");
  return Convert(product_status_map_, key, kKind, record, data);
}

bool Utils::PushConvert(std::string& key, MDHKTVCM* record, const rapidjson::Value& data) {
  static constexpr RecordKind kKind = Kind(kVCMFields, 20109, "MDHKTVCM");
  return Convert(vcm_map_, key, kKind, record, data);
}

bool Utils::PushConvert(std::string& key, MDFutureSnapshot* record, const rapidjson::Value& data) {
  static constexpr RecordKind kKind = Kind(kFutureFields, 20110, "MDFutureSnapshot");
  return Convert(future_snapshot_map_, key, kKind, record, data);
}

bool Utils::PushConvert(std::string& key, uint32_t period, KLine* record,
                        const rapidjson::Value& data) {
  static constexpr RecordKind kKind = Kind(kKLineFields, 20111, "KLine");
  const uint16_t period_type = static_cast<uint16_t>(period);
  std::memcpy(reinterpret_cast<char*>(record) + offsetof(KLine, period_type), &period_type,
              sizeof(period_type));
  std::string reason;
  try {
    PushCacheEntry& entry = kline_map_[period][key];
    if (Merge(entry, data, 100, 100000, &reason) &&
        Fill(entry, kKind, reinterpret_cast<char*>(record), &reason)) {
      return true;
    }
  } catch (const std::exception& e) {
    reason = e.what();
  }
  namespace internal = ::ozm::common::log_call_internal;
  const internal::LogTarget target = internal::CheckLevel(wug::log::kError);
  if (target.enabled) {
    internal::Emit(
        target, wug::log::kError, kKind.log_code, _module_name, "PushConvert", __LINE__,
        [] { return wug::log::_FormatLog("PushConvert"); },
        [&] { return wug::log::_FormatLog("KLine <{1}> error msg <{2}>", period, reason); });
  }
  return false;
}

bool Utils::PushConvert(std::string& key, MDSnapshotDerive* record, const rapidjson::Value& data) {
  static constexpr RecordKind kKind = Kind(kDeriveFields, 20112, "MDSnapshotDerive");
  return Convert(snapshot_derive_map_, key, kKind, record, data);
}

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
