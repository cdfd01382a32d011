// Internet query adapters fed internet records and statuses in-process, and
// the query engine's own refusals.
#include "facade/internet_query_spi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "coloc/core/log_capture.h"
#include "facade/internet_query_engine.h"
#include "facade/zyl_spi_manager.h"
#include "internet_pool.h"
#include "orvane/zyl/hrv_api.h"

namespace {

using namespace orvane::zyl;
namespace tevn = ::ozm::tevn;
using facade_test::InternetPoolTest;
using facade_test::ScopedInternetPoolLimit;

// Every call the application gets: slot, block, count, type.
class Recorder : public IHRVKlineSpi,
                 public IHRVSnapshotSpi,
                 public IHRVFactorSpi,
                 public IHRVExFactorSpi,
                 public IHRVSecuritiesInfoSpi,
                 public IHRVThirdInfoSpi,
                 public IHRVCodeTableSpi {
 public:
  // One delivered callback as the application received it: slot is the callback's name, block the
  // pointer it was handed, count its record count, and type the third K-line argument, left at
  // zero by every other callback.
  struct Call {
    std::string slot;
    void* block;
    uint32_t count;
    uint32_t type;
  };
  // Only OnMDKLine carries a third argument; recording it lets the K-line test see the period the
  // adapter passed on, 10100 in and 10008 out.
  void OnMDKLine(MDKLine* d, uint32_t n, uint32_t type) override { Add("OnMDKLine", d, n, type); }
  void OnMDSnapshotL1(MDSnapshotL1* d, uint32_t n) override { Add("OnMDSnapshotL1", d, n); }
  void OnMDFutureSnapshot(MDFutureSnapshot* d, uint32_t n) override {
    Add("OnMDFutureSnapshot", d, n);
  }
  void OnFactor(Factor* d, uint32_t n) override { Add("OnFactor", d, n); }
  void OnMDExFactor(MDExFactorTable* d, uint32_t n) override { Add("OnMDExFactor", d, n); }
  void OnMDSecuritiesInfo(MDCodeTableRecord* d, uint32_t n) override {
    Add("OnMDSecuritiesInfo", d, n);
  }
  void OnThirdInfo(ThirdInfoData* d, uint32_t n) override { Add("OnThirdInfo", d, n); }
  void OnMDCodeTable(MDCodeTable* d, uint32_t n) override { Add("OnMDCodeTable", d, n); }
  // The three OnStatus overloads all record the slot "OnStatus" with count 1; which status type
  // arrived follows from the interface the adapter was registered under.
  void OnStatus(RspQueryStatus* s) override { Add("OnStatus", s, 1); }
  void OnStatus(RspFactorStatus* s) override { Add("OnStatus", s, 1); }
  void OnStatus(RspThirdInfoStatus* s) override { Add("OnStatus", s, 1); }

  // Public so tests can read and clear it; FreeAll walks it to return every delivered block.
  std::vector<Call> calls;

 private:
  void Add(const char* slot, void* block, uint32_t count, uint32_t type = 0) {
    calls.push_back(Call{slot, block, count, type});
  }
};

// Each test registers adapters with the query manager itself and then calls their callbacks by
// hand, acting as the internet client; the one Recorder is the application behind every adapter.
class InternetQuerySpiTest : public InternetPoolTest {
 protected:
  void SetUp() override {
    InternetPoolTest::SetUp();
    // Counts the adapters already registered before the test, so TearDown compares against this
    // baseline rather than zero.
    adapters_before_ = ZylSpiManager::GetRef().QueryCount();
  }
  void TearDown() override {
    // Equality requires that every adapter registered during the test has left the manager by the
    // end, whether it delivered, passed on a status or failed to get a block.
    EXPECT_EQ(ZylSpiManager::GetRef().QueryCount(), adapters_before_) << "an adapter stayed";
    InternetPoolTest::TearDown();
  }

  // Registers a new adapter of type A around the recorder and returns it.
  template <typename A, typename App>
  A* Register(const App* app) {
    // Ids start at 0x7000000000000000 and rise by one per registration, so no two adapters in the
    // fixture share a key.
    const uint64_t id = next_id_++;
    // The adapter is built around the application pointer and its id; once moved into the manager,
    // the raw pointer is used only for the single callback that follows.
    auto adapter = std::make_unique<A>(app, id);
    A* raw = adapter.get();
    // EXPECT rather than ASSERT, since gtest's ASSERT macros can only be used in functions
    // returning void.
    EXPECT_TRUE(ZylSpiManager::GetRef().SetQuerySpiMap(id, std::move(adapter)));
    return raw;
  }

