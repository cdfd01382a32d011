// Internal view of the colocation kit's CSV dumps, for tests.
#pragma once

namespace ozm::wjp::tools {

// Closes the push and query files and forgets that they were opened and that
// the push titles were written, as at the start of a process. Tests only;
// nothing else may run in the kit meanwhile.
void ResetCsvFilesForTest();

}  // namespace ozm::wjp::tools
