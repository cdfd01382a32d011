/*
 * Runs an io_context on its own thread, where a work guard keeps run() waiting until Stop; Start
 * may follow Stop again.
 */
#include "sim/loop.h"

namespace sim {

Loop::Loop() = default;

Loop::~Loop() { Stop(); }

void Loop::Start() {
  if (thread_.joinable()) return;
  io_.restart();
  work_.emplace(boost::asio::make_work_guard(io_));
  thread_ = std::thread([this] { io_.run(); });
}

void Loop::Stop() {
  if (!thread_.joinable()) return;
  work_.reset();
  io_.stop();
  thread_.join();
}

}  // namespace sim
