// Market-data records from the colocation client to the public records: every
// field lands in the public field of the same name, fields without a
// counterpart stay 0, texts are bounded, and the K-line units change.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "coloc/core/utils.h"
#include "facade/zyl_utils.h"

namespace {

using orvane::zyl::ZylUtils;
namespace zyl = ::orvane::zyl;
namespace wjp = ::ozm::wjp;

// Where one field sits in the colocation record and in the public record.
struct FieldMap {
  // Printed through SCOPED_TRACE, so a failing comparison names the field it concerns.
  const char* name;
  // Byte offset of the field inside the colocation record, taken with offsetof by the FIELD macro.
  size_t src_offset;
  size_t src_size;
  size_t dst_offset;
  // Both sizes come from sizeof on the member. ExpectFieldsCarried requires them equal and
  // compares dst_size bytes, so a field whose width changes between the two records fails the
  // assertion.
  size_t dst_size;
};

// clang-format off
#define FIELD(Src, Dst, field) \
  FieldMap{#field, offsetof(Src, field), sizeof(Src::field), \
           offsetof(Dst, field), sizeof(Dst::field)}
// clang-format on

// Fills a record with pseudo-random bytes that are never 0, so every text
// field is full (no terminator) and every field differs from its neighbours.
template <typename Record>
void FillNonZero(Record& record, uint32_t seed) {
  // Seeded per call, so the same seed always gives the same bytes and a failure can be reproduced.
  std::minstd_rand random(seed);
  auto* bytes = reinterpret_cast<unsigned char*>(&record);
  // 1 + random() % 255 lies in 1..255, so no byte is 0 and a field left unwritten in the output
  // cannot pass for a copied one.
  for (size_t i = 0; i < sizeof(Record); ++i)
    bytes[i] = static_cast<unsigned char>(1 + random() % 255);
}

// Converts three records and checks, for each, that every mapped field was
// carried byte for byte and that every other public byte is still 0.
template <typename Src, typename Dst>
void ExpectFieldsCarried(const std::vector<FieldMap>& fields) {
  // Three records, each filled from its own seed (1000, 1001, 1002). A conversion that stepped
  // through either array by the wrong size, or reused one record, would put the wrong bytes in
  // records 1 and 2.
  constexpr uint32_t kCount = 3;
  std::vector<Src> in(kCount);
  for (uint32_t r = 0; r < kCount; ++r) FillNonZero(in[r], 1000 + r);
  std::vector<Dst> out(kCount);
  // Zeroes every byte, padding included, so the later check can require unmapped bytes to still be
  // 0.
  std::memset(out.data(), 0, sizeof(Dst) * kCount);
  // The ConvertData overload is chosen by the Src and Dst pointer types, so each test reaches the
  // conversion for its own pair.
  ZylUtils::ConvertData(in.data(), out.data(), kCount);

  for (uint32_t r = 0; r < kCount; ++r) {
    SCOPED_TRACE("record " + std::to_string(r));
    const auto* src = reinterpret_cast<const unsigned char*>(&in[r]);
    const auto* dst = reinterpret_cast<const unsigned char*>(&out[r]);
    // Marks which public bytes some mapped field covers. Every byte left unmarked must still be 0
    // afterwards.
    std::vector<bool> written(sizeof(Dst), false);
    for (const FieldMap& field : fields) {
      SCOPED_TRACE(field.name);
      // An ASSERT returns from this helper, so a size mismatch ends the checks for every remaining
      // record, not only this field.
      ASSERT_EQ(field.src_size, field.dst_size);
      // Every source byte is nonzero and differs from its neighbours, so a field read from the
      // wrong offset, cut short or left 0 makes this comparison fail.
      EXPECT_EQ(std::memcmp(src + field.src_offset, dst + field.dst_offset, field.dst_size), 0);
      for (size_t i = 0; i < field.dst_size; ++i) written[field.dst_offset + i] = true;
    }
    // Covers padding and the public fields with no colocation counterpart. Any nonzero byte here
    // means the conversion wrote something no listed field accounts for.
    for (size_t i = 0; i < sizeof(Dst); ++i) {
      if (!written[i]) {
        EXPECT_EQ(dst[i], 0) << "public byte " << i << " has no source";
      }
    }
  }
}

TEST(ZylUtilsRecordsTest, TickOrderFieldsFollowTheirNames) {
  using S = wjp::MDTickOrder;
  using D = zyl::MDTickOrder;
  // Each listed field must arrive byte for byte. Every other byte of the public tick order must
  // remain 0.
  ExpectFieldsCarried<S, D>({
      FIELD(S, D, market_type),
      FIELD(S, D, security_code),
      FIELD(S, D, appl_seq_num),
      FIELD(S, D, channel_no),
      FIELD(S, D, order_time),
      FIELD(S, D, order_price),
      FIELD(S, D, order_volume),
      FIELD(S, D, side),
      FIELD(S, D, order_type),
      FIELD(S, D, md_stream_id),
      FIELD(S, D, product_status),
      FIELD(S, D, orig_order_no),
      FIELD(S, D, biz_index),
  });
}

TEST(ZylUtilsRecordsTest, StockSnapshotFieldsFollowTheirNames) {
  using S = wjp::MDQuerySnapshot;
  using D = zyl::MDSnapshotL2;
  // security_code and trading_phase_code are filled with nonzero bytes and so have no terminator.
  // Expecting them byte for byte means a text that fills its whole field is kept whole, not cut
  // short.
  ExpectFieldsCarried<S, D>({
      FIELD(S, D, market_type),
      FIELD(S, D, security_code),
      FIELD(S, D, orig_time),
      FIELD(S, D, trading_phase_code),
      FIELD(S, D, pre_close_price),
      FIELD(S, D, open_price),
      FIELD(S, D, high_price),
      FIELD(S, D, low_price),
      FIELD(S, D, last_price),
      FIELD(S, D, close_price),
      FIELD(S, D, bid_price),
      FIELD(S, D, bid_volume),
      FIELD(S, D, offer_price),
      FIELD(S, D, offer_volume),
      FIELD(S, D, num_trades),
      FIELD(S, D, total_volume_trade),
      FIELD(S, D, total_value_trade),
      FIELD(S, D, total_bid_volume),
      FIELD(S, D, total_offer_volume),
      FIELD(S, D, weighted_avg_bid_price),
      FIELD(S, D, weighted_avg_offer_price),
      FIELD(S, D, IOPV),
      FIELD(S, D, yield_to_maturity),
      FIELD(S, D, high_limited),
      FIELD(S, D, low_limited),
      FIELD(S, D, price_earning_ratio1),
      FIELD(S, D, price_earning_ratio2),
      FIELD(S, D, change1),
      FIELD(S, D, change2),
  });
}

TEST(ZylUtilsRecordsTest, IndexSnapshotFieldsFollowTheirNames) {
  using S = wjp::MDQueryIndexSnapshot;
  using D = zyl::MDIndexSnapshot;
  ExpectFieldsCarried<S, D>({
      FIELD(S, D, market_type),
      FIELD(S, D, security_code),
      FIELD(S, D, orig_time),
      FIELD(S, D, trading_phase_code),
      FIELD(S, D, pre_close_index),
      FIELD(S, D, open_index),
      FIELD(S, D, high_index),
      FIELD(S, D, low_index),
      FIELD(S, D, last_index),
      FIELD(S, D, close_index),
      FIELD(S, D, total_volume_trade),
      FIELD(S, D, total_value_trade),
  });
}

// The public record orders the fields differently and has a reference price
// and limits the colocation record lacks: those stay 0.
TEST(ZylUtilsRecordsTest, HktSnapshotFieldsFollowTheirNamesAndLimitsStayZero) {
  using S = wjp::MDQueryHKTSnapshot;
  using D = zyl::MDHKTSnapshot;
  // The reference price and limits are absent from this list, so the unmapped-byte check requires
  // them to stay 0.
  ExpectFieldsCarried<S, D>({
      FIELD(S, D, market_type),
      FIELD(S, D, security_code),
      FIELD(S, D, orig_time),
      FIELD(S, D, trading_phase_code),
      FIELD(S, D, total_volume_trade),
      FIELD(S, D, total_value_trade),
      FIELD(S, D, pre_close_price),
      FIELD(S, D, nominal_price),
      FIELD(S, D, high_price),
      FIELD(S, D, low_price),
      FIELD(S, D, last_price),
      FIELD(S, D, bid_price),
      FIELD(S, D, bid_volume),
      FIELD(S, D, offer_price),
      FIELD(S, D, offer_volume),
  });
}

TEST(ZylUtilsRecordsTest, OptionSnapshotFieldsFollowTheirNamesAndInternetFieldsStayZero) {
  using S = wjp::MDQueryOptionSnapshot;
  using D = zyl::MDOptionSnapshot;
  // Public fields not listed here get no source bytes and must come out 0.
  ExpectFieldsCarried<S, D>({
      FIELD(S, D, market_type),         FIELD(S, D, security_code),
      FIELD(S, D, orig_time),           FIELD(S, D, trading_phase_code),
      FIELD(S, D, total_long_position), FIELD(S, D, total_volume_trade),
      FIELD(S, D, total_value_trade),   FIELD(S, D, pre_settle_price),
      FIELD(S, D, pre_close_price),     FIELD(S, D, open_price),
      FIELD(S, D, auction_price),       FIELD(S, D, auction_volume),
      FIELD(S, D, high_price),          FIELD(S, D, low_price),
      FIELD(S, D, last_price),          FIELD(S, D, close_price),
      FIELD(S, D, high_limited),        FIELD(S, D, low_limited),
      FIELD(S, D, bid_price),           FIELD(S, D, bid_volume),
      FIELD(S, D, offer_price),         FIELD(S, D, offer_volume),
      FIELD(S, D, settle_price),
  });
}

TEST(ZylUtilsRecordsTest, FutureSnapshotCopiesEveryFieldButTheExchangeId) {
  using S = wjp::MDQueryFutureSnapshot;
  using D = zyl::MDFutureSnapshot;
  // The exchange id is absent from this list, so its public bytes must remain 0.
  ExpectFieldsCarried<S, D>({
      FIELD(S, D, market_type),
      FIELD(S, D, security_code),
      FIELD(S, D, orig_time),
      FIELD(S, D, action_day),
      FIELD(S, D, last_price),
      FIELD(S, D, pre_settle_price),
      FIELD(S, D, pre_close_price),
      FIELD(S, D, pre_open_interest),
      FIELD(S, D, open_price),
      FIELD(S, D, high_price),
      FIELD(S, D, low_price),
      FIELD(S, D, total_volume_trade),
      FIELD(S, D, total_value_trade),
      FIELD(S, D, open_interest),
      FIELD(S, D, close_price),
      FIELD(S, D, settle_price),
      FIELD(S, D, high_limited),
      FIELD(S, D, low_limited),
      FIELD(S, D, pre_delta),
      FIELD(S, D, curr_delta),
      FIELD(S, D, bid_price),
      FIELD(S, D, bid_volume),
      FIELD(S, D, offer_price),
      FIELD(S, D, offer_volume),
      FIELD(S, D, average_price),
      FIELD(S, D, trading_day),
      FIELD(S, D, variety_category),
      FIELD(S, D, latest_volume_trade),
      FIELD(S, D, init_volume_trade),
      FIELD(S, D, change_volume_trade),
      FIELD(S, D, bid_imply_volume),
      FIELD(S, D, offer_imply_volume),
      FIELD(S, D, total_bid_volume_trade),
      FIELD(S, D, total_ask_volume_trade),
  });
}

TEST(ZylUtilsRecordsTest, TickExecutionFieldsFollowTheirNames) {
  using S = wjp::MDTickExecution;
  using D = zyl::MDTickExecution;
  // Same comparison for executions. Every unlisted public byte must stay 0.
  ExpectFieldsCarried<S, D>({
      FIELD(S, D, market_type),
      FIELD(S, D, security_code),
      FIELD(S, D, exec_time),
      FIELD(S, D, channel_no),
      FIELD(S, D, appl_seq_num),
      FIELD(S, D, exec_price),
      FIELD(S, D, exec_volume),
      FIELD(S, D, value_trade),
      FIELD(S, D, bid_appl_seq_num),
      FIELD(S, D, offer_appl_seq_num),
      FIELD(S, D, side),
      FIELD(S, D, exec_type),
      FIELD(S, D, md_stream_id),
      FIELD(S, D, biz_index),
      FIELD(S, D, variety_category),
  });
}

// All 50 volume slots travel, whatever `items` claims (the pattern makes it
// far from 50).
TEST(ZylUtilsRecordsTest, OrderQueueCopiesAllFiftyVolumes) {
  using S = wjp::MDOrderQueue;
  using D = zyl::MDOrderQueue;
  // volume is mapped as one block of its full sizeof, so every slot is compared regardless of the
  // random value in items.
  ExpectFieldsCarried<S, D>({
      FIELD(S, D, market_type),
      FIELD(S, D, security_code),
      FIELD(S, D, order_time),
      FIELD(S, D, side),
      FIELD(S, D, order_price),
      FIELD(S, D, order_volume),
      FIELD(S, D, num_of_orders),
      FIELD(S, D, items),
      FIELD(S, D, volume),
      FIELD(S, D, channel_no),
      FIELD(S, D, md_stream_id),
  });
}

TEST(ZylUtilsRecordsTest, CodeTableAndSecuritiesInformationCrossWhole) {
  using S = wjp::MDCodeTable;
  using D = zyl::MDCodeTable;
  ExpectFieldsCarried<S, D>({
      FIELD(S, D, security_code),
      FIELD(S, D, symbol),
      FIELD(S, D, english_name),
      FIELD(S, D, market_type),
      FIELD(S, D, security_type),
      FIELD(S, D, currency),
  });
  // One 555-byte block from offset 0 on both sides: the record must cross byte for byte without
  // field-by-field mapping.
  ExpectFieldsCarried<wjp::MDCodeTableRecord, zyl::MDCodeTableRecord>(
      {FieldMap{"all", 0, 555, 0, 555}});
}

// Only the derived figures reach the public record; prices, totals, limits and
// the after-hours figures of the colocation record are dropped.
TEST(ZylUtilsRecordsTest, DerivedSnapshotKeepsOnlyTheDerivedFigures) {
  using S = wjp::MDSnapshotDerive;
  using D = zyl::MDSnapshotDerive;
  // Only these fields may carry source bytes. The colocation prices, totals, limits and
  // after-hours figures have no entry, so nothing of theirs may appear.
  ExpectFieldsCarried<S, D>({
      FIELD(S, D, market_type),
      FIELD(S, D, security_code),
      FIELD(S, D, orig_time),
      FIELD(S, D, average_price),
      FIELD(S, D, circulation_value),
      FIELD(S, D, total_value),
      FIELD(S, D, initiative_buy_volume),
      FIELD(S, D, initiative_sell_volume),
      FIELD(S, D, turnover_rate),
      FIELD(S, D, volume_ratio),
      FIELD(S, D, ask_bid_ratio),
      FIELD(S, D, amplitude),
      FIELD(S, D, PE_static),
      FIELD(S, D, PE_dynamic),
      FIELD(S, D, PE_TTM),
      FIELD(S, D, PB),
      FIELD(S, D, entrustment_diff),
      FIELD(S, D, initiative_flag),
  });
}

// Bytes behind a text's NUL in the colocation record (stale decoder bytes)
// never reach the application.
TEST(ZylUtilsRecordsTest, TextsStopAtTheirTerminator) {
  wjp::MDQuerySnapshot in;
  // Nonzero bytes everywhere first, so only the two texts written next contain a NUL.
  FillNonZero(in, 7);
  // The 15-character literal plus its own NUL makes exactly 16 bytes: "600000", a NUL, then eight
  // stale bytes.
  std::memcpy(in.security_code, "600000\0garbage!", 16);
  std::memcpy(in.trading_phase_code, "T1\0xxxxx", 8);
  // Starts zeroed, so the expected trailing zeros must come from the conversion clearing the bytes
  // after the NUL, not from leftover input.
  zyl::MDSnapshotL2 out{};
  ZylUtils::ConvertData(&in, &out, 1);
  // The six code characters, then ten zeros where the input had "garbage!" and its NUL.
  EXPECT_EQ(std::memcmp(out.security_code, "600000\0\0\0\0\0\0\0\0\0\0", 16), 0);
  EXPECT_EQ(std::memcmp(out.trading_phase_code, "T1\0\0\0\0\0\0", 8), 0);
}

TEST(ZylUtilsRecordsTest, CountZeroTouchesNeitherArray) {
  wjp::KLine in;
  // With nonzero input, a count of 0 that still read or wrote a record would show up in one of the
  // two checks below.
  FillNonZero(in, 3);
  const wjp::KLine in_copy = in;
  zyl::MDKLine out;
  // The 0x5a fill must survive untouched: a count of 0 writes no output byte.
  std::memset(&out, 0x5a, sizeof(out));
  ZylUtils::ConvertData(&in, &out, 0);
  // The input must also be left exactly as it was.
  EXPECT_EQ(std::memcmp(&in, &in_copy, sizeof(in)), 0);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&out);
  for (size_t i = 0; i < sizeof(out); ++i) ASSERT_EQ(bytes[i], 0x5a) << i;
}

