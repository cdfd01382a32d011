// Base class of a backend service of the platform (UMS, push, query, ...).
//
// A peer gets its connections from the relay, which has already read the
// 17-byte preamble, or from its own listener on 127.0.0.1 for tests that do
// without the relay. Subclasses speak their protocol in the hooks, parsing
// frames from Connection::Pending(); the base class keeps the connections so
// that a test can script them directly.
//
// Threads: the hooks run on the loop thread. Connections(),
// WaitForConnection() and Listen() are safe from any thread; `mu_` guards
// `connections_`. A subclass calls Stop() first in its destructor so that no
// hook runs on a half-destroyed object.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/connection.h"

namespace sim {

class Listener;
class Loop;

class Peer {
 public:
  explicit Peer(Loop& loop);
  virtual ~Peer();

  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Listens on 127.0.0.1:`port` (0: a free one) and returns the port.
  uint16_t Listen(uint16_t port = 0);

  // Loop thread: takes over a connection (the relay calls this with any
  // bytes after the preamble still pending). Runs OnConnection, then OnData
  // if bytes are pending.
  void Adopt(const std::shared_ptr<Connection>& conn);

  std::vector<std::shared_ptr<Connection>> Connections() const;
  size_t ConnectionCount() const;
  // The index-th connection (0 first) once it exists; null on time-out.
  std::shared_ptr<Connection> WaitForConnection(size_t index, Millis timeout) const;

  // Stops listening and closes every connection; no hook runs afterwards.
  // Idempotent.
  void Stop();

 protected:
  // Loop thread.
  virtual void OnConnection(const std::shared_ptr<Connection>& conn) {}
  virtual void OnData(const std::shared_ptr<Connection>& conn) {}
  virtual void OnClosed(const std::shared_ptr<Connection>& conn) {}

  Loop& loop() { return loop_; }

 private:
  Loop& loop_;
  std::unique_ptr<Listener> listener_;  // Loop thread once created.
  bool stopped_ = false;                // Loop thread.

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::shared_ptr<Connection>> connections_;
};

}  // namespace sim
