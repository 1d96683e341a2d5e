#include "platform/network/detail/InterfaceKind.hpp"

#include <linux/if_arp.h>

namespace platform::network::detail {

NetworkInterfaceKind classifyInterfaceKind(const std::filesystem::path& sysfsDirectory,
                                           std::optional<unsigned short> hardwareType, bool isLoopback,
                                           std::string_view linkKind) {
  std::error_code ec;
  if (isLoopback || hardwareType == ARPHRD_LOOPBACK) return NetworkInterfaceKind::loopback;
  if (!sysfsDirectory.empty() &&
      (std::filesystem::exists(sysfsDirectory / "wireless", ec) ||
       std::filesystem::exists(sysfsDirectory / "phy80211", ec))) {
    return NetworkInterfaceKind::wireless;
  }
  if (linkKind == "bridge" || (!sysfsDirectory.empty() && std::filesystem::exists(sysfsDirectory / "bridge", ec))) {
    return NetworkInterfaceKind::bridge;
  }
  if (hardwareType == ARPHRD_ETHER) return NetworkInterfaceKind::wired;
  return NetworkInterfaceKind::other;
}

}  // namespace platform::network::detail
