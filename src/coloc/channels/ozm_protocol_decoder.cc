#include "coloc/channels/ozm_protocol_decoder.h"

#include <immintrin.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <boost/property_tree/ptree.hpp>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <utility>

#include "coloc/core/memory_pool.h"
#include "coloc/core/output_impl.h"
#include "common/json_nesting.h"
#include "common/log_call.h"

namespace ozm::wjp {
namespace {

using ozm::protocol::ItemHeader;

// Where each field of a derived snapshot lies on the wire and in the record.
// Every field keeps its width; the code is copied bounded instead (below).
struct FieldCopy {
  size_t wire_offset;
  size_t record_offset;
  size_t size;
};

#define OZM_DERIVE_FIELD(wire, field) \
  FieldCopy { wire, offsetof(MDSnapshotDerive, field), sizeof(MDSnapshotDerive::field) }

constexpr FieldCopy kDeriveFields[] = {
    OZM_DERIVE_FIELD(0, market_type),
    OZM_DERIVE_FIELD(17, orig_time),
    // 25: 8 bytes not read.
    OZM_DERIVE_FIELD(33, pre_close_price),
    OZM_DERIVE_FIELD(41, open_price),
    OZM_DERIVE_FIELD(49, high_price),
    OZM_DERIVE_FIELD(57, low_price),
    OZM_DERIVE_FIELD(65, last_price),
    OZM_DERIVE_FIELD(73, close_price),
    // 81: 328 bytes not read.
    OZM_DERIVE_FIELD(409, total_volume_trade),
    OZM_DERIVE_FIELD(417, total_value_trade),
    OZM_DERIVE_FIELD(425, total_bid_volume),
    OZM_DERIVE_FIELD(433, total_offer_volume),
    // 441: 32 bytes not read.
    OZM_DERIVE_FIELD(473, high_limited),
    OZM_DERIVE_FIELD(481, low_limited),
    // 489: 235 bytes not read.
    OZM_DERIVE_FIELD(724, change_price),
    OZM_DERIVE_FIELD(732, change_percent),
    OZM_DERIVE_FIELD(740, average_price),
    OZM_DERIVE_FIELD(748, circulation_shares),
    OZM_DERIVE_FIELD(756, total_shares),
    OZM_DERIVE_FIELD(764, circulation_value),
    OZM_DERIVE_FIELD(772, total_value),
    OZM_DERIVE_FIELD(780, initiative_buy_volume),
    OZM_DERIVE_FIELD(788, initiative_sell_volume),
    OZM_DERIVE_FIELD(796, net_asset_per_share),
    OZM_DERIVE_FIELD(804, afterhour_volume),
    OZM_DERIVE_FIELD(812, afterhour_value),
    OZM_DERIVE_FIELD(820, turnover_rate),
    OZM_DERIVE_FIELD(824, volume_ratio),
    OZM_DERIVE_FIELD(828, ask_bid_ratio),
    OZM_DERIVE_FIELD(832, amplitude),
    OZM_DERIVE_FIELD(836, PE_static),
    OZM_DERIVE_FIELD(840, PE_dynamic),
    OZM_DERIVE_FIELD(844, PE_TTM),
    OZM_DERIVE_FIELD(848, PB),
    OZM_DERIVE_FIELD(852, same_share_same_right),
    OZM_DERIVE_FIELD(853, entrustment_diff),
    OZM_DERIVE_FIELD(861, initiative_flag),
    OZM_DERIVE_FIELD(862, volume_between_snapshots),
};

#undef OZM_DERIVE_FIELD

constexpr size_t kDeriveFieldCount = sizeof(kDeriveFields) / sizeof(kDeriveFields[0]);

// The table expanded at compile time: one copy of a constant size per field,
// which the compiler turns into plain moves instead of a library call each.
template <size_t... I>
void CopyDeriveFields(const char* wire, char* record, std::index_sequence<I...>) {
  (std::memcpy(record + kDeriveFields[I].record_offset, wire + kDeriveFields[I].wire_offset,
               kDeriveFields[I].size),
   ...);
}

// The bytes of `word` (little-endian) in front of its first NUL, the rest
// zero; sets `*ended` when there is a NUL.
inline uint64_t KeepBeforeNul(uint64_t word, bool* ended) {
  // The lowest high bit set marks the first zero byte exactly (bytes above
  // it may be marked wrongly, which does not matter).
  const uint64_t zero = (word - 0x0101010101010101ULL) & ~word & 0x8080808080808080ULL;
  if (zero == 0) return word;
  *ended = true;
  const int first_zero_bit = __builtin_ctzll(zero) - 7;
  return word & ((uint64_t{1} << first_zero_bit) - 1);
}

// The text of a 16-byte field up to its first NUL (all 16 bytes when it has
// none) into `out`, the bytes from the NUL on written as zeros: two 8-byte
// loads and stores, no byte loop and no library call.
inline void CopyText16(const char* field, char* out) {
  uint64_t low = 0;
  uint64_t high = 0;
  std::memcpy(&low, field, sizeof(low));
  std::memcpy(&high, field + sizeof(low), sizeof(high));
  bool ended = false;
  low = KeepBeforeNul(low, &ended);
  high = ended ? 0 : KeepBeforeNul(high, &ended);
  std::memcpy(out, &low, sizeof(low));
  std::memcpy(out + sizeof(low), &high, sizeof(high));
}

constexpr size_t kDeriveCodeWireOffset = 1;
constexpr size_t kDeriveCodeWidth = 16;

constexpr bool DeriveFieldsFitTheWire() {
  for (const FieldCopy& field : kDeriveFields) {
    if (field.wire_offset + field.size > kSnapshotDeriveWireSize) return false;
    if (field.record_offset + field.size > sizeof(MDSnapshotDerive)) return false;
  }
  return true;
}
static_assert(DeriveFieldsFitTheWire(), "derived-snapshot fields lie inside both layouts");

// The table and the code cover the record without a gap or an overlap, in
// order: every byte of a decoded record is written, so its block need not be
// cleared first.
constexpr bool DeriveFieldsCoverTheRecord() {
  size_t next = 0;
  for (const FieldCopy& field : kDeriveFields) {
    if (next == offsetof(MDSnapshotDerive, security_code)) next += kDeriveCodeWidth;
    if (field.record_offset != next) return false;
    next += field.size;
  }
  return next == sizeof(MDSnapshotDerive);
}
static_assert(DeriveFieldsCoverTheRecord(), "every byte of a derived snapshot is written");

// The counters have one writer, the worker: a plain add, not a locked one,
// which would wait for every record just written to leave the store buffer.
// Readers on other threads see each value whole.
void Count(std::atomic<uint64_t>& counter, uint64_t n) {
  counter.store(counter.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

int64_t LoadLe64(const char* at) {
  int64_t value;
  std::memcpy(&value, at, sizeof(value));
  return value;  // The host is little-endian, like the wire.
}

}  // namespace

const std::string OzmProtocolDecoder::_module_name = "OzmProtocolDecoder";

OzmProtocolDecoder::ItemCheck OzmProtocolDecoder::CheckRecordItem(const ItemHeader& header,
                                                                  uint64_t cursor,
                                                                  uint64_t body_length,
                                                                  size_t wire_size) {
  const uint64_t payload = uint64_t{header.msg_cnt} * header.msg_len;
  if (cursor > body_length || payload > body_length - cursor) return ItemCheck::kOverrun;
  if (header.msg_cnt == 0) return ItemCheck::kEmpty;
  if (header.msg_len < wire_size) return ItemCheck::kShort;
  return ItemCheck::kDecode;
}

void OzmProtocolDecoder::DecodeKLine(const char* wire, KLine* out, LocalMinuteClock& clock) {
  // The wire record and KLine share their layout but for the code's second
  // half (unused on the wire, zero in the record), the minute, and the two
  // pairs of period and total figures, which lie the other way round. Every
  // byte of the record is written.
  static_assert(KLineWire::kSize == sizeof(KLine), "one size");
  static_assert(offsetof(KLine, market_type) == KLineWire::kMarketType &&
                    offsetof(KLine, orig_time) == KLineWire::kOrigTime &&
                    offsetof(KLine, kline_time) == KLineWire::kKlineTime &&
                    offsetof(KLine, open_price) == KLineWire::kOpenPrice &&
                    offsetof(KLine, high_price) == KLineWire::kHighPrice &&
                    offsetof(KLine, low_price) == KLineWire::kLowPrice &&
                    offsetof(KLine, close_price) == KLineWire::kClosePrice &&
                    offsetof(KLine, total_volume_trade) == KLineWire::kVolumeTrade &&
                    offsetof(KLine, total_value_trade) == KLineWire::kValueTrade,
                "the shared part of the layouts");
  static_assert(KLineWire::kSecurityCodeWidth == 16 && sizeof(out->security_code) == 32,
                "a 16-byte code field into a 32-byte one");
  static_assert(KLineWire::kVolumeTrade + 8 == KLineWire::kTotalVolumeTrade &&
                    KLineWire::kValueTrade + 8 == KLineWire::kTotalValueTrade &&
                    offsetof(KLine, total_volume_trade) + 8 == offsetof(KLine, volume_trade) &&
                    offsetof(KLine, total_value_trade) + 8 == offsetof(KLine, value_trade) &&
                    offsetof(KLine, value_trade) + 8 == sizeof(KLine),
                "the swapped pairs lie side by side at the end");
  // Each byte of the record is stored once where possible, in 16-byte pieces
  // (the records lie 113 bytes apart, so most stores are unaligned and the
  // loop is bound by their number): the code, the zero half behind it, the
  // market and the first time, the minute over the piece's last 7 bytes, the
  // four prices, and the two swapped pairs.
  const int64_t minute = clock.Minute(LoadLe64(wire + KLineWire::kKlineTime));
  char* record = reinterpret_cast<char*>(out);
  CopyText16(wire + KLineWire::kSecurityCode, record);
  std::memset(record + 16, 0, 16);
  std::memcpy(record + KLineWire::kMarketType, wire + KLineWire::kMarketType, 16);
  std::memcpy(record + offsetof(KLine, kline_time), &minute, sizeof(minute));
  std::memcpy(record + KLineWire::kOpenPrice, wire + KLineWire::kOpenPrice,
              KLineWire::kVolumeTrade - KLineWire::kOpenPrice);
  const int64_t volume = LoadLe64(wire + KLineWire::kVolumeTrade);
  const int64_t total_volume = LoadLe64(wire + KLineWire::kTotalVolumeTrade);
  const int64_t value = LoadLe64(wire + KLineWire::kValueTrade);
  const int64_t total_value = LoadLe64(wire + KLineWire::kTotalValueTrade);
  std::memcpy(record + offsetof(KLine, total_volume_trade), &total_volume, 8);
  std::memcpy(record + offsetof(KLine, volume_trade), &volume, 8);
  std::memcpy(record + offsetof(KLine, total_value_trade), &total_value, 8);
  std::memcpy(record + offsetof(KLine, value_trade), &value, 8);
}

// Not inlined into DecodeKLines, whose dispatch then saves no registers.
__attribute__((noinline)) void OzmProtocolDecoder::DecodeKLinesPortable(const char* wire,
                                                                        uint64_t stride,
                                                                        uint32_t count, KLine* out,
                                                                        LocalMinuteClock& clock) {
  for (uint32_t i = 0; i < count; ++i, wire += stride) DecodeKLine(wire, &out[i], clock);
}

namespace {

// One test of the processor's feature word (set by the runtime before any
// constructor of ours runs), without a guarded static.
bool Avx2Supported() { return __builtin_cpu_supports("avx2"); }

// The same record in four stores of 32 bytes instead of eight of at most
// 16: the bytes 17 to 48 (the market and the first time from the wire, the
// minute in the top eight bytes), then the code and its zero half (over the
// wire bytes that the first store left at 17 to 31), the four prices, and
// the swapped pairs turned round in one permute. The loop is bound by its
// loads and stores, most of them unaligned: each piece of the wire is loaded
// once.
//
// The records of an item mostly share their second: the clock is asked once
// per run of records with one second, and the inner loop over the run calls
// nothing, so its minute stays in a register.
__attribute__((target("avx2"))) void DecodeKLinesWithAvx2(const char* wire, uint64_t stride,
                                                          uint32_t count, KLine* out,
                                                          LocalMinuteClock& clock) {
  static_assert(KLineWire::kSecurityCode == 0 && KLineWire::kSecurityCodeWidth == 16 &&
                    KLineWire::kMarketType == 32 && KLineWire::kKlineTime == 41 &&
                    KLineWire::kOpenPrice == 49 && KLineWire::kVolumeTrade == 81 &&
                    KLineWire::kSize == 113 && offsetof(KLine, kline_time) == 41 &&
                    sizeof(KLine) == 113,
                "the pieces below");
  constexpr size_t kTimePiece = KLineWire::kKlineTime + 8 - 32;  // 17: the minute at its top
  const __m128i positions = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  char* record = reinterpret_cast<char*>(out);
  const char* const end = record + uint64_t{count} * sizeof(KLine);
  while (record != end) {
    const int64_t seconds = LoadLe64(wire + KLineWire::kKlineTime);
    const __m256i minute = _mm256_set1_epi64x(clock.Minute(seconds));
    do {
      _mm256_storeu_si256(
          reinterpret_cast<__m256i*>(record + kTimePiece),
          _mm256_blend_epi32(
              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wire + kTimePiece)), minute,
              0xC0));
      // The code up to its first NUL, zeros from there on (as CopyText16).
      // vlddqu, which the compiler does not fold into the two instructions
      // using the code as it does a plain load: the code is loaded once.
      const __m128i code = _mm_lddqu_si128(reinterpret_cast<const __m128i*>(wire));
      const unsigned nul =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(code, _mm_setzero_si128())));
      const int text_length = __builtin_ctz(nul | 0x10000u);
      const __m128i text = _mm_and_si128(
          code, _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(text_length)), positions));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(record), _mm256_zextsi128_si256(text));
      _mm256_storeu_si256(
          reinterpret_cast<__m256i*>(record + KLineWire::kOpenPrice),
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wire + KLineWire::kOpenPrice)));
      // Wire: volume, total volume, value, total value; record: each pair
      // the other way round.
      const __m256i pairs =
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wire + KLineWire::kVolumeTrade));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(record + offsetof(KLine, total_volume_trade)),
                          _mm256_permute4x64_epi64(pairs, 0xB1));
      wire += stride;
      record += sizeof(KLine);
    } while (record != end && LoadLe64(wire + KLineWire::kKlineTime) == seconds);
  }
}

}  // namespace

