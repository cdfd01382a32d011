// The pieces the push loopback benchmarks share: bursts of pushed frames,
// a loopback writer without the sim loop (one blocking send of the whole
// burst, Nagle off), and the plain reader that is their baseline.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "arrivals.h"
#include "sim/push_peer.h"

namespace bench::push_loopback {

using sim::PushPeer;

enum Kind { kKLine = 0, kSnapshotDerive = 1 };
constexpr int kFramesPerBurst = 64;

// One burst of frames of the given kind; `records` counts the records.
inline std::string BuildBurst(Kind kind, int64_t* records) {
  std::string burst;
  *records = 0;
  for (int n = 0; n < kFramesPerBurst; ++n) {
    if (kind == kKLine) {
      std::vector<sim::WireKLine> klines(16);
      for (size_t i = 0; i < klines.size(); ++i) {
        klines[i].security_code = "6000" + std::to_string(10 + i);
        klines[i].market = 101;
        klines[i].kline_time = 1674264660 + n * 60;
        klines[i].close = n;
      }
      burst += PushPeer::Frame(PushPeer::KLineItem(10000, klines));
      *records += static_cast<int64_t>(klines.size());
    } else {
      std::vector<sim::WireSnapshotDerive> snapshots(4);
      for (size_t i = 0; i < snapshots.size(); ++i) {
        snapshots[i].security_code = "0000" + std::to_string(10 + i);
        snapshots[i].last_price = n;
      }
      burst += PushPeer::Frame(PushPeer::SnapshotDeriveItem(snapshots));
      *records += static_cast<int64_t>(snapshots.size());
    }
  }
  return burst;
}

// Loopback sockets without the sim loop, so that both rows see the same
// writer: one blocking send of the whole burst with Nagle off, and nothing
// else on the connection.
inline int ListenLoopback(uint16_t* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(fd, 1) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::abort();
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

inline int AcceptWriter(int listener) {
  const int fd = ::accept(listener, nullptr, nullptr);
  if (fd < 0) std::abort();
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  return fd;
}

inline void SendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) std::abort();
    sent += static_cast<size_t>(n);
  }
}

inline std::string ReadExactly(int fd, size_t n) {
  std::string out(n, '\0');
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::recv(fd, &out[got], n - got, 0);
    if (r <= 0) std::abort();
    got += static_cast<size_t>(r);
  }
  return out;
}

// The same writer, and a bare socket on a thread of its own that reads and
// copies what arrives, as the channel's engine thread would.
struct PlainRig {
  PlainRig() {
    uint16_t port = 0;
    listener = ListenLoopback(&port);
    reader = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (reader < 0 || ::connect(reader, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      std::abort();
    }
    writer = AcceptWriter(listener);
    copy.resize(1 << 20);
    thread = std::thread([this] {
      char chunk[64 * 1024];
      size_t at = 0;
      for (;;) {
        const ssize_t n = ::recv(reader, chunk, sizeof(chunk), 0);
        if (n <= 0) return;
        for (ssize_t done = 0; done < n;) {
          const size_t span = std::min(copy.size() - at, static_cast<size_t>(n - done));
          std::memcpy(copy.data() + at, chunk + done, span);
          at = (at + span) % copy.size();
          done += static_cast<ssize_t>(span);
        }
        bytes.Add(static_cast<uint64_t>(n));
      }
    });
  }
  ~PlainRig() {
    ::shutdown(reader, SHUT_RDWR);
    thread.join();
    ::close(reader);
    ::close(writer);
    ::close(listener);
  }

  int listener = -1;
  int writer = -1;
  int reader = -1;
  std::vector<char> copy;
  bench::Arrivals bytes;
  std::thread thread;
};

// The baseline row: each iteration sends one burst of `kind` through the
// plain rig and waits until its reader has copied every byte.
inline void RunPlainLoopback(benchmark::State& state, PlainRig& rig, Kind kind) {
  int64_t records = 0;
  const std::string burst = BuildBurst(kind, &records);
  for (auto _ : state) {
    const uint64_t target = rig.bytes.count() + burst.size();
    SendAll(rig.writer, burst);
    rig.bytes.WaitFor(target);
  }
  state.SetItemsProcessed(state.iterations() * records);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(burst.size()));
}

}  // namespace bench::push_loopback
