// The encryption of an authenticated session's frames. The key schedule
// turns the two peers' ephemeral P-256 keys and their signed hellos into
// eight directional AES-256 keys, one per traffic class and direction; the
// context seals and opens records with per-class sequence numbers and a
// 4,096-number replay window (sequencedV2), or with random nonces
// (legacyRandomNonce, no window).
//
//   QuarnSessionSecurityContext context(QuarnSessionRole::initiator, myHello, peerHello,
//                                       prepared.ephemeralPrivateKey, QuarnSessionCipherMode::sequencedV2);
//   Bytes record = context.seal(frame, QuarnSessionTrafficClass::data);
//   Bytes frame2 = peerContext.open(record, QuarnSessionTrafficClass::data);   // once only
//
//   // In place, inside a buffer laid out as the record will travel:
//   Bytes wire(context.recordHeaderSize() + plain.size() + QuarnSessionSecurityContext::tagSize);
//   std::copy(plain.begin(), plain.end(), wire.begin() + context.recordHeaderSize());
//   context.sealInPlace(wire, QuarnSessionTrafficClass::data);
//   std::span<std::uint8_t> opened = peerContext.openInPlace(wire, QuarnSessionTrafficClass::data);
//
//   // Out of place, the plaintext written straight where its pieces belong:
//   std::span<std::uint8_t> pieces[] = {header, payload};   // sizes add up to the plaintext's
//   peerContext.openScattered(wire, pieces, QuarnSessionTrafficClass::data);
//
//   // From a plaintext in pieces, each read where it lies (a header and a caller's payload):
//   ByteView parts[] = {header, payload};
//   Bytes record(context.recordHeaderSize() + header.size() + payload.size() + QuarnSessionSecurityContext::tagSize);
//   context.sealGathered(parts, record, QuarnSessionTrafficClass::data);
//
// Copies share one cipher state; every operation is safe from any thread.
#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "Quarn/security/QuarnSessionCipherState.hpp"
#include "Quarn/security/QuarnSessionSecurityError.hpp"
#include "Quarn/security/QuarnSessionTrafficClass.hpp"
#include "Quarn/session-records/QuarnSessionHello.hpp"
#include "Quarn/session-records/QuarnSessionRole.hpp"
#include "platform/crypto/P256.hpp"
#include "platform/crypto/SymmetricKey.hpp"
#include "platform/foundation/Bytes.hpp"

namespace quarn {

/// The HKDF info labels of the eight session keys, named by traffic class
/// and by the role that sends with the key.
namespace QuarnSessionKeyLabels {
inline constexpr std::string_view controlInitiator = "quarn-session-control-initiator-v1";
inline constexpr std::string_view controlReceiver = "quarn-session-control-receiver-v1";
inline constexpr std::string_view dataInitiator = "quarn-session-data-initiator-v1";
inline constexpr std::string_view dataReceiver = "quarn-session-data-receiver-v1";
inline constexpr std::string_view priorityInputInitiator = "quarn-session-priority-input-initiator-v1";
inline constexpr std::string_view priorityInputReceiver = "quarn-session-priority-input-receiver-v1";
inline constexpr std::string_view keyConfirmationInitiator = "quarn-session-key-confirm-initiator-v2";
inline constexpr std::string_view keyConfirmationReceiver = "quarn-session-key-confirm-receiver-v2";
}  // namespace QuarnSessionKeyLabels

/// 12 bytes from the system's secure random generator: the legacy record
/// nonce, also used as a STUN transaction identifier.
[[nodiscard]] platform::foundation::Bytes quarnSTUNRandomTransactionID();

class QuarnSessionSecurityContext {
 public:
  static constexpr std::size_t sequencedHeaderSize = 8;
  static constexpr std::size_t legacyNonceSize = 12;
  static constexpr std::size_t tagSize = 16;

  /// Runs the key schedule. Throws QuarnSessionSecurityError(invalidRemoteEphemeralKey)
  /// when the peer's ephemeral key is no X9.63 P-256 key; key-agreement and
  /// encoding failures pass through unchanged.
  QuarnSessionSecurityContext(QuarnSessionRole role, const QuarnSessionHello& localHello,
                              const QuarnSessionHello& remoteHello,
                              const platform::crypto::P256PrivateKey& localEphemeralPrivateKey,
                              QuarnSessionCipherMode cipherMode);

