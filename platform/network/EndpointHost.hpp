// Addresses and host-port endpoints as the connection layer takes them: a
// host is a name (resolved when a connection starts), an IPv4 address or an
// IPv6 address with an optional interface scope; an endpoint is a host and a
// port. Plain values; the text forms are the usual ones ("10.0.0.7",
// "fe80::1%eth0", a name as given).
//
//   auto host = EndpointHost::ipv4(*IPv4Address::parse("10.0.0.7"));
//   HostPortEndpoint endpoint{host, 5900};
//   endpoint.description();   // "10.0.0.7:5900"
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>


namespace platform::network {

struct IPv4Address {
  /// Network order.
  std::array<std::uint8_t, 4> bytes{};

  /// Dotted decimal only ("10.0.0.7"); anything else gives no value.
  [[nodiscard]] static std::optional<IPv4Address> parse(std::string_view text);
  [[nodiscard]] std::string description() const;
  friend bool operator==(const IPv4Address&, const IPv4Address&) = default;
};

struct IPv6Address {
  std::array<std::uint8_t, 16> bytes{};
  /// The interface a scoped (link-local) address belongs to.
  std::optional<std::string> interfaceName;

  /// An IPv6 literal, optionally followed by "%" and an interface name of at
  /// most 15 characters; no brackets.
  [[nodiscard]] static std::optional<IPv6Address> parse(std::string_view text);
  /// fe80::/10.
  [[nodiscard]] bool isLinkLocal() const;
  [[nodiscard]] std::string description() const;
  friend bool operator==(const IPv6Address&, const IPv6Address&) = default;
};

class EndpointHost {
 public:
  struct Name {
    std::string text;
    friend bool operator==(const Name&, const Name&) = default;
  };
  /// An empty name.
  EndpointHost() : value_(Name{}) {}
  [[nodiscard]] static EndpointHost name(std::string text) { return EndpointHost(Name{std::move(text)}); }
  [[nodiscard]] static EndpointHost ipv4(IPv4Address address) { return EndpointHost(address); }
  [[nodiscard]] static EndpointHost ipv6(IPv6Address address) { return EndpointHost(std::move(address)); }

  [[nodiscard]] bool isName() const { return std::holds_alternative<Name>(value_); }
  [[nodiscard]] const IPv4Address* ipv4Address() const { return std::get_if<IPv4Address>(&value_); }
  [[nodiscard]] const IPv6Address* ipv6Address() const { return std::get_if<IPv6Address>(&value_); }
  [[nodiscard]] const std::variant<Name, IPv4Address, IPv6Address>& value() const { return value_; }
  /// The name as given, or the address's text form.
  [[nodiscard]] std::string description() const;
  friend bool operator==(const EndpointHost&, const EndpointHost&) = default;

 private:
  explicit EndpointHost(std::variant<Name, IPv4Address, IPv6Address> value) : value_(std::move(value)) {}
  std::variant<Name, IPv4Address, IPv6Address> value_;
};

struct HostPortEndpoint {
  EndpointHost host;
  std::uint16_t port = 0;
  /// "host:port", with an IPv6 address in brackets.
  [[nodiscard]] std::string description() const;
  friend bool operator==(const HostPortEndpoint&, const HostPortEndpoint&) = default;
};

}  // namespace platform::network
