// The traffic class a socket's packets carry, as the system's network
// framework names them, and the DSCP code point each is sent with
// (RFC 4594 classes). Set on IPv4 as IP_TOS, on IPv6 as IPV6_TCLASS.
#pragma once

#include <cstdint>

namespace platform::network {

enum class ServiceClass { bestEffort, background, interactiveVideo, interactiveVoice, responsiveData, signaling };

/// The DSCP code point (0...63): 0, CS1, AF41, EF, AF21, CS5.
[[nodiscard]] constexpr std::uint8_t dscp(ServiceClass serviceClass) {
  switch (serviceClass) {
    case ServiceClass::bestEffort: return 0;
    case ServiceClass::background: return 8;
    case ServiceClass::interactiveVideo: return 34;
    case ServiceClass::interactiveVoice: return 46;
    case ServiceClass::responsiveData: return 18;
    case ServiceClass::signaling: return 40;
  }
  return 0;
}

}  // namespace platform::network
