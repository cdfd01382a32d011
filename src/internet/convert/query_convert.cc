// Utils::QueryConvert: the text rows of a query answer pack into packed
// records, fields found by position, split as views of the row.
#include <rapidjson/document.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "common/log_call.h"
#include "internet/convert/number_text.h"
#include "internet/convert/plain_rows.h"
#include "internet/convert/utils.h"

namespace ozm {
namespace tevn {
namespace {

constexpr int64_t kNoValue = std::numeric_limits<int64_t>::max();
constexpr size_t kRowLevels = 5;

enum class RowKind : uint8_t {
  kText,        // at most `width` bytes, NUL-padded
  kInt64,       // stoll
  kInt64Mark,   // stoll, the no-value mark written as 0
  kByte,        // stoul, low 8 bits
  kByteSigned,  // stoi, low 8 bits
  kUInt32,      // stoul, low 32 bits
  kInt32Wide,   // stol, low 32 bits
  kExtFloat,    // stold into a 16-byte slot
  kList,        // '|' pieces, at most 5 levels, stoll
  kListMark,    // as kList, the no-value mark written as 0
  kFirstLevel,  // only the first piece, into level 1
};

struct RowField {
  RowKind kind;
  uint16_t offset;
  uint16_t width;
};

#define ROW(T, f, kind) \
  RowField { RowKind::kind, static_cast<uint16_t>(offsetof(T, f)), sizeof(T::f) }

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
    ROW(MDFutureSnapshot, market_type, kByteSigned),
    ROW(MDFutureSnapshot, action_day, kInt32Wide),
    ROW(MDFutureSnapshot, orig_time, kInt64),
    ROW(MDFutureSnapshot, last_price, kInt64),
    ROW(MDFutureSnapshot, pre_settle_price, kInt64Mark),
    ROW(MDFutureSnapshot, pre_close_price, kInt64Mark),
    ROW(MDFutureSnapshot, pre_open_interest, kInt64),
    ROW(MDFutureSnapshot, open_price, kInt64Mark),
    ROW(MDFutureSnapshot, high_price, kInt64Mark),
    ROW(MDFutureSnapshot, low_price, kInt64Mark),
    ROW(MDFutureSnapshot, total_volume_trade, kInt64),
    ROW(MDFutureSnapshot, total_value_trade, kInt64),
    ROW(MDFutureSnapshot, open_interest, kInt64),
    ROW(MDFutureSnapshot, close_price, kInt64Mark),
    ROW(MDFutureSnapshot, settle_price, kInt64Mark),
    ROW(MDFutureSnapshot, high_limited, kInt64Mark),
    ROW(MDFutureSnapshot, low_limited, kInt64Mark),
    ROW(MDFutureSnapshot, pre_delta, kInt64Mark),
    ROW(MDFutureSnapshot, curr_delta, kInt64Mark),
    ROW(MDFutureSnapshot, bid_price, kListMark),
    ROW(MDFutureSnapshot, bid_volume, kList),
    ROW(MDFutureSnapshot, offer_price, kListMark),
    ROW(MDFutureSnapshot, offer_volume, kList),
    ROW(MDFutureSnapshot, average_price, kInt64),
    ROW(MDFutureSnapshot, trading_day, kInt32Wide),
};

const RowField kExFactorRow[] = {
    ROW(MDExFactorTable, inner_code, kText),     ROW(MDExFactorTable, security_code, kText),
    ROW(MDExFactorTable, ex_date, kUInt32),      ROW(MDExFactorTable, ex_factor, kExtFloat),
    ROW(MDExFactorTable, cum_factor, kExtFloat),
};

// Volume (7) and value (8) are scaled by the caller's rule.
const RowField kKLineRow[] = {
    ROW(KLine, security_code, kText), ROW(KLine, market_type, kByte),
    ROW(KLine, kline_time, kInt64),   ROW(KLine, open_price, kInt64),
    ROW(KLine, high_price, kInt64),   ROW(KLine, low_price, kInt64),
    ROW(KLine, close_price, kInt64),
};
constexpr size_t kKLineRowFields = 9;

#undef ROW

// The first ',' in [p, end), or end; 8 bytes at a time while 8 remain.
const char* FindComma(const char* p, const char* end) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  while (end - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, sizeof(word));
    const uint64_t x = word ^ (',' * kOnes);
    // The lowest flagged byte is the first ',' (later flags may be false).
    const uint64_t found = (x - kOnes) & ~x & (0x80 * kOnes);
    if (found != 0) return p + (__builtin_ctzll(found) >> 3);
    p += 8;
  }
  while (p < end && *p != ',') ++p;
  return p;
}