  /// One record. sequencedV2 throws sequenceExhausted when the class's numbers run out.
  [[nodiscard]] platform::foundation::Bytes seal(platform::foundation::ByteView plaintext,
                                                 QuarnSessionTrafficClass trafficClass) const;
  /// Records in list order; sequencedV2 reserves consecutive numbers in one
  /// step. An empty list reserves nothing. The first failure throws.
  [[nodiscard]] std::vector<platform::foundation::Bytes> sealBatch(
      const std::vector<platform::foundation::Bytes>& plaintexts, QuarnSessionTrafficClass trafficClass) const;
  /// The bytes in front of a record's ciphertext: the sequence number
  /// (sequencedV2) or the nonce (legacyRandomNonce).
  [[nodiscard]] std::size_t recordHeaderSize() const noexcept;
  /// seal() inside `record`, which holds recordHeaderSize() free bytes, the
  /// plaintext and tagSize free bytes, and ends up holding the record. Throws
  /// as seal(); decryptFailed when `record` cannot hold a header and a tag.
  void sealInPlace(std::span<std::uint8_t> record, QuarnSessionTrafficClass trafficClass) const;
  /// seal() of the concatenation of `plaintextParts` into `record`, which
  /// holds recordHeaderSize() + their total size + tagSize bytes and overlaps
  /// none of them; the parts are sealed where they lie, never copied first.
  /// Throws as seal(); decryptFailed when `record` is of another size.
  void sealGathered(std::span<const platform::foundation::ByteView> plaintextParts, std::span<std::uint8_t> record,
                    QuarnSessionTrafficClass trafficClass) const;
  /// open() inside `record`: returns the plaintext, which lies in `record`
  /// after the header. Throws as open(); a failure wipes the ciphertext.
  [[nodiscard]] std::span<std::uint8_t> openInPlace(
      std::span<std::uint8_t> record, QuarnSessionTrafficClass trafficClass,
      QuarnSessionReceiveLane lane = QuarnSessionReceiveLane::reliable) const;
  /// open() of `record`, read where it lies, into `plaintextParts`, one
  /// after another (a header and a payload each in its own buffer); their
  /// sizes add up to the plaintext's (record.size() - recordHeaderSize() -
  /// tagSize) and none overlaps `record`. Throws as open(), decryptFailed
  /// also when the sizes do not add up; a failure wipes the parts.
  void openScattered(platform::foundation::ByteView record,
                     std::span<const std::span<std::uint8_t>> plaintextParts, QuarnSessionTrafficClass trafficClass,
                     QuarnSessionReceiveLane lane = QuarnSessionReceiveLane::reliable) const;
  /// The plaintext of a record. Throws decryptFailed (too short, or it does not
  /// authenticate) or, in sequencedV2, replayDetected. A failure leaves the
  /// window unchanged.
  [[nodiscard]] platform::foundation::Bytes open(platform::foundation::ByteView record,
                                                 QuarnSessionTrafficClass trafficClass,
                                                 QuarnSessionReceiveLane lane = QuarnSessionReceiveLane::reliable) const;

  [[nodiscard]] QuarnSessionCipherMode cipherMode() const noexcept { return cipherMode_; }
  [[nodiscard]] const std::shared_ptr<QuarnSessionCipherState>& cipherState() const noexcept { return cipherState_; }
  [[nodiscard]] const platform::crypto::SymmetricKey& sendKey(QuarnSessionTrafficClass trafficClass) const;
  [[nodiscard]] const platform::crypto::SymmetricKey& receiveKey(QuarnSessionTrafficClass trafficClass) const;

  platform::crypto::SymmetricKey controlSendKey;
  platform::crypto::SymmetricKey controlReceiveKey;
  platform::crypto::SymmetricKey dataSendKey;
  platform::crypto::SymmetricKey dataReceiveKey;
  platform::crypto::SymmetricKey priorityInputSendKey;
  platform::crypto::SymmetricKey priorityInputReceiveKey;
  platform::crypto::SymmetricKey keyConfirmationSendKey;
  platform::crypto::SymmetricKey keyConfirmationReceiveKey;

 private:
  struct Schedule;
  QuarnSessionSecurityContext(const Schedule& schedule, QuarnSessionRole role, QuarnSessionCipherMode cipherMode);
  struct PreparedKeys;
  platform::foundation::Bytes sealOne(platform::foundation::ByteView plaintext, QuarnSessionTrafficClass trafficClass,
                                      std::uint64_t sequence) const;
  /// Writes the header of `sequence` into `record` and seals `plaintextParts`
  /// (or, as one sole part, the bytes of `record` after the header) behind it.
  void sealWithSequence(std::span<const platform::foundation::ByteView> plaintextParts, std::span<std::uint8_t> record,
                        QuarnSessionTrafficClass trafficClass, std::uint64_t sequence) const;
  // Checks `record`'s size, takes its nonce, lets `decrypt` authenticate and
  // decrypt it under the class's receive key, then updates the replay window.
  template <typename Decrypt>
  void openRecord(platform::foundation::ByteView record, QuarnSessionTrafficClass trafficClass,
                  QuarnSessionReceiveLane lane, const Decrypt& decrypt) const;
  [[nodiscard]] std::uint64_t reserveSendSequence(QuarnSessionTrafficClass trafficClass) const;

  QuarnSessionCipherMode cipherMode_;
  std::shared_ptr<QuarnSessionCipherState> cipherState_;
  // The eight keys with their cipher state set up once each, shared by copies.
  std::shared_ptr<PreparedKeys> prepared_;
};

}  // namespace quarn
