/*
 * Turns the query answers (JSON texts) into packed records for the application, one DoHandle
 * method per data type. Each method looks up the query's receiver in the CachaImpl cache: an
 * object-form interface, or else a function handle, plus the task id. It checks the answer's code,
 * reads the rows of body.data into a zero-filled MemoryPool block, hands the block over and calls
 * EndQuery. A failure sends a status record to the object-form receiver and ends the query the
 * same way. Row kinds share DecodeRows, driven by a Kind table, while ex-factor, factor and
 * third-info answers are read through rapidjson documents and snapshots are first built as union
 * entries. The fast number and field readers load whole words, relying on the bytes that
 * AnswerScan keeps readable past each text.
 */
#include "modules/query/ozm_protocol_decoder.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/json_nesting.h"
#include "common/log_call.h"
#include "modules/query/answer_scan.h"
#include "modules/query/cacha_impl.h"
#include "modules/query/memory_pool.h"
#include "modules/query/query_utils.h"
#include "ozm/modules/query/query_spi.h"

namespace ozm::modules::query {

const std::string OzmProtocolDecoder::_module_name = "OzmProtocolDecoder";

// Without a status receiver the end notice goes nowhere. Each decoder below calls EndQuery once
// per answer, after the delivery or after the failure status.
void OzmProtocolDecoder::EndQuery(uint64_t task_id) const {
  if (status_spi_ != nullptr) status_spi_->OnResponseStatus(task_id);
}

namespace {

// The result and text sent to the receiver's status when the answer cannot be read: a parse error,
// the wrong shape or a thrown conversion. kNoBlock is used instead when the pool gives no block.
constexpr int32_t kUndecodable = -1;
constexpr const char* kUndecodableText = "unknow error.";
constexpr int32_t kNoBlock = -92;
constexpr const char* kNoBlockText = "new msg failed";

// Decimal text to integer with the rules of the query answers: "" is 0,
// leading blanks and a sign are taken, trailing characters ignored; no digit
// throws invalid_argument and an out-of-range value out_of_range, named
// after the conversion.
int64_t ToInt64Rule(std::string_view text, const char* name) {
  if (text.empty()) return 0;
  size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || (text[at] >= '\t' && text[at] <= '\r'))) ++at;
  bool negative = false;
  // The sign is consumed here because from_chars into an unsigned type takes neither '+' nor '-'.
  // `negative` only records which sign it was.
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  uint64_t magnitude = 0;
  // from_chars stops at the first byte that is not a digit, so "12ab" reads as 12 and the rest is
  // ignored.
  const auto result = std::from_chars(text.data() + at, text.data() + text.size(), magnitude);
  // Nothing consumed means no digit follows the blanks and the sign, as in "+" or " -x".
  if (result.ptr == text.data() + at) throw std::invalid_argument(name);
  if (result.ec == std::errc::result_out_of_range) throw std::out_of_range(name);
  if (negative) {
    // The negative range reaches one past the positive: a magnitude of 9223372036854775808 is
    // allowed and wraps to INT64_MIN through 0 - magnitude in unsigned arithmetic.
    if (magnitude > uint64_t{INT64_MAX} + 1) throw std::out_of_range(name);
    return static_cast<int64_t>(0 - magnitude);
  }
  if (magnitude > uint64_t{INT64_MAX}) throw std::out_of_range(name);
  return static_cast<int64_t>(magnitude);
}

// The value of the first n (1 to 8) digits of `digits`, a word of digit
// values (0 to 9 per byte, the first lowest): moved to the top of the word
// (leading zeros below), then pairs, fours and eights combined.
inline uint64_t WordDigits(uint64_t digits, size_t n) {
  // Worked example, n = 3 on the text "123". The shift by 40 bits puts the digit values in bytes 5
  // to 7. The pair step then leaves 1 in byte 4 and 23 in byte 6. The four step leaves 123 in
  // bytes 4 and 5, and the last step brings down 123.
  uint64_t v = digits << (8 * (8 - n));
  v = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFULL;
  v = (v * 100 + (v >> 16)) & 0x0000FFFF0000FFFFULL;
  v = (v * 10000 + (v >> 32)) & 0x00000000FFFFFFFFULL;
  return v;
}

// How many of the first bytes of the word at `at`, at most 8, are digits;
// `digits` the word with digits turned into their values.
inline size_t DigitsAt(const char* at, uint64_t& digits) {
  uint64_t word;
  // An unaligned 8-byte load. The caller guarantees that the bytes exist, even past the text's
  // end.
  std::memcpy(&word, at, sizeof(word));
  // Digits become 0..9; adding 0x76 then leaves the high bit clear only for
  // them, so the lowest set high bit marks the first other byte.
  digits = word ^ 0x3030303030303030ULL;
  const uint64_t others = ((digits + 0x7676767676767676ULL) | digits) & 0x8080808080808080ULL;
  // A carry out of a byte only reaches higher bytes, so the bytes below the first non-digit stay
  // exact. For example, "12,4" followed by more bytes sets bit 23 as the lowest, so the count is
  // 2.
  return others == 0 ? 8 : static_cast<size_t>(__builtin_ctzll(others)) / 8;
}

// Reads the digits at `at` up to the first other byte or `end`: true with
// the value and the stop when there are 1 to 18 of them (which cannot leave
// the 64-bit range). The row texts lie in an AnswerScan buffer, so sixteen
// bytes from `at` can be read even where the text ends earlier: up to
// sixteen digits (dates and times have eight or more) are found and
// converted a word at a time.
inline bool PlainDigits(const char* at, const char* end, int64_t& value, const char*& stop) {
  static_assert(AnswerScan::kReadablePast >= 16, "sixteen bytes are read from any text start");
  const size_t size = static_cast<size_t>(end - at);
  uint64_t digits;
  size_t n = DigitsAt(at, digits);
  // Digits found past `end` belong to the buffer, not to the text, so n is cut to the text's
  // length. An empty text gives n = 0 and false.
  if (n > size) n = size;
  if (n == 0) return false;
  // The text stops within the first word, or it is exactly eight bytes of digits. For example,
  // "12345678" with size 8 gives n = 8 and the value 12345678.
  if (n < 8 || size == 8) {
    value = static_cast<int64_t>(WordDigits(digits, n));
    stop = at + n;
    return true;
  }
  uint64_t more;
  size_t m = DigitsAt(at + 8, more);
  // The second word is cut to the text the same way, so m counts only the digits inside [at, end).
  if (m > size - 8) m = size - 8;
  // A seventeenth digit cannot be converted by the two words alone, so the loop below re-reads the
  // text from its start, one byte at a time.
  if (m == 8 && size > 16 && static_cast<unsigned char>(at[16]) - unsigned{'0'} <= 9) {
    // Seventeen digits or more: the rest one at a time, up to the limit.
    uint64_t v = 0;
    const char* p = at;
    for (; p != end; ++p) {
      const unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
      if (digit > 9) break;
      v = v * 10 + digit;
    }
    // Nineteen digits or more may not fit in int64, so the caller falls back to the full rule. The
    // uint64 may wrap past twenty digits, but the value is dropped in that case.
    if (p - at > 18) return false;
    value = static_cast<int64_t>(v);
    stop = p;
    return true;
  }
  static constexpr uint64_t kScale[9] = {1,      10,      100,      1000,     10000,
                                         100000, 1000000, 10000000, 100000000};
  const uint64_t high = WordDigits(digits, 8);
  // Eight digits then a non-digit gives m = 0 and just the first word. Otherwise the first word is
  // scaled by 10^m and the next m digits are added. For example, twelve digits give high * 10000
  // plus the last four.
  value = static_cast<int64_t>(m == 0 ? high : high * kScale[m] + WordDigits(more, m));
  stop = at + 8 + m;
  return true;
}

// Plain digits, the usual field, are read here; anything else takes the
// full rule above, with the same result. `text` lies in an AnswerScan
// buffer (see PlainDigits).
inline int64_t ToInt64(std::string_view text, const char* name = "stoll") {
  int64_t value = 0;
  const char* stop = nullptr;
  const char* const end = text.data() + text.size();
  // stop == end requires the whole text to be plain digits. A sign, a blank, a trailing byte, an
  // empty text or nineteen or more digits go through ToInt64Rule. For example, "-5" gives -5 and
  // "" gives 0.
  if (PlainDigits(text.data(), end, value, stop) && stop == end) return value;
  return ToInt64Rule(text, name);
}

// The 64-bit value is narrowed by static_cast. "stol" only names the exceptions that the full rule
// throws.
int32_t ToInt32(std::string_view text) { return static_cast<int32_t>(ToInt64(text, "stol")); }

// A one-character field that is empty reads as byte 0.
char FirstChar(std::string_view text) { return text.empty() ? 0 : text[0]; }

// The record at `out`, to be filled in place: `out` lies in a block just
// taken from the pool, which comes zero-filled, and each record of it is
// written once (a row that takes no record writes nothing). The records are
// packed, so any address will do.
template <typename Record>
Record& Blank(void* out) {
  static_assert(alignof(Record) == 1, "records are packed");
  return *static_cast<Record*>(out);
}

// Texts into a zero-filled field, cut at its width. Eight bytes at a time:
// the texts are short, and a copy of unknown length costs more to start.
template <size_t N>
void Copy(char (&field)[N], std::string_view text) {
  // n never exceeds N. A text exactly as long as the field fills it with no terminator, and a
  // longer text is cut. For example, ten bytes into char[8] keeps the first eight.
  const size_t n = std::min(text.size(), N);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) std::memcpy(field + i, text.data() + i, 8);
  for (; i < n; ++i) field[i] = text[i];
}

// The first comma of [p, end), or `end`. The text lies in an AnswerScan
// buffer (see PlainDigits): eight bytes at a time, the lowest byte that
// matches in a word being exact; the fields are short, where a call to
// memchr costs more than the scan.
inline const char* FindComma(const char* p, const char* end) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kCommas = kOnes * ',';
  // Each step loads a full word, so up to seven bytes past `end` may be read. The buffer keeps
  // them readable.
  for (; p < end; p += 8) {
    uint64_t word;
    std::memcpy(&word, p, sizeof(word));
    word ^= kCommas;
    // This is the zero-byte test applied to word ^ commas: a comma becomes a zero byte. Borrows
    // only run upward, so the lowest flagged byte is always a real comma.
    const uint64_t zeros = (word - kOnes) & ~word & (kOnes << 7);
    if (zeros != 0) {
      const char* const at = p + __builtin_ctzll(zeros) / 8;
      // A comma found among the bytes past `end` belongs to the buffer and not to the text, so the
      // result is `end`.
      return at < end ? at : end;
    }
  }
  return end;
}

