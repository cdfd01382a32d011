// ColocPushSpi called directly, as the colocation client calls it, with
// records from the colocation pool.
#include "facade/coloc_push_spi.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "coloc/core/log_capture.h"
#include "coloc/core/memory_pool.h"
#include "facade/pool_seam.h"
#include "facade/recording_hrv_spi.h"
#include "facade/zyl_utils.h"

namespace {

namespace zyl = ::orvane::zyl;
namespace wjp = ::ozm::wjp;
using facade_test::ColocPoolTest;
using facade_test::RecordingHrvSpi;
using facade_test::ScopedPoolSeam;

// Packed fields are read by value; gtest would bind a reference to them.
template <typename T>
T Val(T value) {
  return value;
}

template <typename T>
T* NewLower(uint32_t count) {
  // Widens count to 64 bits before multiplying by sizeof(T). The records are not constructed here;
  // each test assigns them or passes the block on as it came.
  auto* block = static_cast<T*>(wjp::MemoryPool::NewMemory(uint64_t{count} * sizeof(T)));
  EXPECT_NE(block, nullptr);
  return block;
}

// Only volume and value vary between calls; they are the fields whose converted values differ from
// the input below, while the others are checked to pass through unchanged.
wjp::KLine LowerKLine(const char* code, int64_t volume, int64_t value) {
  wjp::KLine k{};
  std::strncpy(k.security_code, code, sizeof(k.security_code));
  k.market_type = zyl::kSSE;
  k.orig_time = 20230121093000000;
  k.kline_time = 202301210930;
  k.open_price = 1000;
  k.high_price = 1200;
  k.low_price = 900;
  k.close_price = 1100;
  k.total_volume_trade = 777;
  k.volume_trade = volume;
  k.total_value_trade = 888;
  k.value_trade = value;
  return k;
}

// A factor as the push channel hands it: the record, its text right behind
// it and a NUL, in one block.
wjp::Factor* LowerFactor(const std::string& text) {
  // Record and text share one pool block, with data pointing just past the record, as the push
  // channel delivers them.
  auto* block =
      static_cast<char*>(wjp::MemoryPool::NewMemory(sizeof(wjp::Factor) + text.size() + 1));
  auto* factor = reinterpret_cast<wjp::Factor*>(block);
  std::memcpy(block + sizeof(wjp::Factor), text.data(), text.size());
  factor->data_len = static_cast<uint16_t>(text.size());
  factor->data = block + sizeof(wjp::Factor);
  return factor;
}

// app_ is declared before adapter_, so it is built first and the adapter's pointer refers to a
// live recorder; members are destroyed in reverse, so the adapter goes first.
class ColocPushSpiTest : public ColocPoolTest {
 protected:
  RecordingHrvSpi app_;
  zyl::ColocPushSpi adapter_{&app_};
};

TEST_F(ColocPushSpiTest, KLinesArriveConvertedWithThePublicType) {
  wjp::KLine* lower = NewLower<wjp::KLine>(2);
  lower[0] = LowerKLine("600000", 12345, 9999999);
  lower[1] = LowerKLine("000001", -150, -100000);
  adapter_.OnKLine(lower, 2, 10007);  // colocation 3-minute bars

  const auto klines = app_.klines();
  ASSERT_EQ(klines.size(), 2u);
  // Public type taken from kWjpKlineTypeToZyl, which maps 10007 to 10001.
  EXPECT_EQ(klines[0].kline_type, zyl::MD3MinKline);
  EXPECT_STREQ(klines[0].record.security_code, "600000");
  EXPECT_EQ(Val(klines[0].record.market_type), zyl::kSSE);
  EXPECT_EQ(Val(klines[0].record.orig_time), 20230121093000000);
  EXPECT_EQ(Val(klines[0].record.kline_time), 202301210930);
  EXPECT_EQ(Val(klines[0].record.close_price), 1100);
  // Inputs 12345 and 9999999 arrive as 123 and 99, while the fields checked above came through
  // unchanged.
  EXPECT_EQ(Val(klines[0].record.volume_trade), 123);
  EXPECT_EQ(Val(klines[0].record.value_trade), 99);
  EXPECT_STREQ(klines[1].record.security_code, "000001");
  // Both negative inputs, -150 and -100000, arrive as -1.
  EXPECT_EQ(Val(klines[1].record.volume_trade), -1);
  EXPECT_EQ(Val(klines[1].record.value_trade), -1);
  // The fixture checks that the colocation block went back to the pool.
}

TEST_F(ColocPushSpiTest, KLineTypeWithoutPublicCounterpartArrivesAsZero) {
  wjp::KLine* lower = NewLower<wjp::KLine>(1);
  lower[0] = LowerKLine("600000", 100, 100000);
  // 10005 has no entry in kWjpKlineTypeToZyl, so its Get gives 0; the record is still delivered
  // with type 0, not dropped.
  adapter_.OnKLine(lower, 1, 10005);
  ASSERT_EQ(app_.klines().size(), 1u);
  EXPECT_EQ(app_.klines()[0].kline_type, 0u);
}

TEST_F(ColocPushSpiTest, DerivedSnapshotsKeepThePublicFieldsOnly) {
  wjp::MDSnapshotDerive* lower = NewLower<wjp::MDSnapshotDerive>(1);
  lower->market_type = zyl::kSZSE;
  std::memcpy(lower->security_code, "0123456789ABCDEF", 16);  // fills the field
  lower->orig_time = 20230121093015000;
  lower->last_price = 4242;  // not passed on
  lower->average_price = 11;
  lower->circulation_value = 12;
  lower->total_value = 13;
  lower->initiative_buy_volume = 14;
  lower->initiative_sell_volume = 15;
  lower->turnover_rate = 16;
  lower->volume_ratio = -17;
  lower->ask_bid_ratio = -18;
  lower->amplitude = 19;
  lower->PE_static = 20;
  lower->PE_dynamic = 21;
  lower->PE_TTM = 22;
  lower->PB = 23;
  lower->entrustment_diff = -24;
  lower->initiative_flag = 'B';
  adapter_.OnSnapshotDerive(lower, 1);

  const auto derives = app_.derives();
  ASSERT_EQ(derives.size(), 1u);
  const zyl::MDSnapshotDerive& d = derives[0];
  EXPECT_EQ(Val(d.market_type), zyl::kSZSE);
  // The code fills all 16 bytes with no NUL, so the check takes exactly 16 bytes; EXPECT_STREQ
  // would read past the field.
  EXPECT_EQ(std::string(d.security_code, 16), "0123456789ABCDEF");
  EXPECT_EQ(Val(d.orig_time), 20230121093015000);
  EXPECT_EQ(Val(d.average_price), 11u);
  EXPECT_EQ(Val(d.circulation_value), 12u);
  EXPECT_EQ(Val(d.total_value), 13u);
  EXPECT_EQ(Val(d.initiative_buy_volume), 14u);
  EXPECT_EQ(Val(d.initiative_sell_volume), 15u);
  EXPECT_EQ(Val(d.turnover_rate), 16u);
  EXPECT_EQ(Val(d.volume_ratio), -17);
  EXPECT_EQ(Val(d.ask_bid_ratio), -18);
  EXPECT_EQ(Val(d.amplitude), 19u);
  EXPECT_EQ(Val(d.PE_static), 20);
  EXPECT_EQ(Val(d.PE_dynamic), 21);
  EXPECT_EQ(Val(d.PE_TTM), 22);
  EXPECT_EQ(Val(d.PB), 23);
  EXPECT_EQ(Val(d.entrustment_diff), -24);
  EXPECT_EQ(Val(d.initiative_flag), 'B');
}

TEST_F(ColocPushSpiTest, FactorTextLiesBehindThePublicRecord) {
  // The block is the 12-byte record, the text and a NUL.
  struct Case {
    std::string text;
    uint64_t block_size;
  };
  // 27 for the 14-character JSON, 13 for empty text.
  const Case cases[] = {
      {R"({"value":1.25})", 13 + 14},
      {"", 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Clearing the recorder and opening the seam inside the loop make factors()[0] and sizes()
    // this case's alone; a single size shows one allocation per factor.
    app_.Clear();
    ScopedPoolSeam seam;
    adapter_.OnFactor(LowerFactor(c.text));
    ASSERT_EQ(app_.factors().size(), 1u);
    const auto factor = app_.factors()[0];
    EXPECT_EQ(factor.text, c.text);
    EXPECT_EQ(factor.data_size, c.text.size());
    EXPECT_TRUE(factor.text_in_block);
    EXPECT_EQ(seam.sizes(), std::vector<uint64_t>{c.block_size});
  }
}

TEST_F(ColocPushSpiTest, LogonSummaryBecomesTheColocationLogonBlock) {
  wjp::LogonResponse summary;
  std::strcpy(summary.push_permission, "1|14");
  std::strcpy(summary.query_permission, "23");
  summary.factor_permission = {"style:value:pe"};
  std::string expected;
  zyl::ZylUtils::ConvertColocLogonToJson(summary, expected);

  ScopedPoolSeam seam;
  adapter_.OnLogon(summary);
  ASSERT_EQ(app_.logons().size(), 1u);
  const auto logon = app_.logons()[0];
  EXPECT_EQ(logon.mode, zyl::kColocationMode);
  EXPECT_EQ(logon.document, expected);
  EXPECT_EQ(logon.data_size, expected.size());
  EXPECT_TRUE(logon.text_in_block);
  // The block is the document length plus 15; the missing-block test below expects the same size
  // in its log line.
  EXPECT_EQ(seam.sizes(), std::vector<uint64_t>{expected.size() + 15});
}

TEST_F(ColocPushSpiTest, LogLinesPassUnchangedAndEventsStopHere) {
  std::string text = "Push | connected";
  std::string up = "up";
  std::string indicator = "{}";
  // OnLog forwards level and text; OnEvent and OnIndicator must reach no application method, which
  // the single recorded line and zero unexpected_calls show.
  adapter_.OnLog(3, text.data(), static_cast<uint32_t>(text.size()));
  adapter_.OnEvent(1, 7, up.data(), 2);
  adapter_.OnIndicator(indicator.data(), 2);
  ASSERT_EQ(app_.lines().size(), 1u);
  EXPECT_EQ(app_.lines()[0].level, 3);
  EXPECT_EQ(app_.lines()[0].text, text);
  EXPECT_EQ(app_.unexpected_calls(), 0u);
}

// Without an output block the application is not called, the failure is
// logged for the slot, and the colocation record still goes back.
TEST_F(ColocPushSpiTest, MissingBlockIsLoggedAndTheInputReleased) {
  struct Case {
    const char* slot;
    uint32_t code;
    std::string text;
  };
  // Each slot logs under its own code. The factor's 15 is the 13-byte base plus the two characters
  // of "ab"; the logon text stays empty here because its size depends on the document and is set
  // in the loop.
  const Case cases[] = {
      {"OnKLine", 345204, "NewMemory failed, size = 194"},
      {"OnSnapshotDerive", 345205, "NewMemory failed, size = 318"},
      {"OnFactor", 345206, "NewMemory failed, size = 15"},
      {"OnLogon", 345207, ""},
  };
  // Default summary, converted up front so the logon case can expect its block size in the log
  // text.
  wjp::LogonResponse summary;
  std::string document;
  zyl::ZylUtils::ConvertColocLogonToJson(summary, document);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.slot);
    // Capture and refusing seam live one iteration, so each case sees only its own log lines and
    // the refusal ends with it.
    coloc_test::ScopedLogCapture log;
    ScopedPoolSeam refuse(true);
    const std::string slot = c.slot;
    std::string text = c.text;
    if (slot == "OnKLine") {
      adapter_.OnKLine(NewLower<wjp::KLine>(2), 2, 10000);
    } else if (slot == "OnSnapshotDerive") {
      adapter_.OnSnapshotDerive(NewLower<wjp::MDSnapshotDerive>(3), 3);
    } else if (slot == "OnFactor") {
      adapter_.OnFactor(LowerFactor("ab"));
    } else {
      adapter_.OnLogon(summary);
      text = "NewMemory failed, size = " + std::to_string(document.size() + 15);
    }
    // Exactly one line under the slot's code: logged once, at error level, naming the slot as
    // function and in the title.
    const auto lines = log.WithCode(c.code);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, wug::log::kError);
    EXPECT_EQ(lines[0].module, "ColocPushSpi");
    EXPECT_EQ(lines[0].function, slot);
    EXPECT_EQ(lines[0].title, "ColocPushSpi " + slot);
    EXPECT_EQ(lines[0].text, text);
  }
  // After all four cases no application callback received anything.
  EXPECT_TRUE(app_.klines().empty());
  EXPECT_TRUE(app_.derives().empty());
  EXPECT_TRUE(app_.factors().empty());
  EXPECT_TRUE(app_.logons().empty());
}

// An application callback that throws costs that delivery and a log line;
// nothing unwinds into the colocation client's thread.
TEST_F(ColocPushSpiTest, ThrowingApplicationIsContained) {
  // set_throw makes the recorder throw from its callbacks; each of the four deliveries must leave
  // its own line under 345208, and only the first line's text is checked.
  coloc_test::ScopedLogCapture log;
  app_.set_throw(true);
  wjp::KLine* lower = NewLower<wjp::KLine>(1);
  lower[0] = LowerKLine("600000", 100, 100000);
  EXPECT_NO_THROW(adapter_.OnKLine(lower, 1, 10000));
  EXPECT_NO_THROW(adapter_.OnSnapshotDerive(NewLower<wjp::MDSnapshotDerive>(1), 1));
  EXPECT_NO_THROW(adapter_.OnFactor(LowerFactor("{}")));
  EXPECT_NO_THROW(adapter_.OnLogon(wjp::LogonResponse()));
  const auto lines = log.WithCode(345208);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].text, "delivery ended by an exception: application failure");
}

}  // namespace
