// Turns the code-table item of a securities-information answer into an array
// of MDCodeTableRecord and hands it to the callback object of its request.
#pragma once

#include <cstdint>
#include <string>

#include "coloc/wjs/wjs_frame.h"
#include "ozm/wjp/ozm_spi.h"

namespace ozm::wjp {

// The client's worker thread calls it; `owner` is set before the worker
// starts. The callback runs on that thread, with no lock held.
class WjsQueryProtocolDeocder {
 public:
  static const std::string _module_name;

  // Result code of a request ended without its answer.
  static constexpr int32_t kTaskFailed = -100;

  // The wire client whose answers this decoder reads; its requests are the
  // only ones it delivers to or ends. Null: any request.
  void set_owner(const void* owner) { owner_ = owner; }

  // Ends a request without its answer: a status record with kTaskFailed and
  // `reason` goes to `spi`'s OnStatus, which owns it from then on (released
  // with IOZMApi::FreeMemory). Without a pool block only the log line is
  // left. Any thread, no lock held.
  static void EndWithFailure(ISecuritiesInfoSpi* spi, uint64_t task_id, const std::string& reason);

  // `body` holds `body_length` bytes; `offset` enters just behind the item
  // header and leaves behind the last byte of the item that was read.
  //
  // The records are copied 555 bytes each, stepping by the item's record
  // length, so the item is refused when its record length is below 555 or
  // its records run past the body (or no block can be had): its request
  // then ends with a failure status instead of waiting for ever. A count of 0 is delivered as a
  // 555-byte block with count 0. The callback object of `task_id` is taken out of the task table
  // before it is called and owns the block from then on; without one the block goes back to the
  // pool.
  void DoHandleCodeTable(const ozm::protocol::wjs::WjsItemHeader& header, const char* body,
                         uint64_t& offset, uint64_t body_length, uint64_t task_id) const;

 private:
  // Ends the request of a refused answer, if it is still waiting.
  void Refuse(uint64_t task_id) const;

  const void* owner_ = nullptr;
};

}  // namespace ozm::wjp
