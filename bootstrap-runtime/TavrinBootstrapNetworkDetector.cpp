#include "bootstrap-runtime/TavrinBootstrapNetworkDetector.hpp"

#include <algorithm>
#include <cctype>
#include <set>

#include "platform/foundation/NameOrder.hpp"
#include "platform/foundation/Text.hpp"

namespace tavrin::bootstrap_runtime {

namespace pf = platform::foundation;
namespace pn = platform::network;
using Interface = TavrinBootstrapNetworkInterface;

namespace {

constexpr std::string_view kMACCharacters = ":-.0123456789abcdefABCDEF";

bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool hasOnlyMACCharacters(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return kMACCharacters.find(c) != std::string_view::npos; });
}

/// The length of the line break at `i`, or 0.
std::size_t lineBreakAt(std::string_view text, std::size_t i) {
  auto c = static_cast<unsigned char>(text[i]);
  if (c == '\r') return (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
  if (c == '\n' || c == '\v' || c == '\f') return 1;
  if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) return 2;
  if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
    auto last = static_cast<unsigned char>(text[i + 2]);
    if (last == 0xA8 || last == 0xA9) return 3;
  }
  return 0;
}

std::vector<std::string_view> nonEmptyLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (auto length = lineBreakAt(text, i)) {
      if (i > start) lines.push_back(text.substr(start, i - start));
      i += length;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::string removingAll(std::string_view text, std::string_view needle) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text.substr(i, needle.size()) == needle) {
      i += needle.size();
    } else {
      out.push_back(text[i++]);
    }
  }
  return out;
}

std::vector<std::string> piecesSplitAtSpaces(std::string_view text) {
  std::vector<std::string> pieces;
  for (auto& piece : pf::split(text, " "))
    if (!piece.empty()) pieces.push_back(std::move(piece));
  return pieces;
}

int kindRank(Interface::Kind kind) {
  switch (kind) {
    case Interface::Kind::ethernet:
      return 0;
    case Interface::Kind::wifi:
      return 1;
    default:
      return 2;
  }
}

std::string wakeAddressOf(const Interface& interface) {
  if (interface.currentMACAddress && !interface.currentMACAddress->empty()) return *interface.currentMACAddress;
  return interface.hardwareMACAddress;
}

bool passesWakeAddress(std::string_view address) {
  if (!hasOnlyMACCharacters(address)) return false;
  auto normalized = TavrinBootstrapNetworkDetector::normalizedMACAddress(address);
  if (normalized.size() != 12) return false;
  for (const auto& prefix : TavrinBootstrapNetworkDetector::excludedAddressPrefixes())
    if (startsWith(normalized, prefix)) return false;
  return true;
}

}  // namespace

const std::vector<std::string>& TavrinBootstrapNetworkDetector::excludedAddressPrefixes() {
  static const std::vector<std::string> prefixes{"de6e68", "005056", "080027"};
  return prefixes;
}

std::string TavrinBootstrapNetworkDetector::normalizedMACAddress(std::string_view address) {
  std::string out;
  for (char c : address)
    if (isHexDigit(c)) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return out;
}

bool TavrinBootstrapNetworkDetector::isValidWakeMACAddress(std::string_view address) {
  return hasOnlyMACCharacters(address) && normalizedMACAddress(address).size() == 12;
}

TavrinBootstrapNetworkDetector::LiveInterfaces TavrinBootstrapNetworkDetector::parseIfconfig(std::string_view text) {
  LiveInterfaces map;
  std::optional<std::string> current;
  for (auto line : nonEmptyLines(text)) {
    if (line.front() == '\t' || line.front() == ' ') {
      if (!current) continue;
      LiveInterface entry = map.count(*current) ? map[*current] : LiveInterface{};
      auto trimmed = pf::trimmingSpacesAndTabs(line);
      if (startsWith(trimmed, "ether ")) {
        entry.currentMACAddress = pf::trimmingWhitespaceAndNewlines(removingAll(trimmed, "ether "));
      } else if (startsWith(trimmed, "inet ")) {
        auto pieces = piecesSplitAtSpaces(trimmed);
        if (pieces.size() >= 2 && pieces[1] != "127.0.0.1") entry.ipAddresses.push_back(pieces[1]);
        auto broadcast = std::find(pieces.begin(), pieces.end(), "broadcast");
        if (broadcast != pieces.end() && std::next(broadcast) != pieces.end())
          entry.broadcastAddresses.push_back(*std::next(broadcast));
      } else if (startsWith(trimmed, "status: ")) {
        auto lower = pf::lowercased(trimmed);
        if (entry.isActive)
          entry.isActive = lower.find("active") != std::string::npos && lower.find("inactive") == std::string::npos;
      }
      map[*current] = std::move(entry);
      continue;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) {
      current.reset();
      continue;
    }
    std::string name(line.substr(0, colon));
    bool active = line.find('<') != std::string_view::npos && line.find("UP") != std::string_view::npos &&
                  line.find("RUNNING") != std::string_view::npos;
    map[name].isActive = active;
    current = std::move(name);
  }
  return map;
}

int TavrinBootstrapNetworkDetector::localizedStandardCompare(std::string_view a, std::string_view b) {
  return platform::foundation::localizedStandardCompare(a, b);
}

