#include "tcp_endpoint.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <utility>

#include "engine_event.h"
#include "engine_log.h"
#include "rx_message.h"
#include "tcp_engine_impl.h"
#include "tcp_message.h"
#include "wug/log.h"
#include "wug/property_keys.h"

namespace wug {
namespace io_engine {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

// Receive buffer sizes. A read always has at least kMinReadSpace bytes of
// room; when a follow-up names a larger frame, room for all of it (up to
// kMaxReserve) is made at once so the frame arrives without regrowing.
constexpr size_t kInitialRxCapacity = 64 * 1024;
constexpr size_t kMinReadSpace = 16 * 1024;
constexpr size_t kMaxReserve = (64u << 20) + 64 * 1024;
// A buffer grown past this is given back once it holds nothing pending.
constexpr size_t kShrinkAbove = 1u << 20;
// Pending bytes are offered as one Message, whose length is a uint32; the
// engine stops well before that. Clients close far earlier (64 MiB frames).
constexpr size_t kMaxPending = 1u << 30;
constexpr int64_t kDefaultConnectIntervalMs = 1000;

template <typename F>
void Guarded(const char* what, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    EngineLog(log::kError, what, __LINE__, std::string("handler threw: ") + e.what());
  } catch (...) {
    EngineLog(log::kError, what, __LINE__, "handler threw an unknown exception");
  }
}

}  // namespace

// What an endpoint and the reader it handed out share. `endpoint` is cleared,
// under `mu`, when the endpoint finishes; until then the engine's table holds
// the endpoint, so a pointer read under `mu` is alive.
struct ReadLink {
  // idle_since while the reader is not waiting for bytes.
  static constexpr int64_t kBusy = std::numeric_limits<int64_t>::min();

  std::mutex mu;
  TcpEndpoint* endpoint = nullptr;
  // Set before the socket is shut down: the reader answers 0 from then on.
  std::atomic<bool> closed{false};
  // Steady-clock time (its count) at which the reader began to wait for
  // bytes; kBusy while it is not waiting.
  std::atomic<int64_t> idle_since{kBusy};
};

namespace {

// Reads through its own descriptor of the endpoint's socket. It never
// touches the endpoint except to report the end, under the link's lock.
class TcpSocketReader final : public SocketReader {
 public:
  TcpSocketReader(int fd, std::shared_ptr<ReadLink> link) : fd_(fd), link_(std::move(link)) {}
  ~TcpSocketReader() override { ::close(fd_); }
  TcpSocketReader(const TcpSocketReader&) = delete;
  TcpSocketReader& operator=(const TcpSocketReader&) = delete;

  size_t Read(char* buffer, size_t capacity) override {
    if (ended_ || capacity == 0) return 0;
    for (;;) {
      if (link_->closed.load(std::memory_order_acquire)) {
        ended_ = true;
        return 0;
      }
      // Reading first: within a burst the bytes are mostly there already,
      // and the sleep is only for when they are not.
      const ssize_t n = ::recv(fd_, buffer, capacity, MSG_DONTWAIT);
      if (n > 0) return static_cast<size_t>(n);
      if (n == 0) {
        End(asio::error::make_error_code(asio::error::eof));
        return 0;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (!Wait()) return 0;
        continue;
      }
      End(error_code(errno, asio::error::get_system_category()));
      return 0;
    }
  }

  void Close() override {
    std::lock_guard<std::mutex> lock(link_->mu);
    if (link_->endpoint != nullptr) link_->endpoint->CloseForReader();
  }

 private:
  // Sleeps until the socket is readable (bytes, end or error). False when
  // the wait itself failed; the end is then reported.
  bool Wait() {
    link_->idle_since.store(std::chrono::steady_clock::now().time_since_epoch().count(),
                            std::memory_order_release);
    pollfd entry{fd_, POLLIN, 0};
    int ready = 0;
    do {
      ready = ::poll(&entry, 1, -1);
    } while (ready < 0 && errno == EINTR);
    const int wait_error = ready < 0 ? errno : 0;
    link_->idle_since.store(ReadLink::kBusy, std::memory_order_release);
    if (wait_error != 0) {
      End(error_code(wait_error, asio::error::get_system_category()));
      return false;
    }
    return true;
  }

