#include "Quarn/bootstrap/QuarnCredentialSubmissionError.hpp"

#include "platform/foundation/Json.hpp"

namespace quarn {

namespace pf = platform::foundation;

std::string_view rawValue(QuarnCredentialSubmissionErrorCode code) {
  using C = QuarnCredentialSubmissionErrorCode;
  switch (code) {
    case C::invalidCredentials: return "invalidCredentials";
    case C::rateLimited: return "rateLimited";
    case C::sessionExpired: return "sessionExpired";
    case C::notReady: return "notReady";
    case C::notSupported: return "notSupported";
    case C::notAuthorized: return "notAuthorized";
    case C::timeout: return "timeout";
    case C::internalError: return "internalError";
  }
  return "internalError";
}

std::optional<QuarnCredentialSubmissionErrorCode> credentialSubmissionErrorCodeFromRawValue(std::string_view text) {
  for (auto code : allQuarnCredentialSubmissionErrorCodes)
    if (rawValue(code) == text) return code;
  return std::nullopt;
}

pf::Json toJson(QuarnCredentialSubmissionErrorCode code) { return std::string(rawValue(code)); }

QuarnCredentialSubmissionErrorCode credentialSubmissionErrorCodeFromJson(const pf::Json& value) {
  auto text = pf::asString(value, "QuarnCredentialSubmissionErrorCode");
  if (auto code = credentialSubmissionErrorCodeFromRawValue(text)) return *code;
  throw pf::JsonDecodingError("Cannot initialize QuarnCredentialSubmissionErrorCode from invalid String value " +
                              text);
}

pf::Json QuarnCredentialSubmissionError::toJson() const {
  pf::Json j = pf::Json::object();
  j["code"] = quarn::toJson(code);
  j["message"] = message;
  return j;
}

QuarnCredentialSubmissionError QuarnCredentialSubmissionError::fromJson(const pf::Json& value) {
  QuarnCredentialSubmissionError e;
  e.code = credentialSubmissionErrorCodeFromJson(pf::requireMember(value, "code"));
  e.message = pf::requireString(value, "message");
  return e;
}

}  // namespace quarn
