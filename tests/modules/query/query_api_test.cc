/*
 * Tests the query module's static API against a simulated peer started by the fixture's Platform.
 * Each test starts the module with a service aimed at that peer, scripts the peer's answers, and
 * issues queries with recording callback objects. It then checks the frames the peer received, the
 * records and statuses delivered, the task ids reported as ended, and the log codes. SetUp resets
 * the shared QueryCounter to 100 and TearDown calls Release, so any callback object a query may
 * still use must outlive the test body. RecordingQuerySpi guards its vectors with a mutex and a
 * condition variable, so tests can block until the module's threads report ends or connection
 * statuses.
 */
#include "ozm/modules/query/query_api.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "coloc/core/log_capture.h"
#include "common/time_scale.h"
#include "modules/query/cacha_impl.h"
#include "modules/query/query_counter.h"
#include "modules/query/query_test_support.h"

namespace {

using namespace query_test;
using namespace ozm::modules::query;

// Records the ends of queries and the connection statuses.
class RecordingQuerySpi : public QuerySpi {
 public:
  // Appends in call order and wakes every waiter; tests compare the whole vector, so its order is
  // the order of the module's end calls.
  void OnResponseStatus(uint64_t task_id) override {
    std::lock_guard<std::mutex> lock(mu_);
    ended_.push_back(task_id);
    cv_.notify_all();
  }
  // Only the uint16_t that the status converts to is kept, since statuses_ holds uint16_t;
  // WaitStatus compares against those values.
  void OnSocketStatus(const SocketStatus& status) override {
    std::lock_guard<std::mutex> lock(mu_);
    statuses_.push_back(status);
    cv_.notify_all();
  }
  // Returns a copy taken under the lock, so callers can inspect it while callbacks keep arriving.
  std::vector<uint64_t> Ended() {
    std::lock_guard<std::mutex> lock(mu_);
    return ended_;
  }
  // The predicate is checked before the first wait, so an n that has already been reached returns
  // true at once; the result is false only when the timeout passes with fewer than n ends.
  bool WaitEnded(size_t n, Millis timeout = kWait) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return ended_.size() >= n; });
  }
  // Scans every status recorded so far, so a status that arrived before the call still counts.
  bool WaitStatus(uint16_t status, Millis timeout = kWait) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] {
      for (uint16_t s : statuses_) {
        if (s == status) return true;
      }
      return false;
    });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<uint64_t> ended_;
  std::vector<uint16_t> statuses_;
};

// Owned copy of a status, so the status can be freed inside the callback and checked after the
// query has ended.
struct StatusCopy {
  uint16_t data_type = 0;
  std::string security_code;
  int32_t error_code = 0;
  uint16_t msg_len = 0;
  std::string msg;
};

// Copies the fields and then frees the status, so the pointer must not be used afterwards.
// security_code is read for at most 38 bytes, which bounds an unterminated field. msg takes
// exactly msg_len bytes, for example 20 for "No query permission.".
StatusCopy Copy(RspQueryStatus* status) {
  StatusCopy copy;
  copy.data_type = status->data_type;
  copy.security_code.assign(status->security_code, strnlen(status->security_code, 38));
  copy.error_code = status->error_code;
  copy.msg_len = status->msg_len;
  copy.msg.assign(status->error_msg, status->msg_len);
  QueryApi::FreeMemory(status);
  return copy;
}

// One callback object for the tick kinds and K-lines: records rows and
// statuses.
class RecordingSpi : public ITickExecutionSpi {
 public:
  // assign replaces the rows with this delivery's count records instead of appending them.
  // deliveries shows whether more than one delivery came, for example 1 delivery holding 2 rows.
  // The block is freed after it is copied.
  void OnMDTickExecution(MDTickExecution* data, const uint32_t& count) override {
    std::lock_guard<std::mutex> lock(mu_);
    executions.assign(data, data + count);
    ++deliveries;
    QueryApi::FreeMemory(data);
  }
  // Locked because statuses arrive on module threads while the test may be reading.
  void OnStatus(RspQueryStatus* status) override {
    std::lock_guard<std::mutex> lock(mu_);
    statuses.push_back(Copy(status));
  }
  // Fields are public, and tests take mu_ before reading them.
  std::mutex mu_;
  std::vector<MDTickExecution> executions;
  int deliveries = 0;
  std::vector<StatusCopy> statuses;
};

class RecordingTickOrderSpi : public ITickOrderSpi {
 public:
  void OnStatus(RspQueryStatus* status) override {
    std::lock_guard<std::mutex> lock(mu_);
    statuses.push_back(Copy(status));
  }
  std::mutex mu_;
  std::vector<StatusCopy> statuses;
};

// Has no lock, unlike the two classes above; tests read statuses only after the call has returned
// or the query's end has been observed.
class RecordingSnapshotSpi : public ISnapshotSpi {
 public:
  void OnStatus(RspQueryStatus* status) override { statuses.push_back(Copy(status)); }
  std::vector<StatusCopy> statuses;
};

class RecordingKlineSpi : public IKlineSpi {
 public:
  void OnStatus(RspQueryStatus* status) override { statuses.push_back(Copy(status)); }
  std::vector<StatusCopy> statuses;
};

