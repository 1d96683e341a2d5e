// Why a credential submission failed: a machine-readable code and the text
// shown to the user. The record travels in data; it is not thrown.
//
//   QuarnCredentialSubmissionError e{QuarnCredentialSubmissionErrorCode::rateLimited, "Try later."};
//   Json j = e.toJson();   // {"code":"rateLimited","message":"Try later."}
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/JsonFwd.hpp"

namespace quarn {

enum class QuarnCredentialSubmissionErrorCode {
  invalidCredentials = 0,
  rateLimited = 1,
  sessionExpired = 2,
  notReady = 3,
  notSupported = 4,
  notAuthorized = 5,
  timeout = 6,
  internalError = 7,
};

inline constexpr std::array<QuarnCredentialSubmissionErrorCode, 8> allQuarnCredentialSubmissionErrorCodes{
    QuarnCredentialSubmissionErrorCode::invalidCredentials, QuarnCredentialSubmissionErrorCode::rateLimited,
    QuarnCredentialSubmissionErrorCode::sessionExpired,     QuarnCredentialSubmissionErrorCode::notReady,
    QuarnCredentialSubmissionErrorCode::notSupported,       QuarnCredentialSubmissionErrorCode::notAuthorized,
    QuarnCredentialSubmissionErrorCode::timeout,            QuarnCredentialSubmissionErrorCode::internalError};

/// The case name, "rateLimited".
[[nodiscard]] std::string_view rawValue(QuarnCredentialSubmissionErrorCode code);
/// Exact, case-sensitive match of a raw value; no value otherwise.
[[nodiscard]] std::optional<QuarnCredentialSubmissionErrorCode> credentialSubmissionErrorCodeFromRawValue(
    std::string_view text);
[[nodiscard]] platform::foundation::Json toJson(QuarnCredentialSubmissionErrorCode code);
/// Throws JsonDecodingError for a non-string or a text that is no raw value.
[[nodiscard]] QuarnCredentialSubmissionErrorCode credentialSubmissionErrorCodeFromJson(
    const platform::foundation::Json& value);

struct QuarnCredentialSubmissionError {
  QuarnCredentialSubmissionErrorCode code = QuarnCredentialSubmissionErrorCode::internalError;
  std::string message;

  /// {"code": raw value, "message": text}; both keys always written.
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// Both keys required (missing or null fails); other keys are ignored.
  [[nodiscard]] static QuarnCredentialSubmissionError fromJson(const platform::foundation::Json& value);

  friend bool operator==(const QuarnCredentialSubmissionError&, const QuarnCredentialSubmissionError&) = default;
};

}  // namespace quarn

template <>
struct std::hash<quarn::QuarnCredentialSubmissionErrorCode> {
  std::size_t operator()(quarn::QuarnCredentialSubmissionErrorCode c) const noexcept {
    return std::hash<int>{}(static_cast<int>(c));
  }
};
