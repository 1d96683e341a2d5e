// One logged error or fault as the crash-report policy sees it: the log
// category's raw text, the severity, the message, the call site the log line
// recorded, and what is known of the error value behind it.
//
// JSON: "category", "severity" and "message" are required; a missing or null
// "fileID" or "function" reads as the empty string, a missing or null
// "metadata" as absent. Encoding writes the five texts always and
// "metadata" only when present.
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/JsonFwd.hpp"
#include "tavrin-diagnostics/TavrinDiagnosticsErrorMetadata.hpp"

namespace tavrin::diagnostics {

struct TavrinDiagnosticsErrorEventSnapshot {
  std::string category;
  TavrinDiagnosticsErrorSeverity severity = TavrinDiagnosticsErrorSeverity::error;
  std::string message;
  std::string fileID;
  std::string function;
  std::optional<TavrinDiagnosticsErrorMetadata> metadata;

  friend bool operator==(const TavrinDiagnosticsErrorEventSnapshot&,
                         const TavrinDiagnosticsErrorEventSnapshot&) = default;

  [[nodiscard]] platform::foundation::Json toJson() const;
  /// Throws JsonDecodingError for a missing required key, a wrong type or a
  /// severity other than "error" and "fault".
  [[nodiscard]] static TavrinDiagnosticsErrorEventSnapshot fromJson(const platform::foundation::Json& json);
};

}  // namespace tavrin::diagnostics
