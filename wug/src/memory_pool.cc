// Block pools of fixed size classes, grown lazily in chunks.
//
// Layout: every block is a 16-byte BlockHeader followed by the user's bytes;
// the header never changes while the block is handed out except for its
// `next` word, which holds kLive then. A class carves its blocks in chunks of
// a power-of-two number of blocks, up to its block count; a block is named by
// its index in the class (chunk = index >> chunk_shift_). Free blocks form a
// Treiber stack of indices whose head word carries a 32-bit tag against ABA;
// the links live in the headers, never in the user's bytes.
//
// Per-thread caches: each thread keeps, per size class it uses, a small
// stack of free blocks (thread-local storage, initial-exec model), so an
// allocation and a release on one thread touch nothing shared. A full cache
// hands half of its blocks to the class's depot in one step, an empty one
// takes a batch from the depot (or, failing that, one block from the free
// stack or a new chunk). Blocks freed on another thread thus travel in
// batches through the depot back to the allocating thread. A thread's cache
// is emptied into the depots when the thread ends.
//
// Lifetime: PoolCore holds the classes and a reference count: one for the
// pool handle plus one per block handed out or held in a thread's cache
// (heap blocks included); it changes per batch, not per block, while blocks
// move through the caches. Delete drops the handle's reference; the core and
// its chunks go away when the last block has come back, so a late
// DeleteMemory is never a use after free. Stats subtracts the blocks the
// caches hold, so `outstanding` stays exact whenever no call is under way.
#include "wug/variant/memory_pool.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "wug/log.h"

namespace wug {
namespace variant {
namespace {

class PoolCore;

constexpr size_t kHeaderSize = 16;
constexpr size_t kAlign = 16;
// Chunks aim at this many bytes, and a class never has more than
// kMaxChunks chunks (larger chunks for classes with very many blocks), so the
// chunk table stays small and memory follows use.
constexpr size_t kTargetChunkBytes = 64 * 1024;
constexpr uint64_t kMaxChunks = 1024;
// `next` of a block handed out; free blocks hold a link (index + 1, 0 = end).
constexpr uint32_t kLive = 0xFFFFFFFFu;
// Keeps chunk_shift_ below 32 and index + 1 below kLive.
constexpr uint32_t kMaxBlockCount = 0x80000000u;

class SizeClass;

// Thread caches: per thread, up to kSlots classes, each with up to
// kSlotCapacity blocks (fewer for large blocks: kSlotBytes at most). Blocks
// larger than kSlotBytes skip the caches: their classes hold few blocks, which
// must not sit idle in one thread's cache (nor pin one of its slots) while
// another thread needs them, and writing them costs far more than the shared
// free stack.
constexpr int kSlots = 8;
constexpr uint32_t kSlotCapacity = 64;
constexpr size_t kSlotBytes = 256 * 1024;

// Who a block belongs to: one of the pool's classes, or its heap fallback.
struct BlockOwner {
  PoolCore* core = nullptr;
  bool heap = false;
};

struct BlockHeader {
  BlockOwner* owner;
  uint32_t index;              // index of the block in its class
  std::atomic<uint32_t> next;  // free-list link, or kLive while handed out
};
static_assert(sizeof(BlockHeader) == kHeaderSize, "the header keeps user bytes 16-aligned");

uint64_t FloorPow2(uint64_t v) { return v == 0 ? 0 : uint64_t{1} << (63 - __builtin_clzll(v)); }
uint64_t CeilPow2(uint64_t v) { return v <= 1 ? 1 : uint64_t{1} << (64 - __builtin_clzll(v - 1)); }

void* AlignedAlloc(size_t bytes) {
  bytes = (bytes + kAlign - 1) & ~(kAlign - 1);
  return std::aligned_alloc(kAlign, bytes);
}

// One size class. Take and Give may run on any threads at once.
class SizeClass : public BlockOwner {
 public:
  SizeClass(PoolCore* pool, uint32_t block_size, uint32_t count, std::string name)
      : block_size_(block_size),
        count_(count),
        stride_(kHeaderSize + ((static_cast<size_t>(block_size) + kAlign - 1) & ~(kAlign - 1))),
        name_(std::move(name)) {
    core = pool;
    uint64_t by_bytes = std::max<uint64_t>(1, FloorPow2(kTargetChunkBytes / stride_));
    uint64_t by_count = CeilPow2((count + kMaxChunks - 1) / kMaxChunks);
    uint64_t per_chunk = std::min(std::max(by_bytes, by_count), CeilPow2(count));
    chunk_shift_ = static_cast<uint32_t>(__builtin_ctzll(per_chunk));
    num_chunks_ = static_cast<uint32_t>((count + per_chunk - 1) / per_chunk);
    chunks_.reset(new std::atomic<char*>[num_chunks_]);
    for (uint32_t i = 0; i < num_chunks_; ++i) chunks_[i].store(nullptr, std::memory_order_relaxed);
    cache_capacity_ = stride_ > kSlotBytes
                          ? 0
                          : static_cast<uint32_t>(std::max<uint64_t>(
                                1, std::min<uint64_t>(kSlotCapacity, kSlotBytes / stride_)));
  }