  void End(const error_code& ec) {
    ended_ = true;
    std::lock_guard<std::mutex> lock(link_->mu);
    if (link_->endpoint != nullptr) link_->endpoint->ReaderEnded(ec.message());
  }

  const int fd_;
  const std::shared_ptr<ReadLink> link_;
  bool ended_ = false;
};

}  // namespace

TcpEndpoint::TcpEndpoint(TcpEngineImpl* engine, const Property& property)
    : engine_(engine),
      strand_(asio::make_strand(engine->io())),
      socket_(strand_),
      resolver_(strand_),
      retry_timer_(strand_),
      heartbeat_timer_(strand_),
      timeout_timer_(strand_),
      property_(property),
      event_handler_(static_cast<EventHandler*>(property.GetPointer(keys::kEventHandler))),
      connect_handler_(static_cast<ConnectHandler*>(property.GetPointer(keys::kConnectHandler))),
      message_handler_(static_cast<MessageHandler*>(property.GetPointer(keys::kMessageHandler))),
      heartbeat_handler_(
          static_cast<HeartbeatHandler*>(property.GetPointer(keys::kHeartbeatHandler))),
      heartbeat_timeout_ms_(std::max<int64_t>(0, property.GetInt(keys::kHeartbeatTimeoutMilli, 0))),
      connect_interval_ms_(std::max<int64_t>(
          0, property.GetInt(keys::kConnectIntervalMilli, kDefaultConnectIntervalMs))),
      retry_times_(std::max<int64_t>(0, property.GetInt(keys::kRetryConnectTimes, 0))),
      tcp_no_delay_(property.GetBool(keys::kTcpNoDelay, false)),
      tcp_quick_ack_(property.GetBool(keys::kTcpQuickAck, false)),
      send_buffer_bytes_(property.GetInt(keys::kSocketSendBufferKBytes, 0) * 1024),
      recv_buffer_bytes_(property.GetInt(keys::kSocketRecvBufferKBytes, 0) * 1024),
      remote_ip_(property.GetValue(keys::kRemoteIp, std::string())),
      remote_port_(property.GetValue(keys::kRemotePort, static_cast<uint16_t>(0))) {}

TcpEndpoint::~TcpEndpoint() {
  DetachReader();
  if (released_fd_ >= 0) ::close(released_fd_);
  WipeReceiveBuffer();
}

void TcpEndpoint::Start() {
  asio::post(strand_, [self = shared_from_this()] { self->Begin(); });
}

void TcpEndpoint::Abandon() {
  state_ = State::kFinished;
  std::vector<std::unique_ptr<Message>> queued;
  {
    std::lock_guard<std::mutex> lock(tx_mu_);
    closing_.store(true, std::memory_order_release);
    queued.swap(tx_queue_);
  }
  DetachReader();
  CloseSocket();
}

// ---------------------------------------------------------------- connecting

void TcpEndpoint::Begin() {
  if (state_ != State::kIdle || closing()) return;  // A posted Finish closes it.
  state_ = State::kConnecting;
  attempts_left_ = retry_times_;
  StartAttempt();
}

void TcpEndpoint::StartAttempt() {
  error_code ec;
  asio::ip::address address = asio::ip::make_address(remote_ip_, ec);
  if (!ec) {
    targets_.assign(1, asio::ip::tcp::endpoint(address, remote_port_));
    ConnectTo(0);
    return;
  }
  resolver_.async_resolve(
      remote_ip_, std::to_string(remote_port_), asio::ip::tcp::resolver::numeric_service,
      asio::bind_executor(
          strand_, [self = shared_from_this()](const error_code& ec,
                                               asio::ip::tcp::resolver::results_type results) {
            if (self->state_ != State::kConnecting || self->closing()) return;
            if (ec || results.empty()) {
              self->AttemptFailed(ec ? ec : asio::error::host_not_found);
              return;
            }
            self->targets_.clear();
            for (const auto& entry : results) self->targets_.push_back(entry.endpoint());
            self->ConnectTo(0);
          }));
}

