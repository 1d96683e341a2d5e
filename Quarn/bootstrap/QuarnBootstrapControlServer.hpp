// The TCP server of the bootstrap control protocol. It serves each accepted
// connection once: one request line in, checks (key identifier, replay,
// signature, peer, replay commit), the sealed payload opened, one handler
// asked, one reply line out, connection closed.
//
// Every connection is bounded three ways: a cap on connections in progress
// (checked on arrival), a deadline for the whole exchange and an
// outstanding-operation limiter around its handling. A connection refused by
// any of the three is closed without a reply; every other failure gets a
// failure reply whose message is the error's description. A connection gives
// its places under the cap and in the limiter back as soon as its reply is
// ready to go out, so a client that reconnects the moment it has read its
// reply always finds room.
//
//   auto server = QuarnBootstrapControlServer::create(secret, onStatus, onUnlock, onCommand,
//                                                     10s, 16, isPeerAuthorized);
//   std::uint16_t port = co_await server->start(38551);
//
// An actor: start and stop run on its strand. Each connection is served by
// one coroutine on the connection's own strand, from admission to close,
// started on another pool thread than the accept loop's; its deadline is an
// alarm that cancels that coroutine, not a second task. The coroutine calls
// the connection from the connection's strand, so a request whose bytes are
// already there is served in one go on that thread, with no further hop.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "Quarn/bootstrap/QuarnBootstrapControlRecords.hpp"
#include "Quarn/bootstrap/QuarnBootstrapControlResult.hpp"
#include "Quarn/foundation/QuarnOutstandingOperationLimiter.hpp"
#include "Quarn/security/QuarnReplayProtector.hpp"
#include "platform/concurrency/Clocks.hpp"
#include "platform/concurrency/Runtime.hpp"
#include "platform/network/StreamConnection.hpp"

namespace quarn {

/// The requesting device as the daemon's handlers see it.
struct QuarnBootstrapControlPeer {
  std::string keyID;
  platform::foundation::Bytes publicKey;
  /// The connection's remote endpoint, "127.0.0.1:50123".
  std::string endpoint;

  friend bool operator==(const QuarnBootstrapControlPeer&, const QuarnBootstrapControlPeer&) = default;
};

struct QuarnBootstrapControlServerOptions {
  /// An address literal to listen on ("127.0.0.1"); none means every address, dual-stack.
  std::optional<std::string> bindAddress;
  /// Makes the listener for start(port); a TCP listener on `bindAddress`
  /// when empty. The daemon hands over a socket-activated listener here,
  /// tests an in-memory one.
  std::function<std::shared_ptr<platform::network::StreamListener>(std::uint16_t port)> makeListener{};
  /// The clock a connection's request deadline runs on; the continuous clock when empty.
  std::shared_ptr<platform::concurrency::SleepClock> clock{};
};

class QuarnBootstrapControlServer : public std::enable_shared_from_this<QuarnBootstrapControlServer> {
 public:
  using StatusHandler = std::function<boost::asio::awaitable<QuarnBootstrapControlResult>(QuarnBootstrapControlPeer)>;
  using UnlockHandler = std::function<boost::asio::awaitable<QuarnBootstrapControlResult>(QuarnBootstrapCredentials,
                                                                                          QuarnBootstrapControlPeer)>;
  using CommandHandler = std::function<boost::asio::awaitable<QuarnBootstrapControlResult>(
      QuarnBootstrapControlCommandPayload, QuarnBootstrapControlPeer)>;
  /// Must not throw; a thrown error counts as "not authorised".
  using PeerAuthorizer = std::function<boost::asio::awaitable<bool>(QuarnBootstrapControlPeer)>;

  static constexpr std::size_t maxRequestBytes = 65'536;
  static constexpr std::size_t maxReceiveBytes = 4'096;

  using Options = QuarnBootstrapControlServerOptions;

  /// A timeout below 1 ms becomes 1 ms and a limit below 1 becomes 1. An
  /// absent command handler means commands are not supported.
  [[nodiscard]] static std::shared_ptr<QuarnBootstrapControlServer> create(
      std::string controlAuthSecret, StatusHandler onStatus, UnlockHandler onUnlock,
      std::optional<CommandHandler> onCommand, std::chrono::nanoseconds requestTimeout,
      std::int64_t maxPendingConnections, PeerAuthorizer isPeerAuthorized, Options options = {});

