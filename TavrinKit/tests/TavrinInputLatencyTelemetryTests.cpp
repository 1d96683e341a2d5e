#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TavrinKit/TavrinInputLatencyTelemetry.hpp"
#include "platform/foundation/DefaultsSuite.hpp"
#include "platform/foundation/NumberFormatting.hpp"
#include "test-support/TestSupport.hpp"
#include "tavrin-wire/ControlMessage.hpp"
#include "tavrin-wire/InputEventMessage.hpp"
#include "tavrin-wire/TavrinPriorityInputEnvelope.hpp"

namespace tavrin::kit {
namespace {

using input::TavrinContinuousInputBatch;
using input::TavrinInputEvent;
using Class = TavrinInputLatencyEventClass;
using Route = TavrinInputLatencyClientRoute;
using Telemetry = TavrinInputLatencyTelemetry;
using Side = Telemetry::Side;

TavrinInputEvent mouseMoved(double timestamp) {
  input::TavrinMouseEvent mouse;
  mouse.timestamp = timestamp;
  return TavrinInputEvent::mouseMoved(mouse);
}

TavrinInputEvent keyDown(double timestamp) {
  input::TavrinKeyEvent key;
  key.keyCode = 0;
  key.timestamp = timestamp;
  return TavrinInputEvent::keyDown(key);
}

platform::foundation::Bytes payloadOf(const TavrinInputEvent& event) {
  return wire::InputEventMessage{3, event}.serializePayload();
}

wire::ControlMessage inputMessage(const TavrinInputEvent& event,
                                  wire::ControlMessageType type = wire::ControlMessageType::inputEvent) {
  return wire::ControlMessage(type, payloadOf(event));
}

TavrinContinuousInputBatch batch(TavrinContinuousInputBatch::Kind kind, std::vector<double> times) {
  TavrinContinuousInputBatch::Fields fields;
  fields.streamID = 3;
  fields.kind = kind;
  for (double t : times) {
    TavrinContinuousInputBatch::Sample sample;
    sample.timestamp = t;
    if (kind != TavrinContinuousInputBatch::Kind::scroll) sample.location = Point{1, 2};
    fields.samples.push_back(sample);
  }
  return TavrinContinuousInputBatch(std::move(fields));
}

wire::TavrinPriorityInputEnvelope envelope(wire::TavrinPriorityInputEnvelopeKind kind, platform::foundation::Bytes payload) {
  wire::TavrinPriorityInputEnvelope e;
  e.kind = kind;
  e.streamID = 3;
  e.inputPayload = std::move(payload);
  return e;
}

class TavrinInputLatencyTelemetryTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::foundation::setCurrentLocaleIdentifier("en_US_POSIX"); }
  void TearDown() override { platform::foundation::setCurrentLocaleIdentifier(std::nullopt); }

  std::vector<std::string> lines(Side side) const {
    std::vector<std::string> out;
    for (const auto& [s, text] : written) {
      if (s == side) out.push_back(text);
    }
    return out;
  }

  bool enabled = true;
  std::vector<std::pair<Side, std::string>> written;
  Telemetry telemetry{{.isEnabled = [this] { return enabled; },
                       .writeSummary = [this](Side side, const std::function<std::string()>& message) {
                         written.emplace_back(side, message());
                       }}};
};

TEST_F(TavrinInputLatencyTelemetryTest, WithTheSwitchOffNothingIsRecordedOrWritten) {
  enabled = false;
  for (int i = 0; i < 50; ++i) {
    const double now = 100 + i;
    telemetry.recordClientCapture(mouseMoved(now), 1, now);
    telemetry.recordClientSend(mouseMoved(now), 1, now);
    telemetry.recordClientRoute(mouseMoved(now), 1, Route::reliable, "ready", 3, now);
    telemetry.recordClientFallback(envelope(wire::TavrinPriorityInputEnvelopeKind::input, payloadOf(keyDown(now))), now);
    telemetry.recordHostReceive(inputMessage(mouseMoved(now)), now);
    telemetry.recordHostCursorWarp(Class::pointer, 1, now);
  }
  for (const auto c : platform::foundation::allCases<Class>()) EXPECT_FALSE(telemetry.stats(c)) << platform::foundation::rawValue(c);
  EXPECT_TRUE(written.empty());
  EXPECT_EQ(telemetry.lastClientLogTime(), 0);
}

