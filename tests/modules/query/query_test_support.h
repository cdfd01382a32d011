// What the query-module tests share: a fake engine endpoint that records what
// is sent, a recording owner of the session client, byte builders written
// from the wire layouts, and the loopback platform (relay plus query peer).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/auto_reset_event.h"
#include "common/sync_event.h"
#include "modules/query/memory_pool.h"
#include "modules/query/ozm_protocol_decoder.h"
#include "modules/query/query_client_owner.h"
#include "sim/loop.h"
#include "sim/query_peer.h"
#include "sim/relay.h"
#include "wug/io_engine/tcp_engine.h"

namespace query_test {

using namespace std::chrono_literals;
using Millis = std::chrono::milliseconds;
// Generous: the sanitizer build on a loaded two-core machine is slow.
constexpr Millis kWait = 15000ms;

// --- bytes, written from the layouts ----------------------------------------

inline std::string Le(uint64_t value, size_t width) {
  // Writes the low width bytes of value, least significant first, and drops the higher bytes:
  // Le(930, 4) gives a2 03 00 00.
  std::string out;
  for (size_t i = 0; i < width; ++i) {
    out += static_cast<char>(value & 0xFF);
    value >>= 8;
  }
  return out;
}

inline std::string Text(const std::string& text, size_t width) {
  // Cuts text to width, then pads it with zero bytes: Text("600000.sh", 38) is the nine characters
  // followed by 29 zeros.
  std::string out = text.substr(0, width);
  out.resize(width, '\0');
  return out;
}

inline std::string Zeros(size_t n) { return std::string(n, '\0'); }

// Produces lowercase byte pairs separated by spaces, so a failed comparison shows which byte
// differs. A newline byte gives "0a".
inline std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (i > 0) out += ' ';
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out;
}

// Builds fifteen bytes: a version byte, the type in two, the id in eight and the body length in
// four, all little-endian. Header(1, 666, 0, 0) is 01 9a 02 followed by twelve zeros.
inline std::string Header(uint8_t version, uint16_t type, uint64_t id, uint32_t body) {
  return std::string(1, static_cast<char>(version)) + Le(type, 2) + Le(id, 8) + Le(body, 4);
}

// --- fake engine pieces -------------------------------------------------------

class FakeMessage : public wug::io_engine::Message {
 public:
  explicit FakeMessage(std::string bytes) : bytes_(std::move(bytes)) {}
  // Gives writable storage of the current length, so writers fill the message in place;
  // set_data_len resizes the same string.
  char* data() override { return &bytes_[0]; }
  const char* const_data() const override { return bytes_.data(); }
  uint32_t data_len() const override { return static_cast<uint32_t>(bytes_.size()); }
  void set_data_len(uint32_t len) override { bytes_.resize(len); }
  // Only records its arguments so a test can inspect them.
  void set_follow_up(uint32_t done, int32_t more) override {
    follow_up = true;
    follow_done = done;
    follow_more = more;
  }
  wug::io_engine::Endpoint* endpoint() const override { return nullptr; }

  std::string bytes_;
  bool follow_up = false;
  uint32_t follow_done = 0;
  int32_t follow_more = 0;
};

class FakeEndpoint : public wug::io_engine::Endpoint {
 public:
  // Each message starts as size zero bytes, so any field a writer skips stays zero in the recorded
  // frame.
  wug::io_engine::Message* NewMessage(uint32_t size) override {
    return new FakeMessage(std::string(size, '\0'));
  }
  // A refused send returns -1 before anything is recorded and leaves the message alone. An
  // accepted send copies the bytes under the lock, then deletes the message.
  int32_t SendMsgBlock(wug::io_engine::Message* msg) override {
    if (refuse) return -1;
    std::lock_guard<std::mutex> lock(mu);
    sent.push_back(static_cast<FakeMessage*>(msg)->bytes_);
    delete msg;
    return 0;
  }
  void DeleteMessage(wug::io_engine::Message* msg) override { delete msg; }
  // Only counts calls, so a test can check how often the client closed.
  void Close(int32_t) override { ++closes; }
  const std::string& local_ip() const override { return ip_; }
  const std::string& remote_ip() const override { return ip_; }
  uint16_t local_port() const override { return 40000; }
  uint16_t remote_port() const override { return 9000; }

  // Returns a copy taken under the lock, so the caller can read it while other threads send.
  std::vector<std::string> Sent() {
    std::lock_guard<std::mutex> lock(mu);
    return sent;
  }

  // Atomic so a test can flip it while a sending thread reads it.
  std::atomic<bool> refuse{false};
  std::atomic<int> closes{0};
  std::mutex mu;
  std::vector<std::string> sent;
  std::string ip_ = "127.0.0.1";
};

// --- owner and decoder ----------------------------------------------------------

class RecordingOwner : public ozm::modules::query::QueryClientOwner {
 public:
  // Appends every status and wakes all waiters, so WaitForStatus can count repeats of one status.
  void OnSocketStatus(ozm::modules::query::SocketStatus status) override {
    std::lock_guard<std::mutex> lock(mu_);
    statuses_.push_back(status);
    cv_.notify_all();
  }
  void SetLogonStatus(bool logged_on) override { logged_on_ = logged_on; }
  void OnResponseStatus(int64_t task_id) override {
    std::lock_guard<std::mutex> lock(mu_);
    ended_.push_back(task_id);
  }
  std::shared_ptr<AutoResetEvent> GetLimitEvent() override { return limit_; }
  std::shared_ptr<SyncEvent> GetLogonEvent() override { return logon_; }
  ozm::modules::query::QuerySpi* GetStatusSpi() override { return nullptr; }

