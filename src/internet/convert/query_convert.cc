// Utils::QueryConvert: the text rows of a query answer's "data" array into
// packed records. Each row is split at ',' into views of the row text and the
// fields are read by position; nothing is copied per field.
#include <rapidjson/document.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "common/log_call.h"
#include "internet/convert/utils.h"

namespace ozm {
namespace tevn {
namespace {

constexpr int64_t kNoValue = std::numeric_limits<int64_t>::max();
constexpr size_t kMaxRowFields = 26;  // the futures row
constexpr size_t kMaxLevels = 5;      // list levels a row carries

enum class RowKind : uint8_t {
  kText,        // at most `width` bytes, the rest NUL
  kInt64,       // signed 64-bit ("stoll")
  kMarked,      // as kInt64, the no-value mark stored as 0
  kByte,        // unsigned 64-bit parse ("stoul"), low 8 bits
  kSignedByte,  // signed 32-bit parse ("stoi"), low 8 bits
  kUint32,      // unsigned 64-bit parse ("stoul"), low 32 bits
  kSigned32,    // signed 64-bit parse ("stol"), low 32 bits
  kList,        // '|' pieces into at most 5 int64 levels
  kMarkedList,  // as kList, each level with the no-value mark
  kFirstLevel,  // only piece 0, into level 1
  kExtended,    // long double ("stold"), 10 bytes of x87 format
};

struct RowField {
  RowKind kind;
  uint16_t offset;
  uint16_t width;  // bytes of the field in the record
};

#define ROW(T, f, kind) \
  RowField { RowKind::kind, static_cast<uint16_t>(offsetof(T, f)), sizeof(T::f) }

// Row position i fills the i-th entry.
const RowField kSnapshotRow[] = {
    ROW(MDSnapshot, security_code, kText),      ROW(MDSnapshot, market_type, kByte),
    ROW(MDSnapshot, orig_time, kInt64),         ROW(MDSnapshot, trading_phase_code, kText),
    ROW(MDSnapshot, pre_close_price, kInt64),   ROW(MDSnapshot, open_price, kInt64),
    ROW(MDSnapshot, high_price, kInt64),        ROW(MDSnapshot, low_price, kInt64),
    ROW(MDSnapshot, last_price, kInt64),        ROW(MDSnapshot, close_price, kInt64),
    ROW(MDSnapshot, bid_price, kList),          ROW(MDSnapshot, bid_volume, kList),
    ROW(MDSnapshot, offer_price, kList),        ROW(MDSnapshot, offer_volume, kList),
    ROW(MDSnapshot, num_trades, kInt64),        ROW(MDSnapshot, total_volume_trade, kInt64),
    ROW(MDSnapshot, total_value_trade, kInt64), ROW(MDSnapshot, IOPV, kInt64),
    ROW(MDSnapshot, high_limited, kInt64),      ROW(MDSnapshot, low_limited, kInt64),
};

const RowField kIndexRow[] = {
    ROW(MDIndexSnapshot, security_code, kText),
    ROW(MDIndexSnapshot, market_type, kByte),
    ROW(MDIndexSnapshot, orig_time, kInt64),
    ROW(MDIndexSnapshot, trading_phase_code, kText),
    ROW(MDIndexSnapshot, pre_close_index, kInt64),
    ROW(MDIndexSnapshot, open_index, kInt64),
    ROW(MDIndexSnapshot, high_index, kInt64),
    ROW(MDIndexSnapshot, low_index, kInt64),
    ROW(MDIndexSnapshot, last_index, kInt64),
    ROW(MDIndexSnapshot, close_index, kInt64),
    ROW(MDIndexSnapshot, total_volume_trade, kInt64),
    ROW(MDIndexSnapshot, total_value_trade, kInt64),
};

const RowField kOptionRow[] = {
    ROW(MDOptionSnapshot, security_code, kText),
    ROW(MDOptionSnapshot, market_type, kByte),
    ROW(MDOptionSnapshot, orig_time, kInt64),
    ROW(MDOptionSnapshot, trading_phase_code, kText),
    ROW(MDOptionSnapshot, total_long_position, kInt64),
    ROW(MDOptionSnapshot, total_volume_trade, kInt64),
    ROW(MDOptionSnapshot, total_value_trade, kInt64),
    ROW(MDOptionSnapshot, pre_settle_price, kInt64),
    ROW(MDOptionSnapshot, pre_close_price, kInt64),
    ROW(MDOptionSnapshot, open_price, kInt64),
    ROW(MDOptionSnapshot, auction_price, kInt64),
    ROW(MDOptionSnapshot, auction_volume, kInt64),
    ROW(MDOptionSnapshot, high_price, kInt64),
    ROW(MDOptionSnapshot, low_price, kInt64),
    ROW(MDOptionSnapshot, last_price, kInt64),
    ROW(MDOptionSnapshot, close_price, kInt64),
    ROW(MDOptionSnapshot, high_limited, kInt64),
    ROW(MDOptionSnapshot, low_limited, kInt64),
    ROW(MDOptionSnapshot, bid_price, kList),
    ROW(MDOptionSnapshot, bid_volume, kList),
    ROW(MDOptionSnapshot, offer_price, kList),
    ROW(MDOptionSnapshot, offer_volume, kList),
    ROW(MDOptionSnapshot, settle_price, kInt64),
};

const RowField kHKTRow[] = {
    ROW(MDHKTSnapshot, security_code, kText),       ROW(MDHKTSnapshot, market_type, kByte),
    ROW(MDHKTSnapshot, orig_time, kInt64),          ROW(MDHKTSnapshot, trading_phase_code, kText),
    ROW(MDHKTSnapshot, total_volume_trade, kInt64), ROW(MDHKTSnapshot, total_value_trade, kInt64),
    ROW(MDHKTSnapshot, pre_close_price, kInt64),    ROW(MDHKTSnapshot, nominal_price, kInt64),
    ROW(MDHKTSnapshot, high_price, kInt64),         ROW(MDHKTSnapshot, low_price, kInt64),
    ROW(MDHKTSnapshot, last_price, kInt64),         ROW(MDHKTSnapshot, bid_price, kFirstLevel),
    ROW(MDHKTSnapshot, bid_volume, kFirstLevel),    ROW(MDHKTSnapshot, offer_price, kFirstLevel),
    ROW(MDHKTSnapshot, offer_volume, kFirstLevel),
};

const RowField kFutureRow[] = {
    ROW(MDFutureSnapshot, security_code, kText),
    ROW(MDFutureSnapshot, market_type, kSignedByte),
    ROW(MDFutureSnapshot, action_day, kSigned32),
    ROW(MDFutureSnapshot, orig_time, kInt64),
    ROW(MDFutureSnapshot, last_price, kInt64),
    ROW(MDFutureSnapshot, pre_settle_price, kMarked),
    ROW(MDFutureSnapshot, pre_close_price, kMarked),
    ROW(MDFutureSnapshot, pre_open_interest, kInt64),
    ROW(MDFutureSnapshot, open_price, kMarked),
    ROW(MDFutureSnapshot, high_price, kMarked),
    ROW(MDFutureSnapshot, low_price, kMarked),
    ROW(MDFutureSnapshot, total_volume_trade, kInt64),
    ROW(MDFutureSnapshot, total_value_trade, kInt64),
    ROW(MDFutureSnapshot, open_interest, kInt64),
    ROW(MDFutureSnapshot, close_price, kMarked),
    ROW(MDFutureSnapshot, settle_price, kMarked),
    ROW(MDFutureSnapshot, high_limited, kMarked),
    ROW(MDFutureSnapshot, low_limited, kMarked),
    ROW(MDFutureSnapshot, pre_delta, kMarked),
    ROW(MDFutureSnapshot, curr_delta, kMarked),
    ROW(MDFutureSnapshot, bid_price, kMarkedList),
    ROW(MDFutureSnapshot, bid_volume, kList),
    ROW(MDFutureSnapshot, offer_price, kMarkedList),
    ROW(MDFutureSnapshot, offer_volume, kList),
    ROW(MDFutureSnapshot, average_price, kInt64),
    ROW(MDFutureSnapshot, trading_day, kSigned32),
};

const RowField kExFactorRow[] = {
    ROW(MDExFactorTable, inner_code, kText),     ROW(MDExFactorTable, security_code, kText),
    ROW(MDExFactorTable, ex_date, kUint32),      ROW(MDExFactorTable, ex_factor, kExtended),
    ROW(MDExFactorTable, cum_factor, kExtended),
};

#undef ROW

constexpr size_t kKLineFields = 9;

// How a record type names itself in its failure line.
struct RecordLog {
  uint32_t code;
  const char* text;
};
constexpr RecordLog kKLineLog{20114, "KLine error msg <{1}>"};
constexpr RecordLog kSnapshotLog{20115, "MDSnapshot error msg <{1}>"};
constexpr RecordLog kIndexLog{20116, "MDIndexSnapshot error msg <{1}>"};
constexpr RecordLog kOptionLog{20117, "MDOptionSnapshot error msg <{1}>"};
constexpr RecordLog kHKTLog{20118, "MDHKTSnapshot error msg <{1}>"};
constexpr RecordLog kFutureLog{20119, "MDFutureSnapshot error msg <{1}>"};
constexpr RecordLog kExFactorLog{20120, "MDExFactorTable error msg <{1}>"};

void LogFailure(const RecordLog& log, const std::string& reason) {
  OZM_LOG_FOR(Utils::_module_name, wug::log::kError, log.code, "QueryConvert", log.text, reason);
}

// The fields of one row, as views into the row text.
struct RowFields {
  std::array<std::string_view, kMaxRowFields> field;
  size_t count = 0;  // fields in the row, also beyond the array
};

// Splits `row` at every ','; adjacent separators give an empty field and the
// empty row is one empty field. Only the first `needed` fields are kept.
void SplitRow(std::string_view row, size_t needed, RowFields& out) {
  // Fields are short: a plain scan beats a library search per field.
  out.count = 0;
  const char* start = row.data();
  const char* const end = start + row.size();
  for (const char* p = start; p != end; ++p) {
    if (*p != ',') continue;
    if (out.count < needed) out.field[out.count] = std::string_view(start, p - start);
    ++out.count;
    start = p + 1;
  }
  if (out.count < needed) out.field[out.count] = std::string_view(start, end - start);
  ++out.count;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Integer parse as the C library's strto* family reads base 10: leading
// blanks, an optional sign, digits, anything after the digits ignored.
// `magnitude` is the value without its sign; false when no digit starts the
// text or the magnitude passes 64 bits.
bool ParseDigits(std::string_view text, bool& negative, uint64_t& magnitude) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end && IsBlank(*p)) ++p;
  negative = false;
  if (p != end && (*p == '+' || *p == '-')) {
    negative = *p == '-';
    ++p;
  }
  if (p == end || static_cast<unsigned char>(*p - '0') > 9) return false;
  // Up to 19 digits cannot pass 64 bits; only longer texts are checked.
  const char* const fast_end = end - p > 19 ? p + 19 : end;
  uint64_t value = 0;
  unsigned char digit;
  while (p != fast_end && (digit = static_cast<unsigned char>(*p - '0')) <= 9) {
    value = value * 10 + digit;
    ++p;
  }
  while (p != end && (digit = static_cast<unsigned char>(*p - '0')) <= 9) {
    if (__builtin_mul_overflow(value, uint64_t{10}, &value) ||
        __builtin_add_overflow(value, uint64_t{digit}, &value)) {
      return false;
    }
    ++p;
  }
  magnitude = value;
  return true;
}

// stoll: the empty text gives 0.
bool ToInt64(std::string_view text, int64_t& value) {
  if (text.empty()) {
    value = 0;
    return true;
  }
  bool negative = false;
  uint64_t magnitude = 0;
  if (!ParseDigits(text, negative, magnitude)) return false;
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (negative) {
    if (magnitude > kMax + 1) return false;
    value = magnitude == kMax + 1 ? std::numeric_limits<int64_t>::min()
                                  : -static_cast<int64_t>(magnitude);
  } else {
    if (magnitude > kMax) return false;
    value = static_cast<int64_t>(magnitude);
  }
  return true;
}

// stoul: a minus sign negates in unsigned arithmetic, as strtoul does.
bool ToUint64(std::string_view text, uint64_t& value) {
  if (text.empty()) {
    value = 0;
    return true;
  }
  bool negative = false;
  uint64_t magnitude = 0;
  if (!ParseDigits(text, negative, magnitude)) return false;
  value = negative ? uint64_t{0} - magnitude : magnitude;
  return true;
}

// stold: strtold needs a NUL-terminated text, so the field is copied into a
// stack buffer first (a longer field than the buffer is copied to the heap).
bool ToExtended(std::string_view text, long double& value) {
  if (text.empty()) {
    value = 0;
    return true;
  }
  char small[64];
  std::string large;
  const char* begin;
  if (text.size() < sizeof(small)) {
    std::memcpy(small, text.data(), text.size());
    small[text.size()] = '\0';
    begin = small;
  } else {
    large.assign(text.data(), text.size());
    begin = large.c_str();
  }
  char* end = nullptr;
  errno = 0;
  value = std::strtold(begin, &end);
  return end != begin && errno != ERANGE;
}

void Store(uint8_t* record, const RowField& f, const void* value, size_t bytes) {
  std::memcpy(record + f.offset, value, bytes);
}

// Fills one list field: pieces split at '|', piece i into level i for i below
// min(pieces, limit). Returns the failing parse's name, or null.
const char* FillList(uint8_t* record, const RowField& f, std::string_view text, size_t limit,
                     bool marked) {
  const char* start = text.data();
  const char* const end = start + text.size();
  for (size_t level = 0; level < limit; ++level) {
    const char* bar = start;
    while (bar != end && *bar != '|') ++bar;
    int64_t value = 0;
    if (!ToInt64(std::string_view(start, bar - start), value)) return "stoll";
    if (marked && value == kNoValue) value = 0;
    std::memcpy(record + f.offset + level * sizeof(int64_t), &value, sizeof(value));
    if (bar == end) break;
    start = bar + 1;
  }
  return nullptr;
}

// Converts one field text into the record. Returns the failing parse's name,
// or null when the field was written.
const char* FillField(uint8_t* record, const RowField& f, std::string_view text) {
  switch (f.kind) {
    case RowKind::kText:
      Store(record, f, text.data(), std::min<size_t>(text.size(), f.width));
      return nullptr;
    case RowKind::kInt64:
    case RowKind::kMarked: {
      int64_t value = 0;
      if (!ToInt64(text, value)) return "stoll";
      if (f.kind == RowKind::kMarked && value == kNoValue) value = 0;
      Store(record, f, &value, sizeof(value));
      return nullptr;
    }
    case RowKind::kByte:
    case RowKind::kUint32: {
      uint64_t value = 0;
      if (!ToUint64(text, value)) return "stoul";
      if (f.kind == RowKind::kByte) {
        const uint8_t low = static_cast<uint8_t>(value);
        Store(record, f, &low, sizeof(low));
      } else {
        const uint32_t low = static_cast<uint32_t>(value);
        Store(record, f, &low, sizeof(low));
      }
      return nullptr;
    }
    case RowKind::kSignedByte: {
      int64_t value = 0;
      if (!ToInt64(text, value) || value < std::numeric_limits<int32_t>::min() ||
          value > std::numeric_limits<int32_t>::max()) {
        return "stoi";
      }
      const uint8_t low = static_cast<uint8_t>(value);
      Store(record, f, &low, sizeof(low));
      return nullptr;
    }
    case RowKind::kSigned32: {
      int64_t value = 0;
      if (!ToInt64(text, value)) return "stol";
      const uint32_t low = static_cast<uint32_t>(value);
      Store(record, f, &low, sizeof(low));
      return nullptr;
    }
    case RowKind::kList:
    case RowKind::kMarkedList:
      return FillList(record, f, text, std::min<size_t>(kMaxLevels, f.width / sizeof(int64_t)),
                      f.kind == RowKind::kMarkedList);
    case RowKind::kFirstLevel:
      return FillList(record, f, text, 1, false);
    case RowKind::kExtended: {
      long double value = 0;
      if (!ToExtended(text, value)) return "stold";
      // The x87 format is the first 10 bytes; the other 6 stay zero.
      Store(record, f, &value, 10);
      return nullptr;
    }
  }
  return nullptr;
}

// A non-string element reads as the empty row.
std::string_view RowText(const rapidjson::Value& element) {
  if (!element.IsString()) return std::string_view();
  return std::string_view(element.GetString(), element.GetStringLength());
}

std::string ShortRowText(size_t have, size_t need) {
  return "row has " + std::to_string(have) + " fields, need " + std::to_string(need);
}

template <size_t N>
bool ConvertRows(uint8_t* block, size_t record_size, const rapidjson::Value& data,
                 const RowField (&layout)[N], const RecordLog& log) {
  static_assert(N <= kMaxRowFields, "row layout wider than the split keeps");
  if (!data.IsArray()) {
    LogFailure(log, "data is not an array");
    return false;
  }
  RowFields fields;
  uint8_t* record = block;
  for (const rapidjson::Value& element : data.GetArray()) {
    SplitRow(RowText(element), N, fields);
    if (fields.count < N) {
      LogFailure(log, ShortRowText(fields.count, N));
      return false;
    }
    for (size_t i = 0; i < N; ++i) {
      if (const char* failed = FillField(record, layout[i], fields.field[i])) {
        LogFailure(log, failed);
        return false;
      }
    }
    record += record_size;
  }
  return true;
}

// Drops the last `n` characters; a shorter text stays whole.
std::string_view CutTail(std::string_view text, size_t n) {
  return text.size() > n ? text.substr(0, text.size() - n) : text;
}

bool IsLongPeriod(uint32_t period) { return period >= 10101 && period <= 10104; }

}  // namespace

bool Utils::QueryConvert(MDSnapshot* records, const rapidjson::Value& data) {
  return ConvertRows(reinterpret_cast<uint8_t*>(records), sizeof(MDSnapshot), data, kSnapshotRow,
                     kSnapshotLog);
}

bool Utils::QueryConvert(MDIndexSnapshot* records, const rapidjson::Value& data) {
  return ConvertRows(reinterpret_cast<uint8_t*>(records), sizeof(MDIndexSnapshot), data, kIndexRow,
                     kIndexLog);
}

bool Utils::QueryConvert(MDOptionSnapshot* records, const rapidjson::Value& data) {
  return ConvertRows(reinterpret_cast<uint8_t*>(records), sizeof(MDOptionSnapshot), data,
                     kOptionRow, kOptionLog);
}

bool Utils::QueryConvert(MDHKTSnapshot* records, const rapidjson::Value& data) {
  return ConvertRows(reinterpret_cast<uint8_t*>(records), sizeof(MDHKTSnapshot), data, kHKTRow,
                     kHKTLog);
}

bool Utils::QueryConvert(MDFutureSnapshot* records, const rapidjson::Value& data) {
  return ConvertRows(reinterpret_cast<uint8_t*>(records), sizeof(MDFutureSnapshot), data,
                     kFutureRow, kFutureLog);
}

bool Utils::QueryConvert(MDExFactorTable* records, const rapidjson::Value& data) {
  return ConvertRows(reinterpret_cast<uint8_t*>(records), sizeof(MDExFactorTable), data,
                     kExFactorRow, kExFactorLog);
}

bool Utils::QueryConvert(KLine* records, const rapidjson::Value& data, uint32_t period,
                         uint16_t auto_complete, uint32_t& count) {
  if (!data.IsArray()) {
    LogFailure(kKLineLog, "data is not an array");
    return false;
  }
  RowFields fields;
  for (const rapidjson::Value& element : data.GetArray()) {
    SplitRow(RowText(element), kKLineFields, fields);
    if (fields.count < kKLineFields) {
      LogFailure(kKLineLog, ShortRowText(fields.count, kKLineFields));
      return false;
    }
    const std::string_view* f = fields.field.data();
    if (auto_complete == 0) {
      int64_t volume = 0;
      if (!ToInt64(f[7], volume)) {
        LogFailure(kKLineLog, "stoll");
        return false;
      }
      if (volume == 0) continue;
    }
    KLine& k = records[count];
    const size_t code_bytes = std::min(f[0].size(), sizeof(k.security_code));
    std::memcpy(k.security_code, f[0].data(), code_bytes);
    uint64_t market = 0;
    if (!ToUint64(f[1], market)) {
      LogFailure(kKLineLog, "stoul");
      return false;
    }
    k.market_type = static_cast<uint8_t>(market);
    k.period_type = static_cast<uint16_t>(period);
    k.orig_time = 0;
    int64_t values[5] = {};
    for (size_t i = 0; i < 5; ++i) {
      if (!ToInt64(f[2 + i], values[i])) {
        LogFailure(kKLineLog, "stoll");
        return false;
      }
    }
    k.kline_time = values[0];
    k.open_price = values[1];
    k.high_price = values[2];
    k.low_price = values[3];
    k.close_price = values[4];
    int64_t volume = 0;
    int64_t value = 0;
    const bool long_period = IsLongPeriod(period);
    if (!ToInt64(long_period ? CutTail(f[7], 2) : f[7], volume) ||
        !ToInt64(long_period ? CutTail(f[8], 5) : f[8], value)) {
      LogFailure(kKLineLog, "stoll");
      return false;
    }
    k.volume_trade = long_period ? volume : volume / 100;
    k.value_trade = long_period ? value : value / 100000;
    ++count;
  }
  return true;
}

}  // namespace tevn
}  // namespace ozm
