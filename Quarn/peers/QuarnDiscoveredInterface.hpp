// One local network interface on which a peer was discovered, with its class
// and its rank among nearby ("proximity") interfaces. The name decides first
// (awdl0 is awdl whatever its type); the system's type decides otherwise.
//
//   QuarnDiscoveredInterface en0("en0", QuarnNetworkInterfaceType::wifi, 4);
//   en0.kind();                  // QuarnDiscoveredInterfaceKind::wifi
//   en0.proximityPriority();     // none
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "quarn-networking/QuarnNetworkInterface.hpp"

namespace quarn {

enum class QuarnDiscoveredInterfaceKind {
  applePrivateNCM,
  awdl,
  lowLatencyWireless,
  wiredEthernet,
  bridge,
  wifi,
  cellular,
  loopback,
  overlay,
  other,
};

/// The case name.
[[nodiscard]] std::string_view rawValue(QuarnDiscoveredInterfaceKind kind);
/// Exact, case-sensitive match; any other text gives no value.
[[nodiscard]] std::optional<QuarnDiscoveredInterfaceKind> discoveredInterfaceKindFromRawValue(std::string_view text);

class QuarnDiscoveredInterface {
 public:
  QuarnDiscoveredInterface(std::string name, networking::QuarnNetworkInterfaceType backendType, std::int64_t index)
      : name_(std::move(name)), backendType_(std::move(backendType)), index_(index) {}

  [[nodiscard]] const std::string& name() const noexcept { return name_; }
  [[nodiscard]] const networking::QuarnNetworkInterfaceType& backendType() const noexcept { return backendType_; }
  [[nodiscard]] std::int64_t index() const noexcept { return index_; }

  /// The name, trimmed and lower-cased, by prefix: "anpi", "awdl", "llw",
  /// "bridge", "utun", "pdp_ip", "lo"; otherwise by the system's type.
  [[nodiscard]] QuarnDiscoveredInterfaceKind kind() const;
  /// 0 applePrivateNCM, 1 awdl, 2 lowLatencyWireless, 3 wiredEthernet,
  /// 4 bridge; none for every other kind.
  [[nodiscard]] std::optional<int> proximityPriority() const;
  [[nodiscard]] bool isProximityPreferred() const { return proximityPriority().has_value(); }
  [[nodiscard]] bool isPeerToPeer() const { return kind() == QuarnDiscoveredInterfaceKind::awdl; }
  /// The portable interface with this name, index and type.
  [[nodiscard]] networking::QuarnNetworkInterface backendInterface() const {
    return {name_, index_, backendType_};
  }

  friend bool operator==(const QuarnDiscoveredInterface&, const QuarnDiscoveredInterface&) = default;

 private:
  std::string name_;
  networking::QuarnNetworkInterfaceType backendType_;
  std::int64_t index_;
};

}  // namespace quarn

template <>
struct std::hash<quarn::QuarnDiscoveredInterface> {
  std::size_t operator()(const quarn::QuarnDiscoveredInterface& i) const noexcept;
};
