/*
 * Tests FactorSubManager, whose static functions check each SubFactorItem, send it through the
 * installed subscribe or unsubscribe callback, and save it in a list for later replay. Each of the
 * three fields must be shorter than 64 characters and the item must fit the wildcard rule, with
 * lengths checked first. A rejected item logs one warning and returns -100; it also ends the
 * array, and earlier items stay sent and saved. Callbacks and the saved list are shared static
 * state, so every test clears both before and after it runs. ClearCallbacks waits for a send
 * already in progress, while Release empties the list but keeps the callbacks.
 */
#include "coloc/channels/factor_sub_manager.h"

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

using ozm::protocol::wjp::WJPFactorSubscriptionReq;

// Copies at most 64 bytes and adds no terminator. Item value-initialises the fields, so shorter
// text stays zero-terminated, while a 64-character text fills the field with no terminator, which
// is how the length checks are reached.
void Fill(char (&field)[64], const std::string& text) {
  std::memcpy(field, text.data(), std::min(text.size(), sizeof(field)));
}

SubFactorItem Item(const std::string& type, const std::string& sub_type, const std::string& name) {
  SubFactorItem item{};
  Fill(item.factor_type, type);
  Fill(item.factor_sub_type, sub_type);
  Fill(item.factor_name, name);
  return item;
}

// strnlen caps the read at 64, so a field with no terminator still converts.
std::string Text(const char (&field)[64]) { return std::string(field, strnlen(field, 64)); }

class FactorSubManagerTest : public testing::Test {
 protected:
  // Manager state is static, so callbacks and saved items from an earlier test would otherwise
  // leak into this one.
  void SetUp() override {
    FactorSubManager::ClearCallbacks();
    FactorSubManager::Release();
    log_.Clear();
  }
  void TearDown() override {
    FactorSubManager::ClearCallbacks();
    FactorSubManager::Release();
  }

  void InstallRecorders() {
    // The subscribe recorder answers true and the unsubscribe recorder false. Each stores a copy
    // of the request tagged 7 or 8, the same numbers the manager stores as msg_type for saved
    // subscribes and unsubscribes.
    FactorSubManager::SetSubscribeCb([this](const WJPFactorSubscriptionReq* req) {
      sent_.push_back({7, *req});
      return true;
    });
    FactorSubManager::SetUnSubscribeCb([this](const WJPFactorSubscriptionReq* req) {
      sent_.push_back({8, *req});
      return false;
    });
  }

  struct Sent {
    uint16_t msg_type;
    WJPFactorSubscriptionReq req;
  };
  std::vector<Sent> sent_;
  coloc_test::ScopedLogCapture log_;
};

// 63 characters is the longest accepted field and 64 the shortest rejected one.
const std::string k64(64, 'f');
const std::string k63(63, 'f');

struct CheckCase {
  const char* name;
  std::string type;
  std::string sub_type;
  std::string factor;
  uint32_t log_code;  // 0: accepted
  const char* title;
  std::string text;
};

// Keeps test names readable in ctest's listing.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

// An item is accepted when no field is "all", or when every field after the first "all" is also
// "all"; only the exact lowercase text counts. For example, "all", "x", "y" breaks the rule and
// logs 246176.
const CheckCase kCheckCases[] = {
    {"AllAllAll", "all", "all", "all", 0, "", ""},
    {"XxxAllAll", "x", "all", "all", 0, "", ""},
    {"XxxXxxAll", "x", "y", "all", 0, "", ""},
    {"XxxXxxXxx", "x", "y", "z", 0, "", ""},
    {"UpperCaseIsNotWildcard", "ALL", "x", "y", 0, "", ""},
    {"LongerTextIsNotWildcard", "allx", "y", "z", 0, "", ""},
    {"TextsOf63", k63, k63, k63, 0, "", ""},
    {"AllAllXxx", "all", "all", "x", 246178, "Check CheckSubFactorpermission",
     "The SubFactorItem does not support \"all all xxx\" form."},
    {"AllXxxAll", "all", "x", "all", 246179, "Check CheckSubFactorpermission",
     "The SubFactorItem does not support \"all xxx all\" form."},
    {"AllXxxXxx", "all", "x", "y", 246176, "Check CheckSubFactorpermission",
     "The SubFactorItem does not support \"all xxx xxx\" form."},
    {"XxxAllXxx", "x", "all", "y", 246177, "Check CheckSubFactorpermission",
     "The SubFactorItem does not support \"xxx all xxx\" form."},
    {"UpperCaseAllInMiddle", "x", "all", "ALL", 246177, "Check CheckSubFactorpermission",
     "The SubFactorItem does not support \"xxx all xxx\" form."},
    {"TypeOf64", k64, "y", "z", 246173, "Check FactorSubManager",
     "The factor_type length should be less than 64, the SubFactorItem is " + k64 + " y z"},
    {"SubTypeOf64", "x", k64, "z", 246174, "Check FactorSubManager",
     "The factor_sub_type length should be less than 64, the SubFactorItem is x " + k64 + " z"},
    {"NameOf64", "x", "y", k64, 246175, "Check FactorSubManager",
     "The factor_name length should be less than 64, the SubFactorItem is x y " + k64},
    // Lengths are checked before the wildcard rule, and in field order.
    {"LengthBeforeWildcard", "all", "all", k64, 246175, "Check FactorSubManager",
     "The factor_name length should be less than 64, the SubFactorItem is all all " + k64},
    {"TypeLengthFirst", k64, k64, "z", 246173, "Check FactorSubManager",
     "The factor_type length should be less than 64, the SubFactorItem is " + k64 + " " + k64 +
         " z"},
};