// A row text into a zero-filled field, cut at its width, like Copy: the text
// lies in an AnswerScan buffer (see PlainDigits), so its last bytes are
// read as one word and stored with the bytes past the text cleared, where
// the field has room for the word.
template <size_t N>
void CopyRowText(char (&field)[N], std::string_view text) {
  static_assert(AnswerScan::kReadablePast >= 8, "eight bytes are read from any text start");
  const size_t n = std::min(text.size(), N);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) std::memcpy(field + i, text.data() + i, 8);
  const size_t rest = n - i;
  if (rest == 0) return;
  // The whole word is stored only where the field has room for eight bytes from i. The mask keeps
  // the `rest` low bytes (rest 3 keeps 0xFFFFFF) and zeroes the bytes above, which matches the
  // zero-filled field.
  if (i + 8 <= N) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof(word));
    word &= ~uint64_t{0} >> (8 * (8 - rest));
    std::memcpy(field + i, &word, sizeof(word));
    return;
  }
  // Near the end of the field the bytes go one at a time, so nothing is written past it.
  for (; i < n; ++i) field[i] = text[i];
}

// Splits `row` at every `separator`, empty fields kept. Sixteen bytes are
// compared at a time and the separators taken from the mask in order; the
// rest byte by byte.
void SplitFields(std::string_view row, char separator, std::vector<std::string_view>& fields) {
  fields.clear();
  const char* const data = row.data();
  const size_t size = row.size();
  size_t start = 0;
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i pattern = _mm_set1_epi8(separator);
  // Only 16-byte chunks that lie wholly inside the row are loaded, so this split reads nothing
  // past the row. The tail is handled by the byte loop below.
  for (; i + 16 <= size; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, pattern)));
    while (mask != 0) {
      const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
      fields.emplace_back(data + start, at - start);
      start = at + 1;
      // Clearing the lowest set bit moves to the next separator of this chunk, in row order.
      mask &= mask - 1;
    }
  }
#endif
  for (; i < size; ++i) {
    if (data[i] == separator) {
      fields.emplace_back(data + start, i - start);
      start = i + 1;
    }
  }
  // The last field runs to the row's end, so k separators give k + 1 fields. An empty row gives
  // one empty field, and "a,,b" gives "a", "" and "b".
  fields.emplace_back(data + start, size - start);
}

// "code" as text: a string as it stands, a number as its digits (the
// document keeps numbers as strings), true/false/null by name, "" when
// absent. An object or array is not a code: false.
bool CodeText(const rapidjson::Value& doc, std::string& code) {
  // An absent code gives "" and true. The caller compares it with "0" and so handles it as a
  // failure code. With numbers kept as strings, a numeric code arrives through IsString.
  const auto it = doc.FindMember("code");
  if (it == doc.MemberEnd()) {
    code.clear();
    return true;
  }
  const rapidjson::Value& value = it->value;
  if (value.IsString()) {
    code.assign(value.GetString(), value.GetStringLength());
  } else if (value.IsTrue()) {
    code = "true";
  } else if (value.IsFalse()) {
    code = "false";
  } else if (value.IsNull()) {
    code = "null";
  } else {
    return false;
  }
  return true;
}

// What one decoder kind needs from the common flow.
struct Kind {
  const char* name;  // title and function of its log lines
  // The log code used when the answer's code is not "0". exception_code and exception_text are
  // used for an undecodable answer, a thrown conversion or a missing block.
  uint32_t failure_code;
  // The log code and text for a row with fewer than min_fields fields. Such a row ends the loop,
  // and the records read so far are still delivered.
  uint32_t short_row_code;
  const char* short_row_text;
  uint32_t exception_code;
  const char* exception_text;
  // The stride of the records in the block: row k's record, once counted, starts at count *
  // record_size.
  size_t record_size;
  // At least the number of fields its fill indexes, so the f[i] reads stay within the split row.
  size_t min_fields;
  bool needs_body_code = true;   // "body.code" must be there
  bool market_from_code = true;  // records take code and market from "body.code"
  // Reads a row straight into its record, without splitting it first (the
  // arguments as the fill's); kSplit, with nothing written, leaves the row
  // to the split and the fill.
  enum class Read : uint8_t { kFilled, kSkipped, kSplit };
  // Null for kinds without a one-pass reader: every row of those kinds is split and filled.
  Read (*read_row)(std::string_view row, std::string_view code, uint8_t market, void* record,
                   uint8_t auto_complete, uint16_t time_in_ms, uint16_t type) = nullptr;
};

Kind::Read ReadKlineRow(std::string_view row, std::string_view code, uint8_t market, void* out,
                        uint8_t auto_complete, uint16_t time_in_ms, uint16_t type);
Kind::Read ReadCodeTableRow(std::string_view row, std::string_view, uint8_t, void* out, uint8_t,
                            uint16_t, uint16_t);

// Each kind's DoHandle name serves both as the log title and as the function named in its log
// lines.
const Kind kTickOrder{"DoHandleTickOrder",          200025, 200026,
                      "tickOrder data parse error", 200027, "tickOrder data error is: {1}",
                      sizeof(MDTickOrder),          11};
const Kind kTickExecution{
    "DoHandleTickExecution",          200031, 200032,
    "tickExecution data parse error", 200033, "tickExecution data error is: {1}",
    sizeof(MDTickExecution),          13};
const Kind kOrderQueue{"DoHandleOrderQueue",          200034, 200035,
                       "OrderQueue data parse error", 200036, "orderQueue data error is: {1}",
                       sizeof(MDOrderQueue),          9};
// The only kind that reads its rows with a number fast path: ReadKlineRow, falling back to
// FillKline.
const Kind kKline{"DoHandleKline",
                  200028,
                  200029,
                  "kline data parse error",
                  200030,
                  "kline data error is: {1}",
                  sizeof(MDQueryKline),
                  7,
                  true,
                  true,
                  ReadKlineRow};
// A code-table row of fewer than 7 fields has no defined layout: it stops the
// decoding like the other kinds' short rows (this line is the library's own).
const Kind kCodeTableKind{"DoHandleCodeTable",
                          200037,
                          200053,
                          "codeTable data parse error",
                          200038,
                          "codeTable data error is: {1}",
                          sizeof(MDCodeTable),
                          7,
                          false,
                          false,
                          ReadCodeTableRow};
// Stock information needs body.code to be present, but takes each record's code and market from
// the row's own fields.
const Kind kStockInfoKind{"DoHandleStockInfo",
                          200039,
                          200040,
                          "stockInfo data parse error",
                          200041,
                          "stockInfo data error is: {1}",
                          sizeof(MDStockInfo),
                          19,
                          true,
                          false};

// The receiver of one query and how to reach it.
struct Receiver {
  // The object-form interface, stored untyped. Its real type follows from the data type (see
  // CallOnStatus and Deliver). When it is null, the records go to `handle` instead.
  const void* spi = nullptr;
  QueryDataFunction handle;
  uint64_t task_id = 0;
  bool cached = false;
};

// A status record for the query's object-form receiver, built from the
// cached request; null without a block.
RspQueryStatus* StatusFor(uint16_t type, uint64_t id, int32_t result, const std::string& msg) {
  CachaImpl* cache = CachaImpl::GetInstance();
  // Code-table statuses carry no code. Both they and the stock-info and ex-factor statuses carry
  // market 255 rather than a market from a request.
  if (type == data_type::kCodeTable) return QueryUtils::ConvertStatus(type, "", 255, result, msg);
  if (type == data_type::kStockInfo || type == data_type::kExFactorTable) {
    return QueryUtils::ConvertStatus(type, cache->GetConvCode(type, id), 255, result, msg);
  }
  if (data_type::IsKline(type)) {
    const ReqKline req = cache->GetConvReqKline(id);
    const uint8_t cyc_type = req.cyc_type;
    // A K-line status reports the data type of the request's cycle, not the type the answer came
    // under. strnlen allows a code that fills its array with no terminator.
    return QueryUtils::ConvertStatus(
        QueryUtils::TransforCycTypeDataType(cyc_type),
        std::string(req.security_code, strnlen(req.security_code, sizeof(req.security_code))),
        req.market, result, msg);
  }
  // For the remaining types, the status reports the cached request's code and market.
  const ReqDefault req = cache->GetConvReq(type, id);
  return QueryUtils::ConvertStatus(
      type, std::string(req.security_code, strnlen(req.security_code, sizeof(req.security_code))),
      req.market, result, msg);
}

// Calls the OnStatus slot of the interface the data type names.
void CallOnStatus(uint16_t type, const void* spi, RspQueryStatus* status) {
  // The cast back must name the interface the query was stored with, and the data type decides
  // which one that is. Any type not listed is taken to be a K-line type.
  switch (type) {
    case data_type::kTickOrder:
      const_cast<ITickOrderSpi*>(static_cast<const ITickOrderSpi*>(spi))->OnStatus(status);
      return;
    case data_type::kTickExecution:
      const_cast<ITickExecutionSpi*>(static_cast<const ITickExecutionSpi*>(spi))->OnStatus(status);
      return;
    case data_type::kOrderQueue:
      const_cast<IOrderQueueSpi*>(static_cast<const IOrderQueueSpi*>(spi))->OnStatus(status);
      return;
    case data_type::kCodeTable:
      const_cast<ICodeTableSpi*>(static_cast<const ICodeTableSpi*>(spi))->OnStatus(status);
      return;
    case data_type::kStockInfo:
      const_cast<IStockInfoSpi*>(static_cast<const IStockInfoSpi*>(spi))->OnStatus(status);
      return;
    case data_type::kExFactorTable:
      const_cast<IExFactorSpi*>(static_cast<const IExFactorSpi*>(spi))->OnStatus(status);
      return;
    default:
      const_cast<IKlineSpi*>(static_cast<const IKlineSpi*>(spi))->OnStatus(status);
      return;
  }
}

// Fills one record from the row's fields; false skips the row.
using FillFn = bool (*)(const std::vector<std::string_view>& fields, std::string_view code,
                        uint8_t market, void* record, uint8_t auto_complete, uint16_t time_in_ms,
                        uint16_t type);

bool FillTickOrder(const std::vector<std::string_view>& f, std::string_view code, uint8_t market,
                   void* out, uint8_t, uint16_t, uint16_t) {
  MDTickOrder& r = Blank<MDTickOrder>(out);
  Copy(r.security_code, code);
  r.market_type = market;
  // ToInt64 throws on a field it cannot read. DecodeRows catches the exception and drops the whole
  // answer, not only the row.
  r.appl_seq_num = ToInt64(f[0]);
  r.channel_no = ToInt32(f[1]);
  r.order_time = ToInt64(f[2]);
  r.order_price = ToInt64(f[3]);
  r.order_volume = ToInt64(f[4]);
  r.side = FirstChar(f[5]);
  r.order_type = FirstChar(f[6]);
  Copy(r.md_stream_id, f[7]);
  Copy(r.product_status, f[8]);
  r.orig_order_no = ToInt64(f[9]);
  r.biz_index = ToInt64(f[10]);
  return true;
}

