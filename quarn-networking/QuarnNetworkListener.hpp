// A listening socket that hands out incoming connections: the contract that
// every network backend's listeners fulfil.
//
//   auto listener = backend->makeListener(QuarnTransportKind::tcp, configuration);
//   auto port = co_await listener->start(0);             // the port actually bound
//   auto incoming = co_await listener->makeConnectionStream();
//   while (auto connection = co_await incoming.next()) { co_await (*connection)->start(); ... }
//   co_await listener->cancel();                         // ends the stream
//
// start(port) binds and returns the bound port (0 lets the system choose);
// each accepted connection is yielded once and is started by its receiver
// like an outgoing one; cancel() stops accepting and ends the stream.
// Failures are thrown QuarnNetworkErrors.
#pragma once

#include <cstdint>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "platform/concurrency/AsyncStream.hpp"
#include "quarn-networking/QuarnNetworkConnection.hpp"
#include "quarn-networking/QuarnTransportKind.hpp"

namespace quarn::networking {

class QuarnNetworkListener {
 public:
  virtual ~QuarnNetworkListener() = default;

  /// Answered without suspending.
  [[nodiscard]] virtual QuarnTransportKind transportKind() const = 0;
  [[nodiscard]] virtual boost::asio::awaitable<std::uint16_t> start(std::uint16_t port) = 0;
  [[nodiscard]] virtual boost::asio::awaitable<
      platform::concurrency::AsyncStream<std::shared_ptr<QuarnNetworkConnection>>>
  makeConnectionStream() = 0;
  virtual boost::asio::awaitable<void> cancel() = 0;
};

}  // namespace quarn::networking
