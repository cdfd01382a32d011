/*
 * Base of the simulated peers: it owns one listener on the shared loop, keeps every accepted
 * connection in arrival order, and routes each connection's data and close events to the subclass
 * hooks.
 */
#include "sim/peer.h"

#include <utility>

#include "sim/listener.h"
#include "sim/loop.h"

namespace sim {

Peer::Peer(Loop& loop) : loop_(loop) {}

Peer::~Peer() { Stop(); }

uint16_t Peer::Listen(uint16_t port) {
  // The listener is made once, on the loop thread; Open then runs on the caller's thread.
  auto listener = loop_.Call([this] {
    if (!listener_) {
      listener_ = std::make_unique<Listener>(loop_, [this](std::shared_ptr<Connection> conn) {
        conn->Start();
        Adopt(conn);
      });
    }
    return listener_.get();
  });
  return listener->Open(port);
}

void Peer::Adopt(const std::shared_ptr<Connection>& conn) {
  if (stopped_) {
    conn->Abort();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    connections_.push_back(conn);
  }
  cv_.notify_all();
  conn->SetHooks([this](const std::shared_ptr<Connection>& c) { OnData(c); },
                 [this](const std::shared_ptr<Connection>& c) { OnClosed(c); });
  OnConnection(conn);
  // Data that arrived before the hooks were set raised no hook, so it is handled here.
  if (conn->PendingSize() > 0) OnData(conn);
}

std::vector<std::shared_ptr<Connection>> Peer::Connections() const {
  std::lock_guard<std::mutex> lock(mu_);
  return connections_;
}

size_t Peer::ConnectionCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return connections_.size();
}

std::shared_ptr<Connection> Peer::WaitForConnection(size_t index, Millis timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  if (!cv_.wait_for(lock, timeout, [&] { return connections_.size() > index; })) return nullptr;
  return connections_[index];
}

void Peer::Stop() {
  loop_.Call([this] {
    if (stopped_) return;
    stopped_ = true;
    listener_.reset();
    // Hooks are cleared before Abort so a closing connection cannot call back into a stopping
    // peer; the list itself is kept.
    for (const auto& conn : Connections()) {
      conn->SetHooks(nullptr, nullptr);
      conn->Abort();
    }
  });
}

}  // namespace sim
