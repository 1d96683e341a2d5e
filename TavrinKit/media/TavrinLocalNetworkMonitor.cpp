#include "TavrinKit/media/TavrinLocalNetworkMonitor.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "platform/concurrency/Runtime.hpp"
#include "platform/crypto/SHA256.hpp"
#include "platform/foundation/Text.hpp"
#include "tavrin-connectivity/TavrinEndpointClassifier.hpp"
#include "tavrin-connectivity/TavrinNetworkPathClassifier.hpp"

namespace tavrin::kit {
namespace {

namespace pn = platform::network;
namespace pf = platform::foundation;
using Role = TavrinLocalNetworkMonitor::LocalEndpointInterfaceRole;
using Entry = TavrinLocalNetworkMonitor::InterfaceAddressEntry;

constexpr const char* queueLabelPrefix = "com.tavrin.kit.";

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::uint32_t hostOrder(pn::IPv4Address address) {
  return (std::uint32_t{address.bytes[0]} << 24) | (std::uint32_t{address.bytes[1]} << 16) |
         (std::uint32_t{address.bytes[2]} << 8) | address.bytes[3];
}

// 0.0.0.0/8, 127.0.0.0/8 and 169.254.0.0/16 name no local network.
bool isExcludedNetwork(pn::IPv4Address address) {
  return address.bytes[0] == 0 || address.bytes[0] == 127 || (address.bytes[0] == 169 && address.bytes[1] == 254);
}

pn::IPv4Address fromHostOrder(std::uint32_t value) {
  return pn::IPv4Address{{static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)}};
}

std::optional<TavrinInterfaceType> recordedType(const TavrinLocalNetworkMonitor::InterfaceTypesByName& types,
                                                const std::string& lowerName) {
  auto it = types.find(lowerName);
  if (it == types.end()) return std::nullopt;
  return it->second;
}

// The role of a usable entry: up, neither loopback nor point-to-point, IPv4.
std::optional<Role> usableRole(const Entry& entry, const TavrinLocalNetworkMonitor::InterfaceTypesByName& types) {
  const auto lowerName = pf::lowercased(entry.name);
  const auto role = TavrinLocalNetworkMonitor::localEndpointInterfaceRole(lowerName, recordedType(types, lowerName));
  if (!role) return std::nullopt;
  if (!(entry.flags & IFF_UP) || (entry.flags & IFF_LOOPBACK) || (entry.flags & IFF_POINTOPOINT)) return std::nullopt;
  if (entry.family != AF_INET || !entry.ipv4Address) return std::nullopt;
  return role;
}

TavrinInterfaceType interfaceType(pn::NetworkInterfaceKind kind) {
  switch (kind) {
    case pn::NetworkInterfaceKind::wireless: return TavrinInterfaceType::wifi;
    // A Linux bridge is the wired LAN the machine's ports make.
    case pn::NetworkInterfaceKind::wired:
    case pn::NetworkInterfaceKind::bridge: return TavrinInterfaceType::wiredEthernet;
    case pn::NetworkInterfaceKind::loopback: return TavrinInterfaceType::loopback;
    case pn::NetworkInterfaceKind::other: return TavrinInterfaceType::other;
  }
  return TavrinInterfaceType::other;
}

}  // namespace

struct TavrinLocalNetworkMonitor::Shared {
  mutable std::mutex mutex;
  TavrinLocalNetworkSnapshot snapshot;
  std::vector<pn::EndpointHost> hosts;
};

