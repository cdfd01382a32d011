// The text-to-integer rule shared by the query and replay modules' row
// fields. Stateless; any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace ozm::modules {

// The leading decimal number of `text`: leading blanks and one sign are
// taken, the characters behind the digits ignored. No digit throws
// std::invalid_argument, a number outside the 64-bit range
// std::out_of_range, each with the text `what`.
int64_t LeadingNumber(std::string_view text, const char* what);

}  // namespace ozm::modules
