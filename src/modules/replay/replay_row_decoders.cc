#include "modules/replay/replay_row_decoders.h"

// The parsed documents are read with blanks and strings scanned sixteen
// bytes at a time (SSE2, part of every x86-64), in a buffer padded for those
// loads. This RapidJSON lives in a namespace of its own, so that its inline
// functions never stand in for the byte-by-byte ones the rest of the library
// uses on buffers without that padding.
#define RAPIDJSON_SSE2
#define RAPIDJSON_NAMESPACE zyl_replay_json
#define RAPIDJSON_NAMESPACE_BEGIN namespace zyl_replay_json {
#define RAPIDJSON_NAMESPACE_END }
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/json_nesting.h"
#include "common/log_call.h"
#include "modules/replay/memory_pool.h"
#include "modules/replay/plain_body.h"
#include "modules/replay/utils.h"
#include "ozm/modules/replay/replay_records.h"

namespace ozm::modules::replay {
namespace {

namespace json = ::zyl_replay_json;

using Fields = std::vector<std::string_view>;

constexpr unsigned kParseFlags =
    json::kParseIterativeFlag | json::kParseNumbersAsStringsFlag | json::kParseStopWhenDoneFlag;

// A member read as text: a string as it stands, a number as the digits sent
// (numbers are parsed as strings), true/false/null by name.
std::string_view TextOf(const json::Value& value) {
  if (value.IsString()) return std::string_view(value.GetString(), value.GetStringLength());
  if (value.IsTrue()) return "true";
  if (value.IsFalse()) return "false";
  if (value.IsNull()) return "null";
  throw std::runtime_error("value is not a text");
}

std::string_view MemberText(const json::Value& object, const char* name) {
  if (!object.IsObject()) return std::string_view();
  const auto member = object.FindMember(name);
  if (member == object.MemberEnd()) return std::string_view();
  return TextOf(member->value);
}

// Parses the body; raises with the parser's message when it is not JSON.
// Exactly `length` bytes are read: they are copied into a buffer of this
// thread, terminated here (zeros behind, so that the sixteen-byte loads of
// the scan stay inside the buffer), and parsed in place, so the row texts are
// not copied again. The document's strings point into that buffer and stay valid
// until the thread's next parse.
void Parse(json::Document& doc, const char* body, uint32_t length) {
  if (!::ozm::common::JsonNestingWithinLimit(body, length)) {
    throw std::runtime_error(::ozm::common::kJsonTooDeepText);
  }
  thread_local std::vector<char> buffer;
  constexpr size_t kPadding = 16;
  buffer.resize(size_t{length} + 1 + kPadding);
  if (length > 0) std::memcpy(buffer.data(), body, length);
  std::memset(buffer.data() + length, 0, 1 + kPadding);
  doc.ParseInsitu<kParseFlags>(buffer.data());
  if (doc.HasParseError()) throw std::runtime_error(json::GetParseError_En(doc.GetParseError()));
  if (!doc.IsObject()) throw std::runtime_error("body is not a JSON object");
}

const json::Value& BodyData(const json::Document& doc) {
  const auto body = doc.FindMember("body");
  if (body == doc.MemberEnd() || !body->value.IsObject()) throw std::runtime_error("no body.data");
  const auto data = body->value.FindMember("data");
  if (data == body->value.MemberEnd() || !data->value.IsArray()) {
    throw std::runtime_error("no body.data");
  }
  return data->value;
}

// Splits at every `separator`, eight bytes at a time: a word with the
// separator in some byte has a zero byte after the xor, and the lowest one
// is found exactly.
void Split(std::string_view text, char separator, Fields& out) {
  out.clear();
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  const uint64_t pattern = kOnes * static_cast<uint8_t>(separator);
  const char* const data = text.data();
  const size_t size = text.size();
  size_t start = 0;
  size_t i = 0;
  while (i + 8 <= size) {
    uint64_t word;
    std::memcpy(&word, data + i, sizeof(word));
    word ^= pattern;
    const uint64_t zeros = (word - kOnes) & ~word & kHighs;
    if (zeros == 0) {
      i += 8;
      continue;
    }
    const size_t at = i + static_cast<size_t>(__builtin_ctzll(zeros) / 8);
    out.emplace_back(data + start, at - start);
    start = at + 1;
    i = at + 1;
  }
  for (; i < size; ++i) {
    if (data[i] == separator) {
      out.emplace_back(data + start, i - start);
      start = i + 1;
    }
  }
  out.emplace_back(data + start, size - start);
}

// Plain digits (the usual field) are read here; anything else, and empty
// text, takes the full rule of Utils::StringToInt64.
inline bool PlainDigits(const char* at, const char* end, int64_t* value, const char** stop) {
  uint64_t v = 0;
  const char* p = at;
  for (; p < end; ++p) {
    const unsigned digit = static_cast<unsigned char>(*p) - '0';
    if (digit > 9) break;
    v = v * 10 + digit;
  }
  // Up to 18 digits cannot leave the 64-bit range.
  if (p == at || p - at > 18) return false;
  *value = static_cast<int64_t>(v);
  *stop = p;
  return true;
}

inline int64_t I64(std::string_view text) {
  int64_t value = 0;
  const char* stop = nullptr;
  const char* end = text.data() + text.size();
  if (PlainDigits(text.data(), end, &value, &stop) && stop == end) return value;
  return Utils::StringToInt64(text);
}

// Text copy into a fixed field: at most its width, the rest stays 0.
void CopyField(char* dst, size_t width, std::string_view text) {
  if (!text.empty()) std::memcpy(dst, text.data(), std::min(width, text.size()));
}

// A ladder field fills up to `slots` int64 values from `dst` on.
void FillLadder(char* dst, size_t slots, std::string_view field) {
  const char* at = field.data();
  const char* const end = at + field.size();
  for (size_t slot = 0; slot < slots; ++slot) {
    int64_t number = 0;
    const char* stop = nullptr;
    const char* next = nullptr;
    if (PlainDigits(at, end, &number, &stop) && (stop == end || *stop == '|')) {
      next = stop;
    } else {
      next = static_cast<const char*>(std::memchr(at, '|', static_cast<size_t>(end - at)));
      if (next == nullptr) next = end;
      number = Utils::StringToInt64(std::string_view(at, static_cast<size_t>(next - at)));
    }
    std::memcpy(dst + slot * sizeof(int64_t), &number, sizeof(number));
    if (next == end) break;
    at = next + 1;
  }
}

template <typename Record>
void Put(Record* rec, size_t offset, int64_t value) {
  std::memcpy(reinterpret_cast<char*>(rec) + offset, &value, sizeof(value));
}

// Code, market, time and phase: fields 0 to 2 of every snapshot row.
template <typename Record>
void FillSnapshotHead(Record* rec, const Fields& f) {
  std::string_view code;
  int market = 0;
  Utils::ParseCode(f[0], code, market);
  CopyField(rec->security_code, sizeof(rec->security_code), code);
  rec->market_type = market;
  rec->orig_time = I64(f[1]);
  CopyField(rec->trading_phase_code, sizeof(rec->trading_phase_code), f[2]);
}

struct RowKind {
  size_t record_size;
  size_t min_fields;
  uint32_t short_code;
  const char* short_title;
  const char* short_text;
};

inline std::string_view RowText(const json::Value& row) { return TextOf(row); }
inline std::string_view RowText(std::string_view row) { return row; }

// What reading a row in one pass gave: a record, no record (a K-line row
// without volume), or a row it does not take, left to the split and fill.
enum class Scanned : uint8_t { kFilled, kSkipped, kNotPlain };

struct NoScan {
  Scanned operator()(char*, std::string_view) const { return Scanned::kNotPlain; }
};

// The row loop over the `rows` entries of `data` (the document's array, or
// the texts of a plain body): one block for every row. Each row is first
// offered to `scan`; a row it does not fill, its slot cleared again, is
// split and filled by `fill`, which answers false for a row that takes no
// record.
template <typename Data, typename Fill, typename Scan = NoScan>
DecodedPacket RowLoop(const Data& data, uint64_t rows, const RowKind& kind, uint16_t data_type,
                      Fill fill, Scan scan = Scan()) {
  DecodedPacket packet;
  packet.data_type = data_type;
  // One byte at least, so that an empty packet still hands over a block.
  const uint64_t size = std::max<uint64_t>(rows * kind.record_size, 1);
  char* block = static_cast<char*>(MemoryPool::NewMemory(size));
  if (block == nullptr) {
    OZM_LOG_FOR(ReplayRowDecoders::_module_name, wug::log::kError, 20721, "New memory",
                "No memory for {1} records of {2} bytes, data_type = {3}", rows, kind.record_size,
                data_type);
    packet.result = kReplayFailure;
    return packet;
  }
  try {
    Fields fields;
    fields.reserve(32);
    uint32_t filled = 0;
    for (const auto& row : data) {
      char* const at = block + size_t{filled} * kind.record_size;
      if constexpr (!std::is_same_v<Scan, NoScan>) {
        const Scanned scanned = scan(at, RowText(row));
        if (scanned == Scanned::kFilled) {
          ++filled;
          continue;
        }
        // The slot may hold part of the row: the fill below expects zeros.
        std::memset(at, 0, kind.record_size);
        if (scanned == Scanned::kSkipped) continue;
      }
      Split(RowText(row), ',', fields);
      if (fields.size() < kind.min_fields) {
        OZM_LOG_FOR(ReplayRowDecoders::_module_name, wug::log::kError, kind.short_code,
                    kind.short_title, kind.short_text);
        MemoryPool::DeleteMemory(block);
        packet.result = kReplayDataError;
        return packet;
      }
      if (fill(at, fields)) ++filled;
    }
    packet.records = block;
    packet.count = filled;
    return packet;
  } catch (...) {
    MemoryPool::DeleteMemory(block);
    throw;
  }
}

// One field of a row read in one pass, where its value goes in the record.
enum class FieldKind : uint8_t {
  kCode,    // the security code and market (ParseCode)
  kI64,     // I64
  kI32,     // Utils::StringToInt32
  kChar,    // Utils::StringToChar
  kText,    // CopyField, `size` bytes wide
  kLadder,  // FillLadder, `size` slots
  kVolume,  // I64; "0" marks a K-line row without volume
};

struct FieldSpec {
  FieldKind kind;
  uint16_t offset;
  uint16_t size;
};

constexpr FieldSpec I64At(size_t offset) {
  return {FieldKind::kI64, static_cast<uint16_t>(offset), 8};
}

// A row's texts read in one pass, numbers as they are scanned, straight into
// the record at `at`, for the rows the split and fill would read the same:
// numbers of up to 18 plain digits (or empty, read as 0), ladder slots
// likewise, the separator right behind. Any other row answers kNotPlain
// (also a row with fewer than `min_fields` fields), leaving its slot partly
// written: the split and fill then read it anew and raise or report exactly
// as they do.
template <typename Record>
Scanned ScanRow(char* at, std::string_view row, const FieldSpec* specs, size_t count,
                size_t min_fields, bool skip_without_volume) {
  const char* p = row.data();
  const char* const end = p + row.size();
  bool skip = false;
  for (size_t i = 0; i < count; ++i) {
    const FieldSpec& spec = specs[i];
    if (i > 0) {
      // `p` is at the separator that ended the field before.
      if (p == end) return Scanned::kNotPlain;
      ++p;
    }
    switch (spec.kind) {
      case FieldKind::kI64:
      case FieldKind::kI32:
      case FieldKind::kVolume: {
        const char* const start = p;
        uint64_t v = 0;
        for (; p < end; ++p) {
          const unsigned digit = static_cast<unsigned char>(*p) - '0';
          if (digit > 9) break;
          v = v * 10 + digit;
        }
        if (p - start > 18 || (p != end && *p != ',')) return Scanned::kNotPlain;
        if (spec.kind == FieldKind::kI32) {
          const int32_t value = static_cast<int32_t>(static_cast<uint32_t>(v));
          std::memcpy(at + spec.offset, &value, sizeof(value));
        } else {
          const int64_t value = static_cast<int64_t>(v);
          std::memcpy(at + spec.offset, &value, sizeof(value));
          if (spec.kind == FieldKind::kVolume && p - start == 1 && *start == '0') {
            skip = skip_without_volume;
          }
        }
        break;
      }
      case FieldKind::kLadder: {
        for (size_t slot = 0;; ++slot) {
          const char* const start = p;
          uint64_t v = 0;
          for (; p < end; ++p) {
            const unsigned digit = static_cast<unsigned char>(*p) - '0';
            if (digit > 9) break;
            v = v * 10 + digit;
          }
          if (p - start > 18) return Scanned::kNotPlain;
          const bool field_end = p == end || *p == ',';
          if (!field_end && *p != '|') return Scanned::kNotPlain;
          // An empty slot is 0, as the number rule reads empty text.
          const int64_t value = static_cast<int64_t>(v);
          std::memcpy(at + spec.offset + slot * sizeof(int64_t), &value, sizeof(value));
          if (field_end) break;
          if (slot + 1 == spec.size) {
            // Values past the last slot are not read.
            const void* const comma = std::memchr(p, ',', static_cast<size_t>(end - p));
            p = comma != nullptr ? static_cast<const char*>(comma) : end;
            break;
          }
          ++p;
        }
        break;
      }
      case FieldKind::kCode:
      case FieldKind::kChar:
      case FieldKind::kText: {
        const void* const comma = std::memchr(p, ',', static_cast<size_t>(end - p));
        const char* const stop = comma != nullptr ? static_cast<const char*>(comma) : end;
        const std::string_view text(p, static_cast<size_t>(stop - p));
        p = stop;
        if (spec.kind == FieldKind::kCode) {
          auto* rec = reinterpret_cast<Record*>(at);
          std::string_view code;
          int market = 0;
          Utils::ParseCode(text, code, market);
          CopyField(rec->security_code, sizeof(rec->security_code), code);
          rec->market_type = market;
        } else if (spec.kind == FieldKind::kChar) {
          at[spec.offset] = Utils::StringToChar(text);
        } else {
          CopyField(at + spec.offset, spec.size, text);
        }
        break;
      }
    }
  }
  // The fields the row must still have: `p` is at the separator behind the
  // last one read, or at the end.
  for (size_t more = min_fields - count; more > 0; --more) {
    if (p == end) return Scanned::kNotPlain;
    const void* const comma = std::memchr(p + 1, ',', static_cast<size_t>(end - (p + 1)));
    p = comma != nullptr ? static_cast<const char*>(comma) : end;
  }
  return skip ? Scanned::kSkipped : Scanned::kFilled;
}

#define ZYL_TEXT_AT(Record, field) \
  FieldSpec { FieldKind::kText, offsetof(Record, field), sizeof(Record::field) }
#define ZYL_LADDER_AT(Record, field, slots) \
  FieldSpec { FieldKind::kLadder, offsetof(Record, field), slots }

constexpr FieldSpec kCodeSpec{FieldKind::kCode, 0, 0};

// The fields of each row kind in row order, as the fills below read them.
constexpr FieldSpec kStockSpecs[] = {
    kCodeSpec,
    I64At(offsetof(MDReplaySnapshot, orig_time)),
    ZYL_TEXT_AT(MDReplaySnapshot, trading_phase_code),
    I64At(offsetof(MDReplaySnapshot, pre_close_price)),
    I64At(offsetof(MDReplaySnapshot, open_price)),
    I64At(offsetof(MDReplaySnapshot, high_price)),
    I64At(offsetof(MDReplaySnapshot, low_price)),
    I64At(offsetof(MDReplaySnapshot, last_price)),
    I64At(offsetof(MDReplaySnapshot, close_price)),
    ZYL_LADDER_AT(MDReplaySnapshot, bid_price, 10),
    ZYL_LADDER_AT(MDReplaySnapshot, bid_volume, 10),
    ZYL_LADDER_AT(MDReplaySnapshot, offer_price, 10),
    ZYL_LADDER_AT(MDReplaySnapshot, offer_volume, 10),
#define ZYL_NTH(i) I64At(offsetof(MDReplaySnapshot, num_trades) + (i) * sizeof(int64_t))
    ZYL_NTH(0),
    ZYL_NTH(1),
    ZYL_NTH(2),
    ZYL_NTH(3),
    ZYL_NTH(4),
    ZYL_NTH(5),
    ZYL_NTH(6),
    ZYL_NTH(7),
    ZYL_NTH(8),
    ZYL_NTH(9),
    ZYL_NTH(10),
    ZYL_NTH(11),
    ZYL_NTH(12),
    ZYL_NTH(13),
    ZYL_NTH(14),
#undef ZYL_NTH
};

constexpr FieldSpec kIndexSpecs[] = {
    kCodeSpec,
    I64At(offsetof(MDReplayIndexSnapshot, orig_time)),
    ZYL_TEXT_AT(MDReplayIndexSnapshot, trading_phase_code),
#define ZYL_NTH(i) I64At(offsetof(MDReplayIndexSnapshot, pre_close_index) + (i) * sizeof(int64_t))
    ZYL_NTH(0),
    ZYL_NTH(1),
    ZYL_NTH(2),
    ZYL_NTH(3),
    ZYL_NTH(4),
    ZYL_NTH(5),
    ZYL_NTH(6),
    ZYL_NTH(7),
#undef ZYL_NTH
};

constexpr FieldSpec kHktSpecs[] = {
    kCodeSpec,
    I64At(offsetof(MDReplayHKTSnapshot, orig_time)),
    ZYL_TEXT_AT(MDReplayHKTSnapshot, trading_phase_code),
#define ZYL_NTH(i) I64At(offsetof(MDReplayHKTSnapshot, pre_close_price) + (i) * sizeof(int64_t))
    ZYL_NTH(0),
    ZYL_NTH(1),
    ZYL_NTH(2),
    ZYL_NTH(3),
    ZYL_NTH(4),
#undef ZYL_NTH
    ZYL_LADDER_AT(MDReplayHKTSnapshot, bid_price, 5),
    ZYL_LADDER_AT(MDReplayHKTSnapshot, bid_volume, 5),
    ZYL_LADDER_AT(MDReplayHKTSnapshot, offer_price, 5),
    ZYL_LADDER_AT(MDReplayHKTSnapshot, offer_volume, 5),
    I64At(offsetof(MDReplayHKTSnapshot, total_volume_trade)),
    I64At(offsetof(MDReplayHKTSnapshot, total_value_trade)),
};

constexpr FieldSpec kOptionSpecs[] = {
    kCodeSpec,
    I64At(offsetof(MDReplayOptionSnapshot, orig_time)),
    ZYL_TEXT_AT(MDReplayOptionSnapshot, trading_phase_code),
#define ZYL_NTH(i) \
  I64At(offsetof(MDReplayOptionSnapshot, total_long_position) + (i) * sizeof(int64_t))
    ZYL_NTH(0),
    ZYL_NTH(1),
    ZYL_NTH(2),
    ZYL_NTH(3),
    ZYL_NTH(4),
    ZYL_NTH(5),
    ZYL_NTH(6),
    ZYL_NTH(7),
    ZYL_NTH(8),
    ZYL_NTH(9),
    ZYL_NTH(10),
    ZYL_NTH(11),
#undef ZYL_NTH
    ZYL_LADDER_AT(MDReplayOptionSnapshot, bid_price, 5),
    ZYL_LADDER_AT(MDReplayOptionSnapshot, bid_volume, 5),
    ZYL_LADDER_AT(MDReplayOptionSnapshot, offer_price, 5),
    ZYL_LADDER_AT(MDReplayOptionSnapshot, offer_volume, 5),
    I64At(offsetof(MDReplayOptionSnapshot, settle_price)),
    I64At(offsetof(MDReplayOptionSnapshot, total_volume_trade)),
    I64At(offsetof(MDReplayOptionSnapshot, total_value_trade)),
};

constexpr FieldSpec kTickSpecs[] = {
    kCodeSpec,
    I64At(offsetof(MDReplayTickExecution, appl_seq_num)),
    FieldSpec{FieldKind::kI32, offsetof(MDReplayTickExecution, channel_no), 4},
    I64At(offsetof(MDReplayTickExecution, exec_time)),
    I64At(offsetof(MDReplayTickExecution, exec_price)),
    I64At(offsetof(MDReplayTickExecution, exec_volume)),
    I64At(offsetof(MDReplayTickExecution, value_trade)),
    I64At(offsetof(MDReplayTickExecution, bid_appl_seq_num)),
    I64At(offsetof(MDReplayTickExecution, offer_appl_seq_num)),
    FieldSpec{FieldKind::kChar, offsetof(MDReplayTickExecution, side), 1},
    FieldSpec{FieldKind::kChar, offsetof(MDReplayTickExecution, exec_type), 1},
    ZYL_TEXT_AT(MDReplayTickExecution, md_stream_id),
    I64At(offsetof(MDReplayTickExecution, biz_index)),
};

constexpr FieldSpec kKlineSpecs[] = {
    kCodeSpec,
    I64At(offsetof(MDReplayKline, kline_time)),
    I64At(offsetof(MDReplayKline, open_price)),
    I64At(offsetof(MDReplayKline, high_price)),
    I64At(offsetof(MDReplayKline, low_price)),
    I64At(offsetof(MDReplayKline, close_price)),
    FieldSpec{FieldKind::kVolume, offsetof(MDReplayKline, volume_trade), 8},
    I64At(offsetof(MDReplayKline, value_trade)),
};

#undef ZYL_TEXT_AT
#undef ZYL_LADDER_AT

// Every field the fills read, and no more than a row must have.
static_assert(std::size(kStockSpecs) == 28 && std::size(kIndexSpecs) == 11 &&
              std::size(kHktSpecs) == 14 && std::size(kOptionSpecs) == 22 &&
              std::size(kTickSpecs) == 13 && std::size(kKlineSpecs) == 8);

// The one-pass reader of a row kind, for RowLoop.
template <typename Record, size_t N>
auto Scanner(const FieldSpec (&specs)[N], size_t min_fields, bool skip_without_volume = false) {
  return [&specs, min_fields, skip_without_volume](char* at, std::string_view row) {
    return ScanRow<Record>(at, row, specs, N, min_fields, skip_without_volume);
  };
}

bool FillStock(char* at, const Fields& f) {
  auto* rec = reinterpret_cast<MDReplaySnapshot*>(at);
  FillSnapshotHead(rec, f);
  rec->pre_close_price = I64(f[3]);
  rec->open_price = I64(f[4]);
  rec->high_price = I64(f[5]);
  rec->low_price = I64(f[6]);
  rec->last_price = I64(f[7]);
  rec->close_price = I64(f[8]);
  FillLadder(at + offsetof(MDReplaySnapshot, bid_price), 10, f[9]);
  FillLadder(at + offsetof(MDReplaySnapshot, bid_volume), 10, f[10]);
  FillLadder(at + offsetof(MDReplaySnapshot, offer_price), 10, f[11]);
  FillLadder(at + offsetof(MDReplaySnapshot, offer_volume), 10, f[12]);
  // Fields 13 to 27 fill the int64 fields from num_trades on, in order.
  for (size_t i = 0; i < 15; ++i) {
    Put(rec, offsetof(MDReplaySnapshot, num_trades) + i * sizeof(int64_t), I64(f[13 + i]));
  }
  return true;
}

bool FillIndex(char* at, const Fields& f) {
  auto* rec = reinterpret_cast<MDReplayIndexSnapshot*>(at);
  FillSnapshotHead(rec, f);
  for (size_t i = 0; i < 8; ++i) {
    Put(rec, offsetof(MDReplayIndexSnapshot, pre_close_index) + i * sizeof(int64_t), I64(f[3 + i]));
  }
  return true;
}

bool FillHkt(char* at, const Fields& f) {
  auto* rec = reinterpret_cast<MDReplayHKTSnapshot*>(at);
  FillSnapshotHead(rec, f);
  for (size_t i = 0; i < 5; ++i) {
    Put(rec, offsetof(MDReplayHKTSnapshot, pre_close_price) + i * sizeof(int64_t), I64(f[3 + i]));
  }
  FillLadder(at + offsetof(MDReplayHKTSnapshot, bid_price), 5, f[8]);
  FillLadder(at + offsetof(MDReplayHKTSnapshot, bid_volume), 5, f[9]);
  FillLadder(at + offsetof(MDReplayHKTSnapshot, offer_price), 5, f[10]);
  FillLadder(at + offsetof(MDReplayHKTSnapshot, offer_volume), 5, f[11]);
  rec->total_volume_trade = I64(f[12]);
  rec->total_value_trade = I64(f[13]);
  return true;
}

bool FillOption(char* at, const Fields& f) {
  auto* rec = reinterpret_cast<MDReplayOptionSnapshot*>(at);
  FillSnapshotHead(rec, f);
  for (size_t i = 0; i < 12; ++i) {
    Put(rec, offsetof(MDReplayOptionSnapshot, total_long_position) + i * sizeof(int64_t),
        I64(f[3 + i]));
  }
  FillLadder(at + offsetof(MDReplayOptionSnapshot, bid_price), 5, f[15]);
  FillLadder(at + offsetof(MDReplayOptionSnapshot, bid_volume), 5, f[16]);
  FillLadder(at + offsetof(MDReplayOptionSnapshot, offer_price), 5, f[17]);
  FillLadder(at + offsetof(MDReplayOptionSnapshot, offer_volume), 5, f[18]);
  rec->settle_price = I64(f[19]);
  rec->total_volume_trade = I64(f[20]);
  rec->total_value_trade = I64(f[21]);
  return true;
}

bool FillTick(char* at, const Fields& f) {
  auto* rec = reinterpret_cast<MDReplayTickExecution*>(at);
  std::string_view code;
  int market = 0;
  Utils::ParseCode(f[0], code, market);
  rec->market_type = market;
  CopyField(rec->security_code, sizeof(rec->security_code), code);
  rec->exec_time = I64(f[3]);
  rec->channel_no = Utils::StringToInt32(f[2]);
  rec->appl_seq_num = I64(f[1]);
  rec->exec_price = I64(f[4]);
  rec->exec_volume = I64(f[5]);
  rec->value_trade = I64(f[6]);
  rec->bid_appl_seq_num = I64(f[7]);
  rec->offer_appl_seq_num = I64(f[8]);
  rec->side = Utils::StringToChar(f[9]);
  rec->exec_type = Utils::StringToChar(f[10]);
  CopyField(rec->md_stream_id, sizeof(rec->md_stream_id), f[11]);
  rec->biz_index = I64(f[12]);
  return true;
}

const RowKind kStock{sizeof(MDReplaySnapshot), 28, 20714, "DoHandleReplayStockSnapshot check",
                     "StockSnapshot query data parse error"};
const RowKind kIndex{sizeof(MDReplayIndexSnapshot), 11, 20715, "DoHandleReplayIndexSnapshot check",
                     "IndexSnapshot query data parse error"};
const RowKind kOption{sizeof(MDReplayOptionSnapshot), 22, 20716,
                      "DoHandleReplayOptionSnapshot check", "OptionSnapshot data parse error"};
const RowKind kHkt{sizeof(MDReplayHKTSnapshot), 14, 20717, "DoHandleReplayHKTSnapshot check",
                   "HkTSnapshotk query data parse error"};
const RowKind kTick{sizeof(MDReplayTickExecution), 14, 20710, "DoHandleReplayTickExec",
                    "TickExecution data parse error"};
const RowKind kKline{sizeof(MDReplayKline), 8, 20719, "DoHandleReplayKline",
                     "kline data parse error"};

// The server's failure code: a warning and -92 or -91; 0 for "0".
int CheckCode(std::string_view code, uint32_t log_code, const char* title) {
  if (code == "0") return 0;
  OZM_LOG_FOR(ReplayRowDecoders::_module_name, wug::log::kWarn, log_code, title,
              "Error code is: {1}, error message is: {2}", std::string(code),
              Utils::TransforErrCodeToErrMsg(code));
  return code == "300001" ? kReplayLoggedElsewhere : kReplayServerError;
}

DecodedPacket Failed(int result, uint16_t data_type) {
  DecodedPacket packet;
  packet.result = result;
  packet.data_type = data_type;
  return packet;
}

bool FillKline(char* at, const Fields& f, uint8_t auto_complete) {
  // Without auto-completion a row without volume is no K-line.
  if (auto_complete == 0 && f[6] == "0") return false;
  auto* rec = reinterpret_cast<MDReplayKline*>(at);
  std::string_view code_part;
  int market = 0;
  Utils::ParseCode(f[0], code_part, market);
  CopyField(rec->security_code, sizeof(rec->security_code), code_part);
  rec->market_type = market;
  rec->kline_time = I64(f[1]);
  rec->open_price = I64(f[2]);
  rec->high_price = I64(f[3]);
  rec->low_price = I64(f[4]);
  rec->close_price = I64(f[5]);
  rec->volume_trade = I64(f[6]);
  rec->value_trade = I64(f[7]);
  return true;
}

using PlainRows = std::vector<std::string_view>;

// RowLoop with the one-pass reader for the rows of a plain body; the
// document's rows are split and filled only.
template <typename Data, typename Fill, typename Scan>
DecodedPacket ReadRows(const Data& data, uint64_t rows, const RowKind& kind, uint16_t data_type,
                       Fill fill, Scan scan) {
  if constexpr (std::is_same_v<Data, PlainRows>) {
    return RowLoop(data, rows, kind, data_type, fill, scan);
  } else {
    return RowLoop(data, rows, kind, data_type, fill);
  }
}

// The rows of a snapshot answer by its "dataType" text.
template <typename Data>
DecodedPacket SnapshotRows(std::string_view kind, const Data& data, uint64_t rows) {
  if (kind == "1") {
    return ReadRows(data, rows, kStock, kReplayStockSnapshot, FillStock,
                    Scanner<MDReplaySnapshot>(kStockSpecs, kStock.min_fields));
  }
  if (kind == "2") {
    return ReadRows(data, rows, kIndex, kReplayIndexSnapshot, FillIndex,
                    Scanner<MDReplayIndexSnapshot>(kIndexSpecs, kIndex.min_fields));
  }
  if (kind == "3") {
    return ReadRows(data, rows, kHkt, kReplayHKTSnapshot, FillHkt,
                    Scanner<MDReplayHKTSnapshot>(kHktSpecs, kHkt.min_fields));
  }
  if (kind == "4") {
    return ReadRows(data, rows, kOption, kReplayOptionSnapshot, FillOption,
                    Scanner<MDReplayOptionSnapshot>(kOptionSpecs, kOption.min_fields));
  }
  return Failed(kReplayDataError, kReplayStockSnapshot);
}

// A body of the plain shape is read in one pass where it lies (its row
// texts are the bytes between the quotes); any other goes through the parsed
// document. Both give the same records, results and log lines. The rows
// vector belongs to this thread and is reused by its next decode.
bool ScanPlain(const char* body, uint32_t length, bool plain_allowed, PlainBody* plain) {
  if (!plain_allowed) return false;
  thread_local std::vector<std::string_view> rows;
  plain->rows = &rows;
  return ScanPlainBody(body, length, plain);
}

}  // namespace

const std::string ReplayRowDecoders::_module_name = "ReplayProtocolDecoder";

bool IsReplayKlineType(uint16_t msg_type) {
  return (msg_type >= 10000 && msg_type <= 10004) || (msg_type >= 10006 && msg_type <= 10009);
}

DecodedPacket ReplayRowDecoders::DoHandleReplayBody(const char* body, uint32_t length,
                                                    uint16_t msg_type, uint8_t auto_complete,
                                                    bool plain_allowed) {
  if (msg_type == kReplayStockSnapshot) return DoHandleReplaySnapshot(body, length, plain_allowed);
  if (msg_type == kReplayTickExecution) {
    return DoHandleReplayTickExec(body, length, msg_type, plain_allowed);
  }
  if (IsReplayKlineType(msg_type)) {
    return DoHandleReplayKline(body, length, msg_type, auto_complete, plain_allowed);
  }
  return Failed(kReplayDataError, msg_type);
}

DecodedPacket ReplayRowDecoders::DoHandleReplaySnapshot(const char* body, uint32_t length,
                                                        bool plain_allowed) {
  try {
    PlainBody plain;
    if (ScanPlain(body, length, plain_allowed, &plain)) {
      const int code = CheckCode(plain.code, 20712, "DoHandleSnapshot");
      if (code != 0) return Failed(code, kReplayStockSnapshot);
      return SnapshotRows(plain.data_type, *plain.rows, plain.rows->size());
    }
    json::Document doc;
    Parse(doc, body, length);
    const int code = CheckCode(MemberText(doc, "code"), 20712, "DoHandleSnapshot");
    if (code != 0) return Failed(code, kReplayStockSnapshot);
    const json::Value& data = BodyData(doc);
    return SnapshotRows(MemberText(doc["body"], "dataType"), data.GetArray(), data.Size());
  } catch (const std::exception& e) {
    OZM_LOG(wug::log::kError, 20713, "DoHandleSnapshot", "Snapshot data error is: {1}", e.what());
    return Failed(kReplayDataError, kReplayStockSnapshot);
  }
}

DecodedPacket ReplayRowDecoders::DoHandleReplayTickExec(const char* body, uint32_t length,
                                                        uint16_t data_type, bool plain_allowed) {
  try {
    PlainBody plain;
    if (ScanPlain(body, length, plain_allowed, &plain)) {
      const int code = CheckCode(plain.code, 20709, "DoHandleReplayTickExec");
      if (code != 0) return Failed(code, data_type);
      return RowLoop(*plain.rows, plain.rows->size(), kTick, data_type, FillTick,
                     Scanner<MDReplayTickExecution>(kTickSpecs, kTick.min_fields));
    }
    json::Document doc;
    Parse(doc, body, length);
    const int code = CheckCode(MemberText(doc, "code"), 20709, "DoHandleReplayTickExec");
    if (code != 0) return Failed(code, data_type);
    const json::Value& data = BodyData(doc);
    return RowLoop(data.GetArray(), data.Size(), kTick, data_type, FillTick);
  } catch (const std::exception& e) {
    OZM_LOG(wug::log::kError, 20711, "DoHandleReplayTickExec", "TickExecution data error is: {1}",
            e.what());
    return Failed(kReplayDataError, data_type);
  }
}

DecodedPacket ReplayRowDecoders::DoHandleReplayKline(const char* body, uint32_t length,
                                                     uint16_t data_type, uint8_t auto_complete,
                                                     bool plain_allowed) {
  const auto fill = [auto_complete](char* at, const Fields& f) {
    return FillKline(at, f, auto_complete);
  };
  try {
    PlainBody plain;
    if (ScanPlain(body, length, plain_allowed, &plain)) {
      const int code = CheckCode(plain.code, 20718, "DoHandleReplayKLine");
      if (code != 0) return Failed(code, data_type);
      return RowLoop(*plain.rows, plain.rows->size(), kKline, data_type, fill,
                     Scanner<MDReplayKline>(kKlineSpecs, kKline.min_fields, auto_complete == 0));
    }
    json::Document doc;
    Parse(doc, body, length);
    const int code = CheckCode(MemberText(doc, "code"), 20718, "DoHandleReplayKLine");
    if (code != 0) return Failed(code, data_type);
    const json::Value& data = BodyData(doc);
    return RowLoop(data.GetArray(), data.Size(), kKline, data_type, fill);
  } catch (const std::exception& e) {
    OZM_LOG(wug::log::kError, 20720, "DoHandleReplayKline", "Kline data error is: {1}", e.what());
    return Failed(kReplayDataError, data_type);
  }
}

}  // namespace ozm::modules::replay
