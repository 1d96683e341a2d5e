// The traffic classes of an encrypted session, each with its own keys,
// sequence counters and receive window, and the two record formats.
#pragma once

#include <cstdint>
#include <optional>

namespace quarn {

/// Written as the first byte of every encrypted session frame, and the
/// one-byte authenticated data of its sealed record.
enum class QuarnSessionTrafficClass : std::uint8_t {
  control = 1,
  data = 2,
  priorityInput = 3,
  keyConfirmation = 4,
};

[[nodiscard]] constexpr std::uint8_t rawValue(QuarnSessionTrafficClass c) { return static_cast<std::uint8_t>(c); }
/// 1 to 4; any other byte gives no value.
[[nodiscard]] constexpr std::optional<QuarnSessionTrafficClass> trafficClassFromRawValue(std::uint8_t raw) {
  if (raw >= 1 && raw <= 4) return static_cast<QuarnSessionTrafficClass>(raw);
  return std::nullopt;
}

/// legacyRandomNonce: nonce ‖ ciphertext ‖ tag, no replay window.
/// sequencedV2: 8-byte big-endian sequence ‖ ciphertext ‖ tag, with a replay window.
enum class QuarnSessionCipherMode { legacyRandomNonce, sequencedV2 };

}  // namespace quarn
