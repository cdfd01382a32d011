/*
 * Wraps one accepted TCP socket on the loop thread: reads accumulate in `received_` and wake
 * waiters, and writes go through a queue of `Out` items that the loop thread drains one
 * `async_write` at a time. Any thread may call `Send`, `SendSplit`, `Close` and `Abort`; each
 * posts its items to the loop, and `unsent_` counts queued bytes so a sender can pace itself.
 * `mu_` and `cv_` guard the received bytes, the counters and the closed flags that the waits read.
 * `MarkClosed` ends the connection once, whichever of the client, `Close` or `Abort` caused it.
 */
#include "sim/connection.h"

#include <algorithm>
#include <array>
#include <boost/asio/write.hpp>
#include <utility>

#include "sim/loop.h"

namespace sim {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// The most one write call hands the socket.
constexpr size_t kMaxWrite = 16u << 20;

// Yields 0 when the endpoint cannot be read, for example on a socket that is no longer connected.
uint16_t RemotePortOf(const asio::ip::tcp::socket& socket) {
  error_code ec;
  auto remote = socket.remote_endpoint(ec);
  return ec ? 0 : remote.port();
}

}  // namespace

Connection::Connection(Loop& loop, asio::ip::tcp::socket socket)
    : loop_(loop),
      socket_(std::move(socket)),
      pause_timer_(loop.io()),
      remote_port_(RemotePortOf(socket_)) {}

Connection::~Connection() = default;

void Connection::SetHooks(Hook on_data, Hook on_closed) {
  on_data_ = std::move(on_data);
  on_closed_ = std::move(on_closed);
}

// Only the first call starts the read chain; later calls do nothing.
void Connection::Start() {
  if (started_) return;
  started_ = true;
  ReadSome();
}

// Each completion appends its bytes under `mu_`, wakes the waits, runs the data hook, then re-arms
// while the socket is open. The captured `shared_ptr` keeps the connection alive while a read is
// pending.
void Connection::ReadSome() {
  socket_.async_read_some(asio::buffer(read_buf_),
                          [self = shared_from_this()](const error_code& ec, size_t n) {
                            if (ec) {
                              // An abort is our own close; anything else is the client's.
                              self->MarkClosed(ec != asio::error::operation_aborted);
                              return;
                            }
                            {
                              std::lock_guard<std::mutex> lock(self->mu_);
                              self->received_.append(self->read_buf_, n);
                            }
                            self->cv_.notify_all();
                            if (self->on_data_) {
                              Hook hook = self->on_data_;  // The hook may replace itself.
                              hook(self);
                            }
                            if (self->socket_.is_open()) self->ReadSome();
                          });
}

// The flags are set and waiters woken before the socket closes, and `closed_hook_called_` lets the
// close hook run at most once even if several paths reach here.
void Connection::MarkClosed(bool by_client) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    if (by_client) closed_by_client_ = true;
  }
  cv_.notify_all();
  CloseSocket();
  if (!closed_hook_called_) {
    closed_hook_called_ = true;
    if (on_closed_) {
      Hook hook = on_closed_;
      hook(shared_from_this());
    }
  }
}

void Connection::CloseSocket() {
  error_code ec;
  // Cancelling makes a paused write's timer handler return without writing.
  pause_timer_.cancel();
  if (socket_.is_open()) {
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    socket_.close(ec);
  }
  // A write still in flight completes as aborted and drops the queue then.
}

Bytes Connection::Received() const {
  std::lock_guard<std::mutex> lock(mu_);
  return received_;
}

size_t Connection::ReceivedSize() const {
  std::lock_guard<std::mutex> lock(mu_);
  return received_.size();
}

Bytes Connection::Pending() const {
  std::lock_guard<std::mutex> lock(mu_);
  return received_.substr(consumed_);
}

size_t Connection::PendingSize() const {
  std::lock_guard<std::mutex> lock(mu_);
  return received_.size() - consumed_;
}

// Clamped so `consumed_` never passes the received size: with 10 bytes received and 8 consumed,
// `Consume(5)` leaves it at 10.
void Connection::Consume(size_t n) {
  std::lock_guard<std::mutex> lock(mu_);
  consumed_ = std::min(received_.size(), consumed_ + n);
}

bool Connection::WaitForBytes(size_t n, Millis timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  // A close also ends the wait, so the result is checked again: a close before `n` bytes arrive
  // returns false.
  cv_.wait_for(lock, timeout, [&] { return received_.size() >= n || closed_; });
  return received_.size() >= n;
}

bool Connection::WaitFor(const std::function<bool(const Bytes&)>& pred, Millis timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  // `pred` runs with `mu_` held, so it must not call members of this connection that lock `mu_`.
  cv_.wait_for(lock, timeout, [&] { return pred(received_) || closed_; });
  return pred(received_);
}

