// Key identifiers and the canonical signed payloads: byte strings that one
// side signs with its identity key and the other side rebuilds, from the
// values it received, to verify. Every payload is a list of key=value text
// lines sorted by key and joined by line feeds.
//
//   std::string id = QuarnIdentitySigning::keyID(publicKeyX963);      // 64 lower-case hex digits
//   Bytes signed = QuarnIdentitySigning::bootstrapControlPayload(requestID, "status",
//                                                               payloadSHA256, id, ts, nonce);
//
// Everything here is a pure function and may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Quarn/peers/DeviceType.hpp"
#include "Quarn/peers/QuarnPeerAdvertisement.hpp"
#include "Quarn/wire-format/QuarnProtocolNegotiation.hpp"
#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/Uuid.hpp"

namespace quarn {

/// One key=value pair of a canonical payload.
struct QuarnCanonicalField {
  std::string key;
  std::string value;

  QuarnCanonicalField(std::string_view key, std::string_view value) : key(key), value(value) {}
  friend bool operator==(const QuarnCanonicalField&, const QuarnCanonicalField&) = default;
};

struct QuarnIdentitySigning {
  /// Bytes that are no P-256 key are hashed behind this 18-byte prefix.
  static constexpr const char* invalidKeyPrefix = "invalid-p256-x963:";

  /// The lower-case hex SHA-256 of the key's X9.63 form, or of the prefix and
  /// the bytes when they are no P-256 key. Never fails.
  [[nodiscard]] static std::string keyID(platform::foundation::ByteView publicKey);

  /// "hello-v2". Throws QuarnError::protocolError when a text is not UTF-8.
  [[nodiscard]] static platform::foundation::Bytes helloPayload(
      const platform::foundation::UUID& deviceID, std::string_view deviceName, DeviceType deviceType,
      std::int64_t protocolVersion, const QuarnPeerAdvertisement& advertisement,
      const QuarnProtocolNegotiation& negotiation, const std::optional<std::string>& iCloudUserID,
      std::string_view keyID, platform::foundation::ByteView publicKey, std::int64_t timestampMs,
      std::string_view nonce);

  /// "hello-response-v2". Throws QuarnError::protocolError when a text is not UTF-8.
  [[nodiscard]] static platform::foundation::Bytes helloResponsePayload(
      bool accepted, const platform::foundation::UUID& hostID, std::string_view hostName, bool requiresAuth,
      std::uint16_t dataPort, const QuarnProtocolNegotiation& negotiation, std::string_view requestNonce,
      bool mediaEncryptionEnabled, platform::foundation::ByteView datagramRegistrationToken, std::string_view keyID,
      platform::foundation::ByteView publicKey, std::int64_t timestampMs, std::string_view nonce);

  /// "worker-request-v1", or "worker-request-v2" with a session identifier (even an empty one).
  [[nodiscard]] static platform::foundation::Bytes workerRequestPayload(
      std::string_view method, std::string_view path, std::string_view bodySHA256, std::string_view keyID,
      std::int64_t timestampMs, std::string_view nonce, const std::optional<std::string>& sessionID);

  /// "bootstrap-control".
  [[nodiscard]] static platform::foundation::Bytes bootstrapControlPayload(
      const platform::foundation::UUID& requestID, std::string_view operationRawValue,
      std::string_view encryptedPayloadSHA256, std::string_view keyID, std::int64_t timestampMs,
      std::string_view nonce);

  /// Wall-clock milliseconds since 1970, truncated toward zero.
  [[nodiscard]] static std::int64_t currentTimestampMs();

  /// The canonical step every builder ends in: fields sorted by key (byte
  /// order), "key=value" lines joined by line feeds, no final line feed.
  /// Throws QuarnError::protocolError("Failed to build canonical identity
  /// payload") when the text is not valid UTF-8.
  [[nodiscard]] static platform::foundation::Bytes canonicalPayloadData(std::vector<QuarnCanonicalField> fields);

  /// Base64 of the compact, sorted-key JSON of a nested record, as the hello payloads embed it.
  [[nodiscard]] static std::string nestedRecordValue(const platform::foundation::Json& json);
};

}  // namespace quarn
