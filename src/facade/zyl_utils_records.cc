// ZylUtils: market-data records of queries, pushes and replays, colocation to
// public.
#include <cstddef>
#include <cstring>
#include <string_view>

#include "facade/field_copy.h"
#include "facade/zyl_utils.h"
#include "internet/convert/number_text.h"

namespace orvane::zyl {

namespace {

namespace wjp = ::ozm::wjp;

// Colocation K-lines of the push channel and of replay count volume in units
// 100 times, and value in units 100000 times, finer than the public record.
constexpr int64_t kKlineVolumeDivisor = 100;
// Pushed and replayed K-lines are divided by these, the quotient truncated toward zero; e.g. a
// value_trade of 123456789 becomes 1234 and a volume_trade of 12345 becomes 123.
constexpr int64_t kKlineValueDivisor = 100000;
// Digits the queried K-line texts carry beyond the public units.
constexpr size_t kQueriedVolumeDigits = 2;
// Dropping 2 and 5 trailing digits of the queried texts matches the 100 and 100000 divisors above,
// so queried and pushed K-lines reach MDKLine in the same units; e.g. the volume text "12345"
// gives 123.
constexpr size_t kQueriedValueDigits = 5;

// The text's length up to its first NUL, no more than `width`: eight bytes
// at a time (the lowest flagged byte of a word is its first zero byte).
size_t TextLength(const char* text, size_t width) {
  // Whole words are scanned while eight bytes still fit inside width; the remaining 0 to 7 bytes
  // are checked one by one below, so nothing past text + width is read.
  size_t n = 0;
  for (; n + 8 <= width; n += 8) {
    uint64_t word = 0;
    std::memcpy(&word, text + n, sizeof(word));
    // Subtracting 1 from every byte sets the top bit of a zero byte through the borrow, and
    // masking with ~word drops bytes whose own top bit was already set; a spurious flag can appear
    // only above a real zero byte, never below it.
    const uint64_t zero = (word - 0x0101010101010101ULL) & ~word & 0x8080808080808080ULL;
    // On little-endian the lowest flagged bit lies in the first zero byte in memory: a NUL at byte
    // 2 flags bit 23, ctz gives 23, and 23 / 8 = 2 is added to n.
    if (zero != 0) return n + static_cast<size_t>(__builtin_ctzll(zero)) / 8;
  }
  while (n < width && text[n] != '\0') ++n;
  // With no NUL inside width the result is width itself.
  return n;
}

// ZylUtils::ParseQueriedAmount, inline in the K-line conversion, which reads
// two amounts a record. The digits are read a word at a time up to the end
// of the field, which is all readable.
inline int64_t QueriedAmount(const char* text, size_t width, size_t digits_dropped) {
  // A null field reads as 0.
  if (text == nullptr) return 0;
  // Callers must pass width readable bytes: this path loads sixteen bytes whenever width is at
  // least 16.
  if (width >= 16) {
    // The usual amount, up to sixteen plain digits ended by the NUL (or the
    // field), is read from its first two words at once; the rule below
    // gives the same value for it.
    namespace nt = ozm::tevn::number_text_internal;
    uint64_t low = 0;
    uint64_t high = 0;
    std::memcpy(&low, text, sizeof(low));
    std::memcpy(&high, text + 8, sizeof(high));
    const size_t first = nt::LeadingDigits(low);
    // Only when low yields 8 does the count go on into high; with fewer, the run ended inside low.
    const size_t digits = first < 8 ? first : 8 + nt::LeadingDigits(high);
    // The fast path applies only when the digit run fills the field or stops at a NUL; any other
    // byte right after the run, such as a blank, a sign or a letter, sends the text to the general
    // rule below.
    if (digits == width || text[digits] == '\0') {
      // Matches the size check below: e.g. "42" with two digits dropped gives 0, and a text
      // starting with its NUL ends here too.
      if (digits <= digits_dropped) return 0;
      const size_t kept = digits - digits_dropped;
      low -= 0x30 * nt::kOnes;
      // The shift moves the first kept bytes of low to the top of the word and pushes out the
      // dropped digits and everything after them; e.g. ten digits with five dropped keep five, a
      // shift of 24 bits.
      if (kept <= 8) return static_cast<int64_t>(nt::EightDigits(low << (8 * (8 - kept))));
      high -= 0x30 * nt::kOnes;
      // With more than eight kept digits, low holds the leading eight and high the rest: e.g.
      // fourteen digits with two dropped keep twelve, so low is scaled by kPow10[4] and high is
      // shifted by 32 bits to keep its first four digits.
      return static_cast<int64_t>(nt::EightDigits(low) * nt::kPow10[kept - 8] +
                                  nt::EightDigits(high << (8 * (16 - kept))));
    }
  }
  // General rule: the text up to its NUL, within the field.
  std::string_view digits(text, TextLength(text, width));
  // These spellings mean no amount and give 0 before any parsing.
  if (digits == "0" || digits.empty() || digits == "null" || digits == "NULL") return 0;
  // A text no longer than the dropped digits holds less than one public unit; e.g. "99" with two
  // dropped gives 0.
  if (digits.size() <= digits_dropped) return 0;
  // Dropping the last characters divides by 10^digits_dropped in the text's
  // own decimal form.
  digits.remove_suffix(digits_dropped);

  // The rest reads as std::stoll would (blanks, a sign, digits, the rest
  // ignored); no digits or a number beyond 64 bits gives 0.
  int64_t value = 0;
  // Digits are dropped before parsing, so a leading sign survives: "-12345" with two dropped reads
  // -123.
  return ozm::tevn::ParseInt64(digits, &value, text + width) == ozm::tevn::ParseResult::kOk ? value
                                                                                            : 0;
}

// Member-by-member copy between the colocation and public tick-order records; text fields go
// through CopyText, numbers are assigned.
void ConvertRecord(const wjp::MDTickOrder& s, MDTickOrder& d) {
  d.market_type = s.market_type;
  CopyText(d.security_code, s.security_code);
  d.appl_seq_num = s.appl_seq_num;
  d.channel_no = s.channel_no;
  d.order_time = s.order_time;
  d.order_price = s.order_price;
  d.order_volume = s.order_volume;
  d.side = s.side;
  d.order_type = s.order_type;
  CopyText(d.md_stream_id, s.md_stream_id);
  CopyText(d.product_status, s.product_status);
  d.orig_order_no = s.orig_order_no;
  d.biz_index = s.biz_index;
}

// orig_time is written as 0 instead of being read from the queried record, and the two totals are
// parsed from text with 2 and 5 digits dropped to land in public units.
void ConvertRecord(const wjp::MDQueryKline& s, MDKLine& d) {
  d.market_type = s.market_type;
  CopyText(d.security_code, s.security_code);
  d.orig_time = 0;
  d.kline_time = s.kline_time;
  d.open_price = s.open_price;
  d.high_price = s.high_price;
  d.low_price = s.low_price;
  d.close_price = s.close_price;
  d.volume_trade =
      QueriedAmount(s.total_volume_trade, sizeof(s.total_volume_trade), kQueriedVolumeDigits);
  d.value_trade =
      QueriedAmount(s.total_value_trade, sizeof(s.total_value_trade), kQueriedValueDigits);
}

// Pushed and replayed K-lines carry orig_time and integer totals; the division truncates, so a
// volume_trade of 199 becomes 1.
void ConvertRecord(const wjp::KLine& s, MDKLine& d) {
  d.market_type = s.market_type;
  CopyText(d.security_code, s.security_code);
  d.orig_time = s.orig_time;
  d.kline_time = s.kline_time;
  d.open_price = s.open_price;
  d.high_price = s.high_price;
  d.low_price = s.low_price;
  d.close_price = s.close_price;
  d.volume_trade = s.volume_trade / kKlineVolumeDivisor;
  d.value_trade = s.value_trade / kKlineValueDivisor;
}

// The public record keeps the derived figures only; prices, totals, limits
// and share counts of the colocation record are not passed on.
void ConvertRecord(const wjp::MDSnapshotDerive& s, MDSnapshotDerive& d) {
  d.market_type = s.market_type;
  CopyText(d.security_code, s.security_code);
  d.orig_time = s.orig_time;
  d.average_price = s.average_price;
  d.circulation_value = s.circulation_value;
  d.total_value = s.total_value;
  d.initiative_buy_volume = s.initiative_buy_volume;
  d.initiative_sell_volume = s.initiative_sell_volume;
  d.turnover_rate = s.turnover_rate;
  d.volume_ratio = s.volume_ratio;
  d.ask_bid_ratio = s.ask_bid_ratio;
  d.amplitude = s.amplitude;
  d.PE_static = s.PE_static;
  d.PE_dynamic = s.PE_dynamic;
  d.PE_TTM = s.PE_TTM;
  d.PB = s.PB;
  d.entrustment_diff = s.entrustment_diff;
  // The flag is narrowed to the public char field.
  d.initiative_flag = static_cast<char>(s.initiative_flag);
}

void ConvertRecord(const wjp::MDQuerySnapshot& s, MDSnapshotL2& d) {
  d.market_type = s.market_type;
  CopyText(d.security_code, s.security_code);
  d.orig_time = s.orig_time;
  CopyText(d.trading_phase_code, s.trading_phase_code);
  d.pre_close_price = s.pre_close_price;
  d.open_price = s.open_price;
  d.high_price = s.high_price;
  d.low_price = s.low_price;
  d.last_price = s.last_price;
  d.close_price = s.close_price;
  ZYL_COPY_ARRAY(d, s, bid_price);
  ZYL_COPY_ARRAY(d, s, bid_volume);
  ZYL_COPY_ARRAY(d, s, offer_price);
  ZYL_COPY_ARRAY(d, s, offer_volume);
  d.num_trades = s.num_trades;
  d.total_volume_trade = s.total_volume_trade;
  d.total_value_trade = s.total_value_trade;
  d.total_bid_volume = s.total_bid_volume;
  d.total_offer_volume = s.total_offer_volume;
  d.weighted_avg_bid_price = s.weighted_avg_bid_price;
  d.weighted_avg_offer_price = s.weighted_avg_offer_price;
  d.IOPV = s.IOPV;
  d.yield_to_maturity = s.yield_to_maturity;
  d.high_limited = s.high_limited;
  d.low_limited = s.low_limited;
  d.price_earning_ratio1 = s.price_earning_ratio1;
  d.price_earning_ratio2 = s.price_earning_ratio2;
  d.change1 = s.change1;
  d.change2 = s.change2;
}

void ConvertRecord(const wjp::MDQueryIndexSnapshot& s, MDIndexSnapshot& d) {
  d.market_type = s.market_type;
  CopyText(d.security_code, s.security_code);
  d.orig_time = s.orig_time;
  CopyText(d.trading_phase_code, s.trading_phase_code);
  d.pre_close_index = s.pre_close_index;
  d.open_index = s.open_index;
  d.high_index = s.high_index;
  d.low_index = s.low_index;
  d.last_index = s.last_index;
  d.close_index = s.close_index;
  d.total_volume_trade = s.total_volume_trade;
  d.total_value_trade = s.total_value_trade;
}

// The colocation record has no reference price and no limits; those public
// fields stay 0.
void ConvertRecord(const wjp::MDQueryHKTSnapshot& s, MDHKTSnapshot& d) {
  d.market_type = s.market_type;
  CopyText(d.security_code, s.security_code);
  d.orig_time = s.orig_time;
  CopyText(d.trading_phase_code, s.trading_phase_code);
  d.total_volume_trade = s.total_volume_trade;
  d.total_value_trade = s.total_value_trade;
  d.pre_close_price = s.pre_close_price;
  d.nominal_price = s.nominal_price;
  d.high_price = s.high_price;
  d.low_price = s.low_price;
  d.last_price = s.last_price;
  ZYL_COPY_ARRAY(d, s, bid_price);
  ZYL_COPY_ARRAY(d, s, bid_volume);
  ZYL_COPY_ARRAY(d, s, offer_price);
  ZYL_COPY_ARRAY(d, s, offer_volume);
}

// ref_price, contract_type, expire_date, underlying_security_code and
// exercise_price are internet-only and stay 0.
void ConvertRecord(const wjp::MDQueryOptionSnapshot& s, MDOptionSnapshot& d) {
  d.market_type = s.market_type;
  CopyText(d.security_code, s.security_code);
  d.orig_time = s.orig_time;
  CopyText(d.trading_phase_code, s.trading_phase_code);
  d.total_long_position = s.total_long_position;
  d.total_volume_trade = s.total_volume_trade;
  d.total_value_trade = s.total_value_trade;
  d.pre_settle_price = s.pre_settle_price;
  d.pre_close_price = s.pre_close_price;
  d.open_price = s.open_price;
  d.auction_price = s.auction_price;
  d.auction_volume = s.auction_volume;
  d.high_price = s.high_price;
  d.low_price = s.low_price;
  d.last_price = s.last_price;
  d.close_price = s.close_price;
  d.high_limited = s.high_limited;
  d.low_limited = s.low_limited;
  ZYL_COPY_ARRAY(d, s, bid_price);
  ZYL_COPY_ARRAY(d, s, bid_volume);
  ZYL_COPY_ARRAY(d, s, offer_price);
  ZYL_COPY_ARRAY(d, s, offer_volume);
  d.settle_price = s.settle_price;
}

// exchange_inst_id is internet-only and stays 0.
void ConvertRecord(const wjp::MDQueryFutureSnapshot& s, MDFutureSnapshot& d) {
  d.market_type = s.market_type;
  CopyText(d.security_code, s.security_code);
  d.orig_time = s.orig_time;
  d.action_day = s.action_day;
  d.last_price = s.last_price;
  d.pre_settle_price = s.pre_settle_price;
  d.pre_close_price = s.pre_close_price;
  d.pre_open_interest = s.pre_open_interest;
  d.open_price = s.open_price;
  d.high_price = s.high_price;
  d.low_price = s.low_price;
  d.total_volume_trade = s.total_volume_trade;
  d.total_value_trade = s.total_value_trade;
  d.open_interest = s.open_interest;
  d.close_price = s.close_price;
  d.settle_price = s.settle_price;
  d.high_limited = s.high_limited;
  d.low_limited = s.low_limited;
  d.pre_delta = s.pre_delta;
  d.curr_delta = s.curr_delta;
  ZYL_COPY_ARRAY(d, s, bid_price);
  ZYL_COPY_ARRAY(d, s, bid_volume);
  ZYL_COPY_ARRAY(d, s, offer_price);
  ZYL_COPY_ARRAY(d, s, offer_volume);
  d.average_price = s.average_price;
  d.trading_day = s.trading_day;
  d.variety_category = s.variety_category;
  d.latest_volume_trade = s.latest_volume_trade;
  d.init_volume_trade = s.init_volume_trade;
  d.change_volume_trade = s.change_volume_trade;
  d.bid_imply_volume = s.bid_imply_volume;
  d.offer_imply_volume = s.offer_imply_volume;
  d.total_bid_volume_trade = s.total_bid_volume_trade;
  d.total_ask_volume_trade = s.total_ask_volume_trade;
}

void ConvertRecord(const wjp::MDTickExecution& s, MDTickExecution& d) {
  d.market_type = s.market_type;
  CopyText(d.security_code, s.security_code);
  d.exec_time = s.exec_time;
  d.channel_no = s.channel_no;
  d.appl_seq_num = s.appl_seq_num;
  d.exec_price = s.exec_price;
  d.exec_volume = s.exec_volume;
  d.value_trade = s.value_trade;
  d.bid_appl_seq_num = s.bid_appl_seq_num;
  d.offer_appl_seq_num = s.offer_appl_seq_num;
  d.side = s.side;
  d.exec_type = s.exec_type;
  CopyText(d.md_stream_id, s.md_stream_id);
  d.biz_index = s.biz_index;
  d.variety_category = s.variety_category;
}

// All 50 volume slots are copied whatever `items` says: the service's count is
// passed through, not trusted.
void ConvertRecord(const wjp::MDOrderQueue& s, MDOrderQueue& d) {
  d.market_type = s.market_type;
  CopyText(d.security_code, s.security_code);
  d.order_time = s.order_time;
  d.side = s.side;
  d.order_price = s.order_price;
  d.order_volume = s.order_volume;
  d.num_of_orders = s.num_of_orders;
  d.items = s.items;
  ZYL_COPY_ARRAY(d, s, volume);
  d.channel_no = s.channel_no;
  CopyText(d.md_stream_id, s.md_stream_id);
}

// Only security code, symbol, English name, market, security type and currency are set; any other
// members of the public record are left as they were.
void ConvertRecord(const wjp::MDCodeTable& s, MDCodeTable& d) {
  CopyText(d.security_code, s.security_code);
  CopyText(d.symbol, s.symbol);
  CopyText(d.english_name, s.english_name);
  d.market_type = s.market_type;
  CopyText(d.security_type, s.security_type);
  CopyText(d.currency, s.currency);
}

// The x87 values are read through memcpy: a member access would form an
// lvalue of an under-aligned long double.
double ExtendedToDouble(const wjp::MDExFactorTable& s, size_t offset) {
  long double value = 0;
  // Copying sizeof(long double) bytes from the member's offset reads the value whatever the
  // record's alignment.
  std::memcpy(&value, reinterpret_cast<const char*>(&s) + offset, sizeof(value));
  // Narrowing to double rounds the x87 64-bit mantissa to 53 bits.
  return static_cast<double>(value);
}

void ConvertRecord(const wjp::MDExFactorTable& s, MDExFactorTable& d) {
  CopyText(d.inner_code, s.inner_code);
  CopyText(d.security_code, s.security_code);
  d.ex_date = s.ex_date;
  d.ex_factor = ExtendedToDouble(s, offsetof(wjp::MDExFactorTable, ex_factor));
  d.cum_factor = ExtendedToDouble(s, offsetof(wjp::MDExFactorTable, cum_factor));
}

void ConvertRecord(const wjp::MDCodeTableRecord& s, MDCodeTableRecord& d) {
  // The build stops if either record changes size, since the copy below moves sizeof(d) bytes.
  static_assert(sizeof(s) == sizeof(d), "the securities information crosses unchanged");
  // One copy per record: both sides must share the same layout member for member.
  std::memcpy(&d, &s, sizeof(d));
}

template <typename Lower, typename Public>
void ConvertRecords(const Lower* in, Public* out, uint32_t n) {
  // Overload resolution on the pair of record types picks the conversion; n of 0 converts nothing,
  // and in and out must each hold n records.
  for (uint32_t i = 0; i < n; ++i) ConvertRecord(in[i], out[i]);
}

}  // namespace

// Each ConvertData overload converts n records in order through ConvertRecords; the pointer types
// alone choose the record conversion.
void ZylUtils::ConvertData(const wjp::MDTickOrder* in, MDTickOrder* out, uint32_t n) {
  ConvertRecords(in, out, n);
}
// Queried and pushed K-lines both produce MDKLine, their totals brought to the same units by
// dropped text digits here and by division in the next overload.
void ZylUtils::ConvertData(const wjp::MDQueryKline* in, MDKLine* out, uint32_t n) {
  ConvertRecords(in, out, n);
}
void ZylUtils::ConvertData(const wjp::KLine* in, MDKLine* out, uint32_t n) {
  ConvertRecords(in, out, n);
}
void ZylUtils::ConvertData(const wjp::MDSnapshotDerive* in, MDSnapshotDerive* out, uint32_t n) {
  ConvertRecords(in, out, n);
}
void ZylUtils::ConvertData(const wjp::MDQuerySnapshot* in, MDSnapshotL2* out, uint32_t n) {
  ConvertRecords(in, out, n);
}
void ZylUtils::ConvertData(const wjp::MDQueryIndexSnapshot* in, MDIndexSnapshot* out, uint32_t n) {
  ConvertRecords(in, out, n);
}
void ZylUtils::ConvertData(const wjp::MDQueryHKTSnapshot* in, MDHKTSnapshot* out, uint32_t n) {
  ConvertRecords(in, out, n);
}
void ZylUtils::ConvertData(const wjp::MDQueryOptionSnapshot* in, MDOptionSnapshot* out,
                           uint32_t n) {
  ConvertRecords(in, out, n);
}
void ZylUtils::ConvertData(const wjp::MDQueryFutureSnapshot* in, MDFutureSnapshot* out,
                           uint32_t n) {
  ConvertRecords(in, out, n);
}
void ZylUtils::ConvertData(const wjp::MDTickExecution* in, MDTickExecution* out, uint32_t n) {
  ConvertRecords(in, out, n);
}
void ZylUtils::ConvertData(const wjp::MDOrderQueue* in, MDOrderQueue* out, uint32_t n) {
  ConvertRecords(in, out, n);
}
void ZylUtils::ConvertData(const wjp::MDCodeTable* in, MDCodeTable* out, uint32_t n) {
  ConvertRecords(in, out, n);
}
void ZylUtils::ConvertData(const wjp::MDExFactorTable* in, MDExFactorTable* out, uint32_t n) {
  ConvertRecords(in, out, n);
}
void ZylUtils::ConvertData(const wjp::MDCodeTableRecord* in, MDCodeTableRecord* out, uint32_t n) {
  ConvertRecords(in, out, n);
}

// Exposes the inline reader; e.g. "123456789" in a 16-byte field with five digits dropped gives
// 1234 by either path.
int64_t ZylUtils::ParseQueriedAmount(const char* text, size_t width, size_t digits_dropped) {
  return QueriedAmount(text, width, digits_dropped);
}

Factor* ZylUtils::NewPushedFactor(const wjp::Factor& in, const AllocSite& site) {
  // data_len is 16 bits, so the block holds at most sizeof(Factor) + 65536 bytes.
  const uint16_t length = in.data_len;
  // One byte beyond length is allocated past the text area.
  auto* block = static_cast<char*>(NewBlock(uint64_t{sizeof(Factor)} + length + 1, site));
  // A failed allocation returns null and builds no factor.
  if (block == nullptr) return nullptr;
  auto* factor = reinterpret_cast<Factor*>(block);
  char* text = block + sizeof(Factor);
  const char* source = in.data;
  // Copying stops at the first NUL within length, and a null data pointer copies nothing.
  if (source != nullptr) std::memcpy(text, source, strnlen(source, length));
  // data_size is the declared length, not the copied length: data_len 10 with "abc" copies three
  // bytes and still reports 10.
  factor->data_size = length;
  // The text shares the header's block, right behind the Factor part.
  factor->json_data = text;
  return factor;
}

}  // namespace orvane::zyl