// The standard switch keeps its values for the process, so each case runs
// in a child of its own.
TEST(TavrinInputLatencyStandardSwitch, FollowsTheStandardSuiteAsItChanges) {
  testsupport::TemporaryDirectory root;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::foundation::DefaultsSuite::setRootDirectory(root.path());
    auto suite = platform::foundation::DefaultsSuite::standard();
    int failures = 0;
    auto recordsWith = [&](std::optional<bool> value) {
      if (value) {
        suite.setBool("TavrinLatencyDiagnostics", *value);
      } else {
        suite.remove("TavrinLatencyDiagnostics");
      }
      Telemetry telemetry{{.writeSummary = [](Side, const std::function<std::string()>&) {}}};
      telemetry.recordClientCapture(mouseMoved(10), 1, 10);
      telemetry.recordClientSend(mouseMoved(10), 1, 10.004);
      return telemetry.stats(Class::pointer).has_value();
    };
    if (recordsWith(std::nullopt)) failures |= 1;
    if (!recordsWith(true)) failures |= 2;
    if (recordsWith(false)) failures |= 4;
    ::_exit(failures);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "bit 1: on without a value, bit 2: off when set true, bit 4: on when set false";
}

TEST_F(TavrinInputLatencyTelemetryTest, ClientSummariesComeAtMostEveryTwoSecondsAndShowWhatArrivedSince) {
  // The first capture leaves only its time: no data, so no summary.
  telemetry.recordClientCapture(mouseMoved(100.0), 1, 100.0);
  ASSERT_TRUE(telemetry.stats(Class::pointer));
  EXPECT_TRUE(written.empty());
  EXPECT_EQ(telemetry.lastClientLogTime(), 0);
  telemetry.recordClientCapture(mouseMoved(100.5), 1, 100.5);
  EXPECT_EQ(lines(Side::client),
            std::vector<std::string>{"Input latency diagnostics client pointer:captureGapP99=500.0ms sendGapP99=0.0ms "
                                     "sendGapMax=0.0ms captureToSendP99=0.0ms captureToSendMax=0.0ms routes=-- "
                                     "priorityState=-- priorityAckAgeP99=0.0ms priorityAckAgeMax=0.0ms fallbacks=0"});
  EXPECT_EQ(telemetry.lastClientLogTime(), 100.5);

  // Everything below lies within 2 seconds of that summary.
  const auto event = mouseMoved(100.5);
  telemetry.recordClientFallback(keyDown(101), 1, 101.0);
  telemetry.recordClientSend(event, 1, 101.0);
  telemetry.recordClientSend(mouseMoved(101.2), 1, 101.25);
  telemetry.recordClientRoute(event, 1, Route::priorityRealtimeLatest, "ready", 12.5, 101.3);
  telemetry.recordClientRoute(event, 1, Route::reliable, std::nullopt, -1.0, 101.3);
  telemetry.recordClientFallback(event, 1, 101.3);
  telemetry.recordClientFallback(event, std::nullopt, 101.3);
  telemetry.recordClientSource(Class::pointer, 1, "trackpad", 101.0, 101.0);
  telemetry.recordClientSource(Class::pointer, 1, "trackpad", 101.004, 101.004);
  telemetry.recordClientSourceForward(event, 1, "trackpad", 101.0, 101.003);
  telemetry.recordClientSourceSuppression(Class::pointer, 1, "mouse", "duplicate", 101.0, 101.001);
  telemetry.recordClientContinuousBatchFlush(batch(TavrinContinuousInputBatch::Kind::mouseMoved, {101.0, 101.008}),
                                             "timer", 101.009, 101.010);
  const auto sent = envelope(wire::TavrinPriorityInputEnvelopeKind::input, payloadOf(event));
  telemetry.recordClientPrioritySendCompletion(sent, 7.5, std::make_exception_ptr(std::runtime_error("lost")), 101.5);
  telemetry.recordClientPrioritySendCompletion(sent, 3.0, nullptr, 102.4999);
  EXPECT_EQ(written.size(), 1u);

  telemetry.recordClientCapture(mouseMoved(102.5), 1, 102.5);
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[1].second,
            "Input latency diagnostics client "
            "pointer:captureGapP99=2000.0ms sendGapP99=250.0ms sendGapMax=250.0ms captureToSendP99=500.0ms "
            "captureToSendMax=500.0ms routes=reliable=1,priorityRealtimeLatest=1 priorityState=ready "
            "priorityAckAgeP99=12.5ms priorityAckAgeMax=12.5ms fallbacks=2 sourceGapP99=4.0ms "
            "sourceToForwardP99=3.0ms sourceToSuppressP99=1.0ms sources=trackpad=2,trackpad.forwarded=1 "
            "suppressions=mouse.duplicate=1 batchFlushes=timer=1 batchSamplesP99=2 batchOldestAgeP99=10.0ms "
            "batchNewestAgeP99=2.0ms batchTimerDelayP99=1.0ms priorityContentProcessedP99=7.5ms "
            "priorityContentProcessedMax=7.5ms priorityContentProcessedErrors=1 | "
            "keyboard:captureGapP99=0.0ms sendGapP99=0.0ms sendGapMax=0.0ms captureToSendP99=0.0ms "
            "captureToSendMax=0.0ms routes=-- priorityState=-- priorityAckAgeP99=0.0ms priorityAckAgeMax=0.0ms "
            "fallbacks=1");
  EXPECT_EQ(telemetry.lastClientLogTime(), 102.5);

  // Reset: only the last-seen times and the route state survive.
  auto stats = *telemetry.stats(Class::pointer);
  EXPECT_FALSE(stats.hasClientData());
  EXPECT_EQ(stats.lastPriorityRouteState, "ready");
  EXPECT_EQ(stats.lastClientSendTimestamp, 101.25);
  EXPECT_EQ(stats.lastClientSourceTimestampByName.at("trackpad"), 101.004);
  telemetry.recordClientSend(mouseMoved(104.5), 1, 104.5);
  ASSERT_EQ(written.size(), 3u);
  EXPECT_NE(written[2].second.find("sendGapP99=3250.0ms"), std::string::npos) << written[2].second;
  EXPECT_NE(written[2].second.find("priorityState=ready"), std::string::npos);
  EXPECT_EQ(written[2].second.find("keyboard"), std::string::npos);
}

