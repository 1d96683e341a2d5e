#include "Quarn/security/QuarnMediaSecurity.hpp"

#include <algorithm>

#include "Quarn/security/QuarnIdentityManager.hpp"
#include "Quarn/security/QuarnIdentitySigning.hpp"
#include "platform/crypto/AESGCM.hpp"
#include "platform/crypto/CryptoError.hpp"
#include "platform/crypto/SHA256.hpp"

namespace quarn {

namespace fd = platform::foundation;
namespace crypto = platform::crypto;

namespace {

constexpr const char* kErrorTypeName = "Quarn.QuarnMediaSecurityError";

const char* describeMediaError(QuarnMediaSecurityError::Case c) {
  // The cases carry no message text of their own; the platform's generic
  // sentence for such an error names the type and the case number.
  switch (c) {
    case QuarnMediaSecurityError::Case::invalidRegistrationTokenLength:
      return "The operation couldn\xE2\x80\x99t be completed. (Quarn.QuarnMediaSecurityError error 0.)";
    case QuarnMediaSecurityError::Case::invalidEncryptedPayloadLength:
      return "The operation couldn\xE2\x80\x99t be completed. (Quarn.QuarnMediaSecurityError error 1.)";
    case QuarnMediaSecurityError::Case::invalidNonce:
      return "The operation couldn\xE2\x80\x99t be completed. (Quarn.QuarnMediaSecurityError error 2.)";
    case QuarnMediaSecurityError::Case::decryptFailed:
      return "The operation couldn\xE2\x80\x99t be completed. (Quarn.QuarnMediaSecurityError error 3.)";
  }
  return "";
}

[[noreturn]] void fail(QuarnMediaSecurityError::Case c) { throw QuarnMediaSecurityError(c); }

void putLE16(QuarnMediaSecurity::Nonce& n, std::size_t at, std::uint16_t v) {
  n[at] = static_cast<std::uint8_t>(v);
  n[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void putLE32(QuarnMediaSecurity::Nonce& n, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) n[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

QuarnMediaSecurity::Nonce packetNonce(QuarnMediaDirection direction, std::uint8_t b2, std::uint8_t b3,
                                      std::uint16_t streamID, std::uint32_t sequenceNumber,
                                      std::uint16_t fragmentIndex) {
  QuarnMediaSecurity::Nonce nonce{};
  nonce[0] = 1;
  nonce[1] = rawValue(direction);
  nonce[2] = b2;
  nonce[3] = b3;
  putLE16(nonce, 4, streamID);
  putLE32(nonce, 6, sequenceNumber);
  putLE16(nonce, 10, fragmentIndex);
  return nonce;
}

fd::Bytes encrypt(fd::ByteView payload, const QuarnMediaSecurity::Nonce& nonce, const QuarnMediaPacketKey& key) {
  auto box = crypto::AESGCM::seal(payload, key.symmetricKey, fd::ByteView(nonce));
  fd::Bytes out;
  out.reserve(box.ciphertext().size() + box.tag().size());
  fd::append(out, box.ciphertext());
  fd::append(out, box.tag());
  return out;
}

fd::Bytes decrypt(fd::ByteView encrypted, const QuarnMediaSecurity::Nonce& nonce, const QuarnMediaPacketKey& key) {
  if (encrypted.size() < QuarnMediaSecurity::authTagLength)
    fail(QuarnMediaSecurityError::Case::invalidEncryptedPayloadLength);
  const std::size_t cipherLength = encrypted.size() - QuarnMediaSecurity::authTagLength;
  crypto::AESGCM::SealedBox box(fd::ByteView(nonce), encrypted.first(cipherLength), encrypted.subspan(cipherLength));
  try {
    return crypto::AESGCM::open(box, key.symmetricKey);
  } catch (...) {
    fail(QuarnMediaSecurityError::Case::decryptFailed);
  }
}

}  // namespace

QuarnMediaSecurityError::QuarnMediaSecurityError(Case c)
    : Error(describeMediaError(c), kErrorTypeName, static_cast<std::int64_t>(c), kErrorTypeName), case_(c) {}

fd::Bytes QuarnMediaSecurity::makeRegistrationToken() { return crypto::SymmetricKey::random(256).bytes(); }

fd::Bytes QuarnMediaSecurity::derivationText(const fd::UUID& hostID, const fd::UUID& clientID,
                                             std::string_view hostKeyID, std::string_view clientKeyID,
                                             std::string_view hostNonce, std::string_view clientNonce) {
  // The line form of the canonical signed payloads.
  return QuarnIdentitySigning::canonicalPayloadData({
      {"clientID", clientID.lowercasedString()},
      {"clientKeyID", clientKeyID},
      {"clientNonce", clientNonce},
      {"hostID", hostID.lowercasedString()},
      {"hostKeyID", hostKeyID},
      {"hostNonce", hostNonce},
      {"type", derivationType},
  });
}

QuarnMediaSecurityContext QuarnMediaSecurity::deriveContext(QuarnIdentityManager& identityManager,
                                                            fd::ByteView peerPublicKey, const fd::UUID& hostID,
                                                            const fd::UUID& clientID, std::string_view hostKeyID,
                                                            std::string_view clientKeyID, std::string_view hostNonce,
                                                            std::string_view clientNonce,
                                                            fd::ByteView datagramRegistrationToken) {
  if (datagramRegistrationToken.size() != registrationTokenLength)
    fail(QuarnMediaSecurityError::Case::invalidRegistrationTokenLength);
  auto salt = crypto::SHA256::hash(derivationText(hostID, clientID, hostKeyID, clientKeyID, hostNonce, clientNonce));
  auto key = identityManager.deriveSharedKey(peerPublicKey, salt, fd::utf8Bytes(sessionKeyInfo), sessionKeyLength);
  return QuarnMediaSecurityContext{std::move(key),
                                   fd::Bytes(datagramRegistrationToken.begin(), datagramRegistrationToken.end())};
}

QuarnMediaPacketKey QuarnMediaSecurity::makePacketKey(fd::ByteView sessionKeyData) {
  return QuarnMediaPacketKey(sessionKeyData);
}

QuarnMediaPacketKey QuarnMediaSecurity::makePacketKey(const QuarnMediaSecurityContext& context) {
  return QuarnMediaPacketKey(context.sessionKey);
}

QuarnMediaSecurity::Nonce QuarnMediaSecurity::videoNonce(const FrameHeader& header, QuarnMediaDirection direction) {
  const auto high = static_cast<std::uint8_t>(((header.epoch >> 8) + 1) & 0xFF);
  return packetNonce(direction, high, static_cast<std::uint8_t>(header.epoch), header.streamID, header.sequenceNumber,
                     header.fragmentIndex);
}

QuarnMediaSecurity::Nonce QuarnMediaSecurity::legacyVideoNonce(const FrameHeader& header,
                                                              QuarnMediaDirection direction) {
  return packetNonce(direction, 1, static_cast<std::uint8_t>(header.epoch), header.streamID, header.sequenceNumber,
                     header.fragmentIndex);
}

QuarnMediaSecurity::Nonce QuarnMediaSecurity::audioNonce(const AudioPacketHeader& header,
                                                        QuarnMediaDirection direction) {
  return packetNonce(direction, 2, 0, header.streamID, header.sequenceNumber, header.fragmentIndex);
}

fd::Bytes QuarnMediaSecurity::encryptVideoPayload(fd::ByteView payload, const FrameHeader& header,
                                                  const QuarnMediaSecurityContext& context,
                                                  QuarnMediaDirection direction) {
  return encryptVideoPayload(payload, header, makePacketKey(context), direction);
}

fd::Bytes QuarnMediaSecurity::encryptVideoPayload(fd::ByteView payload, const FrameHeader& header,
                                                  const QuarnMediaPacketKey& key, QuarnMediaDirection direction) {
  return encrypt(payload, videoNonce(header, direction), key);
}

fd::Bytes QuarnMediaSecurity::decryptVideoPayload(fd::ByteView encrypted, const FrameHeader& header,
                                                  const QuarnMediaSecurityContext& context,
                                                  QuarnMediaDirection direction) {
  return decryptVideoPayload(encrypted, header, makePacketKey(context), direction);
}

fd::Bytes QuarnMediaSecurity::decryptVideoPayload(fd::ByteView encrypted, const FrameHeader& header,
                                                  const QuarnMediaPacketKey& key, QuarnMediaDirection direction) {
  try {
    return decrypt(encrypted, videoNonce(header, direction), key);
  } catch (const QuarnMediaSecurityError& error) {
    if (error.errorCase() != QuarnMediaSecurityError::Case::decryptFailed || header.epoch < 256) throw;
  }
  return decrypt(encrypted, legacyVideoNonce(header, direction), key);
}

fd::Bytes QuarnMediaSecurity::encryptAudioPayload(fd::ByteView payload, const AudioPacketHeader& header,
                                                  const QuarnMediaSecurityContext& context,
                                                  QuarnMediaDirection direction) {
  return encryptAudioPayload(payload, header, makePacketKey(context), direction);
}

fd::Bytes QuarnMediaSecurity::encryptAudioPayload(fd::ByteView payload, const AudioPacketHeader& header,
                                                  const QuarnMediaPacketKey& key, QuarnMediaDirection direction) {
  return encrypt(payload, audioNonce(header, direction), key);
}

fd::Bytes QuarnMediaSecurity::decryptAudioPayload(fd::ByteView encrypted, const AudioPacketHeader& header,
                                                  const QuarnMediaSecurityContext& context,
                                                  QuarnMediaDirection direction) {
  return decryptAudioPayload(encrypted, header, makePacketKey(context), direction);
}

fd::Bytes QuarnMediaSecurity::decryptAudioPayload(fd::ByteView encrypted, const AudioPacketHeader& header,
                                                  const QuarnMediaPacketKey& key, QuarnMediaDirection direction) {
  return decrypt(encrypted, audioNonce(header, direction), key);
}

bool QuarnMediaSecurity::constantTimeEqual(fd::ByteView a, fd::ByteView b) noexcept {
  std::size_t difference = a.size() ^ b.size();
  const std::size_t length = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t x = i < a.size() ? a[i] : 0;
    const std::uint8_t y = i < b.size() ? b[i] : 0;
    difference |= static_cast<std::size_t>(x ^ y);
  }
  return difference == 0;
}

}  // namespace quarn
