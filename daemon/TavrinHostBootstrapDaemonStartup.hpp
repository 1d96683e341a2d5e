// The daemon's start-up: telemetry for the app group, the diagnostics mode,
// the launch analytics event, then the runner's start and its keep-alive
// loop. run() is the whole life of the daemon's one task; the process's exit
// status is what it returns.
//
//   int status = co_await TavrinHostBootstrapDaemonStartup::run(settings);
//
// The helpers read the app-group defaults as they are at the call; the
// start-up reads them once.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "daemon/TavrinDaemonDiagnosticsMode.hpp"
#include "daemon/TavrinHostBootstrapDaemonSettings.hpp"

namespace tavrin::daemon {

struct TavrinHostBootstrapDaemonStartup {
  static constexpr const char* signalModeKey = "com.tavrin.host.diagnostics.signalMode";
  static constexpr const char* analyticsConsentKey = "com.tavrin.host.analytics.consent.v1";
  static constexpr const char* analyticsEnabledKey = "com.tavrin.host.analytics.enabled";

  /// Telemetry, diagnostics mode, launch analytics, then the runner. Returns
  /// 0 when the record is disabled, 1 when the start fails; otherwise only
  /// when the task is cancelled (0).
  static boost::asio::awaitable<int> run(TavrinHostBootstrapDaemonSettings settings);

  /// allErrors for a prerelease channel, else the stored mode. Sets the
  /// telemetry's diagnostics switch and records the configured event. On the main executor.
  static boost::asio::awaitable<TavrinDaemonDiagnosticsMode> configureDiagnosticsMode(
      const TavrinHostBootstrapDaemonSettings& settings);
  /// Records "tavrin.daemon.app.launched" when analytics are enabled. On the main executor.
  static boost::asio::awaitable<void> recordLaunchAnalytics(const TavrinHostBootstrapDaemonSettings& settings);

  /// "beta" or "nightly", without regard to case.
  [[nodiscard]] static bool isPrereleaseBuildChannel(const std::optional<std::string>& buildChannel);
  /// The group's stored signal mode, compared with case; crashesOnly when missing, unknown or unreadable.
  [[nodiscard]] static TavrinDaemonDiagnosticsMode storedDiagnosticsSignalMode(const std::string& appGroupIdentifier);
  /// Consent (a Boolean reading) and then a stored Boolean true under the enabled key.
  [[nodiscard]] static bool isAnalyticsEnabled(const std::string& appGroupIdentifier);
};

}  // namespace tavrin::daemon
