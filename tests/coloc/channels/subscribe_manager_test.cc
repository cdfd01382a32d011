/*
 * Tests SubscribeManager, a static interface that checks each SubscribeItem, records it in a
 * subscription table, saves it in a pre-subscribe list and hands it to a subscribe or unsubscribe
 * callback. Before each test the fixture resets callbacks and state and runs Init. Its recorders
 * copy every request together with a message type: 5 for subscribe, 6 for unsubscribe. A
 * parameterised suite drives both operations through item checks and the warnings captured by
 * ScopedLogCapture. The remaining tests cover empty and partly illegal arrays, code truncation to
 * 16 bytes, running without callbacks, ClearCallbacks waiting on a callback parked in Gate,
 * Release with re-Init, and concurrent appends read while they happen.
 */
#include "coloc/channels/subscribe_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "coloc/channels/gate.h"
#include "coloc/core/log_capture.h"

namespace ozm::wjp {
namespace {

using ozm::protocol::wjp::WJPSubscriptionReq;

// Copies the code like the application does: NUL-padded, no NUL when the
// code fills the field.
SubscribeItem Item(uint8_t market, uint64_t flag, const std::string& code) {
  // The {} initialiser zeroes every byte first, which is what supplies the NUL padding; std::min
  // cuts a longer code at the field size.
  SubscribeItem item{};
  item.market = market;
  item.flag = flag;
  std::memcpy(item.security_code, code.data(), std::min(code.size(), sizeof(item.security_code)));
  return item;
}

// Reads a 16-byte sent or saved code field up to its first NUL, or all 16 bytes when it has none,
// so a full field is never read past its end.
std::string Code16(const char (&code)[16]) { return std::string(code, strnlen(code, 16)); }

class SubscribeManagerTest : public testing::Test {
 protected:
  // Clearing callbacks and releasing before Init removes state an earlier test may have left
  // before a fresh table is built. The log is cleared last so Init's own lines are not counted
  // against the test.
  void SetUp() override {
    SubscribeManager::ClearCallbacks();
    SubscribeManager::Release();
    ASSERT_TRUE(SubscribeManager::Init());
    log_.Clear();
  }
  // The recorders capture this fixture's sent_, so they are cleared before the fixture goes away.
  void TearDown() override {
    SubscribeManager::ClearCallbacks();
    SubscribeManager::Release();
  }

  void InstallRecorders() {
    SubscribeManager::SetSubscribeCb([this](const WJPSubscriptionReq* req) {
      sent_.push_back({5, *req});
      return true;
    });
    // A channel that fails to send: the item still counts as accepted.
    SubscribeManager::SetUnSubscribeCb([this](const WJPSubscriptionReq* req) {
      sent_.push_back({6, *req});
      return false;
    });
  }

  // Warnings and errors only; the info lines of Init and Release are not
  // about the request.
  std::vector<coloc_test::LogLine> Complaints() {
    // Relies on log levels being ordered, so anything at kWarn or above is kept.
    std::vector<coloc_test::LogLine> found;
    for (const auto& line : log_.lines()) {
      if (line.level >= wug::log::kWarn) found.push_back(line);
    }
    return found;
  }

