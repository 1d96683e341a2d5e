// Encryption of the library's video and audio packet payloads. One 32-byte
// media session key per host-client pair is derived from the two devices'
// identity keys; each packet's 12-byte nonce is built from its header fields
// and the direction, so nothing but ciphertext and tag travels.
//
//   auto context = QuarnMediaSecurity::deriveContext(*manager, peerKey, hostID, clientID,
//                                                    hostKeyID, clientKeyID, hostNonce, clientNonce, token);
//   Bytes sealed = QuarnMediaSecurity::encryptVideoPayload(payload, header, context,
//                                                          QuarnMediaDirection::hostToClient);
//   Bytes plain = QuarnMediaSecurity::decryptVideoPayload(sealed, header, context,
//                                                         QuarnMediaDirection::hostToClient);
//
// Pure functions of their arguments (apart from the identity key loading in
// deriveContext); safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "Quarn/wire-format/AudioPacketHeader.hpp"
#include "Quarn/wire-format/FrameHeader.hpp"
#include "platform/crypto/SymmetricKey.hpp"
#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/Uuid.hpp"

namespace quarn {

class QuarnIdentityManager;

/// The direction a packet travels; sender and receiver pass the same value.
enum class QuarnMediaDirection : std::uint8_t { hostToClient = 1, clientToHost = 2 };

[[nodiscard]] constexpr std::uint8_t rawValue(QuarnMediaDirection d) { return static_cast<std::uint8_t>(d); }
/// 1 and 2 only.
[[nodiscard]] constexpr std::optional<QuarnMediaDirection> mediaDirectionFromRawValue(std::uint8_t raw) {
  if (raw == 1 || raw == 2) return static_cast<QuarnMediaDirection>(raw);
  return std::nullopt;
}

/// An AES key made from media session key bytes, prepared once per session.
struct QuarnMediaPacketKey {
  platform::crypto::SymmetricKey symmetricKey;

  explicit QuarnMediaPacketKey(platform::foundation::ByteView sessionKeyData) : symmetricKey(sessionKeyData) {}
};

struct QuarnMediaSecurityContext {
  /// 32 bytes when made by deriveContext.
  platform::foundation::Bytes sessionKey;
  /// Exactly 32 bytes when made by deriveContext.
  platform::foundation::Bytes datagramRegistrationToken;

  friend bool operator==(const QuarnMediaSecurityContext&, const QuarnMediaSecurityContext&) = default;
};

/// The errors of media security. They carry no message of their own.
/// Diagnostics identity: domain and type name "Quarn.QuarnMediaSecurityError",
/// code the position of the case from 0.
class QuarnMediaSecurityError : public platform::foundation::Error {
 public:
  enum class Case { invalidRegistrationTokenLength = 0, invalidEncryptedPayloadLength = 1, invalidNonce = 2, decryptFailed = 3 };

  explicit QuarnMediaSecurityError(Case c);
  [[nodiscard]] Case errorCase() const noexcept { return case_; }
  friend bool operator==(const QuarnMediaSecurityError& a, const QuarnMediaSecurityError& b) { return a.case_ == b.case_; }

 private:
  Case case_;
};

struct QuarnMediaSecurity {
  static constexpr std::size_t sessionKeyLength = 32;
  static constexpr std::size_t registrationTokenLength = 32;
  static constexpr std::size_t authTagLength = 16;

  /// The "type" value of the canonical derivation text.
  static constexpr std::string_view derivationType = "quarn-media-keys-kdf-v1";
  /// The HKDF info of the media session key.
  static constexpr std::string_view sessionKeyInfo = "quarn-media-stream-v1";

  using Nonce = std::array<std::uint8_t, 12>;

  /// 32 random bytes, from a freshly generated 256-bit key.
  [[nodiscard]] static platform::foundation::Bytes makeRegistrationToken();

