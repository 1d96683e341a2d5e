// The name, type and domain of one DNS-SD service, whatever interface it was
// seen on: the key of the TXT monitor's reports. The name is kept exactly as
// reported; the type and domain are trimmed and lose their trailing dots
// (an empty domain reads "local").
//
//   BonjourServiceIdentity id("Studio", "_quarn-default._tcp.", "local.");   // type "_quarn-default._tcp", domain
//   "local" BonjourServiceIdentity::of(endpoint);                                    // none for a host-and-port
//   endpoint
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "quarn-networking/QuarnDNSServiceIdentity.hpp"
#include "quarn-networking/QuarnNetworkEndpoint.hpp"

namespace quarn {

struct BonjourServiceIdentity {
  std::string name;
  std::string type;
  std::string domain;

  BonjourServiceIdentity(std::string name, std::string_view type, std::string_view domain)
      : name(std::move(name)),
        type(networking::QuarnDNSServiceIdentity::normalizedLabel(type, "")),
        domain(networking::QuarnDNSServiceIdentity::normalizedLabel(domain, "local")) {}

  /// The identity of a service endpoint (its interface ignored); none for any other endpoint.
  [[nodiscard]] static std::optional<BonjourServiceIdentity> of(const networking::QuarnNetworkEndpoint& endpoint) {
    auto service = endpoint.service();
    if (!service) return std::nullopt;
    return BonjourServiceIdentity(service->name, service->type, service->domain);
  }

  friend bool operator==(const BonjourServiceIdentity&, const BonjourServiceIdentity&) = default;
  friend auto operator<=>(const BonjourServiceIdentity&, const BonjourServiceIdentity&) = default;
};

}  // namespace quarn

template <>
struct std::hash<quarn::BonjourServiceIdentity> {
  std::size_t operator()(const quarn::BonjourServiceIdentity& identity) const noexcept {
    std::size_t h = std::hash<std::string>{}(identity.name);
    h = h * 31 + std::hash<std::string>{}(identity.type);
    return h * 31 + std::hash<std::string>{}(identity.domain);
  }
};
