#include "coloc/core/spi_impl.h"

#include <chrono>
#include <exception>
#include <system_error>
#include <utility>

#include "common/exit_stop.h"
#include "common/item_header.h"
#include "common/log_call.h"

namespace ozm {
namespace wjp {
namespace {

// Items a producer may hold outside the queue (taken, waiting for room) on
// top of a full queue; beyond that the item pool serves from the heap.
constexpr uint32_t kSpareItems = 1024;
// A producer facing a full queue looks again at least this often, so it
// notices the stop even when no pop wakes it.
constexpr int64_t kRoomWaitMs = 1;

bool IsPushedKLineType(uint16_t data_type) {
  return (data_type >= ::datatype::k1MinKline && data_type <= ::datatype::k120MinKline) ||
         (data_type >= ::datatype::k15MinKline && data_type <= ::datatype::k10MinKline);
}

}  // namespace

const std::string SpiImpl::_module_name = "SpiImpl";

SpiImpl::SpiImpl(IOZMSpi* spi, uint32_t queue_capacity)
    : spi_(spi), queue_capacity_(queue_capacity == 0 ? kQueueCapacity : queue_capacity) {
  try {
    item_pool_.reset(wug::variant::MemoryPoolMPMC::Create(wug::variant::SizeClasses{
        {static_cast<uint32_t>(sizeof(Item)), {queue_capacity_ + kSpareItems, "SpiItemPool"}}}));
    queue_.reset(wug::variant::MPSCQueueImpl::Create("", queue_capacity_, sizeof(Item*)));
    if (item_pool_ != nullptr && queue_ != nullptr) worker_ = std::thread(&SpiImpl::OnRun, this);
  } catch (const std::exception&) {
    // Out of memory or threads: handled below like a failed creation.
  }
  if (!worker_.joinable()) {
    // Without a worker nothing could ever be delivered; every array handed
    // in is released at once.
    running_.store(false);
    OZM_LOG(wug::log::kError, 200002, "Check OutputImpl", "Spi impl worker thread not started");
  }
}

SpiImpl::~SpiImpl() {
  running_.store(false);
  Shutdown();
}

void SpiImpl::OnLogon(LogonResponse rsp) { spi_->OnLogon(std::move(rsp)); }

void SpiImpl::OnKLine(KLine* data, uint32_t count, uint16_t kline_type) {
  Item* item = Admit(kline_type, data, count);
  if (item == nullptr) return;
  while (!TryQueue(item)) {
    OZM_LOG_GATED(kline_full_gate_, wug::log::kWarn, 200005, "Check queue",
                  "the application message handler maybe blocked");
    WaitForRoom();
  }
}

void SpiImpl::OnSnapshotDerive(MDSnapshotDerive* data, uint32_t count) {
  Item* item = Admit(kSnapshotDeriveType, data, count);
  if (item == nullptr) return;
  while (!TryQueue(item)) {
    OZM_LOG_GATED(snapshot_full_gate_, wug::log::kWarn, 200006, "Check queue",
                  "the application message handler maybe blocked");
    WaitForRoom();
  }
}

void SpiImpl::OnFactor(Factor* factor) { spi_->OnFactor(factor); }

void SpiImpl::Join() {
  if (!running_.exchange(false)) return;
  OZM_LOG(wug::log::kInfo, 200003, "Check OutputImpl", "Begin to join output impl");
  Shutdown();
  OZM_LOG(wug::log::kInfo, 200004, "Check OutputImpl", "Success to join output impl");
}

SpiImpl::Item* SpiImpl::Admit(uint16_t data_type, void* records, uint32_t count) {
  // Counted before running_ is read: Shutdown clears running_ before it
  // waits for this count to drop, so a producer that still sees true here is
  // waited for, and one that comes later sees false (all seq_cst).
  producers_in_flight_.fetch_add(1);
  if (!running_.load()) {
    producers_in_flight_.fetch_sub(1);
    IOZMApi::FreeMemory(records);
    return nullptr;
  }
  auto* item = static_cast<Item*>(item_pool_->NewMemoryNonblock(sizeof(Item)));
  if (item == nullptr) {
    producers_in_flight_.fetch_sub(1);
    IOZMApi::FreeMemory(records);
    OZM_LOG(wug::log::kError, 200009, "Check queue", "No memory for an output item, {1} dropped",
            data_type);
    return nullptr;
  }
  item->data_type = data_type;
  item->records = records;
  item->count = count;
  return item;
}

bool SpiImpl::TryQueue(Item* item) {
  if (!running_.load()) {
    ReleaseItem(item);
  } else if (queue_->TryPush(&item) == wug::variant::kQueueOk) {
    work_event_.signal();
  } else {
    return false;
  }
  producers_in_flight_.fetch_sub(1);
  return true;
}

void SpiImpl::WaitForRoom() {
  full_waiters_.fetch_add(1);
  space_event_.wait(kRoomWaitMs);
  full_waiters_.fetch_sub(1);
}

void SpiImpl::OnRun() {
  OZM_LOG(wug::log::kInfo, 200007, "OnRun", "Spi impl worker thread start");
  while (running_.load()) {
    Item* item = nullptr;
    if (queue_->TryPop(&item) != wug::variant::kQueueOk) {
      work_event_.wait();
      continue;
    }
    if (full_waiters_.load() > 0) space_event_.signal();
    const Item copy = *item;
    wug::variant::MemoryPool::DeleteMemory(item);
    Deliver(copy);
  }
  OZM_LOG(wug::log::kInfo, 200008, "OnRun", "Spi impl worker thread stop");
}

void SpiImpl::Deliver(const Item& item) {
  try {
    if (common::ExitStarted()) {
      // The application's object may be gone.
      IOZMApi::FreeMemory(item.records);
    } else if (IsPushedKLineType(item.data_type)) {
      spi_->OnKLine(static_cast<KLine*>(item.records), item.count, item.data_type);
    } else if (item.data_type == kSnapshotDeriveType) {
      spi_->OnSnapshotDerive(static_cast<MDSnapshotDerive*>(item.records), item.count);
    } else {
      IOZMApi::FreeMemory(item.records);
    }
  } catch (...) {
    // The application's exception must not end the worker; the records are
    // the application's from the call on.
  }
}

void SpiImpl::Shutdown() {
  work_event_.signal();
  if (worker_.joinable()) worker_.join();
  // A producer that got in before running_ turned false finishes its push
  // or gives up within one room wait.
  while (producers_in_flight_.load() > 0) {
    space_event_.signal();
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  Drain();
}

void SpiImpl::Drain() {
  if (queue_ == nullptr) return;
  Item* item = nullptr;
  while (queue_->TryPop(&item) == wug::variant::kQueueOk) ReleaseItem(item);
}

void SpiImpl::ReleaseItem(Item* item) {
  IOZMApi::FreeMemory(item->records);
  wug::variant::MemoryPool::DeleteMemory(item);
}

}  // namespace wjp
}  // namespace ozm
