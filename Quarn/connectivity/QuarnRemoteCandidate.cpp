#include "Quarn/connectivity/QuarnRemoteCandidate.hpp"

#include "platform/foundation/Json.hpp"

namespace quarn {

QuarnRemoteCandidate QuarnRemoteCandidate::fromJson(const platform::foundation::Json& value) {
  namespace fd = platform::foundation;
  QuarnRemoteCandidate candidate;
  candidate.transport = transportKindFromJson(fd::requireMember(value, "transport"));
  candidate.address = fd::requireString(value, "address");
  candidate.port = fd::requireInteger<std::uint16_t>(value, "port");
  return candidate;
}

platform::foundation::Json toJson(const QuarnRemoteCandidate& candidate) {
  platform::foundation::Json object = platform::foundation::Json::object();
  object["transport"] = rawValue(candidate.transport);
  object["address"] = candidate.address;
  object["port"] = candidate.port;
  return object;
}

}  // namespace quarn

std::size_t std::hash<quarn::QuarnRemoteCandidate>::operator()(
    const quarn::QuarnRemoteCandidate& candidate) const noexcept {
  std::size_t seed = std::hash<std::string>()(quarn::rawValue(candidate.transport));
  auto mix = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2); };
  mix(std::hash<std::string>()(candidate.address));
  mix(std::hash<std::uint16_t>()(candidate.port));
  return seed;
}