void TcpEndpoint::ConnectTo(size_t index) {
  const asio::ip::tcp::endpoint& target = targets_[index];
  error_code ec;
  socket_.close(ec);
  protocol_ = target.protocol();
  // Adopted rather than opened: asio then takes the descriptor out of its
  // epoll set itself when closing it, which it must, because a reader taken
  // by the client may keep a descriptor of the same socket open longer.
  const int fd = ::socket(target.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    ec = error_code(errno, asio::error::get_system_category());
  } else {
    socket_.assign(target.protocol(), fd, ec);
    if (ec) ::close(fd);
  }
  if (ec) {
    OnConnectDone(ec, index);
    return;
  }
  // Set before connecting: the receive buffer size decides the window scale.
  if (tcp_no_delay_) socket_.set_option(asio::ip::tcp::no_delay(true), ec);
  if (send_buffer_bytes_ > 0) {
    socket_.set_option(asio::socket_base::send_buffer_size(static_cast<int>(send_buffer_bytes_)),
                       ec);
  }
  if (recv_buffer_bytes_ > 0) {
    socket_.set_option(asio::socket_base::receive_buffer_size(static_cast<int>(recv_buffer_bytes_)),
                       ec);
  }
  socket_.async_connect(target, asio::bind_executor(strand_, [self = shared_from_this(),
                                                              index](const error_code& ec) {
                          self->OnConnectDone(ec, index);
                        }));
}

void TcpEndpoint::OnConnectDone(const error_code& ec, size_t index) {
  if (state_ != State::kConnecting || closing()) return;
  if (!ec) {
    OnConnected();
  } else if (index + 1 < targets_.size()) {
    ConnectTo(index + 1);
  } else {
    AttemptFailed(ec);
  }
}

void TcpEndpoint::AttemptFailed(const error_code& ec) {
  error_code ignored;
  socket_.close(ignored);
  if (attempts_left_ > 0 && !engine_->stopping()) {
    --attempts_left_;
    retry_timer_.expires_after(std::chrono::milliseconds(connect_interval_ms_));
    retry_timer_.async_wait(
        asio::bind_executor(strand_, [self = shared_from_this()](const error_code& ec) {
          if (ec || self->state_ != State::kConnecting || self->closing()) return;
          self->StartAttempt();
        }));
    return;
  }
  std::string why = ec.message();
  RaiseEvent(kConnectFailed, why);
  Finish(why);
}

void TcpEndpoint::OnConnected() {
  state_ = State::kConnected;
  error_code ec;
  asio::ip::tcp::endpoint local = socket_.local_endpoint(ec);
  if (!ec) {
    local_ip_ = local.address().to_string();
    local_port_ = local.port();
  }
  asio::ip::tcp::endpoint remote = socket_.remote_endpoint(ec);
  if (!ec) {
    remote_ip_ = remote.address().to_string();
    remote_port_ = remote.port();
  }
  last_rx_ = Clock::now();
  next_heartbeat_ = last_rx_;

  if (connect_handler_ != nullptr && !engine_->stopping()) {
    Guarded("OnConnect", [&] { connect_handler_->OnConnect(this, property_); });
  }
  if (state_ != State::kConnected || closing()) return;
  StartWrite();
  if (!read_link_) StartRead();
  ArmHeartbeat();
  ArmTimeout();
}

// ----------------------------------------------------------------- receiving

// Received bytes may carry tokens or service settings: they are cleared before
// the buffer's memory goes back to the heap.
void TcpEndpoint::WipeReceiveBuffer() {
  if (rx_buf_ && rx_cap_ > 0) explicit_bzero(rx_buf_.get(), rx_cap_);
}

