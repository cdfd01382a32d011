/*
 * Moves converted record blocks from the decoder's worker threads to one distribution thread that
 * calls the application's callbacks. A producer's DistributePush weighs each wrap with WrapBytes
 * and, under mutex_, waits until HasRoomFor admits it against both the count bound and the byte
 * bound. The thread takes up to kRun wraps from the front, delivers them with the lock released,
 * then subtracts their weight, erases them and wakes any waiting producers. Init must start the
 * thread before anything is delivered. Release stops and joins it, then frees whatever is still
 * queued.
 */
#include "internet/push/push_distribute.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <exception>

#include "common/exit_stop.h"
#include "common/log_call.h"
#include "common/time_scale.h"
#include "internet/push/push_thread.h"
#include "ozm/tevn/tevn_api.h"
#include "ozm/tevn/tevn_spi.h"

namespace ozm {
namespace tevn {

const std::string PushDistribute::_module_name = "PushDistribute";

// WrapBytes also uses this as its test for a K-line type: any nonzero result sizes the wrap as
// KLine records.
uint32_t KlinePeriodOfWireType(uint32_t wire_type) {
  switch (wire_type) {
    case 2:
      return 10000;
    case 12:
      return 10001;
    case 3:
      return 10002;
    case 13:
      return 10003;
    case 4:
      return 10004;
    case 5:
      return 10005;
    case 6:
      return 10006;
    case 7:
      return 10007;
    default:
      return 0;
  }
}

// Release's exchange turns a second call into a no-op, so an explicit Release before destruction
// does no harm.
PushDistribute::~PushDistribute() { Release(); }

// A second Init while running returns 0 and keeps the first spi_ and capacity_.
int PushDistribute::Init(const ITEVNspi* spi, uint32_t capacity) {
  if (running_.exchange(true)) return 0;
  if (spi == nullptr) return NullSpi;
  spi_ = spi;
  // A zero capacity becomes 1 so that HasRoomFor can ever admit a wrap; otherwise every producer
  // would wait until Release.
  capacity_ = capacity > 0 ? capacity : 1;
  try {
    thread_ = std::thread([this] { DistributeThread(); });
  } catch (const std::exception&) {
    OZM_LOG(wug::log::kError, 22202, "Init check", "distribute_thread_ create failed, Init failed");
    return Failure;
  }
  OZM_LOG(wug::log::kInfo, 22203, "Init check", "PushDistribute Init success");
  return 0;
}

// Frees the block through ITEVNapi::FreeMemory whatever its type; DistributePush and Release use
// it for wraps that never reach a callback.
void PushDistribute::Drop(const Wrap& wrap) { ITEVNapi::FreeMemory(wrap.records); }

// Fixed-size types weigh sizeof(record) times count, so 10 MDSnapshot records weigh 10 *
// sizeof(MDSnapshot). A Factor (107) is a single record whose text follows it, so count is
// ignored. An unknown type weighs 0 and never waits on the byte bound.
uint64_t PushDistribute::WrapBytes(const Wrap& wrap) {
  uint64_t size = 0;
  switch (wrap.type) {
    case 14:
      size = sizeof(MDSnapshot);
      break;
    case 17:
      size = sizeof(MDIndexSnapshot);
      break;
    case 15:
      size = sizeof(MDOptionSnapshot);
      break;
    case 16:
      size = sizeof(MDHKTSnapshot);
      break;
    case 21:
      size = sizeof(MDAfterHourFixedPriceSnapshot);
      break;
    case 24:
      size = sizeof(MDCSIIndexSnapshot);
      break;
    case 26:
      size = sizeof(MDCnIndexSnapshot);
      break;
    case 31:
      size = sizeof(MDHKTRealtimeLimit);
      break;
    case 32:
      size = sizeof(MDHKTProductStatus);
      break;
    case 33:
      size = sizeof(MDHKTVCM);
      break;
    case 23:
      size = sizeof(MDFutureSnapshot);
      break;
    case 8:
      size = sizeof(MDSnapshotDerive);
      break;
    case 107:
      // The record, then its text and NUL, in one block.
      if (wrap.records == nullptr) return 0;
      return sizeof(Factor) + uint64_t{static_cast<const Factor*>(wrap.records)->length} + 1;
    default:
      size = KlinePeriodOfWireType(wrap.type) != 0 ? sizeof(KLine) : 0;
      break;
  }
  return size * wrap.count;
}

// With a byte total of 0 any wrap fits the byte bound. With 7 MiB queued, a 2 MiB wrap waits (9
// MiB > 8 MiB), but with 0 queued even a 20 MiB wrap goes in.
bool PushDistribute::HasRoomFor(uint64_t bytes) const {
  return queue_.size() < capacity_ &&
         (queued_bytes_ == 0 || queued_bytes_ + bytes <= kMaxQueuedBytes);
}

// The lock is held across the whole batch except while waiting or logging, so a batch's wraps stay
// in order and may be interleaved only at those points.
bool PushDistribute::DistributePush(std::vector<Wrap>* wraps) {
  const size_t total = wraps->size();
  size_t next = 0;
  bool wake = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    while (next < total) {
      uint64_t bytes = WrapBytes((*wraps)[next]);
      // Waits in scaled 100 ms steps and rechecks running_ each time, so a stop is seen even
      // without a notify.
      while (!HasRoomFor(bytes) && running_.load()) {
        // Only a full count bound is logged, and the lock is dropped around the gated log so the
        // thread can keep delivering meanwhile.
        if (queue_.size() >= capacity_) {
          lock.unlock();
          OZM_LOG_GATED(gate_, wug::log::kWarn, 22204, "OnMessage",
                        "PushDistribute DistributePush queue push failed, queue size <{1}> is full",
                        capacity_);
          lock.lock();
        }
        // Woken by the distribution thread as it delivers, or by Release.
        ++waiting_producers_;
        not_full_.wait_for(lock, std::chrono::milliseconds(common::ScaledMillis(100)),
                           [&] { return HasRoomFor(bytes) || !running_.load(); });
        --waiting_producers_;
      }
      // Stopped: this wrap and all after it are freed below.
      if (!running_.load()) break;
      // The distribution thread waits only on an empty queue.
      wake = queue_.empty();
      // As many as both bounds let in.
      do {
        // The first push needs no check, because the wait above ended with room for it.
        queue_.push_back((*wraps)[next]);
        // The weight is stored so the thread subtracts exactly what was added here.
        queue_.back().bytes = bytes;
        queued_bytes_ += bytes;
        if (++next == total) break;
        bytes = WrapBytes((*wraps)[next]);
      } while (HasRoomFor(bytes));
      if (wake && next < total) {
        // The rest waits for room, which only the woken thread makes.
        not_empty_.notify_one();
        wake = false;
      }
    }
  }
  // Notified after the lock is gone, so the woken thread does not block on mutex_ at once.
  if (wake) not_empty_.notify_one();
  if (next < total) {
    OZM_LOG_GATED(gate_, wug::log::kError, 22205, "OnMessage",
                  "PushDistribute DistributePush push queue failed, error code<{1}>", 1);
    for (size_t i = next; i < total; ++i) Drop((*wraps)[i]);
  }
  // Cleared in every case: every block is now either queued or freed, and the caller must not
  // touch them.
  wraps->clear();
  return next == total;
}

void PushDistribute::DistributeThread() {
  OnPushThread() = true;
  OZM_LOG(wug::log::kInfo, 22206, "PushDistribute check",
          "PushDistribute DistributeThread is start");
  std::vector<Wrap> run;
  run.reserve(kRun);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Sleeps only on an empty queue. A wake-up with wraps left over is unnecessary because the
    // loop returns here only after a pass.
    not_empty_.wait(lock, [this] { return !queue_.empty() || !running_.load(); });
    if (!running_.load()) break;
    const size_t n = std::min(queue_.size(), kRun);
    // Copies the run while the wraps stay in queue_, so they keep counting against both bounds
    // during delivery.
    run.assign(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(n));
    // Callbacks run without the lock, so producers can append meanwhile. Only this thread removes
    // entries while running, so the first `delivered` entries are still the ones copied.
    lock.unlock();
    size_t delivered = 0;
    // A wrap not delivered once Release began stays queued for it to free.
    while (delivered < n && running_.load()) Distribute(run[delivered++]);
    lock.lock();
    // Their blocks belong to the application now; the weights were kept.
    for (size_t i = 0; i < delivered; ++i) queued_bytes_ -= queue_[i].bytes;
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(delivered));
    // notify_all, because producers may wait for different sizes and any of them may now fit.
    if (waiting_producers_ > 0) not_full_.notify_all();
  }
  lock.unlock();
  OZM_LOG(wug::log::kInfo, 22207, "PushDistribute check",
          "PushDistribute DistributeThread is exit");
}