std::optional<Interface> TavrinBootstrapNetworkDetector::selectWakeInterface(const std::vector<Interface>& interfaces) {
  const Interface* best = nullptr;
  for (const auto& candidate : interfaces) {
    if (!candidate.isActive || candidate.broadcastAddresses.empty()) continue;
    if (candidate.kind != Interface::Kind::ethernet && candidate.kind != Interface::Kind::wifi) continue;
    if (!passesWakeAddress(wakeAddressOf(candidate))) continue;
    if (!best) {
      best = &candidate;
      continue;
    }
    int rank = kindRank(candidate.kind);
    int bestRank = kindRank(best->kind);
    if (rank < bestRank || (rank == bestRank && localizedStandardCompare(candidate.name, best->name) < 0))
      best = &candidate;
  }
  if (!best) return std::nullopt;
  return *best;
}

TavrinBootstrapNetworkSnapshot TavrinBootstrapNetworkDetector::snapshot(const std::vector<Interface>& hardwareInterfaces,
                                                                        std::string_view ifconfigText,
                                                                        std::uint16_t defaultPort) {
  return snapshot(hardwareInterfaces, parseIfconfig(ifconfigText), defaultPort);
}

TavrinBootstrapNetworkSnapshot TavrinBootstrapNetworkDetector::snapshot(const std::vector<Interface>& hardwareInterfaces,
                                                                        const LiveInterfaces& live,
                                                                        std::uint16_t defaultPort) {
  std::vector<Interface> merged = hardwareInterfaces;
  for (auto& interface : merged) {
    auto it = live.find(interface.name);
    if (it == live.end()) continue;
    interface.currentMACAddress = it->second.currentMACAddress;
    interface.ipAddresses = it->second.ipAddresses;
    interface.broadcastAddresses = it->second.broadcastAddresses;
    interface.isActive = it->second.isActive;
  }

  TavrinBootstrapNetworkSnapshot result;
  std::set<std::string> seenHosts;
  for (const auto& interface : merged) {
    for (const auto& address : interface.ipAddresses) {
      if (!seenHosts.insert(pf::lowercased(address)).second) continue;
      result.endpoints.push_back({address, defaultPort, quarn::QuarnBootstrapEndpointSource::auto_});
    }
  }

  auto wake = selectWakeInterface(merged);
  if (!wake) return result;

  std::optional<std::string> current;
  if (wake->currentMACAddress) current = pf::trimmingWhitespaceAndNewlines(*wake->currentMACAddress);
  auto hardware = pf::trimmingWhitespaceAndNewlines(wake->hardwareMACAddress);
  bool hasCurrent = current && !current->empty();
  result.wakeOnLANMACAddress = hasCurrent ? *current : hardware;
  for (const auto& broadcast : wake->broadcastAddresses) {
    auto trimmed = pf::trimmingWhitespaceAndNewlines(broadcast);
    if (trimmed.empty()) continue;
    if (std::find(result.wakeOnLANBroadcasts.begin(), result.wakeOnLANBroadcasts.end(), trimmed) !=
        result.wakeOnLANBroadcasts.end())
      continue;
    result.wakeOnLANBroadcasts.push_back(std::move(trimmed));
  }
  result.wakeInterfaceName = wake->name;
  result.wakeInterfaceDisplayName = wake->displayName;
  result.isWakeInterfaceWiFi = wake->kind == Interface::Kind::wifi;
  result.hasWiFiPrivateAddressWarning = result.isWakeInterfaceWiFi && hasCurrent &&
                                        normalizedMACAddress(*current) != normalizedMACAddress(hardware);
  return result;
}

std::vector<Interface> TavrinBootstrapNetworkDetector::hardwareInterfaces(
    const std::vector<pn::NetworkInterfaceInfo>& system) {
  std::vector<Interface> out;
  for (const auto& info : system) {
    if (info.isLoopback || info.name.empty() || info.permanentMACAddress.empty()) continue;
    Interface interface;
    interface.name = info.name;
    interface.displayName = info.name;
    interface.hardwareMACAddress = info.permanentMACAddress;
    switch (info.kind) {
      case pn::NetworkInterfaceKind::wired:
        // Virtual wired links (veth pairs, tunnels) cannot receive a wake packet.
        interface.kind = info.isHardware ? Interface::Kind::ethernet : Interface::Kind::other;
        break;
      case pn::NetworkInterfaceKind::wireless:
        interface.kind = Interface::Kind::wifi;
        break;
      case pn::NetworkInterfaceKind::bridge:
        interface.kind = Interface::Kind::bridge;
        break;
      default:
        interface.kind = Interface::Kind::other;
        break;
    }
    out.push_back(std::move(interface));
  }
  return out;
}

TavrinBootstrapNetworkDetector::LiveInterfaces TavrinBootstrapNetworkDetector::liveInterfaces(
    const std::vector<pn::NetworkInterfaceInfo>& system) {
  LiveInterfaces map;
  for (const auto& info : system) {
    LiveInterface entry;
    if (!info.macAddress.empty()) entry.currentMACAddress = info.macAddress;
    for (const auto& address : info.ipv4Addresses)
      if (address != "127.0.0.1") entry.ipAddresses.push_back(address);
    entry.broadcastAddresses = info.ipv4BroadcastAddresses;
    entry.isActive = info.isUp && info.isRunning;
    map[info.name] = std::move(entry);
  }
  return map;
}

TavrinBootstrapNetworkSnapshot TavrinBootstrapNetworkDetector::detect(std::uint16_t defaultPort) {
  auto system = pn::networkInterfaces();
  return snapshot(hardwareInterfaces(system), liveInterfaces(system), defaultPort);
}

}  // namespace tavrin::bootstrap_runtime
