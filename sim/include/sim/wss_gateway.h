// The platform's TLS WebSocket gateway on loopback: one port serving both
// "/ozm/raz/push" and "/ozm/raz/query", on as many 127.0.0.x addresses as a
// test asks for (all on the same port).
//
// The gateway only carries frames; what they mean is up to the test, which
// scripts it:
//   - every frame received is recorded (path, opcode, bytes, time, connection);
//     pings are recorded too, with opcode 9;
//   - text or binary frames go out as given, and documents go out as one
//     "Y" frame: the documents joined by "`", compressed with ZSTD_compress;
//   - pongs can be withheld, connections closed by a WebSocket close or by a
//     TCP reset, raw bytes written into the TLS stream;
//   - a listener can refuse new connections (the handshake is answered 403),
//     and a silent listener accepts TCP and never says a word.
// It serves the test CA's certificate, or the foreign CA's for refusal tests.
//
// Threads: everything runs on the gateway's own loop thread; the public
// operations are safe from any thread. websocketpp stays inside
// wss_gateway.cc.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/test_pki.h"

namespace sim {

class WssGateway {
 public:
  using Clock = std::chrono::steady_clock;
  using Millis = std::chrono::milliseconds;

  static constexpr int kOpText = 1;
  static constexpr int kOpBinary = 2;
  static constexpr int kOpPing = 9;

  struct Frame {
    uint64_t connection = 0;
    std::string path;
    int opcode = 0;
    std::string bytes;
    Clock::time_point time;
  };

  // One connection that reached the WebSocket handshake.
  struct ConnectionInfo {
    uint64_t id = 0;
    std::string local_address;  // The 127.0.0.x it came to.
    std::string path;
    bool accepted = false;  // False: refused by its listener.
    bool open = false;      // Handshake done and not closed yet.
    // The close the client sent, once it is closed (0 and empty otherwise).
    uint16_t close_code = 0;
    std::string close_reason;
  };

  enum class Certificate { kTrusted, kForeign };

  explicit WssGateway(const TestPki& pki = TestPki::Shared());
  ~WssGateway();
  WssGateway(const WssGateway&) = delete;
  WssGateway& operator=(const WssGateway&) = delete;

  // Listens on `address`: on a free port for the first listener (on `port`
  // when it is not 0), on the gateway's port for later ones. Returns the
  // port, 0 on failure (the port taken, for one).
  uint16_t Listen(const std::string& address = "127.0.0.1", uint16_t port = 0);
  uint16_t port() const;

  // A plain TCP listener on a free port of `address` that accepts and never
  // answers. Returns the port.
  uint16_t ListenSilent(const std::string& address = "127.0.0.1");
  // Accepted connections of the silent listeners, and how many of them the
  // client has closed since.
  size_t SilentAccepted() const;
  size_t SilentClosed() const;

  void ServeCertificate(Certificate which);
  // New connections to `address` are refused (true) or served (false).
  void Refuse(const std::string& address, bool refuse);
  // Pings are answered with a pong unless this is false.
  void AnswerPings(bool answer);

  std::vector<ConnectionInfo> Connections() const;
  // True once `n` connections reached the handshake (accepted or refused).
  bool WaitForConnections(size_t n, Millis timeout) const;
  // True once `n` connections were accepted and opened.
  bool WaitForOpen(size_t n, Millis timeout) const;
  // True once connection `id` is closed.
  bool WaitForClosed(uint64_t id, Millis timeout) const;

  std::vector<Frame> Frames() const;
  // Frames other than pings.
  std::vector<Frame> Messages() const;
  bool WaitForMessages(size_t n, Millis timeout) const;
  bool WaitForPings(size_t n, Millis timeout) const;

  // Scripting of one open connection; false when it is not open.
  bool SendText(uint64_t id, const std::string& bytes);
  bool SendBinary(uint64_t id, const std::string& bytes);
  // Every frame of `frames` as one binary frame each, in order, queued in one
  // step on the loop thread (no round trip per frame): a prepared burst.
  bool SendBinaries(uint64_t id, const std::vector<std::string>& frames);
  // The same with text frames.
  bool SendTexts(uint64_t id, const std::vector<std::string>& frames);
  // "Y" + ZSTD_compress(documents joined by "`"), as one binary frame.
  bool SendDocuments(uint64_t id, const std::vector<std::string>& documents);
  bool Close(uint64_t id, uint16_t code, const std::string& reason);
  // Closes the TCP connection with a reset (linger 0), no close frame.
  bool Reset(uint64_t id);
  // Writes bytes as they are into the TLS stream, outside WebSocket framing.
  bool SendRaw(uint64_t id, const std::string& bytes);
  // Bytes of frames queued on connection `id` and not yet written to its
  // socket; 0 when it is not open. A flood paces itself on it, so that a
  // client that stops reading holds the gateway back instead of growing its
  // queue.
  size_t Unsent(uint64_t id) const;

  // Stops every listener and connection; idempotent.
  void Stop();

  // The "Y" frame body SendDocuments sends; exposed for the tests' own use.
  static std::string Compress(const std::vector<std::string>& documents);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace sim
