#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Quarn/session-records/QuarnQueuedUnreliableSendDiagnostics.hpp"
#include "Quarn/session-records/QuarnQueuedUnreliableSendDrop.hpp"
#include "Quarn/session-records/QuarnQueuedUnreliableSendOptions.hpp"
#include "Quarn/session-records/QuarnQueuedUnreliableSendProfile.hpp"
#include "platform/foundation/Json.hpp"

namespace {

using namespace quarn;
namespace fd = platform::foundation;
using Profile = QuarnQueuedUnreliableSendProfile;
using Importance = QuarnQueuedUnreliableImportance;
using Reason = QuarnQueuedUnreliableSendDrop::Reason;

TEST(QuarnQueuedUnreliableSendProfileTests, CasesRawValuesAndPolicies) {
  const auto& all = allQueuedUnreliableSendProfiles();
  ASSERT_EQ(all.size(), 12u);
  const char* names[] = {"interactiveMedia", "highThroughputMedia", "proximityInteractiveMedia",
                         "proximityRealtimeDisplay", "proximityRealtimeDisplaySingleLane", "interactiveAudio",
                         "proximityInteractiveAudio", "priorityInputRealtime", "priorityInputRealtimeSequenced",
                         "priorityInputContinuous", "priorityInputProtected", "throughputProbe"};
  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(index(all[i]), i);
    EXPECT_EQ(rawValue(all[i]), names[i]);
    EXPECT_EQ(queuedUnreliableSendProfileFromRawValue(names[i]), all[i]);
    EXPECT_EQ(queuedUnreliableSendProfileFromJson(toJson(all[i])), all[i]);
    EXPECT_EQ(usesRealtimeDisplaySendPolicy(all[i]), i == 3 || i == 4);
    EXPECT_EQ(requiresIndependentUnreliableLane(all[i]), i == 3);
  }
  EXPECT_FALSE(queuedUnreliableSendProfileFromRawValue(""));
  EXPECT_FALSE(queuedUnreliableSendProfileFromRawValue("InteractiveMedia"));
  EXPECT_THROW((void)queuedUnreliableSendProfileFromJson(fd::Json("interactivemedia")), fd::JsonDecodingError);
  EXPECT_THROW((void)queuedUnreliableSendProfileFromJson(fd::Json(3)), fd::JsonDecodingError);
}

TEST(QuarnQueuedUnreliableSendProfileTests, RecommendedLimits) {
  struct Row {
    Profile profile;
    QuarnQueuedUnreliableSendLimits limits;
  };
  const Row rows[] = {
      {Profile::interactiveMedia, {1024, 2097152, std::nullopt}},
      {Profile::highThroughputMedia, {4096, 8388608, 256}},
      {Profile::proximityInteractiveMedia, {384, 786432, 128}},
      {Profile::proximityRealtimeDisplay, {96, 196608, 32}},
      {Profile::proximityRealtimeDisplaySingleLane, {96, 196608, 32}},
      {Profile::interactiveAudio, {256, 262144, 96}},
      {Profile::proximityInteractiveAudio, {128, 131072, 48}},
      {Profile::priorityInputRealtime, {1, 65536, std::nullopt}},
      {Profile::priorityInputRealtimeSequenced, {8, 131072, 8}},
      {Profile::priorityInputContinuous, {64, 524288, std::nullopt}},
      {Profile::priorityInputProtected, {64, 262144, std::nullopt}},
      {Profile::throughputProbe, {262144, 536870912, std::nullopt}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(rawValue(row.profile)));
    EXPECT_EQ(recommendedLimits(row.profile), row.limits);
  }
  EXPECT_EQ(fd::encodeJson(recommendedLimits(Profile::proximityRealtimeDisplay).toJson()),
            R"({"maxOutstandingPackets":96,"maxOutstandingBytes":196608,"maxQueuedPackets":32})");
  EXPECT_EQ(fd::encodeJson(recommendedLimits(Profile::interactiveMedia).toJson()),
            R"({"maxOutstandingPackets":1024,"maxOutstandingBytes":2097152})");
  auto decoded = QuarnQueuedUnreliableSendLimits::fromJson(
      fd::parseJson(R"({"maxOutstandingPackets":1,"maxOutstandingBytes":2,"maxQueuedPackets":null})"));
  EXPECT_EQ(decoded, (QuarnQueuedUnreliableSendLimits{1, 2, std::nullopt}));
  EXPECT_THROW((void)QuarnQueuedUnreliableSendLimits::fromJson(fd::parseJson(R"({"maxOutstandingPackets":1})")),
               fd::JsonDecodingError);
  EXPECT_THROW((void)QuarnQueuedUnreliableSendLimits::fromJson(
                   fd::parseJson(R"({"maxOutstandingPackets":1.5,"maxOutstandingBytes":2})")),
               fd::JsonDecodingError);
}

