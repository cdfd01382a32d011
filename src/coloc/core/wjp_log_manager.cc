/*
 * Writes the client's own dated log file and keeps it within bounds. Init starts a one-thread
 * timer that checks the log directory's free space every 30 s, prepares the directory, removes
 * files past the keep period and opens today's file. WriteLog then appends stamped lines and
 * switches files when the local date changes, and Release stops the timer, waits for writers and
 * closes the file. Two atomics join the threads: initialised_ gates the disk check and pairs Init
 * with Release, and write_enabled_ gates WriteLog and is flipped by the disk check.
 */
#include "coloc/core/wjp_log_manager.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <thread>
#include <utility>
#include <vector>

#include "coloc/core/utils.h"
#include "common/local_time.h"
#include "common/log_call.h"
#include "common/log_files.h"

namespace ozm {
namespace wjp {
namespace {

// The timer interval, so a change in free space takes effect at most 30 s later.
constexpr int64_t kDiskCheckIntervalMs = 30000;
// 518400 / 86400 gives the 6 used as the day count of the clean-up threshold.
constexpr time_t kKeepSeconds = 518400;  // six days
// For example, 5000 MB free of 100000 MB gives 0.05, which is below this and disables writing.
constexpr double kMinFreeRatio = 0.1;
constexpr char kFilePrefix[] = "log_WJP_";
constexpr char kFileSuffix[] = ".log";
constexpr char kStartBanner[] = "\n===========WJP start===========\n";
constexpr char kDateBanner[] = "\n============= WJP Date Changed ===========\n";

// Every name has the same prefix and a fixed-width date, so comparing names as strings orders them
// by date, which the clean-up threshold relies on.
std::string FileName(const std::string& date) {
  return std::string(kFilePrefix) + date + kFileSuffix;
}

}  // namespace

const std::string WJPLogManager::_module_name = "WJPLogManager";

WJPLogManager& WJPLogManager::GetInstance() {
  // Never destroyed: the client's threads may still log while the process
  // exits.
  static WJPLogManager* const instance = new WJPLogManager();
  return *instance;
}

WJPLogManager::WJPLogManager() = default;

// Same order as Release: the timer goes before writing is disabled, so no disk check can enable it
// again, and then the file is closed.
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

  // Drops a timer and thread left from an earlier start before new ones are made.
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
  // The tick runs on the group's single thread, and GetSourceStatus does nothing until
  // initialised_ turns true at the end of Init.
  timer_->set_tick_callback([this](const boost::posix_time::ptime&) { GetSourceStatus(); });
  timer_->Start();

  CreateMap();

  const char* home = std::getenv("HOME");
  // Only informational: ResolveLogDirectory falls back to the password database, and only an empty
  // result fails Init.
  if (home == nullptr || *home == '\0') {
    OZM_LOG(wug::log::kInfo, 246102, "WJPLogManager", "Can not get home path");
  }
  log_dir_ = ResolveLogDirectory();
  current_date_ = Today();
  // Built from today's date six days back; files whose names sort below it are removed.
  const std::string threshold = FileName(Get6DaysAgoDate());

  std::string error;
  if (log_dir_.empty()) {
    error = "no home directory for the log files";
  } else if (common::MakeDirectories(log_dir_, &error)) {
    common::RestrictOwnDirectory(log_dir_);
    CleanUp(threshold, &error);
  }
  if (!error.empty()) {
    OZM_LOG(wug::log::kError, 246104, "Init", "WJPLogManager Init error message<{1}>", error);
    return false;
  }