  // An internet status block: the fixed part, then `text` behind it.
  template <typename S>
  static S* Status(const std::string& text, uint64_t extra = 0) {
    // One internet block sized for the fixed part, then `extra` bytes of room for items, then the
    // text and one more byte after it.
    auto* status = InternetBlock<S>(sizeof(S) + extra + text.size() + 1);
    // The text goes after the room for items, so a status that carries items has them directly
    // behind the fixed part and the text behind them, as the securities-info test builds it.
    char* at = reinterpret_cast<char*>(status) + sizeof(S) + extra;
    std::memcpy(at, text.data(), text.size());
    // msg_len is cut to 16 bits here; 40000 still fits, so the 32767 cap seen in the snapshot test
    // comes from the adapter.
    status->msg_len = static_cast<uint16_t>(text.size());
    SetText(status, at);
    return status;
  }
  static void SetText(tevn::RspQueryStatus* s, char* at) { s->error_msg = at; }
  static void SetText(tevn::RspFactorStatus* s, char* at) { s->error_msg = at; }
  static void SetText(tevn::RspThirdInfoStatus* s, char* at) { s->error_msg = at; }
  // The code-list status calls its text field msg, hence a separate overload; overload resolution
  // picks the setter matching S.
  static void SetText(tevn::RspCodeListStatus* s, char* at) { s->msg = at; }

  void FreeAll() {
    // Every delivered block belongs to the application, so the test returns it through the public
    // FreeMemory; factor text blocks are separate and must be freed before this.
    for (const Recorder::Call& call : app_.calls) IHRVApi::FreeMemory(call.block);
  }