// Splits at ',' into at most N fields (adjacent separators give an empty
// field; the N-th ends at the next ','); returns the number stored, which
// is the row's whole count when it is below N. One pass, no allocation.
template <size_t N>
size_t SplitRow(std::string_view row, std::array<std::string_view, N>* fields) {
  const char* p = row.data();
  const char* const end = p + row.size();
  size_t n = 0;
  for (;;) {
    const char* const start = p;
    p = FindComma(p, end);
    (*fields)[n++] = std::string_view(start, static_cast<size_t>(p - start));
    if (p == end || n == N) return n;
    ++p;
  }
}

std::string_view RowText(const rapidjson::Value& element) {
  if (!element.IsString()) return std::string_view();
  return std::string_view(element.GetString(), element.GetStringLength());
}

void Store64(char* out, int64_t value) { std::memcpy(out, &value, sizeof(value)); }

// One field; on failure `reason` names the standard conversion. `readable`
// is the end of the row holding `text` (the number readers may load up to it).
// Inlined into each layout's unrolled loop, so the kind of every field is
// known where it is written and the switch disappears.
__attribute__((always_inline)) inline bool WriteField(const RowField& spec, std::string_view text,
                                                      const char* readable, char* record,
                                                      const char** reason) {
  char* out = record + spec.offset;
  switch (spec.kind) {
    case RowKind::kText: {
      const size_t length = std::min<size_t>(text.size(), spec.width);
      std::memcpy(out, text.data(), length);
      std::memset(out + length, 0, spec.width - length);
      return true;
    }
    case RowKind::kInt64:
    case RowKind::kInt64Mark: {
      int64_t value = 0;
      if (!text.empty() && ParseInt64(text, &value, readable) != ParseResult::kOk) {
        *reason = "stoll";
        return false;
      }
      if (spec.kind == RowKind::kInt64Mark && value == kNoValue) value = 0;
      Store64(out, value);
      return true;
    }
    case RowKind::kByte:
    case RowKind::kUInt32: {
      uint64_t value = 0;
      if (!text.empty() && ParseUInt64(text, &value, readable) != ParseResult::kOk) {
        *reason = "stoul";
        return false;
      }
      std::memcpy(out, &value, spec.width);  // the low bytes
      return true;
    }
    case RowKind::kByteSigned: {
      int32_t value = 0;
      if (!text.empty() && ParseInt32(text, &value, readable) != ParseResult::kOk) {
        *reason = "stoi";
        return false;
      }
      std::memcpy(out, &value, spec.width);
      return true;
    }
    case RowKind::kInt32Wide: {
      int64_t value = 0;
      if (!text.empty() && ParseInt64(text, &value, readable) != ParseResult::kOk) {
        *reason = "stol";
        return false;
      }
      std::memcpy(out, &value, spec.width);
      return true;
    }
    case RowKind::kExtFloat: {
      long double value = 0;
      if (!text.empty() && ParseLongDouble(text, &value) != ParseResult::kOk) {
        *reason = "stold";
        return false;
      }
      // The x87 value takes the first 10 bytes; the 6 behind stay zero
      // rather than whatever the register spill leaves there.
      unsigned char slot[16] = {};
      std::memcpy(slot, &value, 10);
      std::memcpy(out, slot, sizeof(slot));
      return true;
    }
    case RowKind::kList:
    case RowKind::kListMark:
    case RowKind::kFirstLevel: {
      const size_t levels = spec.kind == RowKind::kFirstLevel ? 1 : kRowLevels;
      size_t begin = 0;
      for (size_t level = 0; level < levels; ++level) {
        int64_t value = 0;
        size_t end = 0;
        bool last = false;
        // The common piece, up to 18 digits ended by '|' or the text, is
        // read in place; any other goes to the full reader.
        uint64_t digits = 0;
        const size_t run = begin < text.size() ? number_text_internal::ReadDigitRun(
                                                     text.data() + begin, text.data() + text.size(),
                                                     readable, 18, &digits)
                                               : 0;
        if (run != 0 && (begin + run == text.size() || text[begin + run] == '|')) {
          value = static_cast<int64_t>(digits);
          end = begin + run;
          last = end == text.size();
        } else {
          end = text.find('|', begin);
          last = end == std::string_view::npos;
          if (last) end = text.size();
          const std::string_view piece = text.substr(begin, end - begin);
          if (!piece.empty() && ParseInt64(piece, &value, readable) != ParseResult::kOk) {
            *reason = "stoll";
            return false;
          }
        }
        if (spec.kind == RowKind::kListMark && value == kNoValue) value = 0;
        Store64(out + level * sizeof(int64_t), value);
        if (last) break;
        begin = end + 1;
      }
      return true;
    }
  }
  return true;
}

