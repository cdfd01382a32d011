// The colocation client's own log file: one file per local calendar day in
// the user's home directory, kept for seven days.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/log_files.h"
#include "common/millisecond_timer.h"
#include "common/thread_group.h"

namespace ozm {
namespace wjp {

// Process-wide singleton (GetInstance), destroyed at process exit.
//
// Threads and guards:
//   - WriteLog runs on any logging thread, always under the client core's log
//     sink lock, which serialises the lines; it takes no lock of its own and
//     reports its own failures straight to the console, never through the
//     process logger, so it never re-enters that lock. fd_, opened_once_ and
//     current_date_ belong to it (and to Init/Release, see below).
//   - GetSourceStatus / GetDiskStatus run on the manager's timer thread
//     every 30 s and touch only the atomic flags and log_dir_ (written by
//     Init before initialised_ turns true).
//   - Init and Release run on the core's start and release path. They log
//     through the process logger, so the caller must not hold the sink lock.
//     Init touches the file only while writing is disabled; Release disables
//     writing, waits for the WriteLog calls in flight (writers_) and only then
//     closes the file.
//   - seam_mutex_ guards the disk-space seam; the date seam is an atomic.
class WJPLogManager {
 public:
  static const std::string _module_name;

  // The file system's space as statfs reports it.
  using DiskSpace = common::DiskSpace;
  // A plain function, so WriteLog can read it through an atomic without a
  // lock.
  using DateProvider = std::string (*)();
  using DiskSpaceProvider = std::function<bool(const std::string& path, DiskSpace* space)>;

  static WJPLogManager& GetInstance();

  WJPLogManager(const WJPLogManager&) = delete;
  WJPLogManager& operator=(const WJPLogManager&) = delete;

  // Starts the disk check, creates the directory, removes files older than
  // six days and opens today's file. False when already initialised or when
  // the directory cannot be prepared.
  bool Init();
  // One line: time stamp, level prefix, text, newline; flushed at once.
  void WriteLog(int level, const std::string& text);
  // Closes the file and stops the disk check. False when not initialised.
  bool Release();

  void CreateMap();
  // Local date of six days (518400 s) ago, "YYYY-MM-DD".
  static std::string Get6DaysAgoDate();
  // The timer's callback: the disk check, once initialised.
  void GetSourceStatus();
  // Suspends writing while less than a tenth of the log directory's file
  // system is free. When the space cannot be read, writing goes on and one
  // warning is logged.
  void GetDiskStatus();

  // The log directory: $HOME joined with "wjp_log/"; with HOME unset or
  // empty, the home directory from the password database. Empty when
  // neither gives one. Never relative to the working directory.
  static std::string ResolveLogDirectory();
  // The home directory of the calling process's user in the password
  // database, empty when there is none.
  static std::string HomeFromPasswordDatabase();
  // True for exactly "log_WJP_YYYY-MM-DD.log" with digits in the date, the
  // names this manager creates and the only ones its clean-up removes.
  static bool IsLogFileName(const std::string& name);

  bool initialised() const { return initialised_.load(); }
  bool write_enabled() const { return write_enabled_.load(); }
  // Set by Init; read it only while initialised.
  const std::string& log_directory() const { return log_dir_; }

  // Test seams. The date provider gives today's date text in place of the
  // local date (null: the real one); the disk-space provider replaces statfs
  // (null: the real one).
  void SetDateProviderForTesting(DateProvider provider);
  void SetDiskSpaceProviderForTesting(DiskSpaceProvider provider);

 private:
  WJPLogManager();
  ~WJPLogManager();

  std::string Today();
  // Removes the regular log files whose names sort below `threshold`.
  bool CleanUp(const std::string& threshold, std::string* error);
  // Opens (appending, mode 0600) the file of `date`; false when it cannot.
  bool OpenFile(const std::string& date);
  void CloseFile();
  void WriteRaw(const std::string& bytes);
  void StopTimer();

  std::atomic<bool> initialised_{false};
  std::atomic<bool> write_enabled_{false};
  // Set once a failed disk check has been reported; cleared by a good one.
  std::atomic<bool> disk_unknown_reported_{false};
  std::atomic<int32_t> writers_{0};

  std::unique_ptr<ThreadGroup> thread_group_;
  std::shared_ptr<MilliSecondTimer> timer_;
  std::map<uint16_t, std::string> level_prefixes_;
  common::AppendFile file_;
  bool opened_once_ = false;
  std::string current_date_;
  std::string log_dir_;

  std::atomic<DateProvider> date_provider_{nullptr};
  std::mutex seam_mutex_;
  DiskSpaceProvider disk_space_provider_;
};

}  // namespace wjp
}  // namespace ozm
