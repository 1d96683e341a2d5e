// The product's way onto the Quarn diagnostics bus. The kit logger hands
// each written line and each logged error or fault to the recorder, which
// turns it into the library's event and submits it; product context
// providers and step events go through the registry and the
// instrumentation forwarder. Nothing here keeps state: the bus owns the
// sinks, the providers and the delivery.
//
//   TavrinDiagnosticsRecorder::recordLog(Date::now(), TavrinLogCategory::network,
//                                        TavrinDiagnosticsLogLevel::info, "up", "TavrinKit/X", 12, "run()");
//   auto token = TavrinDiagnosticsContextRegistry::registerContextProvider(provider);
//   TavrinInstrumentation::record([&] { return TavrinStepEvent::clientHelloSent(); });
//
// The recorder's calls run on the caller's thread, return at once and never
// fail; with no sink registered they build nothing.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>

#include <boost/asio/awaitable.hpp>

#include "Quarn/foundation/QuarnDiagnostics.hpp"
#include "Quarn/foundation/QuarnInstrumentation.hpp"
#include "platform/foundation/Date.hpp"
#include "tavrin-diagnostics/TavrinDiagnosticsErrorMetadata.hpp"
#include "tavrin-diagnostics/TavrinDiagnosticsLogLevel.hpp"
#include "tavrin-diagnostics/TavrinDiagnosticsSubmissionPolicy.hpp"
#include "tavrin-diagnostics/TavrinDiagnosticsValue.hpp"
#include "tavrin-diagnostics/TavrinLogCategory.hpp"
#include "tavrin-diagnostics/TavrinStepEvent.hpp"

namespace tavrin::connectivity {

/// The library's level of the same case.
[[nodiscard]] quarn::QuarnLogLevel quarnLogLevel(diagnostics::TavrinDiagnosticsLogLevel level) noexcept;
/// The library's value of the same case, recursively.
[[nodiscard]] quarn::QuarnDiagnosticsValue quarnDiagnosticsValue(const diagnostics::TavrinDiagnosticsValue& value);
/// The same keys, each value converted.
[[nodiscard]] quarn::QuarnDiagnosticsContext quarnDiagnosticsContext(
    const diagnostics::TavrinDiagnosticsValue::Dictionary& context);
/// The bus's category of a product category: its raw text trimmed and lower-cased.
[[nodiscard]] quarn::QuarnLogCategory quarnLogCategory(diagnostics::TavrinLogCategory category);

struct TavrinDiagnosticsRecorder {
  /// One log line as a library log event.
  static void recordLog(const platform::foundation::Date& date, diagnostics::TavrinLogCategory category,
                        diagnostics::TavrinDiagnosticsLogLevel level, const std::string& message,
                        const std::string& fileID, std::uint64_t line, const std::string& function);
  /// One logged error or fault as a library error event of source `logger`.
  static void recordLoggerError(const platform::foundation::Date& date, diagnostics::TavrinLogCategory category,
                                diagnostics::TavrinDiagnosticsErrorSeverity severity, const std::string& message,
                                const std::string& fileID, std::uint64_t line, const std::string& function,
                                const std::optional<diagnostics::TavrinDiagnosticsErrorMetadata>& metadata);
};

struct TavrinDiagnosticsContextProviderToken {
  quarn::QuarnDiagnosticsContextProviderToken quarnToken;
  friend bool operator==(const TavrinDiagnosticsContextProviderToken&,
                         const TavrinDiagnosticsContextProviderToken&) = default;
};

/// Called by the bus, possibly from another thread.
using TavrinDiagnosticsContextProvider =
    std::function<boost::asio::awaitable<diagnostics::TavrinDiagnosticsValue::Dictionary>()>;

struct TavrinDiagnosticsContextRegistry {
  /// Registers a wrapper that converts the provider's answers; kept until unregistered.
  static TavrinDiagnosticsContextProviderToken registerContextProvider(TavrinDiagnosticsContextProvider provider);
  /// Removes the provider; a token that is not registered has no effect.
  static void unregisterContextProvider(const TavrinDiagnosticsContextProviderToken& token);
};

struct TavrinInstrumentation {
  /// Forwards the step `makeStep()` names; it is built only when an instrumentation sink listens.
  template <typename F>
    requires std::invocable<F&> && std::convertible_to<std::invoke_result_t<F&>, diagnostics::TavrinStepEvent>
  static void record(F&& makeStep) {
    quarn::QuarnInstrumentation::record(
        [&makeStep] { return quarn::QuarnStepEvent(diagnostics::TavrinStepEvent(makeStep()).name()); });
  }
};

}  // namespace tavrin::connectivity

namespace tavrin::diagnostics::TavrinDiagnosticsSubmissionPolicy {

/// The classification of a library error event, through the snapshot of its
/// category, severity, message, file, function and metadata.
[[nodiscard]] TavrinDiagnosticsEventClassification classification(const quarn::QuarnDiagnosticsErrorEvent& event);

}  // namespace tavrin::diagnostics::TavrinDiagnosticsSubmissionPolicy

template <>
struct std::hash<tavrin::connectivity::TavrinDiagnosticsContextProviderToken> {
  std::size_t operator()(const tavrin::connectivity::TavrinDiagnosticsContextProviderToken& t) const noexcept {
    return std::hash<quarn::QuarnDiagnosticsContextProviderToken>{}(t.quarnToken);
  }
};
