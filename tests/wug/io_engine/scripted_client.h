// A TCP client of the engine for the tests: it implements the four handler
// interfaces (each handed to the engine as its own interface pointer, as the
// real clients do), writes the relay preamble as its first message, and
// records every call.
//
// Its default frame format is a 4-byte little-endian length followed by that
// many payload bytes. The default OnMessage parses every whole frame it is
// offered and asks, through set_follow_up, for the bytes still missing; it
// also checks that the engine never offers fewer bytes than it asked for.
//
// Threads: the handlers run on engine threads; the recorded state is guarded
// by `mu_` and read by the test thread through the accessors and waits.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "wug/io_engine/tcp_engine.h"
#include "wug/property.h"
#include "wug/property_keys.h"

namespace wug_test {

using Bytes = std::string;
using Millis = std::chrono::milliseconds;
using wug::io_engine::Endpoint;
using wug::io_engine::Event;
using wug::io_engine::Message;

inline void PutLe(Bytes* b, uint64_t v, int size) {
  for (int i = 0; i < size; ++i) b->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The relay preamble from its byte layout: marker 0x7EA5, 1 (uint8),
// 1 (uint32), 4 (uint32), 13 (uint16), service type (uint32), little-endian.
inline Bytes Preamble(uint32_t service_type) {
  Bytes b;
  PutLe(&b, 0x7EA5, 2);
  PutLe(&b, 1, 1);
  PutLe(&b, 1, 4);
  PutLe(&b, 4, 4);
  PutLe(&b, 13, 2);
  PutLe(&b, service_type, 4);
  return b;
}

// One frame of the test format.
inline Bytes Frame(const Bytes& payload) {
  Bytes b;
  PutLe(&b, payload.size(), 4);
  return b + payload;
}

inline uint32_t LoadLe32(const char* p) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

// Sends `bytes` as one message; the message goes back to the endpoint when
// it was not taken.
inline int32_t SendBytes(Endpoint* endpoint, const Bytes& bytes) {
  Message* msg = endpoint->NewMessage(static_cast<uint32_t>(bytes.size()));
  if (!bytes.empty()) std::memcpy(msg->data(), bytes.data(), bytes.size());
  int32_t rc = endpoint->SendMsgBlock(msg);
  if (rc != 0) endpoint->DeleteMessage(msg);
  return rc;
}

class ScriptedClient : public wug::io_engine::EventHandler,
                       public wug::io_engine::ConnectHandler,
                       public wug::io_engine::MessageHandler,
                       public wug::io_engine::HeartbeatHandler {
 public:
  // Settings; set them before Connect.
  uint32_t service_type = 4;
  bool send_preamble = true;
  uint32_t period_ms = 0;  // GetPeriodMilli().
  Bytes heartbeat = Frame("HB");
  // Replaces the frame parser when set.
  std::function<int32_t(Message*)> on_message;
  // Runs at the end of OnConnect / OnEvent.
  std::function<void(Endpoint*)> on_connect;
  std::function<void(Endpoint*, const Event*)> on_event;
  std::function<void(Endpoint*)> on_heartbeat;
  // Keep a copy of every offer (off for tests that offer megabytes often).
  bool record_offers = true;
  // Sleep inside each handler, to widen race windows.
  Millis handler_delay{0};

  // The connecting settings, with this client's four handlers.
  wug::Property ConnectProperty(uint16_t port, const std::string& ip = "127.0.0.1") {
    wug::Property p;
    p.SetValue(wug::keys::kRemoteIp, ip);
    p.SetValue(wug::keys::kRemotePort, port);
    p.SetValue(wug::keys::kEventHandler,
               static_cast<void*>(static_cast<wug::io_engine::EventHandler*>(this)));
    p.SetValue(wug::keys::kConnectHandler,
               static_cast<void*>(static_cast<wug::io_engine::ConnectHandler*>(this)));
    p.SetValue(wug::keys::kMessageHandler,
               static_cast<void*>(static_cast<wug::io_engine::MessageHandler*>(this)));
    p.SetValue(wug::keys::kHeartbeatHandler,
               static_cast<void*>(static_cast<wug::io_engine::HeartbeatHandler*>(this)));
    return p;
  }

  // --- handlers

  void OnConnect(Endpoint* endpoint, wug::Property& property) override {
    Enter guard(this);
    {
      std::lock_guard<std::recursive_mutex> lock(mu_);
      ++connects_;
      local_ip_ = endpoint->local_ip();
      local_port_ = endpoint->local_port();
      remote_port_ = endpoint->remote_port();
      connect_remote_ip_ = property.GetValue(wug::keys::kRemoteIp, "");
    }
    if (send_preamble) SendBytes(endpoint, Preamble(service_type));
    if (on_connect) on_connect(endpoint);
    cv_.notify_all();
  }

  void OnEvent(Endpoint* endpoint, Event* event) override {
    Enter guard(this);
    {
      std::lock_guard<std::recursive_mutex> lock(mu_);
      events_.push_back(event->type());
      event_errors_.push_back(event->error());
      if (event->type() == wug::io_engine::kEndpointClosed) {
        // The endpoint takes nothing more once closed.
        send_after_close_ = SendBytes(endpoint, "late");
      }
    }
    if (on_event) on_event(endpoint, event);
    cv_.notify_all();
  }

  int32_t OnMessage(Message* msg) override {
    Enter guard(this);
    int32_t result = 0;
    {
      std::lock_guard<std::recursive_mutex> lock(mu_);
      ++offer_count_;
      if (record_offers) offers_.emplace_back(msg->const_data(), msg->data_len());
      if (msg->data_len() < min_next_offer_) ++offer_violations_;
    }
    if (on_message) {
      result = on_message(msg);
    } else {
      ParseFrames(msg);
    }
    cv_.notify_all();
    return result;
  }

  void SendHBMsg(Endpoint* endpoint) override {
    Enter guard(this);
    {
      std::lock_guard<std::recursive_mutex> lock(mu_);
      ++heartbeats_;
    }
    if (!heartbeat.empty()) SendBytes(endpoint, heartbeat);
    if (on_heartbeat) on_heartbeat(endpoint);
    cv_.notify_all();
  }

  uint32_t GetPeriodMilli() override {
    Enter guard(this);
    return period_ms;
  }

  // --- what the test reads

  template <typename Pred>
  bool WaitFor(Pred pred, Millis timeout) {
    std::unique_lock<std::recursive_mutex> lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return pred(); });
  }
  bool WaitForEvent(int32_t type, Millis timeout) {
    return WaitFor([&] { return Contains(events_, type); }, timeout);
  }
  bool WaitForFrames(size_t n, Millis timeout) {
    return WaitFor([&] { return frames_.size() >= n; }, timeout);
  }

