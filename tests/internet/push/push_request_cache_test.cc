// The push link's request caches on their own: the subscription cache's
// pending table and total set, and the pending password change.
#include "internet/push/push_request_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace tevn = ::ozm::tevn;
using tevn::CacheSubscribe;
using tevn::OtherRequestCache;
using tevn::PushRequestCache;

// Zeroes the whole field before copying at most N bytes. Shorter text ends up NUL-padded, while
// text of N or more characters fills the field with no terminating NUL. For example, with N = 4,
// "abcdef" leaves "abcd" and no NUL, which the cases below use to check that full fields are kept
// byte for byte.
template <size_t N>
void Set(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N));
}

// Value-initialises the item, so every byte not set here is zero; most calls vary only the code
// and take market 101, flag 3 and category 2.
tevn::SubscribeItem Item(const std::string& code, uint8_t market = 101, uint64_t flag = 3,
                         uint8_t category = 2) {
  tevn::SubscribeItem item{};
  item.market_type = market;
  item.flag = flag;
  Set(item.security_code, code);
  item.category_type = category;
  return item;
}

// Reads the total set into an ordered std::map, so ids come back ascending and compare directly
// with sorted lists such as {5, 9, 11}.
std::vector<uint64_t> TotalIds(PushRequestCache& cache) {
  std::map<uint64_t, CacheSubscribe> total;
  cache.GetTotalSubscribe(total);
  std::vector<uint64_t> ids;
  for (const auto& [id, entry] : total) ids.push_back(id);
  return ids;
}

// Sees the pending table only by probing each candidate with GetSubscribeCfg, in candidate order;
// an id left out of the candidates is never seen, so they must cover every id the caller adds.
std::vector<uint64_t> PendingIds(PushRequestCache& cache, const std::vector<uint64_t>& candidates) {
  std::vector<uint64_t> ids;
  for (uint64_t id : candidates) {
    CacheSubscribe out;
    if (cache.GetSubscribeCfg(id, out)) ids.push_back(id);
  }
  return ids;
}

// The life of subscription requests: answers take them off the pending
// table, only the two refusals that end them for good off the total set, and
// the logon re-send registers the whole set as pending again.
TEST(PushRequestCacheTest, PendingTableAndTotalSetFollowAnswersAndTheLogonResend) {
  PushRequestCache cache;
  const std::vector<uint64_t> all = {5, 7, 9, 11};
  enum Op { kAddSub, kAddUnsub, kAddFactor, kAnswered, kRefusedForGood, kLogonResend, kRelease };
  struct Step {
    const char* what;
    Op op;
    uint64_t id;
    bool result;
    std::vector<uint64_t> pending;
    std::vector<uint64_t> total;
  } const steps[] = {
      {"subscribe", kAddSub, 5, true, {5}, {5}},
      {"factor", kAddFactor, 11, true, {5, 11}, {5, 11}},
      {"unsubscribe", kAddUnsub, 9, true, {5, 9, 11}, {5, 9, 11}},
      {"another", kAddSub, 7, true, {5, 7, 9, 11}, {5, 7, 9, 11}},
      {"5 answered", kAnswered, 5, true, {7, 9, 11}, {5, 7, 9, 11}},
      {"5 answered again", kAnswered, 5, false, {7, 9, 11}, {5, 7, 9, 11}},
      // Refused with another code: off the pending table only.
      {"9 refused", kAnswered, 9, true, {7, 11}, {5, 7, 9, 11}},
      // Refused with -82 or -100: off both.
      {"7 refused for good", kRefusedForGood, 7, true, {11}, {5, 9, 11}},
      {"7 refused again", kRefusedForGood, 7, false, {11}, {5, 9, 11}},
      {"logon", kLogonResend, 0, true, {5, 9, 11}, {5, 9, 11}},
      {"release", kRelease, 0, true, {}, {}},
  };
  // Steps run in order on one cache, so each expected state is what all earlier steps left behind.
  for (const Step& s : steps) {
    bool result = true;
    switch (s.op) {
      case kAddSub:
        result = cache.RequestAdd(s.id, Item("600000"), true);
        break;
      case kAddUnsub:
        result = cache.RequestAdd(s.id, Item("600000"), false);
        break;
      // The factor overload enters both the pending table and the total set under its own id, like
      // a plain item.
      case kAddFactor: {
        tevn::SubFactorItem item{};
        Set(item.factor_type, "A");
        Set(item.factor_sub_type, "x");
        Set(item.factor_name, "f1");
        result = cache.RequestAdd(s.id, item, true);
        break;
      }
      // RequestSub takes the id off the pending table only and reports false once it is gone, as
      // in "5 answered again".
      case kAnswered:
        result = cache.RequestSub(s.id);
        break;
      // The && short-circuits, so TotalRequestSub runs only when RequestSub found the id; the
      // repeated refusal of 7 returns false and leaves the total set alone.
      case kRefusedForGood:
        result = cache.RequestSub(s.id) && cache.TotalRequestSub(s.id);
        break;
      // The call stands before &&, so it still runs after an earlier failure. Id 7 left the total
      // set and does not come back, which leaves {5, 9, 11} in both.
      case kLogonResend: {
        std::map<uint64_t, CacheSubscribe> total;
        cache.GetTotalSubscribe(total);
        for (const auto& [id, entry] : total) result = cache.TimeoutRequestAdd(entry) && result;
        break;
      }
      case kRelease:
        cache.Release();
        break;
    }
    EXPECT_EQ(result, s.result) << s.what;
    EXPECT_EQ(PendingIds(cache, all), s.pending) << s.what;
    EXPECT_EQ(TotalIds(cache), s.total) << s.what;
  }
}