// The zeroed request leaves the rest of security_code as NULs. memcpy copies strlen bytes without
// the terminator, so the code relies on that padding and must fit the field.
ReqQueryDefault Query(const char* code, uint8_t market, int32_t date, int32_t begin, int32_t end,
                      uint64_t task_id) {
  ReqQueryDefault req{};
  std::memcpy(req.security_code, code, strlen(code));
  req.market = market;
  req.date = date;
  req.begin_time = begin;
  req.end_time = end;
  req.task_id = task_id;
  return req;
}

class QueryApiTest : public ::testing::Test {
 protected:
  // Each test starts with the counter reset to 100, which matches the 100 in-flight requests the
  // limit tests expect.
  void SetUp() override { QueryCounter::GetRef()->Reset(100); }
  // Release runs while every fixture member, including open_query_spis_ and the log capture, is
  // still alive, so the queries it ends can still reach their callback objects.
  void TearDown() override {
    QueryApi::Release();
    log_.reset();
  }
  // Each call replaces the capture, so it must be taken before the events the test looks for are
  // logged.
  coloc_test::ScopedLogCapture& Capture() {
    log_ = std::make_unique<coloc_test::ScopedLogCapture>();
    return *log_;
  }
  // Points the module at the local simulated peer on the Platform's port; tests copy the result
  // and change fields such as timeout_minutes.
  QueryService Service() {
    QueryService service;
    std::strcpy(service.ip, "127.0.0.1");
    service.port = platform_.port();
    service.service_name = "q1";
    service.username = "u1";
    service.password = "p1";
    service.user_channels = uint64_t{1} << 35;
    service.union_types = "15%16%9%";
    service.query_max_points = 1000;
    return service;
  }
  // An ASSERT failure inside this helper returns only from the helper, not from the calling test.
  void Start() { ASSERT_TRUE(QueryApi::Init(Service(), &status_spi_, 100)); }

  std::unique_ptr<coloc_test::ScopedLogCapture> log_;
  Platform platform_;
  RecordingQuerySpi status_spi_;
  // Callback objects of queries that may still be open when a test ends: they
  // outlive the Release in TearDown, which ends those queries.
  std::vector<std::unique_ptr<RecordingSpi>> open_query_spis_;
};

// Before Init, the query calls and SetThirdInfoParam return -98. FreeMemory(nullptr) and GetTaskID
// still work, and each id is larger than the one before. Init fails without a status interface,
// and it fails again while the module is already running.
TEST_F(QueryApiTest, EveryCallButTheLifecycleOnesNeedsInit) {
  RecordingSpi spi;
  const ReqQueryDefault query = Query("600000", 101, 20240105, 93000000, 150000000, 1);
  ReqDefault req{};
  ReqQueryCodeDefualt code{};
  EXPECT_EQ(QueryApi::QueryTickExecution(&spi, query), -98);
  EXPECT_EQ(QueryApi::QueryTickOrder(req, [](void*, uint32_t, uint16_t) {}), -98);
  EXPECT_EQ(QueryApi::QueryCodeTable(code, [](void*, uint32_t, uint16_t) {}), -98);
  EXPECT_EQ(QueryApi::SetThirdInfoParam(1, "function_id", "F"), -98);
  QueryApi::FreeMemory(nullptr);
  const uint64_t first = QueryApi::GetTaskID();
  EXPECT_GT(QueryApi::GetTaskID(), first);
  EXPECT_FALSE(QueryApi::Init(Service(), nullptr, 100));  // no status interface
  Start();
  EXPECT_FALSE(QueryApi::Init(Service(), &status_spi_, 100));
}

