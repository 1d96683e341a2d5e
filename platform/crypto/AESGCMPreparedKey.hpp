// An AES-GCM key whose cipher state is set up once, for callers that seal or
// open many small messages under one key (media packets). Each call only sets
// the nonce; the key schedule is reused. Output goes into the caller's buffer,
// so a call allocates nothing once the key has warmed up.
//
//   AESGCMPreparedKey key(SymmetricKey(sessionKey));
//   Bytes out(plain.size() + AESGCM::tagByteCount);
//   key.seal(plain, nonce, headerBytes, out);              // ciphertext ‖ tag
//   bool ok = key.open(out.first(n), out.last(16), nonce, headerBytes, plainOut);
//   std::span<std::uint8_t> pieces[] = {header, payload};  // sizes add up to n
//   bool ok3 = key.openScattered(out.first(n), out.last(16), nonce, headerBytes, pieces);
//   Bytes wire = key.sealCombined(plain, nonce);           // nonce ‖ ciphertext ‖ tag
//
//   // In place, for a caller that built the message where it will travel:
//   key.sealInPlace(std::span(frame).subspan(h), nonce, aad);   // plaintext ‖ 16 free → ciphertext ‖ tag
//   bool ok2 = key.openInPlace(std::span(frame).subspan(h), nonce, aad);   // ciphertext ‖ tag → plaintext ‖ tag
//
//   // A plaintext in pieces (a header and a caller's payload), read where they lie:
//   ByteView parts[] = {header, payload};
//   key.sealGathered(parts, nonce, aad, std::span(frame).subspan(h));   // → ciphertext ‖ tag
//
// Copies share the prepared state. Any number of threads may seal and open at
// once with one key: each call borrows a cipher context from a small pool.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "platform/crypto/SymmetricKey.hpp"
#include "platform/foundation/Bytes.hpp"

namespace platform::crypto {

class AESGCMPreparedKey {
 public:
  using Nonce = std::span<const std::uint8_t, 12>;

  /// Throws CryptoError(incorrectKeySize) for a key not of 16, 24 or 32 bytes,
  /// CryptoError(underlyingFailure) if the library fails.
  explicit AESGCMPreparedKey(const SymmetricKey& key);

  /// Writes the ciphertext (as long as the plaintext) and then the 16-byte tag
  /// into `out`, which must hold exactly plaintext.size() + 16 bytes, else
  /// CryptoError(incorrectParameterSize). Throws CryptoError(underlyingFailure)
  /// if the library fails.
  void seal(platform::foundation::ByteView plaintext, Nonce nonce, platform::foundation::ByteView authenticatedData,
            std::span<std::uint8_t> out) const;

  /// seal() of the concatenation of `plaintextParts`, each read where it lies,
  /// so that a plaintext in pieces is not first copied together: `out` must
  /// hold exactly their total size + 16 bytes, else
  /// CryptoError(incorrectParameterSize). No part may overlap `out`, except
  /// one sole part that is the front of `out` itself (sealInPlace()). Throws
  /// as seal().
  void sealGathered(std::span<const platform::foundation::ByteView> plaintextParts, Nonce nonce,
                    platform::foundation::ByteView authenticatedData, std::span<std::uint8_t> out) const;

  /// Seals and returns nonce ‖ ciphertext ‖ tag, the combined form of
  /// AESGCM::SealedBox, in one buffer. Throws as seal().
  [[nodiscard]] platform::foundation::Bytes sealCombined(platform::foundation::ByteView plaintext, Nonce nonce,
                                                         platform::foundation::ByteView authenticatedData = {}) const;

  /// Seals `buffer` in place: it holds the plaintext and then 16 bytes of
  /// room, and ends up holding the ciphertext and then the tag. Throws
  /// CryptoError(incorrectParameterSize) below 16 bytes, else as seal().
  void sealInPlace(std::span<std::uint8_t> buffer, Nonce nonce, platform::foundation::ByteView authenticatedData) const;

  /// Opens `buffer` (ciphertext and then the 16-byte tag) in place: on success
  /// its first size() - 16 bytes are the plaintext. False when it does not
  /// authenticate; those bytes are wiped then. Throws
  /// CryptoError(incorrectParameterSize) below 16 bytes.
  [[nodiscard]] bool openInPlace(std::span<std::uint8_t> buffer, Nonce nonce,
                                 platform::foundation::ByteView authenticatedData) const;

  /// Authenticates and decrypts into `out` (exactly ciphertext.size() bytes,
  /// else CryptoError(incorrectParameterSize)). False when the tag, the nonce,
  /// the data or the key do not match; `out` is wiped then.
  [[nodiscard]] bool open(platform::foundation::ByteView ciphertext, platform::foundation::ByteView tag, Nonce nonce,
                          platform::foundation::ByteView authenticatedData, std::span<std::uint8_t> out) const;

  /// open() into `outParts`, one after another, so that a plaintext whose
  /// pieces belong in different buffers (a header and a payload) is written
  /// once, where it belongs: their sizes add up to ciphertext.size(), else
  /// CryptoError(incorrectParameterSize). No part may overlap the
  /// ciphertext. False as open(); every part is wiped then.
  [[nodiscard]] bool openScattered(platform::foundation::ByteView ciphertext, platform::foundation::ByteView tag,
                                   Nonce nonce, platform::foundation::ByteView authenticatedData,
                                   std::span<const std::span<std::uint8_t>> outParts) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform::crypto
