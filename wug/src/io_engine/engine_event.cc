/*
 * Holds an event's type and reason text, set once at construction; error() returns a copy of the
 * text.
 */
#include "engine_event.h"

namespace wug {
namespace io_engine {

EngineEvent::EngineEvent(int32_t type, std::string error) : type_(type), error_(std::move(error)) {}

int32_t EngineEvent::type() const { return type_; }

std::string EngineEvent::error() const { return error_; }

}  // namespace io_engine
}  // namespace wug
