// Local wall-clock texts for log lines, file names and record fields. Any
// thread; no state.
#pragma once

#include <cstdint>
#include <string>

namespace ozm {
namespace common {

// "YYYY-MM-DD hh:mm:ss.uuuuuu" of one clock reading.
std::string LocalTimeText();
// "YYYY-MM-DD" of now.
std::string LocalDateText();
// "YYYY-MM-DD" of the instant `days` x 86400 s before now.
std::string LocalDateDaysAgo(uint32_t days);

}  // namespace common
}  // namespace ozm
