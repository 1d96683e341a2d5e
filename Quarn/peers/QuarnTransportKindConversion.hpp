// Conversions between the library's transport kind and its twin in the
// portable networking module. Both are total and inverse to each other.
#pragma once

#include "Quarn/foundation/QuarnTransportKind.hpp"
#include "quarn-networking/QuarnTransportKind.hpp"

namespace quarn {

/// The portable kind with the same case.
[[nodiscard]] constexpr networking::QuarnTransportKind networkTransportKind(QuarnTransportKind kind) noexcept {
  switch (kind) {
    case QuarnTransportKind::tcp: return networking::QuarnTransportKind::tcp;
    case QuarnTransportKind::quic: return networking::QuarnTransportKind::quic;
    case QuarnTransportKind::udp: return networking::QuarnTransportKind::udp;
  }
  return networking::QuarnTransportKind::tcp;
}

/// The library's kind with the same case.
[[nodiscard]] constexpr QuarnTransportKind transportKind(networking::QuarnTransportKind kind) noexcept {
  switch (kind) {
    case networking::QuarnTransportKind::tcp: return QuarnTransportKind::tcp;
    case networking::QuarnTransportKind::quic: return QuarnTransportKind::quic;
    case networking::QuarnTransportKind::udp: return QuarnTransportKind::udp;
  }
  return QuarnTransportKind::tcp;
}

}  // namespace quarn
