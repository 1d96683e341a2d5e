// The handshake that opens a control session. The client sends a
// TavrinSessionBootstrapRequest (kind sessionBootstrapRequest) with its
// control versions, its encryption demand and optionally its capabilities;
// the host answers with a TavrinSessionBootstrapResponse (kind
// sessionBootstrapResponse) that accepts it, with the host's identity and the
// datagram registration token, or rejects it with a reason.
//
//   auto request = TavrinSessionBootstrapRequest::decode(message);   // TavrinError connectionRejected on a bad body
//   auto version = TavrinWireProtocol::negotiatedVersion(local, localMin, request.protocolVersion,
//                                                        request.minimumProtocolVersion);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/RawValues.hpp"
#include "platform/foundation/Uuid.hpp"
#include "tavrin-wire/ControlMessage.hpp"
#include "tavrin-wire/TavrinRuntimeCapabilities.hpp"

namespace tavrin::wire {

using platform::foundation::Bytes;
using platform::foundation::UUID;

enum class TavrinSessionBootstrapRejectionReason {
  protocolVersionMismatch,
  hostBusy,
  hostUpdateInProgress,
  rejected,
  unauthorized,
  takeoverRequiresTrustedRequester,
};
PLATFORM_RAW_VALUES(TavrinSessionBootstrapRejectionReason,
                    {TavrinSessionBootstrapRejectionReason::protocolVersionMismatch, "protocolVersionMismatch"},
                    {TavrinSessionBootstrapRejectionReason::hostBusy, "hostBusy"},
                    {TavrinSessionBootstrapRejectionReason::hostUpdateInProgress, "hostUpdateInProgress"},
                    {TavrinSessionBootstrapRejectionReason::rejected, "rejected"},
                    {TavrinSessionBootstrapRejectionReason::unauthorized, "unauthorized"},
                    {TavrinSessionBootstrapRejectionReason::takeoverRequiresTrustedRequester,
                     "takeoverRequiresTrustedRequester"})

enum class TavrinSessionBootstrapAuthorizationFailureReason { remoteAccessDisabled };
PLATFORM_RAW_VALUES(TavrinSessionBootstrapAuthorizationFailureReason,
                    {TavrinSessionBootstrapAuthorizationFailureReason::remoteAccessDisabled, "remoteAccessDisabled"})

struct TavrinSessionBootstrapRequest {
  std::int64_t protocolVersion = 0;
  std::int64_t minimumProtocolVersion = 0;
  bool clientRequiresMediaEncryption = false;
  bool requestTakeoverIfBusy = false;
  std::optional<UUID> connectionAttemptID;
  std::optional<std::int64_t> adaptiveGovernorRevision;
  std::optional<bool> hostOwnedRuntimeSupport;
  std::optional<std::vector<std::string>> adaptiveFeedbackClassesSupported;
  std::optional<std::string> adaptiveLegacyFallbackMode;
  std::optional<TavrinRuntimeCapabilities> clientCapabilities;

  TavrinSessionBootstrapRequest() = default;
  /// A missing minimum stores `protocolVersion` as the minimum.
  TavrinSessionBootstrapRequest(std::int64_t protocolVersion, std::optional<std::int64_t> minimumProtocolVersion,
                                bool clientRequiresMediaEncryption, bool requestTakeoverIfBusy,
                                std::optional<UUID> connectionAttemptID,
                                std::optional<std::int64_t> adaptiveGovernorRevision,
                                std::optional<bool> hostOwnedRuntimeSupport,
                                std::optional<std::vector<std::string>> adaptiveFeedbackClassesSupported,
                                std::optional<std::string> adaptiveLegacyFallbackMode,
                                std::optional<TavrinRuntimeCapabilities> clientCapabilities);

  /// The payload as a request. An undecodable body throws TavrinError connectionRejected with
  /// reason malformedBootstrap and the recovery hint "Undecodable Tavrin bootstrap request: "
  /// followed by the decoder's sentence. The message's kind is not looked at.
  [[nodiscard]] static TavrinSessionBootstrapRequest decode(const ControlMessage& message);

  /// The four non-optional keys always; optionals only when present.
  [[nodiscard]] Json toJson() const;
  /// Requires "protocolVersion" and "clientRequiresMediaEncryption"; a missing or null minimum
  /// reads as the protocol version, a missing takeover flag as false.
  [[nodiscard]] static TavrinSessionBootstrapRequest fromJson(const Json& json);
};

struct TavrinSessionBootstrapResponse {
  bool accepted = false;
  UUID hostID;
  std::string hostName;
  bool mediaEncryptionEnabled = false;
  Bytes datagramRegistrationToken;
  bool autoTrustGranted = false;
  bool remoteAccessAllowed = false;
  std::optional<TavrinRuntimeCapabilities> hostCapabilities;
  std::optional<TavrinSessionBootstrapRejectionReason> rejectionReason;
  std::optional<std::int64_t> protocolMismatchHostVersion;
  std::optional<std::int64_t> protocolMismatchClientVersion;
  std::optional<TavrinSessionBootstrapAuthorizationFailureReason> authorizationFailureReason;
  std::optional<std::int64_t> adaptiveGovernorRevision;
  std::optional<bool> hostOwnedRuntimeSupport;
  std::optional<std::vector<std::string>> adaptiveFeedbackClassesSupported;
  std::optional<std::string> adaptiveLegacyFallbackMode;
  std::optional<UUID> activeStreamingClientID;

  /// Seven keys always ("autoTrustGranted" and "remoteAccessAllowed" too); optionals when present.
  [[nodiscard]] Json toJson() const;
  /// Requires accepted, hostID, hostName, mediaEncryptionEnabled and datagramRegistrationToken;
  /// the two trust flags read missing or null as false.
  [[nodiscard]] static TavrinSessionBootstrapResponse fromJson(const Json& json);
};

}  // namespace tavrin::wire