bool OzmProtocolDecoder::DecodeKLinesAvx2(const char* wire, uint64_t stride, uint32_t count,
                                          KLine* out, LocalMinuteClock& clock) {
  if (!Avx2Supported()) return false;
  DecodeKLinesWithAvx2(wire, stride, count, out, clock);
  return true;
}

// Either loop, jumped to: the dispatch keeps nothing across a call.
void OzmProtocolDecoder::DecodeKLines(const char* wire, uint64_t stride, uint32_t count, KLine* out,
                                      LocalMinuteClock& clock) {
  if (Avx2Supported()) return DecodeKLinesWithAvx2(wire, stride, count, out, clock);
  DecodeKLinesPortable(wire, stride, count, out, clock);
}

void OzmProtocolDecoder::DecodeSnapshotDerive(const char* wire, MDSnapshotDerive* out) {
  char* record = reinterpret_cast<char*>(out);
  CopyDeriveFields(wire, record, std::make_index_sequence<kDeriveFieldCount>());
  static_assert(kDeriveCodeWidth == 16, "a 16-byte code field");
  CopyText16(wire + kDeriveCodeWireOffset, out->security_code);
}

void OzmProtocolDecoder::DoHandleMDMinKline(const ItemHeader& header, const char* body,
                                            uint64_t& cursor, uint64_t body_length,
                                            uint64_t /*channel*/) {
  const uint64_t payload = uint64_t{header.msg_cnt} * header.msg_len;
  switch (CheckRecordItem(header, cursor, body_length, KLineWire::kSize)) {
    case ItemCheck::kOverrun:
      OZM_LOG(wug::log::kError, 200013, "DoHandleMDMinKline Error", "code msg {1} size {2},cnt {3}",
              header.msg_type, header.msg_len, header.msg_cnt);
      cursor = body_length;
      return;
    case ItemCheck::kEmpty:
      return;
    case ItemCheck::kShort:
      OZM_LOG(wug::log::kError, 200090, "DoHandleMDMinKline Error",
              "Record shorter than a K-line, msg_type = {1}, msg_len = {2}, need {3}",
              header.msg_type, header.msg_len, KLineWire::kSize);
      cursor += payload;
      return;
    case ItemCheck::kDecode:
      break;
  }
  const uint32_t count = header.msg_cnt;
  // Every byte of every record is written below.
  auto* records =
      static_cast<KLine*>(MemoryPool::NewMemoryUncleared(uint64_t{count} * sizeof(KLine)));
  if (records == nullptr) {
    OZM_LOG(wug::log::kError, 200012, "DoHandleMDMinKline Error", "NewMemory failed, size = {1}",
            uint64_t{count} * sizeof(KLine));
    cursor += payload;
    return;
  }
  DecodeKLines(body + cursor, header.msg_len, count, records, clock_);
  cursor += payload;
  Count(receive_all_, count);
  OutputImpl::OutputKLine(records, count, header.msg_type);
  Count(success_kline_, count);
}

