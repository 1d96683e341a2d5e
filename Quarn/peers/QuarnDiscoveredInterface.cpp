#include "Quarn/peers/QuarnDiscoveredInterface.hpp"

#include "Quarn/peers/QuarnResolvedServiceAddress.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/foundation/Hashing.hpp"

namespace quarn {

using Kind = QuarnDiscoveredInterfaceKind;
using networking::QuarnNetworkInterfaceType;

namespace {
constexpr std::array<Kind, 10> kKinds{Kind::applePrivateNCM, Kind::awdl,     Kind::lowLatencyWireless,
                                      Kind::wiredEthernet,   Kind::bridge,   Kind::wifi,
                                      Kind::cellular,        Kind::loopback, Kind::overlay,
                                      Kind::other};

struct PrefixRule {
  std::string_view prefix;
  Kind kind;
};
constexpr std::array<PrefixRule, 7> kPrefixRules{{
    {"anpi", Kind::applePrivateNCM},
    {"awdl", Kind::awdl},
    {"llw", Kind::lowLatencyWireless},
    {"bridge", Kind::bridge},
    {"utun", Kind::overlay},
    {"pdp_ip", Kind::cellular},
    {"lo", Kind::loopback},
}};
}  // namespace

std::string_view rawValue(Kind kind) {
  switch (kind) {
    case Kind::applePrivateNCM: return "applePrivateNCM";
    case Kind::awdl: return "awdl";
    case Kind::lowLatencyWireless: return "lowLatencyWireless";
    case Kind::wiredEthernet: return "wiredEthernet";
    case Kind::bridge: return "bridge";
    case Kind::wifi: return "wifi";
    case Kind::cellular: return "cellular";
    case Kind::loopback: return "loopback";
    case Kind::overlay: return "overlay";
    case Kind::other: return "other";
  }
  return "other";
}

std::optional<Kind> discoveredInterfaceKindFromRawValue(std::string_view text) {
  for (auto kind : kKinds)
    if (rawValue(kind) == text) return kind;
  return std::nullopt;
}

Kind QuarnDiscoveredInterface::kind() const {
  std::string name = platform::foundation::lowercased(platform::foundation::trimmingWhitespaceAndNewlines(name_));
  for (const auto& rule : kPrefixRules)
    if (name.starts_with(rule.prefix)) return rule.kind;
  if (backendType_ == QuarnNetworkInterfaceType::wifi) return Kind::wifi;
  if (backendType_ == QuarnNetworkInterfaceType::wiredEthernet) return Kind::wiredEthernet;
  if (backendType_ == QuarnNetworkInterfaceType::cellular) return Kind::cellular;
  if (backendType_ == QuarnNetworkInterfaceType::loopback) return Kind::loopback;
  return Kind::other;
}

std::optional<int> QuarnDiscoveredInterface::proximityPriority() const {
  switch (kind()) {
    case Kind::applePrivateNCM: return 0;
    case Kind::awdl: return 1;
    case Kind::lowLatencyWireless: return 2;
    case Kind::wiredEthernet: return 3;
    case Kind::bridge: return 4;
    default: return std::nullopt;
  }
}

std::string_view rawValue(QuarnResolvedServiceAddressSource) { return "netService"; }

std::optional<QuarnResolvedServiceAddressSource> resolvedServiceAddressSourceFromRawValue(std::string_view text) {
  if (text == "netService") return QuarnResolvedServiceAddressSource::netService;
  return std::nullopt;
}

}  // namespace quarn

using platform::foundation::hashCombine;

std::size_t std::hash<quarn::QuarnDiscoveredInterface>::operator()(
    const quarn::QuarnDiscoveredInterface& i) const noexcept {
  std::size_t seed = 0;
  hashCombine(seed, i.name());
  hashCombine(seed, i.index());
  hashCombine(seed, i.backendType());
  return seed;
}

std::size_t std::hash<quarn::QuarnResolvedServiceAddress>::operator()(
    const quarn::QuarnResolvedServiceAddress& a) const noexcept {
  std::size_t seed = 0;
  hashCombine(seed, a.backendHost());
  hashCombine(seed, a.interfaceName().has_value());
  if (a.interfaceName()) hashCombine(seed, *a.interfaceName());
  hashCombine(seed, a.interfaceKind().has_value());
  if (a.interfaceKind()) hashCombine(seed, *a.interfaceKind());
  hashCombine(seed, a.source());
  return seed;
}
