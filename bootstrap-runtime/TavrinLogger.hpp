// The daemon runtime's own small logger. Each line goes to the system log
// under the daemon's subsystem and the category's raw value, and is handed to
// the daemon telemetry as a diagnostic event ("tavrin.daemon.log", or
// "tavrin.daemon.error" for errors, with the metadata "category", "level" and,
// for calls with an error value, "errorType"). It reaches the telemetry queue
// only while diagnostics are on and a queue writer exists.
//
//   TavrinLogger::bootstrapHandoff("Bootstrap daemon listening on control port 38551");
//   TavrinLogger::error(TavrinLogCategory::bootstrapHandoff, error, "Bootstrap daemon failed to start");
//
// Every function may be called from any thread, returns at once and never
// throws. Callers never pass a password or a secret.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "bootstrap-runtime/TavrinLogCategory.hpp"

namespace tavrin::bootstrap_runtime {

struct TavrinLogger {
  /// The daemon's log subsystem.
  static constexpr const char* subsystem = "com.tavrin.TavrinHostBootstrapDaemon";
  static constexpr const char* logEventName = "tavrin.daemon.log";
  static constexpr const char* errorEventName = "tavrin.daemon.error";

  static void log(TavrinLogCategory category, std::string_view message);
  static void host(std::string_view message);
  static void bootstrapHandoff(std::string_view message);
  static void error(TavrinLogCategory category, std::string_view message);
  /// Logs the message followed directly by the error's description.
  static void error(TavrinLogCategory category, const std::exception& error, std::string_view message);
  static void error(TavrinLogCategory category, const std::exception_ptr& error, std::string_view message);

  /// The system-log half alone, for the telemetry writer's own failures: a
  /// failed queue write must not feed an event about itself into the queue.
  static void systemLogOnly(TavrinLogCategory category, bool isError, std::string_view text);
};

}  // namespace tavrin::bootstrap_runtime
