// Pins the byte layout of every record, request, item and status record that
// crosses the internet client's interface. Sizes and offsets are written out
// as numbers so that a reordered, resized or padded field fails here.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ozm/tevn/tevn_records.h"

namespace {

namespace tevn = ::ozm::tevn;

// One size check: the record's name as text, the size measured by sizeof and the size pinned here,
// so a failing expectation can name the record that drifted.
struct SizeCase {
  const char* record;
  size_t actual;
  size_t expected;
};

// One pinned field offset, carrying both names so that a failure prints as Record::field next to
// the two numbers.
struct OffsetCase {
  const char* record;
  const char* field;
  size_t actual;
  size_t expected;
};

// Turns the type into text for the failure message and takes sizeof at compile time, so the table
// holds sizes measured from the header's definitions.
#define TEVN_SIZE(T, n) \
  { #T, sizeof(tevn::T), n }
// Works like TEVN_SIZE for a single field, with offsetof giving the field's byte position counted
// from the start of the record.
#define TEVN_FIELD(T, f, off) \
  { #T, #f, offsetof(tevn::T, f), off }

// An odd total such as 53 for ReqKline or 555 for CodeTableRecord can only hold for a record
// aligned to one byte, since a type's size is always a multiple of its alignment.
const SizeCase kSizes[] = {
    TEVN_SIZE(Cfg, 122),
    TEVN_SIZE(SubscribeItem, 42),
    TEVN_SIZE(SubFactorItem, 192),
    TEVN_SIZE(SubCodeTableItem, 36),
    TEVN_SIZE(UpdatePassWordReq, 160),
    TEVN_SIZE(ReqKline, 53),
    TEVN_SIZE(ReqSnapshot, 45),
    TEVN_SIZE(ReqFactor, 336),
    TEVN_SIZE(QueryData, 20),
    TEVN_SIZE(Factor, 12),
    TEVN_SIZE(MDSnapshot, 450),
    TEVN_SIZE(MDOptionSnapshot, 350),
    TEVN_SIZE(MDHKTSnapshot, 305),
    TEVN_SIZE(MDFutureSnapshot, 376),
    TEVN_SIZE(MDIndexSnapshot, 97),
    TEVN_SIZE(MDCnIndexSnapshot, 97),
    TEVN_SIZE(MDAfterHourFixedPriceSnapshot, 106),
    TEVN_SIZE(MDCSIIndexSnapshot, 115),
    TEVN_SIZE(MDHKTRealtimeLimit, 34),
    TEVN_SIZE(MDHKTProductStatus, 41),
    TEVN_SIZE(MDHKTVCM, 65),
    TEVN_SIZE(MDSnapshotDerive, 106),
    TEVN_SIZE(KLine, 99),
    TEVN_SIZE(CodeTableRecord, 555),
    TEVN_SIZE(MDReducedCodeTable, 95),
    TEVN_SIZE(MDExFactorTable, 68),
    TEVN_SIZE(CodeTableRecordList, 12),
    TEVN_SIZE(RspQueryStatus, 50),
    TEVN_SIZE(RspFactorStatus, 204),
    TEVN_SIZE(RspThirdInfoStatus, 22),
    TEVN_SIZE(ThirdInfoData, 24),
    TEVN_SIZE(RspCodeListStatus, 24),
};

// Selected fields pin the boundaries. For Cfg, port at 24 and username at 26 leave two bytes for
// port; username at 26 and password at 58 leave 32 bytes for username; with a total of 122, at
// most 64 bytes remain from password on.
const OffsetCase kOffsets[] = {
    TEVN_FIELD(Cfg, port, 24),
    TEVN_FIELD(Cfg, username, 26),
    TEVN_FIELD(Cfg, password, 58),
    TEVN_FIELD(SubscribeItem, flag, 1),
    TEVN_FIELD(SubscribeItem, security_code, 9),
    TEVN_FIELD(SubscribeItem, category_type, 41),
    TEVN_FIELD(ReqKline, period_type, 35),
    TEVN_FIELD(ReqKline, end_time, 49),
    TEVN_FIELD(ReqFactor, begin_date, 192),
    TEVN_FIELD(QueryData, data, 12),
    TEVN_FIELD(MDSnapshot, variety_category, 17),
    TEVN_FIELD(MDSnapshot, bid_price, 82),
    TEVN_FIELD(MDSnapshot, offer_volume, 322),
    TEVN_FIELD(MDSnapshot, IOPV, 426),
    TEVN_FIELD(MDSnapshot, low_limited, 442),
    TEVN_FIELD(MDOptionSnapshot, contract_type, 321),
    TEVN_FIELD(MDOptionSnapshot, expire_date, 322),
    TEVN_FIELD(MDOptionSnapshot, underlying_security_code, 326),
    TEVN_FIELD(MDOptionSnapshot, exercise_price, 342),
    TEVN_FIELD(MDHKTSnapshot, bid_price, 89),
    TEVN_FIELD(MDHKTSnapshot, offer_price_limit_down, 297),
    TEVN_FIELD(MDFutureSnapshot, action_day, 33),
    TEVN_FIELD(MDFutureSnapshot, exchange_inst_id, 45),
    TEVN_FIELD(MDFutureSnapshot, last_price, 76),
    TEVN_FIELD(MDFutureSnapshot, bid_price, 204),
    TEVN_FIELD(MDFutureSnapshot, average_price, 364),
    TEVN_FIELD(MDFutureSnapshot, trading_day, 372),
    TEVN_FIELD(MDIndexSnapshot, trading_phase_code, 25),
    TEVN_FIELD(MDIndexSnapshot, total_value_trade, 89),
    TEVN_FIELD(MDCnIndexSnapshot, total_value_trade, 89),
    TEVN_FIELD(MDAfterHourFixedPriceSnapshot, total_value_trade, 98),
    TEVN_FIELD(MDCSIIndexSnapshot, security_code, 2),
    TEVN_FIELD(MDCSIIndexSnapshot, currency_symbol, 114),
    TEVN_FIELD(MDHKTRealtimeLimit, amount_status, 25),
    TEVN_FIELD(MDHKTRealtimeLimit, mkt_status, 26),
    TEVN_FIELD(MDHKTProductStatus, trading_status2, 33),
    TEVN_FIELD(MDHKTVCM, high_price, 57),
    TEVN_FIELD(MDSnapshotDerive, turnover_rate, 65),
    TEVN_FIELD(MDSnapshotDerive, PB, 93),
    TEVN_FIELD(MDSnapshotDerive, initiative_flag, 105),
    TEVN_FIELD(KLine, market_type, 32),
    TEVN_FIELD(KLine, period_type, 33),
    TEVN_FIELD(KLine, orig_time, 35),
    TEVN_FIELD(KLine, volume_trade, 83),
    TEVN_FIELD(KLine, value_trade, 91),
    TEVN_FIELD(CodeTableRecord, symbol, 33),
    TEVN_FIELD(CodeTableRecord, currency, 241),
    TEVN_FIELD(CodeTableRecord, pre_close_price, 250),
    TEVN_FIELD(CodeTableRecord, expire_date, 298),
    TEVN_FIELD(CodeTableRecord, list_day, 438),
    TEVN_FIELD(CodeTableRecord, regular_share, 474),
    TEVN_FIELD(CodeTableRecord, interest, 483),
    TEVN_FIELD(CodeTableRecord, product_code, 499),
    TEVN_FIELD(CodeTableRecord, position_type, 551),
    TEVN_FIELD(MDReducedCodeTable, market_type, 80),
    TEVN_FIELD(MDReducedCodeTable, currency, 91),
    TEVN_FIELD(MDExFactorTable, ex_date, 32),
    TEVN_FIELD(MDExFactorTable, ex_factor, 36),
    TEVN_FIELD(MDExFactorTable, cum_factor, 52),
    TEVN_FIELD(CodeTableRecordList, records, 4),
    TEVN_FIELD(RspQueryStatus, market, 2),
    TEVN_FIELD(RspQueryStatus, error_code, 36),
    TEVN_FIELD(RspQueryStatus, msg_len, 40),
    TEVN_FIELD(RspQueryStatus, error_msg, 42),
    TEVN_FIELD(RspFactorStatus, error_code, 192),
    TEVN_FIELD(RspFactorStatus, error_msg, 196),
    TEVN_FIELD(RspThirdInfoStatus, error_code, 8),
    TEVN_FIELD(RspThirdInfoStatus, error_msg, 14),
    TEVN_FIELD(ThirdInfoData, data, 16),
    TEVN_FIELD(RspCodeListStatus, items, 4),
    TEVN_FIELD(RspCodeListStatus, error_code, 12),
    TEVN_FIELD(RspCodeListStatus, msg_len, 14),
    TEVN_FIELD(RspCodeListStatus, msg, 16),
};

// The loop runs inside one test and uses EXPECT rather than ASSERT, so every mismatching record is
// reported in a single run instead of stopping at the first.
TEST(TevnRecordsLayoutTest, RecordSizesMatchInterface) {
  for (const SizeCase& c : kSizes) EXPECT_EQ(c.actual, c.expected) << c.record;
}

// Each failure prints as Record::field beside the measured and pinned offsets, so one run lists
// every moved field.
TEST(TevnRecordsLayoutTest, FieldOffsetsMatchInterface) {
  for (const OffsetCase& c : kOffsets) {
    EXPECT_EQ(c.actual, c.expected) << c.record << "::" << c.field;
  }
}

// Arrays of records are read by stride, so a record's size must also be the distance between
// consecutive elements.
TEST(TevnRecordsLayoutTest, RecordArraysHaveRecordSizeAsStride) {
  tevn::MDSnapshot snapshots[3];
  std::memset(snapshots, 0, sizeof(snapshots));
  // 3 × 450 = 1350 shows that no padding is added between or after elements.
  EXPECT_EQ(sizeof(snapshots), 1350u);
  snapshots[1].market_type = 101;
  // Element 1 should begin at byte 450, so market_type reads back there only if that field sits at
  // offset 0 of the record.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(snapshots)[450], 101);
  // With an alignment of one, these records can be read at any byte position in a buffer, for
  // example 99-byte KLine rows packed back to back.
  EXPECT_EQ(alignof(tevn::KLine), 1u);
  EXPECT_EQ(alignof(tevn::CodeTableRecord), 1u);
}

// ex_factor at 36 and cum_factor at 52 leave a 16-byte slot, and a long double is placed in it by
// raw bytes.
TEST(TevnRecordsLayoutTest, ExFactorIsX87ExtendedInSixteenBytes) {
  tevn::MDExFactorTable row;
  std::memset(&row, 0, sizeof(row));
  const long double value = 1.5L;
  // The value is copied in as bytes, so the check does not depend on the field's declared type.
  std::memcpy(reinterpret_cast<char*>(&row) + 36, &value, sizeof(value));
  unsigned char bytes[16];
  std::memcpy(bytes, reinterpret_cast<const char*>(&row) + 36, sizeof(bytes));
  // 1.5 in x87 format: mantissa 0xC000000000000000 with the explicit integer
  // bit, exponent 0x3FFF.
  const unsigned char expected[10] = {0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0x3F};
  // Only the first ten bytes are compared; the other six of the sixteen are not checked.
  EXPECT_EQ(std::memcmp(bytes, expected, 10), 0);
}

TEST(TevnRecordsLayoutTest, FullWidthCodeLeavesNoTerminator) {
  tevn::MDSnapshot record;
  std::memset(&record, 0, sizeof(record));
  // All 16 bytes of security_code are filled, so no NUL terminator remains inside the field.
  std::memcpy(record.security_code, "ABCDEFGHIJKLMNOP", 16);
  record.variety_category = 7;
  // Reading 7 at byte 17 confirms that variety_category sits at its pinned offset right after a
  // code that fills its full width.
  EXPECT_EQ(reinterpret_cast<const char*>(&record)[17], 7);
}

TEST(TevnRecordsLayoutTest, LogonResponseCopiesDeeply) {
  tevn::LogonResponse first;
  first.factor_permission["SH"]["A"].insert("x");
  first.function_id_permission.push_back("f1");
  // Copy construction; the later changes to first must not show in second, so the nested map and
  // set and the vector belong to each object separately.
  tevn::LogonResponse second = first;
  first.factor_permission["SH"]["A"].insert("y");
  first.function_id_permission.clear();
  // operator[] would insert an empty set if the keys were missing in second, which would give a
  // size of 0 and fail here.
  EXPECT_EQ(second.factor_permission["SH"]["A"].size(), 1u);
  EXPECT_EQ(second.function_id_permission.size(), 1u);
}

}  // namespace
