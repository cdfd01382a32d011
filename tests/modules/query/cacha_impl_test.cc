/*
 * Exercises the CachaImpl singleton, which keeps one record per request id. Each request kind is
 * cached under an id, then read back through the type lookup, the spi, handle and task-id getters
 * and the kind's rebuild getter, and finally deleted. Later tests cover requests of the wrong kind
 * being refused with their warning codes, retry and timeout marks, how MarkAnswer sorts a
 * request's frames, TakeAll draining every table, the emptiness check and third-info parameters.
 * Every test goes through the same instance, so each one uses its own id range, and several call
 * ClearCache first so that earlier entries don't count.
 */
#include "modules/query/cacha_impl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "coloc/core/log_capture.h"

namespace {

using namespace ozm::modules::query;

// Every test reaches the same instance through this accessor, so anything a test leaves behind is
// seen by the tests after it.
CachaImpl* Cache() { return CachaImpl::GetInstance(); }

// A copy of a packed field, so no reference binds to it.
template <typename T>
T V(T value) {
  // Wrapped around struct members passed to EXPECT_EQ, which takes its arguments by const
  // reference.
  return value;
}

// Reads a fixed char array up to its first NUL or up to its full length N. A code that fills the
// whole array with no terminator therefore still compares, and "600000" copied without its NUL
// into a zeroed array gives "600000".
template <size_t N>
std::string Field(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// Copies six bytes with no terminator; the value-initialised struct keeps the rest of
// security_code zero. Only market and future_arg change between callers. Date, times and task id
// 4242 are fixed so the rebuild checks can compare them.
ReqDefault Default(uint8_t market, uint16_t level) {
  ReqDefault req{};
  std::memcpy(req.security_code, "600000", 6);
  req.market = market;
  req.future_arg = level;
  req.date = 20240102;
  req.begin_time = 93000000;
  req.end_time = 150000000;
  req.task_id = 4242;
  return req;
}

// One row per kind: how it is cached, and what the lookups and the rebuild
// must give back.
struct KindCase {
  const char* name;
  uint16_t type;
  // Stores the kind's request under the given id with the handle and spi the loop passes in; the
  // factor row swaps in a handle of its own.
  std::function<void(uint64_t id, const QueryDataFunction&, const void* spi)> cache;
  // Whether GetSpi returns the spi given at caching time; the loop does not read it for type
  // 10205.
  bool keeps_spi;
  // Compared with GetHandle except for 10206 and 10210, whose GetHandle calls are not made here.
  bool keeps_handle;
  bool has_task_id;
  // Rebuilds the request from the cache and compares it with what was cached; an empty check means
  // the kind has no rebuild getter tested here.
  std::function<void(uint64_t id)> check_rebuild;
};

// Each row is cached under a fresh id starting at 7000001. The loop then checks, in order, the
// reported type, the spi, the handle, the task id and the row's own rebuild. Last it checks that
// DelReqById succeeds once and that the id is gone afterwards.
TEST(CachaImplTest, EveryKindIsCachedLookedUpRebuiltAndRemoved) {
  ReqQueryCodeDefualt code{};
  std::memcpy(code.security_code, "600000.sh", 9);
  code.task_id = 4242;
  ReqKline kline{};
  std::memcpy(kline.security_code, "000001", 6);
  kline.market = 102;
  kline.cq_flag = 2;
  kline.cq_date = 20230101;
  kline.qj_flag = 9;
  kline.cyc_type = 2;
  kline.cyc_param = 5;
  kline.auto_complete = 1;
  kline.begin_date = 20240101;
  kline.end_date = 20240105;
  kline.begin_time = 93000000;
  kline.end_time = 150000000;
  kline.task_id = 4242;
  ReqQueryFactor factor{};
  std::memcpy(factor.factor_type, "t", 1);
  std::memcpy(factor.factor_sub_type, "s", 1);
  std::memcpy(factor.factor_name, "n", 1);
  factor.begin_date = 1;
  factor.end_date = 2;
  factor.begin_time = 3;
  factor.end_time = 4;
  factor.task_id = 4242;

  const KindCase cases[] = {
      {"union", 108,
       [&](uint64_t id, auto h, auto s) { Cache()->CacheQueryReq(Default(101, 7), 108, id, h, s); },
       true, true, true,
       [](uint64_t id) {
         const ReqDefault back = Cache()->GetConvReq(108, id);
         EXPECT_EQ(Field(back.security_code), "600000");
         EXPECT_EQ(V(back.market), 101);
         EXPECT_EQ(V(back.future_arg), 0);  // a union request has none
         EXPECT_EQ(V(back.date), 20240102);
         EXPECT_EQ(V(back.begin_time), 93000000);
         EXPECT_EQ(V(back.end_time), 150000000);
         // Although 4242 was cached, the rebuilt union request carries task id 0; the loop still
         // reads 4242 through GetTaskID because has_task_id is set.
         EXPECT_EQ(V(back.task_id), 0u);
       }},
      {"future tick", 10205,
       [&](uint64_t id, auto h, auto s) { Cache()->CacheQueryReq(Default(4, 2), 10205, id, h, s); },
       false, true, true,
       [](uint64_t id) {
         const ReqDefault back = Cache()->GetConvReq(10205, id);
         EXPECT_EQ(Field(back.security_code), "600000");
         EXPECT_EQ(V(back.market), 4);
         EXPECT_EQ(V(back.future_arg), 2);
       }},
      {"kline", 10009,
       [&](uint64_t id, auto h, auto s) { Cache()->CacheQueryReq(kline, 10009, id, h, s); }, true,
       true, true,
       [&](uint64_t id) {
         ReqKline back = Cache()->GetConvReqKline(id);
         EXPECT_EQ(Field(back.security_code), "000001");
         // GetConvReqKline is not relied on for task_id, so it is copied over before the byte
         // compare; every other byte of the struct must equal the cached kline.
         back.task_id = kline.task_id;
         EXPECT_EQ(std::memcmp(&back, &kline, sizeof(kline)), 0);
         uint8_t auto_complete = 0;
         uint16_t time_in_ms = 0;
         // With the cached begin_time of 93000000, time_in_ms comes back as 1. The decoder tests
         // decode 930 in the minute form and 93000000 in the millisecond form.
         Cache()->GetKlneInfo(id, auto_complete, time_in_ms);
         EXPECT_EQ(auto_complete, 1);
         EXPECT_EQ(time_in_ms, 1);
       }},
      {"code table", 10200,
       [&](uint64_t id, auto h, auto s) { Cache()->CacheQueryReq(&code, 10200, id, h, s); }, true,
       true, true, [](uint64_t) {}},
      {"stock info", 10203,
       [&](uint64_t id, auto h, auto s) { Cache()->CacheQueryReq(&code, 10203, id, h, s); }, true,
       true, true, [](uint64_t id) { EXPECT_EQ(Cache()->GetConvCode(10203, id), "600000.sh"); }},
      {"ex factor", 10204,
       [&](uint64_t id, auto h, auto s) { Cache()->CacheQueryReq(&code, 10204, id, h, s); }, true,
       true, true, [](uint64_t id) { EXPECT_EQ(Cache()->GetConvCode(10204, id), "600000.sh"); }},
      {"factor", 10206,
       [&](uint64_t id, auto, auto s) {
         // Cached as 10206 whatever type the caller passes.
         Cache()->CacheQueryReq(
             &factor, 100, id, [](std::vector<std::string>&) {}, s);
       },
       true, false, true,
       [&](uint64_t id) {
         const ReqQueryFactor back = Cache()->GetConvFactor(id);
         EXPECT_EQ(Field(back.factor_type), "t");
         EXPECT_EQ(Field(back.factor_sub_type), "s");
         EXPECT_EQ(Field(back.factor_name), "n");
         // The four values 1, 2, 3 and 4 add up to 10, which checks that all four fields were
         // copied with one comparison.
         EXPECT_EQ(V(back.begin_date + back.end_date + back.begin_time + back.end_time), 10u);
         EXPECT_TRUE(static_cast<bool>(Cache()->GetFHandle(id)));
       }},
      {"third info", 10210,
       [&](uint64_t id, auto h, auto s) {
         // Aggregate order is third_task_id then task_id, as the checks below read them back (-77
         // and 4242).
         Cache()->CacheQueryReq(ReqQueryThirdInfoDefualt{-77, 4242}, 10210, id, h, s);
       },
       true, false, false,
       [](uint64_t id) {
         const ReqQueryThirdInfoDefualt back = Cache()->GetReqThirdInfo(id);
         EXPECT_EQ(V(back.third_task_id), -77);
         EXPECT_EQ(V(back.task_id), 4242u);
       }},
  };

  // Only this object's address is used, as the spi token compared with GetSpi.
  const int spi_object = 0;
  uint64_t id = 7000000;
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own id, so a row that fails before its delete cannot leave a record that a
    // later row would read.
    ++id;
    c.cache(
        id, [](void*, uint32_t, uint16_t) {}, &spi_object);
    uint16_t type = 0;
    ASSERT_TRUE(Cache()->GetCachedType(id, type));
    EXPECT_EQ(type, c.type);
    // GetSpi on type 10205 returns null and logs warning 40203 (see the next test), so that type
    // is not asked here.
    if (c.type != 10205) {
      EXPECT_EQ(Cache()->GetSpi(c.type, id), c.keeps_spi ? &spi_object : nullptr);
    }
    // GetHandle with type 10206 logs 40204; the factor kind's handle is checked through GetFHandle
    // in its rebuild instead.
    if (c.type != 10206 && c.type != 10210) {
      EXPECT_EQ(static_cast<bool>(Cache()->GetHandle(id, c.type)), c.keeps_handle);
    }
    if (c.has_task_id) {
      EXPECT_EQ(Cache()->GetTaskID(c.type, id), 4242u);
    }
    c.check_rebuild(id);

    // Deletion reports true only while the record exists. The second call on the same id must
    // return false, and the spi lookup afterwards must find nothing.
    EXPECT_TRUE(Cache()->DelReqById(id, c.type));
    EXPECT_FALSE(Cache()->GetCachedType(id, type));
    EXPECT_FALSE(Cache()->DelReqById(id, c.type));
    if (c.type != 10205) {
      EXPECT_EQ(Cache()->GetSpi(c.type, id), nullptr);
    }
  }
}

// Each misuse must return a neutral value and log exactly one warning with its own code; the
// capture collects the log lines so that WithCode can count them.
TEST(CachaImplTest, WrongKindsAreRefusedWithTheirWarnings) {
  coloc_test::ScopedLogCapture log;
  const uint64_t id = 7100001;
  // Types 10005 and 10009 both fall in the 10000–10013 K-line range the decoder tests use, so a
  // ReqDefault given with either is refused. Both calls log 40200, for a count of 2.
  Cache()->CacheQueryReq(Default(101, 0), 10005, id, {}, nullptr);
  // A K-line type with a request of another kind is not read as a K-line.
  Cache()->CacheQueryReq(Default(101, 0), 10009, id, {}, nullptr);
  EXPECT_EQ(log.WithCode(40200).size(), 2u);
  uint16_t type = 0;
  EXPECT_FALSE(Cache()->GetCachedType(id, type));

  ReqQueryCodeDefualt code{};
  // A code request under type 10205 is dropped without a log line, so no warning code is counted
  // for it.
  Cache()->CacheQueryReq(&code, 10205, id, {}, nullptr);  // silently nothing
  EXPECT_FALSE(Cache()->GetCachedType(id, type));

  // Cached correctly this time, so every later call finds the id but asks with a type that does
  // not fit it.
  Cache()->CacheQueryReq(Default(101, 0), 10205, id, {}, nullptr);
  EXPECT_EQ(Cache()->GetSpi(10205, id), nullptr);
  EXPECT_EQ(log.WithCode(40203).size(), 1u);
  EXPECT_FALSE(static_cast<bool>(Cache()->GetHandle(id, 10206)));
  EXPECT_EQ(log.WithCode(40204).size(), 1u);
  EXPECT_EQ(Cache()->GetTaskID(10210, id), 0u);
  EXPECT_EQ(log.WithCode(40202).size(), 1u);
  EXPECT_EQ(Cache()->GetConvCode(100, id), "");
  EXPECT_EQ(log.WithCode(40201).size(), 1u);
  // Type 0 does not match the cached 10205, so the delete fails with 40220; the same id then
  // deletes with its real type.
  EXPECT_FALSE(Cache()->DelReqById(id, 0));
  EXPECT_EQ(log.WithCode(40220).size(), 1u);
  EXPECT_TRUE(Cache()->DelReqById(id, 10205));
}

// The mark calls take a known id and an unknown one, 7299999, and neither may fail. A request
// counts as ready to clear only once its id is in the timeout table.
TEST(CachaImplTest, MarksSetTheirFieldsAndTimedOutRequestsAreReportedUntilCleared) {
  const uint64_t id = 7200001;
  const int64_t before = CachaImpl::NowNanos();
  Cache()->CacheQueryReq(Default(101, 0), 100, id, {}, nullptr);
  Cache()->UpdataReciverStatus(id);
  Cache()->UpDataRetryInfo2(id, true);
  Cache()->UpDataRetryInfo(id, false);
  Cache()->UpDataTimeOutRetryInfo(id);
  Cache()->UpdataReciverStatus(7299999);  // unknown ids are ignored

  EXPECT_FALSE(Cache()->IsReadyClear(id));
  // The fields are id, data_type and task_id, in the order TakeAll later reports them.
  Cache()->AddTimeOutItem(IdItem{id, 100, 4242});
  EXPECT_TRUE(Cache()->IsReadyClear(id));
  std::vector<int64_t> first;
  std::vector<int64_t> second;
  // Reporting does not consume the list: two calls in a row return the same task ids, 4242 among
  // them.
  Cache()->OntimeClearList(first);
  Cache()->OntimeClearList(second);
  EXPECT_NE(std::find(first.begin(), first.end(), 4242), first.end());
  EXPECT_EQ(first, second);
  uint16_t type = 0;
  // By now the cached request itself is gone, while its timeout entry lasts until ClearCache.
  EXPECT_FALSE(Cache()->GetCachedType(id, type));
  EXPECT_GT(CachaImpl::NowNanos(), before);
  Cache()->ClearCache();
  EXPECT_FALSE(Cache()->IsReadyClear(id));
}

// One answer per send reaches a decoder: the marks of a request's frames in
// the order they arrive (kResend: the supervision sends the request again).
TEST(CachaImplTest, OnlyTheFirstAnswerSinceTheLastSendIsMarked) {
  // 669 is sent to MarkAnswer as a frame type. kResend is never sent: it stands for a call to
  // UpDataRetryInfo(id, false), which starts a new send.
  constexpr uint16_t kRetry = 669;
  constexpr uint16_t kResend = 0;
  const struct {
    const char* name;
    std::vector<uint16_t> frames;
    std::vector<AnswerMark> marks;
  } cases[] = {
      {"answer twice", {100, 100}, {AnswerMark::kMarked, AnswerMark::kRepeated}},
      {"669 after the answer", {100, kRetry}, {AnswerMark::kMarked, AnswerMark::kRepeated}},
      {"answer during a 669 wait",
       {kRetry, 100, 100},
       {AnswerMark::kRetryLater, AnswerMark::kMarked, AnswerMark::kRepeated}},
      {"answer to the re-send after a 669",
       {kRetry, kResend, 100, 100},
       {AnswerMark::kRetryLater, AnswerMark::kMarked, AnswerMark::kRepeated}},
      {"other kind, then the answer", {108, 100}, {AnswerMark::kMismatch, AnswerMark::kMarked}},
  };
  uint64_t id = 7250001;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh id per row, cached as type 100, so a frame of type 108 does not match it and is
    // reported as kMismatch without using up the answer.
    Cache()->CacheQueryReq(Default(101, 0), 100, ++id, {}, nullptr);
    std::vector<AnswerMark> marks;
    for (uint16_t frame : c.frames) {
      if (frame == kResend) {
        Cache()->UpDataRetryInfo(id, false);
        continue;
      }
      marks.push_back(Cache()->MarkAnswer(id, frame));
    }
    EXPECT_EQ(marks, c.marks);
    // Frees the row's id; the mark state of one row must not carry into the next.
    Cache()->DelReqById(id, 100);
  }
  // The scan re-sends nothing for a request answered during its 669 wait.
  Cache()->CacheQueryReq(Default(101, 0), 100, ++id, {}, nullptr);
  // The request is answered during its 669 wait. Whatever ExecTimeOutTask's first two arguments
  // select, this id must not appear among the requests it lists for a retry.
  ASSERT_EQ(Cache()->MarkAnswer(id, kRetry), AnswerMark::kRetryLater);
  ASSERT_EQ(Cache()->MarkAnswer(id, 100), AnswerMark::kMarked);
  std::vector<IdItem> retry_list;
  std::vector<IdItem> timeout_list;
  Cache()->ExecTimeOutTask(10, -1, retry_list, timeout_list);
  for (const IdItem& item : retry_list) EXPECT_NE(item.id, id);
  Cache()->DelReqById(id, 100);
}

