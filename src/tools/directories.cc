#include "tools/directories.h"

#include <sys/stat.h>

#include <cerrno>

namespace ozm::tools {
namespace {

// 0: exists; ENOENT: missing; another errno: its status cannot be read.
int PathState(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return 0;
  return errno;
}

}  // namespace

bool MakeDirectories(const std::string& path, std::error_code& error) {
  error.clear();
  if (path.empty()) return true;
  int state = PathState(path);
  if (state == 0) return true;
  if (state != ENOENT) {
    error = std::error_code(state, std::generic_category());
    return false;
  }
  // Every prefix that ends before a separator, then the whole path.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    if (path[pos - 1] == '/') continue;  // a doubled separator
    const std::string level = path.substr(0, pos);
    state = PathState(level);
    if (state == 0) continue;
    if (state != ENOENT) {
      error = std::error_code(state, std::generic_category());
      return false;
    }
    if (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) {
      error = std::error_code(errno, std::generic_category());
      return false;
    }
  }
  return true;
}

}  // namespace ozm::tools
