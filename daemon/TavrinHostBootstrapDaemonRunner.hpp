// The spine of the daemon: loads the configuration record, starts
// console-session monitoring through the unlock service, opens the command
// queue writer, moves the daemon state machine, and creates and starts the
// bootstrap control server whose four handlers it answers (status, unlock,
// command, peer authorisation).
//
//   auto runner = TavrinHostBootstrapDaemonRunner::create({.appGroupIdentifier = group});
//   if (co_await runner->start() == StartOutcome::disabled) exit(0);
//   co_await runner->runKeepAliveLoop();
//
// An actor: its own operations run on its strand. The status and unlock
// handlers never enter it; the command handler enters it only to queue.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "Quarn/bootstrap/QuarnBootstrapControlServer.hpp"
#include "TavrinBootstrapShared/TavrinHostBootstrapDaemonStateMachine.hpp"
#include "TavrinBootstrapShared/TavrinHostBootstrapUnlockService.hpp"
#include "bootstrap-runtime/TavrinBootstrapControlCommandQueueWriter.hpp"
#include "bootstrap-runtime/TavrinHostBootstrapConfiguration.hpp"
#include "platform/concurrency/Runtime.hpp"
#include "platform/foundation/Uuid.hpp"

namespace tavrin::daemon {

class TavrinHostBootstrapDaemonRunner : public std::enable_shared_from_this<TavrinHostBootstrapDaemonRunner> {
 public:
  using Result = quarn::QuarnBootstrapControlResult;
  using Peer = quarn::QuarnBootstrapControlPeer;
  using UnlockService = bootstrap_shared::TavrinHostBootstrapUnlockService;

  static constexpr std::chrono::seconds requestTimeout{10};
  static constexpr std::int64_t maxPendingConnections = 16;
  /// The port used when the record's lies outside 1...65535.
  static constexpr std::uint16_t fallbackControlPort = 9851;
  static constexpr const char* trustedDevicesKey = "QuarnTrustedDevices";

  struct Options {
    /// The app group whose defaults and container the daemon shares with the host application.
    std::string appGroupIdentifier{};
    /// The address the control server listens on; none means every address.
    std::optional<std::string> listenAddress{};
    /// A listening TCP socket handed over by the service manager: the
    /// control server serves it (taking it over) instead of binding the
    /// record's port, and the address setting does not apply.
    std::optional<int> listeningDescriptor{};
  };

  enum class StartOutcome {
    /// The record is missing, unreadable or disabled: the daemon should exit with status 0.
    disabled,
    /// The control server listens.
    listening,
  };

  /// A runner in state idle with a new unlock service (the daemon's environment).
  [[nodiscard]] static std::shared_ptr<TavrinHostBootstrapDaemonRunner> create(Options options);
  /// The same over a given unlock service.
  [[nodiscard]] static std::shared_ptr<TavrinHostBootstrapDaemonRunner> create(Options options,
                                                                              std::shared_ptr<UnlockService> service);

  /// Loads the record and, when it is enabled, starts monitoring, the queue
  /// writer and the control server. Throws when the state machine refuses the
  /// move to listening or the server cannot listen.
  boost::asio::awaitable<StartOutcome> start();
  /// Sleeps in one-hour steps; returns only when the calling task is cancelled.
  boost::asio::awaitable<void> runKeepAliveLoop();
  /// Ready moves the state machine to active; other states change nothing.
  boost::asio::awaitable<void> handleSessionStateChange(quarn::QuarnSessionAvailability state);
  /// Appends the command to the queue file; throws the writer's error.
  boost::asio::awaitable<void> enqueueCommand(quarn::QuarnBootstrapControlCommandPayload payload, Peer peer);

  /// The state machine's state now.
  boost::asio::awaitable<bootstrap_shared::TavrinHostBootstrapDaemonState> state();
  /// The port the control server listens on, once started.
  boost::asio::awaitable<std::optional<std::uint16_t>> controlPort();
  [[nodiscard]] const std::shared_ptr<UnlockService>& unlockService() const { return unlockService_; }
  [[nodiscard]] const Options& options() const { return options_; }

  /// The record in the group's defaults, or the built-in default record when
  /// the suite, the data or its decoding fails. Never fails.
  [[nodiscard]] static bootstrap_runtime::TavrinHostBootstrapConfiguration loadConfiguration(
      const std::string& appGroupIdentifier);
  /// The port the server listens on for a record's control port.
  [[nodiscard]] static std::uint16_t listeningPort(std::int64_t recordPort);
  /// The rate-limit bucket of a peer: the first 16 bytes of SHA-256 over the
  /// key identifier's UTF-8, one zero byte and the public key.
  [[nodiscard]] static platform::foundation::UUID clientID(const Peer& peer);
  /// Whether a device in the group's trusted list has the peer's key
  /// identifier and public key; a fresh look-up on the main executor each time.
  static boost::asio::awaitable<bool> isPeerAuthorized(Peer peer, std::string appGroupIdentifier);

  // The control server's handlers.
  static boost::asio::awaitable<Result> handleStatusRequest(std::shared_ptr<UnlockService> service, Peer peer);
  static boost::asio::awaitable<Result> handleUnlockRequest(std::shared_ptr<UnlockService> service,
                                                            quarn::QuarnBootstrapCredentials credentials, Peer peer);
  static boost::asio::awaitable<Result> handleCommandRequest(std::shared_ptr<UnlockService> service,
                                                             std::weak_ptr<TavrinHostBootstrapDaemonRunner> runner,
                                                             quarn::QuarnBootstrapControlCommandPayload payload,
                                                             Peer peer);

 private:
  TavrinHostBootstrapDaemonRunner(Options options, std::shared_ptr<UnlockService> service);
  boost::asio::awaitable<StartOutcome> startOnStrand();
  /// The control server's options: the handed-over socket, or a listener on the address setting.
  quarn::QuarnBootstrapControlServer::Options serverOptions();

  Options options_;
  platform::concurrency::Strand strand_;
  std::shared_ptr<UnlockService> unlockService_;
  // On strand_.
  bootstrap_shared::TavrinHostBootstrapDaemonStateMachine stateMachine_;
  std::shared_ptr<quarn::QuarnBootstrapControlServer> controlServer_;
  std::shared_ptr<bootstrap_runtime::TavrinBootstrapControlCommandQueueWriter> commandQueueWriter_;
  std::optional<std::uint16_t> controlPort_;
};

}  // namespace tavrin::daemon
