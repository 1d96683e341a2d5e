#include "daemon/TavrinDaemonDiagnosticsMode.hpp"

namespace tavrin::daemon {

std::string_view rawValue(TavrinDaemonDiagnosticsMode mode) {
  switch (mode) {
    case TavrinDaemonDiagnosticsMode::none:
      return "none";
    case TavrinDaemonDiagnosticsMode::crashesOnly:
      return "crashesOnly";
    case TavrinDaemonDiagnosticsMode::allErrors:
      return "allErrors";
  }
  return "crashesOnly";
}

std::optional<TavrinDaemonDiagnosticsMode> diagnosticsModeFromRawValue(std::string_view text) {
  if (text == "none") return TavrinDaemonDiagnosticsMode::none;
  if (text == "crashesOnly") return TavrinDaemonDiagnosticsMode::crashesOnly;
  if (text == "allErrors") return TavrinDaemonDiagnosticsMode::allErrors;
  return std::nullopt;
}

}  // namespace tavrin::daemon