// Release takes every request of every kind, in the order they were sent,
// with what its status needs; nothing stays behind.
TEST(CachaImplTest, TakeAllEmptiesEveryCacheAndTheTimeOutTable) {
  // Cleared first so that only the entries made here are taken.
  Cache()->ClearCache();
  const int spi_tag = 0;
  const void* spi = &spi_tag;
  ReqQueryFactor factor{};
  std::memcpy(factor.factor_type, "F1", 2);
  factor.task_id = 31;
  // Cached in descending id order: 7260003, then 7260002, then 7260001. TakeAll returns them in
  // ascending id order (7260001, 7260002, 7260003).
  Cache()->CacheQueryReq(&factor, 10206, 7260003, {}, spi);
  Cache()->CacheQueryReq(ReqQueryThirdInfoDefualt{9, 32}, 10210, 7260002, {}, spi);
  Cache()->CacheQueryReq(Default(101, 0), 100, 7260001, {}, spi);
  // A timeout entry with no cached request behind it yields no FinalTimeOut, since ended holds
  // three entries, but it is still removed (IsReadyClear is false below).
  Cache()->AddTimeOutItem(IdItem{7260000, 100, 30});
  Cache()->SetThirdInfoParam(7260099, "function_id", "F9");
  std::vector<FinalTimeOut> ended;
  Cache()->TakeAll("gone", ended);
  ASSERT_EQ(ended.size(), 3u);
  EXPECT_EQ(ended[0].item.id, 7260001u);
  // The Default request's task id is 4242, and its code comes back as "600000.sh": the code
  // "600000" with market 101 gives the ".sh" suffix here.
  EXPECT_EQ(ended[0].item.task_id, 4242u);
  EXPECT_EQ(ended[0].security_code, "600000.sh");
  EXPECT_EQ(ended[1].item.task_id, 32u);
  EXPECT_EQ(V(ended[1].third_info.third_task_id), 9);
  EXPECT_EQ(ended[2].item.data_type, 10206);
  EXPECT_EQ(Field(ended[2].factor.factor_type), "F1");
  for (const FinalTimeOut& e : ended) {
    EXPECT_EQ(e.spi, spi);
    EXPECT_EQ(e.text, "gone");
  }
  EXPECT_TRUE(Cache()->CacheEmpty());
  uint16_t type = 0;
  EXPECT_FALSE(Cache()->GetCachedType(7260002, type));
  EXPECT_FALSE(Cache()->IsReadyClear(7260000));
  // TakeAll also drops the third-info parameters, so the task no longer has a function_id and the
  // check returns -89.
  EXPECT_EQ(Cache()->CheckThirdInfo(7260099), -89);
}

