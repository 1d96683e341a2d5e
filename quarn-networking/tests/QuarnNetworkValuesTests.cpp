#include <gtest/gtest.h>

#include "platform/foundation/Json.hpp"
#include "quarn-networking/QuarnDirectConnectionPolicy.hpp"
#include "quarn-networking/QuarnNetworkError.hpp"
#include "quarn-networking/QuarnNetworkInterface.hpp"
#include "quarn-networking/QuarnNetworkPath.hpp"
#include "quarn-networking/QuarnNetworkServiceClass.hpp"
#include "quarn-networking/QuarnTransportKind.hpp"

namespace {

using platform::foundation::Json;
using platform::foundation::JsonDecodingError;
namespace qn = quarn::networking;

qn::QuarnNetworkPath samplePath() {
  return qn::QuarnNetworkPath(qn::QuarnNetworkPathStatus::satisfied,
                              {qn::QuarnNetworkInterface("en0", 4, qn::QuarnNetworkInterfaceType::wifi),
                               qn::QuarnNetworkInterface("utun3", std::nullopt, qn::QuarnNetworkInterfaceType("tunnel"))},
                              false, true, true, false, true, false, false, false, true, std::nullopt,
                              qn::QuarnNetworkEndpoint::makeHostPort(qn::QuarnNetworkHost{"10.0.0.9"}, 38448));
}

TEST(QuarnNetworkPathTest, JsonRoundTripsAndKeepsOpenTexts) {
  auto path = samplePath();
  auto json = path.toJson();
  EXPECT_FALSE(json.contains("localEndpoint"));
  EXPECT_EQ(json["interfaces"][1].dump(), R"({"name":"utun3","type":"tunnel"})");
  EXPECT_EQ(qn::QuarnNetworkPath::fromJson(json), path);

  auto missingFlag = json;
  missingFlag.erase("usesOther");
  EXPECT_THROW((void)qn::QuarnNetworkPath::fromJson(missingFlag), JsonDecodingError);
  auto badStatus = json;
  badStatus["status"] = "Satisfied";
  EXPECT_THROW((void)qn::QuarnNetworkPath::fromJson(badStatus), JsonDecodingError);
}

TEST(QuarnNetworkValuesTest, ClosedSetsRejectOtherTexts) {
  EXPECT_EQ(qn::pathStatusFromRawValue("requiresConnection"), qn::QuarnNetworkPathStatus::requiresConnection);
  EXPECT_EQ(qn::pathStatusFromRawValue("ready"), std::nullopt);
  EXPECT_EQ(qn::networkErrorCodeFromRawValue("connectionRefused"), qn::QuarnNetworkErrorCode::connectionRefused);
  EXPECT_EQ(qn::networkErrorCodeFromRawValue("refused"), std::nullopt);
  EXPECT_THROW((void)qn::QuarnNetworkError::fromJson(Json::parse(R"({"code":"boom","detail":"x"})")),
               JsonDecodingError);
  EXPECT_EQ(qn::transportKindFromRawValue("QUIC"), std::nullopt);
  EXPECT_EQ(qn::transportKindFromRawValue("quic"), qn::QuarnTransportKind::quic);
  EXPECT_THROW((void)qn::transportKindFromJson(Json("sctp")), JsonDecodingError);
  EXPECT_EQ(qn::directPathKindFromRawValue("WiFi"), std::nullopt);
  EXPECT_THROW((void)qn::directPathKindFromJson(Json("ethernet")), JsonDecodingError);
}

TEST(QuarnNetworkValuesTest, OpenSetsKeepAnyText) {
  EXPECT_EQ(qn::QuarnNetworkInterfaceType::wiredEthernet.rawValue, "wired-ethernet");
  EXPECT_EQ(qn::QuarnNetworkInterfaceType::fromJson(Json("thunderbolt")).rawValue, "thunderbolt");
  EXPECT_EQ(qn::QuarnNetworkServiceClass::interactiveVideo.rawValue, "interactive-video");
  EXPECT_EQ(qn::QuarnNetworkServiceClass::fromJson(Json("custom")).rawValue, "custom");
  EXPECT_THROW((void)qn::QuarnNetworkServiceClass::fromJson(Json(3)), JsonDecodingError);
}

TEST(QuarnNetworkErrorTest, DescribesItselfByDetailAlone) {
  qn::QuarnNetworkError error(qn::QuarnNetworkErrorCode::timedOut, "Connect timed out after 5 s.");
  EXPECT_EQ(error.description(), "Connect timed out after 5 s.");
  EXPECT_STREQ(error.what(), "Connect timed out after 5 s.");
  EXPECT_EQ(error.toJson().dump(), R"({"code":"timedOut","detail":"Connect timed out after 5 s."})");
  EXPECT_EQ(qn::QuarnNetworkError::fromJson(error.toJson()), error);
  EXPECT_NE(error, qn::QuarnNetworkError(qn::QuarnNetworkErrorCode::other, "Connect timed out after 5 s."));
}

TEST(QuarnDirectConnectionPolicyTwinTest, DefaultAndOrderSensitiveEquality) {
  auto policy = qn::QuarnDirectConnectionPolicy::defaultPolicy();
  EXPECT_EQ(policy.preferredTransportOrder,
            (std::vector<qn::QuarnTransportKind>{qn::QuarnTransportKind::udp, qn::QuarnTransportKind::tcp}));
  EXPECT_EQ(policy.preferredLocalPathOrder.size(), 4u);
  auto swapped = policy;
  std::swap(swapped.preferredTransportOrder[0], swapped.preferredTransportOrder[1]);
  EXPECT_NE(swapped, policy);
}

}  // namespace
