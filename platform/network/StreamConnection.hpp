// The contract of a byte-stream connection and of the listener that hands
// them out, shaped like the system's network framework: states from setup
// to ready, then failed or cancelled; an awaited start; bounded receives
// with a complete flag; whole sends through one write queue; cancel from
// any thread. TcpConnection and TcpListener are the real ones; tests use an
// in-memory pair behind the same contract.
//
//   co_await connection->start();                          // ready, or throws
//   auto chunk = co_await connection->receive(1, 4096);    // a view, valid until the next receive
//   co_await connection->send(reply);                      // written whole, in order
//   connection->cancel();
//
// Every operation is awaitable from any executor. A coroutine that runs on
// the connection's strand() (spawn it there) calls them without any hop.
//
// Cancellation is cooperative: cancelling the task that awaits an operation
// ends that wait with CancellationError. A receive stops reading (nothing is
// lost; the bytes stay for the next receive), a send's bytes still go out
// whole, a start goes on for its other waiters. Cancelling the connection
// ends every operation with the ECANCELED network error, and every operation
// started after cancel() returned fails so at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "platform/concurrency/Runtime.hpp"
#include "platform/foundation/Bytes.hpp"
#include "platform/network/ConnectionState.hpp"
#include "platform/network/NetworkError.hpp"

namespace platform::network {

/// What one receive delivered. `data` views the connection's own receive
/// buffer and stays valid until the next receive on the same connection.
struct ReceivedBytes {
  platform::foundation::ByteView data{};
  /// The peer finished sending: no byte follows `data`.
  bool isComplete = false;
};

class StreamConnection {
 public:
  using StateHandler = std::function<void(const ConnectionState&)>;
  using SendCompletion = std::function<void(std::optional<NetworkError>)>;

  virtual ~StreamConnection() = default;

  /// The serial executor the connection's work runs on.
  [[nodiscard]] virtual const platform::concurrency::Strand& strand() const = 0;
  /// Called on the strand with every state change; set it before start().
  virtual void setStateUpdateHandler(StateHandler handler) = 0;
  /// Returns once the connection is ready (at once when it already is).
  /// Throws the failure's NetworkError, ECANCELED once cancelled. Any number
  /// of callers wait for the one start.
  virtual boost::asio::awaitable<void> start() = 0;
  /// At least `minimum` (raised to 1) and at most `maximum` (at least
  /// `minimum`) bytes, or fewer when the peer finished first; an empty view
  /// with isComplete when nothing more comes. One receive at a time; a
  /// receive before ready waits for it. Throws NetworkError.
  virtual boost::asio::awaitable<ReceivedBytes> receive(std::size_t minimum, std::size_t maximum) = 0;
  /// Queues the bytes whole and returns once they are written; `isComplete`
  /// closes the sending side after them. Throws NetworkError.
  virtual boost::asio::awaitable<void> send(platform::foundation::Bytes content, bool isComplete = false) = 0;
  /// The same without waiting, from any thread; `completion` (may be empty)
  /// runs once on the strand.
  virtual void sendQueued(platform::foundation::Bytes content, SendCompletion completion, bool isComplete = false) = 0;
  /// Closes the connection: state cancelled, every operation ends with
  /// ECANCELED. Any thread, any number of times.
  virtual void cancel() = 0;

  [[nodiscard]] virtual ConnectionState::Kind state() const = 0;
  /// "127.0.0.1:5000", "[::1]:5000"; before the connection is up, the target "host:port".
  [[nodiscard]] virtual std::string remoteEndpointDescription() const = 0;
};

class StreamListener {
 public:
  virtual ~StreamListener() = default;

  /// Binds and listens; returns the bound port. Throws NetworkError, ECANCELED when cancel() came first. Once.
  virtual boost::asio::awaitable<std::uint16_t> start() = 0;
  /// The next accepted connection, not started. Throws ECANCELED once the
  /// listener is cancelled; a cancelled waiter gets CancellationError and
  /// the listener goes on.
  virtual boost::asio::awaitable<std::shared_ptr<StreamConnection>> accept() = 0;
  /// Stops accepting and closes the socket; connections handed out stay. Any thread.
  virtual void cancel() = 0;
  /// The bound port once started.
  [[nodiscard]] virtual std::optional<std::uint16_t> port() const = 0;
};

}  // namespace platform::network