bool FillTickExecution(const std::vector<std::string_view>& f, std::string_view code,
                       uint8_t market, void* out, uint8_t, uint16_t, uint16_t) {
  MDTickExecution& r = Blank<MDTickExecution>(out);
  r.market_type = market;
  Copy(r.security_code, code);
  // The fields are assigned out of row order. Each assignment is independent of the others, so the
  // order has no effect on the record.
  r.exec_time = ToInt64(f[2]);
  r.channel_no = ToInt32(f[1]);
  r.appl_seq_num = ToInt64(f[0]);
  r.exec_price = ToInt64(f[3]);
  r.exec_volume = ToInt64(f[4]);
  r.value_trade = ToInt64(f[5]);
  r.bid_appl_seq_num = ToInt64(f[6]);
  r.offer_appl_seq_num = ToInt64(f[7]);
  r.side = FirstChar(f[8]);
  r.exec_type = FirstChar(f[9]);
  Copy(r.md_stream_id, f[10]);
  r.biz_index = ToInt64(f[11]);
  r.variety_category = 0;
  return true;
}

bool FillOrderQueue(const std::vector<std::string_view>& f, std::string_view code, uint8_t market,
                    void* out, uint8_t, uint16_t, uint16_t) {
  MDOrderQueue& r = Blank<MDOrderQueue>(out);
  Copy(r.security_code, code);
  r.market_type = market;
  r.order_time = ToInt64(f[0]);
  r.side = FirstChar(f[1]);
  r.order_price = ToInt64(f[2]);
  r.order_volume = ToInt64(f[3]);
  r.num_of_orders = ToInt32(f[4]);
  r.items = ToInt32(f[5]);
  // f[6] is a '|' list of volumes. The first 50 are converted, missing entries stay 0, and the
  // array is copied into the packed record in one piece.
  std::vector<std::string_view> volumes;
  SplitFields(f[6], '|', volumes);
  int64_t volume[50] = {};
  for (size_t k = 0; k < volumes.size() && k < 50; ++k) volume[k] = ToInt64(volumes[k]);
  std::memcpy(r.volume, volume, sizeof(volume));
  r.channel_no = ToInt32(f[7]);
  Copy(r.md_stream_id, f[8]);
  return true;
}

bool FillKline(const std::vector<std::string_view>& f, std::string_view code, uint8_t market,
               void* out, uint8_t auto_complete, uint16_t time_in_ms, uint16_t type) {
  // Without auto-completion, a row whose volume text is exactly "0" gives no record. count is not
  // advanced, so the next row reuses the slot.
  if (auto_complete == 0 && f[5] == "0") return false;
  MDQueryKline& r = Blank<MDQueryKline>(out);
  Copy(r.security_code, code);
  r.market_type = market;
  int64_t time = ToInt64(f[0]);
  if (time_in_ms == 1) {
    // Dates (day and longer) and minutes become YYYYMMDDHHMMSSmmm.
    const int64_t scale = type >= 10009 && type <= 10013 ? 1000000000 : 100000;
    // The range is checked before multiplying, since signed overflow is undefined. A time too
    // large to scale throws out_of_range, which drops the answer.
    if (time > INT64_MAX / scale || time < INT64_MIN / scale) {
      throw std::out_of_range("kline_time");
    }
    time *= scale;
  }
  r.kline_time = time;
  r.open_price = ToInt64(f[1]);
  r.high_price = ToInt64(f[2]);
  r.low_price = ToInt64(f[3]);
  r.close_price = ToInt64(f[4]);
  // Volume and value are kept as text, cut at their fields' widths.
  Copy(r.total_volume_trade, f[5]);
  Copy(r.total_value_trade, f[6]);
  return true;
}

// The value of the `size` bytes at `at` when they are 1 to 18 digits, as
// PlainDigits reads them up to the byte behind them; false otherwise. The
// length being known, fields of a row are read independently of one
// another. The text lies in an AnswerScan buffer (see PlainDigits).
inline bool FieldDigits(const char* at, size_t size, int64_t& value) {
  static constexpr uint64_t kScale[9] = {1,      10,      100,      1000,     10000,
                                         100000, 1000000, 10000000, 100000000};
  // Lengths 17 and 18 are read one byte at a time. A length of 0, or of 19 and more (which may not
  // fit in int64), fails.
  if (size == 0 || size > 16) {
    if (size == 0 || size > 18) return false;
    uint64_t v = 0;
    for (size_t i = 0; i < size; ++i) {
      const unsigned digit = static_cast<unsigned char>(at[i]) - unsigned{'0'};
      if (digit > 9) return false;
      v = v * 10 + digit;
    }
    value = static_cast<int64_t>(v);
    return true;
  }
  uint64_t digits;
  const size_t n = DigitsAt(at, digits);
  // For up to eight bytes, all of them must be digits (n >= size). Bytes of the word past `size`
  // are shifted out by WordDigits, so a digit following the field does not matter.
  if (size <= 8) {
    if (n < size) return false;
    value = static_cast<int64_t>(WordDigits(digits, size));
    return true;
  }
  uint64_t more;
  // For 9 to 16 bytes, the first word must be all digits and the second word's first size - 8
  // bytes too. For example, size 12 gives high * 10000 plus four more digits.
  if (n < 8 || DigitsAt(at + 8, more) < size - 8) return false;
  value =
      static_cast<int64_t>(WordDigits(digits, 8) * kScale[size - 8] + WordDigits(more, size - 8));
  return true;
}

// The K-line record of the row's five numbers and two amount texts, as
// FillKline writes it; kSkipped for the zero-volume row it leaves out.
inline Kind::Read PutKline(const int64_t (&number)[5], std::string_view volume,
                           std::string_view value, std::string_view code, uint8_t market, void* out,
                           uint8_t auto_complete, uint16_t time_in_ms, uint16_t type) {
  // The same rule as in FillKline. It is tested before anything is written, so a skipped row
  // leaves its slot untouched for the next row.
  if (auto_complete == 0 && volume == "0") return Kind::Read::kSkipped;
  int64_t time = number[0];
  if (time_in_ms == 1) {
    const int64_t scale = type >= 10009 && type <= 10013 ? 1000000000 : 100000;
    if (time > INT64_MAX / scale || time < INT64_MIN / scale) {
      throw std::out_of_range("kline_time");
    }
    time *= scale;
  }
  MDQueryKline& r = Blank<MDQueryKline>(out);
  Copy(r.security_code, code);
  r.market_type = market;
  r.kline_time = time;
  r.open_price = number[1];
  r.high_price = number[2];
  r.low_price = number[3];
  r.close_price = number[4];
  CopyRowText(r.total_volume_trade, volume);
  CopyRowText(r.total_value_trade, value);
  return Kind::Read::kFilled;
}

// The K-line row of FillKline read in one pass: its five numbers of plain
// digits, each ended by a comma, then the two amount texts. Any other row is
// left to the split and the fill. A row of up to 64 bytes, the usual one,
// has its commas found at once, so that its fields are read independently
// of one another rather than each from where the one before it stopped.
Kind::Read ReadKlineRow(std::string_view row, std::string_view code, uint8_t market, void* out,
                        uint8_t auto_complete, uint16_t time_in_ms, uint16_t type) {
  const char* p = row.data();
  const char* const end = p + row.size();
  int64_t number[5];
#if defined(__SSE2__)
  // A row of at most 64 bytes gets one bit per byte in a single 64-bit mask of its commas.
  if (row.size() <= 64) {
    static_assert(AnswerScan::kReadablePast >= 16, "sixteen bytes are read from any text start");
    const size_t size = row.size();
    const __m128i comma = _mm_set1_epi8(',');
    uint64_t commas = 0;
    // Up to four 16-byte loads, the last of which may reach past the row. The bits of those extra
    // bytes are cleared below.
    for (size_t i = 0; i < size; i += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      commas |= uint64_t{static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, comma)))}
                << i;
    }
    // The guard keeps the shift below 64, which would be undefined. A 64-byte row has no bytes
    // past it inside the mask.
    if (size < 64) commas &= (uint64_t{1} << size) - 1;
    size_t at[6];
    // The six lowest commas end the five numbers and the volume. A row with fewer than six commas
    // goes to the split, which reports it as short.
    for (size_t& comma_at : at) {
      if (commas == 0) return Kind::Read::kSplit;
      comma_at = static_cast<size_t>(__builtin_ctzll(commas));
      commas &= commas - 1;
    }
    // The value runs to the seventh comma if there is one, or else to the row's end. For example,
    // "1,2,3,4,5,6,7" has commas at 1, 3, 5, 7, 9 and 11, and gives the volume "6" and the value
    // "7".
    const size_t value_end = commas == 0 ? size : static_cast<size_t>(__builtin_ctzll(commas));
    bool plain = true;
    size_t from = 0;
    for (int i = 0; i < 5; ++i) {
      // All five fields are read before the single test. An empty, signed, blank-led or over-long
      // number sends the row to the split, where ToInt64 applies the full rule.
      plain &= FieldDigits(p + from, at[i] - from, number[i]);
      from = at[i] + 1;
    }
    if (!plain) return Kind::Read::kSplit;
    return PutKline(number, std::string_view(p + at[4] + 1, at[5] - at[4] - 1),
                    std::string_view(p + at[5] + 1, value_end - at[5] - 1), code, market, out,
                    auto_complete, time_in_ms, type);
  }
#endif
  // Rows longer than 64 bytes, and every row on builds without SSE2, read their numbers in
  // sequence. Each number must be plain digits ended by a comma.
  for (int64_t& value : number) {
    const char* stop = nullptr;
    if (!PlainDigits(p, end, value, stop) || stop == end || *stop != ',') return Kind::Read::kSplit;
    p = stop + 1;
  }
  const char* const volume_end = FindComma(p, end);
  // No comma after the volume means fewer than seven fields. The row goes to the split, which logs
  // it as short.
  if (volume_end == end) return Kind::Read::kSplit;
  const std::string_view volume(p, static_cast<size_t>(volume_end - p));
  p = volume_end + 1;
  // As in the SSE2 path, the value ends at the next comma or at the row's end.
  const std::string_view value(p, static_cast<size_t>(FindComma(p, end) - p));
  return PutKline(number, volume, value, code, market, out, auto_complete, time_in_ms, type);
}

uint64_t ToUint64(std::string_view text) {
  if (text.empty()) return 0;
  // strtoull needs a terminated text, hence the copy. Blanks, trailing bytes and a leading '-' are
  // treated as strtoull treats them, so "-1" becomes 18446744073709551615.
  const std::string copy(text);
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(copy.c_str(), &end, 10);
  if (end == copy.c_str()) throw std::invalid_argument("stoull");
  if (errno == ERANGE) throw std::out_of_range("stoull");
  return value;
}

double ToDouble(std::string_view text) {
  if (text.empty()) return 0;
  const std::string copy(text);
  char* end = nullptr;
  errno = 0;
  // strtod also accepts forms such as "inf", "nan" and hexadecimal floats, and stops at the first
  // byte it cannot use.
  const double value = std::strtod(copy.c_str(), &end);
  if (end == copy.c_str()) throw std::invalid_argument("stod");
  if (errno == ERANGE) throw std::out_of_range("stod");
  return value;
}

