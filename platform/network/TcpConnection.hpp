// A TCP connection shaped like the system's network-framework connection:
// create it (to a host and port, or from a listener), install a state
// handler, start it, then receive and send with completions. Completions and
// state changes run on the connection's own strand, never inline in the
// call. Sends queue and go out whole, in order (one write queue per
// connection), so frames from several senders never interleave.
//
//   auto c = TcpConnection::create(executor, "127.0.0.1", 38551);
//   c->setStateUpdateHandler([c](const ConnectionState& s) { if (s.kind == ConnectionState::Kind::ready) ... });
//   c->start();
//   c->send(line, [](std::optional<NetworkError> e) { ... });
//   c->receive(1, 4096, [](Bytes data, bool isComplete, std::optional<NetworkError> e) { ... });
//   c->cancel();   // from any thread; pending completions get ECANCELED
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "platform/concurrency/Runtime.hpp"
#include "platform/foundation/Bytes.hpp"
#include "platform/network/ConnectionState.hpp"
#include "platform/network/NetworkError.hpp"

namespace platform::network {

struct TcpConnectionParameters {
  /// Whether a failed connect waits and retries (as the system's framework
  /// does) instead of failing at once.
  bool waitOnConnectFailure = true;
  /// The pause before each retry while waiting.
  std::chrono::milliseconds waitingRetryInterval{1000};
  /// Retries before the connection gives up and fails.
  int maximumWaitingRetries = 30;
  /// TCP_NODELAY on the socket.
  bool noDelay = true;
};

class TcpConnection : public std::enable_shared_from_this<TcpConnection> {
 public:
  using StateHandler = std::function<void(const ConnectionState&)>;
  /// data (possibly empty), whether the peer finished sending, and the error if the receive failed.
  using ReceiveCompletion = std::function<void(platform::foundation::Bytes, bool, std::optional<NetworkError>)>;
  using SendCompletion = std::function<void(std::optional<NetworkError>)>;

  /// A largest single receive buffer; longer maximum lengths deliver in pieces of at most this size.
  static constexpr std::size_t maximumReceiveChunk = 1 << 20;

  /// An outgoing connection; nothing happens until start().
  [[nodiscard]] static std::shared_ptr<TcpConnection> create(const platform::concurrency::Executor& executor,
                                                             std::string host, std::uint16_t port,
                                                             TcpConnectionParameters parameters = {});
  /// An accepted connection around a connected socket; start() makes it ready.
  [[nodiscard]] static std::shared_ptr<TcpConnection> adopt(boost::asio::ip::tcp::socket socket);

  ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;

  /// Replaces the state handler; set it before start() to see every state.
  void setStateUpdateHandler(StateHandler handler);
  /// Starts connecting (or, for an accepted connection, becomes ready). Once only.
  void start();
  /// Completes with at least `minimumIncompleteLength` (>= 1) and at most
  /// `maximumLength` bytes, or fewer when the peer finished sending. Receives
  /// queue and complete in order; a receive issued before ready waits for it.
  void receive(std::size_t minimumIncompleteLength, std::size_t maximumLength, ReceiveCompletion completion);
  /// Queues the whole content; the completion runs when it is written.
  /// `isComplete` closes the sending side after it.
  void send(platform::foundation::Bytes content, SendCompletion completion, bool isComplete = false);
  /// Closes the socket; the state becomes cancelled and pending operations
  /// complete with ECANCELED. Callable from any thread, any number of times.
  void cancel();

  /// The current state (thread-safe).
  [[nodiscard]] ConnectionState::Kind state() const;
  /// The remote endpoint, "127.0.0.1:5000" or "[::1]:5000"; before the
  /// connection is up, the target "host:port" (thread-safe).
  [[nodiscard]] std::string remoteEndpointDescription() const;

 private:
  struct PendingReceive {
    std::size_t minimum;
    std::size_t maximum;
    ReceiveCompletion completion;
    platform::foundation::Bytes data;
  };
  struct PendingSend {
    platform::foundation::Bytes content;
    SendCompletion completion;
    bool isComplete;
  };

  TcpConnection(boost::asio::ip::tcp::socket socket, std::string host, std::uint16_t port,
                TcpConnectionParameters parameters, bool accepted);

  void setState(ConnectionState state);
  void connect();
  void connectFailed(const boost::system::error_code& error);
  void becomeReady();
  void pumpReceives();
  void pumpSends();
  void finish(const ConnectionState& state, const NetworkError& error);
  [[nodiscard]] bool isFinal() const;

  boost::asio::strand<platform::concurrency::Executor> strand_;
  boost::asio::ip::tcp::socket socket_;
  boost::asio::ip::tcp::resolver resolver_;
  boost::asio::steady_timer retryTimer_;
  std::string host_;
  std::uint16_t port_;
  TcpConnectionParameters parameters_;
  bool accepted_;

  // On the strand only.
  StateHandler stateHandler_;
  bool started_ = false;
  int retries_ = 0;
  bool receiving_ = false;
  bool sending_ = false;
  bool peerFinished_ = false;
  std::deque<PendingReceive> receives_;
  std::deque<PendingSend> sends_;

  mutable std::mutex lock_;  // guards the two fields below
  ConnectionState::Kind state_ = ConnectionState::Kind::setup;
  std::string remoteDescription_;
};

}  // namespace platform::network
