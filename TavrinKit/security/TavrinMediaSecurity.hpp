// Media security of a Tavrin connection: both ends derive one 32-byte media
// session key from their identity keys (P-256 agreement, HKDF-SHA256 salted
// with the SHA-256 of a canonical text of both ends' identifiers, key
// identifiers, nonces and, when bound, the registration token), then seal
// every video, mosaic and audio payload with AES-256-GCM under a nonce built
// from the packet's wire header and direction. Clipboard chunks carry a
// random nonce in front of their ciphertext instead.
//
//   auto negotiation = TavrinMediaSecurity::negotiatedSecurity(capabilities);
//   auto context = TavrinMediaSecurity::deriveContext(manager, peerKey, hostID, clientID, hostKeyID,
//       clientKeyID, hostNonce, clientNonce, token, negotiation.bindsRegistrationToken,
//       negotiation.authenticatesPacketHeaders);
//   TavrinMediaPacketKey key(context);                       // once per connection
//   Bytes sealed = TavrinMediaSecurity::encryptVideoPayload(payload, header, key,
//                                                           TavrinMediaDirection::hostToClient);
//
// Everything here is a pure function of its arguments (apart from the identity
// key behind the derivation) and safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "TavrinKit/security/TavrinMediaPacketSequenceAllocator.hpp"
#include "platform/crypto/AESGCMPreparedKey.hpp"
#include "platform/crypto/SymmetricKey.hpp"
#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/Error.hpp"
#include "platform/foundation/Uuid.hpp"
#include "tavrin-wire/AudioPacketHeader.hpp"
#include "tavrin-wire/FrameHeader.hpp"
#include "tavrin-wire/TavrinMosaicPacketHeader.hpp"

namespace quarn {
class QuarnIdentityManager;
}

namespace tavrin::wire {
class TavrinRuntimeCapabilities;
}

namespace tavrin::kit {

/// The errors of media security; they carry no message of their own.
/// Diagnostics identity: domain and type name "TavrinKit.TavrinMediaSecurityError",
/// code the position of the case from 0.
class TavrinMediaSecurityError : public platform::foundation::Error {
 public:
  enum class Case {
    invalidRegistrationTokenLength = 0,
    invalidEncryptedPayloadLength = 1,
    invalidNonce = 2,
    encryptFailed = 3,
    decryptFailed = 4,
    /// An authenticated-session key without the registration token would be
    /// the same for every session of two devices, and so would its nonces.
    unboundAuthenticatedSessionDerivation = 5,
  };

  explicit TavrinMediaSecurityError(Case c);
  [[nodiscard]] Case errorCase() const noexcept { return case_; }
  friend bool operator==(const TavrinMediaSecurityError& a, const TavrinMediaSecurityError& b) {
    return a.case_ == b.case_;
  }
  struct Hash {
    std::size_t operator()(const TavrinMediaSecurityError& e) const noexcept {
      return static_cast<std::size_t>(e.case_);
    }
  };

 private:
  Case case_;
};

/// What the connection's control features switch on.
struct TavrinMediaSecurityNegotiation {
  bool bindsRegistrationToken = false;
  bool authenticatesPacketHeaders = false;
  friend bool operator==(const TavrinMediaSecurityNegotiation&, const TavrinMediaSecurityNegotiation&) = default;
};

/// The result of a derivation. Copies are cheap and share one allocator.
struct TavrinMediaSecurityContext {
  TavrinMediaSecurityContext(platform::foundation::Bytes sessionKey,
                             std::shared_ptr<TavrinMediaPacketSequenceAllocator> packetSequenceAllocator,
                             bool authenticatesPacketHeaders)
      : sessionKey(std::move(sessionKey)),
        packetSequenceAllocator(std::move(packetSequenceAllocator)),
        authenticatesPacketHeaders(authenticatesPacketHeaders) {}