TEST(PushRequestCacheTest, EntriesKeepTheItemAsSent) {
  PushRequestCache cache;
  tevn::SubscribeItem item = Item("", 102, 14, 7);
  // Fills the code with 'C' and no NUL, so the stored copy must carry all 32 bytes rather than a
  // string cut at a terminator.
  std::memset(item.security_code, 'C', sizeof(item.security_code));  // full, no NUL
  ASSERT_TRUE(cache.RequestAdd(3, item, false));
  tevn::SubFactorItem factor{};
  Set(factor.factor_type, std::string(64, 'T'));  // full, no NUL
  Set(factor.factor_sub_type, "sub");
  Set(factor.factor_name, "name");
  ASSERT_TRUE(cache.RequestAdd(4, factor, true));

  std::map<uint64_t, CacheSubscribe> total;
  cache.GetTotalSubscribe(total);
  ASSERT_EQ(total.size(), 2u);
  for (const auto& [id, entry] : total) {
    CacheSubscribe pending;
    ASSERT_TRUE(cache.GetSubscribeCfg(id, pending));
    EXPECT_EQ(std::memcmp(&pending, &entry, sizeof(entry)), 0) << id;
  }
  const CacheSubscribe& sub = total.at(3);
  EXPECT_FALSE(sub.subscribe);
  EXPECT_FALSE(sub.factor);
  EXPECT_EQ(uint64_t{sub.request_id}, 3u);
  tevn::SubscribeItem kept{};
  // CacheSubscribe::item is a byte buffer that can hold either item kind; the SubscribeItem is
  // copied out of its start before its fields are read, and the bytes past it stay zero.
  std::memcpy(&kept, sub.item, sizeof(kept));
  EXPECT_EQ(kept.market_type, 102);
  EXPECT_EQ(uint64_t{kept.flag}, 14u);
  EXPECT_EQ(std::string(kept.security_code, sizeof(kept.security_code)), std::string(32, 'C'));
  EXPECT_EQ(kept.category_type, 7);
  EXPECT_EQ(std::string(sub.item + sizeof(kept), sizeof(sub.item) - sizeof(kept)),
            std::string(sizeof(sub.item) - sizeof(kept), '\0'));

  const CacheSubscribe& fac = total.at(4);
  EXPECT_TRUE(fac.subscribe);
  EXPECT_TRUE(fac.factor);
  tevn::SubFactorItem kept_factor{};
  std::memcpy(&kept_factor, fac.item, sizeof(kept_factor));
  EXPECT_EQ(std::string(kept_factor.factor_type, 64), std::string(64, 'T'));
  EXPECT_STREQ(kept_factor.factor_sub_type, "sub");
  EXPECT_STREQ(kept_factor.factor_name, "name");

  // A default-made entry subscribes.
  EXPECT_TRUE(CacheSubscribe{}.subscribe);
}

