#include "tavrin-wire/TavrinSessionBootstrap.hpp"

#include "tavrin-core/TavrinError.hpp"
#include "tavrin-wire/detail/WireCoding.hpp"

namespace tavrin::wire {

namespace pf = platform::foundation;

TavrinSessionBootstrapRequest::TavrinSessionBootstrapRequest(
    std::int64_t protocolVersion, std::optional<std::int64_t> minimumProtocolVersion, bool clientRequiresMediaEncryption,
    bool requestTakeoverIfBusy, std::optional<UUID> connectionAttemptID,
    std::optional<std::int64_t> adaptiveGovernorRevision, std::optional<bool> hostOwnedRuntimeSupport,
    std::optional<std::vector<std::string>> adaptiveFeedbackClassesSupported,
    std::optional<std::string> adaptiveLegacyFallbackMode, std::optional<TavrinRuntimeCapabilities> clientCapabilities)
    : protocolVersion(protocolVersion),
      minimumProtocolVersion(minimumProtocolVersion.value_or(protocolVersion)),
      clientRequiresMediaEncryption(clientRequiresMediaEncryption),
      requestTakeoverIfBusy(requestTakeoverIfBusy),
      connectionAttemptID(connectionAttemptID),
      adaptiveGovernorRevision(adaptiveGovernorRevision),
      hostOwnedRuntimeSupport(hostOwnedRuntimeSupport),
      adaptiveFeedbackClassesSupported(std::move(adaptiveFeedbackClassesSupported)),
      adaptiveLegacyFallbackMode(std::move(adaptiveLegacyFallbackMode)),
      clientCapabilities(std::move(clientCapabilities)) {}

TavrinSessionBootstrapRequest TavrinSessionBootstrapRequest::decode(const ControlMessage& message) {
  try {
    return message.decode<TavrinSessionBootstrapRequest>();
  } catch (const pf::JsonDecodingError& error) {
    throw TavrinError::connectionRejected(TavrinConnectionRejection(
        TavrinConnectionRejection::Reason::malformedBootstrap, std::nullopt, std::nullopt, std::nullopt,
        "Undecodable Tavrin bootstrap request: " + error.description()));
  }
}

Json TavrinSessionBootstrapRequest::toJson() const {
  Json j = Json::object();
  j["protocolVersion"] = protocolVersion;
  j["minimumProtocolVersion"] = minimumProtocolVersion;
  j["clientRequiresMediaEncryption"] = clientRequiresMediaEncryption;
  j["requestTakeoverIfBusy"] = requestTakeoverIfBusy;
  if (connectionAttemptID) j["connectionAttemptID"] = pf::jsonUUID(*connectionAttemptID);
  pf::putOptional(j, "adaptiveGovernorRevision", adaptiveGovernorRevision);
  pf::putOptional(j, "hostOwnedRuntimeSupport", hostOwnedRuntimeSupport);
  if (adaptiveFeedbackClassesSupported) j["adaptiveFeedbackClassesSupported"] = detail::stringArray(*adaptiveFeedbackClassesSupported);
  pf::putOptional(j, "adaptiveLegacyFallbackMode", adaptiveLegacyFallbackMode);
  if (clientCapabilities) j["clientCapabilities"] = clientCapabilities->toJson();
  return j;
}

TavrinSessionBootstrapRequest TavrinSessionBootstrapRequest::fromJson(const Json& json) {
  TavrinSessionBootstrapRequest r;
  r.protocolVersion = pf::requireInteger<std::int64_t>(json, "protocolVersion");
  r.minimumProtocolVersion =
      pf::optionalInteger<std::int64_t>(json, "minimumProtocolVersion").value_or(r.protocolVersion);
  r.clientRequiresMediaEncryption = pf::requireBool(json, "clientRequiresMediaEncryption");
  r.requestTakeoverIfBusy = pf::optionalBool(json, "requestTakeoverIfBusy").value_or(false);
  r.connectionAttemptID = pf::optionalUUID(json, "connectionAttemptID");
  r.adaptiveGovernorRevision = pf::optionalInteger<std::int64_t>(json, "adaptiveGovernorRevision");
  r.hostOwnedRuntimeSupport = pf::optionalBool(json, "hostOwnedRuntimeSupport");
  r.adaptiveFeedbackClassesSupported = detail::optionalStringArray(json, "adaptiveFeedbackClassesSupported");
  r.adaptiveLegacyFallbackMode = pf::optionalString(json, "adaptiveLegacyFallbackMode");
  r.clientCapabilities = pf::optionalRecord(json, "clientCapabilities", TavrinRuntimeCapabilities::fromJson);
  return r;
}

Json TavrinSessionBootstrapResponse::toJson() const {
  Json j = Json::object();
  j["accepted"] = accepted;
  j["hostID"] = pf::jsonUUID(hostID);
  j["hostName"] = hostName;
  j["mediaEncryptionEnabled"] = mediaEncryptionEnabled;
  j["datagramRegistrationToken"] = pf::jsonBytes(datagramRegistrationToken);
  j["autoTrustGranted"] = autoTrustGranted;
  j["remoteAccessAllowed"] = remoteAccessAllowed;
  if (hostCapabilities) j["hostCapabilities"] = hostCapabilities->toJson();
  if (rejectionReason) j["rejectionReason"] = pf::rawValueJson(*rejectionReason);
  pf::putOptional(j, "protocolMismatchHostVersion", protocolMismatchHostVersion);
  pf::putOptional(j, "protocolMismatchClientVersion", protocolMismatchClientVersion);
  if (authorizationFailureReason) j["authorizationFailureReason"] = pf::rawValueJson(*authorizationFailureReason);
  pf::putOptional(j, "adaptiveGovernorRevision", adaptiveGovernorRevision);
  pf::putOptional(j, "hostOwnedRuntimeSupport", hostOwnedRuntimeSupport);
  if (adaptiveFeedbackClassesSupported) j["adaptiveFeedbackClassesSupported"] = detail::stringArray(*adaptiveFeedbackClassesSupported);
  pf::putOptional(j, "adaptiveLegacyFallbackMode", adaptiveLegacyFallbackMode);
  if (activeStreamingClientID) j["activeStreamingClientID"] = pf::jsonUUID(*activeStreamingClientID);
  return j;
}

TavrinSessionBootstrapResponse TavrinSessionBootstrapResponse::fromJson(const Json& json) {
  TavrinSessionBootstrapResponse r;
  r.accepted = pf::requireBool(json, "accepted");
  r.hostID = pf::requireUUID(json, "hostID");
  r.hostName = pf::requireString(json, "hostName");
  r.mediaEncryptionEnabled = pf::requireBool(json, "mediaEncryptionEnabled");
  r.datagramRegistrationToken = pf::requireBytes(json, "datagramRegistrationToken");
  r.autoTrustGranted = pf::optionalBool(json, "autoTrustGranted").value_or(false);
  r.remoteAccessAllowed = pf::optionalBool(json, "remoteAccessAllowed").value_or(false);
  r.hostCapabilities = pf::optionalRecord(json, "hostCapabilities", TavrinRuntimeCapabilities::fromJson);
  r.rejectionReason = pf::optionalEnum<TavrinSessionBootstrapRejectionReason>(json, "rejectionReason");
  r.protocolMismatchHostVersion = pf::optionalInteger<std::int64_t>(json, "protocolMismatchHostVersion");
  r.protocolMismatchClientVersion = pf::optionalInteger<std::int64_t>(json, "protocolMismatchClientVersion");
  r.authorizationFailureReason =
      pf::optionalEnum<TavrinSessionBootstrapAuthorizationFailureReason>(json, "authorizationFailureReason");
  r.adaptiveGovernorRevision = pf::optionalInteger<std::int64_t>(json, "adaptiveGovernorRevision");
  r.hostOwnedRuntimeSupport = pf::optionalBool(json, "hostOwnedRuntimeSupport");
  r.adaptiveFeedbackClassesSupported = detail::optionalStringArray(json, "adaptiveFeedbackClassesSupported");
  r.adaptiveLegacyFallbackMode = pf::optionalString(json, "adaptiveLegacyFallbackMode");
  r.activeStreamingClientID = pf::optionalUUID(json, "activeStreamingClientID");
  return r;
}

}  // namespace tavrin::wire