// One pushed K-line case: the colocation volume and value, and the public values the unit change
// must give.
struct KlineUnitCase {
  int64_t volume;  // colocation units
  int64_t value;
  // Expected public volume: the colocation volume divided by 100, truncated toward zero.
  int64_t public_volume;
  // Expected public value: the colocation value divided by 100000, truncated toward zero.
  int64_t public_value;
};

// Volume is 100 times and value 100000 times finer in colocation K-lines; the
// division truncates toward zero.
const KlineUnitCase kKlineUnitCases[] = {
    {12345, 9999999, 123, 99},
    {-150, -100000, -1, -1},
    {99, 99999, 0, 0},
    {100, 100000, 1, 1},
    {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
     std::numeric_limits<int64_t>::min() / 100, std::numeric_limits<int64_t>::max() / 100000},
};

// Each case sets both unit-changed fields. The other fields must carry unchanged, and the whole
// public record is compared as bytes.
TEST(ZylUtilsRecordsTest, PushedKlineChangesVolumeAndValueUnits) {
  for (const KlineUnitCase& c : kKlineUnitCases) {
    SCOPED_TRACE(c.volume);
    wjp::KLine in{};
    // Fills the whole code field with no terminator, so the conversion must keep all 32
    // characters.
    std::memset(in.security_code, 'C', sizeof(in.security_code));  // 32 characters, no NUL
    in.market_type = 101;
    in.orig_time = 20230121093000000;
    in.kline_time = 202301210930;
    in.open_price = 10;
    in.high_price = 12;
    in.low_price = 9;
    in.close_price = 11;
    // 777 and 888 never appear in expected, and the whole record is compared below, so these
    // totals must not reach the public record.
    in.total_volume_trade = 777;
    in.volume_trade = c.volume;
    in.total_value_trade = 888;
    in.value_trade = c.value;

    zyl::MDKLine expected{};
    std::memset(expected.security_code, 'C', sizeof(expected.security_code));
    expected.market_type = 101;
    expected.orig_time = 20230121093000000;
    expected.kline_time = 202301210930;
    expected.open_price = 10;
    expected.high_price = 12;
    expected.low_price = 9;
    expected.close_price = 11;
    // For {12345, 9999999}: 12345 / 100 = 123 and 9999999 / 100000 = 99. For {-150, -100000}: -150
    // / 100 truncates to -1, not -2.
    expected.volume_trade = c.public_volume;
    expected.value_trade = c.public_value;

    zyl::MDKLine out{};
    ZylUtils::ConvertData(&in, &out, 1);
    // Copied into locals before EXPECT_EQ, which takes its arguments by reference, so no reference
    // binds to a record member directly.
    const int64_t volume = out.volume_trade, value = out.value_trade;
    EXPECT_EQ(volume, c.public_volume);
    EXPECT_EQ(value, c.public_value);
    // Byte comparison against expected, which is value-initialized and so zero in every byte it
    // does not set.
    EXPECT_EQ(std::memcmp(&out, &expected, sizeof(out)), 0);
  }
}

