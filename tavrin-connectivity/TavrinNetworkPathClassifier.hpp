// Turns what the platform reports about a network path (interface names,
// interface-type flags, status, cost flags, the two endpoints) into a path
// kind, a media path profile and a change signature; and picks the kind of
// the local default route from names and flags alone. Pure functions.
//
//   auto kind = TavrinNetworkPathClassifier::classifyLocalDefaultRouteKind({"en0"}, {.usesWiFi = true});
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Quarn/session-records/QuarnSessionNetworkPathSnapshot.hpp"
#include "tavrin-core/TavrinNetworkPathKind.hpp"
#include "tavrin-media/TavrinMediaPathProfile.hpp"

namespace tavrin::connectivity {

using tavrin::media::TavrinPathInterfaceTypes;

struct TavrinNetworkPathSnapshot {
  TavrinNetworkPathKind kind = TavrinNetworkPathKind::unknown;
  tavrin::media::TavrinMediaPathProfile mediaProfile = tavrin::media::TavrinMediaPathProfile::unknown;
  std::string status;
  std::string signature;
  /// Lower-cased and sorted.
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
  std::optional<std::string> localEndpointDescription;
  std::optional<std::string> remoteEndpointDescription;
  friend bool operator==(const TavrinNetworkPathSnapshot&, const TavrinNetworkPathSnapshot&) = default;
};

namespace TavrinNetworkPathClassifier {

/// What a list of interface names says: names lower-cased (not trimmed) and sorted.
struct InterfaceSummary {
  std::vector<std::string> names;
  bool hasApplePrivateNCM = false;
  bool hasAWDL = false;
  bool hasLowLatencyWireless = false;
  bool hasBridge = false;
  bool hasOverlay = false;
  bool hasProximity = false;
  bool hasNonProximityRouteInterface = false;

  [[nodiscard]] static InterfaceSummary of(const std::vector<std::string>& interfaceNames);
};

struct PathReport {
  std::vector<std::string> interfaceNames{};
  TavrinPathInterfaceTypes interfaceTypes{};
  std::string status{};
  bool isExpensive = false;
  bool isConstrained = false;
  bool supportsIPv4 = false;
  bool supportsIPv6 = false;
  std::optional<std::string> localEndpointDescription{};
  std::optional<std::string> remoteEndpointDescription{};
};

[[nodiscard]] TavrinNetworkPathSnapshot classify(const PathReport& report);
/// A session's path: its status as its case name, its names and flags (wired
/// Ethernet as usesWired), and each endpoint as endpointText() gives it.
[[nodiscard]] TavrinNetworkPathSnapshot classify(const quarn::QuarnSessionNetworkPathSnapshot& sessionPath);

/// The text of a session path's endpoint: "host:port" (an IPv6 host without
/// brackets, its "%" scope kept); a service's non-empty name, type and
/// domain joined with ".", then "@" and the interface when one is named;
/// any other endpoint, and a service with nothing to show, as its description.
[[nodiscard]] std::string endpointText(const quarn::networking::QuarnNetworkEndpoint& endpoint);

[[nodiscard]] TavrinNetworkPathKind classifyLocalDefaultRouteKind(const std::vector<std::string>& interfaceNames,
                                                                  TavrinPathInterfaceTypes interfaceTypes);

/// Interface names written after a scope separator ("%25" or "%") in the endpoint texts.
[[nodiscard]] std::vector<std::string> interfaceNamesInEndpoints(const std::optional<std::string>& local,
                                                                 const std::optional<std::string>& remote);

/// Whether the text holds an address of the overlay's shared range 100.64.0.0/10.
[[nodiscard]] bool hasOverlayAddress(const std::optional<std::string>& endpointText);

}  // namespace TavrinNetworkPathClassifier

}  // namespace tavrin::connectivity
