#include "internet/core/log_manager.h"

#include <exception>
#include <utility>

#include "common/log_call.h"
#include "internet/convert/utils.h"
#include "internet/core/handle_file.h"

namespace ozm {
namespace tevn {
namespace {

constexpr int64_t kDiskCheckIntervalMs = 10000;
constexpr uint32_t kKeepDays = 6;
constexpr double kMinFreeRatio = 0.1;
constexpr char kStartBanner[] = "\n===========TEVN start===========\n";
constexpr char kDateBanner[] = "\n===========TEVN Date Changed===========\n";

std::string FileName(const std::string& date) { return "log_TEVN_" + date + ".log"; }

}  // namespace

const std::string LogManager::_module_name = "LogManager";

LogManager* LogManager::GetInstance() {
  // Never destroyed: the client's threads may still log while the process
  // exits.
  static LogManager* const instance = new LogManager();
  return instance;
}

LogManager::~LogManager() {
  initialised_.store(false);
  write_enabled_.store(false);
  StopTimer();
  std::lock_guard<std::mutex> lock(file_mutex_);
  file_.Close();
}

bool LogManager::Init() {
  if (initialised_.load()) return true;

  StopTimer();
  try {
    thread_group_ptr_ = std::make_unique<common::ThreadGroup>(1);
  } catch (const std::exception&) {
    thread_group_ptr_.reset();
  }
  if (thread_group_ptr_ == nullptr) {
    OZM_LOG(wug::log::kError, 21305, "Init check", "thread_group_ptr_ create failed, Init failed");
    return false;
  }
  try {
    timer_ptr_ = std::make_shared<common::MilliSecondTimer>(thread_group_ptr_->GetIOService());
  } catch (const std::exception&) {
    timer_ptr_.reset();
  }
  if (timer_ptr_ == nullptr || !thread_group_ptr_->Start()) {
    OZM_LOG(wug::log::kError, 21306, "Init check", "timer_ptr_ create failed, Init failed");
    StopTimer();
    return false;
  }
  timer_ptr_->set_interval(kDiskCheckIntervalMs);
  timer_ptr_->set_tick_callback([this](const boost::posix_time::ptime&) { GetSourceStatus(); });
  timer_ptr_->Start();

  HandleFile handle_file;
  const std::string dir = handle_file.GetFilePath("log\\tevn_log\\", "log/tevn_log/");
  if (dir.empty() || !handle_file.DeleteLogFile(kKeepDays)) {
    // Both failures are logged where they happen; no file is opened.
    StopTimer();
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(file_mutex_);
    CreateMap();
    log_dir_ = dir;
    current_date_ = Today();
    // Append: a restart on the same day continues the day's file.
    if (file_.Open(log_dir_ + FileName(current_date_))) file_.Write(kStartBanner);
  }
  disk_unknown_reported_.store(false);
  initialised_.store(true);
  write_enabled_.store(true);
  return true;
}

void LogManager::WriteLog(int level, std::string text) {
  try {
    if (!write_enabled_.load()) return;
    std::lock_guard<std::mutex> lock(file_mutex_);
    // Checked again under the lock: Release may have closed the file.
    if (!write_enabled_.load()) return;
    const std::string stamp = Utils::get_string_local_time();
    const std::string today = Today();
    if (today != current_date_) {
      file_.Close();
      current_date_ = today;
      std::string error;
      if (!common::MakeDirectories(log_dir_, &error)) {
        // The caller holds the client's log mutex: the client's logger
        // would lead back into it.
        wug::log::Logger::ConsoleLog(
            wug::log::kError, 21309, _module_name, "WriteLog", __LINE__,
            wug::log::_FormatLog("WriteLog"),
            wug::log::_FormatLog("WriteCsv Init error message<{1}>", error));
        return;
      }
      if (file_.Open(log_dir_ + FileName(today))) file_.Write(kDateBanner);
    }
    if (!file_.is_open()) return;
    // The level is taken as unsigned 16-bit; a level without a label (7,
    // say) gets none.
    const auto label = level_labels_.find(static_cast<uint16_t>(level));
    std::string line;
    line.reserve(stamp.size() + 16 + text.size() + 1);
    line += stamp;
    if (label != level_labels_.end()) line += label->second;
    line += text;
    line += '\n';
    file_.Write(line);
  } catch (...) {
    // A line that cannot be built (out of memory) is lost.
  }
}

bool LogManager::Release() {
  if (!initialised_.load()) return true;
  initialised_.store(false);
  // The timer's thread is gone before writing is disabled, so a disk check
  // still running cannot enable it again.
  StopTimer();
  write_enabled_.store(false);
  std::lock_guard<std::mutex> lock(file_mutex_);
  file_.Close();
  return true;
}

void LogManager::GetSourceStatus() {
  if (initialised_.load()) GetDiskStatus();
}

void LogManager::GetDiskStatus() {
  DiskSpaceProvider provider;
  {
    std::lock_guard<std::mutex> lock(seam_mutex_);
    provider = disk_space_provider_;
  }
  const common::DiskSpaceMb disk = common::MeasureDiskSpace(log_dir_, provider);
  const double total_mb = disk.total_mb;
  const double free_mb = disk.free_mb;

  if (!disk.known || total_mb <= 0) {
    // Better to keep writing than to go silent on a file system that does
    // not report its size.
    write_enabled_.store(true);
    if (!disk_unknown_reported_.exchange(true)) {
      const std::string reason =
          disk.known ? std::string("zero total capacity") : common::ErrnoText(disk.error);
      OZM_LOG(wug::log::kWarn, 21310, "GetDiskStatus",
              "disk status of <{1}> unknown: {2}; log writing goes on", log_dir_, reason);
    }
    return;
  }
  disk_unknown_reported_.store(false);

  const double ratio = free_mb / total_mb;
  if (ratio >= kMinFreeRatio) {
    write_enabled_.store(true);
  } else if (write_enabled_.exchange(false)) {
    OZM_LOG(wug::log::kWarn, 21308, "GetDiskStatus",
            "disk left ratio<{1}%>, total capacity <{2}MB>, free capacity <{3}MB>", ratio * 100,
            total_mb, free_mb);
  }
}

void LogManager::CreateMap() {
  level_labels_ = {
      {0, "   TEVN Trace | "}, {1, "   TEVN Debug | "}, {2, "   TEVN Info  | "},
      {3, "   TEVN Warn  | "}, {4, "   TEVN Error | "}, {5, "   TEVN Fatal | "},
  };
}

void LogManager::SetDateProviderForTesting(DateProvider provider) {
  date_provider_.store(provider);
}

void LogManager::SetDiskSpaceProviderForTesting(DiskSpaceProvider provider) {
  std::lock_guard<std::mutex> lock(seam_mutex_);
  disk_space_provider_ = std::move(provider);
}

std::string LogManager::Today() const {
  DateProvider provider = date_provider_.load();
  return provider != nullptr ? provider() : Utils::get_string_local_date();
}

void LogManager::StopTimer() {
  if (timer_ptr_ != nullptr) timer_ptr_->Stop();
  // Stopping the group joins the timer's thread, so no tick runs afterwards.
  if (thread_group_ptr_ != nullptr) thread_group_ptr_->Stop();
  timer_ptr_.reset();
  thread_group_ptr_.reset();
}

}  // namespace tevn
}  // namespace ozm
