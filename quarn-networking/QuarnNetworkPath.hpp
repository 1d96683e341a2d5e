// The state of a connection's network path: whether it can carry traffic,
// the interfaces it uses, its usage flags and, when known, its two ends.
// Backends fill it from their sockets; the path classifier reads it.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/foundation/JsonFwd.hpp"
#include "quarn-networking/QuarnNetworkEndpoint.hpp"
#include "quarn-networking/QuarnNetworkInterface.hpp"

namespace quarn::networking {

enum class QuarnNetworkPathStatus { satisfied, unsatisfied, requiresConnection };

/// "satisfied", "unsatisfied" or "requiresConnection".
[[nodiscard]] std::string_view rawValue(QuarnNetworkPathStatus status);
/// No value for any other text.
[[nodiscard]] std::optional<QuarnNetworkPathStatus> pathStatusFromRawValue(std::string_view text);

class QuarnNetworkPath {
 public:
  QuarnNetworkPath(QuarnNetworkPathStatus status, std::vector<QuarnNetworkInterface> interfaces, bool isExpensive,
                   bool isConstrained, bool supportsIPv4, bool supportsIPv6, bool usesWiFi, bool usesWiredEthernet,
                   bool usesCellular, bool usesLoopback, bool usesOther,
                   std::optional<QuarnNetworkEndpoint> localEndpoint,
                   std::optional<QuarnNetworkEndpoint> remoteEndpoint);

  [[nodiscard]] QuarnNetworkPathStatus status() const noexcept { return status_; }
  [[nodiscard]] const std::vector<QuarnNetworkInterface>& interfaces() const noexcept { return interfaces_; }
  [[nodiscard]] bool isExpensive() const noexcept { return isExpensive_; }
  [[nodiscard]] bool isConstrained() const noexcept { return isConstrained_; }
  [[nodiscard]] bool supportsIPv4() const noexcept { return supportsIPv4_; }
  [[nodiscard]] bool supportsIPv6() const noexcept { return supportsIPv6_; }
  [[nodiscard]] bool usesWiFi() const noexcept { return usesWiFi_; }
  [[nodiscard]] bool usesWiredEthernet() const noexcept { return usesWiredEthernet_; }
  [[nodiscard]] bool usesCellular() const noexcept { return usesCellular_; }
  [[nodiscard]] bool usesLoopback() const noexcept { return usesLoopback_; }
  [[nodiscard]] bool usesOther() const noexcept { return usesOther_; }
  [[nodiscard]] const std::optional<QuarnNetworkEndpoint>& localEndpoint() const noexcept { return localEndpoint_; }
  [[nodiscard]] const std::optional<QuarnNetworkEndpoint>& remoteEndpoint() const noexcept { return remoteEndpoint_; }

  /// Keys in field order; the endpoints left out when absent.
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// The first eleven keys are required; the endpoints may be missing.
  [[nodiscard]] static QuarnNetworkPath fromJson(const platform::foundation::Json& json);

  friend bool operator==(const QuarnNetworkPath&, const QuarnNetworkPath&) = default;

 private:
  QuarnNetworkPathStatus status_;
  std::vector<QuarnNetworkInterface> interfaces_;
  bool isExpensive_;
  bool isConstrained_;
  bool supportsIPv4_;
  bool supportsIPv6_;
  bool usesWiFi_;
  bool usesWiredEthernet_;
  bool usesCellular_;
  bool usesLoopback_;
  bool usesOther_;
  std::optional<QuarnNetworkEndpoint> localEndpoint_;
  std::optional<QuarnNetworkEndpoint> remoteEndpoint_;
};

}  // namespace quarn::networking