  std::vector<uint16_t> Statuses() {
    std::lock_guard<std::mutex> lock(mu_);
    return statuses_;
  }
  // Returns true once status has been seen at least times times in all, earlier arrivals included.
  // Returns false if the timeout passes first.
  bool WaitForStatus(uint16_t status, size_t times = 1, Millis timeout = kWait) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] {
      size_t n = 0;
      for (uint16_t s : statuses_) n += s == status ? 1 : 0;
      return n >= times;
    });
  }
  bool logged_on() const { return logged_on_.load(); }
  std::shared_ptr<SyncEvent> logon_event() { return logon_; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<uint16_t> statuses_;
  std::vector<int64_t> ended_;
  // Atomic because it may be set and read on different threads.
  std::atomic<bool> logged_on_{false};
  std::shared_ptr<AutoResetEvent> limit_ = std::make_shared<AutoResetEvent>();
  std::shared_ptr<SyncEvent> logon_ = std::make_shared<SyncEvent>(true);
};

// One decoded frame as a handler of the decode pool saw it.
struct Decoded {
  uint16_t type = 0;
  uint64_t id = 0;
  std::string body;
  uint8_t auto_complete = 0;
  uint16_t time_in_ms = 0;
  bool still_cached = false;  // the request was in the cache while decoding
};

// Records every frame the pool hands to a handler. Shared by all decoders a
// test's factory makes.
class DecodeLog {
 public:
  void Add(const Decoded& decoded) {
    std::lock_guard<std::mutex> lock(mu_);
    frames_.push_back(decoded);
    cv_.notify_all();
  }
  std::vector<Decoded> Frames() {
    std::lock_guard<std::mutex> lock(mu_);
    return frames_;
  }
  // Returns false if fewer than n frames have arrived when the timeout ends.
  bool WaitFor(size_t n, Millis timeout = kWait) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return frames_.size() >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Decoded> frames_;
};

class RecordingDecoder : public ozm::modules::query::OzmProtocolDecoder {
 public:
  // The base is constructed with nullptr, and each override below only records its frame through
  // Record.
  explicit RecordingDecoder(std::shared_ptr<DecodeLog> log)
      : OzmProtocolDecoder(nullptr), log_(std::move(log)) {}

  void DoHandleSnapshot(const char* b, uint16_t t, uint32_t n, uint64_t id) override {
    Record(b, t, n, id);
  }
  void DoHandleTickOrder(const char* b, uint16_t t, uint32_t n, uint64_t id) override {
    Record(b, t, n, id);
  }
  void DoHandleTickExecution(const char* b, uint16_t t, uint32_t n, uint64_t id) override {
    Record(b, t, n, id);
  }
  void DoHandleOrderQueue(const char* b, uint16_t t, uint32_t n, uint64_t id) override {
    Record(b, t, n, id);
  }
  // The kline hook takes the length before the type and adds the auto-complete flag and ms, so the
  // arguments are reordered for Record and the two extras are kept.
  void DoHandleKline(const char* b, uint32_t n, uint16_t t, uint8_t ac, uint16_t ms,
                     uint64_t id) override {
    Record(b, t, n, id, ac, ms);
  }
  void DoHandleCodeTable(const char* b, uint16_t t, uint32_t n, uint64_t id) override {
    Record(b, t, n, id);
  }
  void DoHandleStockInfo(const char* b, uint16_t t, uint32_t n, uint64_t id) override {
    Record(b, t, n, id);
  }
  void DoHandleExFactorTable(const char* b, uint16_t t, uint32_t n, uint64_t id) override {
    Record(b, t, n, id);
  }
  void DoHandleFutureTick(const char* b, uint16_t t, uint32_t n, uint64_t id) override {
    Record(b, t, n, id);
  }
  void DoHandleQueryFactor(const char* b, uint16_t t, uint32_t n, uint64_t id) override {
    Record(b, t, n, id);
  }
  void DoHandleQueryThirdInfo(const char* b, uint16_t t, uint32_t n, uint64_t id) override {
    Record(b, t, n, id);
  }

 private:
  // ac and ms stay zero for every frame type except kline.
  void Record(const char* body, uint16_t type, uint32_t length, uint64_t id, uint8_t ac = 0,
              uint16_t ms = 0);
  std::shared_ptr<DecodeLog> log_;
};

// The relay on a free port of 127.0.0.1 with the query peer behind it.
class Platform {
 public:
  // loop_ is declared first, so it is built before relay_ and peer_ take it. The loop runs before
  // the peer is registered and the relay started, and Start returns the listening port.
  Platform() : relay_(loop_), peer_(loop_) {
    ozm::modules::query::MemoryPool::Init();
    loop_.Start();
    relay_.Register(sim::kServiceQuery, &peer_);
    port_ = relay_.Start();
  }
  ~Platform() {
    // Teardown reverses setup: the peer is unregistered before it stops, and the loop stops last.
    relay_.Register(sim::kServiceQuery, nullptr);
    peer_.Stop();
    loop_.Stop();
  }
  sim::Relay& relay() { return relay_; }
  sim::QueryPeer& peer() { return peer_; }
  uint16_t port() const { return port_; }

 private:
  sim::Loop loop_;
  sim::Relay relay_;
  sim::QueryPeer peer_;
  uint16_t port_ = 0;
};

}  // namespace query_test
