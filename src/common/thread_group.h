// A fixed number of threads running one Boost.Asio io_context: the worker
// threads of a component and the home of its timers.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ozm {
namespace common {

// The owner calls Start, Stop and the destructor; any thread may post work
// to GetIOService(). mutex_ guards running_, stopped_, work_ and threads_.
//
// Lifecycle: constructed -> running (Start) -> stopped (Stop, final). The io
// context is not reset by Stop, so a stopped group is not started again; an
// owner that needs threads again makes a new group.
//
// Stop from one of the group's own threads cannot join that thread: it stops
// the context, joins the other threads and detaches the calling one, which
// keeps the context alive until its run loop has returned.
class ThreadGroup {
 public:
  static const std::string _module_name;

  // n below 1 gives one thread. Starts nothing.
  explicit ThreadGroup(int n);
  ~ThreadGroup();
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // Starts the threads. True when they run, also when they already ran;
  // false for a stopped group or when a thread cannot be created (then no
  // thread of the group runs and the group counts as stopped).
  bool Start();

  // Stops the io context, abandoning handlers that have not run, and joins
  // the threads. Does nothing unless running.
  void Stop();

  boost::asio::io_context& GetIOService() { return *io_; }
  int thread_num() const { return thread_num_; }

 private:
  using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

  // Must be called with mutex_ held.
  void StopLocked();

  const int thread_num_;
  // Shared with the threads, so a thread detached by a Stop from inside the
  // group can finish its run loop after the group is gone.
  const std::shared_ptr<boost::asio::io_context> io_;
  std::mutex mutex_;
  bool running_ = false;
  bool stopped_ = false;
  std::unique_ptr<WorkGuard> work_;
  std::vector<std::thread> threads_;
};

}  // namespace common

namespace wjp {
using common::ThreadGroup;
}  // namespace wjp
}  // namespace ozm