bool FillCodeTable(const std::vector<std::string_view>& f, std::string_view, uint8_t, void* out,
                   uint8_t, uint16_t, uint16_t) {
  // Read from both ends: the English name may hold commas of its own.
  const size_t n = f.size();
  MDCodeTable& r = Blank<MDCodeTable>(out);
  Copy(r.security_code, f[0]);
  Copy(r.symbol, f[1]);
  // Fields 2 to n-5 with their commas: the row text from the one to the other.
  const char* const name_end = f[n - 5].data() + f[n - 5].size();
  // Every field points into the same row text, so this view spans the commas between f[2] and f[n
  // - 5]. For example, "A,B,X,Y,1,T,C,Z" (n = 8) gives the name "X,Y", market 1, type T and
  // currency C, and the last field is not read.
  Copy(r.english_name, std::string_view(f[2].data(), static_cast<size_t>(name_end - f[2].data())));
  // The cast keeps the low 8 bits of the number.
  r.market_type = static_cast<uint8_t>(ToInt64(f[n - 4]));
  Copy(r.security_type, f[n - 3]);
  Copy(r.currency, f[n - 2]);
  return true;
}

// The commas before the last four fields of a row, last first, none of
// them at or before `floor`; false when the row has fewer. Rows of sixteen
// bytes and more take their last sixteen bytes at once.
bool LastFourCommas(const char* floor, const char* end, const char* (&commas)[4]) {
#if defined(__SSE2__)
  // More than sixteen bytes after `floor` keeps the whole window past `floor`, so every comma
  // found in it is valid.
  if (end - floor > 16) {
    const char* const window = end - 16;
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(','))));
    // Four commas or more: three cleared from the mask leave one (no
    // popcount instruction to count them in the baseline x86-64 set).
    unsigned fourth = mask & (mask - 1);
    fourth &= fourth - 1;
    fourth &= fourth - 1;
    if (fourth != 0) {
      for (const char*& comma : commas) {
        // The highest set bit is the comma nearest the end, so the commas fill the array last
        // first.
        const int bit = 31 - __builtin_clz(mask);
        comma = window + bit;
        mask &= ~(1u << bit);
      }
      return true;
    }
  }
#endif
  // Walking back from `end`: reaching `floor` (the second comma) before the fourth comma means the
  // row has fewer than seven fields.
  const char* at = end;
  for (const char*& comma : commas) {
    do {
      --at;
      if (at == floor) return false;
    } while (*at != ',');
    comma = at;
  }
  return true;
}

// The row of FillCodeTable read where it lies: the first two fields from the
// front, the last four from the back, the name being the text between. A row
// of fewer than seven fields is left to the split, which reports it.
Kind::Read ReadCodeTableRow(std::string_view row, std::string_view, uint8_t, void* out, uint8_t,
                            uint16_t, uint16_t) {
  const char* const begin = row.data();
  const char* const end = begin + row.size();
  const char* const first = FindComma(begin, end);
  if (first == end) return Kind::Read::kSplit;
  const char* const second = FindComma(first + 1, end);
  if (second == end) return Kind::Read::kSplit;
  // The commas before the last, the second-last, ... the fourth-last field.
  const char* back[4];
  // back[3] is the comma before the fourth-last field. A six-field row such as "A,B,1,T,C,Z"
  // reaches the second comma first and goes to the split, which reports it as short.
  if (!LastFourCommas(second, end, back)) return Kind::Read::kSplit;
  const auto text = [](const char* from, const char* to) {
    return std::string_view(from, static_cast<size_t>(to - from));
  };
  MDCodeTable& r = Blank<MDCodeTable>(out);
  CopyRowText(r.security_code, text(begin, first));
  CopyRowText(r.symbol, text(first + 1, second));
  // The name runs from after the second comma to back[3], commas included. For the same row this
  // gives what FillCodeTable gives, such as "X,Y" for "A,B,X,Y,1,T,C,Z".
  CopyRowText(r.english_name, text(second + 1, back[3]));
  r.market_type = static_cast<uint8_t>(ToInt64(text(back[3] + 1, back[2])));
  CopyRowText(r.security_type, text(back[2] + 1, back[1]));
  CopyRowText(r.currency, text(back[1] + 1, back[0]));
  return Kind::Read::kFilled;
}

bool FillStockInfo(const std::vector<std::string_view>& f, std::string_view, uint8_t, void* out,
                   uint8_t, uint16_t, uint16_t) {
  MDStockInfo& r = Blank<MDStockInfo>(out);
  Copy(r.security_code, f[0]);
  Copy(r.symbol, f[1]);
  r.market_type = static_cast<uint8_t>(ToInt64(f[2]));
  Copy(r.security_type, f[3]);
  Copy(r.currency, f[4]);
  Copy(r.security_status, f[5]);
  // Prices and share counts are read as unsigned, and the ratios and profits as doubles. An empty
  // field gives 0 through each reader.
  r.pre_close_price = ToUint64(f[6]);
  r.total_shares = ToUint64(f[7]);
  r.flow_shares = ToUint64(f[8]);
  r.noprofit = FirstChar(f[9]);
  r.weighted_voting_rights = FirstChar(f[10]);
  r.registration_flag = FirstChar(f[11]);
  r.eps = ToDouble(f[12]);
  r.eps_cell = ToDouble(f[13]);
  r.net_profit_ttm = ToDouble(f[14]);
  r.net_profit = ToDouble(f[15]);
  r.net_asset = ToDouble(f[16]);
  r.net_profit_recent_annual = ToDouble(f[17]);
  r.net_profit_first_quarter = ToDouble(f[18]);
  return true;
}

// Hands the records to the receiver: the object form's data slot or the
// function; a block nobody takes goes back to the pool.
void Deliver(uint16_t type, const Receiver& receiver, void* block, uint32_t count) {
  // The object form takes precedence over the handle. A receiver that gets the block gives it back
  // itself through QueryApi::FreeMemory, as the pool's header says.
  if (receiver.spi != nullptr) {
    switch (type) {
      case data_type::kTickOrder:
        const_cast<ITickOrderSpi*>(static_cast<const ITickOrderSpi*>(receiver.spi))
            ->OnMDTickOrder(static_cast<MDTickOrder*>(block), count);
        return;
      case data_type::kTickExecution:
        const_cast<ITickExecutionSpi*>(static_cast<const ITickExecutionSpi*>(receiver.spi))
            ->OnMDTickExecution(static_cast<MDTickExecution*>(block), count);
        return;
      case data_type::kOrderQueue:
        const_cast<IOrderQueueSpi*>(static_cast<const IOrderQueueSpi*>(receiver.spi))
            ->OnMDOrderQueue(static_cast<MDOrderQueue*>(block), count);
        return;
      case data_type::kCodeTable:
        const_cast<ICodeTableSpi*>(static_cast<const ICodeTableSpi*>(receiver.spi))
            ->OnMDCodeTable(static_cast<MDCodeTable*>(block), count);
        return;
      case data_type::kStockInfo:
        const_cast<IStockInfoSpi*>(static_cast<const IStockInfoSpi*>(receiver.spi))
            ->OnMDStockInfo(static_cast<MDStockInfo*>(block), count);
        return;
      case data_type::kExFactorTable:
        const_cast<IExFactorSpi*>(static_cast<const IExFactorSpi*>(receiver.spi))
            ->OnMDExFactor(static_cast<MDExFactorTable*>(block), count);
        return;
      default: {
        // All K-line types reach the one OnMDKLine, with their type converted by QueryUtils.
        const uint16_t kline_type = QueryUtils::ConverKlineType(type);
        const_cast<IKlineSpi*>(static_cast<const IKlineSpi*>(receiver.spi))
            ->OnMDKLine(static_cast<MDQueryKline*>(block), count, kline_type);
        return;
      }
    }
  }
  if (receiver.handle) {
    // The function form receives the untyped block together with the type converted by QueryUtils.
    receiver.handle(block, count, QueryUtils::ConvertType(type));
    return;
  }
  // With neither receiver, the decoded records are dropped and the block goes back to the pool.
  MemoryPool::DeleteMemory(block);
}

// The common flow of the row decoders.
void DecodeRows(const OzmProtocolDecoder& decoder, const Kind& kind, FillFn fill, const char* body,
                uint32_t length, uint16_t type, uint64_t id, uint8_t auto_complete,
                uint16_t time_in_ms, const std::function<void(uint64_t)>& end_query) {
  const std::string& _module_name = OzmProtocolDecoder::_module_name;
  CachaImpl* cache = CachaImpl::GetInstance();
  Receiver receiver;
  // The spi is looked up first and the handle only when there is none, so at most one of them is
  // set.
  receiver.spi = cache->GetSpi(type, id);
  if (receiver.spi == nullptr) receiver.handle = cache->GetHandle(id, type);
  receiver.task_id = cache->GetTaskID(type, id);

  // Ends the query with a status (object form) and the end notice.
  const auto fail = [&](int32_t result, const std::string& msg) {
    if (receiver.spi != nullptr) {
      RspQueryStatus* status = StatusFor(type, id, result, msg);
      if (status != nullptr) {
        CallOnStatus(type, receiver.spi, status);
      } else {
        OZM_LOG_FOR(_module_name, wug::log::kError, kind.exception_code, kind.name,
                    kind.exception_text, "no block for the status");
      }
    }
    end_query(receiver.task_id);
  };

  AnswerScan answer;
  const bool parsed = answer.Parse(body, length);
  // An unreadable answer, a root that is not an object, or a code member in an unusable form all
  // end the query with kUndecodable.
  if (!parsed || !answer.root_is_object() || answer.code() == AnswerScan::Member::kOther) {
    OZM_LOG_FOR(_module_name, wug::log::kError, kind.exception_code, kind.name, kind.exception_text,
                !parsed ? answer.error_text() : "answer is not an object with a code");
    fail(kUndecodable, kUndecodableText);
    return;
  }
  const std::string code(answer.code_text());
  // The code is compared as text, and only "0" is success. The status text and result of any other
  // code come from QueryUtils.
  if (code != "0") {
    const std::string msg = QueryUtils::ConvertErrorMsg(code);
    OZM_LOG_FOR(_module_name, wug::log::kWarn, kind.failure_code, kind.name,
                "error code is: {1}, error message is: {2}", code, msg);
    fail(QueryUtils::ConvertErrorCode(code), msg);
    return;
  }
  const bool has_body_code =
      answer.body_is_object() && answer.body_code() == AnswerScan::Member::kText;
  // body.data must be an array for every kind, while body.code is required only for the kinds with
  // needs_body_code.
  if (!answer.body_is_object() || !answer.data_is_array() ||
      (kind.needs_body_code && !has_body_code)) {
    OZM_LOG_FOR(_module_name, wug::log::kError, kind.exception_code, kind.name, kind.exception_text,
                "body.code or body.data missing");
    fail(kUndecodable, kUndecodableText);
    return;
  }
  const std::vector<std::string_view>& rows = answer.rows();
  // The market starts at 0: a code without a known suffix keeps it.
  std::string security_code;
  uint8_t market = 0;
  // Kinds that take their code from the rows keep an empty code and market 0, and so do kinds
  // whose answer carries no body.code.
  if (kind.market_from_code && has_body_code) {
    const std::string full_code(answer.body_code_text());
    QueryUtils::SplitSecurityCode(full_code, security_code, market);
    // Without a '.', the whole text is the code, whatever SplitSecurityCode left in security_code.
    if (full_code.find('.') == std::string::npos) security_code = full_code;
  }

  const uint64_t row_count = rows.size();
  // At least one byte, so an answer with no rows still gets a block. The receiver then gets it
  // with count 0.
  char* block = static_cast<char*>(
      MemoryPool::NewMemory(std::max<uint64_t>(1, row_count * kind.record_size)));
  if (block == nullptr) {
    OZM_LOG_FOR(_module_name, wug::log::kError, kind.exception_code, kind.name, kind.exception_text,
                kNoBlockText);
    fail(kNoBlock, kNoBlockText);
    return;
  }
  uint32_t count = 0;
  try {
    std::vector<std::string_view> fields;
    for (const std::string_view row : rows) {
      // A row whose view has no data is not a text, and the throw drops the whole answer.
      if (row.data() == nullptr) throw std::invalid_argument("row is not a text");
      if (kind.read_row != nullptr) {
        // Each record goes to the next free slot, at count * record_size, so skipped rows leave no
        // gaps between records.
        const Kind::Read read =
            kind.read_row(row, security_code, market, block + count * kind.record_size,
                          auto_complete, time_in_ms, type);
        if (read == Kind::Read::kFilled) ++count;
        // kSkipped moves on without a record. kSplit falls through to the split and the fill,
        // which read the whole row again.
        if (read != Kind::Read::kSplit) continue;
      }
      SplitFields(row, ',', fields);
      if (fields.size() < kind.min_fields) {
        OZM_LOG_FOR(_module_name, wug::log::kError, kind.short_row_code, kind.name, "{1}",
                    kind.short_row_text);
        // A short row ends the loop, and the records read before it are still delivered.
        break;
      }
      if (fill(fields, security_code, market, block + count * kind.record_size, auto_complete,
               time_in_ms, type)) {
        ++count;
      }
    }
  } catch (const std::exception& e) {
    // After any conversion error the block is returned together with the records already in it,
    // and the receiver gets the failure status instead.
    MemoryPool::DeleteMemory(block);
    OZM_LOG_FOR(_module_name, wug::log::kError, kind.exception_code, kind.name, kind.exception_text,
                e.what());
    fail(kUndecodable, kUndecodableText);
    return;
  }
  Deliver(type, receiver, block, count);
  end_query(receiver.task_id);
}

}  // namespace