TavrinLocalNetworkMonitor::TavrinLocalNetworkMonitor(const std::string& label, bool startsPathMonitor, Options options)
    : pathQueueLabel_(std::string(queueLabelPrefix) + "network-monitor.path." + label),
      stateQueueLabel_(std::string(queueLabelPrefix) + "network-monitor.state." + label),
      shared_(std::make_shared<Shared>()) {
  if (!startsPathMonitor) return;
  pn::NetworkStateMonitor::Options monitorOptions;
  monitorOptions.networkNamespace = options.networkNamespace;
  if (options.sysClassNet) monitorOptions.sysClassNet = *options.sysClassNet;
  // The handler holds the shared state weakly: an update after destruction does nothing.
  std::weak_ptr<Shared> weak = shared_;
  pathMonitor_ = pn::NetworkStateMonitor::start(
      platform::concurrency::poolExecutor(), std::move(monitorOptions), [weak](const pn::NetworkState& state) {
        auto shared = weak.lock();
        if (!shared) return;
        auto observation = observe(state);
        std::lock_guard lock(shared->mutex);
        shared->snapshot = std::move(observation.snapshot);
        shared->hosts = std::move(observation.hosts);
      });
}

TavrinLocalNetworkMonitor::~TavrinLocalNetworkMonitor() {
  if (pathMonitor_) pathMonitor_->cancel();
}

TavrinLocalNetworkSnapshot TavrinLocalNetworkMonitor::snapshot() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->snapshot;
}

std::vector<pn::EndpointHost> TavrinLocalNetworkMonitor::localEndpointHosts() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->hosts;
}

void TavrinLocalNetworkMonitor::replaceCachedNetworkObservationForTesting(TavrinLocalNetworkSnapshot snapshot,
                                                                          std::vector<pn::EndpointHost> hosts) {
  store({std::move(snapshot), std::move(hosts)});
}

void TavrinLocalNetworkMonitor::store(PathObservation observation) {
  std::lock_guard lock(shared_->mutex);
  shared_->snapshot = std::move(observation.snapshot);
  shared_->hosts = std::move(observation.hosts);
}

TavrinLocalNetworkMonitor::PathObservation TavrinLocalNetworkMonitor::observe(const pn::NetworkState& state) {
  // The path's interfaces: those up and running, the ones carrying a default route first.
  std::vector<const pn::NetworkLink*> available;
  for (const auto& link : state.links) {
    if (link.isUp() && link.isRunning() && !link.isLoopback()) available.push_back(&link);
  }
  std::vector<unsigned> routeInterfaces;
  for (auto family : {pn::AddressFamily::ipv4, pn::AddressFamily::ipv6}) {
    if (auto route = state.defaultRoute(family)) routeInterfaces.push_back(route->outputInterfaceIndex);
  }
  std::stable_partition(available.begin(), available.end(), [&](const pn::NetworkLink* link) {
    return std::find(routeInterfaces.begin(), routeInterfaces.end(), link->index) != routeInterfaces.end();
  });

  InterfaceTypesByName types;
  std::vector<std::string> names;
  for (const auto* link : available) {
    types[pf::lowercased(link->name)] = interfaceType(link->kind);
    names.push_back(link->name);
  }
  tavrin::connectivity::TavrinPathInterfaceTypes uses;
  for (unsigned index : routeInterfaces) {
    const auto* link = state.link(index);
    if (!link) continue;
    switch (interfaceType(link->kind)) {
      case TavrinInterfaceType::wifi: uses.usesWiFi = true; break;
      case TavrinInterfaceType::wiredEthernet: uses.usesWired = true; break;
      case TavrinInterfaceType::cellular: uses.usesCellular = true; break;
      case TavrinInterfaceType::loopback: uses.usesLoopback = true; break;
      case TavrinInterfaceType::other: uses.usesOther = true; break;
    }
  }
  const auto kind = tavrin::connectivity::TavrinNetworkPathClassifier::classifyLocalDefaultRouteKind(names, uses);
  const InterfaceAddressList list = interfaceAddressList(state);
  PathObservation observation;
  observation.snapshot.currentPathKind = kind;
  observation.snapshot.wifiSubnetSignatures = subnetSignatures(Role::wifi, types, list);
  observation.snapshot.wiredSubnetSignatures = subnetSignatures(Role::wiredLike, types, list);
  observation.hosts = localEndpointHosts(types, list);
  return observation;
}