struct QueriedKlineCase {
  const char* volume_text;  // copied into the 24-byte field, without NUL when 24 long
  const char* value_text;
  // Expected public volume after the text is read and its unit changed.
  int64_t volume;
  int64_t value;
};

// "99" and "100" give 0 and 1, the same truncating division by 100 and 100000 as pushed K-lines.
// "null", "NULL" and "" give 0. " -1234500" reads as -1234500, and -1234500 / 100 = -12345, so
// leading blanks and signs are accepted.
const QueriedKlineCase kQueriedKlineCases[] = {
    {"99", "99999", 0, 0},
    {"100", "100000", 1, 1},
    {"null", "NULL", 0, 0},
    {"0", "", 0, 0},
    {"123456", "123456789", 1234, 1234},
    {"12345", "12345", 123, 0},
    {" -1234500", "+700000", -12345, 7},
    {"12ab56", "abcdefgh", 12, 0},
    {"-", "x00000", 0, 0},
    {"922337203685477580700", "92233720368547758070000", std::numeric_limits<int64_t>::max(),
     std::numeric_limits<int64_t>::max() / 10},
    {"-922337203685477580800", "", std::numeric_limits<int64_t>::min(), 0},
    {"922337203685477580800", "999999999999999999999999", 0, 0},  // beyond 64 bits
    // 18 and 19 digits kept, on either side of the widest text that cannot
    // leave the range.
    {"99999999999999999912", "-99999999999999999912345", 999999999999999999, -999999999999999999},
    {"-100000000000000000000", "1000000000000000000000000", -1000000000000000000,
     1000000000000000000},
    // Runs of digits read eight at a time, ended by another byte at each
    // place against the eight-byte steps.
    {"1234567800", "1234567800000", 12345678, 12345678},
    {"12345678x00", "123456789x00000", 12345678, 123456789},
    {"1234567890123456", "+1234567812345678x", 12345678901234, 123456781234},
    {"-12345678901234567800", "12345678901234567x", -123456789012345678, 1234567890123},
    {"0000000012", "00000000000000012", 0, 0},
    {"+00000001200", "\t 00000001200000", 12, 12},
    {"                    1200", "                 1200000", 12, 12},  // full 24 bytes
    // Plain digits ended by the NUL, read two words at once up to sixteen of
    // them, and seventeen.
    {"123456789012", "1234567890123456", 1234567890, 12345678901},
    {"12345678901234567", "12345678901234567", 123456789012345, 123456789012},
};

