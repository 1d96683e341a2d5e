#include "TavrinKit/security/TavrinMediaSecurity.hpp"

#include <algorithm>

#include "Quarn/security/QuarnIdentityManager.hpp"
#include "platform/crypto/AESGCM.hpp"
#include "platform/crypto/CryptoError.hpp"
#include "platform/crypto/SHA256.hpp"
#include "platform/crypto/SecureRandom.hpp"
#include "platform/foundation/Base64.hpp"
#include "tavrin-wire/TavrinRuntimeCapabilities.hpp"

namespace tavrin::kit {

namespace fd = platform::foundation;
namespace crypto = platform::crypto;
namespace wire = tavrin::wire;

static_assert(TavrinMediaSecurity::derivationTypeTag.size() == 23);
static_assert(TavrinMediaSecurity::sessionInfoLabel.size() == 23);
static_assert(TavrinMediaSecurity::hostRoleLabel.size() == 23);
static_assert(TavrinMediaSecurity::clientRoleLabel.size() == 25);
static_assert(TavrinMediaSecurity::clipboardCombinedOverheadLength ==
              crypto::AESGCM::nonceByteCount + crypto::AESGCM::tagByteCount);

namespace {

constexpr const char* kErrorTypeName = "TavrinKit.TavrinMediaSecurityError";

using Case = TavrinMediaSecurityError::Case;

[[noreturn]] void fail(Case c) { throw TavrinMediaSecurityError(c); }

std::string describe(Case c) {
  // The cases carry no message text of their own; the platform's generic
  // sentence for such an error names the type and the case number.
  return "The operation couldn\xE2\x80\x99t be completed. (" + std::string(kErrorTypeName) + " error " +
         std::to_string(static_cast<int>(c)) + ".)";
}

TavrinMediaSecurity::NonceBytes packetNonce(TavrinMediaDirection direction, std::uint8_t kind, std::uint8_t epoch,
                                            std::uint16_t streamID, std::uint32_t sequence,
                                            std::uint16_t fragmentIndex) {
  TavrinMediaSecurity::NonceBytes n{};
  n[0] = 1;
  n[1] = rawValue(direction);
  n[2] = kind;
  n[3] = epoch;
  n[4] = static_cast<std::uint8_t>(streamID);
  n[5] = static_cast<std::uint8_t>(streamID >> 8);
  for (int i = 0; i < 4; ++i) n[6 + i] = static_cast<std::uint8_t>(sequence >> (8 * i));
  n[10] = static_cast<std::uint8_t>(fragmentIndex);
  n[11] = static_cast<std::uint8_t>(fragmentIndex >> 8);
  return n;
}

// The nonce's byte 2: the sequence domain's raw value plus one.
constexpr std::uint8_t kindByte(TavrinMediaPacketSequenceDomain domain) { return rawValue(domain) + 1; }

const crypto::AESGCMPreparedKey& preparedOrThrow(const TavrinMediaPacketKey& key) {
  if (!key.prepared) throw crypto::CryptoError(crypto::CryptoError::Kind::incorrectKeySize);
  return *key.prepared;
}

// Seals with the header's serialized bytes as additional data when the key
// authenticates headers. The header goes into a stack area, nothing else is
// copied, and the output is the one allocation.
template <std::size_t headerSize, typename Header>
fd::Bytes sealMedia(fd::ByteView plaintext, const Header& header, const TavrinMediaSecurity::NonceBytes& nonce,
                    const TavrinMediaPacketKey& key) {
  std::array<std::uint8_t, headerSize> aad;
  fd::ByteView authenticatedData;
  if (key.authenticatesPacketHeaders) {
    header.serialize(std::span<std::uint8_t>(aad));
    authenticatedData = fd::ByteView(aad);
  }
  const auto& prepared = preparedOrThrow(key);
  fd::Bytes out(plaintext.size() + TavrinMediaSecurity::authTagLength);
  prepared.seal(plaintext, nonce, authenticatedData, out);
  return out;
}

template <std::size_t headerSize, typename Header>
fd::Bytes openMedia(fd::ByteView sealed, const Header& header, const TavrinMediaSecurity::NonceBytes& nonce,
                    const TavrinMediaPacketKey& key) {
  if (sealed.size() < TavrinMediaSecurity::authTagLength) fail(Case::invalidEncryptedPayloadLength);
  std::array<std::uint8_t, headerSize> aad;
  fd::ByteView authenticatedData;
  if (key.authenticatesPacketHeaders) {
    header.serialize(std::span<std::uint8_t>(aad));
    authenticatedData = fd::ByteView(aad);
  }
  if (!key.prepared) fail(Case::decryptFailed);
  const std::size_t cipherLength = sealed.size() - TavrinMediaSecurity::authTagLength;
  fd::Bytes out(cipherLength);
  bool opened = false;
  try {
    opened = key.prepared->open(sealed.first(cipherLength), sealed.last(TavrinMediaSecurity::authTagLength), nonce,
                                authenticatedData, out);
  } catch (...) {
    opened = false;
  }
  if (!opened) fail(Case::decryptFailed);
  return out;
}

TavrinMediaSecurityContext derive(quarn::QuarnIdentityManager& identityManager, fd::ByteView peerPublicKey,
                                  const fd::UUID& hostID, const fd::UUID& clientID, std::string_view hostKeyID,
                                  std::string_view clientKeyID, std::string_view hostNonce,
                                  std::string_view clientNonce, fd::ByteView token, bool bindRegistrationToken,
                                  bool authenticatePacketHeaders) {
  const std::string text = TavrinMediaSecurity::derivationText(
      hostID, clientID, hostKeyID, clientKeyID, hostNonce, clientNonce,
      bindRegistrationToken ? std::optional<fd::ByteView>(token) : std::nullopt);
  const fd::Bytes salt = crypto::SHA256::hash(fd::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  static const fd::Bytes info = fd::utf8Bytes(TavrinMediaSecurity::sessionInfoLabel);
  fd::Bytes key = identityManager.deriveSharedKey(peerPublicKey, salt, info, TavrinMediaSecurity::sessionKeyLength);
  return TavrinMediaSecurityContext(std::move(key), std::make_shared<TavrinMediaPacketSequenceAllocator>(0),
                                    authenticatePacketHeaders);
}

void checkToken(fd::ByteView token) {
  if (token.size() != TavrinMediaSecurity::registrationTokenLength) fail(Case::invalidRegistrationTokenLength);
}

}  // namespace

TavrinMediaSecurityError::TavrinMediaSecurityError(Case c)
    : Error(describe(c), kErrorTypeName, static_cast<std::int64_t>(c), kErrorTypeName), case_(c) {}

TavrinMediaPacketKey::TavrinMediaPacketKey(const TavrinMediaSecurityContext& context)
    : symmetricKey(context.sessionKey), authenticatesPacketHeaders(context.authenticatesPacketHeaders) {
  const std::size_t size = context.sessionKey.size();
  if (size == 16 || size == 24 || size == 32) prepared.emplace(symmetricKey);
}

fd::Bytes TavrinMediaSecurity::makeRegistrationToken() { return crypto::SymmetricKey::random(256).bytes(); }

TavrinMediaSecurityNegotiation TavrinMediaSecurity::negotiatedSecurity(
    const wire::TavrinRuntimeCapabilities* capabilities) {
  if (capabilities == nullptr) return {};
  const auto& features = capabilities->controlFeatures();
  if (features.contains(wire::TavrinControlFeature::mediaHeaderAuthentication())) return {true, true};
  return {features.contains(wire::TavrinControlFeature::tokenBoundMediaKeyDerivation()), false};
}

TavrinMediaSecurityNegotiation TavrinMediaSecurity::negotiatedSecurity(
    const std::optional<wire::TavrinRuntimeCapabilities>& capabilities) {
  return negotiatedSecurity(capabilities ? &*capabilities : nullptr);
}

std::string TavrinMediaSecurity::derivationText(const fd::UUID& hostID, const fd::UUID& clientID,
                                                std::string_view hostKeyID, std::string_view clientKeyID,
                                                std::string_view hostNonce, std::string_view clientNonce,
                                                std::optional<fd::ByteView> boundToken) {
  // The field names in ascending order of character codes.
  std::string text;
  auto line = [&text](std::string_view name, std::string_view value) {
    if (!text.empty()) text += '\n';
    text.append(name).append("=").append(value);
  };
  line("clientID", clientID.lowercasedString());
  line("clientKeyID", clientKeyID);
  line("clientNonce", clientNonce);
  if (boundToken) line("datagramRegistrationToken", fd::base64Encode(*boundToken));
  line("hostID", hostID.lowercasedString());
  line("hostKeyID", hostKeyID);
  line("hostNonce", hostNonce);
  line("type", derivationTypeTag);
  return text;
}

TavrinMediaSecurityContext TavrinMediaSecurity::deriveContext(
    quarn::QuarnIdentityManager& identityManager, fd::ByteView peerPublicKey, const fd::UUID& hostID,
    const fd::UUID& clientID, std::string_view hostKeyID, std::string_view clientKeyID, std::string_view hostNonce,
    std::string_view clientNonce, fd::ByteView datagramRegistrationToken, bool bindRegistrationToken,
    bool authenticatePacketHeaders) {
  checkToken(datagramRegistrationToken);
  // The nonces are what keeps two sessions' keys apart when the token is not bound.
  if (hostNonce.empty() || clientNonce.empty()) fail(Case::invalidNonce);
  return derive(identityManager, peerPublicKey, hostID, clientID, hostKeyID, clientKeyID, hostNonce, clientNonce,
                datagramRegistrationToken, bindRegistrationToken, authenticatePacketHeaders);
}

TavrinMediaSecurityContext TavrinMediaSecurity::deriveContextForAuthenticatedSession(
    quarn::QuarnIdentityManager& identityManager, fd::ByteView peerPublicKey, const fd::UUID& hostID,
    const fd::UUID& clientID, std::string_view hostKeyID, std::string_view clientKeyID,
    fd::ByteView datagramRegistrationToken, bool bindRegistrationToken, bool authenticatePacketHeaders) {
  checkToken(datagramRegistrationToken);
  if (!bindRegistrationToken) fail(Case::unboundAuthenticatedSessionDerivation);
  return derive(identityManager, peerPublicKey, hostID, clientID, hostKeyID, clientKeyID, hostRoleLabel,
                clientRoleLabel, datagramRegistrationToken, bindRegistrationToken, authenticatePacketHeaders);
}

TavrinMediaSecurity::NonceBytes TavrinMediaSecurity::videoNonceInputBytes(const wire::FrameHeader& header,
                                                                          TavrinMediaDirection direction) {
  return packetNonce(direction, kindByte(TavrinMediaPacketSequenceDomain::video),
                     static_cast<std::uint8_t>(header.epoch), header.streamID, header.sequenceNumber,
                     header.fragmentIndex);
}

TavrinMediaSecurity::NonceBytes TavrinMediaSecurity::mosaicVideoNonceInputBytes(
    const wire::TavrinMosaicPacketHeader& header, TavrinMediaDirection direction) {
  return packetNonce(direction, kindByte(TavrinMediaPacketSequenceDomain::mosaicVideo),
                     static_cast<std::uint8_t>(header.mediaEpoch ^ header.tilePlanEpoch), header.streamID,
                     header.packetSequence, header.fragmentIndex);
}

TavrinMediaSecurity::NonceBytes TavrinMediaSecurity::audioNonceInputBytes(const wire::AudioPacketHeader& header,
                                                                          TavrinMediaDirection direction) {
  return packetNonce(direction, kindByte(TavrinMediaPacketSequenceDomain::audio), 0, header.streamID,
                     header.sequenceNumber, header.fragmentIndex);
}

fd::Bytes TavrinMediaSecurity::encryptVideoPayload(fd::ByteView plaintext, const wire::FrameHeader& header,
                                                   const TavrinMediaPacketKey& key, TavrinMediaDirection direction) {
  return sealMedia<wire::tavrinHeaderSize>(plaintext, header, videoNonceInputBytes(header, direction), key);
}

fd::Bytes TavrinMediaSecurity::decryptVideoPayload(fd::ByteView sealed, const wire::FrameHeader& header,
                                                   const TavrinMediaPacketKey& key, TavrinMediaDirection direction) {
  return openMedia<wire::tavrinHeaderSize>(sealed, header, videoNonceInputBytes(header, direction), key);
}

fd::Bytes TavrinMediaSecurity::encryptMosaicVideoPayload(fd::ByteView plaintext,
                                                         const wire::TavrinMosaicPacketHeader& header,
                                                         const TavrinMediaPacketKey& key,
                                                         TavrinMediaDirection direction) {
  return sealMedia<wire::tavrinMosaicHeaderSize>(plaintext, header, mosaicVideoNonceInputBytes(header, direction),
                                                 key);
}

fd::Bytes TavrinMediaSecurity::decryptMosaicVideoPayload(fd::ByteView sealed,
                                                         const wire::TavrinMosaicPacketHeader& header,
                                                         const TavrinMediaPacketKey& key,
                                                         TavrinMediaDirection direction) {
  return openMedia<wire::tavrinMosaicHeaderSize>(sealed, header, mosaicVideoNonceInputBytes(header, direction), key);
}

fd::Bytes TavrinMediaSecurity::encryptAudioPayload(fd::ByteView plaintext, const wire::AudioPacketHeader& header,
                                                   const TavrinMediaPacketKey& key, TavrinMediaDirection direction) {
  return sealMedia<wire::tavrinAudioHeaderSize>(plaintext, header, audioNonceInputBytes(header, direction), key);
}

fd::Bytes TavrinMediaSecurity::decryptAudioPayload(fd::ByteView sealed, const wire::AudioPacketHeader& header,
                                                   const TavrinMediaPacketKey& key, TavrinMediaDirection direction) {
  return openMedia<wire::tavrinAudioHeaderSize>(sealed, header, audioNonceInputBytes(header, direction), key);
}

fd::Bytes TavrinMediaSecurity::encryptClipboardPayload(fd::ByteView plaintext,
                                                       const TavrinMediaSecurityContext& context) {
  const crypto::SymmetricKey key(context.sessionKey);
  return crypto::AESGCM::seal(plaintext, key).combined();
}

std::vector<fd::Bytes> TavrinMediaSecurity::encryptClipboardChunks(fd::ByteView payload, std::size_t chunkSize,
                                                                  const TavrinMediaSecurityContext& context) {
  const std::size_t step = std::max<std::size_t>(chunkSize, 1);
  const std::size_t count = payload.size() <= step ? 1 : (payload.size() + step - 1) / step;
  std::vector<fd::Bytes> sealed;
  sealed.reserve(count);
  const TavrinMediaPacketKey key(context);
  const auto chunkAt = [&](std::size_t k) { return payload.subspan(k * step, std::min(step, payload.size() - k * step)); };
  if (!key.prepared) {
    // A key length AES refuses: the cipher's own error, as a single seal throws it.
    for (std::size_t k = 0; k < count; ++k) sealed.push_back(crypto::AESGCM::seal(chunkAt(k), key.symmetricKey).combined());
    return sealed;
  }
  constexpr std::size_t nonceLength = crypto::AESGCM::nonceByteCount;
  const fd::Bytes nonces = crypto::randomBytes(count * nonceLength);
  for (std::size_t k = 0; k < count; ++k) {
    const crypto::AESGCMPreparedKey::Nonce nonce(nonces.data() + k * nonceLength, nonceLength);
    sealed.push_back(key.prepared->sealCombined(chunkAt(k), nonce));
  }
  return sealed;
}

fd::Bytes TavrinMediaSecurity::decryptClipboardPayload(fd::ByteView combined,
                                                       const TavrinMediaSecurityContext& context,
                                                       std::int64_t expectedPlaintextByteCount) {
  if (expectedPlaintextByteCount < 1 || expectedPlaintextByteCount > clipboardMaximumChunkByteCount)
    fail(Case::invalidEncryptedPayloadLength);
  if (combined.size() != static_cast<std::size_t>(expectedPlaintextByteCount) + clipboardCombinedOverheadLength)
    fail(Case::invalidEncryptedPayloadLength);
  std::optional<crypto::AESGCM::SealedBox> box;
  try {
    box.emplace(crypto::AESGCM::SealedBox::fromCombined(combined));
  } catch (...) {
    fail(Case::invalidEncryptedPayloadLength);
  }
  fd::Bytes plaintext;
  try {
    plaintext = crypto::AESGCM::open(*box, crypto::SymmetricKey(context.sessionKey));
  } catch (...) {
    fail(Case::decryptFailed);
  }
  if (plaintext.size() != static_cast<std::size_t>(expectedPlaintextByteCount))
    fail(Case::invalidEncryptedPayloadLength);
  return plaintext;
}

}  // namespace tavrin::kit