TavrinLocalNetworkSnapshot TavrinLocalNetworkMonitor::makeSnapshot(TavrinNetworkPathKind currentPathKind,
                                                                  const InterfaceTypesByName& interfaceTypesByName) {
  TavrinLocalNetworkSnapshot snapshot;
  snapshot.currentPathKind = currentPathKind;
  snapshot.wifiSubnetSignatures = subnetSignatures(Role::wifi, interfaceTypesByName, systemInterfaceAddressList());
  snapshot.wiredSubnetSignatures =
      subnetSignatures(Role::wiredLike, interfaceTypesByName, systemInterfaceAddressList());
  return snapshot;
}

std::optional<Role> TavrinLocalNetworkMonitor::localEndpointInterfaceRole(std::string_view name,
                                                                          std::optional<TavrinInterfaceType> type) {
  if (type == TavrinInterfaceType::wifi) return Role::wifi;
  if (type == TavrinInterfaceType::wiredEthernet) return Role::wiredLike;
  const auto lower = pf::lowercased(pf::trimmingWhitespaceAndNewlines(name));
  for (std::string_view prefix : {"anpi", "apni", "anri", "bridge"}) {
    if (startsWith(lower, prefix)) return Role::wiredLike;
  }
  return std::nullopt;
}

std::optional<std::string> TavrinLocalNetworkMonitor::subnetSignature(pn::IPv4Address address, pn::IPv4Address netmask) {
  const std::uint32_t mask = hostOrder(netmask);
  const auto network = fromHostOrder(hostOrder(address) & mask);
  if (isExcludedNetwork(network) || mask == 0) return std::nullopt;
  const auto prefix = static_cast<std::uint8_t>(std::popcount(mask));
  const std::uint8_t input[5] = {network.bytes[0], network.bytes[1], network.bytes[2], network.bytes[3], prefix};
  const auto digest = platform::crypto::SHA256::hash(platform::foundation::ByteView(input, sizeof input));
  std::string signature = std::to_string(prefix) + ":";
  char hex[3];
  for (std::size_t i = 0; i < 6; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", digest[i]);
    signature += hex;
  }
  return signature;
}

std::vector<std::string> TavrinLocalNetworkMonitor::subnetSignatures(Role role, const InterfaceTypesByName& types,
                                                                     const InterfaceAddressList& list) {
  std::set<std::string> signatures;
  if (list) {
    for (const auto& entry : *list) {
      if (usableRole(entry, types) != role || !entry.ipv4Netmask) continue;
      if (auto signature = subnetSignature(*entry.ipv4Address, *entry.ipv4Netmask)) signatures.insert(*signature);
    }
  }
  return {signatures.begin(), signatures.end()};
}

std::vector<pn::EndpointHost> TavrinLocalNetworkMonitor::localEndpointHosts(const InterfaceTypesByName& types,
                                                                            const InterfaceAddressList& list) {
  std::set<std::string> texts;
  if (list) {
    for (const auto& entry : *list) {
      if (!usableRole(entry, types) || isExcludedNetwork(*entry.ipv4Address)) continue;
      const auto host = pn::EndpointHost::ipv4(*entry.ipv4Address);
      if (tavrin::connectivity::TavrinEndpointClassifier::classify(host) ==
          tavrin::connectivity::TavrinEndpointClass::privateLAN)
        texts.insert(host.description());
    }
  }
  std::vector<pn::EndpointHost> hosts;
  for (const auto& text : texts) hosts.push_back(pn::EndpointHost::ipv4(*pn::IPv4Address::parse(text)));
  return hosts;
}

std::string TavrinLocalNetworkMonitor::addressFamilyName(int family) {
  if (family == AF_INET) return "ipv4";
  if (family == AF_INET6) return "ipv6";
  // Linux's link-layer family plays the part of AF_LINK.
  if (family == AF_PACKET) return "link";
  return "af" + std::to_string(family);
}

