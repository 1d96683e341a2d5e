// The cryptography of a bootstrap control request apart from the signature:
// sealing and opening the credentials and command payloads under a key derived
// per request from the shared control secret, the payload digest, and the
// signed text. Pure functions; any thread may call them.
//
//   auto sealed = QuarnBootstrapControlSecurity::encryptCredentials(creds, secret, id, ts, nonce);
//   auto digest = QuarnBootstrapControlSecurity::payloadSHA256Hex(sealed.combined);
//
// Key: HKDF-SHA256 over the secret (trimmed of white space and line breaks),
// salt SHA-256("<lower-case request id>|<timestampMs>|<nonce>"), info the
// protocol label, 32 bytes; AES-256-GCM, combined form nonce ‖ ciphertext ‖ tag.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Quarn/bootstrap/QuarnBootstrapControlRecords.hpp"
#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/Uuid.hpp"

namespace quarn {

struct QuarnBootstrapControlSecurity {
  /// The HKDF info label shared by every party: 22 lower-case letters and hyphens.
  static constexpr std::string_view protocolLabel = "bootstrap-control-seal";
  /// Longest nonce, in bytes of UTF-8.
  static constexpr std::size_t maxNonceBytes = 128;

  /// Throw QuarnError.protocolError ("Bootstrap control secret is empty" /
  /// "Bootstrap control nonce is too long"), or pass JSON errors on.
  [[nodiscard]] static QuarnBootstrapEncryptedCredentialsPayload encryptCredentials(
      const QuarnBootstrapCredentials& credentials, std::string_view sharedSecret,
      const platform::foundation::UUID& requestID, std::int64_t timestampMs, std::string_view nonce);
  [[nodiscard]] static QuarnBootstrapEncryptedCommandPayload encryptCommand(
      const QuarnBootstrapControlCommandPayload& command, std::string_view sharedSecret,
      const platform::foundation::UUID& requestID, std::int64_t timestampMs, std::string_view nonce);

  /// Also throw the cipher's incorrectParameterSize (under 28 bytes) and
  /// authenticationFailure (wrong key or changed bytes) errors unchanged.
  [[nodiscard]] static QuarnBootstrapCredentials decryptCredentials(
      const QuarnBootstrapEncryptedCredentialsPayload& payload, std::string_view sharedSecret,
      const platform::foundation::UUID& requestID, std::int64_t timestampMs, std::string_view nonce);
  [[nodiscard]] static QuarnBootstrapControlCommandPayload decryptCommand(
      const QuarnBootstrapEncryptedCommandPayload& payload, std::string_view sharedSecret,
      const platform::foundation::UUID& requestID, std::int64_t timestampMs, std::string_view nonce);

  /// Lower-case hex SHA-256 of the bytes, or of the single byte "-" when there are none.
  [[nodiscard]] static std::string payloadSHA256Hex(const std::optional<platform::foundation::Bytes>& bytes);

  /// The signed text of a request; throws only the canonical builder's error.
  [[nodiscard]] static platform::foundation::Bytes canonicalPayload(const platform::foundation::UUID& requestID,
                                                                    QuarnBootstrapControlOperation operation,
                                                                    std::string_view encryptedPayloadSHA256,
                                                                    std::string_view keyID, std::int64_t timestampMs,
                                                                    std::string_view nonce);

  /// Digest of a plaintext command: SHA-256 of "command|<identifier>|<Base64 body or ->",
  /// or of "-" for no command.
  [[nodiscard]] static std::string commandPayloadSHA256Hex(const std::optional<QuarnBootstrapControlCommandPayload>& command);

  /// The per-request key (exposed for tests and the benchmark).
  [[nodiscard]] static platform::foundation::Bytes deriveKey(std::string_view sharedSecret,
                                                             const platform::foundation::UUID& requestID,
                                                             std::int64_t timestampMs, std::string_view nonce);
};

}  // namespace quarn
