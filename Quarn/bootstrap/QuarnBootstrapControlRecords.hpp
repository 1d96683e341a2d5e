// The records of the bootstrap control protocol: one request line from a
// trusted device, one reply line from the host, and the two plaintexts that
// travel sealed inside a request. All are plain values with JSON coding:
// byte fields in Base64, UUIDs written upper case and read in either case,
// absent optionals left out (a null reads as absent), unknown members
// ignored; a missing or mistyped required member fails the whole record.
//
//   auto request = QuarnBootstrapControlRequest::fromJson(parseJson(line));
//   std::string reply = encodeJson(response.toJson());
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Quarn/bootstrap/QuarnSessionAvailability.hpp"
#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/Uuid.hpp"

namespace quarn {

enum class QuarnBootstrapControlOperation { status, submitCredentials, performCommand };

[[nodiscard]] std::string_view rawValue(QuarnBootstrapControlOperation operation);
/// Exact, case-sensitive match of the raw value.
[[nodiscard]] std::optional<QuarnBootstrapControlOperation> bootstrapControlOperationFromRawValue(std::string_view text);

struct QuarnBootstrapControlAuthEnvelope {
  std::string keyID;
  platform::foundation::Bytes publicKey;
  std::int64_t timestampMs = 0;
  std::string nonce;
  platform::foundation::Bytes signature;

  friend bool operator==(const QuarnBootstrapControlAuthEnvelope&, const QuarnBootstrapControlAuthEnvelope&) = default;
  [[nodiscard]] platform::foundation::Json toJson() const;
  [[nodiscard]] static QuarnBootstrapControlAuthEnvelope fromJson(const platform::foundation::Json& json);
};

struct QuarnBootstrapEncryptedCredentialsPayload {
  platform::foundation::Bytes combined;

  friend bool operator==(const QuarnBootstrapEncryptedCredentialsPayload&, const QuarnBootstrapEncryptedCredentialsPayload&) = default;
  [[nodiscard]] platform::foundation::Json toJson() const;
  [[nodiscard]] static QuarnBootstrapEncryptedCredentialsPayload fromJson(const platform::foundation::Json& json);
};

struct QuarnBootstrapEncryptedCommandPayload {
  platform::foundation::Bytes combined;

  friend bool operator==(const QuarnBootstrapEncryptedCommandPayload&, const QuarnBootstrapEncryptedCommandPayload&) = default;
  [[nodiscard]] platform::foundation::Json toJson() const;
  [[nodiscard]] static QuarnBootstrapEncryptedCommandPayload fromJson(const platform::foundation::Json& json);
};

struct QuarnBootstrapControlRequest {
  platform::foundation::UUID requestID;
  QuarnBootstrapControlOperation operation = QuarnBootstrapControlOperation::status;
  QuarnBootstrapControlAuthEnvelope auth;
  std::optional<QuarnBootstrapEncryptedCredentialsPayload> credentialsPayload;
  std::optional<QuarnBootstrapEncryptedCommandPayload> commandPayload;

  [[nodiscard]] platform::foundation::Json toJson() const;
  /// Throws platform::foundation::JsonDecodingError.
  [[nodiscard]] static QuarnBootstrapControlRequest fromJson(const platform::foundation::Json& json);
};

struct QuarnBootstrapControlResponse {
  platform::foundation::UUID requestID;
  bool success = false;
  QuarnSessionAvailability availability = QuarnSessionAvailability::unavailable;
  std::optional<std::string> message;
  bool canRetry = false;
  std::optional<std::int64_t> retriesRemaining;
  std::optional<std::int64_t> retryAfterSeconds;

  [[nodiscard]] platform::foundation::Json toJson() const;
  /// Throws platform::foundation::JsonDecodingError.
  [[nodiscard]] static QuarnBootstrapControlResponse fromJson(const platform::foundation::Json& json);
};

struct QuarnBootstrapCredentials {
  std::optional<std::string> userIdentifier;
  std::string secret;

  friend bool operator==(const QuarnBootstrapCredentials&, const QuarnBootstrapCredentials&) = default;
  [[nodiscard]] platform::foundation::Json toJson() const;
  [[nodiscard]] static QuarnBootstrapCredentials fromJson(const platform::foundation::Json& json);
};

struct QuarnBootstrapControlCommandPayload {
  std::string identifier;
  std::optional<platform::foundation::Bytes> body;

  friend bool operator==(const QuarnBootstrapControlCommandPayload&, const QuarnBootstrapControlCommandPayload&) = default;
  [[nodiscard]] platform::foundation::Json toJson() const;
  [[nodiscard]] static QuarnBootstrapControlCommandPayload fromJson(const platform::foundation::Json& json);
};

}  // namespace quarn
