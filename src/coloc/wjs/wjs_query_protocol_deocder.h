// Turns the code-table item of a securities-information answer into an array
// of MDCodeTableRecord and hands it to the callback object of its request.
#pragma once

#include <cstdint>
#include <string>

#include "coloc/wjs/wjs_frame.h"

namespace ozm::wjp {

// Stateless; the client's worker thread calls it. The callback runs on that
// thread, with no lock held.
class WjsQueryProtocolDeocder {
 public:
  static const std::string _module_name;

  // `body` holds `body_length` bytes; `offset` enters just behind the item
  // header and leaves behind the last byte of the item that was read.
  //
  // The records are copied 555 bytes each, stepping by the item's record
  // length, so the item is refused (nothing delivered, the request stays
  // registered) when its record length is below 555 or its records run past
  // the body. A count of 0 is delivered as a 555-byte block with count 0.
  // The callback object of `task_id` is taken out of the task table before
  // it is called and owns the block from then on; without one the block
  // goes back to the pool.
  void DoHandleCodeTable(const ozm::protocol::wjs::WjsItemHeader& header, const char* body,
                         uint64_t& offset, uint64_t body_length, uint64_t task_id) const;
};

}  // namespace ozm::wjp
