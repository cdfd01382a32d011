// A listening socket on 127.0.0.1 that hands each accepted connection to a
// callback on the loop thread. Closing it makes new connects fail with
// "connection refused"; reopening binds the same port again.
//
// Threads: Open, Close and port() may be called from any thread (they run
// on the loop); the callback runs on the loop thread.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <memory>

namespace sim {

class Connection;
class Loop;

class Listener {
 public:
  using OnAccept = std::function<void(std::shared_ptr<Connection>)>;

  Listener(Loop& loop, OnAccept on_accept);
  // Closes the listening socket.
  ~Listener();

  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Listens on 127.0.0.1:`port` (0: a free port) and returns the port bound.
  // Throws boost::system::system_error when the port cannot be bound.
  uint16_t Open(uint16_t port = 0);
  // Stops listening; accepted connections stay.
  void Close();
  bool is_open() const;
  // The port last bound (0 before the first Open).
  uint16_t port() const;

 private:
  void AcceptNext();

  Loop& loop_;
  OnAccept on_accept_;
  // Loop thread only; shared with pending accepts so that a late completion
  // after Close finds a live (closed) socket.
  std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
  uint16_t port_ = 0;
};

}  // namespace sim
