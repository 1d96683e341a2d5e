#include "quarn-event-loop-backend/detail/SocketAddress.hpp"

#include <arpa/inet.h>
#include <net/if.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "platform/foundation/Hashing.hpp"

namespace quarn::eventloop::detail {

SocketAddress::SocketAddress(const sockaddr* address, socklen_t length) {
  if (address == nullptr) return;
  std::size_t size = std::min<std::size_t>(length, sizeof(storage_));
  std::memcpy(&storage_, address, size);
}

std::optional<SocketAddress> SocketAddress::numeric(std::string_view host, std::uint16_t port) {
  SocketAddress result;
  std::string text(host);
  if (text.find(':') == std::string::npos) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&result.storage_);
    if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) != 1) return std::nullopt;
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    return result;
  }
  std::string scope;
  if (auto percent = text.find('%'); percent != std::string::npos) {
    scope = text.substr(percent + 1);
    text.resize(percent);
    if (scope.empty()) return std::nullopt;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&result.storage_);
  if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) != 1) return std::nullopt;
  v6->sin6_family = AF_INET6;
  v6->sin6_port = htons(port);
  if (!scope.empty()) {
    std::uint32_t index = 0;
    auto [end, error] = std::from_chars(scope.data(), scope.data() + scope.size(), index);
    if (error != std::errc() || end != scope.data() + scope.size()) {
      index = if_nametoindex(scope.c_str());
      if (index == 0) return std::nullopt;
    }
    v6->sin6_scope_id = index;
  }
  return result;
}

SocketAddress SocketAddress::wildcard(bool ipv6, std::uint16_t port) {
  SocketAddress result;
  if (ipv6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&result.storage_);
    v6->sin6_family = AF_INET6;
    v6->sin6_addr = in6addr_any;
    v6->sin6_port = htons(port);
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&result.storage_);
    v4->sin_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_ANY);
    v4->sin_port = htons(port);
  }
  return result;
}

socklen_t SocketAddress::length() const noexcept {
  switch (family()) {
    case AF_INET:
      return sizeof(sockaddr_in);
    case AF_INET6:
      return sizeof(sockaddr_in6);
    default:
      return sizeof(storage_);
  }
}

std::optional<std::string> SocketAddress::ipText() const {
  char buffer[INET6_ADDRSTRLEN] = {};
  if (family() == AF_INET) {
    auto* v4 = reinterpret_cast<const sockaddr_in*>(&storage_);
    if (inet_ntop(AF_INET, &v4->sin_addr, buffer, sizeof buffer) == nullptr) return std::nullopt;
    return std::string(buffer);
  }
  if (family() == AF_INET6) {
    auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage_);
    if (inet_ntop(AF_INET6, &v6->sin6_addr, buffer, sizeof buffer) == nullptr) return std::nullopt;
    return std::string(buffer);
  }
  return std::nullopt;
}

std::optional<std::uint16_t> SocketAddress::port() const {
  if (family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&storage_)->sin_port);
  if (family() == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_port);
  return std::nullopt;
}

std::uint32_t SocketAddress::scopeId() const noexcept {
  if (family() != AF_INET6) return 0;
  return reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_scope_id;
}

std::string SocketAddress::description() const {
  auto text = ipText().value_or("?");
  auto p = std::to_string(port().value_or(0));
  if (isIPv6()) {
    if (scopeId() != 0) text += "%" + std::to_string(scopeId());
    return "[" + text + "]:" + p;
  }
  return text + ":" + p;
}

std::size_t SocketAddress::hash() const noexcept {
  std::size_t seed = std::hash<int>()(family());
  if (family() == AF_INET) {
    auto* x = reinterpret_cast<const sockaddr_in*>(&storage_);
    platform::foundation::hashCombine(seed, x->sin_port);
    platform::foundation::hashCombine(seed, x->sin_addr.s_addr);
  } else if (family() == AF_INET6) {
    auto* x = reinterpret_cast<const sockaddr_in6*>(&storage_);
    platform::foundation::hashCombine(seed, x->sin6_port);
    platform::foundation::hashCombine(seed, x->sin6_scope_id);
    std::uint64_t halves[2];
    std::memcpy(halves, &x->sin6_addr, sizeof halves);
    platform::foundation::hashCombine(seed, halves[0]);
    platform::foundation::hashCombine(seed, halves[1]);
  }
  return seed;
}

}  // namespace quarn::eventloop::detail