  /// Listens on `port` (0: any free port) and returns the bound port once the
  /// listener is ready. A listener already running is cancelled first.
  /// Throws the network error, or QuarnError.protocolError "Bootstrap control
  /// server cancelled." when stop() comes first.
  boost::asio::awaitable<std::uint16_t> start(std::uint16_t port);
  /// Cancels the listener, if any. Connections in progress finish on their own.
  boost::asio::awaitable<void> stop();

  [[nodiscard]] std::chrono::nanoseconds requestTimeout() const { return requestTimeout_; }
  [[nodiscard]] std::int64_t maxPendingConnections() const { return maxPendingConnections_; }

  /// The request identifier of a raw line, when it holds one; never throws.
  [[nodiscard]] static std::optional<platform::foundation::UUID> requestID(platform::foundation::ByteView rawRequest);

 private:
  QuarnBootstrapControlServer(std::string controlAuthSecret, StatusHandler onStatus, UnlockHandler onUnlock,
                              std::optional<CommandHandler> onCommand, std::chrono::nanoseconds requestTimeout,
                              std::int64_t maxPendingConnections, PeerAuthorizer isPeerAuthorized, Options options);

  using Connection = std::shared_ptr<platform::network::StreamConnection>;
  class AdmissionSlot;
  class ConnectionRun;
  /// A reply line ready to go out; `isSuccess` when it carries the handler's result.
  struct Reply {
    platform::foundation::Bytes line;
    bool isSuccess = false;
    std::optional<platform::foundation::UUID> requestID;
  };

  boost::asio::awaitable<std::uint16_t> startOnStrand(std::uint16_t port);
  boost::asio::awaitable<void> stopOnStrand();
  void cancelListeners();
  static boost::asio::awaitable<void> acceptLoop(std::weak_ptr<QuarnBootstrapControlServer> weak,
                                                 std::shared_ptr<platform::network::StreamListener> listener);
  static void spawnConnection(std::shared_ptr<QuarnBootstrapControlServer> self, Connection connection);
  boost::asio::awaitable<void> acceptConnection(Connection connection, std::shared_ptr<ConnectionRun> run);
  boost::asio::awaitable<void> serveConnection(Connection connection, std::shared_ptr<AdmissionSlot> slot);
  boost::asio::awaitable<Reply> handleConnection(Connection connection);
  boost::asio::awaitable<QuarnBootstrapControlResult> handleRequest(const QuarnBootstrapControlRequest& request,
                                                                    const QuarnBootstrapControlPeer& peer);
  boost::asio::awaitable<QuarnBootstrapControlPeer> authenticate(const QuarnBootstrapControlRequest& request,
                                                                 std::string endpoint);
  [[nodiscard]] bool admit();
  void release();

  platform::concurrency::Strand strand_;
  std::string controlAuthSecret_;
  StatusHandler statusHandler_;
  UnlockHandler unlockHandler_;
  std::optional<CommandHandler> commandHandler_;
  PeerAuthorizer peerAuthorizer_;
  std::chrono::nanoseconds requestTimeout_;
  std::int64_t maxPendingConnections_;
  Options options_;
  std::shared_ptr<QuarnOutstandingOperationLimiter> outstandingOperationLimiter_;
  QuarnReplayProtector replayProtector_;

  /// No listener factory was given: the server listens with one TCP
  /// listener per event loop on one port (SO_REUSEPORT), and each loop
  /// serves the connections its listener accepts.
  bool listensPerLoop_ = false;
  // On the strand only.
  std::shared_ptr<platform::network::StreamListener> listener_;
  /// The listeners of the other loops, when listening per loop.
  std::vector<std::shared_ptr<platform::network::StreamListener>> loopListeners_;
  /// Admitted connections that have not yet given their place back; the
  /// test and the increment are one atomic step.
  std::atomic<std::int64_t> pendingConnectionCount_{0};
};

}  // namespace quarn