// One scripted answer with two identical comma-separated rows should end the task once and come
// back as two records in a single delivery.
TEST_F(QueryApiTest, TickExecutionsReachThePeerAndComeBackAsRecords) {
  Start();
  sim::QueryScript answer;
  answer.body =
      R"({"code":"0","body":{"code":"600000.sh","data":["11,5,93000123,1000,100,100000,7,9,B,F,011,42,x",)"
      R"("11,5,93000123,1000,100,100000,7,9,B,F,011,42,x"]}})";
  platform_.peer().QueueScript(answer);
  RecordingSpi spi;
  const uint64_t task = QueryApi::GetTaskID();
  ASSERT_EQ(
      QueryApi::QueryTickExecution(&spi, Query("600000", 101, 20240105, 93000000, 150000000, task)),
      0);
  ASSERT_TRUE(status_spi_.WaitEnded(1));
  EXPECT_EQ(status_spi_.Ended(), (std::vector<uint64_t>{task}));

  // The expected frame is a fixed header, the id the peer actually saw encoded by the helper over
  // 8 bytes, the code padded to 38 bytes with the market suffix, and a fixed tail; it is compared
  // byte for byte.
  const auto requests = platform_.peer().Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(Hex(requests[0].frame),
            Hex(std::string("\x01\x6c\x00", 3) + Le(requests[0].request_id, 8) + "\x32" + Zeros(3) +
                Text("600000.sh", 38) +
                std::string("\xe9\xd6\x34\x01\x40\x11\x8b\x05\x80\xd1\xf0\x08", 12)));
  // Reading without waiting is possible because the end was reported after the records were
  // delivered.
  std::lock_guard<std::mutex> lock(spi.mu_);
  EXPECT_EQ(spi.deliveries, 1);
  ASSERT_EQ(spi.executions.size(), 2u);
  // Traces the row: fields 1 to 12 land in appl_seq_num 11, channel_no 5, exec_time 93000123,
  // price 1000, volume 100, value 100000, bid 7, offer 9, side B, exec_type F, stream "011" and
  // biz_index 42. The code comes back as "600000" without the suffix, and market as 101.
  const MDTickExecution& r = spi.executions[0];
  EXPECT_EQ(int32_t{r.market_type}, 101);
  EXPECT_EQ(std::string(r.security_code, strnlen(r.security_code, 16)), "600000");
  EXPECT_EQ(int64_t{r.exec_time}, 93000123);
  EXPECT_EQ(int32_t{r.channel_no}, 5);
  EXPECT_EQ(int64_t{r.appl_seq_num}, 11);
  EXPECT_EQ(int64_t{r.exec_price}, 1000);
  EXPECT_EQ(int64_t{r.exec_volume}, 100);
  EXPECT_EQ(int64_t{r.value_trade}, 100000);
  EXPECT_EQ(int64_t{r.bid_appl_seq_num}, 7);
  EXPECT_EQ(int64_t{r.offer_appl_seq_num}, 9);
  EXPECT_EQ(r.side, 'B');
  EXPECT_EQ(r.exec_type, 'F');
  EXPECT_EQ(std::string(r.md_stream_id, strnlen(r.md_stream_id, 6)), "011");
  EXPECT_EQ(int64_t{r.biz_index}, 42);
  EXPECT_EQ(r.variety_category, 0);
  EXPECT_TRUE(spi.statuses.empty());
}

// A failure code from the peer gives the object form exactly one status, with error -94, the
// suffixed code and a 20-byte message.
TEST_F(QueryApiTest, FailureAnswerGivesOneStatusAndTheFunctionFormOnlyTheEnd) {
  Start();
  sim::QueryScript refused;
  refused.body = R"({"code":"301003"})";
  platform_.peer().SetDefaultScript(refused);
  RecordingTickOrderSpi spi;
  const uint64_t task = QueryApi::GetTaskID();
  ASSERT_EQ(
      QueryApi::QueryTickOrder(&spi, Query("600000", 101, 20240105, 93000000, 150000000, task)), 0);
  ASSERT_TRUE(status_spi_.WaitEnded(1));
  {
    std::lock_guard<std::mutex> lock(spi.mu_);
    ASSERT_EQ(spi.statuses.size(), 1u);
    EXPECT_EQ(spi.statuses[0].data_type, 10200);
    EXPECT_EQ(spi.statuses[0].security_code, "600000.sh");
    EXPECT_EQ(spi.statuses[0].error_code, -94);
    EXPECT_EQ(spi.statuses[0].msg, "No query permission.");
    EXPECT_EQ(spi.statuses[0].msg_len, 20);
  }
  EXPECT_EQ(status_spi_.Ended(), (std::vector<uint64_t>{task}));

  // The function form gets the same refusal, but its callback never runs; only the task's end is
  // reported.
  std::atomic<int> calls{0};
  ReqDefault req{};
  std::memcpy(req.security_code, "600000", 6);
  req.market = 101;
  req.date = 20240105;
  req.begin_time = 93000000;
  req.end_time = 150000000;
  req.task_id = QueryApi::GetTaskID();
  ASSERT_EQ(QueryApi::QueryTickOrder(req,
                                     [&](void* data, uint32_t, uint16_t) {
                                       ++calls;
                                       QueryApi::FreeMemory(data);
                                     }),
            0);
  ASSERT_TRUE(status_spi_.WaitEnded(2));
  EXPECT_EQ(calls.load(), 0);
}

// Every query here is refused inside the call with -96, and its status arrives before the call
// returns, so the objects are read without waiting.
TEST_F(QueryApiTest, RefusalsArriveBeforeTheCallReturnsAndSendNothing) {
  auto& log = Capture();
  Start();
  RecordingTickOrderSpi warmup;
  // A first query opens the session; its refusal needs the logon.
  ASSERT_EQ(
      QueryApi::QueryTickOrder(&warmup, Query("600000", 101, 20241305, 93000000, 150000000, 1)),
      -96);
  ASSERT_TRUE(status_spi_.WaitStatus(kLogon));

  RecordingSnapshotSpi snapshot;
  const uint64_t task = QueryApi::GetTaskID();
  EXPECT_EQ(
      QueryApi::QueryTick(&snapshot, Query("00700", 103, 20240105, 93000000, 150000000, task)),
      -96);
  // One status with -96 and a parameter-error message; the task is also reported as ended, and log
  // code 40350 is written.
  ASSERT_EQ(snapshot.statuses.size(), 1u);
  EXPECT_EQ(snapshot.statuses[0].error_code, -96);
  EXPECT_EQ(snapshot.statuses[0].msg, "Query request param is error");
  EXPECT_EQ(status_spi_.Ended().back(), task);
  EXPECT_FALSE(log.WithCode(40350).empty());

  // Differs from the kline accepted in later tests by cq_flag 3 and no task id. It is refused with
  // log code 40353.
  RecordingKlineSpi kline;
  ReqKline req{};
  std::memcpy(req.security_code, "600000", 6);
  req.market = 101;
  req.cyc_type = 2;
  req.cq_flag = 3;
  req.begin_date = 20240101;
  req.end_date = 20240105;
  req.begin_time = 930;
  req.end_time = 1500;
  EXPECT_EQ(QueryApi::QueryKline(&kline, req), -96);
  ASSERT_EQ(kline.statuses.size(), 1u);
  EXPECT_FALSE(log.WithCode(40353).empty());
  // A null callback object is refused with -96 as well.
  EXPECT_EQ(QueryApi::QueryTick(static_cast<const ISnapshotSpi*>(nullptr),
                                Query("600000", 101, 20240105, 93000000, 150000000, 2)),
            -96);
  // None of the refused queries produced a frame at the peer.
  EXPECT_TRUE(platform_.peer().Requests().empty());
}

