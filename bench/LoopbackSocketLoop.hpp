// The raw baselines of the TCP benchmarks, on plain blocking sockets on
// 127.0.0.1: a listener on a port of the system's choice, and a loop of one
// thread writing `total` bytes in writes of `chunk` bytes (TCP_NODELAY)
// while the calling thread reads them in reads of `readChunk`.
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

/// Bytes per second through the loop.
inline double rawLoopbackBytesPerSecond(std::size_t chunk, std::size_t total, std::size_t readChunk = 256 * 1024) {
  using Clock = std::chrono::steady_clock;
  sockaddr_in address{};
  int server = loopbackListener(1, address);
  int client = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
  int accepted = ::accept(server, nullptr, nullptr);
  auto start = Clock::now();
  std::thread writer([client, chunk, total] {
    std::vector<char> data(chunk, 'x');
    for (std::size_t sent = 0; sent < total;) {
      auto n = ::send(client, data.data(), std::min(data.size(), total - sent), 0);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  });
  std::vector<char> buffer(readChunk);
  for (std::size_t got = 0; got < total;) {
    auto n = ::recv(accepted, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  writer.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ::close(client);
  ::close(accepted);
  ::close(server);
  return static_cast<double>(total) / seconds;
}

}  // namespace bench
