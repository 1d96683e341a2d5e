#include "Quarn/peers/QuarnDirectTransportAdvertisement.hpp"

#include "platform/foundation/Hashing.hpp"
#include "platform/foundation/Json.hpp"

namespace quarn {

using platform::foundation::Json;

Json QuarnDirectTransportAdvertisement::toJson() const {
  Json json = Json::object();
  json["transportKind"] = quarn::toJson(transportKind);
  json["port"] = port;
  if (pathKind) json["pathKind"] = quarn::toJson(*pathKind);
  return json;
}

QuarnDirectTransportAdvertisement QuarnDirectTransportAdvertisement::fromJson(const Json& json) {
  namespace pf = platform::foundation;
  auto kind = transportKindFromJson(pf::requireMember(json, "transportKind"));
  auto port = pf::requireInteger<std::uint16_t>(json, "port");
  std::optional<QuarnDirectPathKind> path;
  if (auto* member = pf::optionalMember(json, "pathKind")) path = directPathKindFromJson(*member);
  return {kind, port, path};
}

}  // namespace quarn

std::size_t std::hash<quarn::QuarnDirectTransportAdvertisement>::operator()(
    const quarn::QuarnDirectTransportAdvertisement& t) const noexcept {
  using platform::foundation::hashCombine;
  std::size_t seed = 0;
  hashCombine(seed, t.transportKind);
  hashCombine(seed, t.port);
  hashCombine(seed, t.pathKind.has_value());
  if (t.pathKind) hashCombine(seed, *t.pathKind);
  return seed;
}
