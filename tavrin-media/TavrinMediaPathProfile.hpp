// The class of network path a media stream runs over, derived from the
// network path kind, the path's interface-type flags and its interface names.
//
//   auto profile = classifyMediaPathProfile(TavrinNetworkPathKind::wifi, names, {.usesWiFi = true});
//   if (usesLocalBulkTransportPolicy(profile)) ...
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavrin-core/TavrinJsonCoding.hpp"
#include "tavrin-core/TavrinNetworkPathKind.hpp"

namespace tavrin::media {

using tavrin::allCases;
using tavrin::enumFromJson;
using tavrin::fromRawValue;
using tavrin::optionalEnum;
using tavrin::rawValue;
using tavrin::requireEnum;
using tavrin::TavrinNetworkPathKind;
using tavrin::toJson;

enum class TavrinMediaPathProfile { awdlRadio, localWiFi, wired, proximityWiredLike, vpnOrOverlay, other, unknown };

inline constexpr RawValueEntry<TavrinMediaPathProfile> kTavrinMediaPathProfileRawValues[] = {
    {TavrinMediaPathProfile::awdlRadio, "awdlRadio"},
    {TavrinMediaPathProfile::localWiFi, "localWiFi"},
    {TavrinMediaPathProfile::wired, "wired"},
    {TavrinMediaPathProfile::proximityWiredLike, "proximityWiredLike"},
    {TavrinMediaPathProfile::vpnOrOverlay, "vpnOrOverlay"},
    {TavrinMediaPathProfile::other, "other"},
    {TavrinMediaPathProfile::unknown, "unknown"},
};
constexpr std::span<const RawValueEntry<TavrinMediaPathProfile>> rawValueEntries(TavrinMediaPathProfile) {
  return kTavrinMediaPathProfileRawValues;
}
constexpr std::string_view rawValueTypeName(TavrinMediaPathProfile) { return "TavrinMediaPathProfile"; }

[[nodiscard]] constexpr bool usesAwdlRadioPolicy(TavrinMediaPathProfile p) { return p == TavrinMediaPathProfile::awdlRadio; }
[[nodiscard]] constexpr bool usesLocalBulkTransportPolicy(TavrinMediaPathProfile p) {
  return p == TavrinMediaPathProfile::localWiFi || p == TavrinMediaPathProfile::wired ||
         p == TavrinMediaPathProfile::proximityWiredLike;
}
[[nodiscard]] constexpr bool usesRemoteTolerance(TavrinMediaPathProfile p) { return p == TavrinMediaPathProfile::vpnOrOverlay; }
[[nodiscard]] constexpr double remoteTimingToleranceScale(TavrinMediaPathProfile p) {
  return p == TavrinMediaPathProfile::vpnOrOverlay ? 2.0 : 1.0;
}

/// The interface-type flags a platform reports for a path; each defaults to false.
struct TavrinPathInterfaceTypes {
  bool usesWiFi = false;
  bool usesWired = false;
  bool usesCellular = false;
  bool usesLoopback = false;
  bool usesOther = false;
};

/// What a list of interface names says about a path.
struct TavrinMediaPathInterfaceSummary {
  /// Trimmed, lower-cased, non-empty names, sorted ascending; duplicates remain.
  std::vector<std::string> names;
  bool hasApplePrivateNCM = false;     // a name starts with "anpi", "apni" or "anri"
  bool hasAWDL = false;                // a name starts with "awdl"
  bool hasLowLatencyWireless = false;  // a name starts with "llw"
  bool hasBridge = false;              // a name starts with "bridge" or contains "thunderbolt"
  bool hasOverlay = false;             // a name starts with "utun"
  bool hasProximity = false;           // NCM, AWDL or low-latency wireless
  bool hasNonProximityRouteInterface = false;  // a name none of the above tests matches

  [[nodiscard]] static TavrinMediaPathInterfaceSummary summarize(std::span<const std::string> interfaceNames);
};

/// Classifies a path for media. Total: every input yields a profile.
[[nodiscard]] TavrinMediaPathProfile classifyMediaPathProfile(TavrinNetworkPathKind pathKind,
                                                              std::span<const std::string> interfaceNames,
                                                              TavrinPathInterfaceTypes interfaceTypes = {});

/// The profile for realtime media: the known profile (or the classification
/// without interface types); on an AWDL path the names decide again.
[[nodiscard]] TavrinMediaPathProfile resolveRealtimeMediaPathProfile(TavrinNetworkPathKind pathKind,
                                                                     std::optional<TavrinMediaPathProfile> mediaPathProfile,
                                                                     std::span<const std::string> interfaceNames);

}  // namespace tavrin::media
