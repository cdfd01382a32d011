// The event loop every sim peer runs on: one io_context and one thread of its
// own. Peers, relays and connections post their work here, so their hooks
// run one at a time on the loop thread.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace sim {

class Loop {
 public:
  Loop();
  // Stops the loop if it still runs.
  ~Loop();

  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // Starts the loop thread. Idempotent.
  void Start();
  // Stops the loop thread and joins it; nothing runs on the loop afterwards.
  // Idempotent; not from the loop thread.
  void Stop();

  boost::asio::io_context& io() { return io_; }
  // Between Start() and Stop(); read from the thread that starts and stops.
  bool running() const { return thread_.joinable(); }
  bool InLoopThread() const { return std::this_thread::get_id() == thread_.get_id(); }

  // Runs `f` on the loop thread without waiting.
  template <typename F>
  void Post(F&& f) {
    boost::asio::post(io_, std::forward<F>(f));
  }

  // Runs `f` on the loop thread and returns its result; inline when already
  // on the loop thread or when the loop is not running (then nothing else
  // runs on it).
  template <typename F>
  auto Call(F&& f) -> std::invoke_result_t<F&> {
    if (InLoopThread() || !running()) return f();
    using R = std::invoke_result_t<F&>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
    std::future<R> result = task->get_future();
    boost::asio::post(io_, [task] { (*task)(); });
    return result.get();
  }

 private:
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::thread thread_;
};

}  // namespace sim
