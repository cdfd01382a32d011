// File-system helpers of the daily log files (and the settings directories)
// of both clients: the home directory, private directories, exact dated-name
// matching, the sweep of old dated files, free space, and an append-only
// file written one line per write.
//
// Rules every caller gets from here: the home directory is never the working
// directory; directories are made 0700 and files 0600; a sweep removes only
// regular files whose names are exactly prefix + "YYYY-MM-DD" + suffix and
// older than the limit, never follows a symbolic link and leaves a directory
// that is itself a link alone. Any thread; no state.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace ozm {
namespace common {

// $HOME when set and not empty, else the home directory of the process's user
// in the password database; empty when neither gives one.
std::string HomeDirectory();
// The password database's home directory of the process's user, or empty.
std::string HomeFromPasswordDatabase();

// Creates `dir` and its missing parents, each 0700. An existing directory (or
// a link to one) is accepted as it is. On failure `error` names the path and
// the reason.
bool MakeDirectories(const std::string& dir, std::string* error);

// Narrows `dir` to 0700 when it is this user's own directory (an earlier run
// or another tool may have left it 0755). A link, or a directory of another
// user, is left as it is.
void RestrictOwnDirectory(const std::string& dir);

// True for exactly prefix + "YYYY-MM-DD" + suffix, digits in the date.
bool IsDatedFileName(const std::string& name, const std::string& prefix, const std::string& suffix);

// Removes from `dir` (ending in '/') the regular files named
// prefix + date + suffix that sort below `limit`; `on_remove` is told each
// name before its removal. A `dir` that is a symbolic link is not swept (true,
// nothing removed). False, with `error` set, when the directory cannot be
// listed or a file cannot be removed; files removed before stay removed.
bool RemoveOldDatedFiles(const std::string& dir, const std::string& prefix,
                         const std::string& suffix, const std::string& limit,
                         const std::function<void(const std::string& name)>& on_remove,
                         std::string* error);

// The file system's space as statfs reports it.
struct DiskSpace {
  uint64_t block_size = 0;
  uint64_t total_blocks = 0;
  uint64_t free_blocks = 0;  // including the blocks reserved for root
};
// False (errno kept) when statfs fails.
bool ReadDiskSpace(const std::string& path, DiskSpace* space);

// The space of `path` in MB, as the log managers weigh it before writing.
// Read through `provider` when one is set (its failure counts as EIO), else
// with statfs (its errno kept in `error`).
struct DiskSpaceMb {
  bool known = false;
  int error = 0;
  double total_mb = 0;
  double free_mb = 0;
};
DiskSpaceMb MeasureDiskSpace(
    const std::string& path,
    const std::function<bool(const std::string& path, DiskSpace* space)>& provider);

// An O_APPEND file, mode 0600 when created; never opened through a link, and
// only a regular file. An existing file of this user is narrowed to 0600. One write per Write call,
// so a line lands whole at the end and nothing stays buffered in the process. Not thread-safe: the
// owner serialises its calls.
class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile() { Close(); }
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  bool Open(const std::string& path);
  void Write(const std::string& bytes);
  void Close();
  bool is_open() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// strerror text of an errno value.
std::string ErrnoText(int error);

}  // namespace common
}  // namespace ozm