  Recorder app_;
  uint64_t next_id_ = 0x7000000000000000ULL;
  size_t adapters_before_ = 0;
};

TEST_F(InternetQuerySpiTest, KlineAnswerAndDayStatus) {
  // Two records with only the second marked, so the check on index 1 shows that the whole array
  // was converted, not just the first record.
  auto* klines = InternetBlock<tevn::KLine>(sizeof(tevn::KLine) * 2);
  klines[1].close_price = 42;
  klines[1].period_type = 10100;
  Register<InternetKlineSpi>(static_cast<IHRVKlineSpi*>(&app_))->OnMDKLine(klines, 2, 10100);
  ASSERT_EQ(app_.calls.size(), 1u);
  EXPECT_EQ(app_.calls[0].slot, "OnMDKLine");
  EXPECT_EQ(app_.calls[0].count, 2u);
  // The internet period 10100 reaches the application as 10008, the public MDDayKline value.
  EXPECT_EQ(app_.calls[0].type, 10008u);
  // The unary plus copies the packed field into a temporary; gtest takes its arguments by
  // reference, and a reference cannot bind to a packed, possibly misaligned member.
  EXPECT_EQ(+static_cast<MDKLine*>(app_.calls[0].block)[1].close_price, 42);

  // From here on, every block size the adapter asks for is recorded.
  ScopedInternetPoolLimit sizes;
  auto* status = Status<tevn::RspQueryStatus>("no data");
  status->data_type = 10100;
  status->market = 0x1265;
  std::memset(status->security_code, 'c', 32);
  status->error_code = -95;
  Register<InternetKlineSpi>(static_cast<IHRVKlineSpi*>(&app_))->OnStatus(status);
  ASSERT_EQ(app_.calls.size(), 2u);
  // 269 bytes: the 261-byte public fixed part, the 7 text bytes and a terminator.
  ASSERT_EQ(sizes.sizes(), std::vector<uint64_t>{262 + 7});
  auto* out = static_cast<RspQueryStatus*>(app_.calls[1].block);
  EXPECT_EQ(+out->data_type, 10008);
  // The K-line adapter hands on market 0 for 0x1265, while the snapshot adapter in the next test
  // keeps the low byte 0x65.
  EXPECT_EQ(+out->market, 0);
  // security_code was filled without a terminator, so both sides are read as exactly 32 bytes.
  EXPECT_EQ(std::string(out->security_code, 32), std::string(32, 'c'));
  // Internet error -95 arrives as kDataEmpty, which is -76.
  EXPECT_EQ(+out->error_code, kDataEmpty);
  EXPECT_EQ(+out->msg_len, 7);
  // The text sits right behind the public fixed part, in the same block as the status.
  EXPECT_EQ(+out->error_msg, reinterpret_cast<char*>(out) + 261);
  EXPECT_STREQ(+out->error_msg, "no data");
  FreeAll();
}

TEST_F(InternetQuerySpiTest, SnapshotStatusKeepsTheMarketsLowByteAndCapsLongTexts) {
  ScopedInternetPoolLimit sizes;
  const std::string long_text(40000, 'x');
  // 40000 bytes of text, more than the public msg_len can express.
  auto* status = Status<tevn::RspQueryStatus>(long_text);
  status->market = 0x1265;
  status->error_code = -1234;  // unknown: a failure, never success
  Register<InternetSnapshotSpi>(static_cast<IHRVSnapshotSpi*>(&app_))->OnStatus(status);
  ASSERT_EQ(app_.calls.size(), 1u);
  // 261 + 32767 + 1 bytes: the text is cut to 32767 bytes, the largest value of the public int16_t
  // msg_len.
  ASSERT_EQ(sizes.sizes(), std::vector<uint64_t>{262 + 32767});
  auto* out = static_cast<RspQueryStatus*>(app_.calls[0].block);
  EXPECT_EQ(+out->market, 0x65);
  EXPECT_EQ(+out->data_type, 0);
  // An unlisted internet code such as -1234 maps to kFailure, never to kSuccess.
  EXPECT_EQ(+out->error_code, kFailure);
  EXPECT_EQ(+out->msg_len, 32767);
  EXPECT_EQ(std::strlen(out->error_msg), 32767u);
  FreeAll();
}

TEST_F(InternetQuerySpiTest, SecuritiesInfoStatusListsItsSecurities) {
  ScopedInternetPoolLimit sizes;
  // 108 extra bytes make room for three 36-byte SubCodeTableItem records between the fixed part
  // and the text.
  auto* status = Status<tevn::RspCodeListStatus>("partly", 3 * 36);
  auto* items = reinterpret_cast<tevn::SubCodeTableItem*>(reinterpret_cast<char*>(status) +
                                                          sizeof(tevn::RspCodeListStatus));
  for (int i = 0; i < 3; ++i) {
    items[i].market = 101 + i;
    std::snprintf(items[i].security_code, 32, "60000%d", i);
  }
  status->count = 3;
  status->items = items;
  status->error_code = -89;
  Register<InternetCodeTableSpi>(static_cast<IHRVSecuritiesInfoSpi*>(&app_))->OnStatus(status);
  ASSERT_EQ(app_.calls.size(), 1u);
  // 261 fixed + 3 × 36 items + 6 text bytes + terminator = 376 bytes, all in one public block.
  ASSERT_EQ(sizes.sizes(), std::vector<uint64_t>{262 + 108 + 6});
  auto* out = static_cast<RspQueryStatus*>(app_.calls[0].block);
  EXPECT_EQ(+out->item_count, 3u);
  // The items are copied into the public block right after its fixed part, and the pointer is
  // rewritten to that copy rather than left pointing into the internet block.
  EXPECT_EQ(+out->items, reinterpret_cast<SubCodeTableItem*>(reinterpret_cast<char*>(out) + 261));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(+out->items[i].market, 101 + i);
    EXPECT_EQ(std::string(out->items[i].security_code), "60000" + std::to_string(i));
  }
  // The text follows the items, at 261 + 108 = 369.
  EXPECT_EQ(+out->error_msg, reinterpret_cast<char*>(out) + 261 + 108);
  EXPECT_STREQ(+out->error_msg, "partly");
  // Internet error -89 arrives as kCodeTableCacheNotAvailable, which is -81.
  EXPECT_EQ(+out->error_code, kCodeTableCacheNotAvailable);
  FreeAll();
}

TEST_F(InternetQuerySpiTest, FactorsGiveOneBlockMorePerRecord) {
  auto* factors = InternetBlock<tevn::Factor>(sizeof(tevn::Factor) * 2);
  for (int i = 0; i < 2; ++i) {
    const std::string text = "{\"f\":" + std::to_string(i) + "}";
    // Each factor's text lives in a block of its own, so the input is three blocks: the array and
    // two texts.
    auto* block = InternetBlock<char>(text.size() + 1);
    std::memcpy(block, text.data(), text.size());
    factors[i].length = static_cast<uint32_t>(text.size());
    factors[i].data = block;
  }
  const uint64_t before = Outstanding();  // the input: 3 blocks
  Register<InternetFactorSpi>(static_cast<IHRVFactorSpi*>(&app_))->OnFactor(factors, 2);
  ASSERT_EQ(app_.calls.size(), 1u);
  EXPECT_EQ(Outstanding(), before);  // 3 input blocks back, 2 + 1 handed out
  auto* out = static_cast<Factor*>(app_.calls[0].block);
  EXPECT_EQ(app_.calls[0].count, 2u);
  EXPECT_STREQ(+out[1].json_data, "{\"f\":1}");
  // Each converted factor's text is handed out as its own block, so each needs its own FreeMemory
  // before FreeAll returns the array.
  for (int i = 0; i < 2; ++i) IHRVApi::FreeMemory(out[i].json_data);
  FreeAll();

  // A text block missing: everything goes back, no call, the adapter leaves.
  factors = InternetBlock<tevn::Factor>(sizeof(tevn::Factor) * 2);
  app_.calls.clear();
  // Only two block requests are granted from here on.
  ScopedInternetPoolLimit limit(2);
  Register<InternetFactorSpi>(static_cast<IHRVFactorSpi*>(&app_))->OnFactor(factors, 2);
  EXPECT_TRUE(app_.calls.empty());
}

