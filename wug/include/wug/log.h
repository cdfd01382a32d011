// Process logger of the base library: one installable logger, a console
// fallback with its own minimum level, and a gate for repeated lines.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <locale>
#include <string>

namespace wug {
namespace log {

// Levels: 0 trace, 1 debug, 2 info, 3 warn, 4 error, 5 fatal.
enum LogLevel : uint32_t {
  kTrace = 0,
  kDebug = 1,
  kInfo = 2,
  kWarn = 3,
  kError = 4,
  kFatal = 5,
};

// Base class of a process logger. Log() is called on the logging thread, so
// an implementation must be thread-safe.
class Logger {
 public:
  virtual ~Logger() = default;
  virtual void Log(uint32_t level, uint32_t code, const std::string& module,
                   const std::string& function, uint32_t line, const std::string& title,
                   const std::string& text) = 0;
  // Not called by the clients; kept for loggers that hand out per-thread copies.
  virtual Logger* Fork() { return nullptr; }

  uint32_t min_log_level() const { return min_log_level_.load(std::memory_order_relaxed); }
  void set_min_log_level(uint32_t level) { min_log_level_.store(level, std::memory_order_relaxed); }

  // Makes `logger` the process logger; nullptr uninstalls. The caller keeps
  // ownership and must uninstall before destroying it.
  static void InstallLogger(Logger* logger);
  // Writes one line to standard error: the console output used while no
  // logger is installed. Lines below *g_log_min_level are dropped. Format:
  // "<local time> <LEVEL> <code> <module> <function>:<line> <title> | <text>".
  static void ConsoleLog(uint32_t level, uint32_t code, const std::string& module,
                         const std::string& function, uint32_t line, const std::string& title,
                         const std::string& text);

 private:
  std::atomic<uint32_t> min_log_level_{kDebug};
};

// The slot holding the installed logger (null: none) and the console's
// minimum level. Both are read anew at every log call, without a lock.
extern std::atomic<Logger*>* const g_logger;
extern std::atomic<uint32_t>* const g_log_min_level;

// The log-call convention in one place: to the installed logger when its
// minimum level admits `level`, else (no logger installed) to ConsoleLog.
// For the base library's own lines; callers that format lazily check the
// level themselves first.
void Dispatch(uint32_t level, uint32_t code, const std::string& module, const std::string& function,
              uint32_t line, const std::string& title, const std::string& text);

// Lets one call through per interval (seconds, measured on the steady clock);
// the first call always passes. Thread-safe.
class IntervalLogger {
 public:
  explicit IntervalLogger(uint64_t interval_seconds);
  bool ToLog();

 private:
  const int64_t interval_ns_;
  std::atomic<int64_t> next_ns_{INT64_MIN};
};

}  // namespace log

namespace impl {
// The locale whose message catalogue _FormatLog consults. It carries no
// catalogue, so texts come back unchanged.
const std::locale& local_impl();

inline void CpuPause() { __builtin_ia32_pause(); }
inline void Barrier() { std::atomic_thread_fence(std::memory_order_seq_cst); }
}  // namespace impl
}  // namespace wug
