/*
 * Finds the user's home directory (environment first, password database second), creates chains of
 * private 0700 directories, matches and sweeps dated file names, measures file-system space and
 * wraps an append-only descriptor. The free functions keep no state. MakeDirectories and
 * RemoveOldDatedFiles report failure as false plus a message made of the path and ErrnoText.
 * RemoveOldDatedFiles picks its candidates with IsDatedFileName, and MeasureDiskSpace uses
 * ReadDiskSpace when no provider is given. AppendFile owns one descriptor in fd_: Open closes any
 * earlier one first, and Write and Close do nothing while fd_ is -1.
 */
#include "common/log_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace ozm {
namespace common {

std::string ErrnoText(int error) { return std::system_category().message(error); }

std::string HomeDirectory() {
  const char* env = std::getenv("HOME");
  if (env != nullptr && *env != '\0') return std::string(env);
  return HomeFromPasswordDatabase();
}

std::string HomeFromPasswordDatabase() {
  long size_hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it gives no size hint, so 16384 bytes are used instead.
  std::vector<char> buffer(size_hint > 0 ? static_cast<size_t>(size_hint) : 16384);
  for (;;) {
    struct passwd entry {};
    struct passwd* result = nullptr;
    const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result);
    // ERANGE doubles the buffer (16384, 32768, ...) only while it is below 1 MiB; an ERANGE at
    // that size falls through and yields an empty string.
    if (rc == ERANGE && buffer.size() < (size_t{1} << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || result == nullptr || result->pw_dir == nullptr) return std::string();
    return std::string(result->pw_dir);
  }
}

bool MakeDirectories(const std::string& dir, std::string* error) {
  std::string partial;
  size_t pos = 0;
  // The `<=` makes the last component count even without a trailing slash: "/a/b" tries ""
  // (skipped), "/a", then "/a/b", and pos 5 ends the loop.
  while (pos <= dir.size()) {
    size_t next = dir.find('/', pos);
    if (next == std::string::npos) next = dir.size();
    partial = dir.substr(0, next);
    pos = next + 1;
    // Skips the empty leading part of an absolute path and the repeated slashes of "a//b".
    if (partial.empty() || partial.back() == '/') continue;
    if (::mkdir(partial.c_str(), 0700) == 0) {
      // A restrictive umask may have taken bits away; never more than 0700.
      ::chmod(partial.c_str(), 0700);
      continue;
    }
    const int mkdir_error = errno;
    struct stat st {};
    // stat follows links, so a link to a directory counts as existing.
    if (mkdir_error == EEXIST && ::stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      continue;
    }
    *error = partial + ": " + ErrnoText(mkdir_error == EEXIST ? ENOTDIR : mkdir_error);
    return false;
  }
  return true;
}

void RestrictOwnDirectory(const std::string& dir) {
  std::string path = dir;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  // The 07777 mask includes the setuid, setgid and sticky bits, so any of them also triggers the
  // narrowing.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
      (st.st_mode & 07777) != 0700) {
    ::fchmod(fd, 0700);
  }
  ::close(fd);
}

