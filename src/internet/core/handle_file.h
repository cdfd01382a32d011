// The internet client's directories under the home directory ("tevn_file/"
// for the settings file "tevn.json" and the CA file ".ca.crt",
// "log/tevn_log/" for the daily log files), the settings file and the sweep
// of old log files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "internet/core/hide_cfg.h"

namespace ozm {
namespace tevn {

class Session;

// No data: callers make one where they need it. Runs on the thread that
// starts the client (and, for GetFilePath, on the push channel's thread that
// rewrites the settings file); needs no lock.
//
// Directories are made 0700 and under the home directory only: $HOME, or the
// password database's home when HOME is unset, never the working directory.
// The settings file is written 0600 through a temporary file and a rename.
class HandleFile {
 public:
  static const std::string _module_name;

  // The settings file's name inside GetFilePath("tevn_file/").
  static constexpr char kSettingsFileName[] = "tevn.json";

  HandleFile() = default;

  // Home directory joined with `dir` (which ends in '/'), created with its
  // missing parents; the path keeps the trailing '/'. Empty when there is no
  // home directory or the directory cannot be made (both logged).
  // `windows_dir` is the same directory in the other platform's form and is
  // not read.
  std::string GetFilePath(std::string windows_dir, std::string dir);

  // Local date "YYYY-MM-DD" of the instant `days` x 86400 s before now.
  std::string GetDaysAgoDate(uint32_t days);

  // Removes from the log directory the daily log files dated more than `days`
  // days back (only regular files named exactly "log_TEVN_YYYY-MM-DD.log";
  // links, folders and other names stay). False, logged, when the directory
  // cannot be had, listed or a file cannot be removed.
  bool DeleteLogFile(uint32_t days);

  // Read or append one array of the settings file. The readers and writers
  // raise the file's read or write errors as exceptions.
  bool GetGroupConfig(const std::string& path, HideCfg& cfg);
  bool GetDatatypeConfig(const std::string& path, HideCfg& cfg);
  void WriteGroupConfig(const std::string& path);
  void WriteDatatypeConfig(const std::string& path);

  // Reads "tevn.json" into `cfg`, writing it with the defaults first when it
  // is missing. False, logged, when the file cannot be handled; `cfg` keeps
  // what was set before the failure. Never throws. The session is not used.
  bool HandleTevnJson(std::shared_ptr<Session> session, HideCfg& cfg);

  // Sets "Vip" to `vip` and "UseVip" to true in "tevn.json", keeping every
  // other key, so that the next start uses the address. False, logged, when
  // the file cannot be read or written.
  bool WriteVip(const std::string& vip);
};

}  // namespace tevn
}  // namespace ozm