class FactorCheckTest : public FactorSubManagerTest,
                        public testing::WithParamInterface<CheckCase> {};

TEST_P(FactorCheckTest, AcceptsOrRejectsItemWithItsWarning) {
  const CheckCase& c = GetParam();
  InstallRecorders();
  const SubFactorItem item = Item(c.type, c.sub_type, c.factor);
  // A rejected item makes both calls return -100, and an accepted one 0.
  const int expected = c.log_code == 0 ? 0 : -100;
  // The same item goes through Subscribe and then UnSubscribe, with the log cleared before each,
  // so each call is checked to log at most its own single warning.
  for (bool subscribe : {true, false}) {
    SCOPED_TRACE(subscribe ? "Subscribe" : "UnSubscribe");
    log_.Clear();
    const int result =
        subscribe ? FactorSubManager::Subscribe(&item, 1) : FactorSubManager::UnSubscribe(&item, 1);
    EXPECT_EQ(result, expected);
    const auto lines = log_.lines();
    if (c.log_code == 0) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].level, wug::log::kWarn);
      EXPECT_EQ(lines[0].code, c.log_code);
      EXPECT_EQ(lines[0].module, "FactorSubManager");
      EXPECT_EQ(lines[0].title, c.title);
      EXPECT_EQ(lines[0].text, c.text);
    }
  }
  // An accepted item is sent and saved once per call, two times in all; a rejected one never
  // reaches the callbacks or the list.
  const size_t accepted = c.log_code == 0 ? 2 : 0;
  EXPECT_EQ(sent_.size(), accepted);
  EXPECT_EQ(FactorSubManager::GetPreSubFactorItems().size(), accepted);
}

