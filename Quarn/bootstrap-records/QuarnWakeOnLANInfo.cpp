#include "Quarn/bootstrap-records/QuarnWakeOnLANInfo.hpp"

#include "platform/foundation/Hashing.hpp"
#include "platform/foundation/Json.hpp"

namespace quarn {

namespace pf = platform::foundation;

pf::Json QuarnWakeOnLANInfo::toJson() const {
  pf::Json j = pf::Json::object();
  j["macAddress"] = macAddress;
  j["broadcastAddresses"] = broadcastAddresses;
  return j;
}

QuarnWakeOnLANInfo QuarnWakeOnLANInfo::fromJson(const pf::Json& value) {
  QuarnWakeOnLANInfo info;
  info.macAddress = pf::requireString(value, "macAddress");
  const auto& list = pf::requireMember(value, "broadcastAddresses");
  if (!list.is_array()) throw pf::JsonDecodingError("Expected an array for \"broadcastAddresses\".");
  for (const auto& item : list) info.broadcastAddresses.push_back(pf::asString(item, "broadcastAddresses"));
  return info;
}

}  // namespace quarn

std::size_t std::hash<quarn::QuarnWakeOnLANInfo>::operator()(const quarn::QuarnWakeOnLANInfo& info) const noexcept {
  std::size_t seed = 0;
  platform::foundation::hashCombine(seed, info.macAddress);
  for (const auto& a : info.broadcastAddresses) platform::foundation::hashCombine(seed, a);
  return seed;
}
