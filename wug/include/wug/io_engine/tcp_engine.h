// TCP client engine on Boost.Asio. Every handler below is called on one of the
// engine's threads.
//
// Contract the clients rely on:
//  - Connect() is asynchronous. Success calls ConnectHandler::OnConnect;
//    failure raises event 1 (connect failed) then event 2 (endpoint closed).
//  - Peer close or read error raises event 0 (session closed) then event 2.
//    A local Close(0) raises event 2 only.
//  - Exactly one event 2 per endpoint; after it the Endpoint* is dead. The
//    engine frees the endpoint only after the event-2 handler has returned.
//  - Once connected, SendHBMsg is called every GetPeriodMilli() ms. When
//    nothing was received for "HeartbeatTimeoutMilli" ms (0 or absent: never),
//    event 3 is raised and the endpoint closes (events 0 and 2).
//  - OnMessage gets the received bytes from a frame boundary on. If the handler
//    calls Message::set_follow_up(done, more), the first `done` bytes are
//    consumed and the rest comes back, with later bytes, once at least `more`
//    more bytes have arrived (-1, or any value below 1: as soon as any arrive).
//    Without a follow-up, a result of 0 consumes every byte and a non-zero
//    result keeps them all, to be handed back together with the next bytes.
//  - Destroy() joins the engine's threads; no handler is called after it
//    returns. Endpoints still open are closed without further handler calls.
//  - A connect handler may take the connection's reader (TakeReader) to read
//    on a thread of its own; the engine then never reads that socket nor
//    calls OnMessage for it, and the end the reader meets is raised as the
//    engine's own reads would (events 0 and 2).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "wug/property.h"

namespace wug {
namespace io_engine {

class Endpoint;

class Message {
 public:
  virtual ~Message() = default;
  virtual char* data() = 0;
  virtual const char* const_data() const = 0;
  virtual uint32_t data_len() const = 0;
  virtual void set_data_len(uint32_t len) = 0;
  virtual void set_follow_up(uint32_t done, int32_t more) = 0;
  // The endpoint the bytes came from (null for a message made for sending).
  virtual Endpoint* endpoint() const = 0;

