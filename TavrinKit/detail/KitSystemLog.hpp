// The kit's system-log writer: one handle per category under the subsystem
// "com.tavrin", written through syslog(3) (echoed to standard error when it
// is a terminal). A capture, when installed, takes the lines instead.
#pragma once

#include <functional>
#include <string>

#include "tavrin-diagnostics/TavrinDiagnosticsLogLevel.hpp"
#include "tavrin-diagnostics/TavrinLogCategory.hpp"

namespace tavrin::kit::detail {

struct KitSystemLog {
  using Capture = std::function<void(diagnostics::TavrinLogCategory category, diagnostics::TavrinDiagnosticsLogLevel level,
                                     const std::string& subsystem, const std::string& systemCategory,
                                     const std::string& text)>;

  static constexpr const char* subsystem = "com.tavrin";

  /// Whether the system log takes lines of this level.
  [[nodiscard]] static bool isEnabled(diagnostics::TavrinDiagnosticsLogLevel level);
  /// Writes the text unredacted, when the level is enabled.
  static void write(diagnostics::TavrinLogCategory category, diagnostics::TavrinDiagnosticsLogLevel level,
                    const std::string& text);
  /// Installs (or with none removes) a capture that receives every written line.
  static void setCapture(Capture capture);
};

}  // namespace tavrin::kit::detail