TEST(QuarnQueuedUnreliableSendOptionsTests, ImportanceTable) {
  struct Row {
    Importance importance;
    const char* raw;
    std::int64_t dropPriority, sendPriority;
    bool frameData, protectedFrameData, pacing, defaultFlags;
  };
  const Row rows[] = {
      {Importance::normal, "normal", 2, 1, false, false, false, true},
      {Importance::realtimeInterFrame, "realtimeInterFrame", 1, 1, true, false, true, true},
      {Importance::realtimeKeyframe, "realtimeKeyframe", 3, 2, true, true, true, false},
      {Importance::realtimeRecovery, "realtimeRecovery", 3, 2, true, true, true, false},
      {Importance::realtimeParity, "realtimeParity", 0, 1, false, false, true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.raw);
    EXPECT_EQ(rawValue(row.importance), row.raw);
    EXPECT_EQ(queuedUnreliableImportanceFromRawValue(row.raw), row.importance);
    EXPECT_EQ(queueFullDropPriority(row.importance), row.dropPriority);
    EXPECT_EQ(sendPriority(row.importance), row.sendPriority);
    EXPECT_EQ(isRealtimeFrameData(row.importance), row.frameData);
    EXPECT_EQ(isProtectedRealtimeFrameData(row.importance), row.protectedFrameData);
    EXPECT_EQ(usesRealtimeDeadlinePacing(row.importance), row.pacing);
    EXPECT_EQ(dropsWithRealtimeFrameDataSibling(row.importance), row.pacing);
    QuarnQueuedUnreliableSendOptions options(std::nullopt, row.importance);
    EXPECT_EQ(options.dropsWhenExpired, row.defaultFlags);
    EXPECT_EQ(options.dropsWhenQueueFull, row.defaultFlags);
  }
  EXPECT_FALSE(queuedUnreliableImportanceFromRawValue("Normal"));
  QuarnQueuedUnreliableSendOptions overridden(1.5, Importance::realtimeParity, 7, -3, -1, false);
  EXPECT_FALSE(overridden.dropsWhenExpired);
  EXPECT_TRUE(overridden.dropsWhenQueueFull);
  EXPECT_EQ(overridden.fragmentIndex, 0);
  EXPECT_EQ(overridden.fragmentCount, 0);
}

