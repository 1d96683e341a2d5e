#include "Quarn/foundation/QuarnRemoteSignalingError.hpp"

#include <utility>

namespace quarn {

QuarnRemoteSignalingError::QuarnRemoteSignalingError(Kind kind, std::string description, int statusCode,
                                                     std::optional<std::string> error,
                                                     std::optional<std::string> detail)
    : Error(std::move(description), diagnosticsDomain, static_cast<std::int64_t>(kind), diagnosticsDomain),
      kind_(kind),
      statusCode_(statusCode),
      error_(std::move(error)),
      detail_(std::move(detail)) {}

QuarnRemoteSignalingError QuarnRemoteSignalingError::http(int statusCode, std::optional<std::string> error,
                                                          std::optional<std::string> detail) {
  std::string text;
  if (!error) {
    text = "Remote signaling request failed with status " + std::to_string(statusCode);
  } else {
    text = "Remote signaling error (" + std::to_string(statusCode) + "): " + *error;
    if (detail) text += " - " + *detail;
  }
  return QuarnRemoteSignalingError(Kind::http, std::move(text), statusCode, std::move(error), std::move(detail));
}

QuarnRemoteSignalingError QuarnRemoteSignalingError::invalidConfiguration() {
  return QuarnRemoteSignalingError(Kind::invalidConfiguration, "Remote signaling configuration is invalid", 0,
                                   std::nullopt, std::nullopt);
}
QuarnRemoteSignalingError QuarnRemoteSignalingError::invalidResponse() {
  return QuarnRemoteSignalingError(Kind::invalidResponse, "Remote signaling returned an invalid response", 0,
                                   std::nullopt, std::nullopt);
}
QuarnRemoteSignalingError QuarnRemoteSignalingError::invalidPayload() {
  return QuarnRemoteSignalingError(Kind::invalidPayload, "Remote signaling returned an invalid payload", 0,
                                   std::nullopt, std::nullopt);
}

bool QuarnRemoteSignalingError::isAuthenticationFailure() const noexcept {
  return kind_ == Kind::http && (statusCode_ == 401 || statusCode_ == 403);
}

bool QuarnRemoteSignalingError::isPermanentConfigurationFailure() const noexcept {
  return isAuthenticationFailure() || kind_ == Kind::invalidConfiguration;
}

}  // namespace quarn
