// The securities-information wire client: its frames against the sim peer
// over loopback, its framing of received bytes, and its decoding of answers.
#include "coloc/wjs/wjs_query_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "coloc/core/log_capture.h"
#include "coloc/wjs/wjs_cache_impl.h"
#include "common/time_scale.h"
#include "wjs_test_support.h"

namespace {

using coloc_test::ScopedLogCapture;
using ozm::wjp::MDCodeTableRecord;
using ozm::wjp::SubCodeTableItem;
using ozm::wjp::WjsCacheImpl;
using ozm::wjp::WjsClientSettings;
using ozm::wjp::WjsQueryClient;
using sim::Bytes;
using sim::WjsPeer;
using sim::WjsScript;
using wjs_test::Entry;
using wjs_test::FieldText;
using wjs_test::kWait;
using wjs_test::RecordingSecuritiesSpi;
using wjs_test::ScriptOf;
using namespace std::chrono_literals;

// Reads two hex digits per byte and skips spaces, so "2C000000" becomes the four bytes 0x2C 0 0 0;
// the loop needs two characters left, so a lone trailing digit is dropped.
Bytes Hex(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

// The connection status the client reports, as its owner sees it.
class StatusRecorder {
 public:
  // Stores the latest state and counts reports under the lock, then notifies after releasing it so
  // woken waiters need not block on the mutex.
  void Set(bool up) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      up_ = up;
      ++reports_;
    }
    cv_.notify_all();
  }
  bool WaitUp() {
    std::unique_lock<std::mutex> lock(mu_);
    // False when no up report arrives within kWait.
    return cv_.wait_for(lock, kWait, [&] { return up_; });
  }
  bool WaitDown() {
    std::unique_lock<std::mutex> lock(mu_);
    // Also needs at least one report, because up_ starts false; without the count a client that
    // never reported would pass as down at once.
    return cv_.wait_for(lock, kWait, [&] { return !up_ && reports_ > 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool up_ = false;
  int reports_ = 0;
};

class WjsQueryClientTest : public ::testing::Test {
 protected:
  void TearDown() override {
    client_.Release();
    // Requests that were never answered stay registered; a later test must
    // not find them.
    for (uint64_t id = 0; id < 1024; ++id) WjsCacheImpl::GetInstance().DeleteQueryTask(id);
  }

  // Starts the client against the platform's relay and waits until the
  // connection is up.
  void Connect() {
    WjsClientSettings settings;
    settings.relay_ip = "127.0.0.1";
    settings.relay_port = platform_.port();
    settings.on_connect_status = [this](bool up) { status_.Set(up); };
    // Init returning 1 only means the client started; the connection comes up later, which is why
    // the status callback is awaited.
    ASSERT_EQ(client_.Init(settings), 1);
    ASSERT_TRUE(status_.WaitUp());
  }

  // Members are destroyed in reverse order, so client_ goes first, before the status recorder and
  // callback object it refers to and before the platform it connects to.
  wjs_test::Platform platform_;
  StatusRecorder status_;
  RecordingSecuritiesSpi spi_;
  WjsQueryClient client_;
};

TEST_F(WjsQueryClientTest, FirstRequestAfterConnectIsTheDocumentedBytes) {
  Connect();
  const SubCodeTableItem item = Entry(101, "600000");
  ASSERT_EQ(client_.QuerySecuritiesInfo(&spi_, &item, 1), 0);
  ASSERT_TRUE(platform_.peer().WaitForRequests(1, kWait));

  // 59 bytes are 15 header bytes (one, two, four and eight wide) plus a 44-byte body (0x2C): an
  // 8-byte item header of type 10 (0x0A), length 36 (0x24) and count 1, then one 36-byte entry of
  // a 4-byte market 101 (0x65) and the 32-byte code field zero-filled after "600000".
  const Bytes expected = Hex("01 0100 2C000000 0000000000000000 0A00 2400 01000000 65000000") +
                         "600000" + Bytes(26, '\0');
  ASSERT_EQ(expected.size(), 59u);
  EXPECT_EQ(platform_.peer().Requests()[0].frame, expected);

  // The relay got the preamble for service type 5 first, and nothing else
  // went out before the request.
  const Bytes received = platform_.peer().Latest()->Received();
  // The 17-byte preamble fills offsets 0 to 16, so the request must start exactly at offset 17.
  EXPECT_EQ(received.substr(0, 17), Hex("A57E 01 01000000 04000000 0D00 05000000"));
  EXPECT_EQ(received.substr(17, 59), expected);

  // The default answer carries the security back; its fields land where
  // MDCodeTableRecord has them.
  ASSERT_TRUE(spi_.WaitFor(1));
  const auto delivery = spi_.Deliveries()[0];
  ASSERT_EQ(delivery.count, 1u);
  const MDCodeTableRecord& record = delivery.records[0];
  EXPECT_EQ(FieldText(record.security_code, 32), "600000");
  EXPECT_EQ(record.market_type, 101);
  EXPECT_EQ(FieldText(record.symbol, 128), "SYM-600000");
  // Delivering the answer took task 0 out of the table.
  EXPECT_EQ(WjsCacheImpl::GetInstance().GetSpi(0), nullptr);
}

TEST_F(WjsQueryClientTest, RequestsCarryTheirEntriesAndIncreasingTaskIds) {
  Connect();
  // Silent answers leave both requests registered, so the table can be checked afterwards.
  platform_.peer().SetDefaultScript(ScriptOf(WjsScript::Reply::kSilent));
  const std::string full_code(32, '7');
  SubCodeTableItem cut = Entry(2, "ABC");
  // Bytes behind the NUL are not sent.
  std::memcpy(cut.security_code + 4, "junk", 4);
  const SubCodeTableItem two[] = {Entry(0, full_code), cut};

  ASSERT_EQ(client_.QuerySecuritiesInfo(&spi_, nullptr, 0), 0);
  ASSERT_EQ(client_.QuerySecuritiesInfo(&spi_, two, 2), 0);
  ASSERT_TRUE(platform_.peer().WaitForRequests(2, kWait));

  const auto requests = platform_.peer().Requests();
  EXPECT_EQ(requests[0].frame.size(), 23u);
  EXPECT_EQ(requests[0].task_id, 0u);
  EXPECT_EQ(requests[0].body_length, 8u);
  // An empty request still goes out as 23 bytes with count 1 and length 0; in the second frame the
  // count stays 1 while the length grows by 36 per entry.
  EXPECT_EQ(requests[0].msg_len, 0u);
  EXPECT_EQ(requests[0].msg_cnt, 1u);

  const sim::WjsRequest& second = requests[1];
  // 23 bytes of header and item header plus two 36-byte entries.
  EXPECT_EQ(second.frame.size(), 23u + 72u);
  EXPECT_EQ(second.task_id, 1u);
  EXPECT_EQ(second.version, 1);
  EXPECT_EQ(second.fixed, 1);
  EXPECT_EQ(second.body_length, 8u + 72u);
  EXPECT_EQ(second.msg_type, 10);
  EXPECT_EQ(second.msg_len, 72u);
  EXPECT_EQ(second.msg_cnt, 1u);
  EXPECT_FALSE(second.malformed);
  ASSERT_EQ(second.entries.size(), 2u);
  EXPECT_EQ(second.entries[0].market, 0u);
  EXPECT_EQ(second.entries[0].code_field, full_code);
  EXPECT_EQ(second.entries[1].market, 2u);
  // The copy stops at the first NUL and zero-fills the rest of the 32 bytes, so "junk" never
  // reaches the wire.
  EXPECT_EQ(second.entries[1].code_field, "ABC" + Bytes(29, '\0'));

  // Unanswered requests stay registered, with the table's own copy.
  EXPECT_EQ(WjsCacheImpl::GetInstance().GetSpi(1), &spi_);
  // The table's copy is cut at the NUL as well.
  EXPECT_EQ(FieldText(WjsCacheImpl::GetInstance().GetItems(1)[1].security_code, 32), "ABC");
  WjsCacheImpl::GetInstance().DeleteQueryTask(0);
  WjsCacheImpl::GetInstance().DeleteQueryTask(1);
}

TEST_F(WjsQueryClientTest, HeartbeatIsTheDocumentedBytes) {
  // Heartbeats every 100 ms.
  ozm::common::ScopedTimeScale fast(0.01);
  Connect();
  ASSERT_TRUE(platform_.peer().WaitForHeartbeats(1, kWait));
  // 23 bytes: a header with body length 8 and task id 0, then an item of type 4 with length 0 and
  // count 1.
  const Bytes heartbeat = Hex("01 0100 08000000 0000000000000000 0400 0000 01000000");
  const Bytes received = platform_.peer().Latest()->Received();
  // Offset 17 is right after the preamble, so the heartbeat is the first frame sent on this
  // connection.
  EXPECT_EQ(received.substr(17, 23), heartbeat);
}

TEST_F(WjsQueryClientTest, AnswerIsDeliveredByteIdenticalWhereverItIsCut) {
  Connect();
  const std::vector<Bytes> records = {WjsPeer::PatternRecord(1), WjsPeer::PatternRecord(2),
                                      WjsPeer::PatternRecord(3)};
  const std::vector<std::vector<size_t>> cuts = {
      {}, {1}, {7}, {18}, {19}, {26}, {27}, {600}, {5, 19, 30, 1000}};
  const SubCodeTableItem item = Entry(101, "600000");
  for (size_t i = 0; i < cuts.size(); ++i) {
    WjsScript script;
    script.records = records;
    script.cuts = cuts[i];
    platform_.peer().QueueScript(script);
    ASSERT_EQ(client_.QuerySecuritiesInfo(&spi_, &item, 1), 0);
    // Deliveries pile up across iterations and each case adds exactly one, so case i waits for i +
    // 1.
    ASSERT_TRUE(spi_.WaitFor(i + 1)) << "cut case " << i;
    const auto delivery = spi_.Deliveries()[i];
    EXPECT_EQ(delivery.count, 3u);
    // However the bytes were split, the three records arrive joined and unchanged.
    EXPECT_EQ(delivery.bytes, records[0] + records[1] + records[2]) << "cut case " << i;
  }
}

TEST_F(WjsQueryClientTest, RepeatedAndUnknownAnswersAreDroppedWithAWarning) {
  ScopedLogCapture logs;
  Connect();
  const SubCodeTableItem item = Entry(3, "000001");

  // The peer answers this request twice under one id: the first answer takes the task, the second
  // finds no callback and logs 246654.
  platform_.peer().QueueScript(ScriptOf(WjsScript::Reply::kTwice));
  ASSERT_EQ(client_.QuerySecuritiesInfo(&spi_, &item, 1), 0);
  ASSERT_TRUE(logs.WaitFor(246654));
  EXPECT_EQ(spi_.Deliveries().size(), 1u);
  EXPECT_EQ(logs.WithCode(246654)[0].text, " Code table query spi is nullptr.");

  logs.Clear();
  WjsScript unknown = ScriptOf(WjsScript::Reply::kUnknownId);
  // Id 777 was never registered, so this answer is dropped and task 1, the request actually sent,
  // stays waiting.
  unknown.unknown_task_id = 777;
  platform_.peer().QueueScript(unknown);
  ASSERT_EQ(client_.QuerySecuritiesInfo(&spi_, &item, 1), 0);
  ASSERT_TRUE(logs.WaitFor(246654));
  EXPECT_EQ(spi_.Deliveries().size(), 1u);
  // The request it was meant for is still waiting.
  EXPECT_EQ(WjsCacheImpl::GetInstance().GetSpi(1), &spi_);
  WjsCacheImpl::GetInstance().DeleteQueryTask(1);
}

TEST_F(WjsQueryClientTest, OversizedFrameClosesTheConnectionAndTheClientReconnects) {
  ozm::common::ScopedTimeScale fast(0.01);
  ScopedLogCapture logs;
  Connect();
  auto first = platform_.peer().WaitForConnection(0, kWait);
  ASSERT_NE(first, nullptr);
  // A header whose body length is one byte above 64 MiB makes the client log 246444 and close the
  // connection.
  first->Send(WjsPeer::FrameHeader(0, (64u << 20) + 1));
  ASSERT_TRUE(logs.WaitFor(246444));
  EXPECT_TRUE(first->WaitClosed(kWait));
  // Connection index 1 is the client's second connection, made on its own after the close.
  EXPECT_NE(platform_.peer().WaitForConnection(1, kWait), nullptr);
  ASSERT_TRUE(status_.WaitUp());

  const SubCodeTableItem item = Entry(5, "AAPL");
  // Until the new connection is reported up, a request may still fail.
  const auto sent_by = std::chrono::steady_clock::now() + kWait;
  // Sends are retried every 10 ms until one returns 0 or the deadline passes.
  while (client_.QuerySecuritiesInfo(&spi_, &item, 1) != 0 &&
         std::chrono::steady_clock::now() < sent_by) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(spi_.WaitFor(1));
}

TEST_F(WjsQueryClientTest, ReconnectsAfterTheServiceDropsEachConnection) {
  // Attempts 40 ms apart instead of 4 s.
  ozm::common::ScopedTimeScale fast(0.01);
  platform_.peer().SetRefuseConnections(true);
  WjsClientSettings settings;
  settings.relay_ip = "127.0.0.1";
  settings.relay_port = platform_.port();
  settings.on_connect_status = [this](bool up) { status_.Set(up); };
  ASSERT_EQ(client_.Init(settings), 1);
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  // Polls until the peer has refused at least three connection attempts, which shows the client
  // keeps retrying.
  while (platform_.peer().refused_connections() < 3 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_GE(platform_.peer().refused_connections(), 3u);
  // At least one down report arrived and the last report was down.
  EXPECT_TRUE(status_.WaitDown());

  // Once the service takes connections again, requests get their answers.
  platform_.peer().SetRefuseConnections(false);
  const SubCodeTableItem item = Entry(7, "IF2406");
  const auto answered_by = std::chrono::steady_clock::now() + kWait;
  // Each round sends a new request and waits up to 20 ms, because a request made before the
  // connection is up can fail or go unanswered; the return value is ignored for the same reason.
  while (spi_.Deliveries().empty() && std::chrono::steady_clock::now() < answered_by) {
    client_.QuerySecuritiesInfo(&spi_, &item, 1);
    spi_.WaitFor(1, 20ms);
  }
  EXPECT_FALSE(spi_.Deliveries().empty());
}

TEST_F(WjsQueryClientTest, FramesStillQueuedAtReleaseAreFreed) {
  Connect();
  // The first delivery holds the worker until Release has begun, so the
  // answers behind it are still queued when the worker stops.
  std::mutex gate_mutex;
  std::condition_variable gate_cv;
  bool open = false;
  std::atomic<bool> entered{false};
  // Runs inside the first delivery on the worker: it marks that the worker has entered and blocks
  // there until the gate opens.
  spi_.during_delivery = [&] {
    entered.store(true);
    std::unique_lock<std::mutex> lock(gate_mutex);
    gate_cv.wait(lock, [&] { return open; });
  };
  const SubCodeTableItem item = Entry(4, "X");
  ASSERT_EQ(client_.QuerySecuritiesInfo(&spi_, &item, 1), 0);
  const auto entered_by = std::chrono::steady_clock::now() + kWait;
  while (!entered.load() && std::chrono::steady_clock::now() < entered_by) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(entered.load());
  auto conn = platform_.peer().Latest();
  // Twenty heartbeat frames with task ids 1000 to 1019 are sent while the worker is still held.
  for (int i = 0; i < 20; ++i) conn->Send(WjsPeer::Frame(1000 + i, WjsPeer::HeartbeatItem()));
  // Time for the bytes to arrive and be queued behind the held delivery.
  std::this_thread::sleep_for(100ms);

  // Release runs on its own thread so the test thread stays free to open the gate while Release is
  // under way.
  std::thread release([&] { client_.Release(); });
  // Gives Release time to begin before the held delivery is let go.
  std::this_thread::sleep_for(50ms);
  {
    std::lock_guard<std::mutex> lock(gate_mutex);
    open = true;
  }
  gate_cv.notify_all();
  release.join();
  // The leak checker at exit proves the queued buffers were freed.
  EXPECT_EQ(spi_.Deliveries().size(), 1u);
}

// ---- Framing of received bytes ----------------------------------------------

class FakeMessage : public wug::io_engine::Message {
 public:
  // Owns its bytes; set_follow_up only records how many bytes were consumed and how many more are
  // wanted, so the test can read the client's framing decision.
  explicit FakeMessage(Bytes bytes) : bytes_(std::move(bytes)) {}
  char* data() override { return bytes_.data(); }
  const char* const_data() const override { return bytes_.data(); }
  uint32_t data_len() const override { return static_cast<uint32_t>(bytes_.size()); }
  void set_data_len(uint32_t len) override { bytes_.resize(len); }
  void set_follow_up(uint32_t done, int32_t more) override {
    follow_up = true;
    done_ = done;
    more_ = more;
  }
  wug::io_engine::Endpoint* endpoint() const override { return nullptr; }

  bool follow_up = false;
  uint32_t done_ = 0;
  int32_t more_ = 0;

 private:
  Bytes bytes_;
};

TEST_F(WjsQueryClientTest, OnMessageConsumesWholeFramesAndAsksForTheRest) {
  // A running client whose connection never comes up: the test thread plays
  // the engine thread that delivers bytes.
  WjsClientSettings settings;
  settings.relay_ip = "127.0.0.1";
  settings.relay_port = 1;
  ASSERT_EQ(client_.Init(settings), 1);
  // Frames a and b need registered tasks 501 and 502 to reach the callback.
  WjsCacheImpl::GetInstance().AddSecurInfoTask(&spi_, nullptr, 0, 501);
  WjsCacheImpl::GetInstance().AddSecurInfoTask(&spi_, nullptr, 0, 502);
  const Bytes a = WjsPeer::Frame(501, WjsPeer::CodeTableItem({WjsPeer::PatternRecord(9)}));
  const Bytes b = WjsPeer::Frame(502, WjsPeer::CodeTableItem({}));
  const Bytes hb = WjsPeer::Frame(0, WjsPeer::HeartbeatItem());

  struct Case {
    const char* name;
    Bytes bytes;
    int32_t result;
    bool follow_up;
    uint32_t done;
    int32_t more;
  };
  // The result is 0 when every byte was consumed and 1 when some remain; done counts the bytes of
  // whole frames consumed, and more is -1 while a header is incomplete or else the bytes still
  // missing from the cut frame, e.g. a.size() - 100 after 100 bytes of a.
  const Case cases[] = {
      {"nothing", Bytes(), 0, false, 0, 0},
      {"short header", a.substr(0, 18), 1, true, 0, -1},
      {"partial body", a.substr(0, 100), 1, true, 0, static_cast<int32_t>(a.size() - 100)},
      {"one whole heartbeat", hb, 0, false, 0, 0},
      {"two whole and the first bytes of a header", a + b + hb.substr(0, 10), 1, true,
       static_cast<uint32_t>(a.size() + b.size()), -1},
      {"whole and a partial body", hb + a.substr(0, 30), 1, true, static_cast<uint32_t>(hb.size()),
       static_cast<int32_t>(a.size() - 30)},
  };
  // Each case starts from a fresh message, so only the cases that hold whole frames (the
  // heartbeat, a and b, and hb) reach the worker.
  for (const Case& c : cases) {
    FakeMessage msg(c.bytes);
    EXPECT_EQ(client_.OnMessage(&msg), c.result) << c.name;
    EXPECT_EQ(msg.follow_up, c.follow_up) << c.name;
    if (c.follow_up) {
      EXPECT_EQ(msg.done_, c.done) << c.name;
      EXPECT_EQ(msg.more_, c.more) << c.name;
    }
  }
  // The two frames of one delivery were handled in order.
  ASSERT_TRUE(spi_.WaitFor(2));
  const auto deliveries = spi_.Deliveries();
  EXPECT_EQ(deliveries[0].count, 1u);
  EXPECT_EQ(deliveries[0].bytes, WjsPeer::PatternRecord(9));
  EXPECT_EQ(deliveries[1].count, 0u);
}

// ---- Decoding of answer frames -----------------------------------------------

struct DecodeCase {
  const char* name;
  // Passed unchanged to DoHandleMessage as one buffer.
  Bytes frames;         // what the worker gets
  uint32_t deliveries;  // callbacks expected
  std::vector<uint32_t> counts;
  // Compared index by index with the deliveries, only for as many entries as are given.
  std::vector<Bytes> first_records;  // bytes of each delivery, when checked
  bool task_stays;                   // task 900 still registered afterwards
  uint32_t error_code;               // a log line expected (0: none)
  // Each expected status must carry -100 and "Query answer refused".
  uint32_t failures = 0;             // failure statuses expected (task 900 ended)
};

// Test listings show the case's name instead of its bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class WjsDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(WjsDecodeTest, HandlesTheAnswerItem) {
  const DecodeCase& c = GetParam();
  ScopedLogCapture logs;
  // Taken before decoding, so any block still out afterwards was kept by the decoding.
  ozm::wjp::MemoryPool::Init();
  RecordingSecuritiesSpi spi;
  WjsCacheImpl::GetInstance().AddSecurInfoTask(&spi, nullptr, 0, 900);
  WjsCacheImpl::GetInstance().AddSecurInfoTask(&spi, nullptr, 0, 901);
  const auto outstanding = ozm::wjp::MemoryPool::Stats().outstanding;

  WjsQueryClient client;  // not running: only the worker's decoding is used
  // The test thread calls the worker's decoding directly; nothing is read from a socket.
  client.DoHandleMessage(c.frames.data(), c.frames.size());

  const auto deliveries = spi.Deliveries();
  ASSERT_EQ(deliveries.size(), c.deliveries);
  for (size_t i = 0; i < c.counts.size(); ++i) EXPECT_EQ(deliveries[i].count, c.counts[i]);
  for (size_t i = 0; i < c.first_records.size(); ++i) {
    EXPECT_EQ(deliveries[i].bytes, c.first_records[i]);
  }
  // Cases that end the body early leave task 900 registered; every other case takes or ends it.
  EXPECT_EQ(WjsCacheImpl::GetInstance().GetSpi(900) != nullptr, c.task_stays);
  const auto statuses = spi.Statuses();
  ASSERT_EQ(statuses.size(), c.failures);
  for (const auto& status : statuses) {
    EXPECT_EQ(status.error_code, -100);
    EXPECT_EQ(status.text, "Query answer refused");
  }
  if (c.error_code != 0) {
    EXPECT_FALSE(logs.WithCode(c.error_code).empty());
  } else {
    // With no code expected, nothing at warning level or above may be logged.
    for (const auto& line : logs.lines()) EXPECT_LT(line.level, wug::log::kWarn) << line.text;
  }
  // Every block went back: delivered ones through the callback, refused
  // ones at once.
  EXPECT_EQ(ozm::wjp::MemoryPool::Stats().outstanding, outstanding);
  WjsCacheImpl::GetInstance().DeleteQueryTask(900);
  WjsCacheImpl::GetInstance().DeleteQueryTask(901);
}

Bytes Rec(uint32_t seed) { return WjsPeer::PatternRecord(seed); }

// `n` records of `length` bytes: the pattern record, cut or padded with 0x5A.
Bytes Records(uint32_t n, uint16_t length) {
  Bytes out;
  for (uint32_t i = 0; i < n; ++i) {
    Bytes r = Rec(i).substr(0, length);
    r.resize(length, '\x5A');
    out += r;
  }
  return out;
}

// Answers for task 900: with record length 600 only the first 555 bytes of each record are
// delivered; length 554, a count past the body or a huge count refuse the answer with 246653 and
// one failure status. Heartbeat and unknown items are skipped, the unknown one with 246443. A cut
// item header or a heartbeat claiming more than the body ends the body with 246440 and leaves the
// task waiting; an incomplete trailing frame is not read at all.
INSTANTIATE_TEST_SUITE_P(
    Answers, WjsDecodeTest,
    ::testing::Values(
        DecodeCase{"CountZeroIsDeliveredEmpty",
                   WjsPeer::Frame(900, WjsPeer::CodeTableItem({})),
                   1,
                   {0},
                   {Bytes()},
                   false,
                   0},
        DecodeCase{"LongerRecordsAreCutTo555",
                   WjsPeer::Frame(900, WjsPeer::Item(10, 600, 2, Records(2, 600))),
                   1,
                   {2},
                   {Rec(0) + Rec(1)},
                   false,
                   0},
        DecodeCase{"ShortRecordsAreRefused",
                   WjsPeer::Frame(900, WjsPeer::Item(10, 554, 2, Records(2, 554))),
                   0,
                   {},
                   {},
                   false,
                   246653,
                   1},
        DecodeCase{"CountBeyondTheBodyIsRefused",
                   WjsPeer::Frame(900, WjsPeer::Item(10, 555, 3, Records(2, 555))),
                   0,
                   {},
                   {},
                   false,
                   246653,
                   1},
        DecodeCase{"HugeCountIsRefused",
                   WjsPeer::Frame(900, WjsPeer::Item(10, 555, 0xFFFFFFFFu, Records(1, 555))),
                   0,
                   {},
                   {},
                   false,
                   246653,
                   1},
        // The refusal ended the request: a later answer under its id finds
        // nobody waiting.
        DecodeCase{"RefusedAnswerEndsTheTaskForALaterOneToo",
                   WjsPeer::Frame(900, WjsPeer::Item(10, 555, 3, Records(2, 555))) +
                       WjsPeer::Frame(900, WjsPeer::CodeTableItem({Rec(7)})),
                   0,
                   {},
                   {},
                   false,
                   246654,
                   1},
        DecodeCase{"HeartbeatItemIsSkippedWhateverItsSizes",
                   WjsPeer::Frame(900, WjsPeer::Item(4, 3, 2, "abcdef") +
                                           WjsPeer::CodeTableItem({Rec(1)})),
                   1,
                   {1},
                   {Rec(1)},
                   false,
                   0},
        DecodeCase{
            "UnknownItemIsSkippedWithAWarning",
            WjsPeer::Frame(900, WjsPeer::Item(77, 1, 4, "wxyz") + WjsPeer::CodeTableItem({Rec(2)})),
            1,
            {1},
            {Rec(2)},
            false,
            246443},
        DecodeCase{"TwoFramesAreHandledInOrder",
                   WjsPeer::Frame(901, WjsPeer::CodeTableItem({Rec(3)})) +
                       WjsPeer::Frame(900, WjsPeer::CodeTableItem({Rec(4), Rec(5)})),
                   2,
                   {1, 2},
                   {Rec(3), Rec(4) + Rec(5)},
                   false,
                   0},
        DecodeCase{"CutItemHeaderIsLogged",
                   WjsPeer::Frame(900, Bytes(5, '\x0A')),
                   0,
                   {},
                   {},
                   true,
                   246440},
        DecodeCase{"HeartbeatPayloadPastTheBodyEndsTheBody",
                   WjsPeer::Frame(900, WjsPeer::Item(4, 0xFFFF, 0xFFFFFFFFu, Bytes())),
                   0,
                   {},
                   {},
                   true,
                   246440},
        DecodeCase{"IncompleteTrailingFrameIsNotRead",
                   WjsPeer::Frame(900, WjsPeer::CodeTableItem({Rec(6)})).substr(0, 300),
                   0,
                   {},
                   {},
                   true,
                   0}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// A request whose link closes before its answer ends with one failure status
// and leaves the task table; the answers that did arrive are delivered
// first.
TEST_F(WjsQueryClientTest, RequestsWaitingWhenTheLinkClosesEndWithOneFailure) {
  ScopedLogCapture log;
  Connect();
  // Only the first request gets records; the two after it get no answer.
  platform_.peer().QueueScript(ScriptOf(WjsScript::Reply::kRecords));
  platform_.peer().SetDefaultScript(ScriptOf(WjsScript::Reply::kSilent));
  const SubCodeTableItem item = Entry(101, "600000");
  for (int i = 0; i < 3; ++i) ASSERT_EQ(client_.QuerySecuritiesInfo(&spi_, &item, 1), 0);
  ASSERT_TRUE(platform_.peer().WaitForRequests(3, kWait));
  // The peer closes the link while requests 1 and 2 are still waiting.
  platform_.peer().Latest()->Close();

  ASSERT_TRUE(spi_.WaitForStatuses(2));
  EXPECT_EQ(spi_.Deliveries().size(), 1u);
  const auto statuses = spi_.Statuses();
  ASSERT_EQ(statuses.size(), 2u);
  for (const auto& status : statuses) {
    EXPECT_EQ(status.error_code, -100);
    // The failure status carries data type 10, the type of the request item.
    EXPECT_EQ(status.data_type, 10);
    EXPECT_EQ(status.text, "Query connection closed");
    EXPECT_TRUE(status.text_in_block);
  }
  for (uint64_t id = 0; id < 3; ++id) EXPECT_EQ(WjsCacheImpl::GetInstance().GetSpi(id), nullptr);
  // One 246655 line for each of the two ended requests.
  EXPECT_EQ(log.WithCode(246655).size(), 2u);

  // Nothing more reaches the callback object, not even at Release.
  client_.Release();
  EXPECT_EQ(spi_.Statuses().size(), 2u);
}

// An answer item that cannot be read ends its request with a failure instead
// of leaving it waiting; the link goes on serving.
TEST_F(WjsQueryClientTest, RefusedAnswerEndsItsRequestWithOneFailure) {
  ScopedLogCapture log;
  Connect();
  // Silent default answers let the test send its own malformed answer for each request.
  platform_.peer().SetDefaultScript(ScriptOf(WjsScript::Reply::kSilent));
  const SubCodeTableItem item = Entry(101, "600000");
  struct Case {
    const char* name;
    Bytes item;
  };
  // Records of 100 bytes are shorter than the 555-byte layout; a count of 3 with only one record's
  // bytes runs past the body.
  const Case cases[] = {
      {"records shorter than the layout", WjsPeer::Item(10, 100, 1, Bytes(100, 'x'))},
      {"count past the body", WjsPeer::Item(10, 555, 3, Bytes(555, 'x'))},
  };
  // Task ids on this connection start at 0 and go up by one per request, so this counter is also
  // the running request count.
  uint64_t task_id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(client_.QuerySecuritiesInfo(&spi_, &item, 1), 0);
    // Requests and statuses accumulate, so each round waits for one more than the last.
    ASSERT_TRUE(platform_.peer().WaitForRequests(task_id + 1, kWait));
    platform_.peer().Latest()->Send(WjsPeer::Frame(task_id, c.item));
    ASSERT_TRUE(spi_.WaitForStatuses(task_id + 1));
    EXPECT_EQ(spi_.Statuses().back().error_code, -100);
    EXPECT_EQ(spi_.Statuses().back().text, "Query answer refused");
    EXPECT_EQ(WjsCacheImpl::GetInstance().GetSpi(task_id), nullptr);
    ++task_id;
  }
  EXPECT_TRUE(spi_.Deliveries().empty());
  // A refused answer ends only its own request; the peer's connection stays open.
  EXPECT_FALSE(platform_.peer().Latest()->closed());
}

}  // namespace
