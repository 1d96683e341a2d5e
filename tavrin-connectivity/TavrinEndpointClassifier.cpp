#include "tavrin-connectivity/TavrinEndpointClassifier.hpp"

#include <algorithm>
#include <string>

#include "platform/foundation/Text.hpp"

namespace tavrin::connectivity::TavrinEndpointClassifier {
namespace {

namespace pn = platform::network;
using Class = TavrinEndpointClass;

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The first label of the suffix between two dots: ".label.".
std::string overlayLabelInDots() {
  const auto rest = overlayDNSNameSuffix.substr(1);
  return "." + std::string(rest.substr(0, rest.find('.'))) + ".";
}

std::string_view trimmingBrackets(std::string_view text) {
  while (!text.empty() && (text.front() == '[' || text.front() == ']')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '[' || text.back() == ']')) text.remove_suffix(1);
  return text;
}

}  // namespace

Class classifyIPv4(const pn::IPv4Address& address) {
  const auto a = address.bytes[0];
  const auto b = address.bytes[1];
  if (a == 10) return Class::privateLAN;
  if (a == 100 && b >= 64 && b <= 127) return Class::tailscaleIPv4;
  if (a == 127) return Class::privateLAN;
  if (a == 169 && b == 254) return Class::privateLAN;
  if (a == 172 && b >= 16 && b <= 31) return Class::privateLAN;
  if (a == 192 && b == 168) return Class::privateLAN;
  return Class::unknown;
}

Class classifyIPv6(const pn::IPv6Address& address) {
  const auto& bytes = address.bytes;
  static constexpr std::uint8_t overlayPrefix[] = {0xFD, 0x7A, 0x11, 0x5C, 0xA1, 0xE0};
  if (std::equal(std::begin(overlayPrefix), std::end(overlayPrefix), bytes.begin())) return Class::tailscaleIPv6;
  if (bytes[0] == 0xFC || bytes[0] == 0xFD) return Class::privateLAN;
  if (bytes[0] == 0xFE && bytes[1] >= 0x80 && bytes[1] <= 0xBF) return Class::privateLAN;
  if (std::all_of(bytes.begin(), bytes.begin() + 15, [](std::uint8_t byte) { return byte == 0; }) && bytes[15] == 1)
    return Class::privateLAN;
  return Class::publicIPv6;
}

Class classifyHostname(std::string_view text) {
  const auto trimmed = platform::foundation::trimmingWhitespaceAndNewlines(text);
  if (trimmed.empty()) return Class::unknown;
  const auto literal = trimmingBrackets(trimmed);
  if (auto v4 = pn::IPv4Address::parse(literal)) return classifyIPv4(*v4);
  if (auto v6 = pn::IPv6Address::parse(literal)) return classifyIPv6(*v6);
  const auto name = platform::foundation::lowercased(trimmed);
  if (endsWith(name, overlayDNSNameSuffix)) return Class::tailscaleMagicDNS;
  if (name.find(overlayLabelInDots()) != std::string::npos) return Class::tailscaleMagicDNS;
  if (endsWith(name, ".local")) return Class::bonjour;
  if (name.find('.') != std::string::npos) return Class::unknown;
  return Class::bonjour;
}

Class classify(const pn::EndpointHost& host) {
  if (const auto* v4 = host.ipv4Address()) return classifyIPv4(*v4);
  if (const auto* v6 = host.ipv6Address()) return classifyIPv6(*v6);
  return classifyHostname(host.description());
}

}  // namespace tavrin::connectivity::TavrinEndpointClassifier
