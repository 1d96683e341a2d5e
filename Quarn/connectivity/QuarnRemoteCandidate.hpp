// One address at which the rendezvous service says a device may be
// reached: a transport, an address text passed on unchanged, and a port.
// Coded in JSON as {"transport": "udp", "address": "...", "port": 9000}.
//
//   QuarnRemoteCandidate candidate{QuarnTransportKind::udp, "203.0.113.5", 9001};
//   auto back = QuarnRemoteCandidate::fromJson(toJson(candidate));
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "Quarn/foundation/QuarnTransportKind.hpp"
#include "platform/foundation/JsonFwd.hpp"

namespace quarn {

struct QuarnRemoteCandidate {
  QuarnTransportKind transport = QuarnTransportKind::udp;
  /// Compared as exact text.
  std::string address;
  std::uint16_t port = 0;

  friend bool operator==(const QuarnRemoteCandidate&, const QuarnRemoteCandidate&) = default;

  /// Needs all three members; throws JsonDecodingError on an unknown
  /// transport or a port outside 0 to 65535.
  [[nodiscard]] static QuarnRemoteCandidate fromJson(const platform::foundation::Json& value);
};

[[nodiscard]] platform::foundation::Json toJson(const QuarnRemoteCandidate& candidate);

}  // namespace quarn

template <>
struct std::hash<quarn::QuarnRemoteCandidate> {
  std::size_t operator()(const quarn::QuarnRemoteCandidate& candidate) const noexcept;
};
