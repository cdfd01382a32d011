#include "coloc/core/wjp_log_manager.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "coloc/core/utils.h"
#include "common/log_call.h"

namespace ozm {
namespace wjp {
namespace {

constexpr int64_t kDiskCheckIntervalMs = 30000;
constexpr time_t kKeepSeconds = 518400;  // six days
constexpr double kMinFreeRatio = 0.1;
constexpr char kFilePrefix[] = "log_WJP_";
constexpr char kFileSuffix[] = ".log";
constexpr char kStartBanner[] = "\n===========WJP start===========\n";
constexpr char kDateBanner[] = "\n============= WJP Date Changed ===========\n";

std::string FileName(const std::string& date) { return kFilePrefix + date + kFileSuffix; }

std::string ErrnoText(int error) { return std::system_category().message(error); }

// Creates `dir` and its missing parents, each mode 0700. An existing
// directory (or a link to one) is accepted as it is.
bool MakeDirectories(const std::string& dir, std::string* error);

// The log folder itself: 0700 when it is this user's own directory (an
// earlier run or another tool may have left it 0755). A link, or a folder of
// another user, is left as it is.
void RestrictOwnDirectory(const std::string& dir) {
  std::string path = dir;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
      (st.st_mode & 07777) != 0700) {
    ::fchmod(fd, 0700);
  }
  ::close(fd);
}

bool MakeDirectories(const std::string& dir, std::string* error) {
  std::string partial;
  size_t pos = 0;
  while (pos <= dir.size()) {
    size_t next = dir.find('/', pos);
    if (next == std::string::npos) next = dir.size();
    partial = dir.substr(0, next);
    pos = next + 1;
    if (partial.empty() || partial.back() == '/') continue;
    if (::mkdir(partial.c_str(), 0700) == 0) {
      // A restrictive umask may have taken bits away; never more than 0700.
      ::chmod(partial.c_str(), 0700);
      continue;
    }
    const int mkdir_error = errno;
    struct stat st {};
    if (mkdir_error == EEXIST && ::stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      continue;
    }
    *error = partial + ": " + ErrnoText(mkdir_error == EEXIST ? ENOTDIR : mkdir_error);
    return false;
  }
  return true;
}

bool StatFs(const std::string& path, WJPLogManager::DiskSpace* space) {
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

}  // namespace

const std::string WJPLogManager::_module_name = "WJPLogManager";

WJPLogManager& WJPLogManager::GetInstance() {
  static WJPLogManager instance;
  return instance;
}

WJPLogManager::WJPLogManager() = default;

WJPLogManager::~WJPLogManager() {
  initialised_.store(false);
  StopTimer();
  write_enabled_.store(false);
  CloseFile();
}

bool WJPLogManager::Init() {
  if (initialised_.load()) {
    OZM_LOG(wug::log::kError, 246100, "Init", "WJPLogManager Init repeated");
    return false;
  }

  StopTimer();
  try {
    thread_group_ = std::make_unique<ThreadGroup>(1);
    timer_ = std::make_shared<MilliSecondTimer>(thread_group_->GetIOService());
  } catch (const std::exception&) {
    timer_.reset();
  }
  if (thread_group_ == nullptr || timer_ == nullptr || !thread_group_->Start()) {
    OZM_LOG(wug::log::kError, 246101, "WJPLogManager", "WJPLogManager thread create failed");
    return false;
  }
  timer_->set_interval(kDiskCheckIntervalMs);
  timer_->set_tick_callback([this](const boost::posix_time::ptime&) { GetSourceStatus(); });
  timer_->Start();

  CreateMap();

  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    OZM_LOG(wug::log::kInfo, 246102, "WJPLogManager", "Can not get home path");
  }
  log_dir_ = ResolveLogDirectory();
  current_date_ = Today();
  const std::string threshold = FileName(Get6DaysAgoDate());

  std::string error;
  if (log_dir_.empty()) {
    error = "no home directory for the log files";
  } else if (MakeDirectories(log_dir_, &error)) {
    RestrictOwnDirectory(log_dir_);
    CleanUp(threshold, &error);
  }
  if (!error.empty()) {
    OZM_LOG(wug::log::kError, 246104, "Init", "WJPLogManager Init error message<{1}>", error);
    return false;
  }