TEST(QuarnQueuedUnreliableSendOptionsTests, JsonForm) {
  EXPECT_EQ(fd::encodeJson(QuarnQueuedUnreliableSendOptions::none().toJson()),
            R"({"importance":"normal","dropsWhenExpired":true,"dropsWhenQueueFull":true})");
  QuarnQueuedUnreliableSendOptions full(12.25, Importance::realtimeKeyframe, 18446744073709551615ull, 2, 3);
  EXPECT_EQ(QuarnQueuedUnreliableSendOptions::fromJson(fd::parseJson(fd::encodeJson(full.toJson()))), full);
  // Decoding applies neither defaults nor clamping.
  auto raw = QuarnQueuedUnreliableSendOptions::fromJson(fd::parseJson(
      R"({"importance":"realtimeKeyframe","fragmentIndex":-3,"dropsWhenExpired":true,"dropsWhenQueueFull":true})"));
  EXPECT_EQ(raw.fragmentIndex, -3);
  EXPECT_TRUE(raw.dropsWhenQueueFull);
  for (const char* bad : {R"({"importance":"normal","dropsWhenExpired":true})",
                          R"({"importance":"Normal","dropsWhenExpired":true,"dropsWhenQueueFull":true})",
                          R"({"importance":"normal","dropsWhenExpired":1,"dropsWhenQueueFull":true})"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW((void)QuarnQueuedUnreliableSendOptions::fromJson(fd::parseJson(bad)), fd::JsonDecodingError);
  }
  QuarnQueuedUnreliableSendOptions infinite(std::numeric_limits<double>::infinity(), Importance::normal);
  EXPECT_ANY_THROW((void)infinite.toJson());
}

TEST(QuarnQueuedUnreliableSendDropTests, Description) {
  QuarnQueuedUnreliableSendDrop full(Reason::queueLimit, Profile::interactiveMedia, 12, 0, 3);
  EXPECT_EQ(full.description(), "Queued unreliable send dropped: queueLimit profile=interactiveMedia frame=12 fragment=0/3");
  EXPECT_EQ(QuarnQueuedUnreliableSendDrop(Reason::closed).description(), "Queued unreliable send dropped: closed");
  EXPECT_EQ(QuarnQueuedUnreliableSendDrop(Reason::superseded, std::nullopt, std::nullopt, 4).description(),
            "Queued unreliable send dropped: superseded");
  EXPECT_EQ(full.typeName(), "Quarn.QuarnQueuedUnreliableSendDrop");
  EXPECT_EQ(full.code(), 1);
  EXPECT_EQ(QuarnQueuedUnreliableSendDrop::of(Reason::queueLimit, Profile::interactiveMedia,
                                              QuarnQueuedUnreliableSendOptions(std::nullopt, Importance::normal, 12, 0, 3)),
            full);
  EXPECT_FALSE(full == QuarnQueuedUnreliableSendDrop(Reason::queueLimit, Profile::interactiveMedia, 12, 0, 4));
  const char* reasons[] = {"deadlineExpired", "queueLimit", "superseded", "unsupportedTransport", "closed"};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(rawValue(static_cast<Reason>(i)), reasons[i]);
    EXPECT_EQ(queuedUnreliableDropReasonFromRawValue(reasons[i]), static_cast<Reason>(i));
  }
  EXPECT_FALSE(queuedUnreliableDropReasonFromRawValue("Closed"));
}

TEST(QuarnQueuedUnreliableSendDiagnosticsTests, ActivityCopiesAndJson) {
  QuarnQueuedUnreliableSendDiagnostics quiet;
  quiet.queueLimitDropCount = 5;
  quiet.pendingPacketMax = 9;
  quiet.queueDwellP99Ms = 3;
  EXPECT_FALSE(quiet.hasActivity());
  QuarnQueuedUnreliableBatchPhaseDiagnostics phases;
  EXPECT_FALSE(quiet.replacingBatchPhases(phases).hasActivity());
  phases.batchCount = 1;
  phases.sealP95Ms = 0.25;
  auto active = quiet.replacingBatchPhases(phases);
  EXPECT_TRUE(active.hasActivity());
  EXPECT_FALSE(active.replacingBatchPhases(std::nullopt).batchPhases);
  for (auto field : {&QuarnQueuedUnreliableSendDiagnostics::enqueuedCount, &QuarnQueuedUnreliableSendDiagnostics::errorCount}) {
    auto copy = quiet;
    copy.*field = 1;
    EXPECT_TRUE(copy.hasActivity());
  }

  active.profile = Profile::priorityInputProtected;
  active.outstandingPackets = -2;
  auto json = active.toJson();
  EXPECT_EQ(json["profile"], "priorityInputProtected");
  EXPECT_EQ(json.size(), 25u);
  EXPECT_EQ(json["batchPhases"].size(), 17u);
  EXPECT_EQ(QuarnQueuedUnreliableSendDiagnostics::fromJson(fd::parseJson(fd::encodeJson(json))), active);
  auto withoutOptionals = quiet.toJson();
  EXPECT_FALSE(withoutOptionals.contains("profile"));
  EXPECT_FALSE(withoutOptionals.contains("batchPhases"));
  withoutOptionals.erase("sentCount");
  EXPECT_THROW((void)QuarnQueuedUnreliableSendDiagnostics::fromJson(withoutOptionals), fd::JsonDecodingError);
  auto badPhase = json;
  badPhase["batchPhases"].erase("sealP50Ms");
  EXPECT_THROW((void)QuarnQueuedUnreliableSendDiagnostics::fromJson(badPhase), fd::JsonDecodingError);
}

}  // namespace
