#include "QuarnCloudKit/QuarnCloudKitOverlayHint.hpp"

#include "platform/foundation/Hashing.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/foundation/Text.hpp"

namespace quarn::cloudkit {

namespace pf = platform::foundation;

QuarnCloudKitOverlayHint QuarnCloudKitOverlayHint::make(std::string_view host, std::optional<std::uint16_t> probePort) {
  return QuarnCloudKitOverlayHint{pf::trimmingWhitespaceAndNewlines(host), probePort};
}

pf::Json QuarnCloudKitOverlayHint::toJson() const {
  pf::Json json = pf::Json::object();
  json["host"] = host;
  if (probePort) json["probePort"] = *probePort;
  return json;
}

QuarnCloudKitOverlayHint QuarnCloudKitOverlayHint::fromJson(const pf::Json& json) {
  return QuarnCloudKitOverlayHint{pf::requireString(json, "host"), pf::optionalInteger<std::uint16_t>(json, "probePort")};
}

pf::Bytes QuarnCloudKitOverlayHint::listToJsonBytes(const std::vector<QuarnCloudKitOverlayHint>& hints) {
  pf::Json array = pf::Json::array();
  for (const auto& hint : hints) array.push_back(hint.toJson());
  return pf::encodeJsonBytes(array);
}

std::optional<std::vector<QuarnCloudKitOverlayHint>> QuarnCloudKitOverlayHint::listFromJsonBytes(pf::ByteView bytes) {
  try {
    auto json = pf::parseJson(bytes);
    if (!json.is_array()) return std::nullopt;
    std::vector<QuarnCloudKitOverlayHint> hints;
    hints.reserve(json.size());
    for (const auto& element : json) hints.push_back(fromJson(element));
    return hints;
  } catch (const pf::JsonDecodingError&) {
    return std::nullopt;
  }
}

}  // namespace quarn::cloudkit

std::size_t std::hash<quarn::cloudkit::QuarnCloudKitOverlayHint>::operator()(
    const quarn::cloudkit::QuarnCloudKitOverlayHint& hint) const noexcept {
  return platform::foundation::hashFields(hint.host, hint.probePort);
}