  std::vector<int32_t> events() const { return Locked(events_); }
  std::vector<std::string> event_errors() const { return Locked(event_errors_); }
  std::vector<Bytes> frames() const { return Locked(frames_); }
  std::vector<Bytes> offers() const { return Locked(offers_); }
  size_t offer_count() const { return Locked(offer_count_); }
  int connects() const { return Locked(connects_); }
  int heartbeats() const { return Locked(heartbeats_); }
  int offer_violations() const { return Locked(offer_violations_); }
  int32_t send_after_close() const { return Locked(send_after_close_); }
  std::string local_ip() const { return Locked(local_ip_); }
  uint16_t local_port() const { return Locked(local_port_); }
  uint16_t remote_port() const { return Locked(remote_port_); }
  std::string connect_remote_ip() const { return Locked(connect_remote_ip_); }
  // Handler calls that overlapped another one of this client, or ran on the
  // thread that created the client.
  int overlaps() const { return overlaps_.load(); }
  int calls_on_test_thread() const { return calls_on_test_thread_.load(); }
  int calls_after_destroy() const { return calls_after_destroy_.load(); }
  int total_calls() const { return total_calls_.load(); }
  void MarkDestroyed() { destroyed_.store(true); }

 private:
  // Counts a handler call and checks it runs alone and on an engine thread.
  struct Enter {
    explicit Enter(ScriptedClient* c) : c(c) {
      if (c->active_.fetch_add(1) != 0) ++c->overlaps_;
      if (std::this_thread::get_id() == c->test_thread_) ++c->calls_on_test_thread_;
      if (c->destroyed_.load()) ++c->calls_after_destroy_;
      ++c->total_calls_;
      if (c->handler_delay.count() > 0) std::this_thread::sleep_for(c->handler_delay);
    }
    ~Enter() { c->active_.fetch_sub(1); }
    ScriptedClient* c;
  };

  void ParseFrames(Message* msg) {
    const char* p = msg->const_data();
    const uint32_t len = msg->data_len();
    uint32_t done = 0;
    std::vector<Bytes> parsed;
    int32_t missing = 0;
    for (;;) {
      if (len - done < 4) {
        missing = static_cast<int32_t>(4 - (len - done));
        break;
      }
      uint32_t size = LoadLe32(p + done);
      if (len - done - 4 < size) {
        missing = static_cast<int32_t>(size - (len - done - 4));
        break;
      }
      parsed.emplace_back(p + done + 4, size);
      done += 4 + size;
    }
    msg->set_follow_up(done, missing);
    std::lock_guard<std::recursive_mutex> lock(mu_);
    for (Bytes& f : parsed) frames_.push_back(std::move(f));
    // Whatever is left must come back with at least `missing` more bytes;
    // with nothing left, any new bytes may come.
    min_next_offer_ = len == done ? 1 : (len - done) + static_cast<size_t>(missing);
  }

  template <typename T>
  T Locked(const T& value) const {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    return value;
  }
  template <typename T>
  static bool Contains(const std::vector<T>& v, const T& x) {
    for (const T& e : v)
      if (e == x) return true;
    return false;
  }

  // Recursive: the predicates of WaitFor read through the accessors.
  mutable std::recursive_mutex mu_;
  std::condition_variable_any cv_;
  std::vector<int32_t> events_;
  std::vector<std::string> event_errors_;
  std::vector<Bytes> frames_;
  std::vector<Bytes> offers_;
  size_t offer_count_ = 0;
  size_t min_next_offer_ = 1;
  int offer_violations_ = 0;
  int connects_ = 0;
  int heartbeats_ = 0;
  int32_t send_after_close_ = 0;
  std::string local_ip_;
  std::string connect_remote_ip_;
  uint16_t local_port_ = 0;
  uint16_t remote_port_ = 0;

  const std::thread::id test_thread_ = std::this_thread::get_id();
  std::atomic<int> active_{0};
  std::atomic<int> overlaps_{0};
  std::atomic<int> calls_on_test_thread_{0};
  std::atomic<int> calls_after_destroy_{0};
  std::atomic<int> total_calls_{0};
  std::atomic<bool> destroyed_{false};
};

}  // namespace wug_test
