// The small records: attempt summaries, the diagnostics value, step events,
// recipe traces, foreground stream health and the stream snapshots.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <set>

#include "platform/foundation/Json.hpp"
#include "tavrin-diagnostics/StreamSessionSnapshot.hpp"
#include "tavrin-diagnostics/TavrinClientControlSessionAttemptSummary.hpp"
#include "tavrin-diagnostics/TavrinDiagnosticsValue.hpp"
#include "tavrin-diagnostics/TavrinForegroundStreamHealthSnapshot.hpp"
#include "tavrin-diagnostics/TavrinRecipeDecisionTrace.hpp"
#include "tavrin-diagnostics/TavrinStepEvent.hpp"

namespace tavrin::diagnostics {
namespace {

namespace fd = platform::foundation;
using fd::Json;

TavrinClientControlSessionAttemptSummary summary(std::optional<std::string> attempt) {
  return {fd::Date::fromTimeIntervalSince1970(1741064767.25), std::move(attempt), "P", "H", "T", "E", "C",
          "R", "S", "I", "X", "O"};
}

TEST(TavrinClientControlSessionAttemptSummaryTests, SupportLine) {
  EXPECT_EQ(summary("ID").supportSummaryLine(),
            "2025-03-04T05:06:07Z attempt=ID phase=P host=H transport=T candidate=C endpoint=E route=R source=S "
            "interface=I proximity=X outcome=O");
  EXPECT_EQ(summary(std::nullopt).supportSummaryLine().substr(0, 27), "2025-03-04T05:06:07Z phase=");
  EXPECT_NE(summary("").supportSummaryLine().find(" attempt= phase=P"), std::string::npos);
  auto odd = summary(std::nullopt);
  odd.hostName = "Studio Mac = 2";
  odd.outcome = "";
  const auto line = odd.supportSummaryLine();
  EXPECT_NE(line.find(" host=Studio Mac = 2 "), std::string::npos);
  EXPECT_EQ(line.substr(line.size() - 9), " outcome=");
  EXPECT_NE(summary("a"), summary("b"));
}

TEST(TavrinClientControlSessionAttemptSummaryTests, MidnightUtcWhateverTheLocalZone) {
  const char* saved = std::getenv("TZ");
  for (const char* zone : {"UTC", "Asia/Tokyo", "America/Los_Angeles", "Australia/Lord_Howe"}) {
    SCOPED_TRACE(zone);
    ::setenv("TZ", zone, 1);
    ::tzset();
    auto s = summary(std::nullopt);
    s.observedAt = fd::Date::fromTimeIntervalSince1970(1735689600.999);
    EXPECT_EQ(s.supportSummaryLine().substr(0, 21), "2025-01-01T00:00:00Z ");
  }
  if (saved) ::setenv("TZ", saved, 1);
  else ::unsetenv("TZ");
  ::tzset();
}

TEST(TavrinDiagnosticsValueTests, FoundationValueConvertsEveryLevel) {
  using V = TavrinDiagnosticsValue;
  const V value = V::dictionary({{"list", V::array({V(1), V::null(), V::dictionary({{"deep", V(true)}})})},
                                 {"pi", V(3.5)},
                                 {"name", V("x")}});
  EXPECT_EQ(fd::encodeJson(value.foundationValue()), R"({"list":[1,null,{"deep":true}],"name":"x","pi":3.5})");
  EXPECT_TRUE(V::null().foundationValue().is_null());
  EXPECT_EQ(V::array({}).foundationValue(), Json::array());
  EXPECT_EQ(V::dictionary({}).foundationValue(), Json::object());
}

TEST(TavrinDiagnosticsValueTests, EqualityBySameCaseAndPayload) {
  using V = TavrinDiagnosticsValue;
  EXPECT_NE(V(std::nan("")), V(std::nan("")));
  EXPECT_EQ(V(0.0), V(-0.0));
  EXPECT_NE(V(1), V(1.0));
  EXPECT_NE(V("1"), V(1));
  EXPECT_EQ(V::null(), V::null());
  EXPECT_NE(V::null(), V(false));
  V::Dictionary a;
  a["x"] = 1;
  a["y"] = 2;
  V::Dictionary b;
  b["y"] = 2;
  b["x"] = 1;
  EXPECT_EQ(V(a), V(b));
  EXPECT_NE(V::array({V(1), V(2)}), V::array({V(2), V(1)}));
  EXPECT_NE(V::array({V(1)}), V::array({V(1), V(1)}));
}

TEST(TavrinStepEventTests, Names) {
  using R = TavrinHelloRejectionStepReason;
  EXPECT_EQ(TavrinStepEvent::clientHelloRejected(R::hostBusy).name(), "tavrin.client.hello.rejected.host_busy");
  EXPECT_EQ(TavrinStepEvent::clientHelloRejected(R::rejected).name(), "tavrin.client.hello.rejected.rejected");
  std::set<std::string> names;
  for (auto reason : allCases<R>()) names.insert(TavrinStepEvent::clientHelloRejected(reason).name());
  for (const auto& event : {TavrinStepEvent::clientHelloSent(), TavrinStepEvent::clientConnectionRequested(),
                            TavrinStepEvent::clientConnectionFailed(), TavrinStepEvent::clientConnectionDisconnected(),
                            TavrinStepEvent::clientHelloAccepted(), TavrinStepEvent::hostClientDisconnected()})
    names.insert(event.name());
  EXPECT_EQ(names.size(), 12u);
  EXPECT_TRUE(names.count("tavrin.client.hello.sent"));
  EXPECT_TRUE(names.count("tavrin.host.client.disconnected"));
  EXPECT_TRUE(names.count("tavrin.client.hello.rejected.protocol_version_mismatch"));
  EXPECT_EQ(fromRawValue<R>("host-busy"), std::nullopt);
  EXPECT_EQ(fromRawValue<R>("HOST_BUSY"), std::nullopt);
  EXPECT_EQ(fromRawValue<R>("host_update_in_progress"), R::hostUpdateInProgress);
  EXPECT_NE(TavrinStepEvent::clientHelloRejected(R::hostBusy), TavrinStepEvent::clientHelloRejected(R::unknown));
  EXPECT_EQ(TavrinStepEvent::clientHelloSent(), TavrinStepEvent::clientHelloSent());
  EXPECT_EQ(std::hash<R>{}(R::hostBusy), std::hash<std::string_view>{}("host_busy"));
}

TEST(TavrinRecipeDecisionTraceTests, AppendingAndJson) {
  const TavrinRecipeDecisionTrace empty;
  const auto one = empty.appending({"codec", "hevc", "hardware"});
  const auto two = one.appending({"bitrate", "40000000", "wired"});
  EXPECT_TRUE(empty.decisions.empty());
  ASSERT_EQ(two.decisions.size(), 2u);
  EXPECT_EQ(two.decisions[1].key, "bitrate");
  EXPECT_EQ(fd::encodeJson(empty.toJson()), R"({"decisions":[]})");
  const auto text = fd::encodeJson(two.toJson());
  EXPECT_EQ(text, R"({"decisions":[{"key":"codec","value":"hevc","reason":"hardware"},)"
                  R"({"key":"bitrate","value":"40000000","reason":"wired"}]})");
  EXPECT_EQ(TavrinRecipeDecisionTrace::fromJson(fd::parseJson(text)), two);
  EXPECT_NE(two, one.appending({"bitrate", "40000000", "wired"}).appending({"codec", "hevc", "hardware"}));
  for (const char* bad : {R"({})", R"({"decisions":{}})", R"({"decisions":[{"key":"a","value":"b"}]})",
                          R"({"decisions":[{"key":"a","value":"b","reason":1}]})"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW((void)TavrinRecipeDecisionTrace::fromJson(fd::parseJson(std::string_view(bad))), fd::Error);
  }
  EXPECT_EQ(TavrinRecipeDecisionTrace::fromJson(fd::parseJson(std::string_view(R"({"decisions":[],"x":1})"))), empty);
}

TEST(TavrinForegroundStreamHealthSnapshotTests, NewerSubmission) {
  const auto at = [](std::uint64_t generation, std::uint64_t sequence) {
    TavrinForegroundStreamHealthSnapshot s;
    s.submittedGeneration = generation;
    s.submittedSequence = sequence;
    return s;
  };
  EXPECT_FALSE(at(5, 0).hasSubmittedFrame(at(1, 0)));
  EXPECT_FALSE(at(1, 7).hasSubmittedFrame(at(1, 7)));
  EXPECT_TRUE(at(1, 8).hasSubmittedFrame(at(1, 7)));
  EXPECT_FALSE(at(1, 7).hasSubmittedFrame(at(1, 8)));
  EXPECT_TRUE(at(2, 1).hasSubmittedFrame(at(1, 500)));
  EXPECT_FALSE(at(1, 500).hasSubmittedFrame(at(2, 1)));
}

TEST(StreamSnapshotTests, SessionJson) {
  const auto id = *fd::UUID::parse("5C2A4F1E-9B1D-4C77-A0D2-1F3E5B7C9D01");
  const auto presentation = *fd::UUID::parse("00000000-0000-4000-8000-000000000002");
  StreamSessionSnapshot session{id, media::TavrinStreamKind::app, 1, 2, std::nullopt, {}};
  const auto text = fd::encodeJson(session.toJson());
  EXPECT_EQ(text, R"({"id":"5C2A4F1E-9B1D-4C77-A0D2-1F3E5B7C9D01","kind":{"app":{}},"streamID":1,"mediaStreamID":2,)"
                  R"("presentationIDs":[]})");
  EXPECT_EQ(StreamSessionSnapshot::fromJson(fd::parseJson(text)), session);
  session.appSessionID = presentation;
  session.presentationIDs = {presentation, id};
  EXPECT_EQ(StreamSessionSnapshot::fromJson(session.toJson()), session);
  auto reordered = session;
  std::swap(reordered.presentationIDs[0], reordered.presentationIDs[1]);
  EXPECT_NE(reordered, session);

  for (const char* bad : {
           R"({"id":"5C2A4F1E-9B1D-4C77-A0D2-1F3E5B7C9D01","kind":{"app":{}},"streamID":1,"mediaStreamID":2})",
           R"({"id":"5C2A4F1E-9B1D-4C77-A0D2-1F3E5B7C9D01","kind":{"app":{}},"streamID":65536,"mediaStreamID":2,"presentationIDs":[]})",
           R"({"id":"nope","kind":{"app":{}},"streamID":1,"mediaStreamID":2,"presentationIDs":[]})",
           R"({"id":"5C2A4F1E-9B1D-4C77-A0D2-1F3E5B7C9D01","kind":{"app":{},"desktop":{}},"streamID":1,"mediaStreamID":2,"presentationIDs":[]})",
       }) {
    SCOPED_TRACE(bad);
    EXPECT_THROW((void)StreamSessionSnapshot::fromJson(fd::parseJson(std::string_view(bad))), fd::Error);
  }
  const auto nullSession = StreamSessionSnapshot::fromJson(fd::parseJson(std::string_view(
      R"({"id":"5c2a4f1e-9b1d-4c77-a0d2-1f3e5b7c9d01","kind":{"desktop":{}},"streamID":1,"mediaStreamID":2,"appSessionID":null,"presentationIDs":[],"x":0})")));
  EXPECT_EQ(nullSession.appSessionID, std::nullopt);
  EXPECT_EQ(nullSession.id, id);
}

TEST(StreamSnapshotTests, PresentationJson) {
  const auto id = *fd::UUID::parse("5C2A4F1E-9B1D-4C77-A0D2-1F3E5B7C9D01");
  StreamPresentationSnapshot bare{id, media::StreamPresentationKind::appWindow, {}, {}, {}, {}};
  EXPECT_EQ(fd::encodeJson(bare.toJson()), R"({"id":"5C2A4F1E-9B1D-4C77-A0D2-1F3E5B7C9D01","kind":"appWindow"})");
  EXPECT_EQ(StreamPresentationSnapshot::fromJson(bare.toJson()), bare);
  StreamPresentationSnapshot full{id, media::StreamPresentationKind::custom, id, id, 7, 65535};
  EXPECT_EQ(StreamPresentationSnapshot::fromJson(full.toJson()), full);
  for (const char* bad : {R"({"id":"5C2A4F1E-9B1D-4C77-A0D2-1F3E5B7C9D01","kind":"window"})",
                          R"({"id":"5C2A4F1E-9B1D-4C77-A0D2-1F3E5B7C9D01","kind":"custom","streamID":-1})",
                          R"({"kind":"custom"})"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW((void)StreamPresentationSnapshot::fromJson(fd::parseJson(std::string_view(bad))), fd::Error);
  }
}

}  // namespace
}  // namespace tavrin::diagnostics
