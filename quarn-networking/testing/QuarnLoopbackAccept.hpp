// Taking the right connection from a loopback listener in tests and
// benchmarks. A udp listener makes a connection of the first datagram from
// any address, and on a busy machine a channel of another test process that
// is still retrying can reach a port the system has just handed to this
// listener: take the connection from the peer's own port.
//
//   auto accepted = acceptFromPort(connections, localPortOf(client));
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/awaitable.hpp>

#include "platform/concurrency/AsyncStream.hpp"
#include "quarn-networking/QuarnNetworkConnection.hpp"
#include "test-support/TestSupport.hpp"

namespace quarn::testing {

/// The port `connection` sends from, once it has one (at most 10 s).
inline std::uint16_t localPortOf(const std::shared_ptr<networking::QuarnNetworkConnection>& connection) {
  for (int i = 0; i < 1'000; ++i) {
    auto ask = [connection]() -> boost::asio::awaitable<std::optional<networking::QuarnNetworkEndpoint>> {
      co_return co_await connection->localEndpoint();
    };
    if (auto local = testsupport::runAwaitable(ask()))
      if (auto hostPort = local->hostPort(); hostPort && hostPort->port != 0) return hostPort->port;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  throw std::runtime_error("the connection has no local port");
}

/// The next connection a listener accepts from `peerPort` on this host; the
/// ones from other ports are cancelled. A udp listener makes a connection of
/// the first datagram from any address, and on a busy machine a channel of
/// another test that is still retrying can reach a port the system has just
/// handed to this listener.
inline std::shared_ptr<networking::QuarnNetworkConnection> acceptFromPort(
    platform::concurrency::AsyncStream<std::shared_ptr<networking::QuarnNetworkConnection>>& connections,
    std::uint16_t peerPort) {
  using Connection = std::shared_ptr<networking::QuarnNetworkConnection>;
  for (int strays = 0; strays <= 64; ++strays) {
    auto next = [&connections]() -> boost::asio::awaitable<std::optional<Connection>> {
      co_return co_await connections.next();
    };
    auto accepted = testsupport::runAwaitable(next());
    if (!accepted || !*accepted) break;
    auto hostPort = (*accepted)->remoteEndpoint().hostPort();
    if (hostPort && hostPort->port == peerPort) return *accepted;
    testsupport::runAwaitable((*accepted)->cancel());
  }
  throw std::runtime_error("the loopback listener accepted no connection from port " + std::to_string(peerPort));
}

}  // namespace quarn::testing
