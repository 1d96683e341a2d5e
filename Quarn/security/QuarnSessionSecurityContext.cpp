#include "Quarn/security/QuarnSessionSecurityContext.hpp"

#include <array>
#include <mutex>
#include <optional>

#include "Quarn/security/QuarnSessionTranscript.hpp"
#include "platform/crypto/AESGCM.hpp"
#include "platform/crypto/AESGCMPreparedKey.hpp"
#include "platform/crypto/HKDF.hpp"
#include "platform/crypto/SHA256.hpp"
#include "platform/crypto/SecureRandom.hpp"
#include "platform/foundation/ByteCoding.hpp"

namespace quarn {

namespace fd = platform::foundation;
namespace crypto = platform::crypto;

namespace {

struct KeySchedule {  // secret and salt of the session keys
  fd::Bytes secret;
  fd::Bytes salt;

  crypto::SymmetricKey derive(std::string_view label) const {
    return crypto::SymmetricKey(crypto::HKDFSHA256::deriveKey(secret, salt, fd::utf8Bytes(label), 32));
  }
};

KeySchedule makeKeySchedule(QuarnSessionRole role, const QuarnSessionHello& localHello,
                            const QuarnSessionHello& remoteHello, const crypto::P256PrivateKey& localEphemeralPrivateKey) {
  auto remoteKey = crypto::P256PublicKey::parseX963(remoteHello.identity().ephemeralPublicKey);
  if (!remoteKey) throw QuarnSessionSecurityError(QuarnSessionSecurityError::Case::invalidRemoteEphemeralKey);
  KeySchedule schedule;
  schedule.secret = localEphemeralPrivateKey.sharedSecretFromKeyAgreement(*remoteKey);
  const bool initiator = role == QuarnSessionRole::initiator;
  QuarnSessionTranscript transcript{initiator ? localHello : remoteHello, initiator ? remoteHello : localHello};
  schedule.salt = crypto::SHA256::hash(transcript.encodedForKeySchedule());
  return schedule;
}

// The label of a key used by the sending role.
std::string_view labelFor(QuarnSessionTrafficClass trafficClass, QuarnSessionRole sender) {
  namespace L = QuarnSessionKeyLabels;
  const bool initiator = sender == QuarnSessionRole::initiator;
  switch (trafficClass) {
    case QuarnSessionTrafficClass::control: return initiator ? L::controlInitiator : L::controlReceiver;
    case QuarnSessionTrafficClass::data: return initiator ? L::dataInitiator : L::dataReceiver;
    case QuarnSessionTrafficClass::priorityInput: return initiator ? L::priorityInputInitiator : L::priorityInputReceiver;
    case QuarnSessionTrafficClass::keyConfirmation:
      return initiator ? L::keyConfirmationInitiator : L::keyConfirmationReceiver;
  }
  return L::controlInitiator;
}

QuarnSessionRole peerOf(QuarnSessionRole role) {
  return role == QuarnSessionRole::initiator ? QuarnSessionRole::receiver : QuarnSessionRole::initiator;
}

std::array<std::uint8_t, 12> sequencedNonce(std::uint64_t sequence) {
  std::array<std::uint8_t, 12> nonce{};
  for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<std::uint8_t>(sequence >> (8 * (7 - i)));
  return nonce;
}

[[noreturn]] void decryptFailed() { throw QuarnSessionSecurityError(QuarnSessionSecurityError::Case::decryptFailed); }

}  // namespace

fd::Bytes quarnSTUNRandomTransactionID() {
  // Sent in the clear: public random bytes.
  fd::Bytes id(12);
  crypto::fillPublicRandom(id);
  return id;
}

struct QuarnSessionSecurityContext::Schedule {
  KeySchedule keys;
};

struct QuarnSessionSecurityContext::PreparedKeys {
  // Set up on a class's first record, so a handshake prepares only the keys it uses.
  struct Slot {
    std::once_flag once;
    std::optional<crypto::AESGCMPreparedKey> key;

    const crypto::AESGCMPreparedKey& get(const crypto::SymmetricKey& symmetric) {
      std::call_once(once, [&] { key.emplace(symmetric); });
      return *key;
    }
  };
  // Indexed by traffic class: control, data, priority input, key confirmation.
  std::array<Slot, 4> send;
  std::array<Slot, 4> receive;

