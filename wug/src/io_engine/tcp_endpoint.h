// One client connection of the engine.
//
// Threads: everything that touches the socket, the timers, the receive
// buffer and the connection state runs on the endpoint's strand, so its
// handlers are called one at a time, always on an engine thread.
// SendMsgBlock, Close, NewMessage and DeleteMessage may be called from any
// thread. `tx_mu_` guards `tx_queue_`, `write_scheduled_` and the writes of
// `closing_`; it is never held while a handler runs.
//
// A reader taken by the client does the reads itself; the endpoint then
// takes its descriptor out of the io_context's reactor whenever no write
// waits on it, so that bytes arriving for the reader never wake an engine
// thread, and sends with plain non-blocking calls. Only a send the socket
// cannot take at once puts the descriptor back into the reactor, until the
// write has completed.
//
// Ownership: the engine's table holds the endpoint through a shared_ptr until
// the event-2 handler has returned; every pending asynchronous operation holds
// another, so a late completion always finds a live object.
#pragma once

#include <atomic>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "wug/io_engine/tcp_engine.h"
#include "wug/property.h"

namespace wug {
namespace io_engine {

class TcpEngineImpl;
struct ReadLink;

class TcpEndpoint final : public Endpoint, public std::enable_shared_from_this<TcpEndpoint> {
 public:
  // Reads the connecting endpoint's settings; connects only on Start().
  TcpEndpoint(TcpEngineImpl* engine, const Property& property);
  ~TcpEndpoint() override;

  TcpEndpoint(const TcpEndpoint&) = delete;
  TcpEndpoint& operator=(const TcpEndpoint&) = delete;

  // Engine, once the endpoint is in its table: starts connecting.
  void Start();
  // Engine, in Shutdown after its threads were joined: closes everything
  // without calling a handler.
  void Abandon();

  Message* NewMessage(uint32_t size) override;
  int32_t SendMsgBlock(Message* msg) override;
  void DeleteMessage(Message* msg) override;
  void Close(int32_t reason) override;
  // The local address and port are known from OnConnect on; the remote ones
  // are the configured "RemoteIp" and "RemotePort" until then.
  const std::string& local_ip() const override { return local_ip_; }
  const std::string& remote_ip() const override { return remote_ip_; }
  uint16_t local_port() const override { return local_port_; }
  uint16_t remote_port() const override { return remote_port_; }

  // Inside OnConnect: the reads go to the returned reader from now on.
  std::unique_ptr<SocketReader> TakeReader() override;
  // The taken reader met the end of the connection (`why`): handled on the
  // strand as a failed read of the engine's own. Any thread.
  void ReaderEnded(const std::string& why);
  // SocketReader::Close: Close(0) while the endpoint is alive. Any thread.
  void CloseForReader();

  // RxMessage::TakeBuffer, on the strand inside OnMessage: gives away the
  // receive buffer, the `consumed` bytes of the current view staying in it,
  // and goes on with `replacement` holding the rest. Null when it cannot.
  char* HandOverReceiveBuffer(uint32_t consumed, int32_t more, char* replacement,
                              size_t replacement_capacity, size_t* capacity);

 private:
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
  using Clock = std::chrono::steady_clock;
  enum class State { kIdle, kConnecting, kConnected, kFinished };

  // Connecting.
  void Begin();
  void StartAttempt();
  void ConnectTo(size_t index);
  void OnConnectDone(const boost::system::error_code& ec, size_t index);
  void AttemptFailed(const boost::system::error_code& ec);
  void OnConnected();

  // Receiving.
  void StartRead();
  void OnRead(const boost::system::error_code& ec, size_t n);
  void Deliver();
  bool PrepareReadSpace();
  void WipeReceiveBuffer();

