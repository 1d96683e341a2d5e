// The rule by which two peers judge their version ranges of one protocol
// line and pick the version they use. Each side has a current version (the
// newest it speaks) and a minimum (the oldest it accepts).
//
//   using namespace TavrinWireProtocol;
//   auto version = negotiatedVersion(currentControlVersion, minimumControlVersion, peerCurrent, peerMinimum);
//   if (!version) reject();   // also when isCompatible() is true but a side's current lies below its own minimum
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "tavrin-wire/TavrinProtocolVersion.hpp"

namespace tavrin::wire::TavrinWireProtocol {

inline constexpr std::uint32_t currentControlVersion = TavrinGeneratedProtocolVersions::currentControlVersion;
inline constexpr std::uint32_t minimumControlVersion = TavrinGeneratedProtocolVersions::minimumControlVersion;
inline constexpr std::uint32_t currentDiscoveryVersion = TavrinGeneratedProtocolVersions::currentDiscoveryVersion;
inline constexpr std::uint32_t minimumDiscoveryVersion = TavrinGeneratedProtocolVersions::minimumDiscoveryVersion;
inline constexpr std::uint32_t currentMediaPacketVersion = TavrinGeneratedProtocolVersions::currentMediaPacketVersion;
inline constexpr std::uint32_t minimumMediaPacketVersion = TavrinGeneratedProtocolVersions::minimumMediaPacketVersion;
/// The last version before the protocol's rearchitecture, and the first after it.
inline constexpr std::uint32_t preRearchitectureCompatibilityVersion = 260604;
inline constexpr std::uint32_t rearchitectureCutoverVersion = 260605;

/// Whether each side's current version reaches the other's minimum (inclusive).
/// A side whose current lies below its own minimum can still pass; see negotiatedVersion().
[[nodiscard]] constexpr bool isCompatible(std::int64_t localCurrentVersion, std::int64_t localMinimumVersion,
                                          std::int64_t peerCurrentVersion, std::int64_t peerMinimumVersion) noexcept {
  return peerCurrentVersion >= localMinimumVersion && localCurrentVersion >= peerMinimumVersion;
}

/// The lower current version, or none when it lies below the higher minimum.
/// Callers treat none as a version mismatch.
[[nodiscard]] constexpr std::optional<std::int64_t> negotiatedVersion(std::int64_t localCurrentVersion,
                                                                      std::int64_t localMinimumVersion,
                                                                      std::int64_t peerCurrentVersion,
                                                                      std::int64_t peerMinimumVersion) noexcept {
  const std::int64_t common = std::min(localCurrentVersion, peerCurrentVersion);
  if (common < std::max(localMinimumVersion, peerMinimumVersion)) return std::nullopt;
  return common;
}

}  // namespace tavrin::wire::TavrinWireProtocol