  // One captured request: the message type its recorder tagged it with and a copy of the request.
  struct Sent {
    uint16_t msg_type;
    WJPSubscriptionReq req;
  };
  std::vector<Sent> sent_;
  coloc_test::ScopedLogCapture log_;
};

// One item check: the item's market, flag and code, and the result both Subscribe and UnSubscribe
// must return. It also gives the single warning expected, with its code, title and text; log_code
// 0 means the item is accepted silently.
struct CheckCase {
  const char* name;
  uint8_t market;
  uint64_t flag;
  std::string code;
  int result;
  uint32_t log_code;  // 0: no warning
  const char* title;
  const char* text;
};

// Keeps test names readable in ctest's listing.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

// Market 0 with flag 0 and an empty code is accepted as the every-market, every-type request.
// Markets 1, 104 and 255 are refused, while 2, 101, 102 and 201 pass. A flag with two bits or a
// bit above 0x1000 is refused, and a code passes at 31 characters but not at 32.
const CheckCase kCheckCases[] = {
    {"EveryMarketEveryType", 0, 0, "", 0, 0, "", ""},
    {"SseOneMinute", 101, 0x2, "600000", 0, 0, "", ""},
    {"BkTenMinute", 201, 0x1000, "BK0001", 0, 0, "", ""},
    {"UnnamedLowBit", 2, 0x1, "x", 0, 0, "", ""},
    {"CodeOf31", 102, 0x80, std::string(31, '7'), 0, 0, "", ""},
    {"MarketOne", 1, 0x2, "600000", -100, 245725, "Check SubscribeItem",
     "market is illegal, value = 1"},
    {"Market255", 255, 0x2, "600000", -100, 245725, "Check SubscribeItem",
     "market is illegal, value = 255"},
    {"Market104", 104, 0x2, "600000", -100, 245725, "Check SubscribeItem",
     "market is illegal, value = 104"},
    {"TwoBits", 101, 0x6, "600000", -100, 245726, "Check SubscribeItem",
     "flag is illegal, value = 6"},
    {"BitAbove0x1000", 101, 0x2000, "600000", -100, 245726, "Check SubscribeItem",
     "flag is illegal, value = 8192"},
    {"CodeOf32", 101, 0x2, std::string(32, '6'), -100, 245728, "Check SubscribeManager",
     "Code length should be less than 32."},
    // The code is checked first, then the market, then the flag.
    {"CodeBeforeMarket", 1, 0x6, std::string(32, '6'), -100, 245728, "Check SubscribeManager",
     "Code length should be less than 32."},
    {"MarketBeforeFlag", 1, 0x6, "600000", -100, 245725, "Check SubscribeItem",
     "market is illegal, value = 1"},
};

class SubscribeCheckTest : public SubscribeManagerTest,
                           public testing::WithParamInterface<CheckCase> {};

// Both operations run on the same item, each pass with a fresh log. An accepted item adds one
// saved entry and one sent request per pass, two of each in all. A refused item adds nothing and
// yields exactly one kWarn line from module SubscribeManager.
TEST_P(SubscribeCheckTest, AcceptsOrRejectsItemWithItsWarning) {
  const CheckCase& c = GetParam();
  InstallRecorders();
  const SubscribeItem item = Item(c.market, c.flag, c.code);
  for (bool subscribe : {true, false}) {
    SCOPED_TRACE(subscribe ? "Subscribe" : "UnSubscribe");
    log_.Clear();
    const size_t saved_before = SubscribeManager::GetPreSubscribeItems().size();
    const int result =
        subscribe ? SubscribeManager::Subscribe(&item, 1) : SubscribeManager::UnSubscribe(&item, 1);
    EXPECT_EQ(result, c.result);
    const size_t accepted = c.result == 0 ? 1 : 0;
    EXPECT_EQ(SubscribeManager::GetPreSubscribeItems().size(), saved_before + accepted);
    const auto complaints = Complaints();
    if (c.log_code == 0) {
      EXPECT_TRUE(complaints.empty());
    } else {
      ASSERT_EQ(complaints.size(), 1u);
      EXPECT_EQ(complaints[0].level, wug::log::kWarn);
      EXPECT_EQ(complaints[0].code, c.log_code);
      EXPECT_EQ(complaints[0].module, "SubscribeManager");
      EXPECT_EQ(complaints[0].title, c.title);
      EXPECT_EQ(complaints[0].text, c.text);
    }
  }
  EXPECT_EQ(sent_.size(), c.result == 0 ? 2u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Items, SubscribeCheckTest, testing::ValuesIn(kCheckCases),
                         [](const testing::TestParamInfo<CheckCase>& info) {
                           return std::string(info.param.name);
                         });

// With a count of 0 even a null array is accepted and 0 returned, and nothing is sent, saved or
// recorded.
TEST_F(SubscribeManagerTest, CountZeroNeitherSendsNorSaves) {
  InstallRecorders();
  const SubscribeItem item = Item(101, 0x2, "600000");
  EXPECT_EQ(SubscribeManager::Subscribe(&item, 0), 0);
  EXPECT_EQ(SubscribeManager::UnSubscribe(nullptr, 0), 0);
  EXPECT_TRUE(sent_.empty());
  EXPECT_TRUE(SubscribeManager::GetPreSubscribeItems().empty());
  EXPECT_FALSE(SubscribeManager::IsSubscribed(101, 0x2, "600000"));
}

// Items are handled in order, and the first illegal one stops the call with -100. The two before
// it are already sent, saved and recorded. The fourth, though legal, is never reached, so it is
// neither recorded nor complained about.
TEST_F(SubscribeManagerTest, IllegalItemEndsArrayAndKeepsEarlierItems) {
  InstallRecorders();
  const SubscribeItem items[] = {Item(101, 0x2, "600000"), Item(102, 0x4, "000001"),
                                 Item(1, 0x2, "600001"), Item(101, 0x8, "600002")};
  EXPECT_EQ(SubscribeManager::Subscribe(items, 4), -100);

  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(Code16(sent_[0].req.security_code), "600000");
  EXPECT_EQ(Code16(sent_[1].req.security_code), "000001");
  const auto saved = SubscribeManager::GetPreSubscribeItems();
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(Code16(saved[1].security_code), "000001");
  EXPECT_TRUE(SubscribeManager::IsSubscribed(101, 0x2, "600000"));
  EXPECT_TRUE(SubscribeManager::IsSubscribed(102, 0x4, "000001"));
  EXPECT_FALSE(SubscribeManager::IsSubscribed(101, 0x8, "600002"));
  // Only the third item was looked at and complained about.
  const auto complaints = Complaints();
  ASSERT_EQ(complaints.size(), 1u);
  EXPECT_EQ(complaints[0].text, "market is illegal, value = 1");
}

// Each accepted item is saved with its message type, so the list holds the subscribe followed by
// the unsubscribe rather than their net effect, while the table shows only the net effect.
TEST_F(SubscribeManagerTest, SendsAndSavesSubscribeAndUnsubscribeInOrder) {
  InstallRecorders();
  const SubscribeItem item = Item(101, 0x80, "600000");
  ASSERT_EQ(SubscribeManager::Subscribe(&item, 1), 0);
  EXPECT_TRUE(SubscribeManager::IsSubscribed(101, 0x80, "600000"));
  // The unsubscribe callback answers false; the item still counts.
  ASSERT_EQ(SubscribeManager::UnSubscribe(&item, 1), 0);
  EXPECT_FALSE(SubscribeManager::IsSubscribed(101, 0x80, "600000"));

  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(sent_[0].msg_type, 5);
  EXPECT_EQ(sent_[1].msg_type, 6);
  for (const Sent& s : sent_) {
    EXPECT_EQ(uint64_t{s.req.flag}, 0x80u);
    EXPECT_EQ(s.req.market, 101);
    EXPECT_EQ(Code16(s.req.security_code), "600000");
  }

  const auto saved = SubscribeManager::GetPreSubscribeItems();
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].msg_type, 5);
  EXPECT_EQ(saved[1].msg_type, 6);
  for (const PreSubscribeItem& s : saved) {
    EXPECT_EQ(s.market, 101);
    EXPECT_EQ(s.flag, 0x80u);
    EXPECT_EQ(Code16(s.security_code), "600000");
  }
}

// The table keys on the full 31-character code, so its 16-character prefix is not subscribed. The
// request and the saved entry carry only the first 16 bytes, and both are read with length 16
// because the field then holds no NUL.
TEST_F(SubscribeManagerTest, LongCodeRecordedWholeButSentAndSavedAsSixteenBytes) {
  InstallRecorders();
  const std::string code = "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234";  // 31 characters
  const SubscribeItem item = Item(103, 0x2, code);
  ASSERT_EQ(SubscribeManager::Subscribe(&item, 1), 0);

  EXPECT_TRUE(SubscribeManager::IsSubscribed(103, 0x2, code));
  EXPECT_FALSE(SubscribeManager::IsSubscribed(103, 0x2, code.substr(0, 16)));
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(std::string(sent_[0].req.security_code, 16), code.substr(0, 16));
  const auto saved = SubscribeManager::GetPreSubscribeItems();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(std::string(saved[0].security_code, 16), code.substr(0, 16));
}

// With no callbacks nothing is sent or complained about, yet each item is still recorded and
// saved. The market 0, flag 0 item makes market 102 with type 0x40 count as subscribed. The later
// unsubscribe of 101/0x2/600000 turns that code into an exception and is saved third, with type 6.
TEST_F(SubscribeManagerTest, WithoutCallbacksItemsAreRecordedAndSavedForReplay) {
  const SubscribeItem items[] = {Item(0, 0, ""), Item(101, 0x2, "600000")};
  EXPECT_EQ(SubscribeManager::Subscribe(items, 2), 0);
  EXPECT_EQ(SubscribeManager::UnSubscribe(&items[1], 1), 0);
  EXPECT_TRUE(SubscribeManager::IsSubscribed(102, 0x40, "000001"));
  EXPECT_FALSE(SubscribeManager::IsSubscribed(101, 0x2, "600000"));
  const auto saved = SubscribeManager::GetPreSubscribeItems();
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_EQ(saved[0].msg_type, 5);
  EXPECT_EQ(saved[0].market, 0);
  EXPECT_EQ(saved[1].msg_type, 5);
  EXPECT_EQ(saved[2].msg_type, 6);
  EXPECT_TRUE(Complaints().empty());
}

// The subscribe callback parks in Gate, so ClearCallbacks on another thread must block until it
// returns; the 50 ms sleep gives the clearer time to finish if it did not wait. Afterwards both
// calls find no callbacks, so calls stays at 1, yet all three items are saved.
TEST_F(SubscribeManagerTest, ClearCallbacksWaitsForRunningSendAndStopsLaterCalls) {
  channels_test::Gate gate;
  std::atomic<int> calls{0};
  SubscribeManager::SetSubscribeCb([&](const WJPSubscriptionReq*) {
    ++calls;
    gate.EnterAndWait();
    return true;
  });
  SubscribeManager::SetUnSubscribeCb([&](const WJPSubscriptionReq*) {
    ++calls;
    return true;
  });

  const SubscribeItem item = Item(101, 0x2, "600000");
  // An EXPECT failing inside this thread still reports to the running test; join below keeps item
  // and gate alive until it ends.
  std::thread request([&] { EXPECT_EQ(SubscribeManager::Subscribe(&item, 1), 0); });
  ASSERT_TRUE(gate.WaitEntered());
  std::atomic<bool> cleared{false};
  std::thread clearer([&] {
    SubscribeManager::ClearCallbacks();
    cleared = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(cleared.load());  // still inside the old callback
  gate.Open();
  request.join();
  clearer.join();
  EXPECT_TRUE(cleared.load());

  EXPECT_EQ(SubscribeManager::Subscribe(&item, 1), 0);
  EXPECT_EQ(SubscribeManager::UnSubscribe(&item, 1), 0);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(SubscribeManager::GetPreSubscribeItems().size(), 3u);
}

// log_ is cleared after the subscribe so that only Release's own lines are counted; each later
// phase clears it again for the same reason.
TEST_F(SubscribeManagerTest, ReleaseEmptiesListAndTableButKeepsCallbacks) {
  InstallRecorders();
  const SubscribeItem item = Item(101, 0x2, "600000");
  ASSERT_EQ(SubscribeManager::Subscribe(&item, 1), 0);
  log_.Clear();

  SubscribeManager::Release();
  EXPECT_TRUE(SubscribeManager::GetPreSubscribeItems().empty());
  EXPECT_FALSE(SubscribeManager::IsSubscribed(101, 0x2, "600000"));
  auto lines = log_.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].code, 245729u);
  EXPECT_EQ(lines[0].text, "Begin to release subscribe manager");
  EXPECT_EQ(lines[1].code, 245730u);
  EXPECT_EQ(lines[1].text, "Success to release subscribe manager");

  // Without a table a request is still sent and saved, and a second Release
  // finds nothing to release: it logs its first line only and keeps the list.
  ASSERT_EQ(SubscribeManager::Subscribe(&item, 1), 0);
  EXPECT_EQ(sent_.size(), 2u);
  log_.Clear();
  SubscribeManager::Release();
  lines = log_.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].code, 245729u);
  EXPECT_EQ(SubscribeManager::GetPreSubscribeItems().size(), 1u);

  // A new Init starts an empty table; the saved list is not touched by it.
  log_.Clear();
  ASSERT_TRUE(SubscribeManager::Init());
  lines = log_.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].code, 245722u);
  EXPECT_EQ(lines[0].title, "Check SubscribeManager");
  EXPECT_EQ(lines[0].text, "Begin to init subscribe manager");
  EXPECT_EQ(lines[0].function, "Init");
  EXPECT_EQ(lines[1].code, 245724u);
  EXPECT_EQ(lines[1].text, "Success to init subscribe manager");
  EXPECT_FALSE(SubscribeManager::IsSubscribed(101, 0x2, "600000"));
  EXPECT_EQ(SubscribeManager::GetPreSubscribeItems().size(), 1u);
}

