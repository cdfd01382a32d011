// The event object handed to EventHandler::OnEvent. It lives on the stack of
// the engine thread that raises it; a handler must not keep the pointer.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "wug/io_engine/tcp_engine.h"

namespace wug {
namespace io_engine {

class EngineEvent final : public Event {
 public:
  EngineEvent(int32_t type, std::string error);

  int32_t type() const override;
  // Why the event happened: the socket error text (as Boost.Asio words it) or
  // the engine's own reason.
  std::string error() const override;

 private:
  int32_t type_;
  std::string error_;
};

}  // namespace io_engine
}  // namespace wug