  ~SizeClass() {
    for (uint32_t i = 0; i < num_chunks_; ++i)
      std::free(chunks_[i].load(std::memory_order_relaxed));
  }

  SizeClass(const SizeClass&) = delete;
  SizeClass& operator=(const SizeClass&) = delete;

  uint32_t block_size() const { return block_size_; }
  // The block size of the next smaller class of the pool (0 for the
  // smallest): the class is the first to fit the sizes above it.
  uint32_t smaller_block_size() const { return smaller_block_size_; }
  void set_smaller_block_size(uint32_t size) { smaller_block_size_ = size; }
  uint64_t reserved() const { return reserved_.load(std::memory_order_relaxed); }
  // Blocks a thread's cache may hold of this class (0: the class skips the
  // caches), and how many it moves to or from the depot at once.
  uint32_t cache_capacity() const { return cache_capacity_; }
  uint32_t cache_batch() const { return cache_capacity_ > 1 ? cache_capacity_ / 2 : 1; }

  // Moves up to `max` free blocks from the depot to `out`; how many.
  uint32_t TakeFromDepot(BlockHeader** out, uint32_t max) {
    std::lock_guard<std::mutex> lock(depot_mutex_);
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(max, depot_.size()));
    std::copy(depot_.end() - n, depot_.end(), out);
    depot_.resize(depot_.size() - n);
    return n;
  }
  // Puts `n` free blocks into the depot; false (nothing moved) when the
  // depot cannot grow.
  bool GiveToDepot(BlockHeader* const* blocks, uint32_t n) {
    std::lock_guard<std::mutex> lock(depot_mutex_);
    try {
      depot_.insert(depot_.end(), blocks, blocks + n);
    } catch (...) {
      return false;
    }
    return true;
  }

  // A free block marked live, or null when the class has handed out all it may.
  BlockHeader* Take() {
    BlockHeader* block = Pop();
    if (block == nullptr) block = Carve();
    if (block == nullptr) block = Pop();  // a block may have come back meanwhile
    if (block != nullptr) block->next.store(kLive, std::memory_order_release);
    return block;
  }

  void Give(BlockHeader* block) { PushChain(block, block); }

 private:
  BlockHeader* At(uint32_t index) const {
    char* chunk = chunks_[index >> chunk_shift_].load(std::memory_order_acquire);
    size_t slot = index & ((uint64_t{1} << chunk_shift_) - 1);
    return reinterpret_cast<BlockHeader*>(chunk + slot * stride_);
  }

  static uint64_t Head(uint64_t old_head, uint32_t link) {
    return (((old_head >> 32) + 1) << 32) | link;
  }

  BlockHeader* Pop() {
    uint64_t head = head_.load(std::memory_order_acquire);
    for (;;) {
      uint32_t link = static_cast<uint32_t>(head);
      if (link == 0) return nullptr;
      BlockHeader* block = At(link - 1);
      // May read a stale value if the block was taken meanwhile; the tag in
      // the head word then makes the exchange fail.
      uint32_t next = block->next.load(std::memory_order_acquire);
      if (head_.compare_exchange_weak(head, Head(head, next), std::memory_order_acquire,
                                      std::memory_order_acquire)) {
        return block;
      }
    }
  }

  // Pushes the blocks first..last, already linked from first to last.
  void PushChain(BlockHeader* first, BlockHeader* last) {
    uint64_t head = head_.load(std::memory_order_relaxed);
    do {
      last->next.store(static_cast<uint32_t>(head), std::memory_order_relaxed);
    } while (!head_.compare_exchange_weak(head, Head(head, first->index + 1),
                                          std::memory_order_release, std::memory_order_relaxed));
  }

