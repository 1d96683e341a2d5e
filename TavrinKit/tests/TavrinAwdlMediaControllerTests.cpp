// The AWDL controller's classification, state machine, playout decay and
// the budgets, driven sample by sample.
#include <gtest/gtest.h>

#include <cmath>

#include "TavrinKit/media/TavrinAwdlMediaController.hpp"
#include "tavrin-wire/ReceiverMediaFeedbackMessage.hpp"

namespace {

using namespace tavrin::kit;
using Controller = TavrinAwdlMediaController;
using State = Controller::State;
using Trigger = Controller::Trigger;
using Lever = Controller::SelectedLever;
using Profile = tavrin::media::TavrinMediaPathProfile;
using Recovery = tavrin::wire::TavrinMediaFeedbackRecoveryState;

Controller::Signal::Parameters calm(std::int64_t fps = 20) {
  return {.mediaPathProfile = Profile::awdlRadio, .currentFrameRate = fps, .targetFrameRate = fps};
}
Controller::Signal signal(Controller::Signal::Parameters p) { return Controller::Signal(p); }

TEST(TavrinAwdlMediaControllerTest, OffAwdlDecisionsAreNeutral) {
  Controller controller;
  auto p = calm(30);
  p.mediaPathProfile = Profile::localWiFi;
  p.targetFrameRate = 45;
  auto d = controller.update(signal(p));
  EXPECT_EQ(d.state, State::steady);
  EXPECT_EQ(d.trigger, Trigger::nonAwdl);
  EXPECT_EQ(d.selectedLever, Lever::observe);
  EXPECT_EQ(d.playoutDelayMs, 33);
  EXPECT_EQ(d.resolutionScale, 1.0);
  EXPECT_EQ(d.pFrameFECBlockSize, 0);
  EXPECT_EQ(d.targetFrameRate, 45);
  EXPECT_FALSE(d.usesFixedRealtimeDisplayPolicy());
  EXPECT_EQ(controller.consecutiveStableSamples, 1);
  p.requestedFrameRateCeiling = 24;
  EXPECT_EQ(controller.update(signal(p)).targetFrameRate, 24);
  EXPECT_EQ(controller.consecutiveStableSamples, 2);

  p.mediaPathProfile = Profile::awdlRadio;
  d = controller.update(signal(p));
  EXPECT_EQ(d.trigger, Trigger::stable);
  EXPECT_EQ(d.targetFrameRate, 20);
  EXPECT_TRUE(d.usesFixedRealtimeDisplayPolicy());
}

TEST(TavrinAwdlMediaControllerTest, RecoveryStatesOfTheReceiver) {
  {
    Controller c;
    auto p = calm();
    p.recoveryState = Recovery::startup;
    auto d = c.update(signal(p));
    EXPECT_EQ(d.state, State::awaitingFirstFrame);
    EXPECT_EQ(d.selectedLever, Lever::recovery);
    EXPECT_EQ(d.pFrameFECBlockSize, 4);
  }
  {
    Controller c;
    auto p = calm();
    p.recoveryState = Recovery::hardRecovery;
    p.targetBitrateBps = 10'000'000;
    auto d = c.update(signal(p));
    EXPECT_EQ(d.state, State::failed);
    EXPECT_EQ(d.keyframePacingBudgetBps, d.hostPacingBudgetBps);
    EXPECT_EQ(d.playoutDelayMs, 120);
  }
  {
    Controller c;
    auto p = calm();
    p.forwardGapTimeouts = 1;
    auto d = c.update(signal(p));
    EXPECT_EQ(d.trigger, Trigger::recovery);
    EXPECT_EQ(d.state, State::recovering);
  }
}

TEST(TavrinAwdlMediaControllerTest, ClassificationTable) {
  struct Row {
    const char* name;
    std::function<void(Controller::Signal::Parameters&)> change;
    Trigger expected;
  };
  const Row rows[] = {
      {"calm", [](auto&) {}, Trigger::stable},
      {"lost frames", [](auto& p) { p.lostFrameCount = 6; }, Trigger::loss},
      {"fragments missing beyond FEC", [](auto& p) { p.missingFragmentTimeouts = 2; p.fecRecoveredFragmentCount = 1; }, Trigger::loss},
      {"late keyframes", [](auto& p) { p.keyframeCompletionLatencyP95Ms = 300; }, Trigger::reassemblyBacklog},
      {"reassembly bytes", [](auto& p) { p.reassemblyBacklogBytes = 2'000'000; }, Trigger::reassemblyBacklog},
      {"late P-frames", [](auto& p) { p.latePFrameCount = 4; }, Trigger::pFrameLatency},
      {"P-frame latency", [](auto& p) { p.pFrameCompletionLatencyP95Ms = 150; }, Trigger::pFrameLatency},
      {"decode backlog", [](auto& p) { p.decodeBacklogFrames = 4; }, Trigger::decodePressure},
      {"saturated decoder",
       [](auto& p) { p.receivedFPS = 20; p.decodedFPS = 10; p.decodeSubmissionLimit = 2; p.inFlightDecodeSubmissions = 2; },
       Trigger::decodePressure},
      {"unsaturated decoder", [](auto& p) { p.receivedFPS = 20; p.decodedFPS = 10; p.decodeSubmissionLimit = 2; }, Trigger::stable},
      {"presentation backlog", [](auto& p) { p.presentationBacklogFrames = 4; }, Trigger::presentationBacklog},
      {"stall", [](auto& p) { p.presentationStallCount = 1; }, Trigger::presentationUnderflow},
      {"empty ticks", [](auto& p) { p.displayTickNoFrameCount = 3; }, Trigger::presentationUnderflow},
      {"fill deficit", [](auto& p) { p.presentationFillDeficitFrames = 2; }, Trigger::presentationFillDeficit},
      {"jitter", [](auto& p) { p.jitterP99Ms = 200; }, Trigger::jitter},
      {"loss before backlog", [](auto& p) { p.lostFrameCount = 6; p.presentationBacklogFrames = 9; }, Trigger::loss},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto p = calm();
    row.change(p);
    EXPECT_EQ(Controller::classifyTrigger(signal(p)), row.expected);
  }
}

TEST(TavrinAwdlMediaControllerTest, StressThenDemotionAtLowAndHighFrameRates) {
  Controller c(State::steady);
  auto jitter = calm();
  jitter.jitterP99Ms = 250;
  EXPECT_EQ(c.update(signal(jitter)).state, State::steady);
  EXPECT_EQ(c.update(signal(jitter)).state, State::stressed);

  Controller slow(State::steady);
  auto late = calm(20);
  late.latePFrameCount = 4;
  Controller::Decision d;
  for (int i = 0; i < 4; ++i) d = slow.update(signal(late));
  EXPECT_EQ(d.state, State::demoted);
  EXPECT_EQ(d.resolutionScale, 0.875);
  EXPECT_FALSE(d.qualityReductionAllowed);
  for (int i = 0; i < 4; ++i) d = slow.update(signal(late));
  EXPECT_EQ(d.resolutionScale, 0.75);
  EXPECT_TRUE(d.qualityReductionAllowed);
  EXPECT_EQ(d.selectedLever, Lever::quality);

  Controller fast(State::steady);
  auto late60 = calm(60);
  late60.latePFrameCount = 4;
  for (int i = 0; i < 10; ++i) {
    d = fast.update(signal(late60));
    EXPECT_EQ(d.resolutionScale, 1.0);
    EXPECT_FALSE(d.qualityReductionAllowed);
  }
  EXPECT_EQ(d.state, State::demoted);

  Controller filling(State::steady);
  auto deficit = calm();
  deficit.presentationFillDeficitFrames = 3;
  for (int i = 0; i < 10; ++i) d = filling.update(signal(deficit));
  EXPECT_EQ(d.state, State::stressed);
  EXPECT_EQ(filling.consecutiveDemoteSamples, 0);
  EXPECT_EQ(filling.consecutiveStressSamples, 10);
}

TEST(TavrinAwdlMediaControllerTest, PlayoutRisesUnderStressAndDecaysFromTheThirdStableSample) {
  Controller c(State::steady);
  auto stalled = calm(20);
  stalled.presentationStallCount = 1;
  EXPECT_EQ(c.update(signal(stalled)).playoutDelayMs, 120);
  EXPECT_EQ(c.currentPlayoutDelayMs, 120);
  const auto quiet = signal(calm(20));
  auto d = c.update(quiet);  // stable 1
  EXPECT_EQ(d.playoutDelayMs, 80);
  EXPECT_EQ(c.currentPlayoutDelayMs, 120);
  d = c.update(quiet);  // stable 2
  EXPECT_EQ(c.currentPlayoutDelayMs, 120);
  d = c.update(quiet);  // stable 3: falls by max(50, 8)
  EXPECT_EQ(c.currentPlayoutDelayMs, 70);
  EXPECT_EQ(d.playoutDelayMs, 70);
  EXPECT_EQ(d.state, State::steady);
  d = c.update(quiet);
  EXPECT_EQ(c.currentPlayoutDelayMs, 33);
  EXPECT_EQ(d.selectedLever, Lever::observe);
}

TEST(TavrinAwdlMediaControllerTest, BudgetsAndStaticRules) {
  struct Row {
    std::optional<std::int64_t> bitrate;
    std::int64_t host, keyframe;
  };
  const Row rows[] = {{std::nullopt, 32'000'000, 48'000'000}, {10'000'000, 10'000'000, 32'000'000},
                      {40'000'000, 32'000'000, 40'000'000},   {60'000'000, 32'000'000, 48'000'000},
                      {0, 1, 32'000'000},                     {-5, 1, 32'000'000}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.bitrate.value_or(-1));
    EXPECT_EQ(Controller::pacingBudgetBps(row.bitrate), row.host);
    EXPECT_EQ(Controller::keyframePacingBudgetBps(row.bitrate, State::steady), row.keyframe);
  }
  EXPECT_EQ(Controller::continuityWindowMs(0, 0), 140);
  EXPECT_EQ(Controller::continuityWindowMs(NAN, 1), 180);
  EXPECT_EQ(Controller::continuityWindowMs(100, 0), 140);
  EXPECT_EQ(Controller::continuityWindowMs(140, 2), 215);
  EXPECT_EQ(Controller::continuityWindowMs(1000, 0), 220);
  EXPECT_EQ(Controller::playoutDelayMs(), 33);
  EXPECT_DOUBLE_EQ(Controller::playoutDelayMs(90, 0, Recovery::idle, true), 64 * 0.85);
  EXPECT_EQ(Controller::playoutDelayMs(0, 0, Recovery::idle, true), 33 * 0.85);
  EXPECT_EQ(Controller::videoToolboxDataRateWindowSeconds(90), 0.1);
  EXPECT_EQ(Controller::videoToolboxDataRateWindowSeconds(89), 0.15);
  EXPECT_EQ(Controller::fixedLatencyMode(tavrin::media::TavrinStreamLatencyMode::lowestLatency, Profile::awdlRadio),
            tavrin::media::TavrinStreamLatencyMode::balanced);
  EXPECT_EQ(Controller::fixedDisplayTargetFrameRate(0, Profile::wired), 1);
  EXPECT_EQ(Controller::fixedDisplayTargetFrameRate(120, Profile::awdlRadio), 20);
  EXPECT_EQ(platform::foundation::fromRawValue<State>("awaitingFirstFrame"), State::awaitingFirstFrame);
  EXPECT_EQ(platform::foundation::fromRawValue<Trigger>("bogus"), std::nullopt);
}

