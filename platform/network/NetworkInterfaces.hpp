// The machine's network interfaces as the system lists them now: name,
// kind (wired, wireless, bridge, loopback, other), current and burned-in MAC
// addresses, IPv4 addresses with their broadcast addresses, and the up,
// running and loopback flags. Read from getifaddrs, /sys/class/net and the
// driver's permanent address; any source that fails only leaves its fields
// empty.
//
//   for (const auto& interface : platform::network::networkInterfaces()) {
//     if (interface.kind == NetworkInterfaceKind::wired && interface.isUp) ...
//   }
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform::network {

enum class NetworkInterfaceKind { wired, wireless, bridge, loopback, other };

/// "wired", "wireless", "bridge", "loopback", "other".
[[nodiscard]] std::string_view kindName(NetworkInterfaceKind kind);

struct NetworkInterfaceInfo {
  std::string name;
  /// The kernel's interface index; 0 when unknown.
  unsigned index = 0;
  NetworkInterfaceKind kind = NetworkInterfaceKind::other;
  /// The address in use now, lower-case hex pairs joined by ":"; empty when the interface has none.
  std::string macAddress;
  /// The burned-in address when the driver reports one, else the current address.
  std::string permanentMACAddress;
  /// Dotted IPv4 addresses and the broadcast addresses of their networks, in the system's order.
  std::vector<std::string> ipv4Addresses;
  std::vector<std::string> ipv4BroadcastAddresses;
  bool isUp = false;
  bool isRunning = false;
  bool isLoopback = false;
  /// Backed by a device (not a virtual interface such as a veth pair or a bridge).
  bool isHardware = false;
  /// The kernel's operational state ("up", "down", "dormant", ...); empty when unknown.
  std::string operationalState;

  friend bool operator==(const NetworkInterfaceInfo&, const NetworkInterfaceInfo&) = default;
};

/// Every interface of the calling thread's network namespace, by index.
/// `sysClassNet` is where the kernel's per-interface attributes are read.
/// Never throws; an unreadable source yields fewer fields or interfaces.
[[nodiscard]] std::vector<NetworkInterfaceInfo> networkInterfaces(
    const std::filesystem::path& sysClassNet = "/sys/class/net");

}  // namespace platform::network