// The peer never answers the logon. A time scale of 0.01 shortens the ten-second wait, and the
// query call itself returns -93 after giving one status and ending the task.
TEST_F(QueryApiTest, NoLogonAnswerWithinTenSecondsGivesMinus93) {
  ozm::common::ScopedTimeScale fast(0.01);
  sim::QueryLogonScript silent;
  silent.reply = sim::QueryLogonScript::Reply::kSilent;
  platform_.peer().SetLogonScript(silent);
  Start();
  RecordingSpi spi;
  const uint64_t task = QueryApi::GetTaskID();
  EXPECT_EQ(
      QueryApi::QueryTickExecution(&spi, Query("600000", 101, 20240105, 93000000, 150000000, task)),
      -93);
  std::lock_guard<std::mutex> lock(spi.mu_);
  ASSERT_EQ(spi.statuses.size(), 1u);
  EXPECT_EQ(spi.statuses[0].error_code, -93);
  EXPECT_EQ(spi.statuses[0].msg, "QTCP channel failed to logon successfully");
  EXPECT_EQ(status_spi_.Ended(), (std::vector<uint64_t>{task}));
}

// The silent peer frees no slot: of 101 queries, 100 go out and the 101st is held by the worker.
// open_query_spis_ keeps their callback objects alive past TearDown's Release.
TEST_F(QueryApiTest, WithTheLimitReachedTheWorkerHoldsTheNextRequestUntilAnAnswer) {
  Start();
  sim::QueryScript silent;
  silent.reply = sim::QueryScript::Reply::kSilent;
  platform_.peer().SetDefaultScript(silent);
  const ReqQueryDefault query = Query("600000", 101, 20240105, 93000000, 150000000, 1);
  std::vector<std::unique_ptr<RecordingSpi>>& spis = open_query_spis_;
  for (int i = 0; i < 101; ++i) {
    spis.push_back(std::make_unique<RecordingSpi>());
    ASSERT_EQ(QueryApi::QueryTickExecution(spis.back().get(), query), 0);
  }
  ASSERT_TRUE(platform_.peer().WaitForRequests(100, kWait));
  // The 101st waits for a slot: give one back by answering the first.
  const auto first = platform_.peer().Requests()[0];
  // An empty answer carrying the first request's id frees one slot, and then the held 101st
  // request goes out.
  platform_.peer().Latest()->Send(sim::QueryPeer::Frame(
      108, first.request_id, R"({"code":"0","body":{"code":"600000.sh","data":[]}})"));
  ASSERT_TRUE(platform_.peer().WaitForRequests(101, kWait));
  EXPECT_EQ(platform_.peer().Requests().size(), 101u);
  CachaImpl::GetInstance()->ClearCache();
}

// After one answered query the session idles. Log code 40404 marks the close, the peer sees the
// connection close, and the next query opens a second connection.
TEST_F(QueryApiTest, TheSessionClosesWhenIdleAndTheNextQueryOpensItAgain) {
  auto& log = Capture();
  Start();
  RecordingSpi spi;
  const ReqQueryDefault query = Query("600000", 101, 20240105, 93000000, 150000000, 1);
  ASSERT_EQ(QueryApi::QueryTickExecution(&spi, query), 0);
  ASSERT_TRUE(status_spi_.WaitEnded(1));
  {
    ozm::common::ScopedTimeScale fast(0.001);  // the 600 s idle limit becomes 600 ms
    ASSERT_TRUE(log.WaitFor(40404));
  }
  // Waited for after the scale has ended, so the reconnect in the next query runs at normal speed.
  ASSERT_TRUE(platform_.peer().Latest()->WaitClosed(kWait));
  ASSERT_EQ(QueryApi::QueryTickExecution(&spi, query), 0);
  ASSERT_TRUE(status_spi_.WaitEnded(2));
  EXPECT_EQ(platform_.peer().ConnectionCount(), 2u);
}

