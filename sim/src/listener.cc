#include "sim/listener.h"

#include <utility>

#include "sim/connection.h"
#include "sim/loop.h"

namespace sim {

namespace asio = boost::asio;
using boost::system::error_code;

Listener::Listener(Loop& loop, OnAccept on_accept)
    : loop_(loop), on_accept_(std::move(on_accept)) {}

Listener::~Listener() { Close(); }

uint16_t Listener::Open(uint16_t port) {
  return loop_.Call([this, port] {
    // Opening a listener that is already open returns its current port and binds nothing.
    if (acceptor_ && acceptor_->is_open()) return port_;
    auto acceptor = std::make_shared<asio::ip::tcp::acceptor>(loop_.io());
    asio::ip::tcp::endpoint where(asio::ip::make_address_v4("127.0.0.1"), port);
    acceptor->open(where.protocol());
    // Rebinding the port of a closed listener must work at once.
    acceptor->set_option(asio::socket_base::reuse_address(true));
    acceptor->bind(where);
    acceptor->listen();
    acceptor_ = std::move(acceptor);
    // Asking for port 0 lets the system choose a port, and the chosen one is read back here.
    port_ = acceptor_->local_endpoint().port();
    AcceptNext();
    return port_;
  });
}

void Listener::Close() {
  loop_.Call([this] {
    if (!acceptor_) return;
    error_code ec;
    acceptor_->close(ec);
    acceptor_.reset();
  });
}

bool Listener::is_open() const {
  return loop_.Call([this] { return acceptor_ != nullptr && acceptor_->is_open(); });
}

uint16_t Listener::port() const {
  return loop_.Call([this] { return port_; });
}

void Listener::AcceptNext() {
  auto acceptor = acceptor_;
  acceptor->async_accept([this, acceptor](const error_code& ec, asio::ip::tcp::socket socket) {
    // A closed or replaced acceptor means this listener stopped (and may
    // already be gone): touch nothing of it.
    if (ec == asio::error::operation_aborted || !acceptor->is_open()) return;
    if (!ec) {
      auto conn = std::make_shared<Connection>(loop_, std::move(socket));
      on_accept_(std::move(conn));
    }
    // Accepts continue one at a time, for as long as this acceptor is still the listener's current
    // one.
    if (acceptor_ == acceptor) AcceptNext();
  });
}

}  // namespace sim