  CloseFile();
  // A file that cannot be opened does not fail Init, but while opened_once_ is false WriteLog
  // writes nothing, not even at a date change.
  if (OpenFile(current_date_)) {
    opened_once_ = true;
    WriteRaw(kStartBanner);
  }
  disk_unknown_reported_.store(false);
  // Both flags turn on only after the directory and file work, so neither the timer's check nor a
  // writer sees a half-prepared manager.
  initialised_.store(true);
  write_enabled_.store(true);
  return true;
}

void WJPLogManager::WriteLog(int level, const std::string& text) {
  // Counted before the flag is read, so Release (which clears the flag and
  // then waits for this count) never closes the file under a writer.
  writers_.fetch_add(1);
  try {
    // Runs only while neither Release nor the disk check has disabled writing, and only after Init
    // has opened a file.
    if (write_enabled_.load() && opened_once_) {
      const std::string stamp = Utils::get_string_local_time();
      const std::string today = Today();
      bool writable = true;
      // At the first line of a new local day the old file is closed, the directory is recreated in
      // case it was removed, and the new day's file is opened with a banner; current_date_ moves
      // on even when this fails.
      if (today != current_date_) {
        CloseFile();
        current_date_ = today;
        std::string error;
        if (!common::MakeDirectories(log_dir_, &error)) {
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
      if (writable && file_.is_open()) {
        // Levels outside 0..65535 or not in the map get no prefix; level 4 gives "   WJP Error |
        // ", level 9 none.
        const auto prefix = (level >= 0 && level <= 0xFFFF)
                                ? level_prefixes_.find(static_cast<uint16_t>(level))
                                : level_prefixes_.end();
        std::string line;
        // 16 covers the 15-character prefixes, so one allocation holds the whole line.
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
  // Keys are the level numbers WriteLog receives; each prefix is 15 characters, within the reserve
  // WriteLog makes.
  level_prefixes_ = {
      {0, "   WJP Trace | "}, {1, "   WJP Debug | "}, {2, "   WJP Info  | "},
      {3, "   WJP Warn  | "}, {4, "   WJP Error | "}, {5, "   WJP Fatal | "},
  };
}

std::string WJPLogManager::Get6DaysAgoDate() {
  return common::LocalDateDaysAgo(kKeepSeconds / 86400);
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
  // The provider is copied under seam_mutex_, so the measurement itself runs without the lock.
  const common::DiskSpaceMb disk = common::MeasureDiskSpace(log_dir_, provider);
  const double total_mb = disk.total_mb;
  const double free_mb = disk.free_mb;

  if (!disk.known || total_mb <= 0) {
    // Better to keep writing than to go silent on a file system that does
    // not report its size.
    write_enabled_.store(true);
    // The exchange lets only the first unknown check after a good one log; later unknown checks
    // stay silent.
    if (!disk_unknown_reported_.exchange(true)) {
      const std::string reason =
          disk.known ? std::string("zero total capacity") : common::ErrnoText(disk.error);
      OZM_LOG(wug::log::kWarn, 246108, "GetDiskStatus",
              "disk status of <{1}> unknown: {2}; log writing goes on", log_dir_, reason);
    }
    return;
  }
  disk_unknown_reported_.store(false);

  // Example: 12000 MB free of 100000 MB gives 0.12, so writing is enabled again.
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
  const std::string home = common::HomeDirectory();
  if (home.empty()) return std::string();
  // The trailing slash lets OpenFile add the file name by plain concatenation.
  return (std::filesystem::path(home) / "wjp_log/").string();
}

std::string WJPLogManager::HomeFromPasswordDatabase() { return common::HomeFromPasswordDatabase(); }

bool WJPLogManager::IsLogFileName(const std::string& name) {
  return common::IsDatedFileName(name, kFilePrefix, kFileSuffix);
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
  // A test provider, when set, replaces the local date both for the date-change check and for file
  // names.
  return provider != nullptr ? provider() : Utils::get_string_local_date();
}

bool WJPLogManager::CleanUp(const std::string& threshold, std::string* error) {
  return common::RemoveOldDatedFiles(
      log_dir_, kFilePrefix, kFileSuffix, threshold,
      [](const std::string& name) {
        OZM_LOG(wug::log::kInfo, 246103, "WJPLogManager", "Remove dir: {1}",
                std::filesystem::path(name));
      },
      error);
}

bool WJPLogManager::OpenFile(const std::string& date) {
  // For example "<home>/wjp_log/log_WJP_YYYY-MM-DD.log", since log_dir_ ends in '/'.
  return file_.Open(log_dir_ + FileName(date));
}

void WJPLogManager::CloseFile() { file_.Close(); }

void WJPLogManager::WriteRaw(const std::string& bytes) { file_.Write(bytes); }

void WJPLogManager::StopTimer() {
  if (timer_ != nullptr) timer_->Stop();
  // Stopping the group joins the timer's thread, so no tick runs afterwards.
  if (thread_group_ != nullptr) thread_group_->Stop();
  // Both are reset, so a later Init starts from empty pointers.
  timer_.reset();
  thread_group_.reset();
}

}  // namespace wjp
}  // namespace ozm