void LogFailure(uint32_t code, const char* record_name, const std::string& reason) {
  namespace internal = ::ozm::common::log_call_internal;
  const internal::LogTarget target = internal::CheckLevel(wug::log::kError);
  if (!target.enabled) return;
  internal::Emit(
      target, wug::log::kError, code, Utils::_module_name, "QueryConvert", __LINE__,
      [] { return wug::log::_FormatLog("QueryConvert"); },
      [&] { return wug::log::_FormatLog(std::string(record_name) + " error msg <{1}>", reason); });
}

std::string ShortRow(size_t have, size_t need) {
  return "row has " + std::to_string(have) + " fields, need " + std::to_string(need);
}

// One row by its split fields; false after its error line: a short row,
// or the first field that does not parse.
template <size_t N>
bool SplitRowFields(std::string_view row, const char* readable, const RowField (&layout)[N],
                    char* record, uint32_t code, const char* name) {
  std::array<std::string_view, N> fields;
  const size_t count = SplitRow(row, &fields);
  if (count < N) {
    LogFailure(code, name, ShortRow(count, N));
    return false;
  }
  for (size_t f = 0; f < N; ++f) {
    const char* reason = nullptr;
    if (!WriteField(layout[f], fields[f], readable, record, &reason)) {
      LogFailure(code, name, reason);
      return false;
    }
  }
  return true;
}

// Reads a field's digits from `p` on, stopping at the first byte that is
// not one: the row's characters are always followed by such a byte (the
// closing quote in the answer text, the terminating NUL in the tree), so
// the run needs no bound. `*count` is the number of digits; the value is
// exact up to 18 of them.
__attribute__((always_inline)) inline const char* DigitRun(const char* p, uint64_t* value,
                                                           size_t* count) {
  const char* const start = p;
  uint64_t result = 0;
  for (;;) {
    const unsigned digit = static_cast<unsigned char>(*p - '0');
    if (digit > 9) break;
    result = result * 10 + digit;
    ++p;
  }
  *value = result;
  *count = static_cast<size_t>(p - start);
  return p;
}