// The subscription scan renews what it reports, so a silent request is sent
// again once per time-out; the password scan leaves its entry as it is.
TEST(PushRequestCacheTest, SubscriptionScanRenewsAndPasswordScanDoesNot) {
  PushRequestCache subscriptions;
  OtherRequestCache passwords;
  ASSERT_TRUE(subscriptions.RequestAdd(1, Item("600000"), true));
  ASSERT_TRUE(subscriptions.RequestAdd(2, Item("000001"), true));
  ASSERT_TRUE(passwords.AddReq(8, tevn::UpdatePassWordReq{}));
  // Taken after all three adds, so once 1100 ms have passed from here every entry is older than
  // the 1000 ms limit.
  const auto added = std::chrono::steady_clock::now();

  std::vector<uint64_t> ids;
  subscriptions.GetTimeoutRequestId(1000, ids);
  passwords.IsTimeout(1000, ids);
  EXPECT_TRUE(ids.empty());  // nothing is older than the time-out yet

  while (std::chrono::steady_clock::now() - added < 1100ms) std::this_thread::sleep_for(20ms);
  // Both subscriptions are now past the limit; the scan reports them in no set order, hence the
  // sort.
  subscriptions.GetTimeoutRequestId(1000, ids);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<uint64_t>{1, 2}));
  ids.clear();
  // The first report renewed the time of both entries, so a scan right after it with the same
  // limit reports neither.
  subscriptions.GetTimeoutRequestId(1000, ids);  // renewed a moment ago
  EXPECT_TRUE(ids.empty());
  for (int scan = 0; scan < 2; ++scan) {
    ids.clear();
    // The password scan leaves the entry's time alone, so id 8 is reported on every scan.
    passwords.IsTimeout(1000, ids);
    EXPECT_EQ(ids, std::vector<uint64_t>{8}) << scan;
  }
  // A request registered again after a logon starts a fresh time-out.
  CacheSubscribe entry;
  // Entry 2 was renewed by the earlier scan and entry 1 is registered again from its copy, so no
  // entry is 1000 ms old.
  ASSERT_TRUE(subscriptions.GetSubscribeCfg(1, entry));
  ASSERT_TRUE(subscriptions.RequestSub(1));
  ASSERT_TRUE(subscriptions.TimeoutRequestAdd(entry));
  ids.clear();
  subscriptions.GetTimeoutRequestId(1000, ids);
  EXPECT_TRUE(ids.empty());
}

TEST(OtherRequestCacheTest, OnePasswordChangeFromAddToRemoval) {
  OtherRequestCache cache;
  tevn::UpdatePassWordReq req{};
  Set(req.user_name, "user");
  Set(req.old_password, "old");
  std::memset(req.new_password, 'N', sizeof(req.new_password));  // full, no NUL

  struct Step {
    const char* what;
    bool empty;
    int32_t code;  // GetErrorCode(3)
  };
  auto check = [&](const Step& s) {
    EXPECT_EQ(cache.IsEmpty(), s.empty) << s.what;
    EXPECT_EQ(cache.GetErrorCode(3), s.code) << s.what;
  };
  check({"never added", true, -100});
  cache.Wait(3);    // absent: returns at once
  cache.Signal(3);  // absent: nothing
  cache.UpdateErrorCode(3, 5);
  check({"updated while absent", true, -100});
  EXPECT_TRUE(cache.AddReq(3, req));
  // Only one password change can be pending at a time: AddReq refuses a second request under the
  // same id, and AddReqIfEmpty refuses while any request is held, even under another id.
  EXPECT_FALSE(cache.AddReq(3, req));
  EXPECT_FALSE(cache.AddReqIfEmpty(4, req));
  check({"added", false, 0});

  tevn::OtherReq out;
  ASSERT_TRUE(cache.GetRequest(3, out));
  // GetRequest copies out the stored request with its id; resend_hold starts at 0, and the new
  // password keeps all 64 bytes without a NUL.
  EXPECT_EQ(int32_t{out.resend_hold}, 0);
  EXPECT_EQ(uint64_t{out.request_id}, 3u);
  EXPECT_STREQ(out.req.user_name, "user");
  EXPECT_STREQ(out.req.old_password, "old");
  EXPECT_EQ(std::string(out.req.new_password, 64), std::string(64, 'N'));
  std::unordered_map<uint64_t, tevn::OtherReq> all;
  cache.GetTotalRequest(all);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(uint64_t{all.at(3).request_id}, 3u);

  // The answer arrives before the requester waits: the signal is kept.
  cache.UpdateErrorCode(3, -81);
  cache.Signal(3);
  cache.Signal(3);  // counts once
  // The signal stored before the wait lets Wait return at once.
  cache.Wait(3);
  check({"answered", false, -81});
  // SubReq reports true even for an id already removed.
  EXPECT_TRUE(cache.SubReq(3));
  EXPECT_TRUE(cache.SubReq(3));
  check({"removed", true, -100});
  EXPECT_FALSE(cache.GetRequest(3, out));
}

TEST(OtherRequestCacheTest, ReleaseWakesTheWaiterWhoThenReadsMinus100) {
  OtherRequestCache cache;
  ASSERT_TRUE(cache.AddReqIfEmpty(6, tevn::UpdatePassWordReq{}));
  std::promise<void> waiting;
  // The promise shows only that the thread has started, not that it is inside Wait. If Release
  // comes first, Wait finds no entry and returns at once, so either order ends with -100.
  auto waiter = std::async(std::launch::async, [&] {
    waiting.set_value();
    cache.Wait(6);
    return cache.GetErrorCode(6);
  });
  waiting.get_future().wait();
  EXPECT_TRUE(cache.Release());
  // The 30 s bound turns a waiter left asleep into a failure instead of a hang.
  ASSERT_EQ(waiter.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(waiter.get(), -100);
  EXPECT_TRUE(cache.IsEmpty());
}

}  // namespace