// A request answered with 669 goes out again, byte for byte under the same
// id, no sooner than 3 s later; the answer to the re-send is delivered once.
TEST_F(QueryApiTest, RetryLaterLeadsToOneIdenticalResendAfterThreeSeconds) {
  // The first script makes the peer answer "retry later" and the second answers with data. The end
  // is waited for for up to 10 s because the re-send comes at least 3 s after the first send.
  Start();
  sim::QueryScript retry;
  retry.reply = sim::QueryScript::Reply::kRetryLater;
  sim::QueryScript answer;
  answer.body =
      R"({"code":"0","body":{"code":"600000.sh","data":["11,5,93000123,1000,100,100000,7,9,B,F,011,42,x"]}})";
  platform_.peer().QueueScript(retry);
  platform_.peer().QueueScript(answer);
  RecordingSpi spi;
  ASSERT_EQ(
      QueryApi::QueryTickExecution(&spi, Query("600000", 101, 20240105, 93000000, 150000000, 5)),
      0);
  ASSERT_TRUE(status_spi_.WaitEnded(1, std::chrono::milliseconds(10000)));
  const auto requests = platform_.peer().Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(Hex(requests[1].frame), Hex(requests[0].frame));
  // The request's own timing is checked: the gap between the two arrivals must be at least 3000
  // ms.
  EXPECT_GE(requests[1].at - requests[0].at, std::chrono::milliseconds(3000));
  std::lock_guard<std::mutex> lock(spi.mu_);
  EXPECT_EQ(spi.deliveries, 1);
  EXPECT_TRUE(spi.statuses.empty());
}

// time-out 0 minutes works as 1 minute (scaled): the request goes out again
// after the first time-out and ends with -90 after the second; a late answer
// reaches nobody and later queries work.
TEST_F(QueryApiTest, UnansweredKlineIsSentAgainThenEndsWithMinus90) {
  // Worked numbers: timeout_minutes 0 is treated as 1 minute, and scale 0.005 turns 60 s into 300
  // ms, so the request is re-sent at about 300 ms and ends near 600 ms.
  auto& log = Capture();
  QueryService service = Service();
  service.timeout_minutes = 0;
  ASSERT_TRUE(QueryApi::Init(service, &status_spi_, 100));
  RecordingSpi warmup;  // a refused query opens the session
  ASSERT_EQ(
      QueryApi::QueryTickExecution(&warmup, Query("600000", 103, 20240105, 93000000, 150000000, 1)),
      -96);
  // The refused warmup with task 1 logs the session on, so the kline's timing does not include the
  // logon.
  ASSERT_TRUE(status_spi_.WaitStatus(kLogon));
  sim::QueryScript silent;
  silent.reply = sim::QueryScript::Reply::kSilent;
  platform_.peer().SetDefaultScript(silent);
  RecordingKlineSpi kline;
  ReqKline req{};
  std::memcpy(req.security_code, "600000", 6);
  req.market = 101;
  req.cyc_type = 2;
  req.begin_date = 20240101;
  req.end_date = 20240105;
  req.begin_time = 930;
  req.end_time = 1500;
  req.task_id = 4711;
  std::chrono::steady_clock::time_point called_at;
  {
    ozm::common::ScopedTimeScale fast(0.005);  // 60 s become 300 ms
    // The time-out runs from the request's sending, which its arrival at the
    // peer may follow late on a busy machine: the bound runs from the call.
    called_at = std::chrono::steady_clock::now();
    ASSERT_EQ(QueryApi::QueryKline(&kline, req), 0);
    // Log code 40216 accompanies the time-out; the kline's end makes two ends in total.
    ASSERT_TRUE(log.WaitFor(40216));
    ASSERT_TRUE(status_spi_.WaitEnded(2));
  }
  const auto requests = platform_.peer().Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(Hex(requests[1].frame), Hex(requests[0].frame));
  // The bound is 250 ms rather than 300 ms to leave a margin, and it is measured from the call.
  EXPECT_GE(requests[1].at - called_at, std::chrono::milliseconds(250));
  ASSERT_EQ(kline.statuses.size(), 1u);
  EXPECT_EQ(kline.statuses[0].error_code, -90);
  EXPECT_EQ(kline.statuses[0].msg, "Query kline request timeout.");
  EXPECT_EQ(kline.statuses[0].security_code, "600000.sh");
  EXPECT_EQ(kline.statuses[0].data_type, 10009);
  // The time-out also gives the in-flight slot back, so the counter returns to 0.
  EXPECT_EQ(status_spi_.Ended(), (std::vector<uint64_t>{1, 4711}));
  EXPECT_EQ(QueryCounter::GetRef()->in_flight(), 0u);

  // The late answer reaches nobody; a later query is answered.
  platform_.peer().Latest()->Send(sim::QueryPeer::Frame(
      10009, requests[0].request_id, R"({"code":"0","body":{"code":"600000.sh","data":[]}})"));
  sim::QueryScript answer;
  answer.body = R"({"code":"0","body":{"code":"600000.sh","data":[]}})";
  platform_.peer().SetDefaultScript(answer);
  RecordingSpi spi;
  ASSERT_EQ(
      QueryApi::QueryTickExecution(&spi, Query("600000", 101, 20240105, 93000000, 150000000, 4712)),
      0);
  ASSERT_TRUE(status_spi_.WaitEnded(3));
  EXPECT_EQ(status_spi_.Ended(), (std::vector<uint64_t>{1, 4711, 4712}));
  EXPECT_EQ(kline.statuses.size(), 1u);
}