  // Carves the next chunk, keeps its first block and frees the rest. Lock
  // free: racing carvers each allocate, one publishes, the others free theirs
  // and help advance next_chunk_.
  BlockHeader* Carve() {
    for (;;) {
      uint32_t chunk = next_chunk_.load(std::memory_order_acquire);
      if (chunk >= num_chunks_) return nullptr;
      if (chunks_[chunk].load(std::memory_order_acquire) != nullptr) {
        next_chunk_.compare_exchange_strong(chunk, chunk + 1, std::memory_order_acq_rel);
        continue;
      }
      const uint32_t first = chunk << chunk_shift_;
      const uint32_t blocks =
          static_cast<uint32_t>(std::min<uint64_t>(uint64_t{1} << chunk_shift_, count_ - first));
      char* memory = static_cast<char*>(AlignedAlloc(blocks * stride_));
      if (memory == nullptr) return nullptr;
      for (uint32_t i = 0; i < blocks; ++i) {
        auto* header = new (memory + i * stride_) BlockHeader;
        header->owner = this;
        header->index = first + i;
        header->next.store(i + 1 < blocks ? first + i + 2 : 0, std::memory_order_relaxed);
      }
      char* expected = nullptr;
      if (!chunks_[chunk].compare_exchange_strong(expected, memory, std::memory_order_acq_rel)) {
        std::free(memory);
        continue;
      }
      next_chunk_.compare_exchange_strong(chunk, chunk + 1, std::memory_order_acq_rel);
      reserved_.fetch_add(blocks, std::memory_order_relaxed);
      auto* taken = reinterpret_cast<BlockHeader*>(memory);
      if (blocks > 1) {
        PushChain(reinterpret_cast<BlockHeader*>(memory + stride_),
                  reinterpret_cast<BlockHeader*>(memory + (blocks - 1) * stride_));
      }
      return taken;
    }
  }

  const uint32_t block_size_;
  uint32_t smaller_block_size_ = 0;
  const uint32_t count_;
  const size_t stride_;
  const std::string name_;
  uint32_t chunk_shift_ = 0;
  uint32_t num_chunks_ = 0;
  std::unique_ptr<std::atomic<char*>[]> chunks_;
  alignas(64) std::atomic<uint64_t> head_{0};  // tag << 32 | (index + 1), 0 = empty
  alignas(64) std::atomic<uint32_t> next_chunk_{0};
  std::atomic<uint64_t> reserved_{0};
  uint32_t cache_capacity_ = 0;
  std::mutex depot_mutex_;
  std::vector<BlockHeader*> depot_;  // free blocks, whole batches from the caches
};

// One slot of a thread's cache: free blocks of one class. Only the owning
// thread changes it; Stats reads `core` and `count` from other threads.
// `capacity` and the sizes the class is the first to fit, (fits_above,
// block_size], are copied from the class, so that the fast paths of New and
// Free read the slot alone. An empty slot keeps naming its class after the
// class's pool has gone, and a new pool's class may be made at the same
// address with other sizes: FindSlot copies them afresh whenever it names an
// empty slot, and the fast paths use only slots that hold blocks, whose
// blocks keep their class alive.
struct CacheSlot {
  std::atomic<PoolCore*> core{nullptr};
  SizeClass* cls = nullptr;
  std::atomic<uint32_t> count{0};
  uint32_t capacity = 0;
  uint32_t fits_above = 0;
  uint32_t block_size = 0;
  BlockHeader* blocks[kSlotCapacity];
};

struct ThreadCache {
  CacheSlot slots[kSlots];
  // The slot FindSlot gave last: a thread that takes and releases blocks of
  // one class finds its slot without looking through the others.
  CacheSlot* last = nullptr;
};

// Every live thread cache, for Stats. Made once and never destroyed: threads
// may end after the static objects are gone.
std::mutex& RegistryMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}
std::vector<ThreadCache*>& Registry() {
  static std::vector<ThreadCache*>* registry = new std::vector<ThreadCache*>;
  return *registry;
}

// Initial-exec: the cache is reached with one load from the thread pointer.
__attribute__((tls_model("initial-exec"))) thread_local ThreadCache* t_cache = nullptr;
// Set once the thread's cache has been emptied at thread end; later
// releases on that thread go straight to the shared structures.
__attribute__((tls_model("initial-exec"))) thread_local bool t_cache_gone = false;

void FlushAndForget(ThreadCache* cache);

// Empties the thread's cache when the thread ends.
struct CacheReaper {
  bool armed = false;
  ~CacheReaper() {
    ThreadCache* cache = t_cache;
    t_cache = nullptr;
    t_cache_gone = true;
    if (cache != nullptr) FlushAndForget(cache);
  }
};
thread_local CacheReaper t_reaper;

ThreadCache* CreateLocalCache() {
  auto* cache = new (std::nothrow) ThreadCache;
  if (cache == nullptr) return nullptr;
  try {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    Registry().push_back(cache);
  } catch (...) {
    delete cache;
    return nullptr;
  }
  t_reaper.armed = true;
  t_cache = cache;
  return cache;
}

// This thread's cache; null while it cannot have one.
inline ThreadCache* LocalCache() {
  ThreadCache* cache = t_cache;
  if (__builtin_expect(cache != nullptr, 1)) return cache;
  if (t_cache_gone) return nullptr;
  return CreateLocalCache();
}

// The slot of `size_class` in `cache`, claiming a free one if it has none;
// null when every slot holds blocks of other classes.
inline CacheSlot* FindSlot(ThreadCache* cache, SizeClass* size_class);

uint64_t CachedBlocksOf(const PoolCore* core) {
  uint64_t cached = 0;
  std::lock_guard<std::mutex> lock(RegistryMutex());
  for (const ThreadCache* cache : Registry()) {
    for (const CacheSlot& slot : cache->slots) {
      if (slot.core.load(std::memory_order_relaxed) == core) {
        cached += slot.count.load(std::memory_order_relaxed);
      }
    }
  }
  return cached;
}

class PoolCore {
 public:
  static PoolCore* Create(const SizeClasses& classes) {
    if (classes.empty()) return nullptr;
    for (const auto& entry : classes) {
      if (entry.first == 0 || entry.second.first > kMaxBlockCount) return nullptr;
    }
    std::unique_ptr<PoolCore> core(new PoolCore);
    uint32_t smaller_block_size = 0;
    for (const auto& entry : classes) {
      if (entry.second.first == 0) continue;
      core->classes_.push_back(std::make_unique<SizeClass>(
          core.get(), entry.first, entry.second.first, entry.second.second));
      core->classes_.back()->set_smaller_block_size(smaller_block_size);
      smaller_block_size = entry.first;
    }
    return core.release();
  }

