// A socket address of the event-loop framework: an IPv4 or IPv6 address with
// port (and, for IPv6, flow information and scope), compared as a whole.
//
//   auto address = SocketAddress::numeric("fe80::1%4", 80);   // parsed inline, no look-up
//   address->ipText();    // "fe80::1"
//   address->scopeId();   // 4
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <netinet/in.h>
#include <sys/socket.h>

namespace quarn::eventloop::detail {

class SocketAddress {
 public:
  /// An address of no family (no IP text, no port).
  SocketAddress() = default;
  /// Copies an address the system gave; unknown families keep no IP text.
  SocketAddress(const sockaddr* address, socklen_t length);

  /// A numeric IPv4 or IPv6 host ("10.0.0.2", "::1", "fe80::1%4", "fe80::1%eth0"); no value for a name.
  [[nodiscard]] static std::optional<SocketAddress> numeric(std::string_view host, std::uint16_t port);
  /// The wildcard address of the family, "::" or "0.0.0.0", with the port.
  [[nodiscard]] static SocketAddress wildcard(bool ipv6, std::uint16_t port);

  [[nodiscard]] int family() const noexcept { return storage_.ss_family; }
  [[nodiscard]] bool isIPv6() const noexcept { return family() == AF_INET6; }
  [[nodiscard]] const sockaddr* raw() const noexcept { return reinterpret_cast<const sockaddr*>(&storage_); }
  [[nodiscard]] socklen_t length() const noexcept;
  /// Dotted decimal, or the standard IPv6 text ("::ffff:1.2.3.4" for mapped addresses), without scope.
  [[nodiscard]] std::optional<std::string> ipText() const;
  [[nodiscard]] std::optional<std::uint16_t> port() const;
  /// The IPv6 scope identifier; 0 otherwise.
  [[nodiscard]] std::uint32_t scopeId() const noexcept;
  /// "1.2.3.4:5" or "[::1]:5", for log lines.
  [[nodiscard]] std::string description() const;

  /// Family, port, address and, for IPv6, flow information and scope.
  /// Inline: the datagram hub compares each datagram's sender with the
  /// peers it has already found in the same read.
  friend bool operator==(const SocketAddress& a, const SocketAddress& b) noexcept {
    if (a.family() != b.family()) return false;
    if (a.family() == AF_INET) {
      auto* x = reinterpret_cast<const sockaddr_in*>(&a.storage_);
      auto* y = reinterpret_cast<const sockaddr_in*>(&b.storage_);
      return x->sin_port == y->sin_port && x->sin_addr.s_addr == y->sin_addr.s_addr;
    }
    if (a.family() == AF_INET6) {
      auto* x = reinterpret_cast<const sockaddr_in6*>(&a.storage_);
      auto* y = reinterpret_cast<const sockaddr_in6*>(&b.storage_);
      return x->sin6_port == y->sin6_port && x->sin6_flowinfo == y->sin6_flowinfo &&
             x->sin6_scope_id == y->sin6_scope_id && std::memcmp(&x->sin6_addr, &y->sin6_addr, 16) == 0;
    }
    return std::memcmp(&a.storage_, &b.storage_, sizeof a.storage_) == 0;
  }
  [[nodiscard]] std::size_t hash() const noexcept;

 private:
  sockaddr_storage storage_{};
};

}  // namespace quarn::eventloop::detail

template <>
struct std::hash<quarn::eventloop::detail::SocketAddress> {
  std::size_t operator()(const quarn::eventloop::detail::SocketAddress& a) const noexcept { return a.hash(); }
};