void OzmProtocolDecoder::DoHandleTickOrder(const char* body, uint16_t type, uint32_t length,
                                           uint64_t id) {
  // Row kinds other than the K-line pass 0 for both auto-completion and time scaling.
  DecodeRows(*this, kTickOrder, FillTickOrder, body, length, type, id, 0, 0,
             [this](uint64_t task_id) { EndQuery(task_id); });
}

void OzmProtocolDecoder::DoHandleTickExecution(const char* body, uint16_t type, uint32_t length,
                                               uint64_t id) {
  DecodeRows(*this, kTickExecution, FillTickExecution, body, length, type, id, 0, 0,
             [this](uint64_t task_id) { EndQuery(task_id); });
}

void OzmProtocolDecoder::DoHandleOrderQueue(const char* body, uint16_t type, uint32_t length,
                                            uint64_t id) {
  DecodeRows(*this, kOrderQueue, FillOrderQueue, body, length, type, id, 0, 0,
             [this](uint64_t task_id) { EndQuery(task_id); });
}

void OzmProtocolDecoder::DoHandleCodeTable(const char* body, uint16_t type, uint32_t length,
                                           uint64_t id) {
  DecodeRows(*this, kCodeTableKind, FillCodeTable, body, length, type, id, 0, 0,
             [this](uint64_t task_id) { EndQuery(task_id); });
}

void OzmProtocolDecoder::DoHandleStockInfo(const char* body, uint16_t type, uint32_t length,
                                           uint64_t id) {
  DecodeRows(*this, kStockInfoKind, FillStockInfo, body, length, type, id, 0, 0,
             [this](uint64_t task_id) { EndQuery(task_id); });
}

