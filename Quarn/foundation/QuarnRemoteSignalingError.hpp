// The error of the remote signalling client. The first case carries a failed
// request's status code with the service's optional error and detail texts;
// the other three carry nothing. Domain and type name
// "Quarn.QuarnRemoteSignalingError"; the code is the case's position
// (http 0, invalidConfiguration 1, invalidResponse 2, invalidPayload 3).
//
//   throw QuarnRemoteSignalingError::http(401, "unauthorized", std::nullopt);
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Error.hpp"

namespace quarn {

class QuarnRemoteSignalingError : public platform::foundation::Error {
 public:
  enum class Kind { http = 0, invalidConfiguration = 1, invalidResponse = 2, invalidPayload = 3 };

  static constexpr const char* diagnosticsDomain = "Quarn.QuarnRemoteSignalingError";

  [[nodiscard]] static QuarnRemoteSignalingError http(int statusCode, std::optional<std::string> error,
                                                      std::optional<std::string> detail);
  [[nodiscard]] static QuarnRemoteSignalingError invalidConfiguration();
  [[nodiscard]] static QuarnRemoteSignalingError invalidResponse();
  [[nodiscard]] static QuarnRemoteSignalingError invalidPayload();

  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  /// The status code of http; 0 for the other cases.
  [[nodiscard]] int statusCode() const noexcept { return statusCode_; }
  [[nodiscard]] const std::optional<std::string>& errorText() const noexcept { return error_; }
  [[nodiscard]] const std::optional<std::string>& detail() const noexcept { return detail_; }

  /// http with status 401 or 403.
  [[nodiscard]] bool isAuthenticationFailure() const noexcept;
  /// http with status 401 or 403, or invalidConfiguration.
  [[nodiscard]] bool isPermanentConfigurationFailure() const noexcept;

 private:
  QuarnRemoteSignalingError(Kind kind, std::string description, int statusCode, std::optional<std::string> error,
                            std::optional<std::string> detail);

  Kind kind_;
  int statusCode_;
  std::optional<std::string> error_;
  std::optional<std::string> detail_;
};

}  // namespace quarn
