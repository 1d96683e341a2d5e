#include "daemon/TavrinHostBootstrapDaemonStartup.hpp"

#include <cstdlib>

#include "bootstrap-runtime/TavrinAppGroup.hpp"
#include "bootstrap-runtime/TavrinBootstrapDaemonTelemetry.hpp"
#include "bootstrap-runtime/TavrinLogger.hpp"
#include "daemon/TavrinDaemonServiceNotification.hpp"
#include "daemon/TavrinHostBootstrapDaemonRunner.hpp"
#include "platform/concurrency/Actor.hpp"
#include "platform/foundation/Text.hpp"

namespace tavrin::daemon {

namespace pc = platform::concurrency;
namespace pf = platform::foundation;
namespace br = tavrin::bootstrap_runtime;
using boost::asio::awaitable;
using Startup = TavrinHostBootstrapDaemonStartup;

namespace {

/// The defaults system's Boolean reading: a Boolean, a non-zero number, or a
/// text that says yes, true or a non-zero number. A missing key reads false.
bool booleanReading(const pf::DefaultsSuite& suite, const char* key) {
  auto value = suite.object(key);
  if (!value) return false;
  if (auto* b = std::get_if<bool>(&*value)) return *b;
  if (auto* i = std::get_if<std::int64_t>(&*value)) return *i != 0;
  if (auto* d = std::get_if<double>(&*value)) return *d != 0;
  if (auto* s = std::get_if<std::string>(&*value)) {
    auto text = pf::lowercased(pf::trimmingWhitespaceAndNewlines(*s));
    if (text == "yes" || text == "true" || text == "y" || text == "t") return true;
    return std::strtoll(text.c_str(), nullptr, 10) != 0;
  }
  return false;
}

/// The group's defaults, or the standard suite when the group's cannot be opened.
pf::DefaultsSuite groupOrStandardDefaults(const std::string& appGroupIdentifier) {
  if (auto suite = br::TavrinAppGroup::defaults(appGroupIdentifier)) return *suite;
  return pf::DefaultsSuite::standard();
}

}  // namespace

bool Startup::isPrereleaseBuildChannel(const std::optional<std::string>& buildChannel) {
  if (!buildChannel) return false;
  return pf::caseInsensitiveEquals(*buildChannel, "beta") || pf::caseInsensitiveEquals(*buildChannel, "nightly");
}

TavrinDaemonDiagnosticsMode Startup::storedDiagnosticsSignalMode(const std::string& appGroupIdentifier) {
  try {
    auto suite = br::TavrinAppGroup::defaults(appGroupIdentifier);
    if (!suite) return TavrinDaemonDiagnosticsMode::crashesOnly;
    if (auto text = suite->string(signalModeKey))
      return diagnosticsModeFromRawValue(*text).value_or(TavrinDaemonDiagnosticsMode::crashesOnly);
  } catch (...) {
    // An unreadable suite reads as no stored mode.
  }
  return TavrinDaemonDiagnosticsMode::crashesOnly;
}

bool Startup::isAnalyticsEnabled(const std::string& appGroupIdentifier) {
  try {
    if (!booleanReading(groupOrStandardDefaults(appGroupIdentifier), analyticsConsentKey)) return false;
    auto enabled = groupOrStandardDefaults(appGroupIdentifier).object(analyticsEnabledKey);
    if (!enabled) return false;
    auto* b = std::get_if<bool>(&*enabled);
    return b && *b;
  } catch (...) {
    return false;
  }
}

awaitable<TavrinDaemonDiagnosticsMode> Startup::configureDiagnosticsMode(const TavrinHostBootstrapDaemonSettings& settings) {
  auto body = [group = settings.appGroupIdentifier, channel = settings.buildChannel]() -> awaitable<TavrinDaemonDiagnosticsMode> {
    auto mode = isPrereleaseBuildChannel(channel) ? TavrinDaemonDiagnosticsMode::allErrors
                                                  : storedDiagnosticsSignalMode(group);
    br::TavrinBootstrapDaemonTelemetry::setDiagnosticsEnabled(mode == TavrinDaemonDiagnosticsMode::allErrors);
    br::TavrinBootstrapDaemonTelemetry::recordDiagnostic("tavrin.daemon.diagnostics.configured",
                                                         "Daemon diagnostics mode configured",
                                                         {{"mode", std::string(rawValue(mode))}});
    co_return mode;
  };
  auto mode = co_await pc::runOn(pc::mainExecutor(), std::move(body));
  co_return mode;
}

awaitable<void> Startup::recordLaunchAnalytics(const TavrinHostBootstrapDaemonSettings& settings) {
  auto body = [group = settings.appGroupIdentifier, channel = settings.buildChannel]() -> awaitable<void> {
    if (!isAnalyticsEnabled(group)) co_return;
    br::TavrinBootstrapDaemonTelemetry::recordAnalytics("tavrin.daemon.app.launched", std::nullopt,
                                                        {{"buildChannel", channel.value_or("unknown")}});
  };
  co_await pc::runOn(pc::mainExecutor(), std::move(body));
}

awaitable<int> Startup::run(TavrinHostBootstrapDaemonSettings settings) {
  br::TavrinBootstrapDaemonTelemetry::configure(settings.appGroupIdentifier);
  (void)co_await configureDiagnosticsMode(settings);
  co_await recordLaunchAnalytics(settings);

  auto runner = TavrinHostBootstrapDaemonRunner::create({.appGroupIdentifier = settings.appGroupIdentifier,
                                                         .listenAddress = settings.listenAddress,
                                                         .listeningDescriptor = settings.activatedListener});
  try {
    if (co_await runner->start() == TavrinHostBootstrapDaemonRunner::StartOutcome::disabled) {
      // Ready and done: a service manager that waits for readiness sees a clean end, not a failed start.
      notifyServiceManager(disabledNotification());
      co_return 0;
    }
  } catch (const std::exception& error) {
    br::TavrinLogger::error(br::TavrinLogCategory::bootstrapHandoff, error, "Bootstrap daemon failed to start");
    co_return 1;
  }
  auto port = co_await runner->controlPort();
  notifyServiceManager(readyNotification(port.value_or(0)));
  co_await runner->runKeepAliveLoop();
  co_return 0;
}

}  // namespace tavrin::daemon
