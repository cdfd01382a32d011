// Bounded, non-blocking queues. Elements of up to 8 bytes travel as one
// 64-bit word through Boost.Lockfree (spsc_queue for SPSC, the node-based
// multi-producer/multi-consumer queue for MPSC and SPMC); larger elements go
// through a ring under a mutex, a case no client of the library uses.
#include "wug/variant/queue.h"

#include <array>
#include <atomic>
#include <boost/lockfree/queue.hpp>
#include <boost/lockfree/spsc_queue.hpp>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace wug {
namespace variant {
namespace {

constexpr uint32_t kWordSize = sizeof(uint64_t);

template <size_t N>
void CopyBytes(void* dst, const void* src) {
  std::memcpy(dst, src, N);
}

template <size_t... I>
constexpr std::array<ElementCopy, sizeof...(I)> MakeCopyTable(std::index_sequence<I...>) {
  return {{&CopyBytes<I + 1>...}};
}

constexpr size_t kTabledSizes = 256;
constexpr auto kCopyTable = MakeCopyTable(std::make_index_sequence<kTabledSizes>());

}  // namespace

void CopyByElementSize(void*, const void*) {}

ElementCopy DefaultElementCopy(uint32_t element_size) {
  if (element_size == 0) return nullptr;
  return element_size <= kTabledSizes ? kCopyTable[element_size - 1] : &CopyByElementSize;
}

namespace {

// Elements of up to 8 bytes, one producer and one consumer.
class SpscWordQueue final : public SPSCQueueImpl {
 public:
  SpscWordQueue(const std::string& name, uint32_t capacity, uint32_t element_size)
      : queue_(capacity), capacity_(capacity), element_size_(element_size) {
    name_ = name;
  }

  int32_t TryPush(const void* element) override {
    uint64_t word = 0;
    copy_(&word, element);
    return queue_.push(word) ? kQueueOk : kQueueFull;
  }
  int32_t TryPop(void* out) override {
    uint64_t word = 0;
    if (!queue_.pop(word)) return kQueueEmpty;
    copy_(out, &word);
    return kQueueOk;
  }
  uint32_t capacity() const override { return capacity_; }
  uint32_t element_size() const override { return element_size_; }

 private:
  boost::lockfree::spsc_queue<uint64_t> queue_;
  const uint32_t capacity_;
  const uint32_t element_size_;
};

// Owns every node of one multi-producer queue, by plain pointers. Boost.Lockfree
// keeps an ABA tag in the upper 16 bits of each link between its nodes (its
// queue's head and tail, a node's next, the free list), so a leak checker that
// scans memory for pointers finds none to a node once its tag has moved on,
// and would report the nodes of a live queue as leaked. Held by the queue,
// the ledger keeps each node reachable exactly as long as its queue is.
// Boost returns nodes to its free list for reuse and hands them to the
// allocator only as the queue goes; the ledger frees them after that.
// Allocate runs on any pushing thread whose push finds the free list empty;
// mutex_ guards nodes_.
class NodeLedger {
 public:
  static constexpr std::align_val_t kAlignment{64};  // Boost's cache-line nodes

  NodeLedger() = default;
  NodeLedger(const NodeLedger&) = delete;
  NodeLedger& operator=(const NodeLedger&) = delete;
  ~NodeLedger() {
    for (void* node : nodes_) ::operator delete(node, kAlignment);
  }

  // Throws std::bad_alloc when memory is exhausted, as Boost expects.
  void* Allocate(size_t bytes) {
    void* node = ::operator new(bytes, kAlignment);
    try {
      std::lock_guard<std::mutex> lock(mutex_);
      nodes_.push_back(node);
    } catch (...) {
      ::operator delete(node, kAlignment);
      throw;
    }
    return node;
  }

 private:
  std::mutex mutex_;
  std::vector<void*> nodes_;
};

// The ledger of the word queue being built on this thread. Boost
// default-constructs its node allocator inside the queue's constructor and
// offers no way to pass a stateful one to a queue without a fixed size, so
// MakeWordQueue names the ledger here for that moment.
thread_local NodeLedger* t_building_ledger = nullptr;

template <class T>
class LedgerAllocator {
 public:
  using value_type = T;

  LedgerAllocator() : ledger_(t_building_ledger) {}
  template <class U>
  LedgerAllocator(const LedgerAllocator<U>& other) : ledger_(other.ledger()) {}  // NOLINT

  T* allocate(size_t n) {
    static_assert(alignof(T) <= static_cast<size_t>(NodeLedger::kAlignment),
                  "nodes fit the ledger's alignment");
    if (ledger_ == nullptr) throw std::bad_alloc();
    return static_cast<T*>(ledger_->Allocate(n * sizeof(T)));
  }
  void deallocate(T*, size_t) {}  // the ledger frees its nodes when it goes

  NodeLedger* ledger() const { return ledger_; }

