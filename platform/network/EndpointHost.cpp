#include "platform/network/EndpointHost.hpp"

#include <arpa/inet.h>
#include <net/if.h>

#include <cstring>

namespace platform::network {

std::optional<IPv4Address> IPv4Address::parse(std::string_view text) {
  if (text.empty() || text.size() > 15) return std::nullopt;
  std::string copy(text);
  IPv4Address address;
  if (inet_pton(AF_INET, copy.c_str(), address.bytes.data()) != 1) return std::nullopt;
  return address;
}

std::string IPv4Address::description() const {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, bytes.data(), text, sizeof text);
  return text;
}

std::optional<IPv6Address> IPv6Address::parse(std::string_view text) {
  IPv6Address address;
  auto percent = text.find('%');
  std::string literal(text.substr(0, percent));
  if (percent != std::string_view::npos) {
    auto name = text.substr(percent + 1);
    if (name.empty() || name.size() >= IF_NAMESIZE) return std::nullopt;
    address.interfaceName = std::string(name);
  }
  if (literal.empty() || literal.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  if (inet_pton(AF_INET6, literal.c_str(), address.bytes.data()) != 1) return std::nullopt;
  return address;
}

bool IPv6Address::isLinkLocal() const { return bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80; }

std::string IPv6Address::description() const {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, bytes.data(), text, sizeof text);
  std::string out(text);
  if (interfaceName) out += "%" + *interfaceName;
  return out;
}

std::string EndpointHost::description() const {
  if (const auto* name = std::get_if<Name>(&value_)) return name->text;
  if (const auto* v4 = std::get_if<IPv4Address>(&value_)) return v4->description();
  return std::get<IPv6Address>(value_).description();
}

std::string HostPortEndpoint::description() const {
  if (host.ipv6Address()) return "[" + host.description() + "]:" + std::to_string(port);
  return host.description() + ":" + std::to_string(port);
}

}  // namespace platform::network