// Only the two texts vary per case. The fixed fields check that the other members are carried
// alongside the parsed values.
TEST(ZylUtilsRecordsTest, QueriedKlineParsesVolumeAndValueTexts) {
  for (const QueriedKlineCase& c : kQueriedKlineCases) {
    SCOPED_TRACE(std::string(c.volume_text) + " / " + c.value_text);
    wjp::MDQueryKline in{};
    std::memcpy(in.security_code, "600000", 6);
    in.market_type = 101;
    in.kline_time = 202301210930;
    in.open_price = 1;
    in.high_price = 2;
    in.low_price = 3;
    in.close_price = 4;
    // strnlen with a limit of 24 copies a 24-character text without its NUL, filling the field
    // completely.
    std::memcpy(in.total_volume_trade, c.volume_text, strnlen(c.volume_text, 24));
    std::memcpy(in.total_value_trade, c.value_text, strnlen(c.value_text, 24));

    zyl::MDKLine out;
    // The 0xab fill makes the orig_time check meaningful: it passes only if the conversion writes
    // 0 into that field.
    std::memset(&out, 0xab, sizeof(out));  // orig_time is written, not left to the clearing
    ZylUtils::ConvertData(&in, &out, 1);
    const int64_t volume = out.volume_trade, value = out.value_trade, orig_time = out.orig_time;
    const int64_t kline_time = out.kline_time, open = out.open_price, close = out.close_price;
    const uint8_t market = out.market_type;
    EXPECT_EQ(volume, c.volume);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(orig_time, 0);
    EXPECT_EQ(market, 101);
    EXPECT_EQ(kline_time, 202301210930);
    EXPECT_EQ(open, 1);
    EXPECT_EQ(close, 4);
    // Seven bytes include the NUL after "600000", so the public code must be terminated there.
    EXPECT_EQ(std::memcmp(out.security_code, "600000", 7), 0);
  }
}

