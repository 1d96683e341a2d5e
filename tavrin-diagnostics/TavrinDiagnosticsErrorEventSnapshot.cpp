#include "tavrin-diagnostics/TavrinDiagnosticsErrorEventSnapshot.hpp"

#include "platform/foundation/Json.hpp"
#include "tavrin-core/TavrinJsonCoding.hpp"

namespace tavrin::diagnostics {

namespace fd = platform::foundation;

fd::Json TavrinDiagnosticsErrorEventSnapshot::toJson() const {
  fd::Json json = fd::Json::object();
  json["category"] = category;
  json["severity"] = std::string(rawValue(severity));
  json["message"] = message;
  json["fileID"] = fileID;
  json["function"] = function;
  if (metadata) json["metadata"] = metadata->toJson();
  return json;
}

TavrinDiagnosticsErrorEventSnapshot TavrinDiagnosticsErrorEventSnapshot::fromJson(const fd::Json& json) {
  TavrinDiagnosticsErrorEventSnapshot snapshot;
  snapshot.category = fd::requireString(json, "category");
  const auto severity = fd::requireString(json, "severity");
  const auto parsed = severityFromRawValue(severity);
  if (!parsed) throw fd::JsonDecodingError(invalidRawValueDescription("TavrinDiagnosticsErrorSeverity", severity));
  snapshot.severity = *parsed;
  snapshot.message = fd::requireString(json, "message");
  snapshot.fileID = fd::optionalString(json, "fileID").value_or("");
  snapshot.function = fd::optionalString(json, "function").value_or("");
  if (const auto* metadata = fd::optionalMember(json, "metadata"))
    snapshot.metadata = TavrinDiagnosticsErrorMetadata::fromJson(*metadata);
  return snapshot;
}

}  // namespace tavrin::diagnostics
