// Internal view of the internet kit's recorder, for tests.
#pragma once

#include <string>

namespace ozm::tevn::tools {

// Sets every process-wide title flag again, as at the start of a process.
// Tests only; nothing else may run in the kit meanwhile.
void ResetTitleFlagsForTest();

// True for a name that is exactly a date "YYYY-MM-DD" (digits and dashes).
bool IsDateName(const std::string& name);

}  // namespace ozm::tevn::tools
