// The platform's relay: one address in front of several backends.
//
// Each new connection starts with the client's 17-byte preamble
// (ServiceTypeReq, little-endian):
//
//   offset size value
//   0      2    0x7EA5  marker, A5 7E on the wire
//   2      1    1
//   3      4    1
//   7      4    4
//   11     2    13
//   13     4    service type (ServiceType below)
//
// The relay reads exactly those 17 bytes, never answers them, and hands the
// connection, with whatever the client wrote behind the preamble still
// pending, to the peer registered for the service type. A wrong fixed byte, a
// service type with no peer, or a client that closes before 17 bytes gets the
// connection closed; such connections are kept for inspection.
//
// Threads: every method is safe from any thread (the work runs on the loop).
// The relay and its peers share one Loop; a registered peer must outlive the
// relay or be unregistered first.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "sim/connection.h"

namespace sim {

class Listener;
class Loop;
class Peer;

enum ServiceType : uint32_t {
  kServiceUms = 1,
  kServiceQuery = 2,
  kServiceReplay = 3,
  kServicePush = 4,
  kServiceSecuritiesInfo = 5,
};

struct RelayCounters {
  size_t accepted = 0;     // Every connection accepted, refused ones included.
  size_t refused = 0;      // Closed at once in kAcceptAndClose mode.
  size_t rejected = 0;     // Bad preamble, unknown service type, or too short.
  size_t handed_over = 0;  // Given to a peer.
};

class Relay {
 public:
  static constexpr size_t kPreambleSize = 17;
  static constexpr size_t kServiceTypeOffset = 13;

  enum class Mode {
    kAccept,          // Normal service.
    kStopListening,   // The port is closed: connects are refused.
    kAcceptAndClose,  // Connections are accepted and closed at once.
  };

  explicit Relay(Loop& loop);
  // Stops listening and closes the connections still waiting for their
  // preamble.
  ~Relay();

  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // Listens on 127.0.0.1:`port` (0: a free one) and returns the port.
  uint16_t Start(uint16_t port = 0);
  uint16_t port() const;

  // Null unregisters.
  void Register(uint32_t service_type, Peer* peer);
  // Leaving kStopListening listens on the same port again.
  void SetMode(Mode mode);

  RelayCounters counters() const;
  bool WaitForCounters(const std::function<bool(const RelayCounters&)>& pred, Millis timeout) const;
  // Connections closed for a bad or short preamble or an unknown service.
  std::vector<std::shared_ptr<Connection>> Rejected() const;

 private:
  void OnAccept(std::shared_ptr<Connection> conn);
  void OnPreambleBytes(const std::shared_ptr<Connection>& conn);
  void Reject(const std::shared_ptr<Connection>& conn);

  Loop& loop_;
  std::unique_ptr<Listener> listener_;

  // Loop thread only.
  Mode mode_ = Mode::kAccept;
  uint16_t port_ = 0;
  std::map<uint32_t, Peer*> peers_;
  std::set<std::shared_ptr<Connection>> waiting_;  // Preamble not complete yet.

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  RelayCounters counters_;
  std::vector<std::shared_ptr<Connection>> rejected_;
};

}  // namespace sim