TEST(TavrinAwdlMediaControllerTest, SignalFromFeedbackAndNormalisation) {
  tavrin::wire::ReceiverMediaFeedbackMessage::Fields f{};
  f.targetFPS = 30;
  f.presentationBacklogFrames = 1;
  f.presentationQueueDepth = 9;
  f.presentationTargetFrames = 3;
  f.decodeBacklogFrames = 1;
  f.decodeQueueDepth = 3;
  f.jitterP99Ms = 500;  // not the Signal's jitter
  tavrin::wire::ReceiverMediaFeedbackMessage feedback(f);
  auto s = Controller::Signal::fromFeedback(feedback, 20, Profile::awdlRadio, std::nullopt, 1);
  EXPECT_EQ(s.presentationBacklogFrames, 6);
  EXPECT_EQ(s.decodeBacklogFrames, 3);
  EXPECT_EQ(s.jitterP99Ms, 0);
  EXPECT_EQ(s.targetFrameRate, 30);
  EXPECT_EQ(Controller::classifyTrigger(s), Trigger::presentationBacklog);

  auto p = calm();
  p.currentFrameRate = 0;
  p.targetFrameRate = -4;
  p.jitterP99Ms = -1;
  p.decodedFPS = NAN;
  p.pFrameCompletionLatencyP95Ms = NAN;
  p.reassemblyBacklogBytes = -9;
  p.requestedFrameRateCeiling = 0;
  auto n = signal(p);
  EXPECT_EQ(n.currentFrameRate, 1);
  EXPECT_EQ(n.targetFrameRate, 1);
  EXPECT_EQ(n.jitterP99Ms, 0);
  EXPECT_EQ(n.decodedFPS, 0);
  EXPECT_EQ(n.pFrameCompletionLatencyP95Ms, 0.0);
  EXPECT_EQ(n.reassemblyBacklogBytes, 0);
  EXPECT_EQ(n.requestedFrameRateCeiling, 1);
}

}  // namespace
