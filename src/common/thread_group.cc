#include "common/thread_group.h"

#include <exception>
#include <system_error>

#include "common/log_call.h"

namespace ozm {
namespace common {
namespace {

// Runs the context until it is stopped. A handler that throws is a bug of its
// owner; it is logged and the loop goes on, so one faulty handler does not
// take the process down with the thread.
void RunLoop(const std::shared_ptr<boost::asio::io_context>& io) {
  for (;;) {
    try {
      io->run();
      return;
    } catch (const std::exception& e) {
      OZM_LOG_FOR(ThreadGroup::_module_name, wug::log::kError, 246800, "Handler failed",
                  "An io handler threw: {1}", e.what());
    } catch (...) {
      OZM_LOG_FOR(ThreadGroup::_module_name, wug::log::kError, 246801, "Handler failed",
                  "An io handler threw an unknown exception");
    }
  }
}

}  // namespace

const std::string ThreadGroup::_module_name = "ThreadGroup";

ThreadGroup::ThreadGroup(int n)
    : thread_num_(n < 1 ? 1 : n), io_(std::make_shared<boost::asio::io_context>()) {}

ThreadGroup::~ThreadGroup() {
  std::lock_guard<std::mutex> lock(mutex_);
  StopLocked();
}

bool ThreadGroup::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (running_) return true;
  if (stopped_) return false;
  work_ = std::make_unique<WorkGuard>(io_->get_executor());
  // running_ first, so a failure half-way is cleaned up by StopLocked.
  running_ = true;
  try {
    threads_.reserve(static_cast<size_t>(thread_num_));
    for (int i = 0; i < thread_num_; ++i) {
      std::shared_ptr<boost::asio::io_context> io = io_;
      threads_.emplace_back([io] { RunLoop(io); });
    }
  } catch (const std::exception& e) {
    OZM_LOG(wug::log::kError, 246802, "Start failed", "Cannot create thread {1} of {2}: {3}",
            static_cast<int>(threads_.size()) + 1, thread_num_, e.what());
    StopLocked();
    return false;
  }
  return true;
}

void ThreadGroup::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  StopLocked();
}

void ThreadGroup::StopLocked() {
  if (!running_) return;
  running_ = false;
  stopped_ = true;
  work_.reset();
  io_->stop();
  const std::thread::id self = std::this_thread::get_id();
  for (std::thread& thread : threads_) {
    if (!thread.joinable()) continue;
    if (thread.get_id() == self) {
      OZM_LOG(wug::log::kWarn, 246803, "Stop from own thread",
              "ThreadGroup stopped from one of its threads; that thread is detached");
      thread.detach();
    } else {
      thread.join();
    }
  }
  threads_.clear();
}

}  // namespace common
}  // namespace ozm
