// The hand-written conversions the internet benchmarks measure the library
// against: what an engineer would write to turn the gateway's JSON into the
// same records with RapidJSON's SAX reader (SSE4.2 scanning, as the
// benchmarks are built), a handler keyed on member names, numbers of row
// texts read with std::from_chars, and every output into reused buffers.
//
//   - PushBaseline: a pushed MDSnapshot ("tag" "14") or 1-minute K-line
//     ("tag" "2") document into the 450-byte (99-byte) record: its "data"
//     members into a scratch record with a mask of the fields sent, merged
//     into the security's cached record (code and market byte as the key),
//     the whole cached record copied out once every field has come;
//   - KlineRow / SnapshotRow: one query row text into its record;
//   - RowsBaseline: a JSON array of row texts (a query pack's "data", or an
//     answer document with one) into consecutive records;
//   - CodeListBaseline: the code-table array of objects, members "1" to
//     "43" by name, into CodeTableRecords.
//
// The handlers' types live in this header's unnamed namespace, so the
// reader's code instantiated for them is this program's own, built with
// the benchmarks' SSE4.2 setting.
#pragma once

#include <rapidjson/reader.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <unordered_map>

#include "ozm/tevn/tevn_records.h"
#include "read_numbers.h"

namespace bench {
namespace {

namespace tevn = ::ozm::tevn;

// A record field the baselines write: where and how.
enum class Kind : uint8_t { kNone, kInt, kText, kList };
struct Field {
  Kind kind;
  uint16_t offset;
  uint16_t width;
};

#define BASE_FIELD(T, f, kind) \
  Field { Kind::kind, static_cast<uint16_t>(offsetof(T, f)), sizeof(T::f) }

// Pushed MDSnapshot members "1" to "21".
const Field kPushSnapshot[22] = {
    {Kind::kNone, 0, 0},
    BASE_FIELD(tevn::MDSnapshot, market_type, kInt),
    BASE_FIELD(tevn::MDSnapshot, security_code, kText),
    BASE_FIELD(tevn::MDSnapshot, variety_category, kInt),
    BASE_FIELD(tevn::MDSnapshot, orig_time, kInt),
    BASE_FIELD(tevn::MDSnapshot, trading_phase_code, kText),
    BASE_FIELD(tevn::MDSnapshot, pre_close_price, kInt),
    BASE_FIELD(tevn::MDSnapshot, open_price, kInt),
    BASE_FIELD(tevn::MDSnapshot, high_price, kInt),
    BASE_FIELD(tevn::MDSnapshot, low_price, kInt),
    BASE_FIELD(tevn::MDSnapshot, last_price, kInt),
    BASE_FIELD(tevn::MDSnapshot, close_price, kInt),
    BASE_FIELD(tevn::MDSnapshot, bid_price, kList),
    BASE_FIELD(tevn::MDSnapshot, bid_volume, kList),
    BASE_FIELD(tevn::MDSnapshot, offer_price, kList),
    BASE_FIELD(tevn::MDSnapshot, offer_volume, kList),
    BASE_FIELD(tevn::MDSnapshot, num_trades, kInt),
    BASE_FIELD(tevn::MDSnapshot, total_volume_trade, kInt),
    BASE_FIELD(tevn::MDSnapshot, total_value_trade, kInt),
    BASE_FIELD(tevn::MDSnapshot, IOPV, kInt),
    BASE_FIELD(tevn::MDSnapshot, high_limited, kInt),
    BASE_FIELD(tevn::MDSnapshot, low_limited, kInt),
};

// Pushed K-line members "1" to "10".
const Field kPushKline[11] = {
    {Kind::kNone, 0, 0},
    BASE_FIELD(tevn::KLine, security_code, kText),
    BASE_FIELD(tevn::KLine, market_type, kInt),
    BASE_FIELD(tevn::KLine, orig_time, kInt),
    BASE_FIELD(tevn::KLine, kline_time, kInt),
    BASE_FIELD(tevn::KLine, open_price, kInt),
    BASE_FIELD(tevn::KLine, high_price, kInt),
    BASE_FIELD(tevn::KLine, low_price, kInt),
    BASE_FIELD(tevn::KLine, close_price, kInt),
    BASE_FIELD(tevn::KLine, volume_trade, kInt),
    BASE_FIELD(tevn::KLine, value_trade, kInt),
};

// Code-table members "1" to "43".
const Field kCodeTable[44] = {
    {Kind::kNone, 0, 0},
    BASE_FIELD(tevn::CodeTableRecord, security_code, kText),
    BASE_FIELD(tevn::CodeTableRecord, market_type, kInt),
    BASE_FIELD(tevn::CodeTableRecord, symbol, kText),
    BASE_FIELD(tevn::CodeTableRecord, english_name, kText),
    BASE_FIELD(tevn::CodeTableRecord, security_type, kText),
    BASE_FIELD(tevn::CodeTableRecord, currency, kText),
    BASE_FIELD(tevn::CodeTableRecord, variety_category, kInt),
    BASE_FIELD(tevn::CodeTableRecord, pre_close_price, kInt),
    BASE_FIELD(tevn::CodeTableRecord, underlying_security_id, kText),
    BASE_FIELD(tevn::CodeTableRecord, contract_type, kText),
    BASE_FIELD(tevn::CodeTableRecord, exercise_price, kInt),
    BASE_FIELD(tevn::CodeTableRecord, expire_date, kInt),
    BASE_FIELD(tevn::CodeTableRecord, high_limited, kInt),
    BASE_FIELD(tevn::CodeTableRecord, low_limited, kInt),
    BASE_FIELD(tevn::CodeTableRecord, security_status, kText),
    BASE_FIELD(tevn::CodeTableRecord, price_tick, kInt),
    BASE_FIELD(tevn::CodeTableRecord, buy_qty_unit, kInt),
    BASE_FIELD(tevn::CodeTableRecord, sell_qty_unit, kInt),
    BASE_FIELD(tevn::CodeTableRecord, market_buy_qty_unit, kInt),
    BASE_FIELD(tevn::CodeTableRecord, market_sell_qty_unit, kInt),
    BASE_FIELD(tevn::CodeTableRecord, buy_qty_lower_limit, kInt),
    BASE_FIELD(tevn::CodeTableRecord, buy_qty_upper_limit, kInt),
    BASE_FIELD(tevn::CodeTableRecord, sell_qty_lower_limit, kInt),
    BASE_FIELD(tevn::CodeTableRecord, sell_qty_upper_limit, kInt),
    BASE_FIELD(tevn::CodeTableRecord, market_buy_qty_lower_limit, kInt),
    BASE_FIELD(tevn::CodeTableRecord, market_buy_qty_upper_limit, kInt),
    BASE_FIELD(tevn::CodeTableRecord, market_sell_qty_lower_limit, kInt),
    BASE_FIELD(tevn::CodeTableRecord, market_sell_qty_upper_limit, kInt),
    BASE_FIELD(tevn::CodeTableRecord, list_day, kInt),
    BASE_FIELD(tevn::CodeTableRecord, par_value, kInt),
    BASE_FIELD(tevn::CodeTableRecord, outstanding_share, kInt),
    BASE_FIELD(tevn::CodeTableRecord, public_float_share_quantity, kInt),
    BASE_FIELD(tevn::CodeTableRecord, contract_multiplier, kInt),
    BASE_FIELD(tevn::CodeTableRecord, regular_share, kText),
    BASE_FIELD(tevn::CodeTableRecord, interest, kInt),
    BASE_FIELD(tevn::CodeTableRecord, coupon_rate, kInt),
    BASE_FIELD(tevn::CodeTableRecord, product_code, kText),
    BASE_FIELD(tevn::CodeTableRecord, delivery_year, kInt),
    BASE_FIELD(tevn::CodeTableRecord, delivery_month, kInt),
    BASE_FIELD(tevn::CodeTableRecord, create_date, kInt),
    BASE_FIELD(tevn::CodeTableRecord, start_deliv_date, kInt),
    BASE_FIELD(tevn::CodeTableRecord, end_deliv_date, kInt),
    BASE_FIELD(tevn::CodeTableRecord, position_type, kInt),
};

#undef BASE_FIELD

// A member name "1" to "99" as its number; 0 for any other.
inline unsigned MemberNumber(const char* name, size_t size) {
  const unsigned a = static_cast<unsigned char>(name[0] - '0');
  if (size == 1) return a <= 9 ? a : 0;
  if (size != 2) return 0;
  const unsigned b = static_cast<unsigned char>(name[1] - '0');
  return a <= 9 && b <= 9 ? a * 10 + b : 0;
}

// The low `width` bytes of `value` (little-endian).
inline void StoreInt(char* out, int64_t value, size_t width) {
  switch (width) {
    case 1:
      *out = static_cast<char>(value);
      return;
    case 2: {
      const uint16_t v = static_cast<uint16_t>(value);
      std::memcpy(out, &v, 2);
      return;
    }
    case 4: {
      const uint32_t v = static_cast<uint32_t>(value);
      std::memcpy(out, &v, 4);
      return;
    }
    default:
      std::memcpy(out, &value, 8);
      return;
  }
}

inline void StoreText(char* out, const char* text, size_t size, size_t width) {
  const size_t n = std::min(size, width);
  std::memcpy(out, text, n);
  std::memset(out + n, 0, width - n);
}

// ---------------------------------------------------------------------------
// Pushed documents

class PushBaseline : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, PushBaseline> {
 public:
  enum class Out : uint8_t { kNone, kSnapshot, kKline };

