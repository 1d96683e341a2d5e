// What the rest of the system sees of an authenticated session: transfers,
// the connectivity layer and the node hold a session only as this contract.
// QuarnAuthenticatedSession is its one implementation.
//
//   std::shared_ptr<QuarnSessionProtocol> session = ...;
//   auto control = co_await session->openStream("quarn.transfer.control.v1");
//   auto states = co_await session->makeStateObserver();     // the current state first
//   auto incoming = session->makeIncomingStreamObserver();    // streams the peer opens from now on
//   co_await session->cancel();
//
// Every member may be called from any task; the implementation serialises
// them on its own executor, except the constant ones.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "Quarn/foundation/QuarnTransportKind.hpp"
#include "Quarn/session/QuarnAuthenticatedSessionBootstrapProgress.hpp"
#include "Quarn/session/QuarnAuthenticatedSessionState.hpp"
#include "Quarn/session/QuarnMultiplexedStream.hpp"
#include "platform/concurrency/AsyncStream.hpp"
#include "platform/concurrency/Runtime.hpp"

namespace quarn {

class QuarnSessionProtocol {
 public:
  virtual ~QuarnSessionProtocol() = default;

  /// Fixed at creation: tcp (framed connection) or udp (reliable datagram channel).
  [[nodiscard]] virtual QuarnTransportKind transportKind() const = 0;
  /// The event loop the session does its work on, fixed at creation: an
  /// actor that mostly talks to the session makes its strand here, so that
  /// the session's hand-offs to it (and its calls in) stay on one thread.
  /// A session with no loop of its own answers the next loop in turn.
  [[nodiscard]] virtual platform::concurrency::Executor homeExecutor() const {
    return platform::concurrency::nextEventLoopExecutor();
  }
  /// Absent until the handshake has finished.
  virtual boost::asio::awaitable<std::optional<QuarnAuthenticatedSessionContext>> context() = 0;
  /// The streams the peer opens after this call; no replay of earlier ones.
  [[nodiscard]] virtual platform::concurrency::AsyncStream<std::shared_ptr<QuarnMultiplexedStream>>
  makeIncomingStreamObserver() = 0;
  /// Starts with the current state and keeps the newest undelivered one.
  virtual boost::asio::awaitable<platform::concurrency::AsyncStream<QuarnAuthenticatedSessionState>>
  makeStateObserver() = 0;
  /// Starts with the current progress and keeps the newest 8 undelivered.
  virtual boost::asio::awaitable<platform::concurrency::AsyncStream<QuarnAuthenticatedSessionBootstrapProgress>>
  makeBootstrapProgressObserver() = 0;
  /// Throws QuarnError::protocolError with the session's fixed sentences.
  virtual boost::asio::awaitable<std::shared_ptr<QuarnMultiplexedStream>> openStream(
      std::optional<std::string> label) = 0;
  /// Ends the session as cancelled and closes its transport; idempotent.
  virtual boost::asio::awaitable<void> cancel() = 0;
};

}  // namespace quarn
