#include "Quarn/security/QuarnIdentitySigning.hpp"

#include <algorithm>
#include <cstring>

#include "Quarn/foundation/QuarnError.hpp"
#include "platform/crypto/P256.hpp"
#include "platform/crypto/P256PublicKeyCache.hpp"
#include "platform/crypto/SHA256.hpp"
#include "platform/foundation/Base64.hpp"
#include "platform/foundation/Date.hpp"
#include "platform/foundation/Utf8.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/foundation/Text.hpp"

namespace quarn {

namespace fd = platform::foundation;
namespace crypto = platform::crypto;

namespace {

std::string boolText(bool value) { return value ? "1" : "0"; }

}  // namespace

std::string QuarnIdentitySigning::keyID(fd::ByteView publicKey) {
  // A device's key comes back with every request it signs: parse and check
  // it against the curve once.
  if (auto key = crypto::sharedP256PublicKeyCache().key(publicKey)) {
    return crypto::SHA256::hexDigest(key->x963Representation());
  }
  fd::Bytes material = fd::utf8Bytes(invalidKeyPrefix);
  fd::append(material, publicKey);
  return crypto::SHA256::hexDigest(material);
}

fd::Bytes QuarnIdentitySigning::canonicalPayloadData(std::vector<QuarnCanonicalField> fields) {
  std::stable_sort(fields.begin(), fields.end(),
                   [](const QuarnCanonicalField& a, const QuarnCanonicalField& b) { return a.key < b.key; });
  std::string text;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) text.push_back('\n');
    text += fields[i].key;
    text.push_back('=');
    text += fields[i].value;
  }
  if (!fd::isValidUtf8(text)) throw QuarnError::protocolError("Failed to build canonical identity payload");
  return fd::utf8Bytes(text);
}

std::string QuarnIdentitySigning::nestedRecordValue(const fd::Json& json) {
  // Sorted keys and otherwise the platform encoder's defaults, which escape "/".
  return fd::base64Encode(fd::encodeJsonBytes(json, {.sortedKeys = true, .escapeSlashes = true}));
}

fd::Bytes QuarnIdentitySigning::helloPayload(const fd::UUID& deviceID, std::string_view deviceName,
                                             DeviceType deviceType, std::int64_t protocolVersion,
                                             const QuarnPeerAdvertisement& advertisement,
                                             const QuarnProtocolNegotiation& negotiation,
                                             const std::optional<std::string>& iCloudUserID, std::string_view keyID,
                                             fd::ByteView publicKey, std::int64_t timestampMs,
                                             std::string_view nonce) {
  std::string advertisementValue = nestedRecordValue(advertisement.toJson());
  std::string negotiationValue = nestedRecordValue(negotiation.toJson());
  return canonicalPayloadData({
      {"type", "hello-v2"},
      {"deviceID", deviceID.lowercasedString()},
      {"deviceName", deviceName},
      {"deviceType", std::string(rawValue(deviceType))},
      {"protocolVersion", std::to_string(protocolVersion)},
      {"advertisement", std::move(advertisementValue)},
      {"negotiation", std::move(negotiationValue)},
      {"iCloudUserID", iCloudUserID.value_or("-")},
      {"keyID", keyID},
      {"publicKey", fd::base64Encode(publicKey)},
      {"timestampMs", std::to_string(timestampMs)},
      {"nonce", nonce},
  });
}

fd::Bytes QuarnIdentitySigning::helloResponsePayload(bool accepted, const fd::UUID& hostID, std::string_view hostName,
                                                     bool requiresAuth, std::uint16_t dataPort,
                                                     const QuarnProtocolNegotiation& negotiation,
                                                     std::string_view requestNonce, bool mediaEncryptionEnabled,
                                                     fd::ByteView datagramRegistrationToken, std::string_view keyID,
                                                     fd::ByteView publicKey, std::int64_t timestampMs,
                                                     std::string_view nonce) {
  std::string negotiationValue = nestedRecordValue(negotiation.toJson());
  return canonicalPayloadData({
      {"type", "hello-response-v2"},
      {"accepted", boolText(accepted)},
      {"hostID", hostID.lowercasedString()},
      {"hostName", hostName},
      {"requiresAuth", boolText(requiresAuth)},
      {"dataPort", std::to_string(dataPort)},
      {"negotiation", std::move(negotiationValue)},
      {"requestNonce", requestNonce},
      {"mediaEncryptionEnabled", boolText(mediaEncryptionEnabled)},
      {"datagramRegistrationToken", fd::base64Encode(datagramRegistrationToken)},
      {"keyID", keyID},
      {"publicKey", fd::base64Encode(publicKey)},
      {"timestampMs", std::to_string(timestampMs)},
      {"nonce", nonce},
  });
}

fd::Bytes QuarnIdentitySigning::workerRequestPayload(std::string_view method, std::string_view path,
                                                     std::string_view bodySHA256, std::string_view keyID,
                                                     std::int64_t timestampMs, std::string_view nonce,
                                                     const std::optional<std::string>& sessionID) {
  std::string upperMethod(method);
  for (auto& c : upperMethod)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  std::vector<QuarnCanonicalField> fields{
      {"type", "worker-request-v1"},
      {"method", std::move(upperMethod)},
      {"path", path},
      {"bodySHA256", bodySHA256},
      {"keyID", keyID},
      {"timestampMs", std::to_string(timestampMs)},
      {"nonce", nonce},
  };
  if (sessionID) {
    fields.front().value = "worker-request-v2";
    fields.push_back({"sessionID", *sessionID});
  }
  return canonicalPayloadData(std::move(fields));
}

fd::Bytes QuarnIdentitySigning::bootstrapControlPayload(const fd::UUID& requestID, std::string_view operationRawValue,
                                                        std::string_view encryptedPayloadSHA256,
                                                        std::string_view keyID, std::int64_t timestampMs,
                                                        std::string_view nonce) {
  return canonicalPayloadData({
      {"type", "bootstrap-control"},
      {"requestID", requestID.lowercasedString()},
      {"operation", operationRawValue},
      {"encryptedPayloadSHA256", encryptedPayloadSHA256},
      {"keyID", keyID},
      {"timestampMs", std::to_string(timestampMs)},
      {"nonce", nonce},
  });
}

std::int64_t QuarnIdentitySigning::currentTimestampMs() {
  return static_cast<std::int64_t>(fd::Date::now().timeIntervalSince1970() * 1000.0);
}

}  // namespace quarn
