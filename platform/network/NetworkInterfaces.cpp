#include "platform/network/NetworkInterfaces.hpp"
#include "platform/network/detail/InterfaceKind.hpp"

// <net/if.h> must come before the kernel headers so that they skip their own copies.
#include <net/if.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/ethtool.h>
#include <linux/if_arp.h>
#include <linux/if_packet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>

namespace platform::network {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t maxAttributeBytes = 256;

std::optional<std::string> readAttribute(const fs::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::string text(maxAttributeBytes, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::optional<long> readNumber(const fs::path& path, int base) {
  auto text = readAttribute(path);
  if (!text || text->empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text->c_str(), &end, base);
  if (errno != 0 || end == text->c_str()) return std::nullopt;
  return value;
}

std::string formatMAC(const unsigned char* bytes, std::size_t length) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    if (i) text += ':';
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0xF];
  }
  return text;
}

bool allZero(const unsigned char* bytes, std::size_t length) {
  return std::all_of(bytes, bytes + length, [](unsigned char b) { return b == 0; });
}

// A MAC text from sysfs ("aa:bb:..."), kept only when it is 6 non-zero octets.
std::string normalizedSysfsMAC(const std::optional<std::string>& text) {
  if (!text || text->size() != 17) return {};
  std::array<unsigned char, 6> bytes{};
  for (std::size_t i = 0; i < 6; ++i) {
    const auto pair = text->substr(i * 3, 2);
    if (!std::isxdigit(static_cast<unsigned char>(pair[0])) || !std::isxdigit(static_cast<unsigned char>(pair[1])))
      return {};
    if (i < 5 && (*text)[i * 3 + 2] != ':') return {};
    bytes[i] = static_cast<unsigned char>(std::stoul(pair, nullptr, 16));
  }
  if (allZero(bytes.data(), bytes.size())) return {};
  return formatMAC(bytes.data(), bytes.size());
}

std::string ipv4Text(const sockaddr* address) {
  if (!address || address->sa_family != AF_INET) return {};
  char text[INET_ADDRSTRLEN] = {};
  const auto* in = reinterpret_cast<const sockaddr_in*>(address);
  if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) return {};
  return text;
}

// The driver's burned-in address (ETHTOOL_GPERMADDR), when it reports one.
std::string permanentAddress(const std::string& name) {
  if (name.empty() || name.size() >= IFNAMSIZ) return {};
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  // The request is a header followed by room for the address.
  alignas(ethtool_perm_addr) unsigned char buffer[sizeof(ethtool_perm_addr) + MAX_ADDR_LEN] = {};
  ethtool_perm_addr header{};
  header.cmd = ETHTOOL_GPERMADDR;
  header.size = MAX_ADDR_LEN;
  std::memcpy(buffer, &header, sizeof header);
  ifreq ifr{};
  std::memcpy(ifr.ifr_name, name.c_str(), name.size());
  ifr.ifr_data = reinterpret_cast<char*>(buffer);
  std::string result;
  if (::ioctl(fd, SIOCETHTOOL, &ifr) == 0) {
    std::memcpy(&header, buffer, sizeof header);
    const unsigned char* data = buffer + sizeof(ethtool_perm_addr);
    if (header.size == 6 && !allZero(data, 6)) result = formatMAC(data, 6);
  }
  ::close(fd);
  return result;
}

struct Collected {
  NetworkInterfaceInfo info;
  std::optional<unsigned short> hardwareType;
  bool haveFlags = false;
};

void applyFlags(NetworkInterfaceInfo& info, unsigned flags) {
  info.isUp = (flags & IFF_UP) != 0;
  info.isRunning = (flags & IFF_RUNNING) != 0;
  info.isLoopback = (flags & IFF_LOOPBACK) != 0;
}

}  // namespace