  // Received messages, inside OnMessage only: takes the engine's receive
  // buffer, so that the first `consumed` bytes of this message can go to
  // another thread without a copy. The caller owns the returned buffer (its
  // start; free it with delete[]; `*capacity` bytes) from then on, and
  // data() still points into it. The engine goes on with `replacement`
  // (new[]-allocated, `replacement_capacity` bytes; null or too small: the
  // engine makes one), into which it moves the bytes behind the consumed
  // ones. `consumed` and `more` act as set_follow_up's arguments, which must
  // not be called as well. Null, with nothing changed (and `replacement`
  // still the caller's), where the message cannot hand its buffer over.
  virtual char* TakeBuffer(uint32_t consumed, int32_t more, char* replacement,
                           size_t replacement_capacity, size_t* capacity) {
    return nullptr;
  }
};

enum EventType : int32_t {
  kSessionClosed = 0,
  kConnectFailed = 1,
  kEndpointClosed = 2,
  kHeartbeatTimeout = 3,
  kNoResources = 4,
};

class Event {
 public:
  virtual ~Event() = default;
  virtual int32_t type() const = 0;
  virtual std::string error() const = 0;
};

// The reading side of one connection, for a client that reads on a thread
// of its own: the thread the kernel wakes when bytes arrive is then the one
// that handles them, with no hand-over from an engine thread. The engine
// keeps connecting, sending, the heartbeat, the receive time-out and the
// close. The reader has its own descriptor of the socket, so it can never
// read a descriptor the engine closed and the system gave to something else.
//
// Threads: one thread calls Read at a time; the reader may outlive the
// endpoint and the engine (it then only answers 0).
//
// Receive time-out: with a reader taken, the silence counts only while the
// reader sleeps inside Read waiting for bytes; time spent between two Read
// calls (handling what was read, however slowly) never makes a live
// connection time out. Bytes the kernel holds meanwhile push back on the
// peer through TCP, so reading only when ready is the byte bound.
class SocketReader {
 public:
  virtual ~SocketReader() = default;
  // Reads up to `capacity` bytes into `buffer`, sleeping in the kernel until
  // some arrive. 0 once the connection has ended: the peer closed it or a
  // read failed (the engine then raises events 0 and 2, as for its own
  // reads), or the endpoint was closed; every later call answers 0 too.
  virtual size_t Read(char* buffer, size_t capacity) = 0;
  // Closes the connection this reader belongs to, as Endpoint::Close(0)
  // would, if it is still open; never another connection. Any thread.
  virtual void Close() = 0;
};

class Endpoint {
 public:
  virtual ~Endpoint() = default;
  // A message with room for `size` bytes and data_len() == size.
  virtual Message* NewMessage(uint32_t size) = 0;
  // 0: queued for sending, the engine owns the message now. Non-zero: not
  // sent (closed endpoint), the caller still owns it and calls DeleteMessage.
  virtual int32_t SendMsgBlock(Message* msg) = 0;
  virtual void DeleteMessage(Message* msg) = 0;
  // Closes the connection; raises event 2 once. Safe from any thread and
  // from inside a handler.
  virtual void Close(int32_t reason) = 0;
  virtual const std::string& local_ip() const = 0;
  virtual const std::string& remote_ip() const = 0;
  virtual uint16_t local_port() const = 0;
  virtual uint16_t remote_port() const = 0;
  // Inside ConnectHandler::OnConnect only, once: hands the connection's
  // reads to the caller (see SocketReader). Null where the endpoint cannot
  // (it then reads and calls OnMessage as usual).
  virtual std::unique_ptr<SocketReader> TakeReader() { return nullptr; }
};

class HeartbeatHandler {
 public:
  virtual ~HeartbeatHandler() = default;
  virtual void SendHBMsg(Endpoint* endpoint) = 0;
  virtual uint32_t GetPeriodMilli() = 0;
};

class EventHandler {
 public:
  virtual ~EventHandler() = default;
  virtual void OnEvent(Endpoint* endpoint, Event* event) = 0;
};

class ConnectHandler {
 public:
  virtual ~ConnectHandler() = default;
  virtual void OnConnect(Endpoint* endpoint, Property& property) = 0;
};

class MessageHandler {
 public:
  virtual ~MessageHandler() = default;
  virtual int32_t OnMessage(Message* msg) = 0;
};

class TcpEngine {
 public:
  virtual ~TcpEngine() = default;
  // Reads "TxThreadNum", "RxThreadNum" (threads: their sum, at least 1) and
  // "MaxConnections" (0 or absent: unlimited). Null on failure.
  static TcpEngine* Create(const Property& property);
  // Reads "RemoteIp", "RemotePort", the four handler pointers (void*, each
  // already converted to its interface), "HeartbeatTimeoutMilli",
  // "RetryConnectTimes" (attempts after the first, "ConnectIntervalMilli"
  // apart), "TcpNoDelay" and "TcpQuickAck" (acknowledge received data at
  // once, asked for again after every read). Null when the settings are
  // unusable or the connection limit is reached; GetLastError() then says why.
  // The connection proceeds on the engine threads at once: a connect that
  // fails fast can raise events 1 and 2 before Connect() has returned, so a
  // client stores the pointer under the same lock its OnEvent takes.
  virtual Endpoint* Connect(const Property& property) = 0;
  // Not from a handler: a call on an engine thread is refused (logged) and
  // the engine keeps running.
  static void Destroy(TcpEngine* engine);
  // Text of the last failure of Create/Connect on this thread.
  static const char* GetLastError();
};

}  // namespace io_engine
}  // namespace wug
