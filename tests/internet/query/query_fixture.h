// A query link to the sim gateway's query path, the query channel's caches
// and registry, and callback objects that record what reaches them.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "coloc/core/log_capture.h"
#include "common/time_scale.h"
#include "internet/core/memory_pool.h"
#include "internet/core/session.h"
#include "internet/core/thread_control.h"
#include "internet/query/query_decoder.h"
#include "internet/wss/wss_fixture.h"
#include "ozm/tevn/tevn_spi.h"
#include "sim/temp_home.h"
#include "sim/wss_gateway.h"
#include "sim/wss_query_peer.h"

namespace query_test {

using namespace std::chrono_literals;
using ozm::tevn::ITEVNapi;

// A final status as the application saw it.
struct SeenStatus {
  // A factor status leaves data_type and market at 0. A tripartite status also leaves code empty
  // and sets only task_id beyond the error fields.
  uint16_t data_type = 0;
  uint16_t market = 0;
  std::string code;
  int32_t error_code = 0;
  uint16_t msg_len = 0;
  std::string msg;
  int64_t task_id = 0;
};

// Records every call of every query callback interface and frees what it
// receives, as an application does.
class RecordingSpi : public ozm::tevn::IKlineSpi,
                     public ozm::tevn::ISnapshotSpi,
                     public ozm::tevn::IFactorSpi,
                     public ozm::tevn::IExFactorSpi,
                     public ozm::tevn::IThirdInfoSpi {
 public:
  // klines_ is replaced, not appended to, so it holds only the latest delivery. Every callback
  // frees its block, and TearDown's pool check depends on that.
  void OnMDKLine(ozm::tevn::KLine* data, uint32_t count, uint16_t period) override {
    std::lock_guard<std::mutex> lock(mutex_);
    klines_.assign(data, data + count);
    period_ = period;
    ++data_calls_;
    ITEVNapi::FreeMemory(data);
    cv_.notify_all();
  }
  void OnMDSnapshot(ozm::tevn::MDSnapshot* data, uint32_t count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    snapshots_.assign(data, data + count);
    ++data_calls_;
    ITEVNapi::FreeMemory(data);
    cv_.notify_all();
  }
  // The other snapshot kinds are only counted and freed.
  void OnMDIndexSnapshot(ozm::tevn::MDIndexSnapshot* data, uint32_t) override { Count(data); }
  void OnMDHKTSnapshot(ozm::tevn::MDHKTSnapshot* data, uint32_t) override { Count(data); }
  void OnMDOptionSnapshot(ozm::tevn::MDOptionSnapshot* data, uint32_t) override { Count(data); }
  void OnMDFutureSnapshot(ozm::tevn::MDFutureSnapshot* data, uint32_t) override { Count(data); }
  void OnMDExFactor(ozm::tevn::MDExFactorTable* data, uint32_t count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    exfactor_count_ = count;
    ++data_calls_;
    ITEVNapi::FreeMemory(data);
    cv_.notify_all();
  }
  // Each Factor's text is its own block and is freed before the array that holds it. factors_ is
  // cleared on each call, but factor_lengths_ keeps growing across calls.
  void OnFactor(ozm::tevn::Factor* data, uint32_t count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    factors_.clear();
    for (uint32_t i = 0; i < count; ++i) {
      ozm::tevn::Factor f;
      std::memcpy(&f, &data[i], sizeof(f));
      char* text = f.data;
      const uint32_t length = f.length;
      // The text is taken by length, since the length counts no NUL.
      factors_.emplace_back(text, length);
      factor_lengths_.push_back(length);
      ITEVNapi::FreeMemory(f.data);
    }
    ++data_calls_;
    ITEVNapi::FreeMemory(data);
    cv_.notify_all();
  }
  // Only the first element is read; count is kept as delivered.
  void OnThirdInfo(ozm::tevn::ThirdInfoData* data, uint32_t count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ozm::tevn::ThirdInfoData head;
    std::memcpy(&head, data, sizeof(head));
    third_info_ = std::string(head.data, head.data_len);
    third_info_task_ = head.task_id;
    third_info_count_ = count;
    ++data_calls_;
    ITEVNapi::FreeMemory(data);
    cv_.notify_all();
  }
  // The fields are copied out first because the block is freed in Push.
  void OnStatus(ozm::tevn::RspQueryStatus* status) override {
    ozm::tevn::RspQueryStatus s;
    std::memcpy(&s, status, sizeof(s));
    SeenStatus seen;
    seen.data_type = s.data_type;
    seen.market = s.market;
    // Bounded at 32 bytes because the code may fill the field without a NUL.
    seen.code = std::string(s.security_code, strnlen(s.security_code, 32));
    seen.error_code = s.error_code;
    seen.msg_len = s.msg_len;
    seen.msg = std::string(s.error_msg);
    Push(seen, status);
  }
  void OnStatus(ozm::tevn::RspFactorStatus* status) override {
    ozm::tevn::RspFactorStatus s;
    std::memcpy(&s, status, sizeof(s));
    SeenStatus seen;
    // Bounded at 64 bytes, just as the code field above is bounded at 32.
    seen.code = std::string(s.factor_name, strnlen(s.factor_name, 64));
    seen.error_code = s.error_code;
    seen.msg_len = s.msg_len;
    seen.msg = std::string(s.error_msg);
    Push(seen, status);
  }
  void OnStatus(ozm::tevn::RspThirdInfoStatus* status) override {
    ozm::tevn::RspThirdInfoStatus s;
    std::memcpy(&s, status, sizeof(s));
    SeenStatus seen;
    seen.task_id = s.task_id;
    seen.error_code = s.error_code;
    seen.msg_len = s.msg_len;
    seen.msg = std::string(s.error_msg);
    Push(seen, status);
  }

  // Counts data calls and statuses together as ends. It returns false if 20 s pass without n ends.
  bool WaitForEnds(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, 20s,
                        [&] { return data_calls_ + static_cast<int>(statuses_.size()) >= n; });
  }
  int data_calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_calls_;
  }
  std::vector<SeenStatus> statuses() {
    std::lock_guard<std::mutex> lock(mutex_);
    return statuses_;
  }
  std::vector<ozm::tevn::KLine> klines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return klines_;
  }
  std::vector<ozm::tevn::MDSnapshot> snapshots() {
    std::lock_guard<std::mutex> lock(mutex_);
    return snapshots_;
  }
  uint16_t period() {
    std::lock_guard<std::mutex> lock(mutex_);
    return period_;
  }
  std::vector<std::string> factors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return factors_;
  }
  std::vector<uint32_t> factor_lengths() {
    std::lock_guard<std::mutex> lock(mutex_);
    return factor_lengths_;
  }
  std::string third_info() {
    std::lock_guard<std::mutex> lock(mutex_);
    return third_info_;
  }
  int64_t third_info_task() {
    std::lock_guard<std::mutex> lock(mutex_);
    return third_info_task_;
  }

 private:
  template <typename T>
  void Count(T* data) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++data_calls_;
    ITEVNapi::FreeMemory(data);
    cv_.notify_all();
  }
  // The block is freed only after the copy is recorded.
  void Push(const SeenStatus& seen, void* block) {
    std::lock_guard<std::mutex> lock(mutex_);
    statuses_.push_back(seen);
    ITEVNapi::FreeMemory(block);
    cv_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  // Counts data deliveries of every kind together.
  int data_calls_ = 0;
  std::vector<SeenStatus> statuses_;
  std::vector<ozm::tevn::KLine> klines_;
  uint16_t period_ = 0;
  std::vector<ozm::tevn::MDSnapshot> snapshots_;
  uint32_t exfactor_count_ = 0;
  std::vector<std::string> factors_;
  std::vector<uint32_t> factor_lengths_;
  std::string third_info_;
  int64_t third_info_task_ = 0;
  uint32_t third_info_count_ = 0;
};