TEST(ZylUtilsRecordsTest, ExFactorsBecomeDoubles) {
  struct Case {
    long double ex_factor;
    long double cum_factor;
  };
  // 1e300 is within double range. 0.1L is not exactly a double, which is why the expectations
  // compare with static_cast<double>.
  const Case kCases[] = {{1.5L, 0.25L}, {0.1L, 1e300L}, {-2.0L, 0.0L}};
  for (const Case& c : kCases) {
    wjp::MDExFactorTable in{};
    // Fills all 16 bytes of inner_code with no NUL. The check below requires all 16 to arrive.
    std::memset(in.inner_code, 'I', sizeof(in.inner_code));
    std::memcpy(in.security_code, "000001", 6);
    // Must reach the public record unchanged.
    in.ex_date = 20230121;
    // Through memcpy: the packed long double members are under-aligned.
    std::memcpy(reinterpret_cast<char*>(&in) + offsetof(wjp::MDExFactorTable, ex_factor),
                &c.ex_factor, sizeof(long double));
    std::memcpy(reinterpret_cast<char*>(&in) + offsetof(wjp::MDExFactorTable, cum_factor),
                &c.cum_factor, sizeof(long double));

    zyl::MDExFactorTable out{};
    ZylUtils::ConvertData(&in, &out, 1);
    const double ex_factor = out.ex_factor, cum_factor = out.cum_factor;
    const uint32_t ex_date = out.ex_date;
    // The conversion must give the same double as a plain static_cast of the long double.
    EXPECT_EQ(ex_factor, static_cast<double>(c.ex_factor));
    EXPECT_EQ(cum_factor, static_cast<double>(c.cum_factor));
    EXPECT_EQ(ex_date, 20230121u);
    EXPECT_EQ(std::string(out.inner_code, 16), std::string(16, 'I'));
    // Bytes after "000001" must come out as zeros.
    EXPECT_EQ(std::memcmp(out.security_code, "000001\0\0\0\0\0\0\0\0\0\0", 16), 0);
  }
}

