#include "Quarn/foundation/QuarnTransportKind.hpp"

#include "platform/foundation/Json.hpp"

namespace quarn {

std::string rawValue(QuarnTransportKind kind) {
  switch (kind) {
    case QuarnTransportKind::tcp:
      return "tcp";
    case QuarnTransportKind::quic:
      return "quic";
    case QuarnTransportKind::udp:
      return "udp";
  }
  return "tcp";
}

std::optional<QuarnTransportKind> transportKindFromRawValue(std::string_view text) {
  for (auto kind : allQuarnTransportKinds) {
    if (rawValue(kind) == text) return kind;
  }
  return std::nullopt;
}

bool usesDatagramPath(QuarnTransportKind kind) { return kind != QuarnTransportKind::tcp; }

int directConnectionRank(QuarnTransportKind kind) {
  switch (kind) {
    case QuarnTransportKind::tcp:
      return 2;
    case QuarnTransportKind::quic:
      return 1;
    case QuarnTransportKind::udp:
      return 0;
  }
  return 0;
}

platform::foundation::Json toJson(QuarnTransportKind kind) { return rawValue(kind); }

QuarnTransportKind transportKindFromJson(const platform::foundation::Json& value) {
  auto text = platform::foundation::asString(value, "QuarnTransportKind");
  if (auto kind = transportKindFromRawValue(text)) return *kind;
  throw platform::foundation::JsonDecodingError("Cannot initialize QuarnTransportKind from invalid String value " +
                                                text);
}

void to_json(platform::foundation::Json& j, QuarnTransportKind kind) { j = rawValue(kind); }
void from_json(const platform::foundation::Json& j, QuarnTransportKind& kind) { kind = transportKindFromJson(j); }

}  // namespace quarn
