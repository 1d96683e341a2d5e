// The level of one product log line: info, debug, error, fault. The kit
// logger writes lines at these levels and the connectivity layer's
// diagnostics recorder maps them case for case onto the library's levels.
#pragma once

#include <string_view>

namespace tavrin::diagnostics {

enum class TavrinDiagnosticsLogLevel { info, debug, error, fault };

/// The case name, for log and test output.
[[nodiscard]] constexpr std::string_view caseName(TavrinDiagnosticsLogLevel level) {
  switch (level) {
    case TavrinDiagnosticsLogLevel::info: return "info";
    case TavrinDiagnosticsLogLevel::debug: return "debug";
    case TavrinDiagnosticsLogLevel::error: return "error";
    case TavrinDiagnosticsLogLevel::fault: return "fault";
  }
  return "info";
}

}  // namespace tavrin::diagnostics
