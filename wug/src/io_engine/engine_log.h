// The engine's one logging helper: writes through the installed process
// logger, or the console when none is installed, if the level passes.
#pragma once

#include <cstdint>
#include <string>

namespace wug {
namespace io_engine {

void EngineLog(uint32_t level, const char* function, uint32_t line, const std::string& text);

}  // namespace io_engine
}  // namespace wug