bool TcpEndpoint::PrepareReadSpace() {
  size_t pending = end_ - begin_;
  if (pending == 0) {
    begin_ = end_ = 0;
    if (rx_cap_ > kShrinkAbove) {
      // Give a large frame's room back; it is made anew below.
      WipeReceiveBuffer();
      rx_buf_.reset();
      rx_cap_ = 0;
    }
  }
  size_t need = min_pending_ > pending ? min_pending_ - pending : 1;
  size_t want = std::clamp(need, kMinReadSpace, kMaxReserve);
  if (rx_cap_ - end_ >= want) return true;
  if (begin_ > 0 && rx_cap_ - pending >= want) {
    // Moving the pending bytes to the front makes room without growing.
    std::memmove(rx_buf_.get(), rx_buf_.get() + begin_, pending);
    begin_ = 0;
    end_ = pending;
    return true;
  }
  if (pending + want > kMaxPending) {
    RaiseEvent(kNoResources, "receive buffer limit reached: " + std::to_string(pending) +
                                 " bytes pending in one frame");
    SessionLost("receive buffer limit reached");
    return false;
  }
  size_t new_cap = std::max({kInitialRxCapacity, rx_cap_ * 2, pending + want});
  new_cap = std::min(new_cap, kMaxPending);
  std::unique_ptr<char[]> grown(new (std::nothrow) char[new_cap]);
  if (!grown) {
    RaiseEvent(kNoResources,
               "no memory for a receive buffer of " + std::to_string(new_cap) + " bytes");
    SessionLost("no memory for the receive buffer");
    return false;
  }
  if (pending > 0) std::memcpy(grown.get(), rx_buf_.get() + begin_, pending);
  WipeReceiveBuffer();
  rx_buf_ = std::move(grown);
  rx_cap_ = new_cap;
  begin_ = 0;
  end_ = pending;
  return true;
}

void TcpEndpoint::StartRead() {
  if (!PrepareReadSpace()) return;
  socket_.async_read_some(
      asio::buffer(rx_buf_.get() + end_, rx_cap_ - end_),
      asio::bind_executor(strand_, [self = shared_from_this()](const error_code& ec, size_t n) {
        self->OnRead(ec, n);
      }));
}

void TcpEndpoint::OnRead(const error_code& ec, size_t n) {
  if (state_ != State::kConnected || closing()) return;  // A posted Finish closes it.
  if (ec) {
    SessionLost(ec.message());
    return;
  }
  last_rx_ = Clock::now();
  if (tcp_quick_ack_) {
    // The kernel leaves quick-ack mode again on its own (a send soon after a
    // receive turns delayed acknowledgements back on), so it is asked for
    // after every read: a peer whose Nagle rule holds its next small segment
    // until this side acknowledges then is not kept waiting for the delayed
    // acknowledgement's timer (40 ms and more).
    const int on = 1;
    ::setsockopt(socket_.native_handle(), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof(on));
  }
  end_ += n;
  Deliver();
  if (state_ == State::kConnected && !closing()) StartRead();
}

void TcpEndpoint::Deliver() {
  const size_t pending = end_ - begin_;
  if (pending < min_pending_) return;
  if (message_handler_ == nullptr || engine_->stopping()) {
    begin_ = end_ = 0;
    min_pending_ = 1;
    return;
  }
  RxMessage msg(this, rx_buf_.get() + begin_, static_cast<uint32_t>(pending), this);
  int32_t result = 0;
  Guarded("OnMessage", [&] { result = message_handler_->OnMessage(&msg); });
  if (msg.buffer_taken()) {
    // HandOverReceiveBuffer has set begin_, end_ and min_pending_ already.
  } else if (msg.has_follow_up()) {
    begin_ += msg.follow_up_done();
    const size_t rest = end_ - begin_;
    const int32_t more = msg.follow_up_more();
    min_pending_ = rest == 0 ? 1 : rest + static_cast<size_t>(more < 1 ? 1 : more);
  } else if (result == 0) {
    begin_ = end_;
    min_pending_ = 1;
  } else {
    min_pending_ = pending + 1;
  }
  if (begin_ == end_) begin_ = end_ = 0;
}

