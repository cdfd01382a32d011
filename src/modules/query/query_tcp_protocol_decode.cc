#include "modules/query/query_tcp_protocol_decode.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "common/exit_stop.h"
#include "common/log_call.h"
#include "modules/common/request_header.h"
#include "modules/query/cacha_impl.h"
#include "modules/query/query_utils.h"

namespace ozm::modules::query {

const std::string QueryTcpProtocolDecode::_module_name = "QueryTcpProtocolDecode";

QueryTcpProtocolDecode& QueryTcpProtocolDecode::GetRef() {
  // Never destroyed: a late engine thread at exit may still hand it an item.
  static QueryTcpProtocolDecode* instance = new QueryTcpProtocolDecode();
  return *instance;
}

void QueryTcpProtocolDecode::SetDecoderFactoryForTesting(DecoderFactory factory) {
  std::lock_guard<std::mutex> lock(lifecycle_mutex_);
  decoder_factory_ = std::move(factory);
}

bool QueryTcpProtocolDecode::Init(uint16_t thread_count, QuerySpi* status_spi) {
  std::lock_guard<std::mutex> lock(lifecycle_mutex_);
  if (running_.load()) return false;
  queue_ = wug::variant::SPMCQueueImpl::Create("", kQueueCapacity, sizeof(BufItem*));
  if (queue_ == nullptr) {
    OZM_LOG(wug::log::kError, 200090, "Check init",
            "create spsc queue failed, queue_size = {1}, remark = {2}", kQueueCapacity, "");
    return false;
  }
  decoder_ = decoder_factory_ ? decoder_factory_(status_spi)
                              : std::make_unique<OzmProtocolDecoder>(status_spi);
  const uint16_t count = std::min<uint16_t>(std::max<uint16_t>(thread_count, 3), 16);
  running_.store(true);
  idle_.store(0);
  events_.clear();
  for (uint16_t i = 0; i < count; ++i) events_.push_back(std::make_unique<AutoResetEvent>());
  for (uint16_t i = 0; i < count; ++i) threads_.emplace_back([this, i] { DoJob(i); });
  return true;
}

void QueryTcpProtocolDecode::AddTask(BufItem* item) {
  if (item == nullptr) return;
  const uint64_t size = BufItemLength(item);
  // Hold the engine thread while too many bytes wait for a decode thread:
  // the socket is then not read and the peer is pushed back, nothing lost.
  while (running_.load() && queued_bytes_.load() > 0 &&
         queued_bytes_.load() + size > kMaxQueuedBytes) {
    OZM_LOG_GATED(gate_, wug::log::kWarn, 200096, "Check worker queue",
                  "Maybe handle message blocked, queue_size = {1}", kQueueCapacity);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  bool queued = false;
  while (running_.load()) {
    if (queue_->TryPush(&item) == wug::variant::kQueueOk) {
      queued = true;
      break;
    }
    OZM_LOG_GATED(gate_, wug::log::kWarn, 200096, "Check worker queue",
                  "Maybe handle message blocked, queue_size = {1}", kQueueCapacity);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!queued) {
    FreeBufItem(item);
    return;
  }
  queued_bytes_ += size;
  // Pairs with the fence in DoJob: either the thread sees the item on its
  // second look or its bit is seen here.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  uint32_t idle = idle_.load();
  while (idle != 0) {
    const uint32_t bit = idle & (0u - idle);
    // Claimed by this call alone; a thread that has meanwhile found the
    // item itself just finds its event set once more.
    if (idle_.compare_exchange_weak(idle, idle & ~bit)) {
      events_[static_cast<size_t>(__builtin_ctz(bit))]->signal();
      return;
    }
  }
}

void QueryTcpProtocolDecode::DoJob(uint32_t index) {
  OZM_LOG(wug::log::kInfo, 200093, "Worker thread",
          "QTCP channel thread start, queue_size = {1}, thread_num = {2}", kQueueCapacity, index);
  AutoResetEvent& event = *events_[index];
  const uint32_t bit = 1u << index;
  while (running_.load()) {
    BufItem* item = nullptr;
    if (queue_->TryPop(&item) != wug::variant::kQueueOk) {
      // Marked idle, then a second look: an item queued before AddTask saw
      // the mark is found here.
      idle_.fetch_or(bit);
      std::atomic_thread_fence(std::memory_order_seq_cst);
      if (queue_->TryPop(&item) != wug::variant::kQueueOk) {
        event.wait();
        idle_.fetch_and(~bit);
        continue;
      }
      idle_.fetch_and(~bit);
    }
    if (item == nullptr) continue;
    queued_bytes_ -= BufItemLength(item);
    try {
      DoHandleMessage(BufItemFrame(item), BufItemLength(item));
    } catch (const std::exception& e) {
      OZM_LOG_GATED(gate_, wug::log::kError, 200094, "DoJob",
                    "handle message exception, error = {1}", e.what());
    }
    FreeBufItem(item);
  }
  OZM_LOG(wug::log::kInfo, 200095, "Worker thread", "QTCP channel handleMessage thread{1} exit",
          index);
}

void QueryTcpProtocolDecode::DoHandleMessage(const char* data, uint32_t length) {
  uint64_t pos = 0;
  while (pos + kRequestHeaderSize <= length) {
    const RequestHeader header = ReadRequestHeader(data + pos);
    // An item holds one whole frame; a header that claims more than that is
    // not read past the item.
    if (pos + kRequestHeaderSize + header.body_length > length) break;
    DoHandBodyMessage(data + pos + kRequestHeaderSize, header.body_length, header.request_id,
                      header.type);
    pos += kRequestHeaderSize + uint64_t{header.body_length};
  }
}

void QueryTcpProtocolDecode::DoHandBodyMessage(const char* body, uint32_t length, uint64_t id,
                                               uint16_t type) {
  if (common::ExitStarted()) {
    // The application's objects may be gone: the answer is dropped.
    CachaImpl::GetInstance()->DelReqById(id, type);
    return;
  }
  OzmProtocolDecoder& decoder = *decoder_;
  if (data_type::IsKline(type)) {
    uint8_t auto_complete = 0;
    uint16_t time_in_ms = 0;
    CachaImpl::GetInstance()->GetKlneInfo(id, auto_complete, time_in_ms);
    decoder.DoHandleKline(body, length, type, auto_complete, time_in_ms, id);
  } else {
    switch (type) {
      case data_type::kSnapshot:
        decoder.DoHandleSnapshot(body, type, length, id);
        break;
      case data_type::kTickOrder:
        decoder.DoHandleTickOrder(body, type, length, id);
        break;
      case data_type::kTickExecution:
        decoder.DoHandleTickExecution(body, type, length, id);
        break;
      case data_type::kOrderQueue:
        decoder.DoHandleOrderQueue(body, type, length, id);
        break;
      case data_type::kCodeTable:
        decoder.DoHandleCodeTable(body, type, length, id);
        break;
      case data_type::kStockInfo:
        decoder.DoHandleStockInfo(body, type, length, id);
        break;
      case data_type::kExFactorTable:
        decoder.DoHandleExFactorTable(body, type, length, id);
        break;
      case data_type::kFutureTick:
        decoder.DoHandleFutureTick(body, type, length, id);
        break;
      case data_type::kFactor:
        decoder.DoHandleQueryFactor(body, type, length, id);
        break;
      case data_type::kThirdInfo:
        decoder.DoHandleQueryThirdInfo(body, type, length, id);
        break;
      default:
        break;  // no handler, 10005 included
    }
  }
  CachaImpl::GetInstance()->DelReqById(id, type);
}

void QueryTcpProtocolDecode::DecodeQueued() {
  BufItem* item = nullptr;
  while (queue_ != nullptr && queue_->TryPop(&item) == wug::variant::kQueueOk) {
    if (item == nullptr) continue;
    queued_bytes_ -= BufItemLength(item);
    try {
      DoHandleMessage(BufItemFrame(item), BufItemLength(item));
    } catch (const std::exception& e) {
      OZM_LOG_GATED(gate_, wug::log::kError, 200094, "DoJob",
                    "handle message exception, error = {1}", e.what());
    }
    FreeBufItem(item);
  }
}

void QueryTcpProtocolDecode::Release() {
  std::lock_guard<std::mutex> lock(lifecycle_mutex_);
  if (!running_.exchange(false)) return;
  for (size_t i = 0; i < threads_.size(); ++i) {
    events_[i]->signal();
    if (threads_[i].joinable()) threads_[i].join();
  }
  threads_.clear();
  // Frames still queued are whole answers whose slots were given back: they
  // are decoded here, so their queries end with their data rather than
  // staying open.
  DecodeQueued();
  wug::variant::SPMCQueueImpl::Delete(queue_);
  queue_ = nullptr;
  decoder_.reset();
}

}  // namespace ozm::modules::query