  // One NUL-terminated document. The record is in snapshot() or kline(),
  // as the result says; kNone when the document is not a record of either
  // kind or one of the record's fields has not come yet.
  Out Convert(const char* text) {
    Reset();
    rapidjson::StringStream stream(text);
    const bool ok = !reader_.Parse<rapidjson::kParseDefaultFlags>(stream, *this).IsError();
    return ok ? out_ : Out::kNone;
  }
  // The same in place: the text is written over.
  Out ConvertInsitu(char* text) {
    Reset();
    rapidjson::InsituStringStream stream(text);
    const bool ok = !reader_.Parse<rapidjson::kParseInsituFlag>(stream, *this).IsError();
    return ok ? out_ : Out::kNone;
  }

  const tevn::MDSnapshot& snapshot() const { return snapshot_; }
  const tevn::KLine& kline() const { return kline_; }
  uint64_t id() const { return id_; }

  // The reader's events.
  bool StartObject() {
    ++depth_;
    if (depth_ == 2) place_ = pending_;
    return depth_ <= 2;
  }
  bool EndObject(rapidjson::SizeType) {
    if (--depth_ == 1) place_ = Place::kTop;
    if (depth_ == 0) return Finish();
    return true;
  }
  bool Key(const char* name, rapidjson::SizeType size, bool) {
    if (depth_ == 1) {
      pending_ = Place::kNone;
      if (size == 7 && std::memcmp(name, "headers", 7) == 0) pending_ = Place::kHeaders;
      if (size == 4 && std::memcmp(name, "data", 4) == 0) pending_ = Place::kData;
      if (size == 6 && std::memcmp(name, "status", 6) == 0) pending_ = Place::kStatus;
      if (size == 8 && std::memcmp(name, "is_delta", 8) == 0) pending_ = Place::kDelta;
      return true;
    }
    if (place_ == Place::kHeaders) {
      header_ = Header::kNone;
      if (size == 2 && std::memcmp(name, "id", 2) == 0) header_ = Header::kId;
      if (size == 3 && std::memcmp(name, "tag", 3) == 0) header_ = Header::kTag;
      return true;
    }
    member_ = place_ == Place::kData ? MemberNumber(name, size) : 0;
    return true;
  }
  bool Int(int i) { return Integer(i); }
  bool Uint(unsigned u) { return Integer(u); }
  bool Int64(int64_t i) { return Integer(i); }
  bool Uint64(uint64_t u) { return Integer(static_cast<int64_t>(u)); }
  bool Bool(bool b) {
    if (depth_ == 1 && pending_ == Place::kDelta) delta_ = b;
    return true;
  }
  bool String(const char* text, rapidjson::SizeType size, bool) {
    if (depth_ == 1) return true;
    if (place_ == Place::kHeaders) {
      if (header_ == Header::kTag) {
        if (size == 2 && text[0] == '1' && text[1] == '4') type_ = Out::kSnapshot;
        if (size == 1 && text[0] == '2') type_ = Out::kKline;
      }
      return true;
    }
    if (place_ != Place::kData) return true;
    const Field* field = FieldOf(member_);
    if (field == nullptr) return type_ != Out::kNone;
    char* out = Scratch() + field->offset;
    if (field->kind == Kind::kText) {
      StoreText(out, text, size, field->width);
    } else if (field->kind == Kind::kList) {
      int64_t levels[10];
      const char* p = text;
      const int n = ReadLevels(p, text + size, levels, 10);
      if (n < 0 || p != text + size) return false;
      std::memset(levels + n, 0, sizeof(int64_t) * static_cast<size_t>(10 - n));
      std::memcpy(out, levels, sizeof(levels));
    } else {
      return false;  // a text where the record has a number
    }
    mask_ |= uint32_t{1} << member_;
    return true;
  }

