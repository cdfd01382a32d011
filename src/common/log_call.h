// The one way the library writes a log line.
//
// Inside a class that declares `static const std::string _module_name;` (or
// `static const char* const _module_name;`):
//   OZM_LOG(wug::log::kError, 200015, "Connect failed", "host {1} port {2}", host, port);
// Outside a class, with an explicit module name:
//   OZM_LOG_FOR("Utils", wug::log::kWarn, 245600, "Bad value", "{1}", value);
// Lines that can repeat in a tight loop go through an IntervalLogger first:
//   OZM_LOG_GATED(gate_, wug::log::kWarn, 200016, "Queue full", "{1}", name);
//   OZM_LOG_GATED_FOR("Utils", gate, ...);
//
// Each call reads the installed logger anew. With a logger installed, a level
// below its minimum stops the call and nothing else happens; with none, the
// console's minimum level decides and the line goes to Logger::ConsoleLog.
// The title, the format arguments and the function-name string are evaluated
// only once the level has passed, so a filtered call costs two loads and a
// compare. Nothing thrown while building or writing a line leaves the call:
// losing one line is better than failing the operation that logs it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "common/format_log.h"
#include "wug/log.h"

namespace ozm {
namespace common {
namespace log_call_internal {

// The destination chosen by the level check: the installed logger, or the
// console when `logger` is null.
struct LogTarget {
  bool enabled;
  wug::log::Logger* logger;
};

inline LogTarget CheckLevel(uint32_t level) {
  wug::log::Logger* logger = wug::log::g_logger->load(std::memory_order_acquire);
  if (logger != nullptr) return LogTarget{level >= logger->min_log_level(), logger};
  return LogTarget{level >= wug::log::g_log_min_level->load(std::memory_order_relaxed), nullptr};
}

inline const std::string& ModuleText(const std::string& module) { return module; }
inline std::string ModuleText(const char* module) {
  return module != nullptr ? std::string(module) : std::string();
}

// Builds the title and text only now, after the level check, and writes the
// line. Swallows every exception.
template <typename Module, typename TitleFn, typename TextFn>
void Emit(const LogTarget& target, uint32_t level, uint32_t code, const Module& module,
          const char* function, uint32_t line, TitleFn&& build_title,
          TextFn&& build_text) noexcept {
  try {
    const std::string title = build_title();
    const std::string text = build_text();
    const std::string function_text(function);
    if (target.logger != nullptr) {
      target.logger->Log(level, code, ModuleText(module), function_text, line, title, text);
    } else {
      wug::log::Logger::ConsoleLog(level, code, ModuleText(module), function_text, line, title,
                                   text);
    }
  } catch (...) {
    // The line is lost; the caller goes on.
  }
}

}  // namespace log_call_internal
}  // namespace common
}  // namespace ozm

// __func__ is taken outside the lambdas: inside them it would name the
// lambda's call operator.
#define OZM_LOG_FOR(module, level, code, title, ...)                                        \
  do {                                                                                      \
    const uint32_t ozm_log_level = static_cast<uint32_t>(level);                            \
    const ::ozm::common::log_call_internal::LogTarget ozm_log_target =                      \
        ::ozm::common::log_call_internal::CheckLevel(ozm_log_level);                        \
    if (ozm_log_target.enabled) {                                                           \
      ::ozm::common::log_call_internal::Emit(                                               \
          ozm_log_target, ozm_log_level, static_cast<uint32_t>(code), (module), __func__,   \
          static_cast<uint32_t>(__LINE__), [&]() { return ::wug::log::_FormatLog(title); }, \
          [&]() { return ::wug::log::_FormatLog(__VA_ARGS__); });                           \
    }                                                                                       \
  } while (false)

// As OZM_LOG_FOR, naming `function` (a text) instead of the enclosing one:
// for helpers that write on behalf of the operation that called them.
#define OZM_LOG_AT(module, function, level, code, title, ...)                               \
  do {                                                                                      \
    const uint32_t ozm_log_level = static_cast<uint32_t>(level);                            \
    const ::ozm::common::log_call_internal::LogTarget ozm_log_target =                      \
        ::ozm::common::log_call_internal::CheckLevel(ozm_log_level);                        \
    if (ozm_log_target.enabled) {                                                           \
      ::ozm::common::log_call_internal::Emit(                                               \
          ozm_log_target, ozm_log_level, static_cast<uint32_t>(code), (module), (function), \
          static_cast<uint32_t>(__LINE__), [&]() { return ::wug::log::_FormatLog(title); }, \
          [&]() { return ::wug::log::_FormatLog(__VA_ARGS__); });                           \
    }                                                                                       \
  } while (false)

#define OZM_LOG(level, code, title, ...) OZM_LOG_FOR(_module_name, level, code, title, __VA_ARGS__)

// `gate` is a wug::log::IntervalLogger; when it answers false the whole call
// is skipped, level check included.
#define OZM_LOG_GATED_FOR(module, gate, level, code, title, ...)              \
  do {                                                                        \
    if ((gate).ToLog()) OZM_LOG_FOR(module, level, code, title, __VA_ARGS__); \
  } while (false)

#define OZM_LOG_GATED(gate, level, code, title, ...) \
  OZM_LOG_GATED_FOR(_module_name, gate, level, code, title, __VA_ARGS__)
