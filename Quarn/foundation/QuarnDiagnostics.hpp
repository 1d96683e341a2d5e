// The diagnostics bus: log lines and error reports from anywhere reach the
// sinks registered at run time, in submission order, without the reporting
// code waiting for them. It also keeps context providers, asked in
// registration order for a merged snapshot.
//
// With no sink registered a submission costs one lock and nothing is kept.
// At most 1,024 events wait for delivery; beyond that the oldest waiting one
// is dropped. The bus holds its sinks weakly: a sink gets events while its
// owner keeps it, and dropping the last owner ends delivery to it.
//
//   auto sink = std::make_shared<MySink>();             // kept by its owner
//   auto token = QuarnDiagnostics::addSink(sink);
//   QuarnDiagnostics::report(std::current_exception(), QuarnLogCategory::transport(),
//                            QuarnDiagnosticsErrorSeverity::error, QuarnDiagnosticsErrorSource::report);
//   int n = co_await QuarnDiagnostics::run(QuarnLogCategory::transfer(), std::nullopt, [&]() -> awaitable<int> { ... });
//   QuarnDiagnostics::removeSink(token);
#pragma once

#include <concepts>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include <boost/asio/awaitable.hpp>

#include "Quarn/foundation/QuarnDiagnosticsEvent.hpp"
#include "Quarn/foundation/QuarnDiagnosticsSink.hpp"
#include "Quarn/foundation/QuarnDiagnosticsValue.hpp"
#include "platform/foundation/Uuid.hpp"
#include "platform/log/CallSite.hpp"

namespace quarn {

struct QuarnDiagnosticsSinkToken {
  platform::foundation::UUID rawValue;
  friend bool operator==(const QuarnDiagnosticsSinkToken&, const QuarnDiagnosticsSinkToken&) = default;
};

struct QuarnDiagnosticsContextProviderToken {
  platform::foundation::UUID rawValue;
  friend bool operator==(const QuarnDiagnosticsContextProviderToken&,
                         const QuarnDiagnosticsContextProviderToken&) = default;
};

/// Called from any thread; answers key/value context.
using QuarnDiagnosticsContextProvider = std::function<boost::asio::awaitable<QuarnDiagnosticsContext>()>;

struct QuarnDiagnostics {
  /// Whether a sink is registered (one lock, no wait).
  [[nodiscard]] static bool hasRegisteredSinks();

  /// Registers a sink, held weakly: delivery ends when it is removed or when
  /// its last owner drops it.
  static QuarnDiagnosticsSinkToken addSink(std::shared_ptr<QuarnDiagnosticsSink> sink);
  static void removeSink(const QuarnDiagnosticsSinkToken& token);
  /// Unregisters every sink; context providers stay.
  static void removeAllSinks();

  static QuarnDiagnosticsContextProviderToken registerContextProvider(QuarnDiagnosticsContextProvider provider);
  static void unregisterContextProvider(const QuarnDiagnosticsContextProviderToken& token);
  /// Asks every provider in registration order; a key several return keeps the last one's value.
  static boost::asio::awaitable<QuarnDiagnosticsContext> snapshotContext();

  /// Submits an event; returns at once. With no sink registered nothing is copied.
  static void record(const QuarnDiagnosticsLogEvent& event);
  static void record(const QuarnDiagnosticsErrorEvent& event);
  /// The same for an event built for the call, which is moved to the bus.
  static void record(QuarnDiagnosticsLogEvent&& event);
  static void record(QuarnDiagnosticsErrorEvent&& event);

  /// Builds an error event from `error` and submits it. The message is the
  /// given one trimmed, or when that is empty
  /// "[fileID:line function] type=<type> domain=<domain> code=<code>".
  static void report(const std::exception_ptr& error, const QuarnLogCategory& category,
                     QuarnDiagnosticsErrorSeverity severity, QuarnDiagnosticsErrorSource source,
                     const std::optional<std::string>& message, const std::string& fileID, std::uint64_t line,
                     const std::string& function);
  static void report(const std::exception_ptr& error, const QuarnLogCategory& category,
                     QuarnDiagnosticsErrorSeverity severity, QuarnDiagnosticsErrorSource source,
                     const std::optional<std::string>& message = std::nullopt,
                     platform::log::CallSite site = platform::log::CallSite::current());

  /// The error event `report` would build, without submitting it.
  [[nodiscard]] static QuarnDiagnosticsErrorEvent makeErrorEvent(
      const std::exception_ptr& error, const QuarnLogCategory& category, QuarnDiagnosticsErrorSeverity severity,
      QuarnDiagnosticsErrorSource source, const std::optional<std::string>& message, const std::string& fileID,
      std::uint64_t line, const std::string& function);

  /// Awaits `operation()`; when it throws, reports the error (severity error,
  /// source run) and throws it on unchanged.
  template <typename F>
    requires std::invocable<F&>
  static auto run(QuarnLogCategory category, std::optional<std::string> message, F operation,
                  platform::log::CallSite site = platform::log::CallSite::current()) -> std::invoke_result_t<F&> {
    using T = typename std::invoke_result_t<F&>::value_type;
    std::exception_ptr failure;
    if constexpr (std::is_void_v<T>) {
      try {
        co_await operation();
      } catch (...) {
        failure = std::current_exception();
      }
      if (failure) {
        report(failure, category, QuarnDiagnosticsErrorSeverity::error, QuarnDiagnosticsErrorSource::run, message,
               site.fileID(), site.line(), site.function());
        std::rethrow_exception(failure);
      }
    } else {
      std::optional<T> value;
      try {
        value.emplace(co_await operation());
      } catch (...) {
        failure = std::current_exception();
      }
      if (failure) {
        report(failure, category, QuarnDiagnosticsErrorSeverity::error, QuarnDiagnosticsErrorSource::run, message,
               site.fileID(), site.line(), site.function());
        std::rethrow_exception(failure);
      }
      co_return std::move(*value);
    }
  }
};

/// Whether an error is worth a non-fatal report, or most likely caused by the user's environment.
struct QuarnDiagnosticsActionability {
  [[nodiscard]] static bool shouldCaptureNonFatal(const QuarnDiagnosticsErrorEvent& event);
  [[nodiscard]] static bool isLikelyUserDependent(const std::exception& error);
  [[nodiscard]] static bool isLikelyUserDependent(const std::exception_ptr& error);
  [[nodiscard]] static bool isLikelyUserDependent(const std::string& domain, std::int64_t code);
};

}  // namespace quarn

template <>
struct std::hash<quarn::QuarnDiagnosticsSinkToken> {
  std::size_t operator()(const quarn::QuarnDiagnosticsSinkToken& t) const noexcept {
    return std::hash<platform::foundation::UUID>{}(t.rawValue);
  }
};
template <>
struct std::hash<quarn::QuarnDiagnosticsContextProviderToken> {
  std::size_t operator()(const quarn::QuarnDiagnosticsContextProviderToken& t) const noexcept {
    return std::hash<platform::foundation::UUID>{}(t.rawValue);
  }
};