  // The fast paths of New and Free touch the thread's last slot only and
  // call nothing, so that they save no registers: right behind a loop that
  // filled the store buffer, every store of theirs would wait for a place in
  // it. Everything else is done out of line.
  void* New(uint64_t size) {
    ThreadCache* cache = t_cache;
    // The slot the thread used last, when it holds a block of this pool's
    // first class to fit `size`: the block the search would take.
    if (__builtin_expect(cache != nullptr && cache->last != nullptr, 1)) {
      CacheSlot* slot = cache->last;
      uint32_t n = slot->count.load(std::memory_order_relaxed);
      if (n > 0 && size > slot->fits_above && size <= slot->block_size &&
          slot->core.load(std::memory_order_relaxed) == this) {
        BlockHeader* block = slot->blocks[--n];
        slot->count.store(n, std::memory_order_relaxed);
        block->next.store(kLive, std::memory_order_release);
        return block + 1;
      }
    }
    return Search(size);
  }

  __attribute__((noinline)) void* Search(uint64_t size) {
    ThreadCache* cache = LocalCache();
    // classes_ is sorted by block size (it was built from an ordered map).
    for (const auto& size_class : classes_) {
      if (size_class->block_size() < size) continue;
      if (BlockHeader* block = TakeBlock(cache, size_class.get())) return block + 1;
    }
    return NewFromHeap(size);
  }

  static void Free(void* user) {
    BlockHeader* block = static_cast<BlockHeader*>(user) - 1;
    // A plain load and store, not an exchange: a block freed twice in a row is
    // caught; two racing frees of one block are the caller's bug either way.
    if (block->next.load(std::memory_order_relaxed) != kLive) return FreedTwice();
    block->next.store(0, std::memory_order_relaxed);
    BlockOwner* owner = block->owner;
    // Into the slot the thread used last when it is the block's class, holds
    // blocks and has room: where GiveBlock would put it. An empty slot may
    // name a class that has gone since, whose address the block's class now
    // has: only FindSlot may give it the new class's sizes.
    ThreadCache* cache = t_cache;
    if (__builtin_expect(cache != nullptr && cache->last != nullptr, 1)) {
      CacheSlot* slot = cache->last;
      const uint32_t n = slot->count.load(std::memory_order_relaxed);
      // 0 < n < capacity in one comparison (capacity is at least 1).
      if (slot->cls == owner && n - 1 < slot->capacity - 1) {
        slot->blocks[n] = block;
        slot->count.store(n + 1, std::memory_order_relaxed);
        return;
      }
    }
    Give(owner, block);
  }

