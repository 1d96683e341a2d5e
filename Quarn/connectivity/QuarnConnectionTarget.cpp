#include "Quarn/connectivity/QuarnConnectionTarget.hpp"

#include "platform/foundation/Json.hpp"

namespace quarn {

std::string_view rawValue(QuarnConnectionTargetSource source) {
  switch (source) {
    case QuarnConnectionTargetSource::localDiscovery: return "localDiscovery";
    case QuarnConnectionTargetSource::overlayDirectory: return "overlayDirectory";
    case QuarnConnectionTargetSource::remoteSignaling: return "remoteSignaling";
  }
  return "localDiscovery";
}

std::optional<QuarnConnectionTargetSource> connectionTargetSourceFromRawValue(std::string_view text) {
  for (auto source : allQuarnConnectionTargetSources) {
    if (rawValue(source) == text) return source;
  }
  return std::nullopt;
}

platform::foundation::Json toJson(QuarnConnectionTargetSource source) { return std::string(rawValue(source)); }

QuarnConnectionTargetSource connectionTargetSourceFromJson(const platform::foundation::Json& value) {
  auto text = platform::foundation::asString(value, "QuarnConnectionTargetSource");
  if (auto source = connectionTargetSourceFromRawValue(text)) return *source;
  throw platform::foundation::JsonDecodingError(
      "Cannot initialize QuarnConnectionTargetSource from invalid String value " + text);
}

}  // namespace quarn
