// The product's Bonjour service type and its default ports.
#pragma once

#include <cstdint>
#include <string_view>

namespace tavrin::TavrinNetworkDefaults {

inline constexpr std::string_view serviceType = "_tavrin._tcp";
inline constexpr std::uint16_t overlayProbePort = 9852;
inline constexpr std::uint16_t directTCPPort = 9853;
inline constexpr std::uint16_t directUDPPort = 9854;

}  // namespace tavrin::TavrinNetworkDefaults