TEST_F(TavrinInputLatencyTelemetryTest, HostSummariesShowTheLargestDepthSinceTheLastOne) {
  const auto event = mouseMoved(200.0);
  const auto message = inputMessage(event);
  telemetry.recordHostReceive(wire::ControlMessage(wire::ControlMessageType::inputEvent, {0x01, 0x02}), 200.0);
  EXPECT_FALSE(telemetry.stats(Class::pointer));
  telemetry.recordHostReceive(message, 200.0);
  telemetry.recordHostSchedulerDepth(message, -3, 200.0);
  telemetry.recordHostSchedulerDepth(message, 0, 200.0);
  EXPECT_TRUE(written.empty());
  EXPECT_EQ(telemetry.lastHostLogTime(), 0);
  // Any message type with an input event payload counts.
  telemetry.recordHostReceive(inputMessage(event, wire::ControlMessageType::ping), 200.25);
  ASSERT_EQ(lines(Side::host).size(), 1u);
  EXPECT_EQ(lines(Side::host)[0],
            "Input latency diagnostics host pointer:receiveGapP99=250.0ms schedulerDepth=0 schedulerDwellP99=0.0ms "
            "dispatchAgeP99=0.0ms dispatchAgeMax=0.0ms accessDwellP99=0.0ms accessDwellMax=0.0ms warpP99=0.0ms "
            "warpMax=0.0ms injectP99=0.0ms injectMax=0.0ms injectAgeP99=0.0ms injectAgeMax=0.0ms");

  telemetry.recordHostSchedulerDepth(message, 5, 200.5);
  telemetry.recordHostPost(message, 200.5, 3, 200.75);
  telemetry.recordHostAccessibilityDwell(event, 200.5, 200.625);
  // A client clock ahead of the host's gives an age of zero; a negative
  // duration is dropped while its age still counts.
  telemetry.recordHostInjection(Class::pointer, 201.0, 0.5, 200.75);
  telemetry.recordHostInjection(Class::pointer, 200.0, -2.0, 200.75);
  telemetry.recordHostContinuousBatchReceive(batch(TavrinContinuousInputBatch::Kind::scroll, {}), 200.8);
  telemetry.recordHostCursorWarp(Class::pointer, 1.5, 202.25);
  ASSERT_EQ(lines(Side::host).size(), 2u);
  EXPECT_EQ(lines(Side::host)[1],
            "Input latency diagnostics host pointer:receiveGapP99=0.0ms schedulerDepth=5 schedulerDwellP99=250.0ms "
            "dispatchAgeP99=750.0ms dispatchAgeMax=750.0ms accessDwellP99=125.0ms accessDwellMax=125.0ms "
            "warpP99=1.5ms warpMax=1.5ms injectP99=0.5ms injectMax=0.5ms injectAgeP99=750.0ms injectAgeMax=750.0ms | "
            "scroll:receiveGapP99=0.0ms schedulerDepth=0 schedulerDwellP99=0.0ms dispatchAgeP99=0.0ms "
            "dispatchAgeMax=0.0ms accessDwellP99=0.0ms accessDwellMax=0.0ms warpP99=0.0ms warpMax=0.0ms "
            "injectP99=0.0ms injectMax=0.0ms injectAgeP99=0.0ms injectAgeMax=0.0ms hostBatchSamplesP99=0 "
            "hostBatchOldestAgeP99=0.0ms hostBatchNewestAgeP99=0.0ms");

  telemetry.recordHostSchedulerDepth(message, 2, 203.0);
  telemetry.recordHostContinuousBatchReceive(batch(TavrinContinuousInputBatch::Kind::mouseDragged, {204.0, 204.2}),
                                             204.25);
  ASSERT_EQ(lines(Side::host).size(), 3u);
  EXPECT_NE(lines(Side::host)[2].find("pointer:receiveGapP99=0.0ms schedulerDepth=2 "), std::string::npos);
  EXPECT_TRUE(lines(Side::host)[2].ends_with(
      "hostBatchSamplesP99=2 hostBatchOldestAgeP99=250.0ms hostBatchNewestAgeP99=50.0ms"))
      << lines(Side::host)[2];
  // The two sides keep their own timers.
  EXPECT_TRUE(lines(Side::client).empty());
  EXPECT_EQ(telemetry.lastClientLogTime(), 0);
}