char* TcpEndpoint::HandOverReceiveBuffer(uint32_t consumed, int32_t more, char* replacement,
                                         size_t replacement_capacity, size_t* capacity) {
  const size_t pending = end_ - begin_;
  if (!rx_buf_ || consumed > pending) return nullptr;
  const size_t rest = pending - consumed;
  std::unique_ptr<char[]> fresh(replacement);
  size_t fresh_capacity = replacement_capacity;
  if (!fresh || fresh_capacity < rest + kMinReadSpace) {
    fresh.release();  // still the caller's: nothing is changed
    fresh_capacity = std::max(kInitialRxCapacity, rest + kMinReadSpace);
    fresh.reset(new (std::nothrow) char[fresh_capacity]);
    if (!fresh) return nullptr;
    if (replacement != nullptr) delete[] replacement;
  }
  if (rest > 0) std::memcpy(fresh.get(), rx_buf_.get() + begin_ + consumed, rest);
  *capacity = rx_cap_;
  char* taken = rx_buf_.release();
  rx_buf_ = std::move(fresh);
  rx_cap_ = fresh_capacity;
  begin_ = 0;
  end_ = rest;
  min_pending_ = rest == 0 ? 1 : rest + static_cast<size_t>(more < 1 ? 1 : more);
  return taken;
}

std::unique_ptr<SocketReader> TcpEndpoint::TakeReader() {
  // Only from the connect handler, before the engine's first read.
  if (read_link_ || state_ != State::kConnected || closing() || !socket_.is_open()) {
    return nullptr;
  }
  const int fd = ::fcntl(socket_.native_handle(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    EngineLog(log::kError, __func__, __LINE__,
              std::string("cannot hand the reads over: ") + std::strerror(errno));
    return nullptr;
  }
  std::shared_ptr<ReadLink> link;
  try {
    link = std::make_shared<ReadLink>();
    link->endpoint = this;
    auto reader = std::make_unique<TcpSocketReader>(fd, link);
    read_link_ = std::move(link);
    return reader;
  } catch (const std::bad_alloc&) {
    ::close(fd);
    return nullptr;
  }
}

void TcpEndpoint::ReaderEnded(const std::string& why) {
  std::shared_ptr<TcpEndpoint> self = weak_from_this().lock();
  if (!self) return;
  asio::post(strand_, [self = std::move(self), why] {
    if (self->state_ != State::kConnected || self->closing()) return;
    self->SessionLost(why);
  });
}

void TcpEndpoint::CloseForReader() {
  // Held while Close posts, so that it never meets an endpoint being freed.
  std::shared_ptr<TcpEndpoint> self = weak_from_this().lock();
  if (self) Close(0);
}

void TcpEndpoint::DetachReader() {
  if (!read_link_) return;
  read_link_->closed.store(true, std::memory_order_release);
  std::lock_guard<std::mutex> lock(read_link_->mu);
  read_link_->endpoint = nullptr;
}

// ------------------------------------------------------------------- sending

Message* TcpEndpoint::NewMessage(uint32_t size) { return new TcpMessage(size); }

void TcpEndpoint::DeleteMessage(Message* msg) { delete msg; }

int32_t TcpEndpoint::SendMsgBlock(Message* msg) {
  if (msg == nullptr) return -1;
  bool kick = false;
  {
    std::lock_guard<std::mutex> lock(tx_mu_);
    if (closing()) return -1;
    tx_queue_.emplace_back(msg);
    kick = !write_scheduled_;
    write_scheduled_ = true;
  }
  if (kick) asio::dispatch(strand_, [self = shared_from_this()] { self->StartWrite(); });
  return 0;
}

void TcpEndpoint::StartWrite() {
  // While connecting the queue waits; OnConnected starts the first write.
  if (writing_ || state_ != State::kConnected) return;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(tx_mu_);
      if (tx_queue_.empty()) {
        write_scheduled_ = false;
        break;
      }
      in_flight_.swap(tx_queue_);
    }
    tx_buffers_.clear();
    for (const auto& m : in_flight_) tx_buffers_.emplace_back(m->const_data(), m->data_len());
    if (released_fd_ >= 0) {
      if (!SendOutsideReactor()) return;
      in_flight_.clear();
      continue;
    }
    writing_ = true;
    asio::async_write(
        socket_, tx_buffers_,
        asio::bind_executor(strand_, [self = shared_from_this()](const error_code& ec, size_t) {
          self->OnWrite(ec);
        }));
    return;
  }
  if (read_link_) LeaveReactor();
}