  __attribute__((noinline, cold)) static void FreedTwice() {
    log::Dispatch(log::kError, 0, "MemoryPool", "DeleteMemory", __LINE__, "DeleteMemory",
                  "block freed twice or not from a pool; ignored");
  }

  __attribute__((noinline)) static void Give(BlockOwner* owner, BlockHeader* block) {
    PoolCore* core = owner->core;
    if (owner->heap) {
      std::free(block);
      core->Unref(1);
      return;
    }
    core->GiveBlock(static_cast<SizeClass*>(owner), block);
  }

  void Unref(uint64_t n) {
    if (refs_.fetch_sub(n, std::memory_order_acq_rel) == n) delete this;
  }

  // Empties one cache slot of this core's class into the class's depot (or
  // its free stack); the thread is ending.
  void FlushSlot(CacheSlot* slot) {
    const uint32_t n = slot->count.load(std::memory_order_relaxed);
    if (n == 0) return;
    SizeClass* size_class = slot->cls;
    if (!size_class->GiveToDepot(slot->blocks, n)) {
      for (uint32_t i = 0; i < n; ++i) size_class->Give(slot->blocks[i]);
    }
    slot->count.store(0, std::memory_order_relaxed);
    Unref(n);
  }
  PoolStats Stats() const {
    PoolStats stats;
    // The handle's own reference is still held while Stats can be called;
    // blocks in the threads' caches are counted in refs_ but are not out.
    const uint64_t cached = CachedBlocksOf(this);
    const uint64_t refs = refs_.load(std::memory_order_relaxed) - 1;
    stats.outstanding = refs > cached ? refs - cached : 0;
    for (const auto& size_class : classes_) stats.reserved_blocks += size_class->reserved();
    stats.heap_served = heap_served_.load(std::memory_order_relaxed);
    return stats;
  }

 private:
  PoolCore() {
    heap_owner_.core = this;
    heap_owner_.heap = true;
  }

  // A block of `size_class` marked live: from this thread's cache, else a
  // batch from the depot into the cache, else the class's free stack or a
  // new chunk. Null when the class has handed out all it may.
  BlockHeader* TakeBlock(ThreadCache* cache, SizeClass* size_class) {
    CacheSlot* slot = cache != nullptr && size_class->cache_capacity() > 0
                          ? FindSlot(cache, size_class)
                          : nullptr;
    if (slot == nullptr) return TakeShared(size_class);
    uint32_t n = slot->count.load(std::memory_order_relaxed);
    if (n == 0) {
      n = size_class->TakeFromDepot(slot->blocks, size_class->cache_batch());
      if (n == 0) return TakeShared(size_class);
      refs_.fetch_add(n, std::memory_order_relaxed);
    }
    BlockHeader* block = slot->blocks[--n];
    slot->count.store(n, std::memory_order_relaxed);
    block->next.store(kLive, std::memory_order_release);
    return block;
  }

  BlockHeader* TakeShared(SizeClass* size_class) {
    BlockHeader* block = size_class->Take();
    if (block != nullptr) refs_.fetch_add(1, std::memory_order_relaxed);
    return block;
  }

  // A released class block: into this thread's cache; a full cache first
  // hands its older half to the depot.
  void GiveBlock(SizeClass* size_class, BlockHeader* block) {
    ThreadCache* cache = LocalCache();
    CacheSlot* slot = cache != nullptr && size_class->cache_capacity() > 0
                          ? FindSlot(cache, size_class)
                          : nullptr;
    if (slot == nullptr) {
      size_class->Give(block);
      Unref(1);
      return;
    }
    uint32_t n = slot->count.load(std::memory_order_relaxed);
    if (n >= size_class->cache_capacity()) {
      const uint32_t batch = size_class->cache_batch();
      if (!size_class->GiveToDepot(slot->blocks, batch)) {
        size_class->Give(block);
        Unref(1);
        return;
      }
      std::memmove(slot->blocks, slot->blocks + batch, (n - batch) * sizeof(slot->blocks[0]));
      n -= batch;
      slot->count.store(n, std::memory_order_relaxed);
      // The cache still holds this block and n others: never the last
      // reference.
      refs_.fetch_sub(batch, std::memory_order_acq_rel);
    }
    slot->blocks[n] = block;
    slot->count.store(n + 1, std::memory_order_relaxed);
  }

