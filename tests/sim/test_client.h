// A plain blocking TCP client for the sim tests, on POSIX sockets so that it
// shares nothing with the code under test. Every read has a time-out.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>

namespace sim_test {

using Bytes = std::string;
using Millis = std::chrono::milliseconds;

class TestClient {
 public:
  TestClient() = default;
  ~TestClient() { Close(); }
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  // False when the connect fails; error() then holds errno (ECONNREFUSED...).
  bool Connect(uint16_t port) {
    Close();
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return Fail();
    int one = 1;
    // Each Write goes out as its own segment.
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return Fail();
    return true;
  }

  bool Write(const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Fail();
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // One recv: what has arrived within `timeout` (empty on time-out or when
  // the peer closed; eof() tells which).
  Bytes ReadSome(Millis timeout) {
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (r <= 0) return Bytes();
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
    if (n <= 0) {
      eof_ = true;
      return Bytes();
    }
    return Bytes(buf, static_cast<size_t>(n));
  }

  // Reads until `n` bytes came, the peer closed, or `timeout` passed.
  Bytes ReadExactly(size_t n, Millis timeout) {
    Bytes out;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out.size() < n && !eof_) {
      auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      out += ReadSome(left);
    }
    return out;
  }

  // True once the peer closed the connection (end of stream or a reset).
  bool WaitEof(Millis timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!eof_) {
      auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      ReadSome(left);
    }
    return eof_;
  }

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    eof_ = false;
  }

  bool eof() const { return eof_; }
  int error() const { return error_; }

 private:
  bool Fail() {
    error_ = errno;
    return false;
  }

  int fd_ = -1;
  bool eof_ = false;
  int error_ = 0;
};

// The client's preamble, built from its byte layout: marker 0x7EA5, 1
// (uint8), 1 (uint32), 4 (uint32), 13 (uint16), service type (uint32), all
// little-endian.
inline Bytes MakePreamble(uint32_t service_type) {
  Bytes b;
  auto le = [&b](uint64_t v, int size) {
    for (int i = 0; i < size; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  le(0x7EA5, 2);
  le(1, 1);
  le(1, 4);
  le(4, 4);
  le(13, 2);
  le(service_type, 4);
  return b;
}

}  // namespace sim_test
