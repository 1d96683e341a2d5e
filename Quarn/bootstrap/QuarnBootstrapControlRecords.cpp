#include "Quarn/bootstrap/QuarnBootstrapControlRecords.hpp"

#include "platform/foundation/Json.hpp"

namespace quarn {

using platform::foundation::Json;
using platform::foundation::JsonDecodingError;
namespace pf = platform::foundation;

std::string_view rawValue(QuarnBootstrapControlOperation operation) {
  switch (operation) {
    case QuarnBootstrapControlOperation::status: return "status";
    case QuarnBootstrapControlOperation::submitCredentials: return "submitCredentials";
    case QuarnBootstrapControlOperation::performCommand: return "performCommand";
  }
  return "status";
}

std::optional<QuarnBootstrapControlOperation> bootstrapControlOperationFromRawValue(std::string_view text) {
  for (auto op : {QuarnBootstrapControlOperation::status, QuarnBootstrapControlOperation::submitCredentials,
                  QuarnBootstrapControlOperation::performCommand}) {
    if (rawValue(op) == text) return op;
  }
  return std::nullopt;
}

Json QuarnBootstrapControlAuthEnvelope::toJson() const {
  Json j = Json::object();
  j["keyID"] = keyID;
  j["publicKey"] = pf::jsonBytes(publicKey);
  j["timestampMs"] = timestampMs;
  j["nonce"] = nonce;
  j["signature"] = pf::jsonBytes(signature);
  return j;
}

QuarnBootstrapControlAuthEnvelope QuarnBootstrapControlAuthEnvelope::fromJson(const Json& j) {
  QuarnBootstrapControlAuthEnvelope e;
  e.keyID = pf::requireString(j, "keyID");
  e.publicKey = pf::requireBytes(j, "publicKey");
  e.timestampMs = pf::requireInteger<std::int64_t>(j, "timestampMs");
  e.nonce = pf::requireString(j, "nonce");
  e.signature = pf::requireBytes(j, "signature");
  return e;
}

Json QuarnBootstrapEncryptedCredentialsPayload::toJson() const { return Json{{"combined", pf::jsonBytes(combined)}}; }
QuarnBootstrapEncryptedCredentialsPayload QuarnBootstrapEncryptedCredentialsPayload::fromJson(const Json& j) {
  return {pf::requireBytes(j, "combined")};
}
Json QuarnBootstrapEncryptedCommandPayload::toJson() const { return Json{{"combined", pf::jsonBytes(combined)}}; }
QuarnBootstrapEncryptedCommandPayload QuarnBootstrapEncryptedCommandPayload::fromJson(const Json& j) {
  return {pf::requireBytes(j, "combined")};
}

Json QuarnBootstrapControlRequest::toJson() const {
  Json j = Json::object();
  j["requestID"] = pf::jsonUUID(requestID);
  j["operation"] = std::string(rawValue(operation));
  j["auth"] = auth.toJson();
  if (credentialsPayload) j["credentialsPayload"] = credentialsPayload->toJson();
  if (commandPayload) j["commandPayload"] = commandPayload->toJson();
  return j;
}

QuarnBootstrapControlRequest QuarnBootstrapControlRequest::fromJson(const Json& j) {
  QuarnBootstrapControlRequest r;
  r.requestID = pf::requireUUID(j, "requestID");
  auto opText = pf::requireString(j, "operation");
  auto op = bootstrapControlOperationFromRawValue(opText);
  if (!op) throw JsonDecodingError("Cannot initialize QuarnBootstrapControlOperation from invalid String value " + opText);
  r.operation = *op;
  r.auth = QuarnBootstrapControlAuthEnvelope::fromJson(pf::requireMember(j, "auth"));
  if (auto* c = pf::optionalMember(j, "credentialsPayload")) r.credentialsPayload = QuarnBootstrapEncryptedCredentialsPayload::fromJson(*c);
  if (auto* c = pf::optionalMember(j, "commandPayload")) r.commandPayload = QuarnBootstrapEncryptedCommandPayload::fromJson(*c);
  return r;
}

Json QuarnBootstrapControlResponse::toJson() const {
  Json j = Json::object();
  j["requestID"] = pf::jsonUUID(requestID);
  j["success"] = success;
  j["availability"] = std::string(rawValue(availability));
  pf::putOptional(j, "message", message);
  j["canRetry"] = canRetry;
  pf::putOptional(j, "retriesRemaining", retriesRemaining);
  pf::putOptional(j, "retryAfterSeconds", retryAfterSeconds);
  return j;
}

QuarnBootstrapControlResponse QuarnBootstrapControlResponse::fromJson(const Json& j) {
  QuarnBootstrapControlResponse r;
  r.requestID = pf::requireUUID(j, "requestID");
  r.success = pf::requireBool(j, "success");
  r.availability = sessionAvailabilityFromJson(pf::requireMember(j, "availability"));
  r.message = pf::optionalString(j, "message");
  r.canRetry = pf::requireBool(j, "canRetry");
  r.retriesRemaining = pf::optionalInteger<std::int64_t>(j, "retriesRemaining");
  r.retryAfterSeconds = pf::optionalInteger<std::int64_t>(j, "retryAfterSeconds");
  return r;
}

Json QuarnBootstrapCredentials::toJson() const {
  Json j = Json::object();
  pf::putOptional(j, "userIdentifier", userIdentifier);
  j["secret"] = secret;
  return j;
}

QuarnBootstrapCredentials QuarnBootstrapCredentials::fromJson(const Json& j) {
  QuarnBootstrapCredentials c;
  c.userIdentifier = pf::optionalString(j, "userIdentifier");
  c.secret = pf::requireString(j, "secret");
  return c;
}

Json QuarnBootstrapControlCommandPayload::toJson() const {
  Json j = Json::object();
  j["identifier"] = identifier;
  if (body) j["body"] = pf::jsonBytes(*body);
  return j;
}

QuarnBootstrapControlCommandPayload QuarnBootstrapControlCommandPayload::fromJson(const Json& j) {
  QuarnBootstrapControlCommandPayload c;
  c.identifier = pf::requireString(j, "identifier");
  c.body = pf::optionalBytes(j, "body");
  return c;
}

}  // namespace quarn
