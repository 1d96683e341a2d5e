// Works out what a host must publish so that a client can wake it and reach
// it before login: the MAC and IPv4 broadcast addresses of the interface that
// should receive the magic packet, and the IPv4 addresses at which the host
// answers. It merges the machine's hardware interfaces with what the live
// interface state says (current MAC, addresses, broadcasts, up and running).
//
// The live state comes from the system's interface list; the same state can
// also be given as the text an interface configuration command prints, which
// parseIfconfig() reads. snapshot() is a pure function of its inputs; only
// detect() touches the system.
//
//   auto snapshot = TavrinBootstrapNetworkDetector::detect(38551);
//   record.wakeOnLANMACAddress = snapshot.wakeOnLANMACAddress;
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quarn/bootstrap-records/QuarnBootstrapEndpoint.hpp"
#include "platform/network/NetworkInterfaces.hpp"

namespace tavrin::bootstrap_runtime {

struct TavrinBootstrapNetworkInterface {
  enum class Kind { ethernet, wifi, bridge, other };

  std::string name;
  std::string displayName;
  Kind kind = Kind::other;
  std::string hardwareMACAddress;
  std::optional<std::string> currentMACAddress;
  std::vector<std::string> ipAddresses;
  std::vector<std::string> broadcastAddresses;
  bool isActive = false;

  friend bool operator==(const TavrinBootstrapNetworkInterface&, const TavrinBootstrapNetworkInterface&) = default;
};

struct TavrinBootstrapNetworkSnapshot {
  /// One auto endpoint per distinct IPv4 address (hosts compared without case).
  std::vector<quarn::QuarnBootstrapEndpoint> endpoints;
  /// Empty when there is no wake interface.
  std::string wakeOnLANMACAddress;
  std::vector<std::string> wakeOnLANBroadcasts;
  std::optional<std::string> wakeInterfaceName;
  std::optional<std::string> wakeInterfaceDisplayName;
  bool isWakeInterfaceWiFi = false;
  bool hasWiFiPrivateAddressWarning = false;

  friend bool operator==(const TavrinBootstrapNetworkSnapshot&, const TavrinBootstrapNetworkSnapshot&) = default;
};

struct TavrinBootstrapNetworkDetector {
  /// What the live state says about one interface.
  struct LiveInterface {
    std::optional<std::string> currentMACAddress;
    std::vector<std::string> ipAddresses;
    std::vector<std::string> broadcastAddresses;
    bool isActive = false;
    friend bool operator==(const LiveInterface&, const LiveInterface&) = default;
  };
  using LiveInterfaces = std::map<std::string, LiveInterface>;

  /// Normalised MAC prefixes of virtual machines' adapters, never chosen for wake.
  static const std::vector<std::string>& excludedAddressPrefixes();

  /// The machine's interfaces now, with endpoints on `defaultPort`. Never fails:
  /// an unreadable interface list gives an empty snapshot.
  [[nodiscard]] static TavrinBootstrapNetworkSnapshot detect(std::uint16_t defaultPort);
  /// Merges the live state of the ifconfig-style text into the hardware list.
  [[nodiscard]] static TavrinBootstrapNetworkSnapshot snapshot(
      const std::vector<TavrinBootstrapNetworkInterface>& hardwareInterfaces, std::string_view ifconfigText,
      std::uint16_t defaultPort);
  /// The same over live state already read.
  [[nodiscard]] static TavrinBootstrapNetworkSnapshot snapshot(
      const std::vector<TavrinBootstrapNetworkInterface>& hardwareInterfaces, const LiveInterfaces& live,
      std::uint16_t defaultPort);

  /// Only hex digits and ":", "-", "." with exactly 12 hex digits. The
  /// excluded prefixes do not apply here.
  [[nodiscard]] static bool isValidWakeMACAddress(std::string_view address);
  /// Lower-cased hex digits of the address, in order.
  [[nodiscard]] static std::string normalizedMACAddress(std::string_view address);

  /// Reads the text an interface configuration command prints, interface by interface.
  [[nodiscard]] static LiveInterfaces parseIfconfig(std::string_view text);
  /// The interface to wake, by kind (ethernet before Wi-Fi) then name; none without a candidate.
  [[nodiscard]] static std::optional<TavrinBootstrapNetworkInterface> selectWakeInterface(
      const std::vector<TavrinBootstrapNetworkInterface>& interfaces);

  /// The system's interfaces with a MAC address, loopback left out, in the system's order.
  [[nodiscard]] static std::vector<TavrinBootstrapNetworkInterface> hardwareInterfaces(
      const std::vector<platform::network::NetworkInterfaceInfo>& system);
  /// The live state of the system's interfaces, as the text parser would give it.
  [[nodiscard]] static LiveInterfaces liveInterfaces(const std::vector<platform::network::NetworkInterfaceInfo>& system);

  /// The ordering a file browser uses: without case, digit runs by value.
  /// Negative, zero or positive.
  [[nodiscard]] static int localizedStandardCompare(std::string_view a, std::string_view b);
};

}  // namespace tavrin::bootstrap_runtime
