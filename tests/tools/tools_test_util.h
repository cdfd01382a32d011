// Helpers of the kit tests: temporary folders, whole-file reads, field counts.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace tools_test {

// A fresh folder under the system's temporary folder, removed with its
// contents at the end of the scope.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (boost::filesystem::temp_directory_path() / "zyl_tools_XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    if (made != nullptr) path_ = made;
  }
  ~TempDir() {
    boost::system::error_code ec;
    if (!path_.empty()) boost::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

inline size_t CountFiles(const std::string& dir) {
  size_t n = 0;
  for (boost::filesystem::recursive_directory_iterator it(dir), end; it != end; ++it) {
    if (boost::filesystem::is_regular_file(it->symlink_status())) ++n;
  }
  return n;
}

// Number of fields of a line joined by `separator`.
inline size_t CountFields(const std::string& line, const std::string& separator) {
  size_t n = 1;
  for (size_t pos = line.find(separator); pos != std::string::npos;
       pos = line.find(separator, pos + separator.size())) {
    ++n;
  }
  return n;
}

}  // namespace tools_test
