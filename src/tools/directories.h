// Directory creation shared by the helper kits' CSV recorders.
#pragma once

#include <string>
#include <system_error>

namespace ozm::tools {

// Makes `path` and every missing parent, each new directory with mode 0700.
// An existing path, whatever its kind, is left as it is. On failure returns
// false with `error` set (the status of a level could not be read, or a
// level could not be made); the levels made before the failure stay.
bool MakeDirectories(const std::string& path, std::error_code& error);

}  // namespace ozm::tools
