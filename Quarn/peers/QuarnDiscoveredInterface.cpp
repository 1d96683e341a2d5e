#include "Quarn/peers/QuarnDiscoveredInterface.hpp"

#include "Quarn/peers/QuarnResolvedServiceAddress.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/foundation/Hashing.hpp"

namespace quarn {

using InterfaceKind = QuarnDiscoveredInterfaceKind;
using networking::QuarnNetworkInterfaceType;

namespace {
constexpr std::array<InterfaceKind, 10> kKinds{InterfaceKind::applePrivateNCM, InterfaceKind::awdl,     InterfaceKind::lowLatencyWireless,
                                      InterfaceKind::wiredEthernet,   InterfaceKind::bridge,   InterfaceKind::wifi,
                                      InterfaceKind::cellular,        InterfaceKind::loopback, InterfaceKind::overlay,
                                      InterfaceKind::other};

struct PrefixRule {
  std::string_view prefix;
  InterfaceKind kind;
};
constexpr std::array<PrefixRule, 7> kPrefixRules{{
    {"anpi", InterfaceKind::applePrivateNCM},
    {"awdl", InterfaceKind::awdl},
    {"llw", InterfaceKind::lowLatencyWireless},
    {"bridge", InterfaceKind::bridge},
    {"utun", InterfaceKind::overlay},
    {"pdp_ip", InterfaceKind::cellular},
    {"lo", InterfaceKind::loopback},
}};
}  // namespace

std::string_view rawValue(InterfaceKind kind) {
  switch (kind) {
    case InterfaceKind::applePrivateNCM: return "applePrivateNCM";
    case InterfaceKind::awdl: return "awdl";
    case InterfaceKind::lowLatencyWireless: return "lowLatencyWireless";
    case InterfaceKind::wiredEthernet: return "wiredEthernet";
    case InterfaceKind::bridge: return "bridge";
    case InterfaceKind::wifi: return "wifi";
    case InterfaceKind::cellular: return "cellular";
    case InterfaceKind::loopback: return "loopback";
    case InterfaceKind::overlay: return "overlay";
    case InterfaceKind::other: return "other";
  }
  return "other";
}

std::optional<InterfaceKind> discoveredInterfaceKindFromRawValue(std::string_view text) {
  for (auto kind : kKinds)
    if (rawValue(kind) == text) return kind;
  return std::nullopt;
}

InterfaceKind QuarnDiscoveredInterface::kind() const {
  std::string name = platform::foundation::lowercased(platform::foundation::trimmingWhitespaceAndNewlines(name_));
  for (const auto& rule : kPrefixRules)
    if (name.starts_with(rule.prefix)) return rule.kind;
  if (backendType_ == QuarnNetworkInterfaceType::wifi) return InterfaceKind::wifi;
  if (backendType_ == QuarnNetworkInterfaceType::wiredEthernet) return InterfaceKind::wiredEthernet;
  if (backendType_ == QuarnNetworkInterfaceType::cellular) return InterfaceKind::cellular;
  if (backendType_ == QuarnNetworkInterfaceType::loopback) return InterfaceKind::loopback;
  return InterfaceKind::other;
}

std::optional<int> QuarnDiscoveredInterface::proximityPriority() const {
  switch (kind()) {
    case InterfaceKind::applePrivateNCM: return 0;
    case InterfaceKind::awdl: return 1;
    case InterfaceKind::lowLatencyWireless: return 2;
    case InterfaceKind::wiredEthernet: return 3;
    case InterfaceKind::bridge: return 4;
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