  static std::size_t index(QuarnSessionTrafficClass trafficClass) {
    switch (trafficClass) {
      case QuarnSessionTrafficClass::control: return 0;
      case QuarnSessionTrafficClass::data: return 1;
      case QuarnSessionTrafficClass::priorityInput: return 2;
      case QuarnSessionTrafficClass::keyConfirmation: return 3;
    }
    return 0;
  }
};

QuarnSessionSecurityContext::QuarnSessionSecurityContext(QuarnSessionRole role, const QuarnSessionHello& localHello,
                                                         const QuarnSessionHello& remoteHello,
                                                         const crypto::P256PrivateKey& localEphemeralPrivateKey,
                                                         QuarnSessionCipherMode cipherMode)
    : QuarnSessionSecurityContext(Schedule{makeKeySchedule(role, localHello, remoteHello, localEphemeralPrivateKey)},
                                  role, cipherMode) {}

QuarnSessionSecurityContext::QuarnSessionSecurityContext(const Schedule& schedule, QuarnSessionRole role,
                                                         QuarnSessionCipherMode cipherMode)
    // A key this side sends with carries its own role's label; a key it receives with, the peer's.
    : controlSendKey(schedule.keys.derive(labelFor(QuarnSessionTrafficClass::control, role))),
      controlReceiveKey(schedule.keys.derive(labelFor(QuarnSessionTrafficClass::control, peerOf(role)))),
      dataSendKey(schedule.keys.derive(labelFor(QuarnSessionTrafficClass::data, role))),
      dataReceiveKey(schedule.keys.derive(labelFor(QuarnSessionTrafficClass::data, peerOf(role)))),
      priorityInputSendKey(schedule.keys.derive(labelFor(QuarnSessionTrafficClass::priorityInput, role))),
      priorityInputReceiveKey(schedule.keys.derive(labelFor(QuarnSessionTrafficClass::priorityInput, peerOf(role)))),
      keyConfirmationSendKey(schedule.keys.derive(labelFor(QuarnSessionTrafficClass::keyConfirmation, role))),
      keyConfirmationReceiveKey(
          schedule.keys.derive(labelFor(QuarnSessionTrafficClass::keyConfirmation, peerOf(role)))),
      cipherMode_(cipherMode),
      cipherState_(std::make_shared<QuarnSessionCipherState>()),
      prepared_(std::make_shared<PreparedKeys>()) {}

const crypto::SymmetricKey& QuarnSessionSecurityContext::sendKey(QuarnSessionTrafficClass trafficClass) const {
  switch (trafficClass) {
    case QuarnSessionTrafficClass::control: return controlSendKey;
    case QuarnSessionTrafficClass::data: return dataSendKey;
    case QuarnSessionTrafficClass::priorityInput: return priorityInputSendKey;
    case QuarnSessionTrafficClass::keyConfirmation: return keyConfirmationSendKey;
  }
  return controlSendKey;
}

const crypto::SymmetricKey& QuarnSessionSecurityContext::receiveKey(QuarnSessionTrafficClass trafficClass) const {
  switch (trafficClass) {
    case QuarnSessionTrafficClass::control: return controlReceiveKey;
    case QuarnSessionTrafficClass::data: return dataReceiveKey;
    case QuarnSessionTrafficClass::priorityInput: return priorityInputReceiveKey;
    case QuarnSessionTrafficClass::keyConfirmation: return keyConfirmationReceiveKey;
  }
  return controlReceiveKey;
}

std::size_t QuarnSessionSecurityContext::recordHeaderSize() const noexcept {
  return cipherMode_ == QuarnSessionCipherMode::sequencedV2 ? sequencedHeaderSize : legacyNonceSize;
}

void QuarnSessionSecurityContext::sealWithSequence(std::span<const fd::ByteView> plaintextParts,
                                                   std::span<std::uint8_t> record,
                                                   QuarnSessionTrafficClass trafficClass,
                                                   std::uint64_t sequence) const {
  const std::uint8_t aad[1] = {rawValue(trafficClass)};
  std::array<std::uint8_t, 12> nonce{};
  if (cipherMode_ == QuarnSessionCipherMode::sequencedV2) {
    nonce = sequencedNonce(sequence);
    std::copy(nonce.begin() + 4, nonce.end(), record.begin());
  } else {
    crypto::fillRandom(nonce);
    std::copy(nonce.begin(), nonce.end(), record.begin());
  }
  prepared_->send[PreparedKeys::index(trafficClass)]
      .get(sendKey(trafficClass))
      .sealGathered(plaintextParts, nonce, fd::ByteView(aad), record.subspan(recordHeaderSize()));
}

std::uint64_t QuarnSessionSecurityContext::reserveSendSequence(QuarnSessionTrafficClass trafficClass) const {
  if (cipherMode_ != QuarnSessionCipherMode::sequencedV2) return 0;
  return cipherState_->reserveSendSequences(1, trafficClass);
}

fd::Bytes QuarnSessionSecurityContext::sealOne(fd::ByteView plaintext, QuarnSessionTrafficClass trafficClass,
                                               std::uint64_t sequence) const {
  fd::Bytes record(recordHeaderSize() + plaintext.size() + tagSize);
  const fd::ByteView parts[] = {plaintext};
  sealWithSequence(parts, record, trafficClass, sequence);
  return record;
}

void QuarnSessionSecurityContext::sealInPlace(std::span<std::uint8_t> record,
                                              QuarnSessionTrafficClass trafficClass) const {
  if (record.size() < recordHeaderSize() + tagSize) decryptFailed();
  const fd::ByteView parts[] = {
      fd::ByteView(record).subspan(recordHeaderSize(), record.size() - recordHeaderSize() - tagSize)};
  sealWithSequence(parts, record, trafficClass, reserveSendSequence(trafficClass));
}

void QuarnSessionSecurityContext::sealGathered(std::span<const fd::ByteView> plaintextParts,
                                               std::span<std::uint8_t> record,
                                               QuarnSessionTrafficClass trafficClass) const {
  std::size_t size = recordHeaderSize() + tagSize;
  for (const auto part : plaintextParts) size += part.size();
  if (record.size() != size) decryptFailed();
  sealWithSequence(plaintextParts, record, trafficClass, reserveSendSequence(trafficClass));
}

fd::Bytes QuarnSessionSecurityContext::seal(fd::ByteView plaintext, QuarnSessionTrafficClass trafficClass) const {
  return sealOne(plaintext, trafficClass, reserveSendSequence(trafficClass));
}

std::vector<fd::Bytes> QuarnSessionSecurityContext::sealBatch(const std::vector<fd::Bytes>& plaintexts,
                                                              QuarnSessionTrafficClass trafficClass) const {
  std::vector<fd::Bytes> records;
  if (plaintexts.empty()) return records;
  std::uint64_t start = 0;
  if (cipherMode_ == QuarnSessionCipherMode::sequencedV2)
    start = cipherState_->reserveSendSequences(plaintexts.size(), trafficClass);
  records.reserve(plaintexts.size());
  for (std::size_t i = 0; i < plaintexts.size(); ++i) records.push_back(sealOne(plaintexts[i], trafficClass, start + i));
  return records;
}

template <typename Decrypt>
void QuarnSessionSecurityContext::openRecord(fd::ByteView record, QuarnSessionTrafficClass trafficClass,
                                             QuarnSessionReceiveLane lane, const Decrypt& decrypt) const {
  const bool sequenced = cipherMode_ == QuarnSessionCipherMode::sequencedV2;
  if (record.size() < recordHeaderSize() + tagSize) decryptFailed();
  const std::uint8_t aad[1] = {rawValue(trafficClass)};

  std::uint64_t sequence = 0;
  std::array<std::uint8_t, 12> nonce{};
  if (sequenced) {
    sequence = fd::ByteReader(record.first(sequencedHeaderSize)).u64be();
    nonce = sequencedNonce(sequence);
  } else {
    std::copy(record.begin(), record.begin() + legacyNonceSize, nonce.begin());
  }
  bool authentic = false;
  try {
    const auto& key = prepared_->receive[PreparedKeys::index(trafficClass)].get(receiveKey(trafficClass));
    authentic = decrypt(key, crypto::AESGCMPreparedKey::Nonce(nonce), fd::ByteView(aad));
  } catch (...) {
    decryptFailed();
  }
  if (!authentic) decryptFailed();
  // Only an authenticated record may move or fill the window.
  if (sequenced && !cipherState_->acceptReceivedSequence(sequence, trafficClass, lane))
    throw QuarnSessionSecurityError(QuarnSessionSecurityError::Case::replayDetected);
}

std::span<std::uint8_t> QuarnSessionSecurityContext::openInPlace(std::span<std::uint8_t> record,
                                                                 QuarnSessionTrafficClass trafficClass,
                                                                 QuarnSessionReceiveLane lane) const {
  if (record.size() < recordHeaderSize() + tagSize) decryptFailed();
  auto sealed = record.subspan(recordHeaderSize());
  auto decrypt = [sealed](const crypto::AESGCMPreparedKey& key, crypto::AESGCMPreparedKey::Nonce nonce,
                          fd::ByteView aad) { return key.openInPlace(sealed, nonce, aad); };
  openRecord(record, trafficClass, lane, decrypt);
  return sealed.first(sealed.size() - tagSize);
}

void QuarnSessionSecurityContext::openScattered(fd::ByteView record,
                                                std::span<const std::span<std::uint8_t>> plaintextParts,
                                                QuarnSessionTrafficClass trafficClass,
                                                QuarnSessionReceiveLane lane) const {
  if (record.size() < recordHeaderSize() + tagSize) decryptFailed();
  const auto ciphertext = record.subspan(recordHeaderSize(), record.size() - recordHeaderSize() - tagSize);
  std::size_t size = 0;
  for (const auto part : plaintextParts) size += part.size();
  if (size != ciphertext.size()) decryptFailed();
  auto decrypt = [ciphertext, tag = record.last(tagSize), plaintextParts](const crypto::AESGCMPreparedKey& key,
                                                                        crypto::AESGCMPreparedKey::Nonce nonce,
                                                                        fd::ByteView aad) {
    return key.openScattered(ciphertext, tag, nonce, aad, plaintextParts);
  };
  openRecord(record, trafficClass, lane, decrypt);
}

fd::Bytes QuarnSessionSecurityContext::open(fd::ByteView record, QuarnSessionTrafficClass trafficClass,
                                            QuarnSessionReceiveLane lane) const {
  if (record.size() < recordHeaderSize() + tagSize) decryptFailed();
  fd::Bytes plaintext(record.size() - recordHeaderSize() - tagSize);
  const std::span<std::uint8_t> parts[] = {plaintext};
  openScattered(record, parts, trafficClass, lane);
  return plaintext;
}

}  // namespace quarn
