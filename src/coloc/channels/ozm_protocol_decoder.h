// Turns the market-data items of received push frames (minute K-lines,
// derived snapshots, factors) into colocation records and hands them to the
// output point.
#pragma once

#include <atomic>
#include <boost/property_tree/ptree_fwd.hpp>
#include <cstddef>
#include <cstdint>
#include <string>

#include "coloc/channels/local_minute_clock.h"
#include "common/item_header.h"
#include "ozm/wjp/ozm_records.h"

namespace ozm::wjp {

// Wire layout of one pushed minute K-line record (little-endian). A record
// may be longer than this; the bytes behind are not read.
struct KLineWire {
  static constexpr size_t kSecurityCode = 0;  // char[16], NUL-padded; 16 to 31 unused
  static constexpr size_t kSecurityCodeWidth = 16;
  static constexpr size_t kMarketType = 32;
  static constexpr size_t kOrigTime = 33;
  static constexpr size_t kKlineTime = 41;  // seconds since 1970 UTC
  static constexpr size_t kOpenPrice = 49;
  static constexpr size_t kHighPrice = 57;
  static constexpr size_t kLowPrice = 65;
  static constexpr size_t kClosePrice = 73;
  // Period figure first, total second: the KLine record has them the other
  // way round.
  static constexpr size_t kVolumeTrade = 81;
  static constexpr size_t kTotalVolumeTrade = 89;
  static constexpr size_t kValueTrade = 97;
  static constexpr size_t kTotalValueTrade = 105;
  static constexpr size_t kSize = 113;
};

// Wire size of one pushed derived-snapshot record; the field offsets are in
// the decoder's table.
inline constexpr size_t kSnapshotDeriveWireSize = 870;

// Counters of the decoder, as GetIndicator reports them.
struct DecoderCounters {
  uint64_t success_kline = 0;
  uint64_t success_snapshot_derive = 0;
  uint64_t dedup_kline = 0;
  uint64_t dedup_snapshot_derive = 0;
  uint64_t receive_all = 0;
};

// One per push channel. The item handlers run on that channel's worker
// thread, one item at a time, and deliver on it; GetIndicator and counters()
// run on any thread and read the atomic counters without a lock.
//
// Each handler gets the item's header and, in `cursor`, the offset within the
// frame body of the item's first record (just behind the item header); it
// leaves the cursor behind the item, or at the end of the body when the item
// does not fit in it. Every record array or factor goes out in one block of
// the colocation record pool; the receiver releases it with
// IOZMApi::FreeMemory.
class OzmProtocolDecoder {
 public:
  static const std::string _module_name;

  // Factor texts whose rewrite could not be held by Factor::data_len.
  static constexpr size_t kMaxFactorText = 0xFFFF;

  OzmProtocolDecoder() = default;
  OzmProtocolDecoder(const OzmProtocolDecoder&) = delete;
  OzmProtocolDecoder& operator=(const OzmProtocolDecoder&) = delete;

  // Message types 10000 to 10004 and 10006 to 10008; the type is handed on as
  // the K-line type. `channel` is the calling channel's bit, not used.
  void DoHandleMDMinKline(const ozm::protocol::ItemHeader& header, const char* body,
                          uint64_t& cursor, uint64_t body_length, uint64_t channel);
  // Message type 10100.
  void DoHandleMDSnapshotDerive(const ozm::protocol::ItemHeader& header, const char* body,
                                uint64_t& cursor, uint64_t body_length, uint64_t channel);
  // Message type 9999: the whole payload is one JSON text.
  void DoHandleMDFactor(const ozm::protocol::ItemHeader& header, const char* body, uint64_t& cursor,
                        uint64_t body_length);

  // Puts the five counters into `tree`, replacing values already there.
  void GetIndicator(boost::property_tree::ptree& tree) const;
  DecoderCounters counters() const;

  // Local time of `seconds` as the number yyyyMMddHHmm; 0 when the time
  // cannot be represented.
  static int64_t ConvertTimeToTimeStringMinute(int64_t seconds);

  // One wire record (kSize bytes at `wire`) into a record, every byte of
  // it written (the code NUL-padded), so the record needs no clearing first.
  // The minute comes from `clock`.
  static void DecodeKLine(const char* wire, KLine* out, LocalMinuteClock& clock);
  // `count` wire records, `stride` bytes apart, into `out` as DecodeKLine
  // decodes one: with AVX2 where the processor has it, the portable way
  // otherwise. The two ways are public for the tests that compare them;
  // DecodeKLinesAvx2 writes nothing and answers false without AVX2.
  static void DecodeKLines(const char* wire, uint64_t stride, uint32_t count, KLine* out,
                           LocalMinuteClock& clock);
  static void DecodeKLinesPortable(const char* wire, uint64_t stride, uint32_t count, KLine* out,
                                   LocalMinuteClock& clock);
  static bool DecodeKLinesAvx2(const char* wire, uint64_t stride, uint32_t count, KLine* out,
                               LocalMinuteClock& clock);
  // One wire record (kSnapshotDeriveWireSize bytes at `wire`) into a
  // zero-filled record: fixed-size copies of the fields the record has.
  static void DecodeSnapshotDerive(const char* wire, MDSnapshotDerive* out);

  // The factor text with "headers"."tx_name" removed, written back compactly,
  // in `out`. False, and `out` untouched, when the text is to be delivered as
  // received: it is not a JSON object, its "headers" is not an object, or it
  // nests too deeply to be rewritten safely.
  static bool RewriteFactorText(const char* text, size_t length, std::string* out);

 private:
  enum class ItemCheck {
    kDecode,   // whole records of at least the wire size
    kEmpty,    // no records
    kOverrun,  // the records run past the end of the body
    kShort,    // the records are shorter than the wire layout
  };
  static ItemCheck CheckRecordItem(const ozm::protocol::ItemHeader& header, uint64_t cursor,
                                   uint64_t body_length, size_t wire_size);

  std::atomic<uint64_t> success_kline_{0};
  std::atomic<uint64_t> success_snapshot_derive_{0};
  // Every record of a decoded item is delivered, so these two stay 0; they
  // are reported all the same.
  std::atomic<uint64_t> dedup_kline_{0};
  std::atomic<uint64_t> dedup_snapshot_derive_{0};
  std::atomic<uint64_t> receive_all_{0};
  LocalMinuteClock clock_;  // worker thread only
};

}  // namespace ozm::wjp