void TcpEndpoint::OnWrite(const error_code& ec) {
  writing_ = false;
  in_flight_.clear();
  if (state_ != State::kConnected || closing()) return;
  if (ec) {
    SessionLost(ec.message());
    return;
  }
  StartWrite();
}

bool TcpEndpoint::SendOutsideReactor() {
  // sendmsg takes at most IOV_MAX pieces; a longer queue goes in turns.
  constexpr size_t kMaxPieces = 64;
  auto fail = [this](const error_code& ec) {
    // Reported from a completion, as the reactor's write reports it.
    writing_ = true;
    asio::post(strand_, [self = shared_from_this(), ec] { self->OnWrite(ec); });
    return false;
  };
  size_t first = 0;
  for (;;) {
    while (first < tx_buffers_.size() && tx_buffers_[first].size() == 0) ++first;
    if (first == tx_buffers_.size()) return true;
    iovec pieces[kMaxPieces];
    size_t count = 0;
    for (size_t i = first; i < tx_buffers_.size() && count < kMaxPieces; ++i) {
      pieces[count].iov_base = const_cast<void*>(tx_buffers_[i].data());
      pieces[count].iov_len = tx_buffers_[i].size();
      ++count;
    }
    msghdr header{};
    header.msg_iov = pieces;
    header.msg_iovlen = count;
    const ssize_t n = ::sendmsg(released_fd_, &header, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return fail(error_code(errno, asio::error::get_system_category()));
    }
    size_t sent = static_cast<size_t>(n);
    while (sent > 0) {
      const size_t piece = tx_buffers_[first].size();
      if (sent < piece) {
        tx_buffers_[first] += sent;
        break;
      }
      sent -= piece;
      ++first;
    }
  }
  // The socket's send buffer is full: the reactor waits for room.
  tx_buffers_.erase(tx_buffers_.begin(), tx_buffers_.begin() + static_cast<ptrdiff_t>(first));
  error_code ec;
  RejoinReactor(&ec);
  if (ec) return fail(ec);
  writing_ = true;
  asio::async_write(
      socket_, tx_buffers_,
      asio::bind_executor(strand_, [self = shared_from_this()](const error_code& ec, size_t) {
        self->OnWrite(ec);
      }));
  return false;
}

void TcpEndpoint::LeaveReactor() {
  if (released_fd_ >= 0 || writing_ || !socket_.is_open()) return;
  error_code ec;
  const int fd = socket_.release(ec);
  if (!ec) released_fd_ = fd;  // Otherwise the reactor keeps watching it.
}

void TcpEndpoint::RejoinReactor(error_code* ec) {
  socket_.assign(protocol_, released_fd_, *ec);
  if (!*ec) released_fd_ = -1;
}

// ------------------------------------------------- heartbeats and time-outs

void TcpEndpoint::ArmHeartbeat() {
  if (heartbeat_handler_ == nullptr || engine_->stopping()) return;
  uint32_t period = 0;
  Guarded("GetPeriodMilli", [&] { period = heartbeat_handler_->GetPeriodMilli(); });
  if (period == 0) return;
  // Keep a fixed rate; after a stall start counting from now again.
  Clock::time_point now = Clock::now();
  next_heartbeat_ += std::chrono::milliseconds(period);
  if (next_heartbeat_ <= now) next_heartbeat_ = now + std::chrono::milliseconds(period);
  heartbeat_timer_.expires_at(next_heartbeat_);
  heartbeat_timer_.async_wait(asio::bind_executor(
      strand_, [self = shared_from_this()](const error_code& ec) { self->OnHeartbeatTimer(ec); }));
}

