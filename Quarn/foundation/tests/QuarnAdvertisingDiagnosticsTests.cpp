#include "Quarn/foundation/QuarnAdvertisingDiagnostics.hpp"
#include "platform/foundation/Json.hpp"

#include <gtest/gtest.h>

using namespace quarn;
using platform::foundation::Date;
using platform::foundation::Json;

namespace {

QuarnAdvertisingDiagnostics advertising() {
  return QuarnAdvertisingDiagnostics{}.updating(QuarnAdvertisingState::advertising, std::string("Studio"), 38447,
                                                std::map<QuarnTransportKind, std::uint16_t>{
                                                    {QuarnTransportKind::tcp, 38448}, {QuarnTransportKind::udp, 38449}},
                                                2);
}

}  // namespace

TEST(QuarnAdvertisingDiagnosticsTests, InitialRecordEncodesToItsThreeRequiredFields) {
  EXPECT_EQ(platform::foundation::encodeJson(toJson(QuarnAdvertisingDiagnostics{})),
            R"({"state":"idle","directListenerPorts":[],"bonjourRecoveryAttempt":0})");
}

TEST(QuarnAdvertisingDiagnosticsTests, UpdatingKeepsWhatIsNotGivenButClearsThePort) {
  auto failed = advertising().recordingBonjourFailure("Bonjour failed", Date::fromTimeIntervalSince1970(1000), 3);
  auto next = failed.updating(QuarnAdvertisingState::starting);
  EXPECT_EQ(next.state, QuarnAdvertisingState::starting);
  EXPECT_EQ(next.serviceName, "Studio");
  EXPECT_EQ(next.bonjourPort, std::nullopt);
  EXPECT_EQ(next.directListenerPorts, failed.directListenerPorts);
  EXPECT_EQ(next.bonjourRecoveryAttempt, 3);
  EXPECT_EQ(next.lastBonjourFailureDescription, "Bonjour failed");
  EXPECT_EQ(next.lastBonjourFailureAt, Date::fromTimeIntervalSince1970(1000));
}

TEST(QuarnAdvertisingDiagnosticsTests, RecordingAFailureMovesToRecovering) {
  auto before = advertising();
  auto failed = before.recordingBonjourFailure("Bonjour failed", Date::fromTimeIntervalSince1970(5), 1);
  EXPECT_EQ(failed.state, QuarnAdvertisingState::recovering);
  EXPECT_EQ(failed.bonjourPort, std::nullopt);
  EXPECT_EQ(failed.serviceName, before.serviceName);
  EXPECT_EQ(failed.directListenerPorts, before.directListenerPorts);
  EXPECT_EQ(failed.bonjourRecoveryAttempt, 1);
  EXPECT_EQ(before.state, QuarnAdvertisingState::advertising);
}

TEST(QuarnAdvertisingDiagnosticsTests, EqualityCoversEveryField) {
  auto a = advertising().recordingBonjourFailure("x", Date::fromTimeIntervalSince1970(1), 1);
  auto b = a;
  b.lastBonjourFailureAt = Date::fromTimeIntervalSince1970(2);
  EXPECT_NE(a, b);
  auto same = advertising();
  EXPECT_EQ(same.updating(same.state, same.serviceName, same.bonjourPort, same.directListenerPorts,
                          same.bonjourRecoveryAttempt),
            same);
}

TEST(QuarnAdvertisingDiagnosticsTests, RoundTripsThroughJson) {
  auto value = advertising().recordingBonjourFailure("Bonjour failed", Date::fromTimeIntervalSinceReferenceDate(10.5), 4);
  value.bonjourPort = 5353;
  auto json = toJson(value);
  EXPECT_EQ(json["directListenerPorts"], Json::parse(R"(["tcp",38448,"udp",38449])"));
  EXPECT_EQ(json["lastBonjourFailureAt"], Json(10.5));
  EXPECT_EQ(advertisingDiagnosticsFromJson(json), value);
}

TEST(QuarnAdvertisingDiagnosticsTests, DecodingRefusesMalformedRecords) {
  struct Row {
    const char* name;
    const char* json;
    bool ok;
  };
  const Row rows[] = {
      {"minimal", R"({"state":"failed","directListenerPorts":[],"bonjourRecoveryAttempt":0})", true},
      {"no attempt", R"({"state":"idle","directListenerPorts":[]})", false},
      {"no ports", R"({"state":"idle","bonjourRecoveryAttempt":0})", false},
      {"odd ports", R"({"state":"idle","directListenerPorts":["tcp"],"bonjourRecoveryAttempt":0})", false},
      {"unknown transport", R"({"state":"idle","directListenerPorts":["sctp",1],"bonjourRecoveryAttempt":0})", false},
      {"port too large", R"({"state":"idle","directListenerPorts":["tcp",70000],"bonjourRecoveryAttempt":0})", false},
      {"unknown state", R"({"state":"paused","directListenerPorts":[],"bonjourRecoveryAttempt":0})", false},
      {"not an object", R"([1,2])", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto json = Json::parse(row.json);
    if (row.ok) {
      auto value = advertisingDiagnosticsFromJson(json);
      EXPECT_EQ(value.serviceName, std::nullopt);
    } else {
      EXPECT_THROW((void)advertisingDiagnosticsFromJson(json), platform::foundation::JsonDecodingError);
    }
  }
}