// The peer answers only the re-send after the first time-out: the records
// arrive once and no time-out status follows.
TEST_F(QueryApiTest, AnAnswerToTheResendEndsTheQueryWithoutStatus) {
  // Same 300 ms scaled time-out as above, but the peer answers only its second send (after_sends
  // 2).
  QueryService service = Service();
  service.timeout_minutes = 0;
  ASSERT_TRUE(QueryApi::Init(service, &status_spi_, 100));
  RecordingSpi warmup;
  ASSERT_EQ(
      QueryApi::QueryTickExecution(&warmup, Query("600000", 103, 20240105, 93000000, 150000000, 1)),
      -96);
  sim::QueryScript second_send;
  second_send.after_sends = 2;
  second_send.body =
      R"({"code":"0","body":{"code":"600000.sh","data":["11,5,93000123,1000,100,100000,7,9,B,F,011,42,x"]}})";
  platform_.peer().QueueScript(second_send);
  RecordingSpi spi;
  {
    ozm::common::ScopedTimeScale fast(0.005);
    ASSERT_EQ(
        QueryApi::QueryTickExecution(&spi, Query("600000", 101, 20240105, 93000000, 150000000, 2)),
        0);
    // Ends 1 (warmup) and 2 are waited for; exactly two frames reach the peer, one delivery
    // arrives and no time-out status follows.
    ASSERT_TRUE(status_spi_.WaitEnded(2));
  }
  EXPECT_EQ(platform_.peer().Requests().size(), 2u);
  std::lock_guard<std::mutex> lock(spi.mu_);
  EXPECT_EQ(spi.deliveries, 1);
  EXPECT_TRUE(spi.statuses.empty());
  EXPECT_EQ(status_spi_.Ended(), (std::vector<uint64_t>{1, 2}));
}

// Time-outs by kind: a snapshot's status text names its kind; the function
// form and future ticks get no status, only the end of the task.
TEST_F(QueryApiTest, TimeOutStatusesByKind) {
  // Three kinds time out together: a snapshot in object form, a future tick and a tick order in
  // function form. Only the snapshot gets a status; the other two only end their tasks.
  auto& log = Capture();
  QueryService service = Service();
  service.timeout_minutes = 0;
  service.union_types = "15%16%9%21%";
  ASSERT_TRUE(QueryApi::Init(service, &status_spi_, 100));
  RecordingSpi warmup;
  ASSERT_EQ(
      QueryApi::QueryTickExecution(&warmup, Query("600000", 103, 20240105, 93000000, 150000000, 1)),
      -96);
  sim::QueryScript silent;
  silent.reply = sim::QueryScript::Reply::kSilent;
  platform_.peer().SetDefaultScript(silent);
  RecordingSnapshotSpi snapshot;
  std::atomic<int> data_calls{0};
  const auto count_data = [&](void* data, uint32_t, uint16_t) {
    ++data_calls;
    QueryApi::FreeMemory(data);
  };
  ReqDefault future{};
  std::memcpy(future.security_code, "IF2401", 6);
  future.market = 4;
  future.future_arg = 1;
  future.date = 20240105;
  future.begin_time = 93000000;
  future.end_time = 150000000;
  future.task_id = 3;
  ReqDefault tick = future;
  std::memcpy(tick.security_code, "600000", 6);
  tick.market = 101;
  tick.task_id = 4;
  {
    ozm::common::ScopedTimeScale fast(0.005);
    ASSERT_EQ(
        QueryApi::QueryTick(&snapshot, Query("600000", 101, 20240105, 93000000, 150000000, 2)), 0);
    ASSERT_EQ(QueryApi::QueryFutureTick(future, count_data), 0);
    ASSERT_EQ(QueryApi::QueryTickOrder(tick, count_data), 0);
    ASSERT_TRUE(status_spi_.WaitEnded(4));
  }
  ASSERT_EQ(snapshot.statuses.size(), 1u);
  EXPECT_EQ(snapshot.statuses[0].error_code, -90);
  EXPECT_EQ(snapshot.statuses[0].msg, "Query Snapshot request timeout.");
  EXPECT_EQ(data_calls.load(), 0);
  // The future time-out is logged once under code 40214. The text names the kind and the level,
  // and shows the code with ".cffex" for market 4.
  const auto future_lines = log.WithCode(40214);
  ASSERT_EQ(future_lines.size(), 1u);
  EXPECT_EQ(future_lines[0].text,
            "Query future request timeout, data_type is FutureTick, security_code is "
            "IF2401.cffex, level is 1");
  // Sorted because the order of ends across the kinds is not fixed.
  auto ended = status_spi_.Ended();
  std::sort(ended.begin(), ended.end());
  EXPECT_EQ(ended, (std::vector<uint64_t>{1, 2, 3, 4}));
}