// One row in a single pass over its characters, each number read as it is
// scanned. A field that is not the common case (no digits, a sign, a blank,
// more than 18 digits, another character behind the digits) goes to
// WriteField whole, which reads it the standard conversion's way. False,
// without a line, when the row is short or a field fails: the caller then
// converts the row by its split fields and names the failure. Fields past
// the layout are not read.
template <size_t N>
__attribute__((always_inline)) inline bool QuickRow(std::string_view row, const char* readable,
                                                    const RowField (&layout)[N], char* record) {
  if (row.empty()) return false;
  const char* p = row.data();
  const char* const end = p + row.size();
  const char* reason = nullptr;
#pragma GCC unroll 32
  for (size_t f = 0; f < N; ++f) {
    const RowField& spec = layout[f];
    if (f > 0) {
      if (p == end) return false;
      ++p;  // the ',' behind the field before
    }
    const char* const start = p;
    switch (spec.kind) {
      case RowKind::kInt64:
      case RowKind::kInt64Mark:
      case RowKind::kByte:
      case RowKind::kUInt32: {
        uint64_t value = 0;
        size_t digits = 0;
        p = DigitRun(p, &value, &digits);
        if (digits - 1 < 18 && (p == end || *p == ',')) {
          // At most 18 digits: never the no-value mark; the low bytes as
          // the standard conversion's result is cut.
          std::memcpy(record + spec.offset, &value, spec.width);
          continue;
        }
        break;
      }
      case RowKind::kList:
      case RowKind::kListMark:
      case RowKind::kFirstLevel: {
        const size_t levels = spec.kind == RowKind::kFirstLevel ? 1 : kRowLevels;
        bool common = true;
        for (size_t level = 0; level < levels; ++level) {
          uint64_t value = 0;
          size_t digits = 0;
          p = DigitRun(p, &value, &digits);
          if (digits > 18 || (p != end && *p != ',' && *p != '|')) {
            common = false;
            break;
          }
          Store64(record + spec.offset + level * sizeof(int64_t), static_cast<int64_t>(value));
          if (p == end || *p == ',') break;
          if (level + 1 == levels) {
            p = FindComma(p, end);  // the levels past the record's are not read
            break;
          }
          ++p;
        }
        if (common) continue;
        break;
      }
      default:
        break;
    }
    // Text, the other kinds and the uncommon numbers: the whole field.
    p = FindComma(start, end);
    if (!WriteField(spec, std::string_view(start, static_cast<size_t>(p - start)), readable, record,
                    &reason)) {
      return false;
    }
  }
  return true;
}

// One row into `record`; false after its error line. `readable` as for
// WriteField. Inlined into each layout's loop over the rows.
template <size_t N>
__attribute__((always_inline)) inline bool ConvertRow(std::string_view row, const char* readable,
                                                      const RowField (&layout)[N], char* record,
                                                      uint32_t code, const char* name) {
  if (QuickRow(row, readable, layout, record)) return true;
  return SplitRowFields(row, readable, layout, record, code, name);
}

template <typename Record, size_t N>
bool ConvertRows(Record* records, const rapidjson::Value& data, const RowField (&layout)[N],
                 uint32_t code, const char* name) {
  if (!data.IsArray()) {
    LogFailure(code, name, "data is not an array");
    return false;
  }
  char* block = reinterpret_cast<char*>(records);
  for (rapidjson::SizeType i = 0; i < data.Size(); ++i) {
    const std::string_view row = RowText(data[i]);
    if (!ConvertRow(row, row.data() + row.size(), layout,
                    block + static_cast<size_t>(i) * sizeof(Record), code, name)) {
      return false;
    }
  }
  return true;
}

// The same from the answer text: the number readers may load up to the
// array's end.
template <typename Record, size_t N>
bool ConvertRows(Record* records, const PlainRows& rows, const RowField (&layout)[N], uint32_t code,
                 const char* name) {
  const char* const readable = rows.array.data() + rows.array.size();
  char* record = reinterpret_cast<char*>(records);
  return rows.ForEach([&](std::string_view row) {
    if (!ConvertRow(row, readable, layout, record, code, name)) return false;
    record += sizeof(Record);
    return true;
  });
}

// Int64 of `text` without its last `cut` characters (whole when shorter).
bool CutInt64(std::string_view text, size_t cut, const char* readable, int64_t* value) {
  if (text.size() > cut) text.remove_suffix(cut);
  *value = 0;
  return text.empty() || ParseInt64(text, value, readable) == ParseResult::kOk;
}

}  // namespace

bool Utils::QueryConvert(MDSnapshot* records, const rapidjson::Value& data) {
  return ConvertRows(records, data, kSnapshotRow, 20115, "MDSnapshot");
}

bool Utils::QueryConvert(MDSnapshot* records, const PlainRows& rows) {
  return ConvertRows(records, rows, kSnapshotRow, 20115, "MDSnapshot");
}

bool Utils::QueryConvert(MDIndexSnapshot* records, const rapidjson::Value& data) {
  return ConvertRows(records, data, kIndexRow, 20116, "MDIndexSnapshot");
}

bool Utils::QueryConvert(MDIndexSnapshot* records, const PlainRows& rows) {
  return ConvertRows(records, rows, kIndexRow, 20116, "MDIndexSnapshot");
}