std::string TavrinLocalNetworkMonitor::InterfaceDiagnostic::summary() const {
  char flagText[16];
  std::snprintf(flagText, sizeof flagText, "%x", flags);
  std::vector<std::string> families(addressFamilies.begin(), addressFamilies.end());
  return name + "(up=" + ((flags & IFF_UP) ? "true" : "false") + ",running=" +
         ((flags & IFF_RUNNING) ? "true" : "false") + ",families=" +
         (families.empty() ? std::string("none") : pf::join(families, ",")) + ",flags=0x" + flagText + ")";
}

std::string TavrinLocalNetworkMonitor::proximityInterfaceDiagnostics() {
  return proximityInterfaceDiagnostics(systemInterfaceAddressList());
}

std::string TavrinLocalNetworkMonitor::proximityInterfaceDiagnostics(const InterfaceAddressList& list) {
  if (!list || list->empty()) return "unavailable";
  std::map<std::string, InterfaceDiagnostic> diagnostics;
  for (const auto& entry : *list) {
    const auto lower = pf::lowercased(entry.name);
    static constexpr std::string_view prefixes[] = {"anpi", "apni", "anri", "awdl", "bridge", "llw"};
    const bool matches = std::any_of(std::begin(prefixes), std::end(prefixes),
                                     [&](std::string_view prefix) { return startsWith(lower, prefix); });
    if (!matches) continue;
    auto& diagnostic = diagnostics[lower];
    diagnostic.name = lower;
    diagnostic.flags = entry.flags;
    if (entry.family) diagnostic.addressFamilies.insert(addressFamilyName(*entry.family));
  }
  if (diagnostics.empty()) return "none";
  std::vector<std::string> summaries;
  for (const auto& [_, diagnostic] : diagnostics) summaries.push_back(diagnostic.summary());
  return pf::join(summaries, ",");
}

TavrinLocalNetworkMonitor::InterfaceAddressList TavrinLocalNetworkMonitor::systemInterfaceAddressList() {
  ifaddrs* addresses = nullptr;
  if (::getifaddrs(&addresses) != 0) return std::nullopt;
  std::vector<Entry> entries;
  for (const ifaddrs* item = addresses; item; item = item->ifa_next) {
    if (!item->ifa_name) continue;
    Entry entry;
    entry.name = item->ifa_name;
    entry.flags = item->ifa_flags;
    if (item->ifa_addr) {
      entry.family = item->ifa_addr->sa_family;
      if (item->ifa_addr->sa_family == AF_INET) {
        pn::IPv4Address address;
        std::memcpy(address.bytes.data(), &reinterpret_cast<const sockaddr_in*>(item->ifa_addr)->sin_addr, 4);
        entry.ipv4Address = address;
        if (item->ifa_netmask && item->ifa_netmask->sa_family == AF_INET) {
          pn::IPv4Address mask;
          std::memcpy(mask.bytes.data(), &reinterpret_cast<const sockaddr_in*>(item->ifa_netmask)->sin_addr, 4);
          entry.ipv4Netmask = mask;
        }
      }
    }
    entries.push_back(std::move(entry));
  }
  ::freeifaddrs(addresses);
  return entries;
}

std::vector<Entry> TavrinLocalNetworkMonitor::interfaceAddressList(const pn::NetworkState& state) {
  std::vector<Entry> entries;
  for (const auto& link : state.links) {
    const Entry base{link.name, link.flags, std::nullopt, std::nullopt, std::nullopt};
    bool listed = false;
    if (!link.hardwareAddress.empty()) {
      auto entry = base;
      entry.family = AF_PACKET;
      entries.push_back(std::move(entry));
      listed = true;
    }
    for (const auto& address : state.addressesOf(link.index)) {
      auto entry = base;
      if (address.family == pn::AddressFamily::ipv4) {
        entry.family = AF_INET;
        entry.ipv4Address = pn::IPv4Address{address.address.to_v4().to_bytes()};
        entry.ipv4Netmask = pn::IPv4Address{address.netmask().to_v4().to_bytes()};
      } else {
        entry.family = AF_INET6;
      }
      entries.push_back(std::move(entry));
      listed = true;
    }
    if (!listed) entries.push_back(base);
  }
  return entries;
}

}  // namespace tavrin::kit
