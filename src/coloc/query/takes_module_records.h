// The query module's record arrays are the colocation record types, in
// blocks of the same kind of pool. A wrapper between the two copies each
// array into a colocation block because an application of the colocation
// client may keep whatever it receives; a callback object inside this
// library that converts the records at once needs no such copy.
#pragma once

namespace ozm::wjp {

// Marks a colocation callback object that takes the query module's arrays
// as they come: it reads each text field only up to its first NUL (as the
// copy would have left it) and gives the block back through the pool call
// that returns a block of any pool. The query wrappers then hand the array
// over without a copy.
class TakesModuleRecords {
 protected:
  TakesModuleRecords() = default;
  virtual ~TakesModuleRecords() = default;
};

}  // namespace ozm::wjp