 private:
  NodeLedger* ledger_;
};

template <class T, class U>
bool operator==(const LedgerAllocator<T>& a, const LedgerAllocator<U>& b) {
  return a.ledger() == b.ledger();
}
template <class T, class U>
bool operator!=(const LedgerAllocator<T>& a, const LedgerAllocator<U>& b) {
  return !(a == b);
}

using WordQueue =
    boost::lockfree::queue<uint64_t, boost::lockfree::allocator<LedgerAllocator<void>>>;

WordQueue MakeWordQueue(NodeLedger* ledger) {
  struct Naming {
    explicit Naming(NodeLedger* ledger) { t_building_ledger = ledger; }
    ~Naming() { t_building_ledger = nullptr; }
  } const naming(ledger);
  return WordQueue(0);
}

// Elements of up to 8 bytes, any number of producers and consumers. The
// capacity is a bound, not a reservation: the node pool starts empty and
// grows with the elements queued at once (nodes are reused after a pop), so
// an idle queue of 819200 slots holds no memory for them. `count_` counts
// the slots taken; a push that would pass the capacity reports 7.
template <class Api>
class MpmcWordQueue final : public Api {
 public:
  MpmcWordQueue(const std::string& name, uint32_t capacity, uint32_t element_size)
      : queue_(MakeWordQueue(&ledger_)), capacity_(capacity), element_size_(element_size) {
    this->name_ = name;
  }

  int32_t TryPush(const void* element) override {
    uint64_t word = 0;
    this->copy_(&word, element);
    if (count_.fetch_add(1, std::memory_order_acq_rel) >= capacity_) {
      count_.fetch_sub(1, std::memory_order_acq_rel);
      return kQueueFull;
    }
    bool pushed = false;
    try {
      pushed = queue_.push(word);
    } catch (const std::bad_alloc&) {
      // No node could be had: the element is refused like one past the
      // capacity, the queue unchanged.
    }
    if (!pushed) {
      count_.fetch_sub(1, std::memory_order_acq_rel);
      return kQueueFull;
    }
    return kQueueOk;
  }
  int32_t TryPop(void* out) override {
    uint64_t word = 0;
    if (!queue_.pop(word)) return kQueueEmpty;
    count_.fetch_sub(1, std::memory_order_acq_rel);
    this->copy_(out, &word);
    return kQueueOk;
  }
  uint32_t capacity() const override { return capacity_; }
  uint32_t element_size() const override { return element_size_; }

 private:
  NodeLedger ledger_;  // declared first: it outlives queue_, whose nodes it frees
  WordQueue queue_;
  std::atomic<uint32_t> count_{0};
  const uint32_t capacity_;
  const uint32_t element_size_;
};

// Elements over 8 bytes: a ring of fixed slots; mutex_ guards every member
// below it.
template <class Api>
class LockedRingQueue final : public Api {
 public:
  LockedRingQueue(const std::string& name, uint32_t capacity, uint32_t element_size)
      : capacity_(capacity),
        element_size_(element_size),
        slots_(new unsigned char[static_cast<size_t>(capacity) * element_size]) {
    this->name_ = name;
  }

  int32_t TryPush(const void* element) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ == capacity_) return kQueueFull;
    size_t tail = head_ + count_;
    if (tail >= capacity_) tail -= capacity_;
    Copy(Slot(tail), element);
    ++count_;
    return kQueueOk;
  }
  int32_t TryPop(void* out) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ == 0) return kQueueEmpty;
    Copy(out, Slot(head_));
    if (++head_ == capacity_) head_ = 0;
    --count_;
    return kQueueOk;
  }
  uint32_t capacity() const override { return capacity_; }
  uint32_t element_size() const override { return element_size_; }

 private:
  unsigned char* Slot(size_t index) { return slots_.get() + index * element_size_; }
  void Copy(void* dst, const void* src) {
    if (this->copy_ == &CopyByElementSize) {
      std::memcpy(dst, src, element_size_);
    } else {
      this->copy_(dst, src);
    }
  }

  const uint32_t capacity_;
  const uint32_t element_size_;
  std::mutex mutex_;
  std::unique_ptr<unsigned char[]> slots_;
  size_t head_ = 0;
  size_t count_ = 0;
};

template <class Api, class WordQueue>
Api* CreateQueue(const std::string& name, uint32_t capacity, uint32_t element_size) {
  if (capacity == 0 || element_size == 0) return nullptr;
  try {
    Api* queue = nullptr;
    if (element_size <= kWordSize) {
      queue = new WordQueue(name, capacity, element_size);
    } else {
      queue = new LockedRingQueue<Api>(name, capacity, element_size);
    }
    queue->copy_ = DefaultElementCopy(element_size);
    return queue;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

SPSCQueueImpl* SPSCQueueImpl::Create(const std::string& name, uint32_t capacity,
                                     uint32_t element_size) {
  return CreateQueue<SPSCQueueImpl, SpscWordQueue>(name, capacity, element_size);
}

void SPSCQueueImpl::Delete(SPSCQueueImpl* queue) { delete queue; }

MPSCQueueImpl* MPSCQueueImpl::Create(const std::string& name, uint32_t capacity,
                                     uint32_t element_size) {
  return CreateQueue<MPSCQueueImpl, MpmcWordQueue<MPSCQueueImpl>>(name, capacity, element_size);
}

void MPSCQueueImpl::Delete(MPSCQueueImpl* queue) { delete queue; }

SPMCQueueImpl* SPMCQueueImpl::Create(const std::string& name, uint32_t capacity,
                                     uint32_t element_size) {
  return CreateQueue<SPMCQueueImpl, MpmcWordQueue<SPMCQueueImpl>>(name, capacity, element_size);
}

void SPMCQueueImpl::Delete(SPMCQueueImpl* queue) { delete queue; }

}  // namespace variant
}  // namespace wug
