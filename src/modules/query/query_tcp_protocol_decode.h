// The pool of decode threads that turns query answers into records: the
// session client hands it every answer frame, one thread decodes it with the
// handler of its type, and the request then leaves the request cache.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/auto_reset_event.h"
#include "modules/query/buf_item.h"
#include "modules/query/ozm_protocol_decoder.h"
#include "wug/log.h"
#include "wug/variant/queue.h"

namespace ozm::modules::query {

// One process-wide instance (GetRef). Init and Release come from the session
// client's Init and Release (one caller at a time); AddTask from the engine
// thread of the connection (the queue's one producer); DoJob on the pool's
// own threads. lifecycle_mutex_ serialises Init and Release; AddTask and the
// threads read running_ and queue_ without it: the queue is made by Init and
// deleted by Release, which the session client calls only after its engine
// (the one producer) has stopped.
class QueryTcpProtocolDecode {
 public:
  static const std::string _module_name;
  static constexpr uint32_t kQueueCapacity = 81920;
  // Bytes of frames waiting for a decode thread before AddTask holds the
  // engine thread back (and with it the socket).
  static constexpr uint64_t kMaxQueuedBytes = 64ull << 20;

  using DecoderFactory = std::function<std::unique_ptr<OzmProtocolDecoder>(QuerySpi*)>;

  static QueryTcpProtocolDecode& GetRef();

  // Starts max(3, min(16, thread_count)) threads. False when already running
  // or the queue cannot be made.
  bool Init(uint16_t thread_count, QuerySpi* status_spi);
  // Queues one item and wakes one idle thread, if any (a busy one takes the
  // item when it is done). The pool owns the item from here: once it has
  // stopped the item is freed at once.
  void AddTask(BufItem* item);
  // Stops and joins the threads, decodes the items still queued on the
  // calling thread and deletes the decoder. Called once the producer has
  // stopped, so nothing is queued meanwhile.
  void Release();

  bool running() const { return running_.load(); }
  size_t thread_count() const { return threads_.size(); }
  // Tests: the decoder Init makes (the plain one when empty).
  void SetDecoderFactoryForTesting(DecoderFactory factory);

 private:
  QueryTcpProtocolDecode() = default;

  void DoJob(uint32_t index);
  void DoHandleMessage(const char* data, uint32_t length);
  void DoHandBodyMessage(const char* body, uint32_t length, uint64_t id, uint16_t type);
  void DecodeQueued();

  std::mutex lifecycle_mutex_;
  std::atomic<bool> running_{false};
  std::unique_ptr<OzmProtocolDecoder> decoder_;
  DecoderFactory decoder_factory_;
  wug::log::IntervalLogger gate_{3};
  wug::variant::SPMCQueueImpl* queue_ = nullptr;
  std::atomic<uint64_t> queued_bytes_{0};
  std::vector<std::thread> threads_;
  std::vector<std::unique_ptr<AutoResetEvent>> events_;
  // Bit i: thread i found the queue empty and waits (or is about to) on
  // events_[i]. AddTask wakes one of them and clears its bit.
  std::atomic<uint32_t> idle_{0};
};

}  // namespace ozm::modules::query