void OzmProtocolDecoder::DoHandleMDSnapshotDerive(const ItemHeader& header, const char* body,
                                                  uint64_t& cursor, uint64_t body_length,
                                                  uint64_t /*channel*/) {
  const uint64_t payload = uint64_t{header.msg_cnt} * header.msg_len;
  switch (CheckRecordItem(header, cursor, body_length, kSnapshotDeriveWireSize)) {
    case ItemCheck::kOverrun:
      OZM_LOG(wug::log::kError, 200011, "DoHandleMDSnapshotDerive Error",
              "code msg {1} size {2},cnt {3}", header.msg_type, header.msg_len, header.msg_cnt);
      cursor = body_length;
      return;
    case ItemCheck::kEmpty:
      return;
    case ItemCheck::kShort:
      OZM_LOG(wug::log::kError, 200091, "DoHandleMDSnapshotDerive Error",
              "Record shorter than a derived snapshot, msg_type = {1}, msg_len = {2}, need {3}",
              header.msg_type, header.msg_len, kSnapshotDeriveWireSize);
      cursor += payload;
      return;
    case ItemCheck::kDecode:
      break;
  }
  const uint32_t count = header.msg_cnt;
  // Every byte of every record is written below.
  auto* records = static_cast<MDSnapshotDerive*>(
      MemoryPool::NewMemoryUncleared(uint64_t{count} * sizeof(MDSnapshotDerive)));
  if (records == nullptr) {
    OZM_LOG(wug::log::kError, 200010, "DoHandleMDSnapshotDerive Error",
            "NewMemory failed, size = {1}", uint64_t{count} * sizeof(MDSnapshotDerive));
    cursor += payload;
    return;
  }
  const char* wire = body + cursor;
  const uint64_t stride = header.msg_len;
  for (uint32_t i = 0; i < count; ++i, wire += stride) DecodeSnapshotDerive(wire, &records[i]);
  cursor += payload;
  Count(receive_all_, count);
  OutputImpl::OutputSnapshotDerive(records, count);
  Count(success_snapshot_derive_, count);
}

