// The row decoders of the replay answers: one packet's JSON body becomes one
// array of replay records in a replay-pool block.
#pragma once

#include <cstdint>
#include <string>

namespace ozm::modules::replay {

// What decoding one packet gave. On success `records` is a replay-pool
// block (at least one byte, also for 0 records) holding `count` records of
// the layout `data_type` names; its receiver returns it with
// MemoryPool::DeleteMemory. On failure `records` is null and `result` the
// code that ends the task: -90 undecodable, -91 a server failure code, -92
// the server's "300001", -100 no block for the records.
struct DecodedPacket {
  int result = 0;
  void* records = nullptr;
  uint32_t count = 0;
  uint16_t data_type = 0;
};

// Static functions without state, on the decoding worker of the packet's
// task (any number of workers at once). Each parses exactly `length` bytes;
// nothing is read past them. Log lines carry the decoder's class tag.
class ReplayRowDecoders {
 public:
  static const std::string _module_name;

  ReplayRowDecoders() = delete;

  // By the frame's message type: 10203 snapshots, 10201 tick executions,
  // 10000 to 10004 and 10006 to 10009 K-lines (with the task's
  // auto-complete flag); -90 for any other type. A body of the plain shape
  // (PlainBody) is read in one pass where it lies, any other through its
  // parsed document; both give the same records, results and log lines.
  // `plain_allowed` false takes the document for every body (the tests and
  // the fuzz target compare the two ways).
  static DecodedPacket DoHandleReplayBody(const char* body, uint32_t length, uint16_t msg_type,
                                          uint8_t auto_complete, bool plain_allowed = true);

  static DecodedPacket DoHandleReplaySnapshot(const char* body, uint32_t length,
                                              bool plain_allowed = true);
  static DecodedPacket DoHandleReplayTickExec(const char* body, uint32_t length, uint16_t data_type,
                                              bool plain_allowed = true);
  static DecodedPacket DoHandleReplayKline(const char* body, uint32_t length, uint16_t data_type,
                                           uint8_t auto_complete, bool plain_allowed = true);
};

// True for the message types of K-line answers.
bool IsReplayKlineType(uint16_t msg_type);

}  // namespace ozm::modules::replay