TEST_F(InternetQuerySpiTest, ThirdInfoAlwaysCountOneWithTheRecordsTaskId) {
  const std::string text = R"({"a":1})";
  auto* data = InternetBlock<tevn::ThirdInfoData>(sizeof(tevn::ThirdInfoData) * 2 + 64);
  char* at = reinterpret_cast<char*>(data) + 48;
  std::memcpy(at, text.data(), text.size());
  data[0].task_id = 9876;
  data[0].data_len = text.size();
  data[0].data = at;
  // Two records go in, but the application gets one call with count 1, carrying the first record's
  // task id and text.
  Register<InternetThirdInfoSpi>(static_cast<IHRVThirdInfoSpi*>(&app_))->OnThirdInfo(data, 2);
  ASSERT_EQ(app_.calls.size(), 1u);
  EXPECT_EQ(app_.calls[0].count, 1u);
  auto* out = static_cast<ThirdInfoData*>(app_.calls[0].block);
  EXPECT_EQ(+out->task_id, 9876);
  // data_size is the length of `{"a":1}`, 7 bytes.
  EXPECT_EQ(+out->data_size, 7);
  // 24 is the size of the public ThirdInfoData, so the text starts right after the record in the
  // same block.
  EXPECT_EQ(+out->json_data, reinterpret_cast<char*>(out) + 24);
  EXPECT_STREQ(+out->json_data, text.c_str());

  auto* status = Status<tevn::RspThirdInfoStatus>("bad");
  status->task_id = 55;
  status->error_code = -84;
  Register<InternetThirdInfoSpi>(static_cast<IHRVThirdInfoSpi*>(&app_))->OnStatus(status);
  ASSERT_EQ(app_.calls.size(), 2u);
  // The application gets a RspThirdInfoStatus, read here through its RspQueryStatus base.
  auto* st = static_cast<RspQueryStatus*>(app_.calls[1].block);
  EXPECT_EQ(+st->task_id, 55);
  // Internet error -84 arrives as kFunctionIdNull, which is -77.
  EXPECT_EQ(+st->error_code, kFunctionIdNull);
  FreeAll();
}