void OzmProtocolDecoder::DoHandleMDFactor(const ItemHeader& header, const char* body,
                                          uint64_t& cursor, uint64_t body_length) {
  const uint64_t payload = uint64_t{header.msg_cnt} * header.msg_len;
  if (cursor > body_length || payload > body_length - cursor) {
    OZM_LOG(wug::log::kError, 200092, "DoHandleMDFactor Error", "code msg {1} size {2},cnt {3}",
            header.msg_type, header.msg_len, header.msg_cnt);
    cursor = body_length;
    return;
  }
  const char* received = body + cursor;
  cursor += payload;
  const void* nul = std::memchr(received, '\0', payload);
  const size_t received_length =
      nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - received) : payload;

  std::string rewritten;
  const bool is_rewritten = RewriteFactorText(received, received_length, &rewritten);
  const char* text = is_rewritten ? rewritten.data() : received;
  const size_t text_length = is_rewritten ? rewritten.size() : received_length;
  if (text_length > kMaxFactorText) {
    OZM_LOG(wug::log::kError, 200093, "DoHandleMDFactor Error",
            "Factor text too long, length = {1}, limit = {2}", text_length, kMaxFactorText);
    return;
  }

  // The record, then the text and its NUL (the block comes zero-filled).
  void* block = MemoryPool::NewMemory(sizeof(Factor) + text_length + 1);
  if (block == nullptr) {
    OZM_LOG(wug::log::kError, 200014, "DoHandleMDFactor Error", "NewMemory failed, size = {1}",
            payload);
    return;
  }
  auto* factor = static_cast<Factor*>(block);
  char* text_copy = static_cast<char*>(block) + sizeof(Factor);
  std::memcpy(text_copy, text, text_length);
  factor->data_len = static_cast<uint16_t>(text_length);
  factor->data = text_copy;
  OutputImpl::OutputFactor(factor);
}