// A record of random bytes, a quarter of them 0: texts end at varying
// places with bytes after their NUL.
template <typename Record>
Record RandomRecord(std::minstd_rand& random) {
  // Left uninitialized: the loop below overwrites every byte.
  Record record;
  auto* bytes = reinterpret_cast<unsigned char*>(&record);
  for (size_t i = 0; i < sizeof(Record); ++i) {
    // About one byte in four is 0. The other bytes take a second draw in 0..255, which can itself
    // be 0, so texts end at varying places.
    bytes[i] = random() % 4 == 0 ? 0 : static_cast<unsigned char>(random() % 256);
  }
  return record;
}

// The query adapters convert the query module's arrays without the
// colocation copy in between: for every kind they take, converting a record
// must give the same public bytes as converting its colocation copy. Texts
// with bytes after their NUL and every other field pattern come from random
// bytes that are often 0.
template <typename Lower, typename Public>
void ExpectSameAsThroughTheCopy() {
  // Fixed seed: the same 200 records on every run.
  std::minstd_rand random(31);
  for (int round = 0; round < 200; ++round) {
    const Lower in = RandomRecord<Lower>(random);
    Lower copy;
    // Prefilled with 0x5A, so any byte that CopyData leaves unwritten shows up in the copy. The
    // check below then requires that byte to make no difference to the public result.
    std::memset(&copy, 0x5A, sizeof(copy));
    ozm::wjp::Utils::CopyData(&in, &copy, 1);
    Public direct;
    Public through_copy;
    // Both outputs are zeroed, so only bytes the two conversions actually write can differ.
    std::memset(&direct, 0, sizeof(direct));
    std::memset(&through_copy, 0, sizeof(through_copy));
    ZylUtils::ConvertData(&in, &direct, 1);
    ZylUtils::ConvertData(&copy, &through_copy, 1);
    // Stops at the first differing round, whose number is printed.
    ASSERT_EQ(std::memcmp(&direct, &through_copy, sizeof(Public)), 0) << "round " << round;
  }
}