 private:
  enum class Place : uint8_t { kNone, kTop, kHeaders, kData, kStatus, kDelta };
  enum class Header : uint8_t { kNone, kId, kTag };

  template <typename Record>
  struct Entry {
    Record record;
    uint32_t mask = 0;  // bit n: member n has come
  };

  void Reset() {
    depth_ = 0;
    place_ = Place::kTop;
    pending_ = Place::kNone;
    type_ = out_ = Out::kNone;
    mask_ = 0;
    id_ = 0;
    status_ = 0;
    delta_ = false;
  }

  char* Scratch() {
    return type_ == Out::kSnapshot ? reinterpret_cast<char*>(&scratch_snapshot_)
                                   : reinterpret_cast<char*>(&scratch_kline_);
  }

  const Field* FieldOf(unsigned member) const {
    if (type_ == Out::kSnapshot && member >= 1 && member <= 21) return &kPushSnapshot[member];
    if (type_ == Out::kKline && member >= 1 && member <= 10) return &kPushKline[member];
    return nullptr;
  }

  bool Integer(int64_t value) {
    if (depth_ == 1) {
      if (pending_ == Place::kStatus) status_ = value;
      return true;
    }
    if (place_ == Place::kHeaders) {
      if (header_ == Header::kId) id_ = static_cast<uint64_t>(value);
      return true;
    }
    if (place_ != Place::kData) return true;
    const Field* field = FieldOf(member_);
    if (field == nullptr) return type_ != Out::kNone;
    if (field->kind != Kind::kInt) return false;
    // The K-line's volume and value come in hundredths and 1/100000ths.
    if (type_ == Out::kKline && member_ == 9) value /= 100;
    if (type_ == Out::kKline && member_ == 10) value /= 100000;
    StoreInt(Scratch() + field->offset, value, field->width);
    mask_ |= uint32_t{1} << member_;
    return true;
  }