  /// 32 bytes when made by a derivation.
  platform::foundation::Bytes sessionKey;
  std::shared_ptr<TavrinMediaPacketSequenceAllocator> packetSequenceAllocator;
  bool authenticatesPacketHeaders = false;
};

/// The direction a packet travels; sender and receiver pass the same value.
enum class TavrinMediaDirection : std::uint8_t { hostToClient = 1, clientToHost = 2 };

[[nodiscard]] constexpr std::uint8_t rawValue(TavrinMediaDirection d) { return static_cast<std::uint8_t>(d); }
/// 1 and 2 only.
[[nodiscard]] constexpr std::optional<TavrinMediaDirection> mediaDirectionFromRawValue(std::uint8_t raw) {
  if (raw == 1 || raw == 2) return static_cast<TavrinMediaDirection>(raw);
  return std::nullopt;
}

/// The session key made ready for per-packet use: the cipher state is set up
/// here once, not for every packet.
struct TavrinMediaPacketKey {
  explicit TavrinMediaPacketKey(const TavrinMediaSecurityContext& context);

  platform::crypto::SymmetricKey symmetricKey;
  bool authenticatesPacketHeaders = false;
  /// No value for a session key of a length AES refuses; sealing then throws
  /// the cipher's error and opening fails.
  std::optional<platform::crypto::AESGCMPreparedKey> prepared;
};

struct TavrinMediaSecurity {
  static constexpr std::size_t sessionKeyLength = 32;
  static constexpr std::size_t registrationTokenLength = 32;
  static constexpr std::size_t authTagLength = tavrin::wire::tavrinMediaAuthTagSize;
  static constexpr std::size_t clipboardCombinedOverheadLength = 28;
  /// The most plaintext one sealed clipboard chunk may open to.
  static constexpr std::int64_t clipboardMaximumChunkByteCount = 4096;

  /// The "type" value of the derivation text.
  static constexpr std::string_view derivationTypeTag = "tavrin-media-key-kdf-v1";
  /// The HKDF info of the session key.
  static constexpr std::string_view sessionInfoLabel = "tavrin-media-session-v1";
  /// "hostNonce" and "clientNonce" of an authenticated-session derivation.
  static constexpr std::string_view hostRoleLabel = "tavrin-authn-host-nonce";
  static constexpr std::string_view clientRoleLabel = "tavrin-authn-client-nonce";

  using NonceBytes = std::array<std::uint8_t, 12>;

  /// 32 random bytes, taken from a freshly generated 256-bit key.
  [[nodiscard]] static platform::foundation::Bytes makeRegistrationToken();

  /// No capabilities: nothing. "media-header-authentication": both (it implies
  /// token binding). Else binding exactly with "token-bound-media-key-derivation".
  [[nodiscard]] static TavrinMediaSecurityNegotiation negotiatedSecurity(
      const tavrin::wire::TavrinRuntimeCapabilities* capabilities);
  [[nodiscard]] static TavrinMediaSecurityNegotiation negotiatedSecurity(
      const std::optional<tavrin::wire::TavrinRuntimeCapabilities>& capabilities);

  /// The session key of a host-client pair and a fresh allocator starting at 0.
  /// Throws invalidRegistrationTokenLength (first, bound or not) unless the token
  /// is 32 bytes, invalidNonce for an empty host or client nonce; errors of the
  /// key agreement pass through unchanged.
  [[nodiscard]] static TavrinMediaSecurityContext deriveContext(
      quarn::QuarnIdentityManager& identityManager, platform::foundation::ByteView peerPublicKey,
      const platform::foundation::UUID& hostID, const platform::foundation::UUID& clientID,
      std::string_view hostKeyID, std::string_view clientKeyID, std::string_view hostNonce,
      std::string_view clientNonce, platform::foundation::ByteView datagramRegistrationToken,
      bool bindRegistrationToken, bool authenticatePacketHeaders);

  /// As deriveContext with the role labels in place of the nonces. Throws
  /// invalidRegistrationTokenLength first, then unboundAuthenticatedSessionDerivation
  /// when the token is not bound: the token is the only input that differs
  /// between two sessions of the same devices.
  [[nodiscard]] static TavrinMediaSecurityContext deriveContextForAuthenticatedSession(
      quarn::QuarnIdentityManager& identityManager, platform::foundation::ByteView peerPublicKey,
      const platform::foundation::UUID& hostID, const platform::foundation::UUID& clientID,
      std::string_view hostKeyID, std::string_view clientKeyID, platform::foundation::ByteView datagramRegistrationToken,
      bool bindRegistrationToken, bool authenticatePacketHeaders);

