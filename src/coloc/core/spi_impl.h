// Asynchronous output: pushed K-lines and derived snapshots go through a
// bounded queue to one worker thread, which hands them to the application.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "common/auto_reset_event.h"
#include "ozm/wjp/ozm_records.h"
#include "ozm/wjp/ozm_spi.h"
#include "wug/log.h"
#include "wug/variant/memory_pool.h"
#include "wug/variant/queue.h"

namespace ozm {
namespace wjp {

// Stands in for the application's IOZMSpi when Cfg::async_output is set.
//
// Threads: OnKLine and OnSnapshotDerive are called by any number of
// producers (the push channels' workers) and only queue an item; the worker
// thread (OnRun) pops items in queue order and calls the application's
// OnKLine / OnSnapshotDerive. OnFactor and OnLogon call the application at
// once on the caller's thread, so a factor can overtake queued K-lines. Join
// and the destructor run on the owner's thread, never on the worker.
//
// No lock is held around an application call; the queue, the item pool, the
// events and the atomics below are the only shared state. running_ is true
// from construction until Join; producers_in_flight_ counts producers between
// their running_ check and the end of their push, so that Join can wait for
// them and then release whatever they left in the queue.
//
// Ownership: every record array handed in belongs to SpiImpl until it is
// delivered (then to the application) or released with IOZMApi::FreeMemory:
// when its data type is unknown, when it arrives after the stop, or when it
// is still queued at the stop.
class SpiImpl : public IOZMSpi {
 public:
  static const std::string _module_name;

  static constexpr uint32_t kQueueCapacity = 81920;
  // Data type of a queued derived-snapshot array; K-lines carry their type.
  static constexpr uint16_t kSnapshotDeriveType = 10100;

  // Starts the worker. `queue_capacity` is 81920 in the client; tests use a
  // small queue to reach the full-queue path.
  explicit SpiImpl(IOZMSpi* spi, uint32_t queue_capacity = kQueueCapacity);
  ~SpiImpl() override;
  SpiImpl(const SpiImpl&) = delete;
  SpiImpl& operator=(const SpiImpl&) = delete;

  void OnLogon(LogonResponse rsp) override;
  // While the queue is full the producer waits (nothing is dropped while
  // running), reporting "the application message handler maybe blocked" at
  // most once a second.
  void OnKLine(KLine* data, uint32_t count, uint16_t kline_type) override;
  void OnSnapshotDerive(MDSnapshotDerive* data, uint32_t count) override;
  void OnFactor(Factor* factor) override;

  // Stops and joins the worker, then releases every record still queued.
  // Items handed in afterwards are released at once. A second call does
  // nothing.
  void Join();

 private:
  // One queued delivery; lives in a block of item_pool_ and travels through
  // the queue as a pointer.
  struct Item {
    uint16_t data_type;
    void* records;
    uint32_t count;
  };

  struct QueueDeleter {
    void operator()(wug::variant::MPSCQueueImpl* queue) const {
      wug::variant::MPSCQueueImpl::Delete(queue);
    }
  };
  struct PoolDeleter {
    void operator()(wug::variant::MemoryPoolMPMC* pool) const {
      wug::variant::MemoryPoolMPMC::Delete(pool);
    }
  };

  // Admits one record array: null when it was released instead (stopped, or
  // no item to be had). Otherwise the caller is counted as a producer in
  // flight until TryQueue returns true.
  Item* Admit(uint16_t data_type, void* records, uint32_t count);
  // True when the item is done with: queued, or released with its records
  // because the stop came. False while the queue is full.
  bool TryQueue(Item* item);
  // Waits a little for the worker to make room.
  void WaitForRoom();
  void OnRun();
  void Deliver(const Item& item);
  // Wakes everyone, joins the worker, waits for the producers in flight and
  // releases what is left in the queue. Called once running_ is false.
  void Shutdown();
  void Drain();
  static void ReleaseItem(Item* item);

  IOZMSpi* const spi_;
  const uint32_t queue_capacity_;
  std::atomic<bool> running_{true};
  std::atomic<uint32_t> producers_in_flight_{0};
  // Producers waiting for room; the worker wakes one after each pop.
  std::atomic<uint32_t> full_waiters_{0};
  std::unique_ptr<wug::variant::MemoryPoolMPMC, PoolDeleter> item_pool_;
  std::unique_ptr<wug::variant::MPSCQueueImpl, QueueDeleter> queue_;
  AutoResetEvent work_event_;   // signalled after each push and at the stop
  AutoResetEvent space_event_;  // signalled after a pop while producers wait
  wug::log::IntervalLogger kline_full_gate_{1};
  wug::log::IntervalLogger snapshot_full_gate_{1};
  std::thread worker_;
};

}  // namespace wjp
}  // namespace ozm
