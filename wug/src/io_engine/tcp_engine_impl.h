// The engine behind TcpEngine: one io_context run by the engine's threads,
// and the table of endpoints it owns.
//
// Threads: Connect() may be called from any thread, including from inside a
// handler; the endpoints run on the engine threads. Shutdown() (from
// TcpEngine::Destroy) must be called from a thread that is not one of the
// engine's own. `mu_` guards `endpoints_` and `open_`; no handler is ever
// called while it is held.
#pragma once

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "wug/io_engine/tcp_engine.h"

namespace wug {
namespace io_engine {

class TcpEndpoint;

class TcpEngineImpl final : public TcpEngine {
 public:
  // `max_connections` 0: unlimited.
  explicit TcpEngineImpl(uint32_t max_connections);
  // Shuts down if Shutdown() was not called yet.
  ~TcpEngineImpl() override;

  // Starts `count` threads running the io_context. Throws std::system_error
  // when a thread cannot be started.
  void StartThreads(unsigned count);

  Endpoint* Connect(const Property& property) override;

  // Stops the threads and joins them, then frees every endpoint without
  // calling any handler. Idempotent.
  void Shutdown();

  // True on one of the engine's own threads (inside a handler).
  bool OnEngineThread() const;

  boost::asio::io_context& io() { return *io_; }
  // True from the start of Shutdown(): endpoints call no handler any more.
  bool stopping() const { return stopping_.load(std::memory_order_acquire); }

  // Called by an endpoint on its strand when it closes, before its event 2:
  // it no longer counts against "MaxConnections".
  void EndpointClosing(TcpEndpoint* endpoint);
  // Called by an endpoint after its event-2 handler returned: the engine
  // drops its reference.
  void Forget(TcpEndpoint* endpoint);

  // Records the failure text returned by GetLastError() on this thread.
  static void SetLastError(std::string text);

 private:
  void RunThread();

  std::unique_ptr<boost::asio::io_context> io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stopping_{false};
  bool shut_down_ = false;  // Shutdown() caller's thread only.
  const uint32_t max_connections_;

  std::mutex mu_;
  std::unordered_map<TcpEndpoint*, std::shared_ptr<TcpEndpoint>> endpoints_;
  uint32_t open_ = 0;  // Endpoints that have not begun closing.
};

}  // namespace io_engine
}  // namespace wug