bool Utils::QueryConvert(MDOptionSnapshot* records, const rapidjson::Value& data) {
  return ConvertRows(records, data, kOptionRow, 20117, "MDOptionSnapshot");
}

bool Utils::QueryConvert(MDOptionSnapshot* records, const PlainRows& rows) {
  return ConvertRows(records, rows, kOptionRow, 20117, "MDOptionSnapshot");
}

bool Utils::QueryConvert(MDHKTSnapshot* records, const rapidjson::Value& data) {
  return ConvertRows(records, data, kHKTRow, 20118, "MDHKTSnapshot");
}

bool Utils::QueryConvert(MDHKTSnapshot* records, const PlainRows& rows) {
  return ConvertRows(records, rows, kHKTRow, 20118, "MDHKTSnapshot");
}

bool Utils::QueryConvert(MDFutureSnapshot* records, const rapidjson::Value& data) {
  return ConvertRows(records, data, kFutureRow, 20119, "MDFutureSnapshot");
}

bool Utils::QueryConvert(MDFutureSnapshot* records, const PlainRows& rows) {
  return ConvertRows(records, rows, kFutureRow, 20119, "MDFutureSnapshot");
}

bool Utils::QueryConvert(MDExFactorTable* records, const rapidjson::Value& data) {
  return ConvertRows(records, data, kExFactorRow, 20120, "MDExFactorTable");
}

bool Utils::QueryConvert(MDExFactorTable* records, const PlainRows& rows) {
  return ConvertRows(records, rows, kExFactorRow, 20120, "MDExFactorTable");
}

namespace {

constexpr uint32_t kKLineCode = 20114;
constexpr char kKLineName[] = "KLine";

// K-line rows into records `count` on, the same for rows of the tree and of
// the answer text.
struct KLineRows {
  char* block;
  uint16_t period_type;
  uint16_t auto_complete;
  // Weeks, months, seasons and years come with the volume and value
  // unscaled by two and five digits; the other periods are divided.
  bool cut_texts;
  uint32_t* count;

  KLineRows(KLine* records, uint32_t period, uint16_t auto_complete, uint32_t& count)
      : block(reinterpret_cast<char*>(records)),
        period_type(static_cast<uint16_t>(period)),
        auto_complete(auto_complete),
        cut_texts(period >= 10101 && period <= 10104),
        count(&count) {}

  // The common row in one pass, each number read as it is scanned: the
  // code up to the first ',', then eight runs of 1 to 18 digits, each ended
  // by ',' (the last also by the row's end). False, with nothing written,
  // for any other row: Row then reads it by its split fields, the standard
  // conversions' way, and names a failure.
  __attribute__((always_inline)) inline bool Quick(std::string_view row) const {
    const char* const begin = row.data();
    const char* const end = begin + row.size();
    const char* const comma = FindComma(begin, end);
    if (comma == end) return false;
    uint64_t values[kKLineRowFields - 1];
    size_t digits[kKLineRowFields - 1];
    const char* p = comma + 1;
#pragma GCC unroll 8
    for (size_t f = 0; f + 1 < kKLineRowFields; ++f) {
      p = DigitRun(p, &values[f], &digits[f]);
      if (digits[f] - 1 >= 18) return false;
      if (f + 2 < kKLineRowFields) {
        if (p == end || *p != ',') return false;
        ++p;
      } else if (p != end && *p != ',') {
        return false;
      }
    }
    // At most 18 digits: every value fits, as the standard conversions
    // read it.
    const int64_t volume = static_cast<int64_t>(values[6]);
    const int64_t value = static_cast<int64_t>(values[7]);
    if (auto_complete == 0 && volume == 0) return true;
    char* record = block + static_cast<size_t>(*count) * sizeof(KLine);
    const size_t code =
        std::min<size_t>(static_cast<size_t>(comma - begin), sizeof(KLine::security_code));
    std::memcpy(record + offsetof(KLine, security_code), begin, code);
    std::memset(record + offsetof(KLine, security_code) + code, 0,
                sizeof(KLine::security_code) - code);
    const uint8_t market = static_cast<uint8_t>(values[0]);
    std::memcpy(record + offsetof(KLine, market_type), &market, sizeof(market));
    std::memcpy(record + offsetof(KLine, period_type), &period_type, sizeof(period_type));
    Store64(record + offsetof(KLine, orig_time), 0);
    Store64(record + offsetof(KLine, kline_time), static_cast<int64_t>(values[1]));
    Store64(record + offsetof(KLine, open_price), static_cast<int64_t>(values[2]));
    Store64(record + offsetof(KLine, high_price), static_cast<int64_t>(values[3]));
    Store64(record + offsetof(KLine, low_price), static_cast<int64_t>(values[4]));
    Store64(record + offsetof(KLine, close_price), static_cast<int64_t>(values[5]));
    // Cutting the last digits of the text is dividing by their power of
    // ten, but for a text no longer than the cut, which stays whole.
    Store64(record + offsetof(KLine, volume_trade),
            cut_texts ? (digits[6] > 2 ? volume / 100 : volume) : volume / 100);
    Store64(record + offsetof(KLine, value_trade),
            cut_texts ? (digits[7] > 5 ? value / 100000 : value) : value / 100000);
    ++*count;
    return true;
  }