// Opens a real link: a loopback gateway, a session configured with the fixture's user, token and
// CA file, and one reconnect that must succeed.
class QueryLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ozm::tevn::MemoryPool::Init());
    // The baseline lets Outstanding count only the blocks this test takes.
    outstanding_before_ = ozm::tevn::MemoryPool::Stats().outstanding;
    port_ = gateway_.Listen("127.0.0.1");
    // A port of 0 means the gateway could not listen.
    ASSERT_NE(port_, 0);
    session_ = std::make_shared<ozm::tevn::Session>();
    ozm::tevn::SessionCfg cfg;
    cfg.port = port_;
    cfg.server_vip = "127.0.0.1";
    cfg.vip_list = {"127.0.0.1"};
    cfg.username = user_;
    cfg.token = token_;
    cfg.certificate_file = home_.CaFile();
    ASSERT_TRUE(session_->Init(cfg));
    {
      // One attempt where the library would try again: 30 s for its
      // handshakes on a busy machine.
      ozm::common::ScopedTimeScale patient(30.0, ozm::common::DurationKind::kSetUp);
      ASSERT_TRUE(session_->ReConnect(handler_, false));
    }
    // Waits until the gateway sees one open connection, so tests start on a live link.
    ASSERT_TRUE(gateway_.WaitForOpen(1, 30s));
  }

  void TearDown() override { session_->Release("test end"); }

  // Builds the channel's caches and registry with `decoders` decoder slots.
  ozm::tevn::QueryChannelParts MakeParts(uint32_t decoders = 1) {
    ozm::tevn::QueryChannelParts parts;
    // The decoder slot count goes to the request cache.
    parts.request_cache = std::make_shared<ozm::tevn::QueryRequestCache>(decoders);
    parts.response_cache = std::make_shared<ozm::tevn::QueryResponseCache>();
    parts.cache_spi_control = std::make_shared<ozm::tevn::CacheSpiControl>();
    return parts;
  }

  uint64_t Outstanding() const {
    return ozm::tevn::MemoryPool::Stats().outstanding - outstanding_before_;
  }

  // These end up in the headers of every request sent; the first test expects u1 and tok in the
  // completion notice.
  std::string user_ = "u1";
  std::string token_ = "tok";
  // Captures log lines for the WithCode lookups in the tests.
  coloc_test::ScopedLogCapture log_;
  sim::TempHome home_{sim::TestPki::Shared().ca_pem};
  sim::WssGateway gateway_;
  // Records each request that reaches the gateway's query path, with its method, text, id and
  // time.
  sim::WssQueryPeer peer_{gateway_};
  uint16_t port_ = 0;
  std::shared_ptr<wss_test::RecordingHandler> handler_ =
      std::make_shared<wss_test::RecordingHandler>();
  std::shared_ptr<ozm::tevn::Session> session_;
  uint64_t outstanding_before_ = 0;
};

}  // namespace query_test
