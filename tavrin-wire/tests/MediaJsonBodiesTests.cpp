#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "tavrin-wire/AudioStreamMessages.hpp"
#include "tavrin-wire/ControlMessage.hpp"
#include "tavrin-wire/KeyframeRecoveryMessages.hpp"
#include "tavrin-wire/ReceiverMediaFeedbackMessage.hpp"
#include "tavrin-wire/StreamMetricsMessage.hpp"
#include "tavrin-wire/tests/PythonFixtures.hpp"

using namespace tavrin::wire;
using platform::foundation::Json;
using platform::foundation::parseJson;
using tavrin::media::TavrinAudioCodec;

namespace {

constexpr double kBodyNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kBodyInf = std::numeric_limits<double>::infinity();

Json jsonFixture(const std::string& name) { return parseJson(tavrin::wire::testing::pythonFixture("json_fixtures.py", name)); }

std::set<std::string> keysOf(const Json& json) {
  std::set<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.insert(it.key());
  return keys;
}

template <typename T>
T throughControlMessage(ControlMessageType type, const T& body) {
  return ControlMessage::withContent(type, body).template decode<T>();
}

template <typename T>
bool decodes(const Json& json) {
  try {
    (void)T::fromJson(json);
    return true;
  } catch (const platform::foundation::Error&) {
    return false;
  }
}

template <typename T>
bool encodes(const T& value) {
  try {
    (void)platform::foundation::encodeJson(value.toJson());
    return true;
  } catch (const platform::foundation::Error&) {
    return false;
  }
}

std::set<std::string> split(const std::string& words) {
  std::set<std::string> out;
  std::size_t start = 0;
  while (start < words.size()) {
    auto end = words.find(' ', start);
    if (end == std::string::npos) end = words.size();
    if (end > start) out.insert(words.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

// ---- Audio stream messages ----------------------------------------------------

TEST(AudioStreamMessagesTest, DecodeTheIndependentEncodingAndRoundTrip) {
  auto started = AudioStreamStartedMessage::fromJson(jsonFixture("audio.started"));
  EXPECT_EQ(started, (AudioStreamStartedMessage{3, TavrinAudioCodec::pcm16LE, 48000, 2}));
  EXPECT_EQ(throughControlMessage(ControlMessageType::audioStreamStarted, started), started);
  EXPECT_EQ(keysOf(started.toJson()), (std::set<std::string>{"streamID", "codec", "sampleRate", "channelCount"}));
  EXPECT_EQ(started.toJson()["codec"], 2);

  auto codec3 = jsonFixture("audio.started");
  codec3["codec"] = 3;
  EXPECT_FALSE(decodes<AudioStreamStartedMessage>(codec3));
  auto noChannels = jsonFixture("audio.started");
  noChannels.erase("channelCount");
  EXPECT_FALSE(decodes<AudioStreamStartedMessage>(noChannels));

  auto stopped = AudioStreamStoppedMessage::fromJson(jsonFixture("audio.stopped"));
  EXPECT_EQ(stopped, (AudioStreamStoppedMessage{3, AudioStreamStopReason::sourceStopped}));
  EXPECT_EQ(throughControlMessage(ControlMessageType::audioStreamStopped, stopped), stopped);
  for (const char* bad : {"SourceStopped", "stopped", ""}) {
    auto j = jsonFixture("audio.stopped");
    j["reason"] = bad;
    EXPECT_FALSE(decodes<AudioStreamStoppedMessage>(j)) << bad;
  }
  EXPECT_EQ(tavrin::fromRawValue<AudioStreamStopReason>("error"), AudioStreamStopReason::error);
  EXPECT_EQ(tavrin::fromRawValue<AudioStreamStopReason>("Error"), std::nullopt);
}

// ---- Keyframe recovery ----------------------------------------------------------

TEST(KeyframeRecoveryMessagesTest, RequestDefaultsAndOmissions) {
  auto minimal = KeyframeRequestMessage::fromJson(jsonFixture("keyframe.request.minimal"));
  EXPECT_EQ(minimal.streamID, 5);
  EXPECT_EQ(minimal.recoveryCause, TavrinMediaFeedbackRecoveryCause::none);
  EXPECT_FALSE(minimal.mosaicUnit);
  EXPECT_EQ(keysOf(minimal.toJson()), (std::set<std::string>{"streamID"}));

  auto full = KeyframeRequestMessage::fromJson(jsonFixture("keyframe.request.full"));
  EXPECT_EQ(full.recoveryCause, TavrinMediaFeedbackRecoveryCause::manual);
  ASSERT_TRUE(full.mosaicUnit);
  EXPECT_EQ(*full.mosaicUnit, (MosaicUnitKeyframeRequest{7, 65535, 4294967295u, 3, std::nullopt, "decoder-reset"}));
  auto again = throughControlMessage(ControlMessageType::keyframeRequest, full);
  EXPECT_EQ(again.recoveryCause, full.recoveryCause);
  EXPECT_EQ(again.mosaicUnit, full.mosaicUnit);
  EXPECT_EQ(full.toJson()["recoveryCause"], "manual");

  struct Row {
    const char* name;
    Json body;
    bool decodes;
  };
  auto with = [](const char* key, Json value) {
    Json j = Json::object();
    j["streamID"] = 5;
    j[key] = std::move(value);
    return j;
  };
  Json unit = jsonFixture("keyframe.request.full")["mosaicUnit"];
  Json noFingerprint = unit, noTrigger = unit, wideIndex = unit;
  noFingerprint.erase("codecUnitFingerprint");
  noTrigger.erase("trigger");
  wideIndex["mediaUnitIndex"] = 65536;
  const Row rows[] = {
      {"cause with a capital letter", with("recoveryCause", "Manual"), false},
      {"cause null", with("recoveryCause", nullptr), true},
      {"unit without its fingerprint", with("mosaicUnit", noFingerprint), false},
      {"unit without a trigger", with("mosaicUnit", noTrigger), true},
      {"media unit index 65536", with("mosaicUnit", wideIndex), false},
      {"unit null", with("mosaicUnit", nullptr), true},
      {"stream as text", with("streamID", "5"), false},
      {"not an object", Json::array(), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(decodes<KeyframeRequestMessage>(row.body), row.decodes);
  }
  EXPECT_EQ(KeyframeRequestMessage::fromJson(with("recoveryCause", nullptr)).recoveryCause,
            TavrinMediaFeedbackRecoveryCause::none);
}

TEST(KeyframeRecoveryMessagesTest, AcknowledgementClampAndDefaults) {
  EXPECT_EQ(KeyframeRecoveryAckMessage(1, -5).deadlineMilliseconds(), 0);
  EXPECT_EQ(KeyframeRecoveryAckMessage(1, 0).deadlineMilliseconds(), 0);
  EXPECT_EQ(KeyframeRecoveryAckMessage(1, 40).deadlineMilliseconds(), 40);
  EXPECT_EQ(KeyframeRecoveryAckMessage(1, 40, false).state(), KeyframeRecoveryAckState::accepted);

  auto minimal = KeyframeRecoveryAckMessage::fromJson(jsonFixture("keyframe.ack.minimal"));
  EXPECT_EQ(minimal, KeyframeRecoveryAckMessage(1, 0, true, KeyframeRecoveryAckState::accepted));
  auto refused = KeyframeRecoveryAckMessage::fromJson(jsonFixture("keyframe.ack.refused"));
  EXPECT_EQ(refused, KeyframeRecoveryAckMessage(1, 250, false, KeyframeRecoveryAckState::cooldown));

  auto body = jsonFixture("keyframe.ack.refused");
  body["state"] = "noStream";
  EXPECT_EQ(KeyframeRecoveryAckMessage::fromJson(body).state(), KeyframeRecoveryAckState::noStream);
  body["accepted"] = true;
  body["state"] = "cooldown";
  EXPECT_EQ(KeyframeRecoveryAckMessage::fromJson(body), KeyframeRecoveryAckMessage(1, 250, true, KeyframeRecoveryAckState::cooldown));
  body["state"] = "Cooldown";
  EXPECT_FALSE(decodes<KeyframeRecoveryAckMessage>(body));
  auto noDeadline = jsonFixture("keyframe.ack.minimal");
  noDeadline.erase("deadlineMilliseconds");
  EXPECT_FALSE(decodes<KeyframeRecoveryAckMessage>(noDeadline));
  auto fraction = jsonFixture("keyframe.ack.minimal");
  fraction["deadlineMilliseconds"] = 2.5;
  EXPECT_FALSE(decodes<KeyframeRecoveryAckMessage>(fraction));

  auto defaults = KeyframeRecoveryAckMessage(1, 0);
  EXPECT_EQ(keysOf(defaults.toJson()), (std::set<std::string>{"streamID", "deadlineMilliseconds", "accepted", "state"}));
  EXPECT_EQ(throughControlMessage(ControlMessageType::keyframeRecoveryAck, refused), refused);
}

// ---- Receiver media feedback ------------------------------------------------------

TEST(ReceiverMediaFeedbackMessageTest, KeysAreThoseOfTheFieldTable) {
  // Written from the field table of the message, in its order.
  const std::string keys =
      "streamID sequence sentAtUptime targetFPS ackRanges pFrameTimingSamples lostFrameCount discardedPacketCount "
      "jitterP95Ms jitterP99Ms queueEstimateFrames reassemblyBacklogFrames reassemblyBacklogKeyframes "
      "reassemblyBacklogBytes decodeBacklogFrames presentationBacklogFrames decodedFPS receivedFPS "
      "rendererAcceptedFPS rendererPresentedFPS recoveryState recoveryCause frameCompletionLatencyP50Ms "
      "frameCompletionLatencyP95Ms frameCompletionLatencyMaxMs keyframeCompletionLatencyP50Ms "
      "keyframeCompletionLatencyP95Ms keyframeCompletionLatencyMaxMs pFrameCompletionLatencyP50Ms "
      "pFrameCompletionLatencyP95Ms pFrameCompletionLatencyMaxMs latePFrameCount receivedWorstGapMs "
      "presentationStallCount displayTickNoFrameCount pendingFrameNotReadyDisplayTickCount worstPresentationGapMs "
      "playoutDelayFrames playoutDelayTargetMs reassemblerIncompleteFrameTimeouts reassemblerMissingFragmentTimeouts "
      "reassemblerForwardGapTimeouts fecRecoveredFragmentCount reliabilityCauses latestAcceptedFrameNumber "
      "latestPresentedFrameNumber latestPresentedFrameAgeMs mosaicTileAcks decodeQueueDepth decodeSubmissionLimit "
      "inFlightDecodeSubmissions presentationQueueDepth presentationTargetFrames presentationFillDeficitFrames "
      "presentationUnderfillFrames receiverJitterP95Ms receiverJitterP99Ms audioDroppedFrameCount audioGateActive";
  auto names = ReceiverMediaFeedbackMessage::fieldNames();
  EXPECT_EQ(names.size(), 59u);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), split(keys));
}

TEST(ReceiverMediaFeedbackMessageTest, MinimalPayloadGetsDefaultsAndWritesTwentyOneKeys) {
  auto m = ReceiverMediaFeedbackMessage::fromJson(jsonFixture("feedback.minimal"));
  EXPECT_EQ(m.streamID(), 2);
  EXPECT_EQ(m.sequence(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(m.targetFPS(), 240);
  EXPECT_TRUE(m.ackRanges().empty());
  EXPECT_EQ(m.recoveryState(), TavrinMediaFeedbackRecoveryState::idle);
  EXPECT_EQ(m.recoveryCause(), TavrinMediaFeedbackRecoveryCause::none);
  EXPECT_FALSE(m.latePFrameCount());
  EXPECT_FALSE(m.audioGateActive());
  auto json = m.toJson();
  EXPECT_EQ(json.size(), 21u);
  EXPECT_TRUE(json["ackRanges"].is_array());
  EXPECT_TRUE(json["pFrameTimingSamples"].is_array());
  EXPECT_FALSE(json.contains("recoveryCause"));
  EXPECT_EQ(ReceiverMediaFeedbackMessage::fromJson(json), m);
  EXPECT_EQ(throughControlMessage(ControlMessageType::receiverMediaFeedback, m), m);

  for (const char* key : {"streamID", "sequence", "sentAtUptime", "targetFPS"}) {
    SCOPED_TRACE(key);
    auto missing = jsonFixture("feedback.minimal");
    missing.erase(key);
    EXPECT_FALSE(decodes<ReceiverMediaFeedbackMessage>(missing));
    auto null = jsonFixture("feedback.minimal");
    null[key] = nullptr;
    EXPECT_FALSE(decodes<ReceiverMediaFeedbackMessage>(null));
  }
}

TEST(ReceiverMediaFeedbackMessageTest, DecodingNormalises) {
  auto m = ReceiverMediaFeedbackMessage::fromJson(jsonFixture("feedback.full"));
  EXPECT_EQ(m.targetFPS(), 1);
  EXPECT_EQ(m.sentAtUptime(), -1.0);  // never normalised
  EXPECT_EQ(m.ackRanges(), (std::vector<MediaFeedbackFrameRange>{{10, 4}}));
  ASSERT_EQ(m.pFrameTimingSamples().size(), 1u);
  EXPECT_EQ(m.pFrameTimingSamples()[0].packetSpanMs(), -2.0);  // records are stored as they come
  EXPECT_EQ(&m.frameTimingSamples(), &m.pFrameTimingSamples());
  EXPECT_EQ(m.jitterP95Ms(), 0.0);
  EXPECT_EQ(m.decodeBacklogFrames(), 0);
  EXPECT_EQ(m.recoveryCause(), TavrinMediaFeedbackRecoveryCause::frameLoss);
  EXPECT_EQ(m.frameCompletionLatencyP50Ms(), 0.0);
  EXPECT_EQ(m.latePFrameCount(), 0u);
  EXPECT_EQ(m.playoutDelayFrames(), 0);
  EXPECT_EQ(m.decodeQueueDepth(), 0);
  EXPECT_FALSE(m.frameCompletionLatencyP95Ms());
  EXPECT_EQ(m.reliabilityCauses().size(), 2u);
  EXPECT_EQ(m.audioGateActive(), true);
  // Lane a first, then the absent lane and the empty lane by tile ID, then lane b.
  std::vector<std::uint32_t> order;
  for (const auto& ack : m.mosaicTileAcks()) order.push_back(ack.retainedVersion);
  EXPECT_EQ(order, (std::vector<std::uint32_t>{4, 3, 2, 1}));

  auto again = ReceiverMediaFeedbackMessage::fromJson(m.toJson());
  EXPECT_EQ(again, m);
  EXPECT_TRUE(m.toJson().contains("recoveryCause"));
  EXPECT_FALSE(m.toJson().contains("unknownKey"));

  auto noState = jsonFixture("feedback.full");
  noState.erase("recoveryState");
  EXPECT_EQ(ReceiverMediaFeedbackMessage::fromJson(noState).recoveryCause(), TavrinMediaFeedbackRecoveryCause::none);

  struct Row {
    const char* name;
    const char* key;
    Json value;
  };
  const Row bad[] = {
      {"stream 65536", "streamID", 65536},
      {"negative unsigned counter", "lostFrameCount", -1},
      {"fraction in an integer field", "decodeQueueDepth", 1.5},
      {"unknown reliability cause", "reliabilityCauses", Json::array({"memoryPressure", "MemoryPressure"})},
      {"object where an array is due", "ackRanges", Json::object()},
      {"range without its end", "ackRanges", Json::array({Json{{"startFrame", 1}}})},
      {"unknown recovery state", "recoveryState", "Idle"},
      {"text where a number is due", "jitterP99Ms", "1"},
  };
  for (const Row& row : bad) {
    SCOPED_TRACE(row.name);
    auto j = jsonFixture("feedback.full");
    j[row.key] = row.value;
    EXPECT_FALSE(decodes<ReceiverMediaFeedbackMessage>(j));
  }
}

TEST(ReceiverMediaFeedbackMessageTest, ConstructionNormalises) {
  using Fields = ReceiverMediaFeedbackMessage::Fields;
  for (auto [given, held] : std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 1}, {-5, 1}, {1, 1}, {240, 240}, {241, 240}, {1000, 240}}) {
    EXPECT_EQ(ReceiverMediaFeedbackMessage(Fields{.targetFPS = given}).targetFPS(), held) << given;
  }
  Fields f{.streamID = 1, .targetFPS = 60};
  for (std::uint32_t i = 0; i < 300; ++i) f.ackRanges.push_back({i, i});
  for (std::uint32_t i = 0; i < 129; ++i) f.pFrameTimingSamples.emplace_back(i, 1, 1, 1, 1);
  for (int i = 0; i < 17; ++i)
    f.reliabilityCauses.push_back(i == 0 ? ReceiverMediaFeedbackReliabilityCause::appLifecycle
                                         : ReceiverMediaFeedbackReliabilityCause::forwardGapStall);
  for (std::uint32_t i = 0; i < 97; ++i) f.mosaicTileAcks.push_back(MosaicTileAck{std::nullopt, i, 0, "t", 0, i});
  f.jitterP95Ms = -3;
  f.rendererPresentedFPS = kBodyNaN;
  f.receivedFPS = kBodyInf;
  f.frameCompletionLatencyP50Ms = -1;
  f.decodeQueueDepth = -1;
  f.recoveryState = TavrinMediaFeedbackRecoveryState::idle;
  f.recoveryCause = TavrinMediaFeedbackRecoveryCause::frameLoss;
  ReceiverMediaFeedbackMessage m(f);
  EXPECT_EQ(m.ackRanges().size(), 256u);
  EXPECT_EQ(m.ackRanges().front().startFrame, 44u);
  EXPECT_EQ(m.pFrameTimingSamples().size(), 128u);
  EXPECT_EQ(m.pFrameTimingSamples().front().frameNumber(), 1u);
  EXPECT_EQ(m.reliabilityCauses().size(), 16u);
  EXPECT_EQ(m.reliabilityCauses().front(), ReceiverMediaFeedbackReliabilityCause::forwardGapStall);
  EXPECT_EQ(m.mosaicTileAcks().size(), 96u);
  EXPECT_EQ(m.mosaicTileAcks().front().retainedVersion, 1u);
  EXPECT_EQ(m.jitterP95Ms(), 0.0);
  EXPECT_EQ(m.rendererPresentedFPS(), 0.0);
  EXPECT_EQ(m.receivedFPS(), kBodyInf);
  EXPECT_EQ(m.frameCompletionLatencyP50Ms(), 0.0);
  EXPECT_FALSE(m.frameCompletionLatencyP95Ms());
  EXPECT_EQ(m.decodeQueueDepth(), 0);
  EXPECT_EQ(m.recoveryCause(), TavrinMediaFeedbackRecoveryCause::none);
  // A positive infinity survives normalisation and then cannot be encoded; NaN uptime neither.
  EXPECT_FALSE(encodes(m));
  f.receivedFPS = 1;
  EXPECT_TRUE(encodes(ReceiverMediaFeedbackMessage(f)));
  f.sentAtUptime = kBodyNaN;
  EXPECT_FALSE(encodes(ReceiverMediaFeedbackMessage(f)));

  Fields kept{.targetFPS = 60, .recoveryState = TavrinMediaFeedbackRecoveryState::keyframeRecovery,
              .recoveryCause = TavrinMediaFeedbackRecoveryCause::frameLoss};
  EXPECT_EQ(ReceiverMediaFeedbackMessage(kept).recoveryCause(), TavrinMediaFeedbackRecoveryCause::frameLoss);
  EXPECT_EQ(ReceiverFrameTimingSample(1, -2, kBodyNaN, 3, 0).packetSpanMs(), 0.0);
  EXPECT_EQ(ReceiverFrameTimingSample(1, -2, kBodyNaN, 3, 0).completionGapMs(), 0.0);
  EXPECT_FALSE(encodes(ReceiverFrameTimingSample(1, kBodyInf, 0, 0, 0)));
}

TEST(ReceiverMediaFeedbackMessageTest, TileAcknowledgementOrder) {
  auto ack = [](std::optional<std::string> lane, std::uint32_t epoch, std::uint16_t unit, std::string tile) {
    return MosaicTileAck{std::move(lane), epoch, unit, std::move(tile), 0, 0};
  };
  EXPECT_TRUE(precedesInTileAckOrder(ack("a", 9, 9, "z"), ack("b", 1, 1, "a")));
  EXPECT_TRUE(precedesInTileAckOrder(ack("a", 1, 9, "z"), ack("a", 2, 1, "a")));
  EXPECT_TRUE(precedesInTileAckOrder(ack("a", 1, 1, "z"), ack("a", 1, 2, "a")));
  EXPECT_TRUE(precedesInTileAckOrder(ack("a", 1, 1, "t1"), ack("a", 1, 1, "t2")));
  EXPECT_TRUE(precedesInTileAckOrder(ack(std::nullopt, 9, 9, "z"), ack("a", 1, 1, "a")));
  EXPECT_FALSE(precedesInTileAckOrder(ack(std::nullopt, 1, 1, "t"), ack("", 1, 1, "t")));
  EXPECT_FALSE(precedesInTileAckOrder(ack("", 1, 1, "t"), ack(std::nullopt, 1, 1, "t")));
  // Canonically equivalent lanes are equal: "é" precomposed and decomposed.
  EXPECT_TRUE(precedesInTileAckOrder(ack("\u00e9", 1, 1, "t"), ack("e\u0301", 2, 1, "t")));
  EXPECT_FALSE(precedesInTileAckOrder(ack("e\u0301", 2, 1, "t"), ack("\u00e9", 1, 1, "t")));
  // Code-point order beyond ASCII: U+00E9 before U+4E00 before U+1F600.
  EXPECT_TRUE(precedesInTileAckOrder(ack("\u00e9", 1, 1, "t"), ack("\u4e00", 1, 1, "t")));
  EXPECT_TRUE(precedesInTileAckOrder(ack("\u4e00", 1, 1, "t"), ack("\U0001F600", 1, 1, "t")));
}

// ---- Stream metrics and capture cadence -------------------------------------------

TEST(StreamMetricsMessageTest, KeysAreThoseOfTheFieldTables) {
  const std::string metricsKeys =
      "streamID encodedFPS idleEncodedFPS droppedFrames activeQuality latestAppliedFrameQuality "
      "latestAppliedFrameBitrateTargetBps latestAppliedFrameSenderPacingBps latestAppliedFrameIntent "
      "latestAppliedFrameRate targetFrameRate enteredBitrate currentBitrate encoderRequestedBitrateBps "
      "encoderActualBitrateBps encoderActualWindowMs encodedFrameBytesP50 encodedFrameBytesP95 encodedFrameBytesP99 "
      "encodedKeyframeBytesP50 encodedKeyframeBytesP95 encodedKeyframeBytesP99 encoderRateControlStrategy "
      "encoderRateLimitBytes encoderRateLimitWindowMs effectiveStreamScale adaptiveStreamScaleReason "
      "encoderRetuneValidationResult encoderKeyframeForRetuneCount encoderSessionRecreationCount "
      "requestedTargetBitrate bitrateAdaptationCeiling startupBitrate realtimeBitrateCeiling realtimePressureState "
      "realtimePressureReason realtimeDeliveryMode realtimeRequiredBitrateForQualityBps "
      "realtimeObservedPFrameWireBytesP95 realtimeFrameBudgetBytes realtimeFrameBudgetBitrateBps "
      "realtimeControlRevision adaptiveGovernorRevision adaptiveGovernorDecisionID adaptiveGovernorState "
      "adaptiveGovernorEvidenceClass adaptiveGovernorCause adaptiveGovernorSelectedLever "
      "adaptiveGovernorBlockedLeverReason adaptiveGovernorEvidenceSummary awdlPolicyState awdlPolicyTrigger "
      "awdlSelectedLever awdlPlayoutDelayMs awdlResolutionScale awdlQualityReductionAllowed awdlHostPacingBudgetBps "
      "captureAdmissionDrops transportAdmissionSkips transportAdmissionMode transportAdmissionReason "
      "transportAdmissionEvidence transportAdmissionMinimumFrameIntervalMs transportAdmissionActiveHoldMs "
      "transportAdmissionSkipBurstCount highRefreshPacingSkips highRefreshPacingMode highRefreshPacingReason "
      "highRefreshPacingFloorFPS readabilityProtectionSkips readabilityProtectionMode readabilityProtectionReason "
      "readabilityProtectionAdmitTargetFPS runtimeQualityFloor runtimeQualityCeiling frameBudgetMs averageEncodeMs "
      "captureIngressFPS captureFPS encodeAttemptFPS captureCadence sendQueueBytes sendStartDelayAverageMs "
      "sendStartDelayMaxMs sendCompletionAverageMs sendCompletionMaxMs nonKeyframeSendStartDelayMaxMs "
      "nonKeyframeSendCompletionMaxMs packetPacerAverageSleepMs packetPacerTotalSleepMs packetPacerMaxSleepMs "
      "packetPacerFrameMaxSleepMs mediaMaxPacketSize mediaSendProfile mosaicTilePlan mosaicEpochSummary "
      "stalePacketDrops senderLocalDeadlineDrops generationAbortDrops nonKeyframeHoldDrops "
      "queuedUnreliableDeadlineExpiredDrops queuedUnreliableQueueLimitDrops queuedUnreliableSupersededDrops "
      "queuedUnreliableUnsupportedTransportDrops queuedUnreliableClosedDrops queuedUnreliablePendingPackets "
      "queuedUnreliableOutstandingPackets queuedUnreliableQueuedBytes queuedUnreliablePendingPacketMax "
      "queuedUnreliableOutstandingPacketMax queuedUnreliableQueuedBytesMax queuedUnreliableEnqueuedCount "
      "queuedUnreliableSentCount queuedUnreliableCompletedCount queuedUnreliableDroppedCount "
      "queuedUnreliableErrorCount queuedUnreliableQueueDwellP50Ms queuedUnreliableQueueDwellP95Ms "
      "queuedUnreliableQueueDwellP99Ms queuedUnreliableSendGapP50Ms queuedUnreliableSendGapP95Ms "
      "queuedUnreliableSendGapP99Ms queuedUnreliableContentProcessedP50Ms queuedUnreliableContentProcessedP95Ms "
      "queuedUnreliableContentProcessedP99Ms usingHardwareEncoder encoderGPURegistryID encodedWidth encodedHeight "
      "capturePixelFormat captureColorPrimaries encoderPixelFormat encoderChromaSampling encoderProfile "
      "encoderColorPrimaries encoderTransferFunction encoderYCbCrMatrix displayP3CoverageStatus "
      "tenBitDisplayP3Validated ultra444Validated";
  const std::string cadenceKeys =
      "sampleDurationSeconds rawScreenCallbackCount completeFrameCount renderableFrameCount idleFrameCount "
      "cadenceAdmittedFrameCount rawScreenCallbackFPS completeFrameFPS renderableFrameFPS cadenceAdmittedFrameFPS "
      "observedSCKFPS wallClockGapWorstMs wallClockGapP95Ms wallClockGapP99Ms displayTimeGapWorstMs "
      "displayTimeGapP95Ms displayTimeGapP99Ms deliveredFrameGapWorstMs deliveredFrameGapP95Ms "
      "deliveredFrameGapP99Ms callbackDurationP95Ms callbackDurationP99Ms longFrameGapCount displayTimeDriftCount "
      "blankFrameStatusCount suspendedFrameStatusCount stoppedFrameStatusCount cadenceDropCount "
      "usesDisplayRefreshCadence usesNativeRefreshMinimumFrameInterval minimumFrameIntervalRate displayRefreshRate "
      "virtualDisplayID virtualDisplayRefreshRate virtualDisplayScaleFactor virtualDisplayTimingSuspect";
  auto metrics = StreamMetricsMessage::fieldNames();
  EXPECT_EQ(metrics.size(), 140u);
  EXPECT_EQ(std::set<std::string>(metrics.begin(), metrics.end()), split(metricsKeys));
  auto cadence = StreamCaptureCadenceMetrics::fieldNames();
  EXPECT_EQ(cadence.size(), 36u);
  EXPECT_EQ(std::set<std::string>(cadence.begin(), cadence.end()), split(cadenceKeys));
}

TEST(StreamMetricsMessageTest, MinimalAndFullBodies) {
  auto minimal = StreamMetricsMessage::fromJson(jsonFixture("metrics.minimal"));
  EXPECT_EQ(minimal.streamID, 65535);
  EXPECT_EQ(minimal.droppedFrames, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(minimal.activeQuality, 0.1f);
  EXPECT_FALSE(minimal.currentBitrate);
  EXPECT_EQ(keysOf(minimal.toJson()), keysOf(jsonFixture("metrics.minimal")));
  EXPECT_EQ(minimal.toJson()["activeQuality"].get<double>(), 0.1);  // the float's shortest decimal
  EXPECT_EQ(throughControlMessage(ControlMessageType::streamMetricsUpdate, minimal), minimal);

  for (const char* key : {"streamID", "encodedFPS", "idleEncodedFPS", "droppedFrames", "activeQuality", "targetFrameRate"}) {
    SCOPED_TRACE(key);
    auto missing = jsonFixture("metrics.minimal");
    missing.erase(key);
    EXPECT_FALSE(decodes<StreamMetricsMessage>(missing));
    auto null = jsonFixture("metrics.minimal");
    null[key] = nullptr;
    EXPECT_FALSE(decodes<StreamMetricsMessage>(null));
  }

  auto full = StreamMetricsMessage::fromJson(jsonFixture("metrics.full"));
  EXPECT_EQ(full.currentBitrate, 20000000);
  EXPECT_EQ(full.encoderRateControlStrategy, tavrin::media::TavrinEncoderRateControlStrategy::averageBitRateDataRateLimits);
  EXPECT_EQ(full.displayP3CoverageStatus, tavrin::media::TavrinDisplayP3CoverageStatus::sRGBFallback);
  EXPECT_EQ(full.awdlQualityReductionAllowed, false);
  EXPECT_EQ(full.runtimeQualityFloor, 0.25f);
  EXPECT_FALSE(full.mediaSendProfile);  // null reads as absent
  ASSERT_TRUE(full.captureCadence);
  EXPECT_EQ(full.captureCadence->virtualDisplayID, 4294967295u);
  EXPECT_EQ(full.captureCadence->cadenceDropCount, 3u);
  EXPECT_EQ(full.queuedUnreliableDropCount(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(full.transportPressureDropCount(), std::numeric_limits<std::uint64_t>::max());
  auto json = full.toJson();
  EXPECT_FALSE(json.contains("newerPeerKey"));
  EXPECT_FALSE(json.contains("mediaSendProfile"));
  EXPECT_EQ(StreamMetricsMessage::fromJson(json), full);

  struct Row {
    const char* name;
    const char* key;
    Json value;
  };
  const Row bad[] = {
      {"stream 65536", "streamID", 65536},
      {"negative dropped frames", "droppedFrames", -1},
      {"fraction in an integer field", "targetFrameRate", 60.5},
      {"beyond int64", "currentBitrate", 18446744073709551615u},
      {"float32 beyond its range", "activeQuality", 1e39},
      {"float32 optional beyond its range", "runtimeQualityCeiling", -1e300},
      {"unknown strategy", "encoderRateControlStrategy", "None"},
      {"unknown coverage", "displayP3CoverageStatus", "srgbFallback"},
      {"text where a number is due", "encodedFPS", "60"},
      {"number where a bool is due", "usingHardwareEncoder", 1},
  };
  for (const Row& row : bad) {
    SCOPED_TRACE(row.name);
    auto j = jsonFixture("metrics.full");
    j[row.key] = row.value;
    EXPECT_FALSE(decodes<StreamMetricsMessage>(j));
  }
  auto cadenceWithoutDrops = jsonFixture("metrics.full");
  cadenceWithoutDrops["captureCadence"].erase("cadenceDropCount");
  EXPECT_FALSE(decodes<StreamMetricsMessage>(cadenceWithoutDrops));
  auto wideDisplay = jsonFixture("metrics.full");
  wideDisplay["captureCadence"]["virtualDisplayID"] = 4294967296;
  EXPECT_FALSE(decodes<StreamMetricsMessage>(wideDisplay));

  StreamMetricsMessage nan = minimal;
  nan.encodedFPS = kBodyNaN;
  EXPECT_FALSE(encodes(nan));
  StreamMetricsMessage infiniteFloat = minimal;
  infiniteFloat.latestAppliedFrameQuality = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(encodes(infiniteFloat));
}

TEST(StreamMetricsMessageTest, DropTotalsSaturateAndIgnoreTheOtherCounters) {
  StreamMetricsMessage m{};
  EXPECT_EQ(m.queuedUnreliableDropCount(), 0u);
  m.queuedUnreliableQueueLimitDrops = 3;
  m.queuedUnreliableClosedDrops = 4;
  m.stalePacketDrops = 10;
  EXPECT_EQ(m.queuedUnreliableDropCount(), 7u);
  EXPECT_EQ(m.transportPressureDropCount(), 17u);
  m.generationAbortDrops = 100;
  m.nonKeyframeHoldDrops = 100;
  m.captureAdmissionDrops = 100;
  m.droppedFrames = 100;
  EXPECT_EQ(m.transportPressureDropCount(), 17u);
  m.senderLocalDeadlineDrops = std::numeric_limits<std::uint64_t>::max() - 5;
  EXPECT_EQ(m.transportPressureDropCount(), std::numeric_limits<std::uint64_t>::max());
}

TEST(StreamMetricsMessageTest, RetainingTheRecoveryCore) {
  auto full = StreamMetricsMessage::fromJson(jsonFixture("metrics.full"));
  StreamMetricsRecoveryCore empty{};
  auto reduced = full.retainingRecoveryCore(empty);
  EXPECT_EQ(keysOf(reduced.toJson()),
            (std::set<std::string>{"streamID", "encodedFPS", "idleEncodedFPS", "droppedFrames", "activeQuality", "targetFrameRate"}));
  EXPECT_FALSE(reduced.currentBitrate);
  EXPECT_FALSE(reduced.stalePacketDrops);

  StreamMetricsRecoveryCore core{};
  core.captureFPS = 59.9;
  core.captureCadence = full.captureCadence;
  core.queuedUnreliableSupersededDrops = 8;
  core.senderLocalDeadlineDrops = 2;
  auto kept = full.retainingRecoveryCore(core);
  EXPECT_EQ(kept.captureFPS, 59.9);
  EXPECT_EQ(kept.captureCadence, full.captureCadence);
  EXPECT_FALSE(kept.stalePacketDrops);  // absent in the core, present in the message
  EXPECT_EQ(kept.queuedUnreliableDropCount(), 8u);
  EXPECT_EQ(kept.transportPressureDropCount(), 10u);
  EXPECT_EQ(kept.streamID, full.streamID);
  EXPECT_EQ(full.currentBitrate, 20000000);  // the original is unchanged
}

TEST(StreamCaptureCadenceMetricsTest, RequiredKeysEqualityAndNaN) {
  auto cadence = StreamCaptureCadenceMetrics::fromJson(jsonFixture("metrics.cadence.required"));
  EXPECT_FALSE(cadence.sampleDurationSeconds);
  EXPECT_FALSE(cadence.virtualDisplayTimingSuspect);
  EXPECT_EQ(keysOf(cadence.toJson()), keysOf(jsonFixture("metrics.cadence.required")));
  EXPECT_EQ(cadence.toJson().size(), 17u);
  auto nullDrops = jsonFixture("metrics.cadence.required");
  nullDrops["cadenceDropCount"] = nullptr;
  EXPECT_FALSE(decodes<StreamCaptureCadenceMetrics>(nullDrops));
  auto negative = jsonFixture("metrics.cadence.required");
  negative["longFrameGapCount"] = -1;
  EXPECT_FALSE(decodes<StreamCaptureCadenceMetrics>(negative));

  StreamCaptureCadenceMetrics suspect = cadence;
  suspect.virtualDisplayTimingSuspect = false;
  EXPECT_NE(suspect, cadence);
  StreamCaptureCadenceMetrics a = cadence, b = cadence;
  a.wallClockGapWorstMs = b.wallClockGapWorstMs = kBodyNaN;
  EXPECT_NE(a, b);
  a.wallClockGapWorstMs = 0.0;
  b.wallClockGapWorstMs = -0.0;
  EXPECT_EQ(a, b);
}
