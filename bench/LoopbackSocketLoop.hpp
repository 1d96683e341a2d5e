// The raw baselines of the TCP benchmarks, on plain blocking sockets on
// 127.0.0.1: a listener on a port of the system's choice, and a loop of one
// thread writing `total` bytes in writes of `chunk` bytes (TCP_NODELAY)
// while the calling thread reads them in reads of `readChunk`, optionally
// after an untimed warm-up on the same connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <thread>
#include <vector>

#include "bench/ProcessUsage.hpp"

namespace bench {

/// A listening socket on 127.0.0.1 and the address it took; -1 when any step fails.
inline int loopbackListener(int backlog, sockaddr_in& address) {
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (server < 0 || ::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(server, backlog) != 0 || ::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (server >= 0) ::close(server);
    return -1;
  }
  return server;
}

/// What one timed pass through the loop moved and what the process spent on it.
struct LoopbackRun {
  double bytesPerSecond = 0;
  ProcessUsage used;
};

/// `total` bytes through the loop, timed; before them `warmUp` bytes (none
/// by default) go through the same connection untimed, so that the timed
/// bytes meet grown socket buffers and touched memory, as a connection that
/// has been carrying data does.
inline LoopbackRun rawLoopbackRun(std::size_t chunk, std::size_t total, std::size_t readChunk = 256 * 1024,
                                  std::size_t warmUp = 0) {
  using Clock = std::chrono::steady_clock;
  sockaddr_in address{};
  int server = loopbackListener(1, address);
  int client = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
  int accepted = ::accept(server, nullptr, nullptr);
  std::vector<char> data(chunk, 'x');
  std::vector<char> buffer(readChunk);
  // One pass: a writer thread sends `bytes` while this thread reads them.
  auto pass = [&](std::size_t bytes) {
    std::thread writer([client, &data, bytes] {
      for (std::size_t sent = 0; sent < bytes;) {
        auto n = ::send(client, data.data(), std::min(data.size(), bytes - sent), 0);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
      }
    });
    for (std::size_t got = 0; got < bytes;) {
      auto n = ::recv(accepted, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    writer.join();
  };
  if (warmUp > 0) pass(warmUp);
  const auto before = ProcessUsage::now();
  auto start = Clock::now();
  pass(total);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const auto used = ProcessUsage::now() - before;
  ::close(client);
  ::close(accepted);
  ::close(server);
  return {static_cast<double>(total) / seconds, used};
}

/// Bytes per second through the loop, from a fresh connection.
inline double rawLoopbackBytesPerSecond(std::size_t chunk, std::size_t total, std::size_t readChunk = 256 * 1024) {
  return rawLoopbackRun(chunk, total, readChunk).bytesPerSecond;
}

}  // namespace bench
