// The internet push adapter slot by slot: what reaches IHRVSpi, the input
// returned before the application runs, and the path without a block.
#include "facade/internet_push_spi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "coloc/core/log_capture.h"
#include "facade/internet_convert.h"
#include "internet_pool.h"
#include "orvane/zyl/hrv_api.h"

namespace {

using namespace orvane::zyl;
namespace tevn = ::ozm::tevn;
using facade_test::InternetPoolTest;
using facade_test::ScopedInternetPoolLimit;

// Records each call with the bytes it got and the pool's outstanding count at
// that moment, then frees the block.
class PushRecorder : public IHRVSpi {
 public:
  // One recorded callback. `count` is reused: for OnLogon it holds the mode, and for OnFactor it
  // holds whether the text lay inside the block.
  struct Call {
    std::string slot;
    std::string bytes;
    uint32_t count;
    uint32_t type;
    uint64_t outstanding;
  };
  std::vector<Call> calls;
  std::vector<std::string> lines;

  void OnLog(const int32_t&, const char* text, uint32_t len) override {
    lines.emplace_back(text, len);
  }
  // The text is copied out by `data_size` before the block is freed, since `json_data` points into
  // that block.
  void OnLogon(LogonResponse* rsp) override {
    calls.push_back({"OnLogon", std::string(rsp->json_data, rsp->data_size), rsp->mode, 0, Out()});
    IHRVApi::FreeMemory(rsp);
  }
// Builds the slot for each record kind: it copies `n` whole records as raw bytes, notes the pool's
// outstanding count, and frees the block.
#define SLOT(Name, Type)                                               \
  void Name(Type* d, uint32_t n) override {                            \
    calls.push_back({#Name, Bytes(d, sizeof(Type) * n), n, 0, Out()}); \
    IHRVApi::FreeMemory(d);                                            \
  }
  SLOT(OnMDSnapshotL1, MDSnapshotL1)
  SLOT(OnMDIndexSnapshot, MDIndexSnapshot)
  SLOT(OnMDOptionSnapshot, MDOptionSnapshot)
  SLOT(OnMDHKTSnapshot, MDHKTSnapshot)
  SLOT(OnMDAfterHourFixedPriceSnapshot, MDAfterHourFixedPriceSnapshot)
  SLOT(OnMDCSIIndexSnapshot, MDCSIIndexSnapshot)
  SLOT(OnMDCnIndexSnapshot, MDCnIndexSnapshot)
  SLOT(OnMDHKTRealtimeLimit, MDHKTRealtimeLimit)
  SLOT(OnMDHKTProductStatus, MDHKTProductStatus)
  SLOT(OnMDHKTVCM, MDHKTVCM)
  SLOT(OnMDFutureSnapshot, MDFutureSnapshot)
  SLOT(OnSnapshotDerive, MDSnapshotDerive)
#undef SLOT
  void OnKLine(MDKLine* d, uint32_t n, uint32_t type) override {
    calls.push_back({"OnKLine", Bytes(d, sizeof(MDKLine) * n), n, type, Out()});
    IHRVApi::FreeMemory(d);
  }
  void OnFactor(Factor* f) override {
    // True when the text starts at byte 12 of the same block as the record. Reading `data_size +
    // 1` bytes also captures the terminator.
    const bool in_block = f->json_data == reinterpret_cast<char*>(f) + 12;
    calls.push_back({"OnFactor", std::string(f->json_data, f->data_size + 1), in_block, 0, Out()});
    IHRVApi::FreeMemory(f);
  }

 private:
  static std::string Bytes(const void* d, size_t n) {
    return std::string(static_cast<const char*>(d), n);
  }
  static uint64_t Out() { return ozm::tevn::MemoryPool::Stats().outstanding; }
};

// Each test's input blocks come from the internet pool, and the adapter is expected to return each
// one. The fixture's TearDown then finds the outstanding count unchanged, provided the recorder
// has freed every output block.
class InternetPushSpiTest : public InternetPoolTest {
 protected:
  template <typename T>
  T* Records(uint32_t n, char fill) {
    auto* block = InternetBlock<T>(sizeof(T) * n);
    std::memset(block, fill, sizeof(T) * n);
    return block;
  }
  PushRecorder app_;
  InternetPushSpi spi_{&app_};
};

// The byte-copied kinds reach their slot whole; the application runs with
// only its own block outstanding.
TEST_F(InternetPushSpiTest, ByteCopiedKindsReachTheirSlots) {
  // The outstanding count before any delivery, used to show that during each callback only the
  // application's own block is out.
  const uint64_t base = Outstanding();
  spi_.OnMDIndexSnapshot(Records<tevn::MDIndexSnapshot>(2, 'a'), 2);
  spi_.OnMDOptionSnapshot(Records<tevn::MDOptionSnapshot>(1, 'b'), 1);
  spi_.OnMDHKTSnapshot(Records<tevn::MDHKTSnapshot>(1, 'c'), 1);
  spi_.OnMDAfterHourFixedPriceSnapshot(Records<tevn::MDAfterHourFixedPriceSnapshot>(1, 'd'), 1);
  spi_.OnMDCSIIndexSnapshot(Records<tevn::MDCSIIndexSnapshot>(1, 'e'), 1);
  spi_.OnMDCnIndexSnapshot(Records<tevn::MDCnIndexSnapshot>(1, 'f'), 1);
  spi_.OnMDHKTRealtimeLimit(Records<tevn::MDHKTRealtimeLimit>(1, 'g'), 1);
  spi_.OnMDHKTProductStatus(Records<tevn::MDHKTProductStatus>(1, 'h'), 1);
  spi_.OnMDHKTVCM(Records<tevn::MDHKTVCM>(1, 'i'), 1);
  spi_.OnSnapshotDerive(Records<tevn::MDSnapshotDerive>(3, 'j'), 3);
  struct Expected {
    const char* slot;
    size_t size;
    char fill;
  };
  const Expected expected[] = {
      {"OnMDIndexSnapshot", 2 * 97, 'a'},
      {"OnMDOptionSnapshot", 350, 'b'},
      {"OnMDHKTSnapshot", 305, 'c'},
      {"OnMDAfterHourFixedPriceSnapshot", 106, 'd'},
      {"OnMDCSIIndexSnapshot", 115, 'e'},
      {"OnMDCnIndexSnapshot", 97, 'f'},
      {"OnMDHKTRealtimeLimit", 34, 'g'},
      {"OnMDHKTProductStatus", 41, 'h'},
      {"OnMDHKTVCM", 65, 'i'},
      {"OnSnapshotDerive", 3 * 106, 'j'},
  };
  ASSERT_EQ(app_.calls.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(app_.calls[i].slot, expected[i].slot);
    EXPECT_EQ(app_.calls[i].bytes, std::string(expected[i].size, expected[i].fill)) << i;
    // base + 1 means the adapter returned the input block to the pool before calling the
    // application, so the one outstanding block is the output.
    EXPECT_EQ(app_.calls[i].outstanding, base + 1) << "input released first: " << i;
  }
}

TEST_F(InternetPushSpiTest, ConvertedKindsKLinesAndFactors) {
  // The whole input is 0x11, so in the converted L1 record the first five levels of each array
  // keep 0x11, levels six to ten are zero, and everything from num_trades to the end keeps 0x11.
  auto* snapshot = Records<tevn::MDSnapshot>(1, 0x11);
  spi_.OnMDSnapshot(snapshot, 1);
  auto* kline = InternetBlock<tevn::KLine>();
  kline->volume_trade = 12345;
  // The three K-lines show the type mapping in the push path: 10003 passes through unchanged,
  // internet 10101 becomes public 10009, and 9 has no mapping and becomes 0.
  spi_.OnKLine(kline, 1, 10003);
  spi_.OnKLine(InternetBlock<tevn::KLine>(), 1, 10101);
  spi_.OnKLine(InternetBlock<tevn::KLine>(), 1, 9);
  spi_.OnMDFutureSnapshot(Records<tevn::MDFutureSnapshot>(1, 0), 1);
  // Four extra bytes hold "abc" and a terminator, and the text is placed at byte 12 of the block,
  // right after the record's head.
  auto* factor = InternetBlock<tevn::Factor>(sizeof(tevn::Factor) + 4);
  factor->length = 3;
  factor->data = reinterpret_cast<char*>(factor) + 12;
  std::memcpy(factor->data, "abc", 3);
  spi_.OnFactor(factor);
  auto* empty = InternetBlock<tevn::Factor>();
  spi_.OnFactor(empty);

  ASSERT_EQ(app_.calls.size(), 7u);
  const std::string& l1 = app_.calls[0].bytes;
  ASSERT_EQ(l1.size(), 450u);
  EXPECT_EQ(l1.substr(offsetof(MDSnapshotL1, bid_price), 40), std::string(40, 0x11));
  EXPECT_EQ(l1.substr(offsetof(MDSnapshotL1, bid_price) + 40, 40), std::string(40, 0));
  EXPECT_EQ(l1.substr(offsetof(MDSnapshotL1, offer_volume) + 40, 40), std::string(40, 0));
  EXPECT_EQ(l1.substr(offsetof(MDSnapshotL1, num_trades)),
            std::string(450 - offsetof(MDSnapshotL1, num_trades), 0x11));
  EXPECT_EQ(app_.calls[1].type, 10003u);
  int64_t volume;
  std::memcpy(&volume, app_.calls[1].bytes.data() + offsetof(MDKLine, volume_trade), 8);
  EXPECT_EQ(volume, 12345);
  EXPECT_EQ(app_.calls[2].type, 10009u);
  EXPECT_EQ(app_.calls[3].type, 0u);
  // 433 bytes is the size of one public future record, since the slot copies
  // sizeof(MDFutureSnapshot) times the count.
  EXPECT_EQ(app_.calls[4].bytes.size(), 433u);
  EXPECT_EQ(app_.calls[5].slot, "OnFactor");
  EXPECT_EQ(app_.calls[5].bytes, std::string("abc\0", 4));
  EXPECT_EQ(app_.calls[5].count, 1u);  // the text lies in the block at byte 12
  // A factor with no text still arrives with a block holding one NUL, with the text inside the
  // block.
  EXPECT_EQ(app_.calls[6].bytes, std::string(1, '\0'));
  EXPECT_EQ(app_.calls[6].count, 1u);
}

// With no facade blocks available, each adapter still returns its input, logs the size it asked
// for, and calls nothing. The fixture's leak check confirms the inputs went back.
TEST_F(InternetPushSpiTest, WithoutABlockTheInputGoesBackAndNothingIsCalled) {
  coloc_test::ScopedLogCapture log;
  ScopedInternetPoolLimit none(0);
  spi_.OnMDSnapshot(Records<tevn::MDSnapshot>(2, 1), 2);
  spi_.OnKLine(InternetBlock<tevn::KLine>(), 1, 10000);
  spi_.OnFactor(InternetBlock<tevn::Factor>());
  ozm::tevn::LogonResponse logon;
  spi_.OnLogon(logon);
  EXPECT_TRUE(app_.calls.empty());
  std::vector<std::string> texts;
  for (const auto& line : log.lines()) {
    if (line.text.rfind("NewMemory failed", 0) == 0) texts.push_back(line.text);
  }
  // The three records' sizes, then the logon block (the document plus 15).
  ASSERT_EQ(texts.size(), 4u);
  // 900 bytes is two converted L1 records of 450 bytes each. 13 bytes is the factor block with
  // empty text: its 12-byte head plus one NUL.
  EXPECT_EQ(texts[0], "NewMemory failed, size = 900");
  EXPECT_EQ(texts[1], "NewMemory failed, size = 97");
  EXPECT_EQ(texts[2], "NewMemory failed, size = 13");
  // The logon request is the document plus 15 bytes: the 14-byte head and the text's NUL.
  const size_t logon_size = orvane::zyl::InternetConvert::LogonDocument(logon).size() + 15;
  EXPECT_EQ(texts[3], "NewMemory failed, size = " + std::to_string(logon_size));
}

TEST_F(InternetPushSpiTest, LogLinesAndLogonGoOn) {
  const int32_t level = 3;
  spi_.OnLog(level, "line", 4);
  ozm::tevn::LogonResponse logon;
  logon.used_week_flow = 3;
  spi_.OnLogon(logon);
  ASSERT_EQ(app_.lines, std::vector<std::string>{"line"});
  ASSERT_EQ(app_.calls.size(), 1u);
  // OnLogon stores the block's mode in `count`, so this shows the block is marked as internet
  // mode.
  EXPECT_EQ(app_.calls[0].count, kInternetMode);
  EXPECT_NE(app_.calls[0].bytes.find("\"used_week_flow\":3.0"), std::string::npos);
}

}  // namespace