  // The document's members into the security's cached record, and the
  // whole record out.
  template <typename Record, size_t N>
  bool Merge(std::unordered_map<std::string, Entry<Record>>& cache, const Record& scratch,
             const Field (&fields)[N], unsigned code, unsigned market, Record* out) {
    if ((mask_ & (uint32_t{1} << code)) == 0 || (mask_ & (uint32_t{1} << market)) == 0) {
      return false;
    }
    const char* from = reinterpret_cast<const char*>(&scratch);
    key_.assign(from + fields[code].offset,
                strnlen(from + fields[code].offset, fields[code].width));
    key_.push_back(from[fields[market].offset]);
    Entry<Record>& entry = cache[key_];
    char* to = reinterpret_cast<char*>(&entry.record);
    for (uint32_t bits = mask_; bits != 0; bits &= bits - 1) {
      const Field& field = fields[__builtin_ctz(bits)];
      std::memcpy(to + field.offset, from + field.offset, field.width);
    }
    entry.mask |= mask_;
    constexpr uint32_t kAll = ((uint32_t{1} << N) - 1) & ~uint32_t{1};
    if (entry.mask != kAll) return false;
    std::memcpy(out, &entry.record, sizeof(Record));
    return true;
  }

  bool Finish() {
    if (type_ == Out::kSnapshot &&
        Merge(snapshots_, scratch_snapshot_, kPushSnapshot, 2, 1, &snapshot_)) {
      out_ = Out::kSnapshot;
    } else if (type_ == Out::kKline && Merge(klines_, scratch_kline_, kPushKline, 1, 2, &kline_)) {
      // The subscription's period: 1-minute K-lines.
      const uint16_t period = 10000;
      std::memcpy(reinterpret_cast<char*>(&kline_) + offsetof(tevn::KLine, period_type), &period,
                  sizeof(period));
      out_ = Out::kKline;
    }
    return true;
  }

