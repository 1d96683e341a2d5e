// One resolved address of a discovered service, optionally scoped to the
// named local interface it was resolved on.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Quarn/peers/QuarnDiscoveredInterface.hpp"
#include "quarn-networking/QuarnNetworkHost.hpp"

namespace quarn {

/// Where a resolved address came from; the one source is the service resolver.
enum class QuarnResolvedServiceAddressSource { netService };

/// "netService".
[[nodiscard]] std::string_view rawValue(QuarnResolvedServiceAddressSource source);
/// "netService" only; any other text gives no value.
[[nodiscard]] std::optional<QuarnResolvedServiceAddressSource> resolvedServiceAddressSourceFromRawValue(
    std::string_view text);

class QuarnResolvedServiceAddress {
 public:
  explicit QuarnResolvedServiceAddress(
      networking::QuarnNetworkHost backendHost, std::optional<std::string> interfaceName = std::nullopt,
      std::optional<QuarnDiscoveredInterfaceKind> interfaceKind = std::nullopt,
      QuarnResolvedServiceAddressSource source = QuarnResolvedServiceAddressSource::netService)
      : backendHost_(std::move(backendHost)),
        interfaceName_(std::move(interfaceName)),
        interfaceKind_(interfaceKind),
        source_(source) {}

  [[nodiscard]] const networking::QuarnNetworkHost& backendHost() const noexcept { return backendHost_; }
  [[nodiscard]] const std::optional<std::string>& interfaceName() const noexcept { return interfaceName_; }
  [[nodiscard]] const std::optional<QuarnDiscoveredInterfaceKind>& interfaceKind() const noexcept {
    return interfaceKind_;
  }
  [[nodiscard]] QuarnResolvedServiceAddressSource source() const noexcept { return source_; }
  /// True exactly when an interface name is present, even an empty one.
  [[nodiscard]] bool hasInterfaceScope() const noexcept { return interfaceName_.has_value(); }

  friend bool operator==(const QuarnResolvedServiceAddress&, const QuarnResolvedServiceAddress&) = default;

 private:
  networking::QuarnNetworkHost backendHost_;
  std::optional<std::string> interfaceName_;
  std::optional<QuarnDiscoveredInterfaceKind> interfaceKind_;
  QuarnResolvedServiceAddressSource source_;
};

}  // namespace quarn

template <>
struct std::hash<quarn::QuarnResolvedServiceAddress> {
  std::size_t operator()(const quarn::QuarnResolvedServiceAddress& a) const noexcept;
};
