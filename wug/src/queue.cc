// Bounded, non-blocking queues. Elements of up to 8 bytes travel as one
// 64-bit word through Boost.Lockfree (spsc_queue for SPSC, the bounded_push of
// the multi-producer/multi-consumer queue for MPSC and SPMC); larger elements
// go through a ring under a mutex, a case no client of the library uses.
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

// Elements of up to 8 bytes, any number of producers and consumers. The
// capacity is a bound, not a reservation: the node pool starts empty and
// grows with the elements queued at once (nodes are reused after a pop), so
// an idle queue of 819200 slots holds no memory for them. `count_` counts
// the slots taken; a push that would pass the capacity reports 7.
template <class Api>
class MpmcWordQueue final : public Api {
 public:
  MpmcWordQueue(const std::string& name, uint32_t capacity, uint32_t element_size)
      : queue_(0), capacity_(capacity), element_size_(element_size) {
    this->name_ = name;
  }

  int32_t TryPush(const void* element) override {
    uint64_t word = 0;
    this->copy_(&word, element);
    if (count_.fetch_add(1, std::memory_order_acq_rel) >= capacity_) {
      count_.fetch_sub(1, std::memory_order_acq_rel);
      return kQueueFull;
    }
    if (!queue_.push(word)) {  // only when memory is exhausted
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
  boost::lockfree::queue<uint64_t> queue_;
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