  rapidjson::Reader reader_;
  int depth_ = 0;
  Place place_ = Place::kTop;
  Place pending_ = Place::kNone;
  Header header_ = Header::kNone;
  unsigned member_ = 0;
  Out type_ = Out::kNone;
  Out out_ = Out::kNone;
  uint32_t mask_ = 0;
  uint64_t id_ = 0;
  int64_t status_ = 0;
  bool delta_ = false;
  std::string key_;
  tevn::MDSnapshot scratch_snapshot_{};
  tevn::KLine scratch_kline_{};
  tevn::MDSnapshot snapshot_{};
  tevn::KLine kline_{};
  std::unordered_map<std::string, Entry<tevn::MDSnapshot>> snapshots_;
  std::unordered_map<std::string, Entry<tevn::KLine>> klines_;
};

// ---------------------------------------------------------------------------
// Query rows

// A K-line row "code,market,time,open,high,low,close,volume,value" of a
// minute period: volume and value divided by 100 and 100000.
inline bool KlineRow(const char* p, const char* end, tevn::KLine* record, uint16_t period) {
  ReadText(p, end, record->security_code, sizeof(record->security_code));
  uint64_t market = 0;
  int64_t time = 0, open = 0, high = 0, low = 0, close = 0, volume = 0, value = 0;
  if (!NextField(p, end) || !ReadField(p, end, &market) || !NextField(p, end) ||
      !ReadField(p, end, &time) || !NextField(p, end) || !ReadField(p, end, &open) ||
      !NextField(p, end) || !ReadField(p, end, &high) || !NextField(p, end) ||
      !ReadField(p, end, &low) || !NextField(p, end) || !ReadField(p, end, &close) ||
      !NextField(p, end) || !ReadField(p, end, &volume) || !NextField(p, end) ||
      !ReadField(p, end, &value)) {
    return false;
  }
  record->market_type = static_cast<uint8_t>(market);
  record->period_type = period;
  record->orig_time = 0;
  record->kline_time = time;
  record->open_price = open;
  record->high_price = high;
  record->low_price = low;
  record->close_price = close;
  record->volume_trade = volume / 100;
  record->value_trade = value / 100000;
  return true;
}

// A stock-snapshot row: code, market, time, phase, six prices, four lists
// of which the first five levels are kept, six numbers.
inline bool SnapshotRow(const char* p, const char* end, tevn::MDSnapshot* record) {
  ReadText(p, end, record->security_code, sizeof(record->security_code));
  uint64_t market = 0;
  if (!NextField(p, end) || !ReadField(p, end, &market) || !NextField(p, end)) return false;
  record->market_type = static_cast<uint8_t>(market);
  int64_t v = 0;
  if (!ReadField(p, end, &v) || !NextField(p, end)) return false;
  record->orig_time = v;
  ReadText(p, end, record->trading_phase_code, sizeof(record->trading_phase_code));
  int64_t prices[6];
  for (int64_t& price : prices) {
    if (!NextField(p, end) || !ReadField(p, end, &price)) return false;
  }
  record->pre_close_price = prices[0];
  record->open_price = prices[1];
  record->high_price = prices[2];
  record->low_price = prices[3];
  record->last_price = prices[4];
  record->close_price = prices[5];
  constexpr size_t kLists[4] = {
      offsetof(tevn::MDSnapshot, bid_price), offsetof(tevn::MDSnapshot, bid_volume),
      offsetof(tevn::MDSnapshot, offer_price), offsetof(tevn::MDSnapshot, offer_volume)};
  for (const size_t list : kLists) {
    int64_t levels[5];
    if (!NextField(p, end)) return false;
    const int n = ReadLevels(p, end, levels, 5);
    if (n < 0 || n > 5) return false;
    std::memcpy(reinterpret_cast<char*>(record) + list, levels,
                sizeof(int64_t) * static_cast<size_t>(n));
  }
  int64_t rest[6];
  for (int64_t& number : rest) {
    if (!NextField(p, end) || !ReadField(p, end, &number)) return false;
  }
  record->num_trades = rest[0];
  record->total_volume_trade = rest[1];
  record->total_value_trade = rest[2];
  record->IOPV = rest[3];
  record->high_limited = rest[4];
  record->low_limited = rest[5];
  return true;
}

// Row texts of a JSON array into consecutive records from `records` on;
// with `in_member` the array is the member "data" of an answer document
// (whose "headers" "id" and "pack_num" are read too), else the whole text.
template <typename Record>
class RowsBaseline : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, RowsBaseline<Record>> {
 public:
  explicit RowsBaseline(bool in_member) : in_member_(in_member) {}

