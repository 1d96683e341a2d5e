// Bytes from the system's cryptographically secure random generator.
//
//   Bytes nonce = randomBytes(12);
//   fillPublicRandom(transactionID);   // a value that goes out in the clear

#pragma once

#include <span>

#include "platform/foundation/Bytes.hpp"

namespace platform::crypto {

/// `count` random bytes; throws CryptoError(underlyingFailure) if the generator fails.
[[nodiscard]] platform::foundation::Bytes randomBytes(std::size_t count);
/// Fills the buffer with random bytes; throws CryptoError(underlyingFailure).
void fillRandom(std::span<std::uint8_t> buffer);
/// Fills the buffer with random bytes for a value that is sent in the clear
/// (a nonce, a transaction ID), never for a key: drawn from the same
/// generator in blocks kept per thread, so that a small value costs no
/// generator call (each makes system calls). Bytes handed out are not kept,
/// and a forked child drops what its parent drew. Throws as fillRandom.
void fillPublicRandom(std::span<std::uint8_t> buffer);

}  // namespace platform::crypto