// The fourth argument names each instance after its case, so case names must be unique and valid
// as identifiers.
INSTANTIATE_TEST_SUITE_P(Items, FactorCheckTest, testing::ValuesIn(kCheckCases),
                         [](const testing::TestParamInfo<CheckCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(FactorSubManagerTest, SendsAndSavesSubscribeAndUnsubscribeInOrder) {
  InstallRecorders();
  const SubFactorItem first = Item("style", "value", "pe");
  const SubFactorItem second = Item("style", "all", "all");
  ASSERT_EQ(FactorSubManager::Subscribe(&first, 1), 0);
  // The unsubscribe callback answers false; the item still counts.
  ASSERT_EQ(FactorSubManager::UnSubscribe(&first, 1), 0);
  ASSERT_EQ(FactorSubManager::Subscribe(&second, 1), 0);

  // Sends keep call order: the first subscribe, the unsubscribe, then the second subscribe.
  ASSERT_EQ(sent_.size(), 3u);
  EXPECT_EQ(sent_[0].msg_type, 7);
  EXPECT_EQ(sent_[1].msg_type, 8);
  EXPECT_EQ(Text(sent_[1].req.factor_type), "style");
  EXPECT_EQ(Text(sent_[1].req.factor_sub_type), "value");
  EXPECT_EQ(Text(sent_[1].req.factor_name), "pe");
  EXPECT_EQ(Text(sent_[2].req.factor_sub_type), "all");

  // The saved list mirrors the sends in the same order, with msg_type 7 for the subscribes and 8
  // for the unsubscribe.
  const auto saved = FactorSubManager::GetPreSubFactorItems();
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_EQ(saved[0].msg_type, 7);
  EXPECT_EQ(saved[1].msg_type, 8);
  EXPECT_EQ(saved[2].msg_type, 7);
  EXPECT_EQ(Text(saved[0].factor_type), "style");
  EXPECT_EQ(Text(saved[0].factor_sub_type), "value");
  EXPECT_EQ(Text(saved[0].factor_name), "pe");
  EXPECT_EQ(Text(saved[2].factor_name), "all");
}

TEST_F(FactorSubManagerTest, IllegalItemEndsArrayAndKeepsEarlierItems) {
  InstallRecorders();
  const SubFactorItem items[] = {Item("a", "b", "c"), Item("a", "b", "d"), Item("all", "all", "x"),
                                 Item("a", "b", "e")};
  // Items are handled in order: the first two pass, the third breaks the wildcard rule with
  // 246178, and the fourth is never looked at.
  EXPECT_EQ(FactorSubManager::Subscribe(items, 4), -100);
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(Text(sent_[1].req.factor_name), "d");
  const auto saved = FactorSubManager::GetPreSubFactorItems();
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(Text(saved[1].factor_name), "d");
  ASSERT_EQ(log_.lines().size(), 1u);
  EXPECT_EQ(log_.lines()[0].code, 246178u);
  // A count of 0 returns 0 and sends nothing.
  EXPECT_EQ(FactorSubManager::Subscribe(items, 0), 0);
  EXPECT_EQ(sent_.size(), 2u);
}

TEST_F(FactorSubManagerTest, ClearCallbacksWaitsForRunningSendAndStopsLaterCalls) {
  // The gate holds the subscribe callback open, so ClearCallbacks is called while a send is still
  // running.
  channels_test::Gate gate;
  std::atomic<int> calls{0};
  FactorSubManager::SetSubscribeCb([&](const WJPFactorSubscriptionReq*) {
    ++calls;
    gate.EnterAndWait();
    return true;
  });
  FactorSubManager::SetUnSubscribeCb([&](const WJPFactorSubscriptionReq*) {
    ++calls;
    return true;
  });

  const SubFactorItem item = Item("style", "value", "pe");
  std::thread request([&] { EXPECT_EQ(FactorSubManager::Subscribe(&item, 1), 0); });
  ASSERT_TRUE(gate.WaitEntered());
  std::atomic<bool> cleared{false};
  std::thread clearer([&] {
    FactorSubManager::ClearCallbacks();
    cleared = true;
  });
  // The 50 ms pause gives a ClearCallbacks that does not wait enough time to finish. It cannot
  // prove the wait happens, only catch its absence within that time.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(cleared.load());  // still inside the old callback
  gate.Open();
  request.join();
  clearer.join();

  // Without callbacks items are still saved for the next replay.
  EXPECT_EQ(FactorSubManager::Subscribe(&item, 1), 0);
  // With the callbacks cleared, both calls still return 0 and save their items but call nothing,
  // so calls stays at 1 from the first send. The list then holds the first subscribe, this
  // subscribe and this unsubscribe.
  EXPECT_EQ(FactorSubManager::UnSubscribe(&item, 1), 0);
  EXPECT_EQ(calls.load(), 1);
  const auto saved = FactorSubManager::GetPreSubFactorItems();
  ASSERT_EQ(saved.size(), 3u);
  EXPECT_EQ(saved[2].msg_type, 8);
}

TEST_F(FactorSubManagerTest, ReleaseEmptiesListKeepsCallbacksAndAlwaysLogsBothLines) {
  InstallRecorders();
  const SubFactorItem item = Item("style", "value", "pe");
  ASSERT_EQ(FactorSubManager::Subscribe(&item, 1), 0);
  // Release runs twice, the second time on an already empty list, and must log its begin and
  // success lines both times.
  for (int round = 0; round < 2; ++round) {
    log_.Clear();
    FactorSubManager::Release();
    EXPECT_TRUE(FactorSubManager::GetPreSubFactorItems().empty());
    const auto lines = log_.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].code, 246180u);
    EXPECT_EQ(lines[0].title, "Check FactorSubManager");
    EXPECT_EQ(lines[0].text, "Begin to release subscribe manager");
    EXPECT_EQ(lines[1].code, 246181u);
    EXPECT_EQ(lines[1].text, "Success to release subscribe manager");
  }
  // The recorders survive Release, so this subscribe is sent, making two sends in all.
  ASSERT_EQ(FactorSubManager::Subscribe(&item, 1), 0);
  EXPECT_EQ(sent_.size(), 2u);
}

}  // namespace
}  // namespace ozm::wjp