  // Rows written, or -1 when the text is not such an array or a row does
  // not convert. `text` is NUL-terminated.
  int64_t Convert(const char* text, Record* records) {
    Reset(records);
    rapidjson::StringStream stream(text);
    if (reader_.template Parse<rapidjson::kParseDefaultFlags>(stream, *this).IsError()) return -1;
    return static_cast<int64_t>(rows_);
  }
  // The same in place: the text is written over.
  int64_t ConvertInsitu(char* text, Record* records) {
    Reset(records);
    rapidjson::InsituStringStream stream(text);
    if (reader_.template Parse<rapidjson::kParseInsituFlag>(stream, *this).IsError()) return -1;
    return static_cast<int64_t>(rows_);
  }

  uint64_t id() const { return id_; }
  uint64_t pack_num() const { return pack_num_; }

  bool StartObject() {
    ++depth_;
    in_headers_ = depth_ == 2 && pending_ == Member::kHeaders;
    return true;
  }
  bool EndObject(rapidjson::SizeType) {
    --depth_;
    in_headers_ = false;
    return true;
  }
  bool StartArray() {
    ++depth_;
    in_data_ = in_member_ ? depth_ == 2 && pending_ == Member::kData : depth_ == 1;
    return true;
  }
  bool EndArray(rapidjson::SizeType) {
    --depth_;
    in_data_ = false;
    return true;
  }
  bool Key(const char* name, rapidjson::SizeType size, bool) {
    pending_ = Member::kNone;
    if (depth_ == 1) {
      if (size == 7 && std::memcmp(name, "headers", 7) == 0) pending_ = Member::kHeaders;
      if (size == 4 && std::memcmp(name, "data", 4) == 0) pending_ = Member::kData;
    } else if (in_headers_) {
      if (size == 2 && std::memcmp(name, "id", 2) == 0) pending_ = Member::kId;
      if (size == 8 && std::memcmp(name, "pack_num", 8) == 0) pending_ = Member::kPackNum;
    }
    return true;
  }
  bool Uint(unsigned u) { return Uint64(u); }
  bool Uint64(uint64_t u) {
    if (in_headers_ && pending_ == Member::kId) id_ = u;
    if (in_headers_ && pending_ == Member::kPackNum) pack_num_ = u;
    return true;
  }
  bool String(const char* text, rapidjson::SizeType size, bool) {
    if (!in_data_) return true;
    Record* record = records_ + rows_;
    bool ok;
    if constexpr (std::is_same_v<Record, tevn::KLine>) {
      ok = KlineRow(text, text + size, record, 10000);
    } else {
      ok = SnapshotRow(text, text + size, record);
    }
    ++rows_;
    return ok;
  }

