#include "engine_log.h"

#include "wug/log.h"

namespace wug {
namespace io_engine {

void EngineLog(uint32_t level, const char* function, uint32_t line, const std::string& text) {
  // Never destroyed: engine threads may still log while the process exits.
  static const std::string& kModule = *new std::string("io_engine");
  static const std::string& kTitle = *new std::string("TcpEngine");
  if (log::Logger* logger = log::g_logger->load(std::memory_order_acquire)) {
    if (level >= logger->min_log_level()) {
      logger->Log(level, 0, kModule, function, line, kTitle, text);
    }
    return;
  }
  if (level >= log::g_log_min_level->load(std::memory_order_relaxed)) {
    log::Logger::ConsoleLog(level, 0, kModule, function, line, kTitle, text);
  }
}

}  // namespace io_engine
}  // namespace wug