// Release ends every open query once, sent (waiting for the silent peer) or
// still queued behind the in-flight limit, before it returns; the next
// session's supervision never reaches a request of the previous one, whose
// callback objects are gone by then.
TEST_F(QueryApiTest, ReleaseEndsEveryOpenQueryOnceAndTheNextSessionForgetsThem) {
  // 200 queries go to a silent peer. Every tenth one (i % 10 == 9, 20 in all) uses the function
  // form and gets a null entry in spis, so the loop below skips it.
  QueryService service = Service();
  service.timeout_minutes = 0;  // 1 minute, scaled below
  ASSERT_TRUE(QueryApi::Init(service, &status_spi_, 100));
  sim::QueryScript silent;
  silent.reply = sim::QueryScript::Reply::kSilent;
  platform_.peer().SetDefaultScript(silent);
  constexpr size_t kQueries = 200;
  std::vector<std::unique_ptr<RecordingSpi>> spis;
  std::vector<uint64_t> tasks;
  std::atomic<int> function_calls{0};
  for (size_t i = 0; i < kQueries; ++i) {
    const uint64_t task = QueryApi::GetTaskID();
    tasks.push_back(task);
    if (i % 10 == 9) {  // some in the function form: no status, only the end
      ReqDefault req{};
      std::memcpy(req.security_code, "600000", 6);
      req.market = 101;
      req.date = 20240105;
      req.begin_time = 93000000;
      req.end_time = 150000000;
      req.task_id = task;
      ASSERT_EQ(QueryApi::QueryTickOrder(req,
                                         [&](void* data, uint32_t, uint16_t) {
                                           ++function_calls;
                                           QueryApi::FreeMemory(data);
                                         }),
                0);
      spis.push_back(nullptr);
      continue;
    }
    spis.push_back(std::make_unique<RecordingSpi>());
    ASSERT_EQ(QueryApi::QueryTickExecution(
                  spis.back().get(), Query("600000", 101, 20240105, 93000000, 150000000, task)),
              0);
  }
  // 100 go out (the in-flight limit), 100 wait in the queue: the silent peer
  // gives no slot back.
  ASSERT_TRUE(platform_.peer().WaitForRequests(100, kWait));
  EXPECT_EQ(QueryCounter::GetRef()->in_flight(), 100u);
  // Release returns only after ending every task. Each of the 180 object-form queries gets one -99
  // status, the cache is empty and the counter is back to 0.
  QueryApi::Release();

  std::vector<uint64_t> ended = status_spi_.Ended();
  std::sort(ended.begin(), ended.end());
  std::vector<uint64_t> expected = tasks;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ended, expected);  // each once
  for (const auto& spi : spis) {
    if (!spi) continue;
    std::lock_guard<std::mutex> lock(spi->mu_);
    EXPECT_EQ(spi->deliveries, 0);
    ASSERT_EQ(spi->statuses.size(), 1u);
    EXPECT_EQ(spi->statuses[0].error_code, -99);
    EXPECT_EQ(spi->statuses[0].msg, "The program is exit or not init");
  }
  EXPECT_EQ(function_calls.load(), 0);
  EXPECT_TRUE(CachaImpl::GetInstance()->CacheEmpty());
  EXPECT_EQ(QueryCounter::GetRef()->in_flight(), 0u);
  // The callback objects are destroyed here, so any later touch of an old request by the new
  // session would use freed objects.
  spis.clear();

  // A new session, logged on by a refused query (at full length): its one
  // query times out (twice 300 ms) and ends alone.
  ASSERT_TRUE(QueryApi::Init(service, &status_spi_, 100));
  RecordingSpi warmup;
  const uint64_t warmup_task = QueryApi::GetTaskID();
  ASSERT_EQ(QueryApi::QueryTickExecution(
                &warmup, Query("600000", 103, 20240105, 93000000, 150000000, warmup_task)),
            -96);
  RecordingKlineSpi kline;
  ReqKline req{};
  std::memcpy(req.security_code, "600000", 6);
  req.market = 101;
  req.cyc_type = 2;
  req.begin_date = 20240101;
  req.end_date = 20240105;
  req.begin_time = 930;
  req.end_time = 1500;
  req.task_id = QueryApi::GetTaskID();
  {
    ozm::common::ScopedTimeScale fast(0.005);  // 60 s become 300 ms
    ASSERT_EQ(QueryApi::QueryKline(&kline, req), 0);
    // 202 ends: the 200 old tasks, the warmup and the kline. The sleep then gives any leftover
    // supervision time to act before counting.
    ASSERT_TRUE(status_spi_.WaitEnded(kQueries + 2));
    // Well past both time-outs of any request the supervision might hold.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  }
  ended = status_spi_.Ended();
  ASSERT_EQ(ended.size(), kQueries + 2);
  // Index 200 is the first end after the old tasks, which must be the warmup; the last end is the
  // kline.
  EXPECT_EQ(ended[kQueries], warmup_task);
  EXPECT_EQ(ended.back(), uint64_t{req.task_id});
  ASSERT_EQ(kline.statuses.size(), 1u);
  EXPECT_EQ(kline.statuses[0].error_code, -90);
  EXPECT_EQ(platform_.peer().Requests().size(), 100u + 2u);  // no old request sent again
}

