// Connections and a listener that live in memory, behind the same contract
// as TCP (platform/network/StreamConnection.hpp), for tests that must make
// the network misbehave in ways a real socket cannot be made to: a receive
// that yields nothing without the end of the stream, a receive error, a
// start that fails or that the test holds back.
//
//   auto [client, server] = testsupport::InMemoryConnection::makePair();
//   server->scriptReceive({.error = NetworkError::fromErrno(ECONNRESET)});
//
//   auto listener = testsupport::InMemoryListener::create();
//   listener->holdStart();                       // start() waits until releaseStart()
//   auto client = listener->connect();           // the server's end arrives through accept()
//
// Bytes sent on one end arrive on the other in order; the end of a send with
// isComplete, or a cancel, is the end of the other's stream. Thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/concurrency/OneShot.hpp"
#include "platform/network/StreamConnection.hpp"

namespace testsupport {

/// One scripted outcome of a receive, handed out before any bytes that wait.
struct ScriptedReceive {
  platform::foundation::Bytes data{};
  bool isComplete = false;
  std::optional<platform::network::NetworkError> error{};
};

class InMemoryConnection final : public platform::network::StreamConnection,
                                 public std::enable_shared_from_this<InMemoryConnection> {
 public:
  /// Two connected ends, not started.
  static std::pair<std::shared_ptr<InMemoryConnection>, std::shared_ptr<InMemoryConnection>> makePair(
      std::string firstDescription = "memory:1", std::string secondDescription = "memory:2");

  [[nodiscard]] const platform::concurrency::Strand& strand() const override { return strand_; }
  void setStateUpdateHandler(StateHandler handler) override;
  boost::asio::awaitable<void> start() override;
  boost::asio::awaitable<platform::network::ReceivedBytes> receive(std::size_t minimum, std::size_t maximum) override;
  boost::asio::awaitable<void> send(platform::foundation::Bytes content, bool isComplete = false) override;
  void sendQueued(platform::foundation::Bytes content, SendCompletion completion, bool isComplete = false) override;
  void cancel() override;
  [[nodiscard]] platform::network::ConnectionState::Kind state() const override;
  [[nodiscard]] std::string remoteEndpointDescription() const override;

  /// The next receives hand these out first, in order.
  void scriptReceive(ScriptedReceive outcome);
  /// start() waits until releaseStart(), or fails with `error`.
  void holdStart();
  void releaseStart();
  void failStart(platform::network::NetworkError error);
  /// Sends fail with `error` from now on.
  void failSends(platform::network::NetworkError error);
  /// Everything sent on this end so far.
  [[nodiscard]] platform::foundation::Bytes sentBytes() const;
  [[nodiscard]] bool isCancelled() const;

  explicit InMemoryConnection(std::string description);

 private:
  struct Event {
    platform::foundation::Bytes data;
    bool isComplete = false;
    std::optional<platform::network::NetworkError> error;
    bool scripted = false;
  };
  void deliver(Event event);  // from the peer
  void setState(platform::network::ConnectionState state);
  void wake();

  platform::concurrency::Strand strand_;
  std::string description_;
  std::weak_ptr<InMemoryConnection> peer_;

  mutable std::mutex lock_;
  platform::network::ConnectionState::Kind kind_ = platform::network::ConnectionState::Kind::setup;
  StateHandler stateHandler_;
  std::deque<Event> inbox_;
  std::deque<Event> scripted_;
  std::optional<platform::concurrency::OneShot<void>> wakeReceiver_;
  bool holdStart_ = false;
  std::optional<platform::concurrency::OneShot<void>> startGate_;
  std::optional<platform::network::NetworkError> startFailure_;
  std::optional<platform::network::NetworkError> sendFailure_;
  platform::foundation::Bytes sent_;
  platform::foundation::Bytes receiveBuffer_;
};

class InMemoryListener final : public platform::network::StreamListener,
                               public std::enable_shared_from_this<InMemoryListener> {
 public:
  [[nodiscard]] static std::shared_ptr<InMemoryListener> create(std::uint16_t port = 4242);

  boost::asio::awaitable<std::uint16_t> start() override;
  boost::asio::awaitable<std::shared_ptr<platform::network::StreamConnection>> accept() override;
  void cancel() override;
  [[nodiscard]] std::optional<std::uint16_t> port() const override;

  /// start() waits until releaseStart() (or cancel()).
  void holdStart();
  void releaseStart();
  /// Whether start() is waiting now.
  [[nodiscard]] bool isStarting() const;
  /// A new pair: the server's end waits for accept(), the client's end is returned.
  std::shared_ptr<InMemoryConnection> connect();
  /// Hands `serverEnd` to accept() as it is (scripted beforehand by the test).
  void deliver(std::shared_ptr<InMemoryConnection> serverEnd);
  [[nodiscard]] bool isCancelled() const;

  explicit InMemoryListener(std::uint16_t port);

 private:
  void wake();

  const std::uint16_t port_;
  mutable std::mutex lock_;
  bool started_ = false;
  bool starting_ = false;
  bool cancelled_ = false;
  bool holdStart_ = false;
  std::optional<platform::concurrency::OneShot<void>> startGate_;
  std::deque<std::shared_ptr<InMemoryConnection>> waiting_;
  std::optional<platform::concurrency::OneShot<void>> wakeAcceptor_;
  std::uint64_t nextClient_ = 1;
};

}  // namespace testsupport
