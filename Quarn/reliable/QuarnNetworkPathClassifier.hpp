// Turns the facts about a network path (its interfaces, the interface types
// it uses, status, cost flags and the two endpoint texts) into one kind and
// an immutable snapshot with a one-line signature. Besides the type flags it
// recognises interfaces by name prefix: private NCM links ("anpi", "apni"),
// AWDL ("awdl"), low-latency wireless ("llw"), bridges ("bridge") and tunnels
// ("utun"), in the interface list and in the IPv6 zone of the endpoint texts.
//
//   auto snapshot = QuarnNetworkPathClassifier::classify(sessionPathSnapshot);
//   instrumentation.label(rawValue(snapshot.kind));          // "overlay"
//   snapshot.signature;  // "status=satisfied|kind=overlay|if=en0,utun4|exp=false|con=false|..."
//
// Pure functions, safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quarn/session-records/QuarnSessionNetworkPathSnapshot.hpp"
#include "quarn-networking/QuarnNetworkPath.hpp"

namespace quarn {

enum class QuarnNetworkPathKind { awdl, overlay, wifi, wired, cellular, loopback, other, unknown };

/// "awdl", "overlay", "wifi", "wired", "cellular", "loopback", "other", "unknown".
[[nodiscard]] std::string_view rawValue(QuarnNetworkPathKind kind);
/// Exactly the eight raw values, case-sensitive; no value for any other text.
[[nodiscard]] std::optional<QuarnNetworkPathKind> networkPathKindFromRawValue(std::string_view text);

struct QuarnNetworkPathSnapshot {
  QuarnNetworkPathKind kind = QuarnNetworkPathKind::unknown;
  /// "satisfied", "unsatisfied" or "requiresConnection".
  std::string status;
  std::string signature;
  /// Lower-cased, sorted by code point, duplicates kept.
  std::vector<std::string> interfaceNames;
  bool isExpensive = false;
  bool isConstrained = false;
  bool supportsIPv4 = false;
  bool supportsIPv6 = false;
  bool usesWiFi = false;
  bool usesWired = false;
  bool usesCellular = false;
  bool usesLoopback = false;
  bool usesOther = false;
  /// As given: neither trimmed nor lower-cased.
  std::optional<std::string> localEndpointDescription;
  std::optional<std::string> remoteEndpointDescription;

  [[nodiscard]] bool isReady() const { return status == "satisfied"; }
  friend bool operator==(const QuarnNetworkPathSnapshot&, const QuarnNetworkPathSnapshot&) = default;
};

struct QuarnNetworkPathClassifier {
  /// The label written before the expensive flag in the signature.
  static constexpr std::string_view expensiveLabel = "|exp=";

  /// A backend's path: interface names in the path's order, the type flags,
  /// the status name and the endpoints' descriptions.
  [[nodiscard]] static QuarnNetworkPathSnapshot classify(const networking::QuarnNetworkPath& path);
  /// A session's snapshot: an endpoint with no platform form (a service
  /// endpoint that names an interface, an opaque one) gives no text.
  [[nodiscard]] static QuarnNetworkPathSnapshot classify(const QuarnSessionNetworkPathSnapshot& snapshot);
  [[nodiscard]] static QuarnNetworkPathSnapshot classify(const std::vector<std::string>& interfaceNames, bool usesWiFi,
                                                         bool usesWired, bool usesCellular, bool usesLoopback,
                                                         bool usesOther, const std::string& status, bool isExpensive,
                                                         bool isConstrained, bool supportsIPv4, bool supportsIPv6,
                                                         const std::optional<std::string>& localEndpointDescription,
                                                         const std::optional<std::string>& remoteEndpointDescription);
  /// The text a platform endpoint of this portable endpoint would show; none
  /// when it has no platform form.
  [[nodiscard]] static std::optional<std::string> platformEndpointDescription(
      const networking::QuarnNetworkEndpoint& endpoint);
};

}  // namespace quarn