TEST_F(TavrinInputLatencyTelemetryTest, EnvelopesAreClassedByTheirBatchElseByTheirInputEventMessage) {
  using Kind = wire::TavrinPriorityInputEnvelopeKind;
  const auto dragged = batch(TavrinContinuousInputBatch::Kind::mouseDragged, {1.0, 1.1, 1.2});
  const auto batchEnvelope = envelope(Kind::continuousInput, dragged.serialize());
  const auto keyInBatchEnvelope = envelope(Kind::continuousInput, payloadOf(keyDown(1)));
  const auto batchInInputEnvelope = envelope(Kind::input, dragged.serialize());
  const auto garbage = envelope(Kind::input, {0xFF, 0x00});
  EXPECT_EQ(Telemetry::eventClass(batchEnvelope), Class::pointer);
  EXPECT_EQ(Telemetry::eventClass(keyInBatchEnvelope), Class::keyboard);
  EXPECT_EQ(Telemetry::eventClass(batchInInputEnvelope), std::nullopt);
  EXPECT_EQ(Telemetry::eventClass(garbage), std::nullopt);

  telemetry.recordClientPrioritySendCompletion(garbage, 1.0, nullptr, 10.0);
  telemetry.recordClientFallback(garbage, 10.0);
  EXPECT_FALSE(telemetry.stats(Class::pointer));
  EXPECT_TRUE(written.empty());
  telemetry.recordClientFallback(batchEnvelope, 10.0);
  telemetry.recordClientFallback(keyInBatchEnvelope, 10.5);
  EXPECT_EQ(telemetry.stats(Class::keyboard)->clientFallbackCount, 1u);
  // The first fallback wrote a summary and reset; the batch's other two events followed it.
  EXPECT_EQ(telemetry.stats(Class::pointer)->clientFallbackCount, 2u);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_NE(written[0].second.find("fallbacks=1"), std::string::npos);
}