  /// The media session key of a host-client pair: ECDH of this device's
  /// identity key and the peer's X9.63 key, HKDF-SHA256 with the SHA-256 of
  /// the canonical derivation text as salt. Throws invalidRegistrationTokenLength
  /// (before any key is touched) unless the token is 32 bytes; identity and key
  /// errors pass through unchanged.
  [[nodiscard]] static QuarnMediaSecurityContext deriveContext(
      QuarnIdentityManager& identityManager, platform::foundation::ByteView peerPublicKey,
      const platform::foundation::UUID& hostID, const platform::foundation::UUID& clientID, std::string_view hostKeyID,
      std::string_view clientKeyID, std::string_view hostNonce, std::string_view clientNonce,
      platform::foundation::ByteView datagramRegistrationToken);

  /// The canonical derivation text that deriveContext hashes into its salt.
  [[nodiscard]] static platform::foundation::Bytes derivationText(const platform::foundation::UUID& hostID,
                                                                  const platform::foundation::UUID& clientID,
                                                                  std::string_view hostKeyID,
                                                                  std::string_view clientKeyID,
                                                                  std::string_view hostNonce,
                                                                  std::string_view clientNonce);

  [[nodiscard]] static QuarnMediaPacketKey makePacketKey(platform::foundation::ByteView sessionKeyData);
  [[nodiscard]] static QuarnMediaPacketKey makePacketKey(const QuarnMediaSecurityContext& context);

  [[nodiscard]] static Nonce videoNonce(const FrameHeader& header, QuarnMediaDirection direction);
  /// The video nonce with byte 2 set to 1; tried only when decrypting.
  [[nodiscard]] static Nonce legacyVideoNonce(const FrameHeader& header, QuarnMediaDirection direction);
  [[nodiscard]] static Nonce audioNonce(const AudioPacketHeader& header, QuarnMediaDirection direction);

  /// Ciphertext ‖ 16-byte tag; no additional data. Cipher errors pass through.
  [[nodiscard]] static platform::foundation::Bytes encryptVideoPayload(platform::foundation::ByteView payload,
                                                                       const FrameHeader& header,
                                                                       const QuarnMediaSecurityContext& context,
                                                                       QuarnMediaDirection direction);
  [[nodiscard]] static platform::foundation::Bytes encryptVideoPayload(platform::foundation::ByteView payload,
                                                                       const FrameHeader& header,
                                                                       const QuarnMediaPacketKey& key,
                                                                       QuarnMediaDirection direction);
  /// Throws invalidEncryptedPayloadLength (under 16 bytes) or decryptFailed.
  /// An epoch of 256 or more falls back once to the legacy nonce.
  [[nodiscard]] static platform::foundation::Bytes decryptVideoPayload(platform::foundation::ByteView encrypted,
                                                                       const FrameHeader& header,
                                                                       const QuarnMediaSecurityContext& context,
                                                                       QuarnMediaDirection direction);
  [[nodiscard]] static platform::foundation::Bytes decryptVideoPayload(platform::foundation::ByteView encrypted,
                                                                       const FrameHeader& header,
                                                                       const QuarnMediaPacketKey& key,
                                                                       QuarnMediaDirection direction);

  [[nodiscard]] static platform::foundation::Bytes encryptAudioPayload(platform::foundation::ByteView payload,
                                                                       const AudioPacketHeader& header,
                                                                       const QuarnMediaSecurityContext& context,
                                                                       QuarnMediaDirection direction);
  [[nodiscard]] static platform::foundation::Bytes encryptAudioPayload(platform::foundation::ByteView payload,
                                                                       const AudioPacketHeader& header,
                                                                       const QuarnMediaPacketKey& key,
                                                                       QuarnMediaDirection direction);
  [[nodiscard]] static platform::foundation::Bytes decryptAudioPayload(platform::foundation::ByteView encrypted,
                                                                       const AudioPacketHeader& header,
                                                                       const QuarnMediaSecurityContext& context,
                                                                       QuarnMediaDirection direction);
  [[nodiscard]] static platform::foundation::Bytes decryptAudioPayload(platform::foundation::ByteView encrypted,
                                                                       const AudioPacketHeader& header,
                                                                       const QuarnMediaPacketKey& key,
                                                                       QuarnMediaDirection direction);

  /// Equality whose running time depends only on the longer length.
  [[nodiscard]] static bool constantTimeEqual(platform::foundation::ByteView a, platform::foundation::ByteView b) noexcept;
};

}  // namespace quarn