void Connection::Send(Bytes bytes) {
  std::vector<Out> items;
  items.push_back(Out{std::move(bytes), Millis(0), false, nullptr});
  Enqueue(std::move(items));
}

void Connection::Send(Bytes head, std::shared_ptr<const Bytes> body) {
  std::vector<Out> items;
  items.push_back(Out{std::move(head), Millis(0), false, std::move(body)});
  Enqueue(std::move(items));
}

// Cuts are expected in ascending order; a cut not past the previous one is skipped, and one beyond
// the end is clamped. With 10 bytes and cuts {3, 3, 20}, this gives [0,3) with no pause and [3,10)
// after `pause`.
void Connection::SendSplit(const Bytes& bytes, const std::vector<size_t>& cuts, Millis pause) {
  std::vector<Out> items;
  size_t from = 0;
  for (size_t cut : cuts) {
    cut = std::min(cut, bytes.size());
    if (cut <= from) continue;
    items.push_back(
        Out{bytes.substr(from, cut - from), from == 0 ? Millis(0) : pause, false, nullptr});
    from = cut;
  }
  if (from < bytes.size()) {
    items.push_back(Out{bytes.substr(from), from == 0 ? Millis(0) : pause, false, nullptr});
  }
  Enqueue(std::move(items));
}

// The close is queued behind earlier writes, so everything sent before it goes out first.
void Connection::Close() {
  std::vector<Out> items;
  items.push_back(Out{Bytes(), Millis(0), true, nullptr});
  Enqueue(std::move(items));
}

// Bypasses the queue: the socket closes on the loop thread without waiting for queued writes.
void Connection::Abort() {
  loop_.Post([self = shared_from_this()] { self->MarkClosed(false); });
}

// Counting on the caller's thread makes `Unsent` reflect the bytes at once. If the socket has
// closed by the time the post runs, the whole count is dropped.
void Connection::Enqueue(std::vector<Out> items) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const Out& item : items) unsent_ += item.size();
  }
  loop_.Post([self = shared_from_this(), items = std::move(items)]() mutable {
    if (!self->socket_.is_open()) {
      self->DropUnsent();
      return;
    }
    for (Out& item : items) self->out_.push_back(std::move(item));
    // `writing_` keeps a single write chain running; a running chain picks up the new items
    // itself.
    if (!self->writing_) self->WriteNext();
  });
}

void Connection::WriteNext() {
  if (out_.empty()) {
    writing_ = false;
    return;
  }
  writing_ = true;
  if (out_.front().pause_before.count() > 0) {
    pause_timer_.expires_after(out_.front().pause_before);
    pause_timer_.async_wait([self = shared_from_this()](const error_code& ec) {
      if (ec || !self->socket_.is_open()) return;
      self->WriteFront();
    });
    return;
  }
  WriteFront();
}

void Connection::WriteFront() {
  // A close item is reached only after every item ahead of it has been written.
  if (out_.front().close) {
    MarkClosed(false);
    return;
  }
  const Out& front = out_.front();
  // Header and shared body go out in one gather write; with no body, the second buffer is empty.
  const std::array<asio::const_buffer, 2> pieces{
      asio::buffer(front.bytes), front.body ? asio::buffer(*front.body) : asio::const_buffer()};
  // Asio's own rule hands the socket at most 64 KiB per call; a peer
  // writing a large answer hands it over whole, as a plain blocking send does.
  const auto whole = [](const error_code& ec, size_t) -> size_t { return ec ? 0 : kMaxWrite; };
  asio::async_write(socket_, pieces, whole,
                    [self = shared_from_this()](const error_code& ec, size_t) {
                      if (ec || self->out_.empty()) {
                        // A failed write means the connection is gone; the read
                        // side reports it.
                        self->out_.clear();
                        self->writing_ = false;
                        self->DropUnsent();
                        return;
                      }
                      {
                        std::lock_guard<std::mutex> lock(self->mu_);
                        // Clamped because `DropUnsent` may already have zeroed the count.
                        self->unsent_ -= std::min(self->unsent_, self->out_.front().size());
                      }
                      self->cv_.notify_all();
                      self->out_.pop_front();
                      self->WriteNext();
                    });
}

void Connection::DropUnsent() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    unsent_ = 0;
  }
  cv_.notify_all();
}

size_t Connection::Unsent() const {
  std::lock_guard<std::mutex> lock(mu_);
  return unsent_;
}

// Also true once the connection is closed, so a pacing sender does not wait out the timeout on a
// dead connection.
bool Connection::WaitUnsentBelow(size_t n, Millis timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return unsent_ < n || closed_; });
}

bool Connection::closed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return closed_;
}

bool Connection::closed_by_client() const {
  std::lock_guard<std::mutex> lock(mu_);
  return closed_by_client_;
}

bool Connection::WaitClosed(Millis timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return closed_; });
}

}  // namespace sim