void PushDistribute::Distribute(const Wrap& wrap) {
  ITEVNspi* spi = const_cast<ITEVNspi*>(spi_);
  void* r = wrap.records;
  const uint32_t n = wrap.count;
  // A block is freed here instead of being passed to a callback.
  if (common::ExitStarted()) {
    // The application's object may be gone.
    ITEVNapi::FreeMemory(r);
    return;
  }
  try {
    switch (wrap.type) {
      case 14:
        spi->OnMDSnapshot(static_cast<MDSnapshot*>(r), n);
        return;
      case 17:
        spi->OnMDIndexSnapshot(static_cast<MDIndexSnapshot*>(r), n);
        return;
      case 15:
        spi->OnMDOptionSnapshot(static_cast<MDOptionSnapshot*>(r), n);
        return;
      case 16:
        spi->OnMDHKTSnapshot(static_cast<MDHKTSnapshot*>(r), n);
        return;
      case 21:
        spi->OnMDAfterHourFixedPriceSnapshot(static_cast<MDAfterHourFixedPriceSnapshot*>(r), n);
        return;
      case 24:
        spi->OnMDCSIIndexSnapshot(static_cast<MDCSIIndexSnapshot*>(r), n);
        return;
      case 26:
        spi->OnMDCnIndexSnapshot(static_cast<MDCnIndexSnapshot*>(r), n);
        return;
      case 31:
        spi->OnMDHKTRealtimeLimit(static_cast<MDHKTRealtimeLimit*>(r), n);
        return;
      case 32:
        spi->OnMDHKTProductStatus(static_cast<MDHKTProductStatus*>(r), n);
        return;
      case 33:
        spi->OnMDHKTVCM(static_cast<MDHKTVCM*>(r), n);
        return;
      case 23:
        spi->OnMDFutureSnapshot(static_cast<MDFutureSnapshot*>(r), n);
        return;
      case 2:
      case 12:
      case 3:
      case 13:
      case 4:
      case 5:
      case 6:
      case 7:
        // The callback receives the period derived from the wire type, for example 12 gives 10001.
        spi->OnKLine(static_cast<KLine*>(r), n, KlinePeriodOfWireType(wrap.type));
        return;
      case 8:
        spi->OnSnapshotDerive(static_cast<MDSnapshotDerive*>(r), n);
        return;
      case 107:
        // A Factor block holds one record, so no count is passed.
        spi->OnFactor(static_cast<Factor*>(r));
        return;
      default:
        // Not a record type: the block goes back, nobody is called.
        ITEVNapi::FreeMemory(r);
        return;
    }
  } catch (...) {
    // The application's failure must not end the distribution thread.
  }
}

// running_ goes false first, so both condition waits wake and see the stop. The join comes before
// the swap, so the thread no longer touches queue_. Blocks are freed outside the lock.
int PushDistribute::Release() {
  if (!running_.exchange(false)) return 0;
  OZM_LOG(wug::log::kInfo, 22208, "Release status", "Start to release PushDistribute");
  not_empty_.notify_all();
  not_full_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::deque<Wrap> left;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    left.swap(queue_);
    queued_bytes_ = 0;
  }
  for (const Wrap& wrap : left) Drop(wrap);
  OZM_LOG(wug::log::kInfo, 22209, "Release status", "Release PushDistribute succesful");
  return 0;
}

}  // namespace tevn
}  // namespace ozm