TEST_F(InternetQuerySpiTest, OtherKindsAndAMissingBlock) {
  auto* ex = InternetBlock<tevn::MDExFactorTable>();
  const long double half = 0.5L;
  // The internet record's ex_factor is written as the 16 bytes of a long double; the public field
  // is a double, and the check below reads 0.5 from it.
  std::memcpy(reinterpret_cast<char*>(ex) + offsetof(tevn::MDExFactorTable, ex_factor), &half, 16);
  Register<InternetExFactorSpi>(static_cast<IHRVExFactorSpi*>(&app_))->OnMDExFactor(ex, 1);
  auto* future = InternetBlock<tevn::MDFutureSnapshot>();
  future->trading_day = 20230105;
  Register<InternetSnapshotSpi>(static_cast<IHRVSnapshotSpi*>(&app_))
      ->OnMDFutureSnapshot(future, 1);
  auto* records = InternetBlock<tevn::CodeTableRecord>(sizeof(tevn::CodeTableRecord) * 2);
  std::memset(records, 0x41, sizeof(tevn::CodeTableRecord) * 2);
  // Registered for securities info: an internet OnMDCodeTable reaches the application as
  // OnMDSecuritiesInfo.
  Register<InternetCodeTableSpi>(static_cast<IHRVSecuritiesInfoSpi*>(&app_))
      ->OnMDCodeTable(records, 2);
  auto* reduced = InternetBlock<tevn::MDReducedCodeTable>();
  std::memset(reduced->english_name, 'e', 32);
  // The reduced code table is handed on through IHRVCodeTableSpi as OnMDCodeTable.
  Register<InternetQueryReducedCodeTableSpi>(static_cast<IHRVCodeTableSpi*>(&app_))
      ->OnMDReducedCodeTable(reduced, 1);
  ASSERT_EQ(app_.calls.size(), 4u);
  EXPECT_EQ(+static_cast<MDExFactorTable*>(app_.calls[0].block)->ex_factor, 0.5);
  EXPECT_EQ(app_.calls[1].slot, "OnMDFutureSnapshot");
  EXPECT_EQ(+static_cast<MDFutureSnapshot*>(app_.calls[1].block)->trading_day, 20230105);
  EXPECT_EQ(app_.calls[2].slot, "OnMDSecuritiesInfo");
  // 1110 = 2 × 555, the size of two public MDCodeTableRecord records; every byte reads 'A', so
  // both records were copied whole.
  EXPECT_EQ(std::string(static_cast<char*>(app_.calls[2].block), 1110), std::string(1110, 'A'));
  auto* code = static_cast<MDCodeTable*>(app_.calls[3].block);
  EXPECT_EQ(std::string(code->english_name, 32), std::string(32, 'e'));
  // The public english_name holds 128 bytes, so the 32 copied bytes are followed by a terminator
  // at index 32.
  EXPECT_EQ(code->english_name[32], '\0');
  FreeAll();

  // No block: a log line, the input back, no call, the adapter gone.
  app_.calls.clear();
  coloc_test::ScopedLogCapture log;
  // Every block request is refused from here on.
  ScopedInternetPoolLimit none(0);
  Register<InternetKlineSpi>(static_cast<IHRVKlineSpi*>(&app_))
      ->OnMDKLine(InternetBlock<tevn::KLine>(), 1, 10000);
  Register<InternetKlineSpi>(static_cast<IHRVKlineSpi*>(&app_))
      ->OnStatus(Status<tevn::RspQueryStatus>("abc"));
  EXPECT_TRUE(app_.calls.empty());
  const auto lines = log.WithCode(345402);
  ASSERT_EQ(lines.size(), 2u);
  // 97 bytes is one public MDKLine.
  EXPECT_EQ(lines[0].text, "NewMemory failed, size = 97");
  // 265 = 261 fixed bytes + 3 for "abc" + a terminator.
  EXPECT_EQ(lines[1].text, "NewMemory failed, size = 265");
}

TEST_F(InternetQuerySpiTest, EngineRefusalsLeaveNoAdapter) {
  coloc_test::ScopedLogCapture log;
  // Six of the seven queries refuse a null application with kNullSpi before anything else.
  EXPECT_EQ(InternetQueryEngine::QueryKline(nullptr, ReqKline{}), kNullSpi);
  EXPECT_EQ(InternetQueryEngine::QuerySnapshot(nullptr, ReqDefault{}), kNullSpi);
  EXPECT_EQ(InternetQueryEngine::QueryFactor(nullptr, ReqFactor{}), kNullSpi);
  EXPECT_EQ(InternetQueryEngine::QueryExFactorTable(nullptr, "600000"), kNullSpi);
  EXPECT_EQ(InternetQueryEngine::QueryStockInfo(nullptr, nullptr, 0), kNullSpi);
  EXPECT_EQ(InternetQueryEngine::QueryThirdInfo(nullptr, 1), kNullSpi);
  // QueryCodeTable alone answers a null application with kParamIllegal.
  EXPECT_EQ(InternetQueryEngine::QueryCodeTable(nullptr), kParamIllegal);

  ReqKline req{};
  req.cyc_type = 10100;
  // 10100 is not a public cycle type, so the request is refused and a warning is logged, as
  // checked below.
  EXPECT_EQ(InternetQueryEngine::QueryKline(&app_, req), kParamIllegal);
  const auto lines = log.WithCode(346501);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, wug::log::kWarn);
  EXPECT_EQ(lines[0].function, "QueryKline");
  EXPECT_EQ(lines[0].title, "ZYL param check");
  EXPECT_EQ(lines[0].text, "QueryKline req cyc_type <10100> is not support");

  // The internet client is not running: its refusal removes each adapter.
  req.cyc_type = MDDayKline;
  // With the internet client not running, the three queries answer kUnInited and the code-table
  // query answers kDataEmpty.
  EXPECT_EQ(InternetQueryEngine::QueryKline(&app_, req), kUnInited);
  EXPECT_EQ(InternetQueryEngine::QueryStockInfo(&app_, nullptr, 0), kUnInited);
  EXPECT_EQ(InternetQueryEngine::QueryThirdInfo(&app_, 1), kUnInited);
  EXPECT_EQ(InternetQueryEngine::QueryCodeTable(&app_), kDataEmpty);
  // No refusal reached the recorder; TearDown then checks that no adapter was left behind.
  EXPECT_TRUE(app_.calls.empty());
}

}  // namespace