// The -99 status comes on the thread of Release; Release or Init called
// from it are refused rather than waiting for themselves.
TEST_F(QueryApiTest, ReleaseAndInitFromAStatusOfReleaseAreRefused) {
  // Release delivers the -99 status on its own thread. Inside that callback, both Release and Init
  // must return at once instead of waiting for the Release that is running.
  auto& log = Capture();
  Start();
  sim::QueryScript silent;
  silent.reply = sim::QueryScript::Reply::kSilent;
  platform_.peer().SetDefaultScript(silent);
  struct ReenteringSpi : RecordingSpi {
    QueryService service;
    QuerySpi* status_spi = nullptr;
    bool init_result = true;
    void OnStatus(RspQueryStatus* status) override {
      QueryApi::Release();
      init_result = QueryApi::Init(service, status_spi, 100);
      RecordingSpi::OnStatus(status);
    }
  } spi;
  spi.service = Service();
  spi.status_spi = &status_spi_;
  ASSERT_EQ(
      QueryApi::QueryTickExecution(&spi, Query("600000", 101, 20240105, 93000000, 150000000, 7)),
      0);
  ASSERT_TRUE(platform_.peer().WaitForRequests(1, kWait));
  QueryApi::Release();
  ASSERT_EQ(spi.statuses.size(), 1u);
  EXPECT_EQ(spi.statuses[0].error_code, -99);
  EXPECT_FALSE(spi.init_result);
  // Log codes 40433 and 40432 record the two refused reentrant calls, and a later Start proves the
  // module was left stopped and can start again.
  EXPECT_FALSE(log.WithCode(40433).empty());
  EXPECT_FALSE(log.WithCode(40432).empty());
  Start();  // the module is stopped and can start again
}

// A peer that sends every answer twice: each query still gets its records
// once and ends once; the copies are dropped before any decoder and the
// in-flight count comes back to 0.
TEST_F(QueryApiTest, AnAnswerSentTwiceReachesTheApplicationOnce) {
  // 1000 queries are each answered twice; the 60 s wait covers the whole batch.
  auto& log = Capture();
  Start();
  sim::QueryScript twice;
  twice.body =
      R"({"code":"0","body":{"code":"600000.sh","data":["11,5,93000123,1000,100,100000,7,9,B,F,011,42,x"]}})";
  twice.copies = 2;
  platform_.peer().SetDefaultScript(twice);
  constexpr size_t kQueries = 1000;
  std::vector<std::unique_ptr<RecordingSpi>> spis;
  for (size_t i = 0; i < kQueries; ++i) {
    spis.push_back(std::make_unique<RecordingSpi>());
    ASSERT_EQ(
        QueryApi::QueryTickExecution(spis.back().get(), Query("600000", 101, 20240105, 93000000,
                                                              150000000, QueryApi::GetTaskID())),
        0);
  }
  ASSERT_TRUE(status_spi_.WaitEnded(kQueries, std::chrono::seconds(60)));
  // The copies of the last answers follow them on the wire; one more query
  // answered once comes back behind all of them.
  sim::QueryScript once = twice;
  once.copies = 1;
  platform_.peer().SetDefaultScript(once);
  RecordingSpi last;
  ASSERT_EQ(QueryApi::QueryTickExecution(
                &last, Query("600000", 101, 20240105, 93000000, 150000000, QueryApi::GetTaskID())),
            0);
  ASSERT_TRUE(status_spi_.WaitEnded(kQueries + 1));
  EXPECT_EQ(QueryCounter::GetRef()->in_flight(), 0u);
  // Release comes before the callback objects are checked, so no decoder can still write into
  // them.
  QueryApi::Release();  // every decoder has finished

  std::vector<uint64_t> ended = status_spi_.Ended();
  EXPECT_EQ(ended.size(), kQueries + 1);
  std::sort(ended.begin(), ended.end());
  // After sorting, adjacent_find finding no equal neighbours means no task ended twice.
  EXPECT_EQ(std::adjacent_find(ended.begin(), ended.end()), ended.end());
  for (const auto& spi : spis) {
    std::lock_guard<std::mutex> lock(spi->mu_);
    EXPECT_EQ(spi->deliveries, 1);
    EXPECT_EQ(spi->executions.size(), 1u);
    EXPECT_TRUE(spi->statuses.empty());
  }
  // The dropped copies are logged under 40131 with the text "Repeated answer dropped".
  const auto dropped = log.WithCode(40131);
  ASSERT_FALSE(dropped.empty());
  EXPECT_NE(dropped[0].text.find("Repeated answer dropped"), std::string::npos);
}

// After logon and one answered query, the process may use well under a third of a core while idle.
TEST_F(QueryApiTest, ALoggedOnIdleModuleLeavesTheProcessorsIdle) {
  Start();
  RecordingSpi spi;
  ASSERT_EQ(
      QueryApi::QueryTickExecution(&spi, Query("600000", 101, 20240105, 93000000, 150000000, 1)),
      0);
  ASSERT_TRUE(status_spi_.WaitEnded(1));
  // Adds user and system CPU time, each as seconds times 1000000 plus microseconds, so the result
  // is in microseconds.
  const auto cpu = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec * 1000000 + usage.ru_utime.tv_usec +
           usage.ru_stime.tv_sec * 1000000 + usage.ru_stime.tv_usec;
  };
  const auto before = cpu();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // The limit is 300000 µs of CPU during a 1 s sleep, which is 30 % of one core.
  EXPECT_LT(cpu() - before, 300000);  // well under a third of one core
}

}  // namespace
