// Process logger slots and the console output of the base library.
#include <cstdio>
#include <ctime>
#include <string>

#include "wug/log.h"

namespace wug {
namespace log {
namespace {

// Constant-initialised, so they are usable from any static constructor.
std::atomic<Logger*> installed_logger{nullptr};
std::atomic<uint32_t> console_min_level{kInfo};

const char* LevelName(uint32_t level) {
  static const char* const kNames[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
  return level < sizeof(kNames) / sizeof(kNames[0]) ? kNames[level] : "LEVEL?";
}

// "2024-05-01 09:30:00.123456": local wall-clock time, used only for the text.
std::string LocalTimeText() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char buf[48];
  size_t n = strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &local);
  snprintf(buf + n, sizeof(buf) - n, ".%06ld", static_cast<long>(now.tv_nsec / 1000));
  return buf;
}

}  // namespace

std::atomic<Logger*>* const g_logger = &installed_logger;
std::atomic<uint32_t>* const g_log_min_level = &console_min_level;

void Logger::InstallLogger(Logger* logger) {
  installed_logger.store(logger, std::memory_order_release);
}

void Logger::ConsoleLog(uint32_t level, uint32_t code, const std::string& module,
                        const std::string& function, uint32_t line, const std::string& title,
                        const std::string& text) {
  if (level < console_min_level.load(std::memory_order_relaxed)) return;
  try {
    std::string out = LocalTimeText();
    out += ' ';
    out += LevelName(level);
    out += ' ';
    out += std::to_string(code);
    out += ' ';
    out += module;
    out += ' ';
    out += function;
    out += ':';
    out += std::to_string(line);
    out += ' ';
    out += title;
    out += " | ";
    out += text;
    out += '\n';
    // One locked write per line, so lines of concurrent threads never interleave.
    flockfile(stderr);
    fwrite(out.data(), 1, out.size(), stderr);
    fflush(stderr);
    funlockfile(stderr);
  } catch (...) {
    // Out of memory while building the line: the line is lost, the caller goes on.
  }
}

void Dispatch(uint32_t level, uint32_t code, const std::string& module, const std::string& function,
              uint32_t line, const std::string& title, const std::string& text) {
  Logger* logger = installed_logger.load(std::memory_order_acquire);
  if (logger != nullptr) {
    if (level >= logger->min_log_level()) {
      logger->Log(level, code, module, function, line, title, text);
    }
    return;
  }
  Logger::ConsoleLog(level, code, module, function, line, title, text);
}

}  // namespace log
}  // namespace wug