std::string_view kindName(NetworkInterfaceKind kind) {
  switch (kind) {
    case NetworkInterfaceKind::wired: return "wired";
    case NetworkInterfaceKind::wireless: return "wireless";
    case NetworkInterfaceKind::bridge: return "bridge";
    case NetworkInterfaceKind::loopback: return "loopback";
    case NetworkInterfaceKind::other: return "other";
  }
  return "other";
}

std::vector<NetworkInterfaceInfo> networkInterfaces(const fs::path& sysClassNet) {
  std::map<std::string, Collected> byName;
  std::vector<std::string> order;
  auto entry = [&](const std::string& name) -> Collected& {
    auto [it, inserted] = byName.try_emplace(name);
    if (inserted) {
      it->second.info.name = name;
      order.push_back(name);
    }
    return it->second;
  };

  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) == 0) {
    for (ifaddrs* item = list; item; item = item->ifa_next) {
      if (!item->ifa_name) continue;
      auto& collected = entry(item->ifa_name);
      applyFlags(collected.info, item->ifa_flags);
      collected.haveFlags = true;
      if (!item->ifa_addr) continue;
      if (item->ifa_addr->sa_family == AF_PACKET) {
        const auto* link = reinterpret_cast<const sockaddr_ll*>(item->ifa_addr);
        collected.info.index = static_cast<unsigned>(link->sll_ifindex);
        collected.hardwareType = link->sll_hatype;
        if (link->sll_halen == 6 && !allZero(link->sll_addr, 6)) {
          collected.info.macAddress = formatMAC(link->sll_addr, 6);
        }
      } else if (item->ifa_addr->sa_family == AF_INET) {
        auto address = ipv4Text(item->ifa_addr);
        if (!address.empty()) collected.info.ipv4Addresses.push_back(std::move(address));
        if ((item->ifa_flags & IFF_BROADCAST) && item->ifa_broadaddr) {
          auto broadcast = ipv4Text(item->ifa_broadaddr);
          if (!broadcast.empty()) collected.info.ipv4BroadcastAddresses.push_back(std::move(broadcast));
        }
      }
    }
    ::freeifaddrs(list);
  }

  std::error_code ec;
  for (fs::directory_iterator it(sysClassNet, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (name.empty() || name.size() >= IFNAMSIZ) continue;
    entry(name);
  }

  std::vector<NetworkInterfaceInfo> result;
  result.reserve(order.size());
  for (const auto& name : order) {
    auto& collected = byName[name];
    auto& info = collected.info;
    const fs::path directory = sysClassNet / name;
    if (info.index == 0) {
      if (auto index = readNumber(directory / "ifindex", 10); index && *index > 0) info.index = static_cast<unsigned>(*index);
      else info.index = ::if_nametoindex(name.c_str());
    }
    if (!collected.haveFlags) {
      if (auto flags = readNumber(directory / "flags", 16)) applyFlags(info, static_cast<unsigned>(*flags));
    }
    if (!collected.hardwareType) {
      if (auto type = readNumber(directory / "type", 10)) collected.hardwareType = static_cast<unsigned short>(*type);
    }
    if (info.macAddress.empty()) info.macAddress = normalizedSysfsMAC(readAttribute(directory / "address"));
    info.operationalState = readAttribute(directory / "operstate").value_or("");
    info.isHardware = fs::exists(directory / "device", ec);

    info.kind = detail::classifyInterfaceKind(directory, collected.hardwareType, info.isLoopback);
    if (info.kind == NetworkInterfaceKind::loopback) info.isLoopback = true;

    if (!info.macAddress.empty() && info.kind != NetworkInterfaceKind::loopback) {
      info.permanentMACAddress = permanentAddress(name);
    }
    if (info.permanentMACAddress.empty()) info.permanentMACAddress = info.macAddress;
    result.push_back(std::move(info));
  }
  std::stable_sort(result.begin(), result.end(), [](const auto& a, const auto& b) {
    if ((a.index == 0) != (b.index == 0)) return a.index != 0;
    return a.index < b.index;
  });
  return result;
}

}  // namespace platform::network