 private:
  enum class Member : uint8_t { kNone, kHeaders, kData, kId, kPackNum };

  void Reset(Record* records) {
    records_ = records;
    rows_ = 0;
    depth_ = 0;
    in_data_ = in_headers_ = false;
  }

  rapidjson::Reader reader_;
  bool in_member_;
  Record* records_ = nullptr;
  size_t rows_ = 0;
  int depth_ = 0;
  bool in_data_ = false;
  bool in_headers_ = false;
  Member pending_ = Member::kNone;
  uint64_t id_ = 0;
  uint64_t pack_num_ = 0;
};

// ---------------------------------------------------------------------------
// Code table

class CodeListBaseline : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, CodeListBaseline> {
 public:
  // Records written, or -1 when an element lacks a member or holds one of
  // the other kind.
  int64_t Convert(const char* text, tevn::CodeTableRecord* records) {
    records_ = records;
    count_ = 0;
    depth_ = 0;
    rapidjson::StringStream stream(text);
    if (reader_.Parse<rapidjson::kParseDefaultFlags>(stream, *this).IsError()) return -1;
    return static_cast<int64_t>(count_);
  }

  bool StartArray() { return ++depth_ == 1; }
  bool EndArray(rapidjson::SizeType) {
    --depth_;
    return true;
  }
  bool StartObject() {
    seen_ = 0;
    return ++depth_ == 2;
  }
  bool EndObject(rapidjson::SizeType) {
    --depth_;
    constexpr uint64_t kAll = ((uint64_t{1} << 44) - 1) & ~uint64_t{1};
    if (seen_ != kAll) return false;
    ++count_;
    return true;
  }
  bool Key(const char* name, rapidjson::SizeType size, bool) {
    member_ = MemberNumber(name, size);
    if (member_ > 43) member_ = 0;
    return true;
  }
  bool Int(int i) { return Integer(i); }
  bool Uint(unsigned u) { return Integer(u); }
  bool Int64(int64_t i) { return Integer(i); }
  bool Uint64(uint64_t u) { return Integer(static_cast<int64_t>(u)); }
  bool String(const char* text, rapidjson::SizeType size, bool) {
    if (member_ == 0 || (seen_ >> member_ & 1) != 0) return true;
    const Field& field = kCodeTable[member_];
    if (field.kind != Kind::kText) return false;
    StoreText(reinterpret_cast<char*>(records_ + count_) + field.offset, text, size, field.width);
    seen_ |= uint64_t{1} << member_;
    return true;
  }

 private:
  bool Integer(int64_t value) {
    if (member_ == 0 || (seen_ >> member_ & 1) != 0) return true;
    const Field& field = kCodeTable[member_];
    if (field.kind != Kind::kInt) return false;
    StoreInt(reinterpret_cast<char*>(records_ + count_) + field.offset, value, field.width);
    seen_ |= uint64_t{1} << member_;
    return true;
  }

  rapidjson::Reader reader_;
  tevn::CodeTableRecord* records_ = nullptr;
  size_t count_ = 0;
  int depth_ = 0;
  unsigned member_ = 0;
  uint64_t seen_ = 0;
};

}  // namespace
}  // namespace bench