// Two writers append 300 items each while a reader copies the list in a loop. Each copy must be at
// least as long as the previous one, so the reader never sees the list shrink. The final list
// holds all 600 items, each market's codes in the order its thread made them.
TEST_F(SubscribeManagerTest, ReplayCopyIsSafeWhileRequestsAppend) {
  constexpr int kPerThread = 300;
  auto subscriber = [](uint8_t market) {
    for (int i = 0; i < kPerThread; ++i) {
      const SubscribeItem item = Item(market, 0x2, std::to_string(i));
      EXPECT_EQ(SubscribeManager::Subscribe(&item, 1), 0);
    }
  };
  std::atomic<bool> done{false};
  std::thread reader([&] {
    size_t last = 0;
    while (!done.load()) {
      const size_t size = SubscribeManager::GetPreSubscribeItems().size();
      EXPECT_GE(size, last);
      last = size;
    }
  });
  std::thread a(subscriber, 101);
  std::thread b(subscriber, 102);
  a.join();
  b.join();
  done = true;
  reader.join();

  // Each thread's items are saved in the order it made them.
  int next_101 = 0;
  int next_102 = 0;
  const auto saved = SubscribeManager::GetPreSubscribeItems();
  ASSERT_EQ(saved.size(), 2u * kPerThread);
  for (const PreSubscribeItem& s : saved) {
    // The entries of the two threads may interleave in any order, so the market picks which
    // counter an entry is checked against.
    int& next = s.market == 101 ? next_101 : next_102;
    EXPECT_EQ(Code16(s.security_code), std::to_string(next));
    ++next;
  }
}

}  // namespace
}  // namespace ozm::wjp
