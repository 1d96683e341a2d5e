// The session-level bodies: bootstrap handshake, lifecycle, error and host status.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/foundation/Json.hpp"
#include "tavrin-core/TavrinError.hpp"
#include "tavrin-wire/ErrorMessage.hpp"
#include "tavrin-wire/HostStatusMessages.hpp"
#include "tavrin-wire/SessionLifecycleMessages.hpp"
#include "tavrin-wire/TavrinSessionBootstrap.hpp"

namespace tavrin::wire {
namespace {

namespace pf = platform::foundation;

template <typename T>
T decodeSession(const char* text) {
  return T::fromJson(pf::parseJson(text));
}

template <typename T>
std::string reencodeSession(const char* text) {
  return pf::encodeJson(decodeSession<T>(text).toJson());
}

TEST(TavrinSessionBootstrapTest, MinimalRequestTakesItsDefaults) {
  const char* body = R"({"protocolVersion":260714,"clientRequiresMediaEncryption":false})";
  auto request = decodeSession<TavrinSessionBootstrapRequest>(body);
  EXPECT_EQ(request.minimumProtocolVersion, 260714);
  EXPECT_FALSE(request.requestTakeoverIfBusy);
  EXPECT_FALSE(request.connectionAttemptID || request.adaptiveGovernorRevision || request.hostOwnedRuntimeSupport ||
               request.adaptiveFeedbackClassesSupported || request.adaptiveLegacyFallbackMode ||
               request.clientCapabilities);
  EXPECT_EQ(pf::encodeJson(request.toJson()),
            R"({"protocolVersion":260714,"minimumProtocolVersion":260714,"clientRequiresMediaEncryption":false,)"
            R"("requestTakeoverIfBusy":false})");
  EXPECT_EQ(reencodeSession<TavrinSessionBootstrapRequest>(
                R"({"protocolVersion":260714,"minimumProtocolVersion":null,"clientRequiresMediaEncryption":false})"),
            pf::encodeJson(request.toJson()));

  TavrinSessionBootstrapRequest built(260714, std::nullopt, true, false, std::nullopt, std::nullopt, std::nullopt,
                                      std::nullopt, std::nullopt, std::nullopt);
  EXPECT_EQ(built.minimumProtocolVersion, 260714);
  TavrinSessionBootstrapRequest older(260714, 260604, true, true, std::nullopt, std::nullopt, std::nullopt,
                                      std::vector<std::string>{}, std::nullopt,
                                      TavrinRuntimeCapabilities::client({media::TavrinVideoCodec::hevc}, false));
  EXPECT_EQ(older.minimumProtocolVersion, 260604);
  auto back = TavrinSessionBootstrapRequest::fromJson(older.toJson());
  EXPECT_EQ(back.clientCapabilities, older.clientCapabilities);
  // A present empty list is written.
  EXPECT_EQ(pf::encodeJson(older.toJson()["adaptiveFeedbackClassesSupported"]), "[]");
}

TEST(TavrinSessionBootstrapTest, UndecodableRequestIsAMalformedBootstrapRejection) {
  for (const char* payload : {"", "{}", "[1]", R"({"protocolVersion":"260714","clientRequiresMediaEncryption":false})",
                              R"({"protocolVersion":260714.5,"clientRequiresMediaEncryption":false})", "{\"a\":"}) {
    SCOPED_TRACE(payload);
    try {
      (void)TavrinSessionBootstrapRequest::decode(
          ControlMessage(ControlMessageType::sessionBootstrapRequest, pf::utf8Bytes(payload)));
      FAIL() << "decoded";
    } catch (const TavrinError& error) {
      ASSERT_EQ(error.kind(), TavrinError::Kind::connectionRejected);
      const auto& rejection = error.rejection().value();
      EXPECT_EQ(rejection.reason, TavrinConnectionRejection::Reason::malformedBootstrap);
      EXPECT_FALSE(rejection.hostName || rejection.hostProtocolVersion || rejection.clientProtocolVersion);
      ASSERT_TRUE(rejection.recoveryHint);
      EXPECT_EQ(rejection.recoveryHint->rfind("Undecodable Tavrin bootstrap request: ", 0), 0u);
      EXPECT_GT(rejection.recoveryHint->size(), std::string("Undecodable Tavrin bootstrap request: ").size());
    }
  }
  // The kind is not looked at.
  auto request = TavrinSessionBootstrapRequest::decode(ControlMessage(
      ControlMessageType::ping, pf::utf8Bytes(R"({"protocolVersion":1,"clientRequiresMediaEncryption":true})")));
  EXPECT_EQ(request.protocolVersion, 1);
}

TEST(TavrinSessionBootstrapTest, ResponseReadsMissingTrustFlagsAsFalseAndRefusesForeignReasons) {
  const std::string base =
      R"({"accepted":true,"hostID":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","hostName":"Studio",)"
      R"("mediaEncryptionEnabled":true,"datagramRegistrationToken":"AAECAw==")";
  auto response = TavrinSessionBootstrapResponse::fromJson(pf::parseJson(base + "}"));
  EXPECT_FALSE(response.autoTrustGranted);
  EXPECT_FALSE(response.remoteAccessAllowed);
  EXPECT_EQ(response.datagramRegistrationToken, (pf::Bytes{0, 1, 2, 3}));
  EXPECT_EQ(pf::encodeJson(response.toJson()), base + R"(,"autoTrustGranted":false,"remoteAccessAllowed":false})");
  EXPECT_THROW((void)TavrinSessionBootstrapResponse::fromJson(pf::parseJson(base + R"(,"rejectionReason":"clockSkewSuspected"})")),
               pf::JsonDecodingError);
  auto rejected = TavrinSessionBootstrapResponse::fromJson(pf::parseJson(
      base + R"(,"rejectionReason":"protocolVersionMismatch","protocolMismatchHostVersion":260714,)"
             R"("protocolMismatchClientVersion":1,"authorizationFailureReason":"remoteAccessDisabled"})"));
  EXPECT_EQ(rejected.rejectionReason, TavrinSessionBootstrapRejectionReason::protocolVersionMismatch);
  EXPECT_EQ(rejected.authorizationFailureReason, TavrinSessionBootstrapAuthorizationFailureReason::remoteAccessDisabled);
  EXPECT_EQ(pf::allCases<TavrinSessionBootstrapRejectionReason>().size(), 6u);
}

TEST(SessionLifecycleMessagesTest, DisconnectAndRefreshBodies) {
  EXPECT_EQ(decodeSession<DisconnectMessage>(R"({"reason":"takenOver"})").reason, DisconnectReason::takenOver);
  EXPECT_THROW((void)decodeSession<DisconnectMessage>(R"({"reason":"shutdown"})"), pf::JsonDecodingError);
  EXPECT_EQ(pf::allCases<DisconnectReason>().size(), 8u);
  auto refresh = decodeSession<TransportRefreshRequestMessage>(R"({"reason":"path changed"})");
  EXPECT_EQ(refresh.streamID, std::nullopt);
  EXPECT_EQ(pf::encodeJson(refresh.toJson()), R"({"reason":"path changed"})");
  EXPECT_THROW((void)decodeSession<TransportRefreshRequestMessage>(R"({"streamID":70000,"reason":""})"), pf::JsonDecodingError);
  EXPECT_EQ(reencodeSession<TransportRefreshRequestMessage>(R"({"streamID":65535,"reason":""})"), R"({"streamID":65535,"reason":""})");
}

TEST(SessionLifecycleMessagesTest, BackgroundLeaseDefaultsAndNaNInequality) {
  ClientBackgroundLeaseMessage a(60), b(60);
  EXPECT_EQ(a.mode, ClientBackgroundLeaseMode::timed);
  EXPECT_NE(a.leaseID, b.leaseID);
  ClientBackgroundLeaseMessage nan1(std::nan(""), ClientBackgroundLeaseMode::suspendedUntilForeground, a.leaseID);
  ClientBackgroundLeaseMessage nan2 = nan1;
  EXPECT_FALSE(nan1 == nan2);
  EXPECT_THROW((void)nan1.toJson(), pf::JsonEncodingError);
  EXPECT_EQ(ClientBackgroundLeaseMessage::fromJson(a.toJson()), a);
}

TEST(ErrorMessageTest, CodesAndRuntimeConditions) {
  auto locked = decodeSession<ErrorMessage>(R"({"code":"sessionLocked","message":"whatever"})");
  EXPECT_EQ(runtimeConditionError(locked.code), TavrinRuntimeConditionError::sessionLocked());
  for (auto condition : {TavrinRuntimeConditionError::sessionLocked(), TavrinRuntimeConditionError::waitingForHostApproval()})
    EXPECT_EQ(runtimeConditionError(errorCode(condition)), condition);
  int withCondition = 0;
  for (auto code : pf::allCases<ErrorMessageCode>()) withCondition += runtimeConditionError(code).has_value();
  EXPECT_EQ(withCondition, 2);
  EXPECT_EQ(pf::allCases<ErrorMessageCode>().size(), 14u);
  EXPECT_EQ(runtimeConditionError(ErrorMessageCode::permissionDenied), std::nullopt);
  EXPECT_EQ(pf::encodeJson(ErrorMessage{ErrorMessageCode::permissionDenied, "No", std::nullopt}.toJson()),
            R"({"code":"permissionDenied","message":"No"})");
  EXPECT_THROW((void)decodeSession<ErrorMessage>(R"({"code":"timeout","message":""})"), pf::JsonDecodingError);
}

TEST(HostStatusMessagesTest, ExpectedDisruptionIsNeverNegative) {
  EXPECT_EQ(reencodeSession<HostCaptureRecoveryStatusMessage>(
                R"({"streamID":3,"phase":"began","kind":"restartCapture","expectedDisruptionMs":-250})"),
            R"({"streamID":3,"phase":"began","kind":"restartCapture","expectedDisruptionMs":0})");
  EXPECT_EQ(decodeSession<HostCaptureRecoveryStatusMessage>(R"({"streamID":3,"phase":"began","kind":"restartCapture"})")
                .expectedDisruptionMs(),
            0);
  EXPECT_EQ(HostCaptureRecoveryStatusMessage(1, HostCaptureRecoveryPhase::failed, HostCaptureRecoveryKind::rebuildPipeline, -1)
                .expectedDisruptionMs(),
            0);
  EXPECT_EQ(HostCaptureRecoveryStatusMessage(1, HostCaptureRecoveryPhase::failed, HostCaptureRecoveryKind::rebuildPipeline, 1500)
                .expectedDisruptionMs(),
            1500);
  EXPECT_EQ(decodeSession<HostCaptureRecoveryStatusMessage>(R"({"streamID":3,"phase":"completed","kind":"recreateDisplay"})").phase(),
            HostCaptureRecoveryPhase::completed);
  EXPECT_THROW((void)decodeSession<HostCaptureRecoveryStatusMessage>(R"({"streamID":3,"phase":"complete","kind":"recreateDisplay"})"),
               pf::JsonDecodingError);
}

TEST(HostStatusMessagesTest, PowerStatusWithoutBatteryLevel) {
  const auto host = UUID::random();
  HostPowerStatusMessage a{host, false, std::nullopt, true}, b{host, false, std::nullopt, true};
  EXPECT_EQ(a, b);
  EXPECT_FALSE(a.toJson().contains("batteryLevel"));
  EXPECT_NE(a, (HostPowerStatusMessage{host, false, 0, true}));
  EXPECT_EQ(HostPowerStatusMessage::fromJson(a.toJson()), a);
}

}  // namespace
}  // namespace tavrin::wire