// A cached third-info request leaves CacheEmpty true, while a factor request makes it false until
// ClearCache.
TEST(CachaImplTest, EmptinessIgnoresThirdInfoRequests) {
  Cache()->ClearCache();
  EXPECT_TRUE(Cache()->CacheEmpty());
  Cache()->CacheQueryReq(ReqQueryThirdInfoDefualt{1, 2}, 10210, 7300001, {}, nullptr);
  EXPECT_TRUE(Cache()->CacheEmpty());
  ReqQueryFactor factor{};
  Cache()->CacheQueryReq(&factor, 10206, 7300002, {}, nullptr);
  EXPECT_FALSE(Cache()->CacheEmpty());
  Cache()->ClearCache();
  EXPECT_TRUE(Cache()->CacheEmpty());
}

TEST(CachaImplTest, ThirdInfoParametersNeedAFunctionId) {
  // Parameters are never removed: a fresh task each run.
  static int64_t next_task = 7400001;
  // The static counter gives a new task id each time the test runs within one process.
  const int64_t task = next_task++;
  std::map<std::string, std::string> out{{"keep", "me"}};
  // For an unknown task the call returns false and leaves the output map as it was, with its one
  // entry.
  EXPECT_FALSE(Cache()->GetThirdInfoMap(task, out));
  EXPECT_EQ(out.size(), 1u);
  EXPECT_EQ(Cache()->CheckThirdInfo(task), -89);
  // Setting a parameter returns 0. The check still gives -89 until a function_id key is present,
  // whatever else is stored.
  EXPECT_EQ(Cache()->SetThirdInfoParam(task, "a", "1"), 0);
  EXPECT_EQ(Cache()->CheckThirdInfo(task), -89);
  Cache()->SetThirdInfoParam(task, "function_id", "F9");
  // A second value for the same key replaces the first, so "a" ends up as "2".
  Cache()->SetThirdInfoParam(task, "a", "2");
  EXPECT_EQ(Cache()->CheckThirdInfo(task), 0);
  ASSERT_TRUE(Cache()->GetThirdInfoMap(task, out));
  // The map holds exactly the task's two keys: the earlier "keep" entry is gone, so the output is
  // replaced rather than merged.
  EXPECT_EQ(out, (std::map<std::string, std::string>{{"a", "2"}, {"function_id", "F9"}}));
}

}  // namespace
