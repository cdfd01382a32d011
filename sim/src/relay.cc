/*
 * Accepts connections on one port and routes each one, by a fixed-size preamble, to the Peer
 * registered for the service type it names. Loop-owned state (port_, peers_, mode_, waiting_) is
 * touched by the listener and connection callbacks or through loop_.Call. Counters and rejected
 * connections sit under mu_, and cv_ wakes WaitForCounters. A connection stays in waiting_ until
 * it is handed over or rejected, and it leaves that set in both cases.
 */
#include "sim/relay.h"

#include <cstring>
#include <utility>

#include "sim/listener.h"
#include "sim/loop.h"
#include "sim/peer.h"

namespace sim {
namespace {

// The fixed part of the preamble: marker 0x7EA5, then 1 (uint8), 1 (uint32),
// 4 (uint32) and 13 (uint16), all little-endian.
constexpr unsigned char kFixedPreamble[Relay::kServiceTypeOffset] = {
    0xA5, 0x7E, 0x01, 0x01, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x0D, 0x00};

// Assembles little-endian, so bytes 01 00 00 00 give 1.
uint32_t LoadLe32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

Relay::Relay(Loop& loop)
    : loop_(loop),
      listener_(std::make_unique<Listener>(
          loop, [this](std::shared_ptr<Connection> conn) { OnAccept(std::move(conn)); })) {}

Relay::~Relay() {
  // Done inside loop_.Call. Hooks are cleared before Abort so that no connection callback reaches
  // the relay once it is gone.
  loop_.Call([this] {
    listener_.reset();
    for (const auto& conn : waiting_) {
      conn->SetHooks(nullptr, nullptr);
      conn->Abort();
    }
    waiting_.clear();
  });
}

uint16_t Relay::Start(uint16_t port) {
  uint16_t bound = listener_->Open(port);
  loop_.Call([this, bound] { port_ = bound; });
  return bound;
}

uint16_t Relay::port() const {
  return loop_.Call([this] { return port_; });
}

void Relay::Register(uint32_t service_type, Peer* peer) {
  loop_.Call([this, service_type, peer] {
    if (peer == nullptr) {
      peers_.erase(service_type);
    } else {
      peers_[service_type] = peer;
    }
  });
}

void Relay::SetMode(Mode mode) {
  // Only a change into or out of kStopListening touches the listener; leaving that mode reopens on
  // the port first bound by Start.
  Mode old = loop_.Call([this, mode] { return std::exchange(mode_, mode); });
  if (mode == Mode::kStopListening && old != Mode::kStopListening) {
    listener_->Close();
  } else if (mode != Mode::kStopListening && old == Mode::kStopListening) {
    listener_->Open(port());
  }
}

RelayCounters Relay::counters() const {
  std::lock_guard<std::mutex> lock(mu_);
  return counters_;
}

bool Relay::WaitForCounters(const std::function<bool(const RelayCounters&)>& pred,
                            Millis timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return pred(counters_); });
}

std::vector<std::shared_ptr<Connection>> Relay::Rejected() const {
  std::lock_guard<std::mutex> lock(mu_);
  return rejected_;
}

void Relay::OnAccept(std::shared_ptr<Connection> conn) {
  // kAcceptAndClose accepts and then aborts at once, counting the connection as both accepted and
  // refused.
  const bool refuse = mode_ == Mode::kAcceptAndClose;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++counters_.accepted;
    if (refuse) ++counters_.refused;
  }
  cv_.notify_all();
  if (refuse) {
    conn->Abort();
    return;
  }
  waiting_.insert(conn);
  // The first hook checks the preamble as bytes arrive; the other hook routes the connection to
  // Reject.
  conn->SetHooks([this](const std::shared_ptr<Connection>& c) { OnPreambleBytes(c); },
                 [this](const std::shared_ptr<Connection>& c) { Reject(c); });
  conn->Start();
}

void Relay::OnPreambleBytes(const std::shared_ptr<Connection>& conn) {
  // Waits until the whole preamble is buffered. Any bytes after it stay pending for the peer once
  // Consume drops the preamble below.
  if (conn->ReceivedSize() < kPreambleSize) return;
  Bytes preamble = conn->Received().substr(0, kPreambleSize);
  const auto* bytes = reinterpret_cast<const unsigned char*>(preamble.data());
  if (std::memcmp(bytes, kFixedPreamble, sizeof(kFixedPreamble)) != 0) {
    Reject(conn);
    return;
  }
  // The service type is the uint32 directly after the fixed bytes; an unregistered type is
  // rejected.
  auto peer = peers_.find(LoadLe32(bytes + kServiceTypeOffset));
  if (peer == peers_.end()) {
    Reject(conn);
    return;
  }
  waiting_.erase(conn);
  conn->Consume(kPreambleSize);
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++counters_.handed_over;
  }
  cv_.notify_all();
  // Waiters are notified before Adopt runs, so a waiter on handed_over may wake before the peer
  // lists the connection.
  peer->second->Adopt(conn);
}

void Relay::Reject(const std::shared_ptr<Connection>& conn) {
  // Returns early for a connection that is no longer waiting, so each one is counted and listed at
  // most once.
  if (waiting_.erase(conn) == 0) return;
  conn->SetHooks(nullptr, nullptr);
  conn->Abort();
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++counters_.rejected;
    rejected_.push_back(conn);
  }
  cv_.notify_all();
}

}  // namespace sim
