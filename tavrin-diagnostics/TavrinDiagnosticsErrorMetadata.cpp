#include "tavrin-diagnostics/TavrinDiagnosticsErrorMetadata.hpp"

#include "platform/foundation/Json.hpp"

namespace tavrin::diagnostics {

namespace fd = platform::foundation;

std::string_view rawValue(TavrinDiagnosticsErrorSeverity severity) {
  return severity == TavrinDiagnosticsErrorSeverity::fault ? "fault" : "error";
}

std::optional<TavrinDiagnosticsErrorSeverity> severityFromRawValue(std::string_view text) {
  if (text == "error") return TavrinDiagnosticsErrorSeverity::error;
  if (text == "fault") return TavrinDiagnosticsErrorSeverity::fault;
  return std::nullopt;
}

TavrinDiagnosticsErrorMetadata TavrinDiagnosticsErrorMetadata::fromError(const std::exception& error) {
  auto identity = fd::identify(error);
  return {std::move(identity.typeName), std::move(identity.domain), identity.code};
}

TavrinDiagnosticsErrorMetadata TavrinDiagnosticsErrorMetadata::fromError(const std::exception_ptr& error) {
  auto identity = fd::identify(error);
  return {std::move(identity.typeName), std::move(identity.domain), identity.code};
}

platform::foundation::Json TavrinDiagnosticsErrorMetadata::toJson() const {
  platform::foundation::Json json = platform::foundation::Json::object();
  json["typeName"] = typeName;
  json["domain"] = domain;
  json["code"] = code;
  return json;
}

TavrinDiagnosticsErrorMetadata TavrinDiagnosticsErrorMetadata::fromJson(const platform::foundation::Json& json) {
  if (!json.is_object()) throw fd::JsonDecodingError("Error metadata is not a JSON object.");
  return {fd::requireString(json, "typeName"), fd::requireString(json, "domain"),
          fd::requireInteger<std::int64_t>(json, "code")};
}

}  // namespace tavrin::diagnostics