bool OzmProtocolDecoder::RewriteFactorText(const char* text, size_t length, std::string* out) {
  // Writing the document back recurses once per level.
  if (!::ozm::common::JsonNestingWithinLimit(text, length)) return false;
  rapidjson::Document document;
  document.Parse(text, length);
  if (document.HasParseError() || !document.IsObject()) return false;
  auto headers = document.FindMember("headers");
  if (headers == document.MemberEnd() || !headers->value.IsObject()) return false;
  // Moves the last member of "headers" into the removed one's place.
  headers->value.RemoveMember("tx_name");
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  if (!document.Accept(writer)) return false;
  out->assign(buffer.GetString(), buffer.GetSize());
  return true;
}

int64_t OzmProtocolDecoder::ConvertTimeToTimeStringMinute(int64_t seconds) {
  return LocalMinuteClock::MinuteByLocaltime(seconds);
}

DecoderCounters OzmProtocolDecoder::counters() const {
  DecoderCounters counters;
  counters.success_kline = success_kline_.load();
  counters.success_snapshot_derive = success_snapshot_derive_.load();
  counters.dedup_kline = dedup_kline_.load();
  counters.dedup_snapshot_derive = dedup_snapshot_derive_.load();
  counters.receive_all = receive_all_.load();
  return counters;
}

void OzmProtocolDecoder::GetIndicator(boost::property_tree::ptree& tree) const {
  const DecoderCounters now = counters();
  tree.put("SuccessKlineCnt", std::to_string(now.success_kline));
  tree.put("SuccessSnapshotDeriveCnt", std::to_string(now.success_snapshot_derive));
  tree.put("DedupKlineCnt", std::to_string(now.dedup_kline));
  tree.put("DedupSnapshotDeriveCnt", std::to_string(now.dedup_snapshot_derive));
  tree.put("ReceiveAllCnt", std::to_string(now.receive_all));
}

}  // namespace ozm::wjp