TEST_F(TavrinInputLatencyTelemetryTest, NumbersFollowTheUsersLocale) {
  platform::foundation::setCurrentLocaleIdentifier("de_DE");
  Telemetry::ClassStats stats;
  stats.hostCursorWarpMs.append(1.5);
  EXPECT_NE(Telemetry::hostPart(Class::pointer, stats).find("warpP99=1,5ms warpMax=1,5ms"), std::string::npos);
}

TEST(TavrinInputLatencyWindow, KeepsTheLast256AcceptedValuesAndTakesTheIndexedPercentile) {
  Telemetry::SampleWindow window;
  EXPECT_EQ(window.percentile(0.99), 0);
  EXPECT_EQ(window.maximum(), 0);
  window.append(7);
  EXPECT_EQ(window.percentile(0.99), 7);
  EXPECT_EQ(window.maximum(), 7);
  for (const double refused : {-0.001, -1.0, std::nan(""), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity()}) {
    window.append(refused);
  }
  window.append(-0.0);
  EXPECT_EQ(window.values(), (std::vector<double>{7, 0}));

  for (int n = 2; n <= 100; ++n) {
    Telemetry::SampleWindow w;
    for (int i = n; i >= 1; --i) w.append(i);
    ASSERT_EQ(w.percentile(0.99), n) << n;
  }

  Telemetry::SampleWindow full;
  for (int i = 0; i <= 256; ++i) full.append(i);  // 257 values: the 0 falls out
  ASSERT_EQ(full.size(), 256u);
  EXPECT_EQ(full.values().front(), 1);
  EXPECT_EQ(full.values().back(), 256);
  EXPECT_EQ(full.percentile(0.99), 254);  // index 253 of 1...256
  EXPECT_EQ(full.percentile(2.0), 256);
  EXPECT_EQ(full.percentile(-1.0), 1);
  full.removeAll();
  EXPECT_TRUE(full.empty());

  EXPECT_EQ(Telemetry::elapsedMilliseconds(1.5, 1.0), 500);
  EXPECT_EQ(Telemetry::elapsedMilliseconds(1.0, 1.5), 0);
  EXPECT_EQ(Telemetry::elapsedMilliseconds(std::nan(""), 1.0), 0);
}

TEST(TavrinInputLatencyClasses, EveryInputCaseAndBatchKindHasItsClass) {
  using Case = TavrinInputEvent::Case;
  EXPECT_EQ(latencyEventClass(keyDown(1)), Class::keyboard);
  EXPECT_EQ(latencyEventClass(TavrinInputEvent::flagsChanged({})), Class::keyboard);
  EXPECT_EQ(latencyEventClass(TavrinInputEvent::windowFocus()), Class::focus);
  for (const auto c : {Case::mouseDown, Case::rightMouseDragged, Case::otherMouseUp}) {
    EXPECT_EQ(latencyEventClass(*TavrinInputEvent::mouse(c, {})), Class::pointer);
  }
  EXPECT_EQ(latencyEventClass(TavrinInputEvent::scrollWheel({})), Class::scroll);
  EXPECT_EQ(latencyEventClass(TavrinInputEvent::swipe({})), Class::scroll);
  EXPECT_EQ(latencyEventClass(TavrinInputEvent::pointerSampleBatch({})), Class::touch);
  EXPECT_EQ(latencyEventClass(TavrinInputEvent::pixelResize({})), Class::resize);
  EXPECT_EQ(latencyEventClass(TavrinInputEvent::hostSystemAction({})), Class::other);
  using Kind = TavrinContinuousInputBatch::Kind;
  EXPECT_EQ(latencyEventClass(Kind::otherMouseDragged), Class::pointer);
  EXPECT_EQ(latencyEventClass(Kind::pointerSampleBatch), Class::touch);
  EXPECT_EQ(latencyEventClass(Kind::magnify), Class::scroll);

  EXPECT_EQ(platform::foundation::fromRawValue<Route>("priorityContinuousBatch"), Route::priorityContinuousBatch);
  EXPECT_EQ(platform::foundation::fromRawValue<Route>("PriorityFallback"), std::nullopt);
  EXPECT_EQ(platform::foundation::allCases<Class>().size(), 7u);
}

}  // namespace
}  // namespace tavrin::kit