TEST(ZylUtilsRecordsTest, ModuleRecordsConvertAsTheirColocationCopiesDo) {
  // One call per record kind the query adapters take. Each pairs the colocation type with its
  // public type.
  ExpectSameAsThroughTheCopy<wjp::MDQuerySnapshot, zyl::MDSnapshotL2>();
  ExpectSameAsThroughTheCopy<wjp::MDQueryIndexSnapshot, zyl::MDIndexSnapshot>();
  ExpectSameAsThroughTheCopy<wjp::MDQueryHKTSnapshot, zyl::MDHKTSnapshot>();
  ExpectSameAsThroughTheCopy<wjp::MDQueryOptionSnapshot, zyl::MDOptionSnapshot>();
  ExpectSameAsThroughTheCopy<wjp::MDQueryFutureSnapshot, zyl::MDFutureSnapshot>();
  ExpectSameAsThroughTheCopy<wjp::MDTickOrder, zyl::MDTickOrder>();
  ExpectSameAsThroughTheCopy<wjp::MDTickExecution, zyl::MDTickExecution>();
  ExpectSameAsThroughTheCopy<wjp::MDOrderQueue, zyl::MDOrderQueue>();
  ExpectSameAsThroughTheCopy<wjp::MDQueryKline, zyl::MDKLine>();
  ExpectSameAsThroughTheCopy<wjp::MDCodeTable, zyl::MDCodeTable>();
  ExpectSameAsThroughTheCopy<wjp::MDExFactorTable, zyl::MDExFactorTable>();
}

