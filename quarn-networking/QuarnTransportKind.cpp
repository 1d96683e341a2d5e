#include "quarn-networking/QuarnTransportKind.hpp"

#include "platform/foundation/Json.hpp"

namespace quarn::networking {

using platform::foundation::Json;
using platform::foundation::JsonDecodingError;

std::string_view rawValue(QuarnTransportKind kind) {
  switch (kind) {
    case QuarnTransportKind::tcp: return "tcp";
    case QuarnTransportKind::quic: return "quic";
    case QuarnTransportKind::udp: return "udp";
  }
  return "tcp";
}

std::optional<QuarnTransportKind> transportKindFromRawValue(std::string_view text) {
  for (auto kind : allTransportKinds)
    if (rawValue(kind) == text) return kind;
  return std::nullopt;
}

Json toJson(QuarnTransportKind kind) { return std::string(rawValue(kind)); }

QuarnTransportKind transportKindFromJson(const Json& json) {
  auto text = platform::foundation::asString(json, "transportKind");
  if (auto kind = transportKindFromRawValue(text)) return *kind;
  throw JsonDecodingError("Cannot initialize QuarnTransportKind from invalid String value " + text);
}

}  // namespace quarn::networking
