// How much the daemon reports as diagnostic telemetry: nothing, crashes
// only, or every error (which also lets its log lines through).
#pragma once

#include <optional>
#include <string_view>

namespace tavrin::daemon {

enum class TavrinDaemonDiagnosticsMode { none, crashesOnly, allErrors };

/// "none", "crashesOnly", "allErrors".
[[nodiscard]] std::string_view rawValue(TavrinDaemonDiagnosticsMode mode);
/// Exact, case-sensitive match; no value otherwise.
[[nodiscard]] std::optional<TavrinDaemonDiagnosticsMode> diagnosticsModeFromRawValue(std::string_view text);

}  // namespace tavrin::daemon