// A pair marked as converted whole gets its public block without a zero-fill
// first, so its conversion must write every byte: converting into a block of
// stale bytes and into a zeroed block must give the same record.
template <typename Lower, typename Public>
bool WritesEveryByte() {
  // Fixed seed and 50 rounds: random inputs with many zero bytes, the same on every run.
  std::minstd_rand random(47);
  for (int round = 0; round < 50; ++round) {
    const Lower in = RandomRecord<Lower>(random);
    Public over_stale;
    Public over_zero;
    // Stale bytes in one block and zeros in the other. A byte the conversion skips keeps its prior
    // value, so the two results differ.
    std::memset(&over_stale, 0x5A, sizeof(over_stale));
    std::memset(&over_zero, 0, sizeof(over_zero));
    ZylUtils::ConvertData(&in, &over_stale, 1);
    ZylUtils::ConvertData(&in, &over_zero, 1);
    // A single differing round is enough to show that some byte is not written.
    if (std::memcmp(&over_stale, &over_zero, sizeof(Public)) != 0) return false;
  }
  return true;
}

template <typename Lower, typename Public>
void ExpectWholeWhenMarked(const char* name) {
  SCOPED_TRACE(name);
  // ConvertsWhole is a compile-time flag. This check ties the flag to observed behaviour in both
  // directions.
  if (orvane::zyl::ConvertsWhole<Lower, Public>::value) {
    // Marked whole: every byte must be written.
    EXPECT_TRUE((WritesEveryByte<Lower, Public>()));
  } else {
    // Some byte of these stays as the block had it: they need the zero-fill.
    EXPECT_FALSE((WritesEveryByte<Lower, Public>()));
  }
}

TEST(ZylUtilsRecordsTest, PairsConvertedWholeWriteEveryPublicByte) {
  // K-line and code table come first. They are followed by the other pairs the query adapters
  // convert.
  ExpectWholeWhenMarked<wjp::MDQueryKline, zyl::MDKLine>("K-line");
  ExpectWholeWhenMarked<wjp::MDCodeTable, zyl::MDCodeTable>("code table");
  ExpectWholeWhenMarked<wjp::MDQuerySnapshot, zyl::MDSnapshotL2>("stock snapshot");
  ExpectWholeWhenMarked<wjp::MDQueryIndexSnapshot, zyl::MDIndexSnapshot>("index snapshot");
  ExpectWholeWhenMarked<wjp::MDQueryHKTSnapshot, zyl::MDHKTSnapshot>("HKT snapshot");
  ExpectWholeWhenMarked<wjp::MDQueryOptionSnapshot, zyl::MDOptionSnapshot>("option snapshot");
  ExpectWholeWhenMarked<wjp::MDQueryFutureSnapshot, zyl::MDFutureSnapshot>("future snapshot");
  ExpectWholeWhenMarked<wjp::MDTickOrder, zyl::MDTickOrder>("tick order");
  ExpectWholeWhenMarked<wjp::MDTickExecution, zyl::MDTickExecution>("tick execution");
  ExpectWholeWhenMarked<wjp::MDOrderQueue, zyl::MDOrderQueue>("order queue");
  ExpectWholeWhenMarked<wjp::MDExFactorTable, zyl::MDExFactorTable>("ex-factor");
}

}  // namespace