  // Sending.
  void StartWrite();
  void OnWrite(const boost::system::error_code& ec);
  // With the descriptor out of the reactor: sends what it can of
  // `tx_buffers_` at once. True when all of it went; otherwise the rest is
  // written through the reactor, or the failure is reported as a failed
  // write of the reactor's would be.
  bool SendOutsideReactor();
  // With a reader taken and no write in flight: the reactor stops watching
  // the descriptor, which `released_fd_` then holds.
  void LeaveReactor();
  void RejoinReactor(boost::system::error_code* ec);

  // Heartbeats and the receive time-out.
  void ArmHeartbeat();
  void OnHeartbeatTimer(const boost::system::error_code& ec);
  void ArmTimeout();
  void OnTimeoutTimer(const boost::system::error_code& ec);
  // The last sign of life the time-out counts from: the last read, or with a
  // reader taken the moment it began waiting (now while it is not waiting).
  Clock::time_point LastSignOfLife() const;
  // Tells a taken reader that the endpoint is finished; before the socket
  // is shut down, so that the reader answers 0 without reading on.
  void DetachReader();

  // Closing: event 0 (and whatever came before) then Finish.
  void SessionLost(const std::string& why);
  // Raises event 2 once and hands the endpoint back to the engine.
  void Finish(const std::string& why);
  void CloseSocket();
  void RaiseEvent(int32_t type, const std::string& error);
  bool closing() const { return closing_.load(std::memory_order_acquire); }

  TcpEngineImpl* const engine_;
  Strand strand_;
  boost::asio::ip::tcp::socket socket_;
  boost::asio::ip::tcp protocol_ = boost::asio::ip::tcp::v4();
  // The connected socket while the reactor does not watch it (socket_ is
  // closed then); -1 otherwise. Strand only.
  int released_fd_ = -1;
  boost::asio::ip::tcp::resolver resolver_;
  boost::asio::steady_timer retry_timer_;
  boost::asio::steady_timer heartbeat_timer_;
  boost::asio::steady_timer timeout_timer_;

  // Settings, fixed at construction.
  Property property_;  // The copy handed to OnConnect.
  EventHandler* const event_handler_;
  ConnectHandler* const connect_handler_;
  MessageHandler* const message_handler_;
  HeartbeatHandler* const heartbeat_handler_;
  const int64_t heartbeat_timeout_ms_;
  const int64_t connect_interval_ms_;
  const int64_t retry_times_;
  const bool tcp_no_delay_;
  const bool tcp_quick_ack_;
  const int64_t send_buffer_bytes_;
  const int64_t recv_buffer_bytes_;

  std::string local_ip_;
  std::string remote_ip_;
  uint16_t local_port_ = 0;
  uint16_t remote_port_ = 0;

  // Strand only.
  State state_ = State::kIdle;
  int64_t attempts_left_ = 0;
  std::vector<boost::asio::ip::tcp::endpoint> targets_;
  Clock::time_point last_rx_;
  // Shared with the reader handed out by TakeReader; null while the engine
  // reads itself.
  std::shared_ptr<ReadLink> read_link_;
  Clock::time_point next_heartbeat_;
  // Receive buffer: bytes [begin_, end_) are pending from a frame boundary
  // on; they are offered once at least min_pending_ of them are there.
  std::unique_ptr<char[]> rx_buf_;
  size_t rx_cap_ = 0;
  size_t begin_ = 0;
  size_t end_ = 0;
  size_t min_pending_ = 1;
  // Messages being written and the buffers that point at them.
  std::vector<std::unique_ptr<Message>> in_flight_;
  std::vector<boost::asio::const_buffer> tx_buffers_;
  bool writing_ = false;

  std::mutex tx_mu_;
  std::vector<std::unique_ptr<Message>> tx_queue_;
  // A StartWrite is posted or a write is in flight, so a new message needs
  // no new kick.
  bool write_scheduled_ = false;
  // Close was asked for or the endpoint is finished: nothing more is
  // accepted for sending and no more bytes are delivered.
  std::atomic<bool> closing_{false};
};

}  // namespace io_engine
}  // namespace wug
