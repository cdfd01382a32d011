// The internet client's daily log file "log_TEVN_YYYY-MM-DD.log" in
// "log/tevn_log/" under the home directory.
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
namespace tevn {

// Process-wide singleton (GetInstance), destroyed at process exit.
//
// Threads and guards:
//   - WriteLog runs on any logging thread, called by the client's logger
//     under the client's log mutex. file_mutex_ (taken inside, after the
//     client's log mutex) guards file_, current_date_ and level_labels_, so
//     Release can close the file while a line is being written elsewhere. A
//     failure at the date change goes to the console logger, never back
//     through the client's logger, which would re-enter its mutex.
//   - GetSourceStatus / GetDiskStatus run on the manager's timer thread every
//     10 s (through the time-scale seam) and touch only the atomic flags and
//     log_dir_ (written by Init before initialised_ turns true).
//   - Init and Release run on the client's start and release path; they log
//     through the process logger, so the caller must not hold the client's
//     log mutex.
//   - seam_mutex_ guards the disk-space seam; the date seam is an atomic.
class LogManager {
 public:
  static const std::string _module_name;

  using DiskSpace = common::DiskSpace;
  // A plain function, so WriteLog can read it through an atomic.
  using DateProvider = std::string (*)();
  using DiskSpaceProvider = std::function<bool(const std::string& path, DiskSpace* space)>;

  static LogManager* GetInstance();

  LogManager(const LogManager&) = delete;
  LogManager& operator=(const LogManager&) = delete;

  // Starts the disk check, prepares the directory, removes the daily files
  // dated seven or more days back and opens today's file with the start
  // banner. True also when already initialised; false when the directory
  // cannot be had or swept (nothing is opened then).
  bool Init();
  // Time stamp, level label, `text`, newline; one write per line.
  void WriteLog(int level, std::string text);
  // Stops the disk check and closes the file. Always true.
  bool Release();

  // The timer's callback: the disk check, once initialised.
  void GetSourceStatus();
  // Stops writing while less than a tenth of the log directory's file system
  // is free (one warning per fall), resumes silently when space is back.
  // When the space cannot be read, writing goes on with one warning.
  void GetDiskStatus();
  void CreateMap();

  bool initialised() const { return initialised_.load(); }
  bool write_enabled() const { return write_enabled_.load(); }
  // Set by Init; read it only while initialised.
  const std::string& log_directory() const { return log_dir_; }

  // Test seams: today's date text in place of the local date (null: the real
  // one); a replacement for statfs (null: the real one).
  void SetDateProviderForTesting(DateProvider provider);
  void SetDiskSpaceProviderForTesting(DiskSpaceProvider provider);

 private:
  LogManager() = default;
  ~LogManager();

  std::string Today() const;
  void StopTimer();

  std::atomic<bool> initialised_{false};
  std::atomic<bool> write_enabled_{false};
  // Set once an unreadable disk has been reported; cleared by a good check.
  std::atomic<bool> disk_unknown_reported_{false};

  std::unique_ptr<common::ThreadGroup> thread_group_ptr_;
  std::shared_ptr<common::MilliSecondTimer> timer_ptr_;

  std::mutex file_mutex_;
  std::map<uint16_t, std::string> level_labels_;
  common::AppendFile file_;
  std::string current_date_;
  std::string log_dir_;

  std::atomic<DateProvider> date_provider_{nullptr};
  std::mutex seam_mutex_;
  DiskSpaceProvider disk_space_provider_;
};

}  // namespace tevn
}  // namespace ozm