  // False after the row's error line.
  __attribute__((always_inline)) inline bool Row(std::string_view row, const char* readable) const {
    if (Quick(row)) return true;
    std::array<std::string_view, kKLineRowFields> fields;
    const size_t found = SplitRow(row, &fields);
    if (found < kKLineRowFields) {
      LogFailure(kKLineCode, kKLineName, ShortRow(found, kKLineRowFields));
      return false;
    }
    if (auto_complete == 0) {
      int64_t volume = 0;
      if (!fields[7].empty() && ParseInt64(fields[7], &volume, readable) != ParseResult::kOk) {
        LogFailure(kKLineCode, kKLineName, "stoll");
        return false;
      }
      if (volume == 0) return true;
    }
    char* record = block + static_cast<size_t>(*count) * sizeof(KLine);
#pragma GCC unroll 32
    for (size_t f = 0; f < sizeof(kKLineRow) / sizeof(kKLineRow[0]); ++f) {
      const char* reason = nullptr;
      if (!WriteField(kKLineRow[f], fields[f], readable, record, &reason)) {
        LogFailure(kKLineCode, kKLineName, reason);
        return false;
      }
    }
    int64_t volume = 0;
    int64_t value = 0;
    bool parsed = false;
    if (cut_texts) {
      parsed =
          CutInt64(fields[7], 2, readable, &volume) && CutInt64(fields[8], 5, readable, &value);
    } else {
      parsed =
          CutInt64(fields[7], 0, readable, &volume) && CutInt64(fields[8], 0, readable, &value);
      volume /= 100;
      value /= 100000;
    }
    if (!parsed) {
      LogFailure(kKLineCode, kKLineName, "stoll");
      return false;
    }
    Store64(record + offsetof(KLine, volume_trade), volume);
    Store64(record + offsetof(KLine, value_trade), value);
    Store64(record + offsetof(KLine, orig_time), 0);
    std::memcpy(record + offsetof(KLine, period_type), &period_type, sizeof(period_type));
    ++*count;
    return true;
  }
};

}  // namespace

bool Utils::QueryConvert(KLine* records, const rapidjson::Value& data, uint32_t period,
                         uint16_t auto_complete, uint32_t& count) {
  if (!data.IsArray()) {
    LogFailure(kKLineCode, kKLineName, "data is not an array");
    return false;
  }
  const KLineRows rows(records, period, auto_complete, count);
  for (rapidjson::SizeType i = 0; i < data.Size(); ++i) {
    const std::string_view row = RowText(data[i]);
    if (!rows.Row(row, row.data() + row.size())) return false;
  }
  return true;
}

bool Utils::QueryConvert(KLine* records, const PlainRows& rows, uint32_t period,
                         uint16_t auto_complete, uint32_t& count) {
  const KLineRows writer(records, period, auto_complete, count);
  const char* const readable = rows.array.data() + rows.array.size();
  return rows.ForEach([&](std::string_view row) { return writer.Row(row, readable); });
}
}  // namespace tevn
}  // namespace ozm
