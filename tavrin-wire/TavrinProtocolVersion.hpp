// The version numbers of the wire protocol's three lines (discovery, control,
// media packets), fixed when the program is built, and the typed control
// version that capability sets carry. Versions read as dates (260714) and
// are only ever compared as integers.
//
//   TavrinProtocolVersion::supportedControlVersions().contains(TavrinProtocolVersion(260605));  // false
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <set>

#include "platform/foundation/Json.hpp"

namespace tavrin::wire {

using platform::foundation::Json;

/// The build's version constants.
namespace TavrinGeneratedProtocolVersions {
inline constexpr std::uint32_t currentDiscoveryVersion = 260604;
inline constexpr std::uint32_t minimumDiscoveryVersion = 260604;
inline constexpr std::uint32_t currentControlVersion = 260714;
inline constexpr std::uint32_t minimumControlVersion = 260604;
inline constexpr std::uint32_t currentMediaPacketVersion = 260604;
inline constexpr std::uint32_t minimumMediaPacketVersion = 260604;
}  // namespace TavrinGeneratedProtocolVersions

/// A control protocol version. Any integer is one, zero and negatives included.
struct TavrinProtocolVersion {
  std::int64_t rawValue = 0;

  constexpr TavrinProtocolVersion() = default;
  constexpr explicit TavrinProtocolVersion(std::int64_t rawValue) : rawValue(rawValue) {}

  static constexpr std::int64_t currentControlValue = TavrinGeneratedProtocolVersions::currentControlVersion;
  static constexpr std::int64_t minimumControlValue = TavrinGeneratedProtocolVersions::minimumControlVersion;

  [[nodiscard]] static constexpr TavrinProtocolVersion currentControl() { return TavrinProtocolVersion(currentControlValue); }
  [[nodiscard]] static constexpr TavrinProtocolVersion minimumControl() { return TavrinProtocolVersion(minimumControlValue); }
  [[nodiscard]] static constexpr TavrinProtocolVersion rearchitectureCutoverControl() { return TavrinProtocolVersion(260605); }
  /// {minimumControl, currentControl}; 260605 is not a member.
  [[nodiscard]] static std::set<TavrinProtocolVersion> supportedControlVersions() {
    return {minimumControl(), currentControl()};
  }

  friend constexpr auto operator<=>(const TavrinProtocolVersion&, const TavrinProtocolVersion&) = default;

  /// The bare number.
  [[nodiscard]] Json toJson() const { return Json(rawValue); }
  /// One integer (an integral 3.0 included); anything else throws JsonDecodingError.
  [[nodiscard]] static TavrinProtocolVersion fromJson(const Json& json) {
    return TavrinProtocolVersion(platform::foundation::asInteger<std::int64_t>(json, "protocolVersion"));
  }
};

}  // namespace tavrin::wire

template <>
struct std::hash<tavrin::wire::TavrinProtocolVersion> {
  std::size_t operator()(const tavrin::wire::TavrinProtocolVersion& v) const noexcept {
    return std::hash<std::int64_t>{}(v.rawValue);
  }
};
