// The records the diagnostics bus carries: one log line, one reported error,
// and what is known of an error value (its type name, domain and code).
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "Quarn/foundation/QuarnLogCategory.hpp"
#include "platform/foundation/Date.hpp"

namespace quarn {

struct QuarnDiagnosticsLogEvent {
  platform::foundation::Date date;
  QuarnLogCategory category{""};
  QuarnLogLevel level = QuarnLogLevel::info;
  /// The text of the line as the producer formed it.
  std::string message;
  std::string fileID;
  std::uint64_t line = 0;
  std::string function;
  friend bool operator==(const QuarnDiagnosticsLogEvent&, const QuarnDiagnosticsLogEvent&) = default;
};

enum class QuarnDiagnosticsErrorSeverity { error, fault };
[[nodiscard]] const char* rawValue(QuarnDiagnosticsErrorSeverity severity);
[[nodiscard]] std::optional<QuarnDiagnosticsErrorSeverity> errorSeverityFromRawValue(std::string_view text);

/// Who produced an error event: the logger's error and fault entry points,
/// an explicit report, or an operation wrapped by QuarnDiagnostics::run that threw.
enum class QuarnDiagnosticsErrorSource { logger, report, run };
[[nodiscard]] const char* rawValue(QuarnDiagnosticsErrorSource source);
[[nodiscard]] std::optional<QuarnDiagnosticsErrorSource> errorSourceFromRawValue(std::string_view text);

struct QuarnDiagnosticsErrorMetadata {
  std::string typeName;
  std::string domain;
  std::int64_t code = 0;

  /// Our own errors give their type name, domain and code; POSIX system
  /// errors give "NSPOSIXErrorDomain" and the Darwin number; any other error
  /// type gives its type name as domain and code 1.
  [[nodiscard]] static QuarnDiagnosticsErrorMetadata from(const std::exception& error);
  [[nodiscard]] static QuarnDiagnosticsErrorMetadata from(const std::exception_ptr& error);
  friend bool operator==(const QuarnDiagnosticsErrorMetadata&, const QuarnDiagnosticsErrorMetadata&) = default;
};

struct QuarnDiagnosticsErrorEvent {
  platform::foundation::Date date;
  QuarnLogCategory category{""};
  QuarnDiagnosticsErrorSeverity severity = QuarnDiagnosticsErrorSeverity::error;
  QuarnDiagnosticsErrorSource source = QuarnDiagnosticsErrorSource::report;
  std::string message;
  std::string fileID;
  std::uint64_t line = 0;
  std::string function;
  std::optional<QuarnDiagnosticsErrorMetadata> metadata;
  friend bool operator==(const QuarnDiagnosticsErrorEvent&, const QuarnDiagnosticsErrorEvent&) = default;
};

}  // namespace quarn
