// Where the replay connection hands the answer frames of tasks.
#pragma once

#include <cstdint>

namespace ozm::modules::replay {

class ReplayFrameSink {
 public:
  virtual ~ReplayFrameSink() = default;
  // Engine thread, one call per frame in the order received. `frame` is a
  // replay-pool block holding one whole frame of `length` bytes (the 19-byte
  // header, then the body) whose task id is not 0. The sink owns the block
  // and returns it with MemoryPool::DeleteMemory. It may hold the engine
  // thread while its queue is full: the connection then stops reading.
  virtual void OnTaskFrame(char* frame, uint64_t length) = 0;
};

}  // namespace ozm::modules::replay
