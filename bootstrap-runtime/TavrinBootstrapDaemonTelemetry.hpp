// The daemon's telemetry: analytics and diagnostic events, written as lines
// of the telemetry queue file by one process-wide coordinator.
//
// The facade's functions return at once; each starts a task that does its
// work on the coordinator, so calls made in a row may arrive in any order.
// Before configure() has taken effect every event is dropped, and before
// setDiagnosticsEnabled(true) has taken effect every diagnostic event is.
//
//   TavrinBootstrapDaemonTelemetry::configure("group.com.tavrin.shared");
//   TavrinBootstrapDaemonTelemetry::setDiagnosticsEnabled(true);
//   TavrinBootstrapDaemonTelemetry::recordAnalytics("tavrin.daemon.app.launched", std::nullopt,
//                                                   {{"buildChannel", "beta"}});
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "bootstrap-runtime/TavrinBootstrapTelemetryQueueWriter.hpp"
#include "platform/concurrency/Runtime.hpp"

namespace tavrin::bootstrap_runtime {

using TelemetryMetadata = std::map<std::string, std::string>;

/// The actor that holds the writer and the diagnostics switch and checks both
/// for every event. Its operations never throw.
class TavrinBootstrapDaemonTelemetryCoordinator
    : public std::enable_shared_from_this<TavrinBootstrapDaemonTelemetryCoordinator> {
 public:
  /// The process-wide coordinator, made on first use.
  [[nodiscard]] static const std::shared_ptr<TavrinBootstrapDaemonTelemetryCoordinator>& shared();
  /// A coordinator of its own (tests).
  [[nodiscard]] static std::shared_ptr<TavrinBootstrapDaemonTelemetryCoordinator> create();

  /// A new writer for the group, replacing any earlier one.
  boost::asio::awaitable<void> configure(std::string appGroupIdentifier);
  boost::asio::awaitable<void> setDiagnosticsEnabled(bool enabled);
  /// Appended whenever a writer exists.
  boost::asio::awaitable<void> recordAnalytics(std::string eventName, std::optional<std::string> message,
                                               TelemetryMetadata metadata);
  /// Appended when a writer exists and diagnostics are enabled.
  boost::asio::awaitable<void> recordDiagnostic(std::string eventName, std::string message, TelemetryMetadata metadata);

  boost::asio::awaitable<bool> diagnosticsEnabled();
  boost::asio::awaitable<std::shared_ptr<TavrinBootstrapTelemetryQueueWriter>> writer();

 private:
  TavrinBootstrapDaemonTelemetryCoordinator();
  boost::asio::awaitable<void> append(quarn::QuarnBootstrapTelemetryEventKind kind, std::string eventName,
                                      std::optional<std::string> message, TelemetryMetadata metadata);

  platform::concurrency::Strand strand_;
  // On strand_.
  std::shared_ptr<TavrinBootstrapTelemetryQueueWriter> writer_;
  bool diagnosticsEnabled_ = false;
};

/// The static facade over the shared coordinator; every call returns at once.
struct TavrinBootstrapDaemonTelemetry {
  static void configure(std::string appGroupIdentifier);
  static void setDiagnosticsEnabled(bool enabled);
  static void recordAnalytics(std::string eventName, std::optional<std::string> message, TelemetryMetadata metadata);
  static void recordDiagnostic(std::string eventName, std::string message, TelemetryMetadata metadata);
};

}  // namespace tavrin::bootstrap_runtime