  CloseFile();
  if (OpenFile(current_date_)) {
    opened_once_ = true;
    WriteRaw(kStartBanner);
  }
  disk_unknown_reported_.store(false);
  initialised_.store(true);
  write_enabled_.store(true);
  return true;
}

void WJPLogManager::WriteLog(int level, const std::string& text) {
  // Counted before the flag is read, so Release (which clears the flag and
  // then waits for this count) never closes the file under a writer.
  writers_.fetch_add(1);
  try {
    if (write_enabled_.load() && opened_once_) {
      const std::string stamp = Utils::get_string_local_time();
      const std::string today = Today();
      bool writable = true;
      if (today != current_date_) {
        CloseFile();
        current_date_ = today;
        std::string error;
        if (!MakeDirectories(log_dir_, &error)) {
          // Straight to the console: the caller holds the sink lock, and the
          // process logger would lead back into it.
          wug::log::Logger::ConsoleLog(
              wug::log::kError, 246106, _module_name, "WriteLog", __LINE__,
              wug::log::_FormatLog("WriteLog"),
              wug::log::_FormatLog("WriteCsv Init error message<{1}>", error));
          writable = false;
        } else if (OpenFile(today)) {
          WriteRaw(kDateBanner);
        }
      }
      if (writable && fd_ >= 0) {
        const auto prefix = (level >= 0 && level <= 0xFFFF)
                                ? level_prefixes_.find(static_cast<uint16_t>(level))
                                : level_prefixes_.end();
        std::string line;
        line.reserve(stamp.size() + 16 + text.size() + 1);
        line += stamp;
        if (prefix != level_prefixes_.end()) line += prefix->second;
        line += text;
        line += '\n';
        WriteRaw(line);
      }
    }
  } catch (...) {
    // A line that cannot be built (out of memory) is lost.
  }
  writers_.fetch_sub(1);
}

bool WJPLogManager::Release() {
  if (!initialised_.load()) {
    OZM_LOG(wug::log::kError, 246107, "Release", "WJPLogManager Release repeated");
    return false;
  }
  initialised_.store(false);
  // The timer's thread is gone before writing is disabled, so a disk check
  // still running cannot enable it again behind our back.
  StopTimer();
  write_enabled_.store(false);
  while (writers_.load() > 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
  CloseFile();
  return true;
}

void WJPLogManager::CreateMap() {
  level_prefixes_ = {
      {0, "   WJP Trace | "}, {1, "   WJP Debug | "}, {2, "   WJP Info  | "},
      {3, "   WJP Warn  | "}, {4, "   WJP Error | "}, {5, "   WJP Fatal | "},
  };
}

std::string WJPLogManager::Get6DaysAgoDate() {
  const time_t then = std::time(nullptr) - kKeepSeconds;
  struct tm local {};
  localtime_r(&then, &local);
  char text[32];
  std::snprintf(text, sizeof(text), "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  return text;
}

void WJPLogManager::GetSourceStatus() {
  if (initialised_.load()) GetDiskStatus();
}

void WJPLogManager::GetDiskStatus() {
  DiskSpaceProvider provider;
  {
    std::lock_guard<std::mutex> lock(seam_mutex_);
    provider = disk_space_provider_;
  }
  DiskSpace space;
  int error = 0;
  bool known = false;
  if (provider) {
    known = provider(log_dir_, &space);
    if (!known) error = EIO;
  } else {
    known = StatFs(log_dir_, &space);
    if (!known) error = errno;
  }
  const double total_mb =
      known ? static_cast<double>((space.block_size * space.total_blocks) >> 10) / 1024 : 0;
  const double free_mb =
      known ? static_cast<double>((space.block_size * space.free_blocks) >> 10) / 1024 : 0;

  if (!known || total_mb <= 0) {
    // Better to keep writing than to go silent on a file system that does
    // not report its size.
    write_enabled_.store(true);
    if (!disk_unknown_reported_.exchange(true)) {
      const std::string reason = known ? std::string("zero total capacity") : ErrnoText(error);
      OZM_LOG(wug::log::kWarn, 246108, "GetDiskStatus",
              "disk status of <{1}> unknown: {2}; log writing goes on", log_dir_, reason);
    }
    return;
  }
  disk_unknown_reported_.store(false);

  const double ratio = free_mb / total_mb;
  if (ratio >= kMinFreeRatio) {
    write_enabled_.store(true);
  } else if (write_enabled_.exchange(false)) {
    OZM_LOG(wug::log::kWarn, 246105, "GetDiskStatus",
            "disk left ratio<{1}%>, total capacity <{2}MB>, free capacity <{3}MB>", ratio * 100,
            total_mb, free_mb);
  }
}

std::string WJPLogManager::ResolveLogDirectory() {
  const char* env = std::getenv("HOME");
  std::string home =
      (env != nullptr && *env != '\0') ? std::string(env) : HomeFromPasswordDatabase();
  if (home.empty()) return std::string();
  return (std::filesystem::path(home) / "wjp_log/").string();
}

std::string WJPLogManager::HomeFromPasswordDatabase() {
  long size_hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size_hint > 0 ? static_cast<size_t>(size_hint) : 16384);
  for (;;) {
    struct passwd entry {};
    struct passwd* result = nullptr;
    const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result);
    if (rc == ERANGE && buffer.size() < (size_t{1} << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || result == nullptr || result->pw_dir == nullptr) return std::string();
    return std::string(result->pw_dir);
  }
}

bool WJPLogManager::IsLogFileName(const std::string& name) {
  // "log_WJP_" + "YYYY-MM-DD" + ".log"
  constexpr size_t kPrefixLen = sizeof(kFilePrefix) - 1;
  constexpr size_t kDateLen = 10;
  constexpr size_t kSuffixLen = sizeof(kFileSuffix) - 1;
  if (name.size() != kPrefixLen + kDateLen + kSuffixLen) return false;
  if (name.compare(0, kPrefixLen, kFilePrefix) != 0) return false;
  if (name.compare(kPrefixLen + kDateLen, kSuffixLen, kFileSuffix) != 0) return false;
  for (size_t i = 0; i < kDateLen; ++i) {
    const char c = name[kPrefixLen + i];
    const bool dash = (i == 4 || i == 7);
    if (dash ? c != '-' : !std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

void WJPLogManager::SetDateProviderForTesting(DateProvider provider) {
  date_provider_.store(provider);
}

void WJPLogManager::SetDiskSpaceProviderForTesting(DiskSpaceProvider provider) {
  std::lock_guard<std::mutex> lock(seam_mutex_);
  disk_space_provider_ = std::move(provider);
}

std::string WJPLogManager::Today() {
  DateProvider provider = date_provider_.load();
  return provider != nullptr ? provider() : Utils::get_string_local_date();
}

bool WJPLogManager::CleanUp(const std::string& threshold, std::string* error) {
  DIR* dir = ::opendir(log_dir_.c_str());
  if (dir == nullptr) {
    const int open_error = errno;
    *error = log_dir_ + ": " + ErrnoText(open_error);
    return false;
  }
  // Names are collected first: removing while reading a directory may skip
  // entries.
  std::vector<std::string> old_files;
  while (struct dirent* entry = ::readdir(dir)) {
    const std::string name(entry->d_name);
    if (IsLogFileName(name) && name < threshold) old_files.push_back(name);
  }
  ::closedir(dir);

  for (const std::string& name : old_files) {
    const std::string path = log_dir_ + name;
    struct stat st {};
    // lstat: a link named like a log file is left alone, and so is its target.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    OZM_LOG(wug::log::kInfo, 246103, "WJPLogManager", "Remove dir: {1}",
            std::filesystem::path(name));
    if (::unlink(path.c_str()) != 0) {
      const int unlink_error = errno;
      if (unlink_error == ENOENT) continue;
      *error = path + ": " + ErrnoText(unlink_error);
      return false;
    }
  }
  return true;
}

bool WJPLogManager::OpenFile(const std::string& date) {
  const std::string path = log_dir_ + FileName(date);
  // Never through a link; O_NONBLOCK keeps a FIFO planted under the name
  // from blocking the open (it is refused below).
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

void WJPLogManager::CloseFile() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

void WJPLogManager::WriteRaw(const std::string& bytes) {
  // One write per line: O_APPEND puts it at the end whole, and nothing stays
  // buffered in the process.
  const char* data = bytes.data();
  size_t left = bytes.size();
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

void WJPLogManager::StopTimer() {
  if (timer_ != nullptr) timer_->Stop();
  // Stopping the group joins the timer's thread, so no tick runs afterwards.
  if (thread_group_ != nullptr) thread_group_->Stop();
  timer_.reset();
  thread_group_.reset();
}

}  // namespace wjp
}  // namespace ozm
