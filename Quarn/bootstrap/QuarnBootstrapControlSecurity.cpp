#include "Quarn/bootstrap/QuarnBootstrapControlSecurity.hpp"

#include "Quarn/foundation/QuarnError.hpp"
#include "Quarn/security/QuarnIdentitySigning.hpp"
#include "platform/crypto/AESGCM.hpp"
#include "platform/crypto/HKDF.hpp"
#include "platform/crypto/SHA256.hpp"
#include "platform/foundation/Base64.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/foundation/Text.hpp"

namespace quarn {

namespace pf = platform::foundation;
namespace crypto = platform::crypto;

pf::Bytes QuarnBootstrapControlSecurity::deriveKey(std::string_view sharedSecret, const pf::UUID& requestID,
                                                   std::int64_t timestampMs, std::string_view nonce) {
  auto secret = pf::trimmingWhitespaceAndNewlines(sharedSecret);
  if (secret.empty()) throw QuarnError::protocolError("Bootstrap control secret is empty");
  if (nonce.size() > maxNonceBytes) throw QuarnError::protocolError("Bootstrap control nonce is too long");
  std::string saltText = requestID.lowercasedString() + "|" + std::to_string(timestampMs) + "|" + std::string(nonce);
  auto salt = crypto::SHA256::hash(pf::utf8Bytes(saltText));
  return crypto::HKDFSHA256::deriveKey(pf::utf8Bytes(secret), salt, pf::utf8Bytes(protocolLabel), 32);
}

namespace {

pf::Bytes seal(const pf::Json& plaintext, std::string_view secret, const pf::UUID& id, std::int64_t ts,
               std::string_view nonce) {
  auto json = pf::encodeJsonBytes(plaintext);  // encoding comes before the secret and nonce checks
  auto key = QuarnBootstrapControlSecurity::deriveKey(secret, id, ts, nonce);
  return crypto::AESGCM::seal(json, crypto::SymmetricKey(key)).combined();
}

pf::Json open(const pf::Bytes& combined, std::string_view secret, const pf::UUID& id, std::int64_t ts,
              std::string_view nonce) {
  auto key = QuarnBootstrapControlSecurity::deriveKey(secret, id, ts, nonce);
  auto box = crypto::AESGCM::SealedBox::fromCombined(combined);
  return pf::parseJson(crypto::AESGCM::open(box, crypto::SymmetricKey(key)));
}

}  // namespace

QuarnBootstrapEncryptedCredentialsPayload QuarnBootstrapControlSecurity::encryptCredentials(
    const QuarnBootstrapCredentials& credentials, std::string_view sharedSecret, const pf::UUID& requestID,
    std::int64_t timestampMs, std::string_view nonce) {
  return {seal(credentials.toJson(), sharedSecret, requestID, timestampMs, nonce)};
}

QuarnBootstrapEncryptedCommandPayload QuarnBootstrapControlSecurity::encryptCommand(
    const QuarnBootstrapControlCommandPayload& command, std::string_view sharedSecret, const pf::UUID& requestID,
    std::int64_t timestampMs, std::string_view nonce) {
  return {seal(command.toJson(), sharedSecret, requestID, timestampMs, nonce)};
}

QuarnBootstrapCredentials QuarnBootstrapControlSecurity::decryptCredentials(
    const QuarnBootstrapEncryptedCredentialsPayload& payload, std::string_view sharedSecret, const pf::UUID& requestID,
    std::int64_t timestampMs, std::string_view nonce) {
  return QuarnBootstrapCredentials::fromJson(open(payload.combined, sharedSecret, requestID, timestampMs, nonce));
}

QuarnBootstrapControlCommandPayload QuarnBootstrapControlSecurity::decryptCommand(
    const QuarnBootstrapEncryptedCommandPayload& payload, std::string_view sharedSecret, const pf::UUID& requestID,
    std::int64_t timestampMs, std::string_view nonce) {
  return QuarnBootstrapControlCommandPayload::fromJson(open(payload.combined, sharedSecret, requestID, timestampMs, nonce));
}

std::string QuarnBootstrapControlSecurity::payloadSHA256Hex(const std::optional<pf::Bytes>& bytes) {
  if (!bytes) return crypto::SHA256::hexDigest(pf::utf8Bytes("-"));
  return crypto::SHA256::hexDigest(*bytes);
}

pf::Bytes QuarnBootstrapControlSecurity::canonicalPayload(const pf::UUID& requestID,
                                                          QuarnBootstrapControlOperation operation,
                                                          std::string_view encryptedPayloadSHA256,
                                                          std::string_view keyID, std::int64_t timestampMs,
                                                          std::string_view nonce) {
  return QuarnIdentitySigning::bootstrapControlPayload(requestID, rawValue(operation), encryptedPayloadSHA256, keyID,
                                                       timestampMs, nonce);
}

std::string QuarnBootstrapControlSecurity::commandPayloadSHA256Hex(
    const std::optional<QuarnBootstrapControlCommandPayload>& command) {
  if (!command) return crypto::SHA256::hexDigest(pf::utf8Bytes("-"));
  std::string text = "command|" + command->identifier + "|" + (command->body ? pf::base64Encode(*command->body) : "-");
  return crypto::SHA256::hexDigest(pf::utf8Bytes(text));
}

}  // namespace quarn
