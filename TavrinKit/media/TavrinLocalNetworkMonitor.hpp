// Watches the device's network and keeps two observations of it up to date:
// a local network snapshot (the kind of the local default route and the
// signatures of the IPv4 subnets of the Wi-Fi and wired-like interfaces) and
// the private-LAN IPv4 addresses of those interfaces. Both change together,
// in one step, after each burst of network changes.
//
//   TavrinLocalNetworkMonitor monitor("client");
//   auto snapshot = monitor.snapshot();
//   auto hosts = monitor.localEndpointHosts();
//
// A subnet signature names a subnet by a hash of its network address and
// prefix length ("24:" and 12 hex digits for a /24), never by the address.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/network/EndpointHost.hpp"
#include "platform/network/NetworkStateMonitor.hpp"
#include "tavrin-connectivity/TavrinLocalNetworkSnapshot.hpp"

namespace tavrin::kit {

using tavrin::connectivity::TavrinLocalNetworkSnapshot;

/// The type of a network interface as a path reports it.
enum class TavrinInterfaceType { wifi, wiredEthernet, cellular, loopback, other };

class TavrinLocalNetworkMonitor {
 public:
  enum class LocalEndpointInterfaceRole { wifi, wiredLike };

  struct InterfaceDiagnostic {
    /// Lower-cased.
    std::string name;
    std::uint32_t flags = 0;
    std::set<std::string> addressFamilies;

    /// "awdl0(up=true,running=true,families=ipv6,link,flags=0x8863)".
    [[nodiscard]] std::string summary() const;
    friend bool operator==(const InterfaceDiagnostic&, const InterfaceDiagnostic&) = default;
  };

  /// One entry of the interface-address list: one per address of an
  /// interface, and one without an address for an interface that has none.
  struct InterfaceAddressEntry {
    std::string name;
    std::uint32_t flags = 0;
    /// The address's family constant (AF_INET, AF_INET6, AF_PACKET, ...); absent without an address.
    std::optional<int> family;
    /// Set for AF_INET entries.
    std::optional<platform::network::IPv4Address> ipv4Address;
    /// Set when the netmask is present and IPv4.
    std::optional<platform::network::IPv4Address> ipv4Netmask;
  };
  using InterfaceAddressList = std::optional<std::vector<InterfaceAddressEntry>>;
  using InterfaceTypesByName = std::map<std::string, TavrinInterfaceType>;

  struct Options {
    /// A network namespace to watch instead of the process's own (tests).
    std::optional<std::filesystem::path> networkNamespace;
    /// Where wireless interfaces are recognised; empty keeps the platform's choice.
    std::optional<std::filesystem::path> sysClassNet;
  };

  explicit TavrinLocalNetworkMonitor(const std::string& label, bool startsPathMonitor = true, Options options = {});
  ~TavrinLocalNetworkMonitor();
  TavrinLocalNetworkMonitor(const TavrinLocalNetworkMonitor&) = delete;
  TavrinLocalNetworkMonitor& operator=(const TavrinLocalNetworkMonitor&) = delete;

  [[nodiscard]] TavrinLocalNetworkSnapshot snapshot() const;
  [[nodiscard]] std::vector<platform::network::EndpointHost> localEndpointHosts() const;
  void replaceCachedNetworkObservationForTesting(TavrinLocalNetworkSnapshot snapshot,
                                                 std::vector<platform::network::EndpointHost> localEndpointHosts);

  [[nodiscard]] const std::string& pathQueueLabel() const noexcept { return pathQueueLabel_; }
  [[nodiscard]] const std::string& stateQueueLabel() const noexcept { return stateQueueLabel_; }

  /// A snapshot of the given path kind with the signatures of the current interface list.
  [[nodiscard]] static TavrinLocalNetworkSnapshot makeSnapshot(TavrinNetworkPathKind currentPathKind,
                                                               const InterfaceTypesByName& interfaceTypesByName);
  [[nodiscard]] static std::optional<LocalEndpointInterfaceRole> localEndpointInterfaceRole(
      std::string_view name, std::optional<TavrinInterfaceType> type);
  /// One line over the peer-to-peer and bridge interfaces, "none" or "unavailable".
  [[nodiscard]] static std::string proximityInterfaceDiagnostics();

  // The walks over an interface-address list; the system's own when none is given.
  [[nodiscard]] static std::vector<std::string> subnetSignatures(LocalEndpointInterfaceRole role,
                                                                 const InterfaceTypesByName& interfaceTypesByName,
                                                                 const InterfaceAddressList& list);
  [[nodiscard]] static std::vector<platform::network::EndpointHost> localEndpointHosts(
      const InterfaceTypesByName& interfaceTypesByName, const InterfaceAddressList& list);
  [[nodiscard]] static std::string proximityInterfaceDiagnostics(const InterfaceAddressList& list);
  [[nodiscard]] static std::optional<std::string> subnetSignature(platform::network::IPv4Address address,
                                                                  platform::network::IPv4Address netmask);
  /// "ipv4", "ipv6", "link" or "af" and the number.
  [[nodiscard]] static std::string addressFamilyName(int family);
  /// The system's interface-address list now (getifaddrs); absent when it cannot be read.
  [[nodiscard]] static InterfaceAddressList systemInterfaceAddressList();
  /// The list a network state gives, in the same form.
  [[nodiscard]] static std::vector<InterfaceAddressEntry> interfaceAddressList(const platform::network::NetworkState& state);

  struct PathObservation {
    TavrinLocalNetworkSnapshot snapshot;
    std::vector<platform::network::EndpointHost> hosts;
  };
  /// What one network state gives: the path's interfaces and the answers of the path classifier.
  [[nodiscard]] static PathObservation observe(const platform::network::NetworkState& state);

 private:
  void store(PathObservation observation);

  struct Shared;
  std::string pathQueueLabel_;
  std::string stateQueueLabel_;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<platform::network::NetworkStateMonitor> pathMonitor_;
};

}  // namespace tavrin::kit
