// One accepted TCP connection of a sim peer, seen from the platform's side.
//
// It records every byte the client sent (the whole history, and a consume
// cursor for protocol peers that parse frames) and sends what a test or a
// peer script asks for, in order: whole, split into separate writes with a
// pause between them, then optionally closes.
//
// Threads: the socket lives on the loop thread; the hooks run there. The
// byte history, the cursor and the closed flags are guarded by `mu_`, so the
// accessors and the waits are safe from any thread. Send, SendSplit and Close
// are safe from any thread and from the hooks.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

class Loop;

// A byte string: any byte value, NUL included.
using Bytes = std::string;
using Millis = std::chrono::milliseconds;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Hook = std::function<void(const std::shared_ptr<Connection>&)>;

  // Pause between the pieces of SendSplit: long enough that the client reads
  // each piece on its own.
  static constexpr Millis kSplitPause{20};

  Connection(Loop& loop, boost::asio::ip::tcp::socket socket);
  ~Connection();

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Loop thread. Sets what runs after bytes arrived (`on_data`) and once when
  // the connection is down (`on_closed`); either may be empty.
  void SetHooks(Hook on_data, Hook on_closed);
  // Loop thread: starts reading. Idempotent.
  void Start();

  // Everything received so far, from the first byte.
  Bytes Received() const;
  size_t ReceivedSize() const;
  // The received bytes behind the consume cursor, and moving the cursor
  // (clamped to what was received).
  Bytes Pending() const;
  size_t PendingSize() const;
  void Consume(size_t n);

  // True once at least `n` bytes were received in all (false on time-out).
  bool WaitForBytes(size_t n, Millis timeout) const;
  // True once `pred` holds for the whole history (checked after each read).
  bool WaitFor(const std::function<bool(const Bytes&)>& pred, Millis timeout) const;

  // Queues bytes for sending; they go out after everything queued before.
  void Send(Bytes bytes);
  // Queues `head` followed by `body` in one write, without copying the body:
  // a peer that sends one prebuilt body many times builds only the heads.
  void Send(Bytes head, std::shared_ptr<const Bytes> body);
  // Sends `bytes` in pieces cut at the given offsets (ascending, inside the
  // bytes), each piece a separate write after a pause of `pause`.
  void SendSplit(const Bytes& bytes, const std::vector<size_t>& cuts, Millis pause = kSplitPause);
  // Closes after everything queued before has been sent.
  void Close();
  // Bytes queued by Send/SendSplit that have not been written to the socket
  // yet. A flooding test paces itself by this, so that the flood waits in
  // the socket (where TCP pushes back) rather than in this queue.
  size_t Unsent() const;
  // True once fewer than `n` bytes are unsent, or the connection is down.
  bool WaitUnsentBelow(size_t n, Millis timeout) const;
  // Closes at once, dropping what is still queued.
  void Abort();

  // The connection is down: the client closed it, it failed, or it was
  // closed here.
  bool closed() const;
  // The client closed its side (end of stream or a reset seen here).
  bool closed_by_client() const;
  bool WaitClosed(Millis timeout) const;

  // The client's port, as seen on this side.
  uint16_t remote_port() const { return remote_port_; }

 private:
  struct Out {
    Bytes bytes;
    Millis pause_before{0};
    bool close = false;
    std::shared_ptr<const Bytes> body;  // sent after `bytes`, when set

    size_t size() const { return bytes.size() + (body ? body->size() : 0); }
  };

  void Enqueue(std::vector<Out> items);
  void WriteNext();
  void WriteFront();
  void ReadSome();
  void MarkClosed(bool by_client);
  // Nothing queued will be written any more.
  void DropUnsent();
  void CloseSocket();

  Loop& loop_;
  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer pause_timer_;
  const uint16_t remote_port_;

  // Loop thread only.
  Hook on_data_;
  Hook on_closed_;
  bool started_ = false;
  bool writing_ = false;
  bool closed_hook_called_ = false;
  std::deque<Out> out_;
  char read_buf_[64 * 1024];

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  Bytes received_;
  size_t consumed_ = 0;
  bool closed_ = false;
  bool closed_by_client_ = false;
  size_t unsent_ = 0;
};

}  // namespace sim