void TcpEndpoint::OnHeartbeatTimer(const error_code& ec) {
  if (ec || state_ != State::kConnected || closing() || engine_->stopping()) return;
  Guarded("SendHBMsg", [&] { heartbeat_handler_->SendHBMsg(this); });
  if (state_ == State::kConnected && !closing()) ArmHeartbeat();
}

void TcpEndpoint::ArmTimeout() {
  if (heartbeat_timeout_ms_ <= 0) return;
  timeout_timer_.expires_at(LastSignOfLife() + std::chrono::milliseconds(heartbeat_timeout_ms_));
  timeout_timer_.async_wait(asio::bind_executor(
      strand_, [self = shared_from_this()](const error_code& ec) { self->OnTimeoutTimer(ec); }));
}

void TcpEndpoint::OnTimeoutTimer(const error_code& ec) {
  if (ec || state_ != State::kConnected || closing()) return;
  if (Clock::now() - LastSignOfLife() < std::chrono::milliseconds(heartbeat_timeout_ms_)) {
    ArmTimeout();  // Bytes came in meanwhile, or the reader is busy with them.
    return;
  }
  RaiseEvent(kHeartbeatTimeout, "heartbeat time-out: nothing received for " +
                                    std::to_string(heartbeat_timeout_ms_) + " ms");
  SessionLost("heartbeat time-out");
}

TcpEndpoint::Clock::time_point TcpEndpoint::LastSignOfLife() const {
  if (!read_link_) return last_rx_;
  const int64_t idle = read_link_->idle_since.load(std::memory_order_acquire);
  if (idle == ReadLink::kBusy) return Clock::now();
  return Clock::time_point(Clock::duration(idle));
}

// ------------------------------------------------------------------- closing

void TcpEndpoint::Close(int32_t reason) {
  {
    std::lock_guard<std::mutex> lock(tx_mu_);
    if (closing()) return;
    closing_.store(true, std::memory_order_release);
  }
  // Posted, never run inline: a Close from inside a handler takes effect
  // after that handler has returned, and event 2 is never nested in it.
  asio::post(strand_, [self = shared_from_this(), reason] {
    self->Finish("closed locally (reason " + std::to_string(reason) + ")");
  });
}

void TcpEndpoint::SessionLost(const std::string& why) {
  RaiseEvent(kSessionClosed, why);
  Finish(why);
}

void TcpEndpoint::Finish(const std::string& why) {
  if (state_ == State::kFinished) return;
  state_ = State::kFinished;
  std::vector<std::unique_ptr<Message>> queued;
  {
    std::lock_guard<std::mutex> lock(tx_mu_);
    closing_.store(true, std::memory_order_release);
    queued.swap(tx_queue_);
  }
  queued.clear();
  DetachReader();
  CloseSocket();
  // Messages being written stay alive until their write completes (aborted).
  WipeReceiveBuffer();
  rx_buf_.reset();
  rx_cap_ = begin_ = end_ = 0;
  engine_->EndpointClosing(this);
  RaiseEvent(kEndpointClosed, why);
  // Every caller of Finish runs in a completion that holds a reference, so
  // dropping the engine's does not end this object here.
  engine_->Forget(this);
}

void TcpEndpoint::CloseSocket() {
  error_code ec;
  resolver_.cancel();
  retry_timer_.cancel();
  heartbeat_timer_.cancel();
  timeout_timer_.cancel();
  if (socket_.is_open()) {
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    socket_.close(ec);
  }
  if (released_fd_ >= 0) {
    ::shutdown(released_fd_, SHUT_RDWR);
    ::close(released_fd_);
    released_fd_ = -1;
  }
}

void TcpEndpoint::RaiseEvent(int32_t type, const std::string& error) {
  if (event_handler_ == nullptr || engine_->stopping()) return;
  EngineEvent event(type, error);
  Guarded("OnEvent", [&] { event_handler_->OnEvent(this, &event); });
}

}  // namespace io_engine
}  // namespace wug
