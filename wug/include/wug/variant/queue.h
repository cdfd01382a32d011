// Bounded, non-blocking queues of fixed-size elements. The letters of each
// class name say how many threads may push (first) and pop (second) at once.
#pragma once

#include <cstdint>
#include <string>

namespace wug {
namespace variant {

enum QueueResult : int32_t {
  kQueueOk = 0,
  kQueueEmpty = 6,
  kQueueFull = 7,
};

// Copies one element from `src` to `dst`. Installed by Create() as a plain
// copy of the element size; callers may replace it right after Create().
using ElementCopy = void (*)(void* dst, const void* src);

// The routine Create installs: a plain copy of `element_size` bytes. Above
// 256 bytes it is the marker CopyByElementSize, which the queue recognises and
// replaces by a copy of its element size (called directly it copies nothing).
ElementCopy DefaultElementCopy(uint32_t element_size);
void CopyByElementSize(void* dst, const void* src);

class QueueBase {
 public:
  // First member by contract: the routine TryPush/TryPop copy elements with.
  ElementCopy copy_ = nullptr;

  virtual ~QueueBase() = default;
  // 0 stored, 7 full. Never blocks.
  virtual int32_t TryPush(const void* element) = 0;
  // 0 when the oldest element was copied to `out`, 6 when empty. Never blocks.
  virtual int32_t TryPop(void* out) = 0;
  virtual uint32_t capacity() const = 0;
  virtual uint32_t element_size() const = 0;
  const std::string& name() const { return name_; }

 protected:
  std::string name_;
};

class SPSCQueueImpl : public virtual QueueBase {
 public:
  // Null when capacity or element size is 0.
  static SPSCQueueImpl* Create(const std::string& name, uint32_t capacity, uint32_t element_size);
  static void Delete(SPSCQueueImpl* queue);
};

class MPSCQueueImpl : public virtual QueueBase {
 public:
  static MPSCQueueImpl* Create(const std::string& name, uint32_t capacity, uint32_t element_size);
  static void Delete(MPSCQueueImpl* queue);
};

class SPMCQueueImpl : public virtual QueueBase {
 public:
  static SPMCQueueImpl* Create(const std::string& name, uint32_t capacity, uint32_t element_size);
  static void Delete(SPMCQueueImpl* queue);
};

}  // namespace variant
}  // namespace wug