void OzmProtocolDecoder::DoHandleKline(const char* body, uint32_t length, uint16_t type,
                                       uint8_t auto_complete, uint16_t time_in_ms, uint64_t id) {
  // Only K-line answers pass auto_complete and time_in_ms on, to PutKline and FillKline.
  DecodeRows(*this, kKline, FillKline, body, length, type, id, auto_complete, time_in_ms,
             [this](uint64_t task_id) { EndQuery(task_id); });
}

}  // namespace ozm::modules::query

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace ozm::modules::query {
namespace {

// A member read "as text": a string as it stands, a number as its digits
// (the document keeps numbers as strings), true/false/null by name; "" when
// absent.
std::string MemberText(const rapidjson::Value& object, const char* name) {
  const auto it = object.FindMember(name);
  // An absent member reads as "", which the number readers below turn into 0.
  if (it == object.MemberEnd()) return std::string();
  const rapidjson::Value& value = it->value;
  if (value.IsString()) return std::string(value.GetString(), value.GetStringLength());
  if (value.IsTrue()) return "true";
  if (value.IsFalse()) return "false";
  if (value.IsNull()) return "null";
  if (value.IsInt64()) return std::to_string(value.GetInt64());
  if (value.IsUint64()) return std::to_string(value.GetUint64());
  // Any other value, such as an object or an array, throws. DoHandleExFactorTable catches the
  // exception and drops the answer.
  throw std::invalid_argument(std::string("member ") + name + " has no text");
}

// "code" of a document parsed without keeping numbers as text: a string, or
// an integer's digits; false for anything else.
bool DocumentCode(const rapidjson::Value& doc, std::string& code) {
  const auto it = doc.FindMember("code");
  // Here an absent code is a failure, unlike in CodeText. A floating-point code such as 0.0 is
  // also refused, since IsInt64 is false for it.
  if (it == doc.MemberEnd()) return false;
  if (it->value.IsString()) {
    code.assign(it->value.GetString(), it->value.GetStringLength());
    return true;
  }
  if (it->value.IsInt64()) {
    code = std::to_string(it->value.GetInt64());
    return true;
  }
  return false;
}

long double ToLongDouble(const std::string& text) {
  // An empty member reads as 0. Otherwise strtold's rules apply, with trailing bytes ignored.
  if (text.empty()) return 0;
  char* end = nullptr;
  errno = 0;
  const long double value = std::strtold(text.c_str(), &end);
  if (end == text.c_str()) throw std::invalid_argument("stold");
  if (errno == ERANGE) throw std::out_of_range("stold");
  return value;
}

}  // namespace

void OzmProtocolDecoder::DoHandleExFactorTable(const char* body, uint16_t type, uint32_t length,
                                               uint64_t id) {
  CachaImpl* cache = CachaImpl::GetInstance();
  Receiver receiver;
  // The same receiver lookup as in DecodeRows. Unlike DecodeRows, a status block that cannot be
  // had is not logged here.
  receiver.spi = cache->GetSpi(type, id);
  if (receiver.spi == nullptr) receiver.handle = cache->GetHandle(id, type);
  receiver.task_id = cache->GetTaskID(type, id);
  const auto fail = [&](int32_t result, const std::string& msg) {
    if (receiver.spi != nullptr) {
      if (RspQueryStatus* status = StatusFor(type, id, result, msg)) {
        CallOnStatus(type, receiver.spi, status);
      }
    }
    EndQuery(receiver.task_id);
  };
  // Nested deeper than the bound, the answer is refused before the parse,
  // as every answer is.
  if (!::ozm::common::JsonNestingWithinLimit(body, length)) {
    OZM_LOG(wug::log::kError, 200043, "DoHandleExFactorTable", "exFactorTable data error is: {1}",
            ::ozm::common::kJsonTooDeepText);
    fail(kUndecodable, kUndecodableText);
    return;
  }
  rapidjson::Document doc;
  // Numbers are kept as strings, so strtold reads each factor from its own digits rather than from
  // a double, and MemberText sees numbers as strings.
  doc.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag>(body, length);
  std::string code;
  if (doc.HasParseError() || !doc.IsObject() || !CodeText(doc, code)) {
    OZM_LOG(wug::log::kError, 200043, "DoHandleExFactorTable", "exFactorTable data error is: {1}",
            "answer is not an object with a code");
    fail(kUndecodable, kUndecodableText);
    return;
  }
  if (code != "0") {
    const std::string msg = QueryUtils::ConvertErrorMsg(code);
    OZM_LOG(wug::log::kWarn, 200042, "DoHandleExFactorTable",
            "error code is: {1}, error message is: {2}", code, msg);
    fail(QueryUtils::ConvertErrorCode(code), msg);
    return;
  }
  const auto body_it = doc.FindMember("body");
  // body may be an array or an object. For an object, its member values are taken in member order
  // as the entries.
  if (body_it == doc.MemberEnd() || !(body_it->value.IsArray() || body_it->value.IsObject())) {
    OZM_LOG(wug::log::kError, 200043, "DoHandleExFactorTable", "exFactorTable data error is: {1}",
            "body missing");
    fail(kUndecodable, kUndecodableText);
    return;
  }
  std::vector<const rapidjson::Value*> children;
  if (body_it->value.IsArray()) {
    for (const rapidjson::Value& child : body_it->value.GetArray()) children.push_back(&child);
  } else {
    for (const auto& member : body_it->value.GetObject()) children.push_back(&member.value);
  }
  // One record per entry, with at least one byte, so an empty body still gets a block and count 0.
  char* block = static_cast<char*>(
      MemoryPool::NewMemory(std::max<uint64_t>(1, children.size() * sizeof(MDExFactorTable))));
  if (block == nullptr) {
    OZM_LOG(wug::log::kError, 200043, "DoHandleExFactorTable", "exFactorTable data error is: {1}",
            kNoBlockText);
    fail(kNoBlock, kNoBlockText);
    return;
  }
  uint32_t count = 0;
  try {
    for (const rapidjson::Value* child : children) {
      if (!child->IsObject()) throw std::invalid_argument("entry is not an object");
      // Each entry is built in a zero-initialised local and copied into its slot only after all
      // its members have converted.
      MDExFactorTable r{};
      Copy(r.inner_code, MemberText(*child, "innerCode"));
      Copy(r.security_code, MemberText(*child, "securityCode"));
      // The date is read as 64 bits and then narrowed to 32 by the cast.
      r.ex_date = static_cast<uint32_t>(ToUint64(MemberText(*child, "exDate")));
      r.ex_factor = ToLongDouble(MemberText(*child, "exFactor"));
      r.cum_factor = ToLongDouble(MemberText(*child, "cumFactor"));
      std::memcpy(block + count * sizeof(MDExFactorTable), &r, sizeof(r));
      ++count;
    }
  } catch (const std::exception& e) {
    MemoryPool::DeleteMemory(block);
    OZM_LOG(wug::log::kError, 200043, "DoHandleExFactorTable", "exFactorTable data error is: {1}",
            e.what());
    fail(kUndecodable, kUndecodableText);
    return;
  }
  Deliver(type, receiver, block, count);
  EndQuery(receiver.task_id);
}

void OzmProtocolDecoder::DoHandleQueryFactor(const char* body, uint16_t type, uint32_t length,
                                             uint64_t id) {
  CachaImpl* cache = CachaImpl::GetInstance();
  // Factor queries are looked up under data_type::kFactor, whatever `type` is. `type` only labels
  // the status.
  const auto* spi = static_cast<const IFactorSpi*>(cache->GetSpi(data_type::kFactor, id));
  // As elsewhere, the handle is looked up only when there is no object receiver.
  const QueryFactorFunction handle = spi == nullptr ? cache->GetFHandle(id) : QueryFactorFunction();
  const uint64_t task_id = cache->GetTaskID(data_type::kFactor, id);
  const auto fail = [&](int32_t result, const std::string& msg) {
    if (spi != nullptr) {
      if (RspFactorStatus* status =
              QueryUtils::ConvertStatus(type, cache->GetConvFactor(id), result, msg)) {
        const_cast<IFactorSpi*>(spi)->OnStatus(status);
      }
    }
    EndQuery(task_id);
  };
  // Nested deeper than the bound, the answer is refused before the parse;
  // the writer below recurses once per level.
  if (!::ozm::common::JsonNestingWithinLimit(body, length)) {
    OZM_LOG(wug::log::kError, 200050, "DoHandleQueryFactor", "QueryFactor data error is: {1}",
            ::ozm::common::kJsonTooDeepText);
    fail(kUndecodable, kUndecodableText);
    return;
  }
  rapidjson::Document doc;
  // Numbers are parsed as numbers here, so DocumentCode accepts a string code or an integer code.
  doc.Parse<rapidjson::kParseIterativeFlag>(body, length);
  std::string code;
  if (doc.HasParseError() || !doc.IsObject() || !DocumentCode(doc, code)) {
    OZM_LOG(wug::log::kError, 200050, "DoHandleQueryFactor", "QueryFactor data error is: {1}",
            "answer is not an object with a code");
    fail(kUndecodable, kUndecodableText);
    return;
  }
  if (code != "0") {
    const std::string msg = QueryUtils::ConvertErrorMsg(code);
    OZM_LOG(wug::log::kWarn, 200049, "DoHandleQueryFactor",
            "error code is: {1}, error message is: {2}", code, msg);
    fail(QueryUtils::ConvertErrorCode(code), msg);
    return;
  }
  std::vector<std::string> texts;
  try {
    QueryUtils::JsonConvertJson(doc, texts);
  } catch (const std::exception& e) {
    OZM_LOG(wug::log::kError, 200050, "DoHandleQueryFactor", "QueryFactor data error is: {1}",
            e.what());
    fail(kUndecodable, kUndecodableText);
    return;
  }
  if (spi == nullptr) {
    // The function form gets the converted texts directly, and no pool memory is used for it.
    if (handle) handle(texts);
    EndQuery(task_id);
    return;
  }
  const uint32_t count = static_cast<uint32_t>(texts.size());
  // The object form gets an array of Factor entries, each pointing to its own pool block that
  // holds the text and a zero after it (size + 1, zero-filled).
  auto* rows = static_cast<Factor*>(
      MemoryPool::NewMemory(std::max<uint64_t>(1, uint64_t{count} * sizeof(Factor))));
  bool complete = rows != nullptr;
  for (uint32_t i = 0; complete && i < count; ++i) {
    auto* text = static_cast<char*>(MemoryPool::NewMemory(texts[i].size() + 1));
    if (text == nullptr) {
      // Nothing half-built reaches the application.
      for (uint32_t k = 0; k < i; ++k) MemoryPool::DeleteMemory(rows[k].json_data);
      complete = false;
      break;
    }
    std::memcpy(text, texts[i].data(), texts[i].size());
    Factor entry{static_cast<uint32_t>(texts[i].size()), text};
    // The entry is copied with memcpy into the packed Factor array.
    std::memcpy(&rows[i], &entry, sizeof(entry));
  }
  if (!complete) {
    // rows may be null here, since NewMemory may have failed; DeleteMemory ignores null.
    MemoryPool::DeleteMemory(rows);
    OZM_LOG(wug::log::kError, 200050, "DoHandleQueryFactor", "QueryFactor data error is: {1}",
            kNoBlockText);
    fail(kNoBlock, kNoBlockText);
    return;
  }
  const_cast<IFactorSpi*>(spi)->OnFactor(rows, count);
  EndQuery(task_id);
}

std::string OzmProtocolDecoder::GetThirdInfoJS(const std::string& text) {
  // Too deep, unparsable and non-object texts all give "". Otherwise the result is the compact
  // text of the document without its code and msg members.
  if (!::ozm::common::JsonNestingWithinLimit(text.data(), text.size())) return std::string();
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseIterativeFlag>(text.data(), text.size());
  if (doc.HasParseError() || !doc.IsObject()) return std::string();
  if (doc.HasMember("code")) doc.EraseMember("code");
  if (doc.HasMember("msg")) doc.EraseMember("msg");
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  doc.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

void OzmProtocolDecoder::DoHandleQueryThirdInfo(const char* body, uint16_t type, uint32_t length,
                                                uint64_t id) {
  CachaImpl* cache = CachaImpl::GetInstance();
  const auto* spi = static_cast<const IThirdInfoSpi*>(cache->GetSpi(data_type::kThirdInfo, id));
  // The cached request gives both the task id and the third_task_id returned in ThirdInfoData.
  const ReqQueryThirdInfoDefualt req = cache->GetReqThirdInfo(id);
  const uint64_t task_id = req.task_id;
  const auto fail = [&](int32_t result, const std::string& msg) {
    if (spi != nullptr) {
      if (RspThirdInfoStatus* status = QueryUtils::ConvertStatus(req, result, msg)) {
        const_cast<IThirdInfoSpi*>(spi)->OnStatus(status);
      }
    }
    EndQuery(task_id);
  };
  // Nested deeper than the bound, the answer is refused before the parse;
  // the writer below recurses once per level.
  if (!::ozm::common::JsonNestingWithinLimit(body, length)) {
    OZM_LOG(wug::log::kError, 200052, "DoHandleQueryThirdInfo", "QueryThirdInfo data error is: {1}",
            ::ozm::common::kJsonTooDeepText);
    fail(kUndecodable, kUndecodableText);
    return;
  }
  rapidjson::Document doc;
  doc.Parse<rapidjson::kParseIterativeFlag>(body, length);
  std::string code;
  if (doc.HasParseError() || !doc.IsObject() || !DocumentCode(doc, code)) {
    OZM_LOG(wug::log::kError, 200052, "DoHandleQueryThirdInfo", "QueryThirdInfo data error is: {1}",
            "answer is not an object with a code");
    fail(kUndecodable, kUndecodableText);
    return;
  }
  if (code != "0") {
    const std::string msg = QueryUtils::ConvertErrorMsg(code);
    OZM_LOG(wug::log::kWarn, 200051, "DoHandleQueryThirdInfo",
            "error code is: {1}, error message is: {2}", code, msg);
    fail(QueryUtils::ConvertErrorCode(code), msg);
    return;
  }
  // Without an object receiver there is nothing to deliver, so the query only ends.
  if (spi == nullptr) {
    EndQuery(task_id);
    return;
  }
  // code is certainly present here, since DocumentCode found it.
  doc.EraseMember("code");
  if (doc.HasMember("msg")) doc.EraseMember("msg");
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  doc.Accept(writer);
  const size_t text_length = buffer.GetSize();
  // One block holds the ThirdInfoData head, then the text, then a zero (the +1, zero-filled). The
  // receiver therefore gets back a single block.
  auto* block = static_cast<char*>(MemoryPool::NewMemory(sizeof(ThirdInfoData) + text_length + 1));
  if (block == nullptr) {
    OZM_LOG(wug::log::kError, 200052, "DoHandleQueryThirdInfo", "QueryThirdInfo data error is: {1}",
            kNoBlockText);
    fail(kNoBlock, kNoBlockText);
    return;
  }
  char* text = block + sizeof(ThirdInfoData);
  std::memcpy(text, buffer.GetString(), text_length);
  // The head's text pointer points into the same block, just past the head.
  const ThirdInfoData head{req.third_task_id, text_length, text};
  std::memcpy(block, &head, sizeof(head));
  const_cast<IThirdInfoSpi*>(spi)->OnThirdInfo(reinterpret_cast<ThirdInfoData*>(block), 1);
  EndQuery(task_id);
}

}  // namespace ozm::modules::query

namespace ozm::modules::query {
namespace {

constexpr int64_t kInt64Max = INT64_MAX;

// INT64_MAX in a field arrives as 0. Every other value passes unchanged.
int64_t MaxToZero(int64_t value) { return value == kInt64Max ? 0 : value; }

// A "|" list into the first N entries (entries beyond N are dropped and
// not read). The separators are found sixteen bytes at a time first, so the
// entries are read independently of one another: four lists per snapshot row.
template <size_t N>
void List(int64_t (&out)[N], std::string_view field, bool max_to_zero = false) {
  const char* const data = field.data();
  const size_t size = field.size();
  size_t entry = 0;
  size_t start = 0;
  // Converts [start, stop) and moves start past the separator. The callers' bounds keep entry
  // below N.
  const auto take = [&](size_t stop) {
    const int64_t value = ToInt64(std::string_view(data + start, stop - start));
    out[entry++] = max_to_zero ? MaxToZero(value) : value;
    start = stop + 1;
  };
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i pattern = _mm_set1_epi8('|');
  // The entry < N bound ends the scan at N entries, so separators after them are not visited.
  for (; i + 16 <= size && entry < N; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, pattern)));
    for (; mask != 0 && entry < N; mask &= mask - 1) {
      take(i + static_cast<size_t>(__builtin_ctz(mask)));
    }
  }
#endif
  for (; i < size && entry < N; ++i) {
    if (data[i] == '|') take(i);
  }
  // The text after the last separator read (or the whole field, when there is none) becomes one
  // more entry while there is room. For example, "5|6" into int64[10] gives 5, 6 and eight zeros,
  // and an empty field gives a single 0.
  if (entry < N) take(size);
}

void FillStock(const std::vector<std::string_view>& f, MDQuerySnapshot& r) {
  r.orig_time = ToInt64(f[0]);
  Copy(r.trading_phase_code, f[1]);
  r.pre_close_price = ToInt64(f[2]);
  r.open_price = ToInt64(f[3]);
  r.high_price = ToInt64(f[4]);
  r.low_price = ToInt64(f[5]);
  r.last_price = ToInt64(f[6]);
  r.close_price = ToInt64(f[7]);
  // f[8] to f[11] are the four level lists, in the order bid price, bid volume, offer price, offer
  // volume, each cut at ten entries.
  int64_t levels[4][10] = {};
  for (int k = 0; k < 4; ++k) List(levels[k], f[8 + k]);
  std::memcpy(r.bid_price, levels[0], sizeof(levels[0]));
  std::memcpy(r.bid_volume, levels[1], sizeof(levels[1]));
  std::memcpy(r.offer_price, levels[2], sizeof(levels[2]));
  std::memcpy(r.offer_volume, levels[3], sizeof(levels[3]));
  r.num_trades = ToInt64(f[12]);
  r.total_volume_trade = ToInt64(f[13]);
  r.total_value_trade = ToInt64(f[14]);
  r.total_bid_volume = ToInt64(f[15]);
  r.total_offer_volume = ToInt64(f[16]);
  r.weighted_avg_bid_price = ToInt64(f[17]);
  r.weighted_avg_offer_price = ToInt64(f[18]);
  r.IOPV = ToInt64(f[19]);
  r.yield_to_maturity = ToInt64(f[20]);
  r.high_limited = ToInt64(f[21]);
  r.low_limited = ToInt64(f[22]);
  r.price_earning_ratio1 = ToInt64(f[23]);
  r.price_earning_ratio2 = ToInt64(f[24]);
  r.change1 = ToInt64(f[25]);
  r.change2 = ToInt64(f[26]);
}

