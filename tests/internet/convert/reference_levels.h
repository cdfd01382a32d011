// The rule for list texts ("1|2|3"), written plainly for comparison with
// the converters' fast readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace convert_test {

// At most `levels` pieces of `list` split at '|': an empty piece is 0, any
// other is read by std::stoll. False when a piece fails; `values` holds the
// pieces read before it.
inline bool ReferenceLevels(const std::string& list, int levels, std::vector<int64_t>* values) {
  values->clear();
  size_t begin = 0;
  for (int level = 0; level < levels; ++level) {
    const size_t end = list.find('|', begin);
    const std::string piece = list.substr(begin, end == std::string::npos ? end : end - begin);
    try {
      values->push_back(piece.empty() ? 0 : std::stoll(piece));
    } catch (const std::exception&) {
      return false;
    }
    if (end == std::string::npos) break;
    begin = end + 1;
  }
  return true;
}

}  // namespace convert_test
