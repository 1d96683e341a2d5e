#include "Quarn/wire-format/QuarnProtocolNegotiation.hpp"

#include "platform/foundation/Json.hpp"

namespace quarn {

namespace fd = platform::foundation;

QuarnProtocolNegotiation QuarnProtocolNegotiation::clientHello(std::int64_t protocolVersion,
                                                               QuarnFeatureSet supportedFeatures) {
  return QuarnProtocolNegotiation{protocolVersion, supportedFeatures, QuarnFeatureSet()};
}

fd::Json QuarnProtocolNegotiation::toJson() const {
  fd::Json json = fd::Json::object();
  json["protocolVersion"] = protocolVersion;
  json["supportedFeatures"] = supportedFeatures.rawValue;
  json["selectedFeatures"] = selectedFeatures.rawValue;
  return json;
}

QuarnProtocolNegotiation QuarnProtocolNegotiation::fromJson(const fd::Json& json) {
  QuarnProtocolNegotiation negotiation;
  negotiation.protocolVersion = fd::requireInteger<std::int64_t>(json, "protocolVersion");
  negotiation.supportedFeatures = QuarnFeatureSet(fd::requireInteger<std::uint64_t>(json, "supportedFeatures"));
  negotiation.selectedFeatures = QuarnFeatureSet(fd::requireInteger<std::uint64_t>(json, "selectedFeatures"));
  return negotiation;
}

}  // namespace quarn