bool IsDatedFileName(const std::string& name, const std::string& prefix,
                     const std::string& suffix) {
  constexpr size_t kDateLen = 10;
  // The length test comes first, so the later compares never run past the end of the name.
  if (name.size() != prefix.size() + kDateLen + suffix.size()) return false;
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  if (name.compare(prefix.size() + kDateLen, suffix.size(), suffix) != 0) return false;
  for (size_t i = 0; i < kDateLen; ++i) {
    const char c = name[prefix.size() + i];
    const bool dash = (i == 4 || i == 7);
    // Positions 4 and 7 must be '-' and the others digits; months and days are not range-checked.
    if (dash ? c != '-' : !std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool RemoveOldDatedFiles(const std::string& dir, const std::string& prefix,
                         const std::string& suffix, const std::string& limit,
                         const std::function<void(const std::string& name)>& on_remove,
                         std::string* error) {
  std::string path = dir;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat dir_st {};
  if (::lstat(path.c_str(), &dir_st) != 0) {
    *error = dir + ": " + ErrnoText(errno);
    return false;
  }
  // A link in place of the directory may lead anywhere: nothing is swept.
  if (S_ISLNK(dir_st.st_mode)) return true;

  DIR* handle = ::opendir(path.c_str());
  if (handle == nullptr) {
    *error = dir + ": " + ErrnoText(errno);
    return false;
  }
  // Names are collected first: removing while reading a directory may skip
  // entries.
  std::vector<std::string> old_files;
  while (struct dirent* entry = ::readdir(handle)) {
    const std::string name(entry->d_name);
    // A plain string comparison: with a fixed-width date after the same prefix, lexical order is
    // date order.
    if (IsDatedFileName(name, prefix, suffix) && name < limit) old_files.push_back(name);
  }
  ::closedir(handle);

  for (const std::string& name : old_files) {
    const std::string file = path + "/" + name;
    struct stat st {};
    // lstat: a link named like a log file is left alone, and so is its target.
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // The callback runs before the unlink, so it also hears about a removal that then fails.
    if (on_remove) on_remove(name);
    if (::unlink(file.c_str()) != 0) {
      const int unlink_error = errno;
      // The file vanished after the lstat; that is not an error.
      if (unlink_error == ENOENT) continue;
      *error = file + ": " + ErrnoText(unlink_error);
      return false;
    }
  }
  return true;
}

bool ReadDiskSpace(const std::string& path, DiskSpace* space) {
  struct statfs st {};
  if (::statfs(path.c_str(), &st) != 0) return false;
  // Block counts are in fragment units; f_bsize is only the preferred I/O
  // size, which differs on some file systems.
  space->block_size =
      st.f_frsize != 0 ? static_cast<uint64_t>(st.f_frsize) : static_cast<uint64_t>(st.f_bsize);
  space->total_blocks = static_cast<uint64_t>(st.f_blocks);
  space->free_blocks = static_cast<uint64_t>(st.f_bfree);
  return true;
}

DiskSpaceMb MeasureDiskSpace(
    const std::string& path,
    const std::function<bool(const std::string& path, DiskSpace* space)>& provider) {
  DiskSpace space;
  DiskSpaceMb result;
  if (provider) {
    result.known = provider(path, &space);
    // The provider sets no errno, so its failure is recorded as EIO.
    if (!result.known) result.error = EIO;
  } else {
    result.known = ReadDiskSpace(path, &space);
    if (!result.known) result.error = errno;
  }
  if (result.known) {
    // Bytes shifted to KiB (rounded down), then divided to MB: 4096 × 262144 blocks gives 1048576
    // KiB, which is 1024.0 MB.
    result.total_mb = static_cast<double>((space.block_size * space.total_blocks) >> 10) / 1024;
    result.free_mb = static_cast<double>((space.block_size * space.free_blocks) >> 10) / 1024;
  }
  return result;
}

bool AppendFile::Open(const std::string& path) {
  // Reopening releases the previous descriptor first, so it does not leak.
  Close();
  // O_NONBLOCK keeps a FIFO planted under the name from blocking the open (it
  // is refused below).
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  // A file of an earlier run may have been left readable by others; the
  // user's own file is narrowed to 0600, anybody else's is left alone.
  if (st.st_uid == ::geteuid() && (st.st_mode & 07777) != 0600) ::fchmod(fd, 0600);
  fd_ = fd;
  return true;
}

void AppendFile::Write(const std::string& bytes) {
  const char* data = bytes.data();
  size_t left = bytes.size();
  // Loops over partial writes; any error other than EINTR drops the remaining bytes without a
  // report.
  while (left > 0 && fd_ >= 0) {
    const ssize_t written = ::write(fd_, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
}

void AppendFile::Close() {
  // Safe to call twice; the destructor relies on this.
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

}  // namespace common
}  // namespace ozm
