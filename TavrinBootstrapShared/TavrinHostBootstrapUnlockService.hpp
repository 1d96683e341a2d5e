// The daemon's single entry to the console session. It owns the session
// monitor and the unlock manager (which share one stored state), starts and
// stops monitoring, answers state probes with a fresh detection, and turns a
// credential submission into an unlock attempt result. It answers the
// trivial cases itself: an empty password, and a session already ready.
//
//   auto service = TavrinHostBootstrapUnlockService::create();   // the daemon's environment
//   co_await service->startMonitoring([](QuarnSessionAvailability state) { ... });
//   auto state = co_await service->currentState();
//   auto result = co_await service->attemptUnlock(std::nullopt, password, clientID);
//
// An actor that never throws: every failure is a result with success false.
// While an attempt is in progress the service serves other calls.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "TavrinBootstrapShared/SessionStateMonitor.hpp"
#include "TavrinBootstrapShared/TavrinHostBootstrapUnlockAttemptResult.hpp"
#include "TavrinBootstrapShared/UnlockEnvironment.hpp"
#include "TavrinBootstrapShared/UnlockManager.hpp"
#include "platform/concurrency/Runtime.hpp"
#include "platform/foundation/Uuid.hpp"

namespace tavrin::bootstrap_shared {

class TavrinHostBootstrapUnlockService : public std::enable_shared_from_this<TavrinHostBootstrapUnlockService> {
 public:
  /// The rate-limit bucket of attempts that carry no client identifier of their own.
  [[nodiscard]] static const platform::foundation::UUID& daemonClientID();

  /// A service with the daemon's environment.
  [[nodiscard]] static std::shared_ptr<TavrinHostBootstrapUnlockService> create();
  [[nodiscard]] static std::shared_ptr<TavrinHostBootstrapUnlockService> create(UnlockEnvironment environment);
  TavrinHostBootstrapUnlockService(const TavrinHostBootstrapUnlockService&) = delete;
  TavrinHostBootstrapUnlockService& operator=(const TavrinHostBootstrapUnlockService&) = delete;

  /// Starts the monitor with the callback (called on the monitor's strand)
  /// unless monitoring has already started; a later callback is then ignored.
  boost::asio::awaitable<void> startMonitoring(SessionStateMonitor::StateChangeHandler onStateChange);
  /// Stops the monitor if started; a later start takes the callback then given.
  boost::asio::awaitable<void> stopMonitoring();
  /// Detects the state now and stores it in the monitor, without its callback.
  boost::asio::awaitable<quarn::QuarnSessionAvailability> currentState();
  /// An attempt in the daemon's own rate-limit bucket.
  boost::asio::awaitable<TavrinHostBootstrapUnlockAttemptResult> attemptUnlock(std::optional<std::string> username,
                                                                               std::string password);
  /// An attempt in the client's rate-limit bucket. The password is trimmed of
  /// line breaks at both ends (spaces and tabs stay).
  boost::asio::awaitable<TavrinHostBootstrapUnlockAttemptResult> attemptUnlock(std::optional<std::string> username,
                                                                               std::string password,
                                                                               platform::foundation::UUID clientID);

  [[nodiscard]] const std::shared_ptr<SessionStateMonitor>& sessionMonitor() const { return sessionMonitor_; }
  [[nodiscard]] const std::shared_ptr<UnlockManager>& unlockManager() const { return unlockManager_; }

  /// The password with line breaks removed from both ends.
  [[nodiscard]] static std::string trimmingLineBreaks(std::string_view password);

 private:
  explicit TavrinHostBootstrapUnlockService(UnlockEnvironment environment);

  std::shared_ptr<SessionStateMonitor> sessionMonitor_;
  std::shared_ptr<UnlockManager> unlockManager_;
  // The actor's strand, held as an executor: operations refer to it while they run.
  platform::concurrency::Executor strand_;
  bool hasStartedMonitoring_ = false;
};

}  // namespace tavrin::bootstrap_shared
