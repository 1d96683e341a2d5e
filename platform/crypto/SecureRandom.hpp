// Bytes from the system's cryptographically secure random generator.
//
//   Bytes nonce = randomBytes(12);
#pragma once

#include <span>

#include "platform/foundation/Bytes.hpp"

namespace platform::crypto {

/// `count` random bytes; throws CryptoError(underlyingFailure) if the generator fails.
[[nodiscard]] platform::foundation::Bytes randomBytes(std::size_t count);
/// Fills the buffer with random bytes; throws CryptoError(underlyingFailure).
void fillRandom(std::span<std::uint8_t> buffer);

}  // namespace platform::crypto