void FillIndex(const std::vector<std::string_view>& f, MDQueryIndexSnapshot& r) {
  r.orig_time = ToInt64(f[0]);
  Copy(r.trading_phase_code, f[1]);
  r.pre_close_index = ToInt64(f[2]);
  r.open_index = ToInt64(f[3]);
  r.high_index = ToInt64(f[4]);
  r.low_index = ToInt64(f[5]);
  r.last_index = ToInt64(f[6]);
  r.close_index = ToInt64(f[7]);
  r.total_volume_trade = ToInt64(f[8]);
  r.total_value_trade = ToInt64(f[9]);
}

void FillHkt(const std::vector<std::string_view>& f, MDQueryHKTSnapshot& r) {
  r.orig_time = ToInt64(f[0]);
  Copy(r.trading_phase_code, f[1]);
  r.pre_close_price = ToInt64(f[2]);
  r.high_price = ToInt64(f[3]);
  r.low_price = ToInt64(f[4]);
  r.last_price = ToInt64(f[5]);
  r.nominal_price = ToInt64(f[6]);
  int64_t levels[4][5] = {};
  for (int k = 0; k < 4; ++k) List(levels[k], f[7 + k]);
  std::memcpy(r.bid_price, levels[0], sizeof(levels[0]));
  std::memcpy(r.bid_volume, levels[1], sizeof(levels[1]));
  std::memcpy(r.offer_price, levels[2], sizeof(levels[2]));
  std::memcpy(r.offer_volume, levels[3], sizeof(levels[3]));
  r.total_volume_trade = ToInt64(f[11]);
  r.total_value_trade = ToInt64(f[12]);
}

void FillOption(const std::vector<std::string_view>& f, MDQueryOptionSnapshot& r) {
  r.orig_time = ToInt64(f[0]);
  Copy(r.trading_phase_code, f[1]);
  r.total_long_position = ToInt64(f[2]);
  r.pre_settle_price = ToInt64(f[3]);
  r.pre_close_price = ToInt64(f[4]);
  r.auction_price = ToInt64(f[5]);
  r.auction_volume = ToInt64(f[6]);
  r.open_price = ToInt64(f[7]);
  r.high_price = ToInt64(f[8]);
  r.low_price = ToInt64(f[9]);
  r.last_price = ToInt64(f[10]);
  r.close_price = ToInt64(f[11]);
  r.high_limited = ToInt64(f[12]);
  r.low_limited = ToInt64(f[13]);
  int64_t levels[4][5] = {};
  for (int k = 0; k < 4; ++k) List(levels[k], f[14 + k]);
  std::memcpy(r.bid_price, levels[0], sizeof(levels[0]));
  std::memcpy(r.bid_volume, levels[1], sizeof(levels[1]));
  std::memcpy(r.offer_price, levels[2], sizeof(levels[2]));
  std::memcpy(r.offer_volume, levels[3], sizeof(levels[3]));
  r.settle_price = ToInt64(f[18]);
  r.total_volume_trade = ToInt64(f[19]);
  r.total_value_trade = ToInt64(f[20]);
}

void FillFuture(const std::vector<std::string_view>& f, MDQueryFutureSnapshot& r) {
  r.orig_time = ToInt64(f[0]);
  r.action_day = ToInt32(f[1]);
  r.last_price = ToInt64(f[2]);
  // Every price-like field passes through MaxToZero, while volumes, open interest and average
  // price do not.
  r.pre_settle_price = MaxToZero(ToInt64(f[3]));
  r.pre_close_price = MaxToZero(ToInt64(f[4]));
  r.pre_open_interest = ToInt64(f[5]);
  r.open_price = MaxToZero(ToInt64(f[6]));
  r.high_price = MaxToZero(ToInt64(f[7]));
  r.low_price = MaxToZero(ToInt64(f[8]));
  r.total_volume_trade = ToInt64(f[9]);
  r.total_value_trade = ToInt64(f[10]);
  r.open_interest = ToInt64(f[11]);
  r.close_price = MaxToZero(ToInt64(f[12]));
  r.settle_price = MaxToZero(ToInt64(f[13]));
  r.high_limited = MaxToZero(ToInt64(f[14]));
  r.low_limited = MaxToZero(ToInt64(f[15]));
  r.pre_delta = MaxToZero(ToInt64(f[16]));
  r.curr_delta = MaxToZero(ToInt64(f[17]));
  int64_t levels[4][5] = {};
  // Only the bid and offer price lists map INT64_MAX entries to 0. The volume lists keep it.
  List(levels[0], f[18], true);
  List(levels[1], f[19]);
  List(levels[2], f[20], true);
  List(levels[3], f[21]);
  std::memcpy(r.bid_price, levels[0], sizeof(levels[0]));
  std::memcpy(r.bid_volume, levels[1], sizeof(levels[1]));
  std::memcpy(r.offer_price, levels[2], sizeof(levels[2]));
  std::memcpy(r.offer_volume, levels[3], sizeof(levels[3]));
  r.average_price = ToInt64(f[22]);
  r.trading_day = ToInt32(f[23]);
  r.variety_category = static_cast<uint8_t>(ToInt64(f[24]));
  r.latest_volume_trade = ToInt64(f[25]);
  r.init_volume_trade = ToInt64(f[26]);
  r.change_volume_trade = ToInt64(f[27]);
  r.bid_imply_volume = ToInt64(f[28]);
  r.offer_imply_volume = ToInt64(f[29]);
  r.total_bid_volume_trade = ToInt64(f[30]);
  r.total_ask_volume_trade = ToInt64(f[31]);
}

struct SnapshotKindInfo {
  size_t record_size;
  size_t min_fields;
  uint32_t short_row_code;
  const char* short_row_text;
};

// Indexed by the kind taken from body.data_type, 1 to 5, and no entry is read for kind 0. Each
// min_fields is one more than the last index its fill reads.
const SnapshotKindInfo kSnapshotKinds[6] = {
    {0, 0, 0, ""},
    {sizeof(MDQuerySnapshot), 27, 200018, "StockTick query data parse error"},
    {sizeof(MDQueryIndexSnapshot), 10, 200019, "IndexTick query data parse error"},
    {sizeof(MDQueryHKTSnapshot), 13, 200020, "HkTick query data parse error"},
    {sizeof(MDQueryOptionSnapshot), 21, 200021, "Option query data parse error"},
    {sizeof(MDQueryFutureSnapshot), 32, 200022, "Future query data parse error"},
};

// Writes one snapshot record at `data`: code, market, then the row's fields;
// returns its size.
template <typename Record>
size_t WriteSnapshotRecord(char* data, std::string_view code, uint8_t market,
                           const std::vector<std::string_view>& f,
                           void (*fill)(const std::vector<std::string_view>&, Record&)) {
  Record& r = Blank<Record>(data);
  Copy(r.security_code, code);
  r.market_type = market;
  fill(f, r);
  return sizeof(Record);
}

// Fills union entry `entry` with one row of kind `kind` (1 to 5).
void FillSnapshot(int kind, const std::vector<std::string_view>& f, std::string_view code,
                  uint8_t market, char* entry) {
  // Written in place: the kind, the record, zeros after it.
  const auto kind_number = static_cast<uint16_t>(kind);
  // The first two bytes of each union entry hold the kind. The function-form receiver reads the
  // kind and the record from the same entry.
  std::memcpy(entry, &kind_number, sizeof(kind_number));
  char* const data = entry + offsetof(SnapshotQueryUnion, data);
  size_t size = 0;
  switch (kind) {
    case 1:
      size = WriteSnapshotRecord(data, code, market, f, &FillStock);
      break;
    case 2:
      size = WriteSnapshotRecord(data, code, market, f, &FillIndex);
      break;
    case 3:
      size = WriteSnapshotRecord(data, code, market, f, &FillHkt);
      break;
    case 4:
      size = WriteSnapshotRecord(data, code, market, f, &FillOption);
      break;
    default:
      size = WriteSnapshotRecord(data, code, market, f, &FillFuture);
      break;
  }
  // The union is as large as its largest member. The bytes after a smaller record are set to zero,
  // so each entry is complete on its own.
  std::memset(data + size, 0,
              sizeof(SnapshotQueryUnion) - offsetof(SnapshotQueryUnion, data) - size);
}

// The union-type permission a kind and market need ("" : none).
struct SnapshotPermission {
  const char* code;
  uint32_t log_code;
  const char* text;
};

SnapshotPermission PermissionFor(int kind, uint8_t market) {
  // Stock and index snapshots need different codes for markets 101 or 102 and for market 2. HK and
  // option snapshots need one code in any market. Kind 5, kind 0 and other markets of kinds 1 and
  // 2 need none.
  const bool exchange = market == 101 || market == 102;
  if (kind == 1 && exchange) {
    return {"17", 200012, "The query permission does not contain StockSnapshot, the code is {1}."};
  }
  if (kind == 2 && exchange) {
    return {"18", 200013, "The query permission does not contain IndexSnapshot, the code is {1}."};
  }
  if (kind == 1 && market == 2) {
    return {"26", 200014, "The query permission does not contain StockSnapshot, the code is {1}."};
  }
  if (kind == 2 && market == 2) {
    return {"27", 200015, "The query permission does not contain IndexSnapshot, the code is {1}."};
  }
  if (kind == 3) {
    return {"20", 200016, "The query permission does not contain HKSnapshot, the code is {1}."};
  }
  if (kind == 4) {
    return {"19", 200017, "The query permission does not contain OptionSnapshot, the code is {1}."};
  }
  return {nullptr, 0, nullptr};
}

}  // namespace