  void* NewFromHeap(uint64_t size) {
    if (size > SIZE_MAX - kHeaderSize - kAlign) return nullptr;
    void* memory = AlignedAlloc(kHeaderSize + static_cast<size_t>(size));
    if (memory == nullptr) return nullptr;
    auto* block = new (memory) BlockHeader;
    block->owner = &heap_owner_;
    block->index = 0;
    block->next.store(kLive, std::memory_order_relaxed);
    heap_served_.fetch_add(1, std::memory_order_relaxed);
    refs_.fetch_add(1, std::memory_order_relaxed);
    return block + 1;
  }

  std::vector<std::unique_ptr<SizeClass>> classes_;
  BlockOwner heap_owner_;
  std::atomic<uint64_t> refs_{1};
  std::atomic<uint64_t> heap_served_{0};
};

// A class has at most one slot in a cache: a slot is claimed for it only when
// none names it.
inline CacheSlot* FindSlot(ThreadCache* cache, SizeClass* size_class) {
  // An empty slot may still name a class of a pool that has gone since (and
  // whose memory now holds this class, with other sizes): it takes this
  // class's pool and sizes.
  auto named = [size_class](CacheSlot* slot) {
    if (slot->count.load(std::memory_order_relaxed) == 0) {
      slot->cls = size_class;
      slot->capacity = size_class->cache_capacity();
      slot->fits_above = size_class->smaller_block_size();
      slot->block_size = size_class->block_size();
      slot->core.store(size_class->core, std::memory_order_relaxed);
    }
    return slot;
  };
  if (cache->last != nullptr && cache->last->cls == size_class) return named(cache->last);
  CacheSlot* free_slot = nullptr;
  for (CacheSlot& slot : cache->slots) {
    if (slot.cls == size_class) {
      cache->last = &slot;
      return named(&slot);
    }
    if (free_slot == nullptr && slot.count.load(std::memory_order_relaxed) == 0) {
      free_slot = &slot;
    }
  }
  if (free_slot != nullptr) {
    cache->last = free_slot;
    return named(free_slot);
  }
  return nullptr;
}

void FlushAndForget(ThreadCache* cache) {
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    std::vector<ThreadCache*>& registry = Registry();
    registry.erase(std::remove(registry.begin(), registry.end(), cache), registry.end());
  }
  for (CacheSlot& slot : cache->slots) {
    if (slot.count.load(std::memory_order_relaxed) > 0) slot.cls->core->FlushSlot(&slot);
  }
  delete cache;
}

template <class Api>
class PoolHandle final : public Api {
 public:
  explicit PoolHandle(PoolCore* core) : core_(core) {}
  ~PoolHandle() override { core_->Unref(1); }

  void* NewMemoryNonblock(uint64_t size) override { return core_->New(size); }
  PoolStats Stats() const override { return core_->Stats(); }

 private:
  PoolCore* const core_;
};

template <class Api>
Api* CreatePool(const SizeClasses& classes) {
  try {
    PoolCore* core = PoolCore::Create(classes);
    if (core == nullptr) return nullptr;
    try {
      return new PoolHandle<Api>(core);
    } catch (...) {
      core->Unref(1);
      return nullptr;
    }
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

void MemoryPool::DeleteMemory(void* block) {
  if (block != nullptr) PoolCore::Free(block);
}

MemoryPoolMPMC* MemoryPoolMPMC::Create(const SizeClasses& classes) {
  return CreatePool<MemoryPoolMPMC>(classes);
}

void MemoryPoolMPMC::Delete(MemoryPoolMPMC* pool) { delete pool; }

MemoryPoolSPMC* MemoryPoolSPMC::Create(const SizeClasses& classes) {
  return CreatePool<MemoryPoolSPMC>(classes);
}

void MemoryPoolSPMC::Delete(MemoryPoolSPMC* pool) { delete pool; }

}  // namespace variant
}  // namespace wug
