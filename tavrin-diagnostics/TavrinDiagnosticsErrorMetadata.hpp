// What is known of the error value behind a logged error or fault: its
// module-qualified type name, its diagnostics domain and its code; and the
// severity of such a record. Both travel in JSON under their field names.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/RawValues.hpp"

namespace tavrin::diagnostics {

enum class TavrinDiagnosticsErrorSeverity { error, fault };

[[nodiscard]] std::string_view rawValue(TavrinDiagnosticsErrorSeverity severity);
// The generic form stays visible beside this overload for enumerations with a raw-value table.
using platform::foundation::rawValue;
[[nodiscard]] std::optional<TavrinDiagnosticsErrorSeverity> severityFromRawValue(std::string_view text);

struct TavrinDiagnosticsErrorMetadata {
  std::string typeName;
  std::string domain;
  std::int64_t code = 0;

  /// The metadata of any error value: ours give their type name, domain and
  /// code; foreign exceptions give their type and a platform domain.
  [[nodiscard]] static TavrinDiagnosticsErrorMetadata fromError(const std::exception& error);
  [[nodiscard]] static TavrinDiagnosticsErrorMetadata fromError(const std::exception_ptr& error);

  /// All three keys, always written.
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// Requires all three keys with their types; throws platform::foundation::Error otherwise.
  [[nodiscard]] static TavrinDiagnosticsErrorMetadata fromJson(const platform::foundation::Json& json);

  friend bool operator==(const TavrinDiagnosticsErrorMetadata&, const TavrinDiagnosticsErrorMetadata&) = default;
};

}  // namespace tavrin::diagnostics
