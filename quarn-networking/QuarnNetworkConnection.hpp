// One connection to a peer over TCP, UDP or QUIC: the contract that every
// network backend's connections fulfil and that the framed connection, the
// reliable datagram channel and the sessions use.
//
//   auto connection = backend->makeConnection(endpoint, QuarnTransportKind::tcp, configuration);
//   auto events = co_await connection->makeEventStream();   // optional
//   co_await connection->start();                          // ready to carry data
//   co_await connection->send(bytes);
//   auto chunk = co_await connection->receive(4096);       // none or empty: peer closed
//   co_await connection->cancel();
//
// What every conformer promises:
// - nothing touches the network before start(); start() returns when the
//   connection is ready and throws a QuarnNetworkError when it fails or is
//   cancelled first;
// - send() sends the bytes; on a datagram connection one call is one datagram;
//   sendWithHeader(header, data) sends header and data as one send() of the
//   two joined would (by default it joins them; a stream conformer may write
//   them from their own buffers);
// - receive(maximumBytes) waits for data and returns at most maximumBytes
//   bytes (one datagram on a datagram connection); no value or an empty
//   result means that the peer closed the stream; a limit below 1 throws
//   QuarnNetworkError invalidConfiguration; one receive may wait at a time;
// - makeEventStream() gives a new stream on every call that keeps the 16
//   newest undelivered events; it first receives the current path when one is
//   known, then, if the connection already failed or was cancelled, that final
//   event, and ends; otherwise path changes as they happen, ending after the
//   final event;
// - cancel() may be called at any time, a second call does nothing; it
//   releases the transport, makes a waiting start() and receive throw
//   QuarnNetworkError cancelled, and sends cancelled to every event stream;
// - every failure is a thrown QuarnNetworkError.
// All asynchronous members may be called from any task; conformers serialise
// them (on their own strand).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "platform/concurrency/AsyncStream.hpp"
#include "platform/concurrency/Runtime.hpp"
#include "platform/foundation/Bytes.hpp"
#include "quarn-networking/QuarnNetworkConnectionEvent.hpp"
#include "quarn-networking/QuarnNetworkEndpoint.hpp"
#include "quarn-networking/QuarnNetworkPath.hpp"
#include "quarn-networking/QuarnTransportKind.hpp"

namespace quarn::networking {

class QuarnNetworkConnection {
 public:
  /// How many undelivered events an event stream keeps (the newest ones).
  static constexpr std::size_t eventStreamBufferLimit = 16;

  virtual ~QuarnNetworkConnection() = default;

  /// Answered without suspending.
  [[nodiscard]] virtual QuarnTransportKind transportKind() const = 0;
  /// Answered without suspending.
  [[nodiscard]] virtual QuarnNetworkEndpoint remoteEndpoint() const = 0;
  [[nodiscard]] virtual boost::asio::awaitable<std::optional<QuarnNetworkEndpoint>> localEndpoint() = 0;
  /// The current path; a conformer that keeps no path answers none.
  [[nodiscard]] virtual boost::asio::awaitable<std::optional<QuarnNetworkPath>> currentPath() {
    co_return std::nullopt;
  }
  virtual boost::asio::awaitable<void> start() = 0;
  virtual boost::asio::awaitable<void> send(platform::foundation::Bytes data) = 0;
  /// send() of `header` followed by `data`, as one send: nothing of another
  /// send comes between them. By default the two are joined and sent.
  virtual boost::asio::awaitable<void> sendWithHeader(platform::foundation::Bytes header,
                                                      platform::foundation::Bytes data);
  [[nodiscard]] virtual boost::asio::awaitable<std::optional<platform::foundation::Bytes>> receive(
      std::int64_t maximumBytes) = 0;
  [[nodiscard]] virtual boost::asio::awaitable<platform::concurrency::AsyncStream<QuarnNetworkConnectionEvent>>
  makeEventStream() = 0;
  virtual boost::asio::awaitable<void> cancel() = 0;
  /// The executor of the event loop the connection's socket lives on:
  /// an actor that works with the connection (a strand over this) takes its
  /// completions without a thread hand-off. Answered without suspending; a
  /// conformer with no fixed loop answers the calling loop (else the next).
  [[nodiscard]] virtual platform::concurrency::Executor homeExecutor() const {
    return platform::concurrency::poolExecutor();
  }
};

}  // namespace quarn::networking