  /// The canonical derivation text (7 lines, 8 with the token) whose SHA-256 is the salt.
  [[nodiscard]] static std::string derivationText(const platform::foundation::UUID& hostID,
                                                  const platform::foundation::UUID& clientID,
                                                  std::string_view hostKeyID, std::string_view clientKeyID,
                                                  std::string_view hostNonce, std::string_view clientNonce,
                                                  std::optional<platform::foundation::ByteView> boundToken);

  [[nodiscard]] static NonceBytes videoNonceInputBytes(const tavrin::wire::FrameHeader& header,
                                                       TavrinMediaDirection direction);
  [[nodiscard]] static NonceBytes mosaicVideoNonceInputBytes(const tavrin::wire::TavrinMosaicPacketHeader& header,
                                                             TavrinMediaDirection direction);
  [[nodiscard]] static NonceBytes audioNonceInputBytes(const tavrin::wire::AudioPacketHeader& header,
                                                       TavrinMediaDirection direction);

  /// Ciphertext ‖ 16-byte tag; with header authentication the serialized header
  /// is the additional data. Cipher errors pass through unchanged.
  [[nodiscard]] static platform::foundation::Bytes encryptVideoPayload(platform::foundation::ByteView plaintext,
                                                                       const tavrin::wire::FrameHeader& header,
                                                                       const TavrinMediaPacketKey& key,
                                                                       TavrinMediaDirection direction);
  /// Throws invalidEncryptedPayloadLength (under 16 bytes) or decryptFailed.
  [[nodiscard]] static platform::foundation::Bytes decryptVideoPayload(platform::foundation::ByteView sealed,
                                                                       const tavrin::wire::FrameHeader& header,
                                                                       const TavrinMediaPacketKey& key,
                                                                       TavrinMediaDirection direction);
  [[nodiscard]] static platform::foundation::Bytes encryptMosaicVideoPayload(
      platform::foundation::ByteView plaintext, const tavrin::wire::TavrinMosaicPacketHeader& header,
      const TavrinMediaPacketKey& key, TavrinMediaDirection direction);
  [[nodiscard]] static platform::foundation::Bytes decryptMosaicVideoPayload(
      platform::foundation::ByteView sealed, const tavrin::wire::TavrinMosaicPacketHeader& header,
      const TavrinMediaPacketKey& key, TavrinMediaDirection direction);
  [[nodiscard]] static platform::foundation::Bytes encryptAudioPayload(platform::foundation::ByteView plaintext,
                                                                       const tavrin::wire::AudioPacketHeader& header,
                                                                       const TavrinMediaPacketKey& key,
                                                                       TavrinMediaDirection direction);
  [[nodiscard]] static platform::foundation::Bytes decryptAudioPayload(platform::foundation::ByteView sealed,
                                                                       const tavrin::wire::AudioPacketHeader& header,
                                                                       const TavrinMediaPacketKey& key,
                                                                       TavrinMediaDirection direction);

  /// 12-byte random nonce ‖ ciphertext ‖ tag, 28 bytes longer than the plaintext.
  [[nodiscard]] static platform::foundation::Bytes encryptClipboardPayload(platform::foundation::ByteView plaintext,
                                                                           const TavrinMediaSecurityContext& context);
  /// The payload cut every `chunkSize` bytes (one empty chunk when it is
  /// empty), each chunk sealed as encryptClipboardPayload does: the key is
  /// prepared once and the nonces are drawn in one go.
  [[nodiscard]] static std::vector<platform::foundation::Bytes> encryptClipboardChunks(
      platform::foundation::ByteView payload, std::size_t chunkSize, const TavrinMediaSecurityContext& context);
  /// Throws invalidEncryptedPayloadLength unless 1 ≤ expected ≤ 4,096 and the
  /// payload is expected + 28 bytes; decryptFailed when it does not authenticate.
  [[nodiscard]] static platform::foundation::Bytes decryptClipboardPayload(
      platform::foundation::ByteView combined, const TavrinMediaSecurityContext& context,
      std::int64_t expectedPlaintextByteCount);
};

}  // namespace tavrin::kit
