// P-256 (secp256r1) keys for ECDSA-SHA256 signing and ECDH key agreement.
//
// A public key travels in its X9.63 uncompressed form: 65 bytes, 0x04, then
// X and Y big-endian. Only that form is read: compressed, hybrid and
// infinity encodings, wrong lengths and points off the curve are refused.
// A private key is stored as its raw 32-byte big-endian scalar. Signatures
// are DER (an ASN.1 sequence of the integers r and s).
//
//   auto key = P256PrivateKey::generate(/*compactRepresentable=*/true);
//   Bytes der = key.signature(message);
//   bool ok = P256PublicKey::fromX963(key.publicKey().x963Representation())
//                 .isValidSignature(der, message);
//   Bytes secret = key.sharedSecretFromKeyAgreement(peerPublicKey);   // 32 bytes, X of the shared point
//
// Keys are immutable values, cheap to copy, safe to share between threads.
#pragma once

#include <memory>
#include <optional>

#include "platform/foundation/Bytes.hpp"

struct evp_pkey_st;

namespace platform::crypto {

namespace detail {
struct P256VerifyContexts;
}  // namespace detail

class P256PublicKey {
 public:
  static constexpr std::size_t x963ByteCount = 65;

  /// Throws CryptoError(invalidPublicKey) unless the bytes are 65, begin 0x04 and lie on the curve.
  [[nodiscard]] static P256PublicKey fromX963(platform::foundation::ByteView bytes);
  /// The same check, without throwing.
  [[nodiscard]] static std::optional<P256PublicKey> parseX963(platform::foundation::ByteView bytes);

  /// 65 bytes: 0x04 ‖ X ‖ Y.
  [[nodiscard]] const platform::foundation::Bytes& x963Representation() const { return x963_; }

  /// Whether the DER signature is a valid ECDSA-SHA256 signature of the message under
  /// this key. Malformed DER, trailing bytes, and r or s outside [1, n-1] give false;
  /// never throws. The key and its copies keep the verify contexts they set
  /// up, so a key that verifies again and again (one the key cache holds)
  /// sets one up only once for each thread that verifies with it at a time.
  [[nodiscard]] bool isValidSignature(platform::foundation::ByteView derSignature,
                                      platform::foundation::ByteView message) const noexcept;

  friend bool operator==(const P256PublicKey& a, const P256PublicKey& b);

 private:
  friend class P256PrivateKey;
  explicit P256PublicKey(std::shared_ptr<evp_pkey_st> key, platform::foundation::Bytes x963);
  std::shared_ptr<evp_pkey_st> key_;
  platform::foundation::Bytes x963_;
  std::shared_ptr<detail::P256VerifyContexts> verifyContexts_;
};

class P256PrivateKey {
 public:
  static constexpr std::size_t rawByteCount = 32;

  /// A new random key. When `compactRepresentable` is true, the public key's Y is the
  /// smaller of y and p - y. Throws CryptoError(underlyingFailure) if the library fails.
  [[nodiscard]] static P256PrivateKey generate(bool compactRepresentable = false);
  /// From the raw 32-byte scalar; throws CryptoError(invalidPrivateKey) unless it is
  /// 32 bytes and lies in [1, n-1].
  [[nodiscard]] static P256PrivateKey fromRawRepresentation(platform::foundation::ByteView raw);

  /// The 32-byte big-endian scalar.
  [[nodiscard]] platform::foundation::Bytes rawRepresentation() const;
  [[nodiscard]] const P256PublicKey& publicKey() const { return publicKey_; }

  /// DER ECDSA signature over SHA-256 of the message (random k); throws CryptoError(underlyingFailure).
  [[nodiscard]] platform::foundation::Bytes signature(platform::foundation::ByteView message) const;

  /// The ECDH shared secret with the peer: the 32-byte X coordinate of the shared point.
  /// Throws CryptoError(underlyingFailure) if the library fails.
  [[nodiscard]] platform::foundation::Bytes sharedSecretFromKeyAgreement(const P256PublicKey& peer) const;

 private:
  P256PrivateKey(std::shared_ptr<evp_pkey_st> key, P256PublicKey publicKey);
  std::shared_ptr<evp_pkey_st> key_;
  P256PublicKey publicKey_;
};

}  // namespace platform::crypto