void OzmProtocolDecoder::DoHandleSnapshot(const char* body, uint16_t type, uint32_t length,
                                          uint64_t id) {
  CachaImpl* cache = CachaImpl::GetInstance();
  const auto* spi = static_cast<const ISnapshotSpi*>(cache->GetSpi(type, id));
  const QueryDataFunction handle =
      spi == nullptr ? cache->GetHandle(id, type) : QueryDataFunction();
  const uint64_t task_id = cache->GetTaskID(type, id);
  // A status goes only to the object form. The function form gets the end notice alone.
  const auto status_to_spi = [&](int32_t result, const std::string& msg) {
    if (spi == nullptr) return;
    if (RspQueryStatus* status = StatusFor(type, id, result, msg)) {
      const_cast<ISnapshotSpi*>(spi)->OnStatus(status);
    }
  };
  const auto fail = [&](int32_t result, const std::string& msg) {
    status_to_spi(result, msg);
    EndQuery(task_id);
  };
  AnswerScan answer;
  if (!answer.Parse(body, length) || !answer.root_is_object() ||
      answer.code() == AnswerScan::Member::kOther) {
    OZM_LOG(wug::log::kError, 200024, "DoHandleSnapshot", "tick data error is: {1}",
            "answer is not an object with a code");
    fail(kUndecodable, kUndecodableText);
    return;
  }
  const std::string code(answer.code_text());
  if (code != "0") {
    const std::string msg = QueryUtils::ConvertErrorMsg(code);
    OZM_LOG(wug::log::kWarn, 200010, "DoHandleSnapshot",
            "error code is: {1}, error message is: {2}", code, msg);
    fail(QueryUtils::ConvertErrorCode(code), msg);
    return;
  }
  std::string full_code;
  // A missing or non-text body.data_type is handled the same as the text "null".
  std::string data_type = "null";
  bool has_code = false;
  if (answer.body_is_object()) {
    if (answer.body_code() == AnswerScan::Member::kText) {
      full_code.assign(answer.body_code_text());
      has_code = true;
    }
    if (answer.data_type() == AnswerScan::Member::kText) data_type.assign(answer.data_type_text());
  }
  if (!answer.body_is_object() || !answer.data_is_array() || !has_code) {
    OZM_LOG(wug::log::kError, 200024, "DoHandleSnapshot", "tick data error is: {1}",
            "body.code or body.data missing");
    fail(kUndecodable, kUndecodableText);
    return;
  }
  const std::vector<std::string_view>& rows = answer.rows();
  std::string security_code = full_code;
  uint8_t market = 0;
  QueryUtils::SplitSecurityCode(full_code, security_code, market);
  // "null" means the code is absent from the code table. Only the object form logs it, but both
  // forms get the failure and the end notice.
  if (data_type == "null") {
    if (spi != nullptr) {
      OZM_LOG(wug::log::kWarn, 200011, "DoHandleSnapshot",
              "This code does not exist in the database ozm code table, code is {1}", full_code);
    }
    // Every answer ends its query, the function form's too.
    fail(QueryUtils::ConvertErrorCode("000000"),
         "Code does not exist in the database ozm code table.");
    return;
  }
  // The kind is the single digit 1 to 5 of data_type, and any other text such as "6" or "12" gives
  // 0.
  const int kind =
      data_type.size() == 1 && data_type[0] >= '1' && data_type[0] <= '5' ? data_type[0] - '0' : 0;
  const SnapshotPermission permission = PermissionFor(kind, market);
  if (permission.code != nullptr &&
      QueryUtils::GetUnionTypesPermisson().count(permission.code) == 0) {
    OZM_LOG(wug::log::kWarn, permission.log_code, "DoHandleSnapshot", permission.text, full_code);
    // The same -94 as CheckParam's kCheckNoPermission.
    fail(-94, "No query permission.");
    return;
  }
  const uint64_t row_count = rows.size();
  char* unions = static_cast<char*>(
      MemoryPool::NewMemory(std::max<uint64_t>(1, row_count * sizeof(SnapshotQueryUnion))));
  if (unions == nullptr) {
    OZM_LOG(wug::log::kError, 200024, "DoHandleSnapshot", "tick data error is: {1}", kNoBlockText);
    fail(kNoBlock, kNoBlockText);
    return;
  }
  uint32_t count = 0;
  try {
    std::vector<std::string_view> fields;
    for (const std::string_view row : rows) {
      // Each row of kind 0 is logged and skipped, so no entry is written and count stays 0.
      if (kind == 0) {
        OZM_LOG(wug::log::kError, 200023, "DoHandleSnapshot",
                "The data type is not equal to 1/2/3/4/5");
        continue;
      }
      if (row.data() == nullptr) throw std::invalid_argument("row is not a text");
      SplitFields(row, ',', fields);
      if (fields.size() < kSnapshotKinds[kind].min_fields) {
        OZM_LOG(wug::log::kError, kSnapshotKinds[kind].short_row_code, "DoHandleSnapshot", "{1}",
                kSnapshotKinds[kind].short_row_text);
        break;
      }
      FillSnapshot(kind, fields, security_code, market,
                   unions + uint64_t{count} * sizeof(SnapshotQueryUnion));
      ++count;
    }
  } catch (const std::exception& e) {
    MemoryPool::DeleteMemory(unions);
    OZM_LOG(wug::log::kError, 200024, "DoHandleSnapshot", "tick data error is: {1}", e.what());
    fail(kUndecodable, kUndecodableText);
    return;
  }
  // The function form receives the union entries themselves, each with its kind.
  if (spi == nullptr) {
    if (handle) {
      handle(unions, count, QueryUtils::ConvertType(type));
    } else {
      MemoryPool::DeleteMemory(unions);
    }
    EndQuery(task_id);
    return;
  }
  // The object form needs a known kind, so with kind 0 no callback is made.
  if (kind == 0) {
    MemoryPool::DeleteMemory(unions);
    EndQuery(task_id);
    return;
  }
  const size_t record_size = kSnapshotKinds[kind].record_size;
  // The object form gets the records in a second block of the kind's own record type, with no kind
  // numbers between them.
  char* records =
      static_cast<char*>(MemoryPool::NewMemory(std::max<uint64_t>(1, row_count * record_size)));
  if (records == nullptr) {
    MemoryPool::DeleteMemory(unions);
    OZM_LOG(wug::log::kError, 200024, "DoHandleSnapshot", "tick data error is: {1}", kNoBlockText);
    fail(kNoBlock, kNoBlockText);
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    std::memcpy(records + i * record_size, unions + uint64_t{i} * sizeof(SnapshotQueryUnion) + 2,
                record_size);
  }
  // The unions were only a staging area for the object form and go back to the pool once copied.
  MemoryPool::DeleteMemory(unions);
  auto* target = const_cast<ISnapshotSpi*>(spi);
  switch (kind) {
    case 1:
      target->OnMDSnapshot(reinterpret_cast<MDQuerySnapshot*>(records), count);
      break;
    case 2:
      target->OnMDIndexSnapshot(reinterpret_cast<MDQueryIndexSnapshot*>(records), count);
      break;
    case 3:
      target->OnMDHKTSnapshot(reinterpret_cast<MDQueryHKTSnapshot*>(records), count);
      break;
    case 4:
      target->OnMDOptionSnapshot(reinterpret_cast<MDQueryOptionSnapshot*>(records), count);
      break;
    default: {
      uint32_t future_count = count;
      target->OnMDFutureTick(reinterpret_cast<MDQueryFutureSnapshot*>(records), future_count);
      break;
    }
  }
  EndQuery(task_id);
}

}  // namespace ozm::modules::query

namespace ozm::modules::query {

void OzmProtocolDecoder::DoHandleFutureTick(const char* body, uint16_t type, uint32_t length,
                                            uint64_t id) {
  CachaImpl* cache = CachaImpl::GetInstance();
  // No status goes to any receiver here: failures are only logged before the end notice.
  const uint64_t task_id = cache->GetTaskID(type, id);
  // Function form only, and every answer ends its query, failures included.
  AnswerScan answer;
  if (!answer.Parse(body, length) || !answer.root_is_object() ||
      answer.code() == AnswerScan::Member::kOther) {
    OZM_LOG(wug::log::kError, 200048, "DoHandleFutureTick", "futureTick data error is: {1}",
            "answer is not an object with a code");
    EndQuery(task_id);
    return;
  }
  const std::string code(answer.code_text());
  if (code != "0") {
    OZM_LOG(wug::log::kWarn, 200044, "DoHandleFutureTick",
            "error code is: {1}, error message is: {2}", code, QueryUtils::ConvertErrorMsg(code));
    EndQuery(task_id);
    return;
  }
  std::string full_code;
  std::string level;
  bool has_code = false;
  if (answer.body_is_object()) {
    if (answer.body_code() == AnswerScan::Member::kText) {
      full_code.assign(answer.body_code_text());
      has_code = true;
    }
    if (answer.data_type() == AnswerScan::Member::kText) level.assign(answer.data_type_text());
  }
  if (!answer.body_is_object() || !answer.data_is_array() || !has_code) {
    OZM_LOG(wug::log::kError, 200048, "DoHandleFutureTick", "futureTick data error is: {1}",
            "body.code or body.data missing");
    EndQuery(task_id);
    return;
  }
  const std::vector<std::string_view>& rows = answer.rows();
  const auto& permitted = QueryUtils::GetUnionTypesPermisson();
  // Level "1" needs union type "21" and level "2" needs "22". Any other level passes this check
  // but gets no delivery below.
  if ((level == "1" && permitted.count("21") == 0) ||
      (level == "2" && permitted.count("22") == 0)) {
    OZM_LOG(wug::log::kWarn, level == "1" ? 200045 : 200046, "DoHandleFutureTick",
            level == "1" ? "The query permission does not contain FutureTickL1, the code is {1}."
                         : "The query permission does not contain FutureTickL2, the code is {1}.",
            full_code);
    EndQuery(task_id);
    return;
  }
  std::string security_code = full_code;
  uint8_t market = 0;
  QueryUtils::SplitSecurityCode(full_code, security_code, market);
  const uint64_t row_count = rows.size();
  char* block = static_cast<char*>(
      MemoryPool::NewMemory(std::max<uint64_t>(1, row_count * sizeof(MDQueryFutureSnapshot))));
  if (block == nullptr) {
    OZM_LOG(wug::log::kError, 200048, "DoHandleFutureTick", "futureTick data error is: {1}",
            kNoBlockText);
    EndQuery(task_id);
    return;
  }
  uint32_t count = 0;
  try {
    std::vector<std::string_view> fields;
    for (const std::string_view row : rows) {
      if (row.data() == nullptr) throw std::invalid_argument("row is not a text");
      SplitFields(row, ',', fields);
      // 32 fields, one more than the last index FillFuture reads.
      if (fields.size() < 32) {
        OZM_LOG(wug::log::kError, 200047, "DoHandleFutureTick", "futureTick data parse error");
        break;
      }
      auto& r =
          Blank<MDQueryFutureSnapshot>(block + uint64_t{count} * sizeof(MDQueryFutureSnapshot));
      // FillFuture writes neither code nor market, so they are set here from body.code.
      r.market_type = market;
      Copy(r.security_code, security_code);
      FillFuture(fields, r);
      ++count;
    }
  } catch (const std::exception& e) {
    MemoryPool::DeleteMemory(block);
    OZM_LOG(wug::log::kError, 200048, "DoHandleFutureTick", "futureTick data error is: {1}",
            e.what());
    EndQuery(task_id);
    return;
  }
  // The handle is looked up only after decoding, and any object-form interface is not consulted.
  const QueryDataFunction handle = cache->GetHandle(id, type);
  if (handle && (level == "1" || level == "2")) {
    // Each level is handed over with its own type number instead of the converted query type.
    handle(block, count, level == "1" ? 10206 : 10207);
  } else {
    MemoryPool::DeleteMemory(block);
  }
  EndQuery(task_id);
}

}  // namespace ozm::modules::query
