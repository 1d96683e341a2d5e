// The bodies against the independent Python encoder and checker: its valid
// bodies decode and write back as it expects, its bad bodies all fail, and
// what the C++ code writes passes its key, type and width checks.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/foundation/Json.hpp"
#include "tavrin-wire/testing/WireBodyRegistry.hpp"
#include "tavrin-wire/tests/PythonScript.hpp"

namespace tavrin::wire {
namespace {

namespace pf = platform::foundation;
using testing::findWireBodyRecord;

/// Key order and integral floats do not matter for comparing bodies.
nlohmann::json canonical(const Json& value) { return nlohmann::json::parse(pf::encodeJson(value)); }

Json parseCase(const nlohmann::json& value) { return pf::parseJson(value.dump()); }

TEST(WireBodyCheckerTest, IndependentValidBodiesDecodeAndWriteBackAsExpected) {
  const auto cases = nlohmann::json::parse(testing::runPythonScript("body_checker.py", "good"));
  ASSERT_GT(cases.size(), 80u);
  for (const auto& item : cases) {
    const auto name = item.at("record").get<std::string>();
    SCOPED_TRACE(name + " " + item.at("body").dump());
    const auto* record = findWireBodyRecord(name);
    ASSERT_NE(record, nullptr);
    try {
      EXPECT_EQ(canonical(record->roundTrip(parseCase(item.at("body")))), item.at("expect"));
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();
    }
  }
}

TEST(WireBodyCheckerTest, IndependentBadBodiesAllFail) {
  // Read as peer text is read: integer text beyond 64 bits must stay refused.
  const auto cases = pf::parseJson(testing::runPythonScript("body_checker.py", "bad"));
  ASSERT_GT(cases.size(), 1000u);
  std::size_t refused = 0;
  for (const auto& item : cases) {
    const auto name = item.at("record").get<std::string>();
    SCOPED_TRACE(name + ": " + item.at("why").get<std::string>());
    const auto* record = findWireBodyRecord(name);
    ASSERT_NE(record, nullptr);
    try {
      const auto written = record->roundTrip(item.at("body"));
      ADD_FAILURE() << "decoded as " << pf::encodeJson(written);
    } catch (const pf::JsonDecodingError&) {
      ++refused;
    }
  }
  EXPECT_EQ(refused, cases.size());
}

TEST(WireBodyCheckerTest, WrittenBodiesPassTheIndependentChecker) {
  nlohmann::json samples = nlohmann::json::array();
  auto add = [&](const std::string& name, const std::string& variant, const Json& body) {
    samples.push_back({{"record", name}, {"variant", variant}, {"body", canonical(body)}});
  };
  const auto cases = nlohmann::json::parse(testing::runPythonScript("body_checker.py", "good"));
  for (const auto& item : cases) {
    const auto name = item.at("record").get<std::string>();
    add(name, item.at("variant").get<std::string>(), findWireBodyRecord(name)->roundTrip(parseCase(item.at("body"))));
  }
  // Values built here rather than read.
  for (const auto& caps : {TavrinRuntimeCapabilities::currentCombined(), TavrinRuntimeCapabilities::currentMosaicOnly(),
                           TavrinRuntimeCapabilities::client({}, false), TavrinRuntimeCapabilities()})
    add("TavrinRuntimeCapabilities", "", caps.toJson());
  add("StartCustomStreamMessage", "minimal",
      StartCustomStreamMessage(UUID::random(), "camera", {}, 0, -5, 500).toJson());
  add("ClientBackgroundLeaseMessage", "full", ClientBackgroundLeaseMessage(30.5).toJson());
  add("TavrinDesktopCursorPresentation", "full", TavrinDesktopCursorPresentation::simulatedCursor().toJson());
  add("RemoteClientStreamOptionsCommandMessage", "minimal", RemoteClientStreamOptionsCommandMessage{}.toJson());
  add("ErrorMessage", "minimal",
      ErrorMessage{errorCode(TavrinRuntimeConditionError::sessionLocked()), "Locked", std::nullopt}.toJson());
  add("ControlMessage", "full", ControlMessage(ControlMessageType::error, pf::Bytes{0xFF, 0x00, 0x7F}).toJson());
  TavrinSessionBootstrapResponse response;
  response.hostID = UUID::random();
  response.datagramRegistrationToken = pf::Bytes(32, 0xA5);
  response.hostCapabilities = TavrinRuntimeCapabilities::currentCombined();
  add("TavrinSessionBootstrapResponse", "", response.toJson());

  // Streaming bodies built by their initialisers and operations.
  add("AppListRequestMessage", "", AppListRequestMessage(true, false, {" A.B ", "a.b", ""}).toJson());
  add("AppListCompleteMessage", "", AppListCompleteMessage(UUID::random(), -3).toJson());
  add("TavrinMenuItem", "minimal", TavrinMenuItem::separator({1, 2}).toJson());
  add("SelectAppMessage", "minimal", SelectAppMessage({.bundleIdentifier = "b", .targetFrameRate = 60}).toJson());
  add("StreamPolicyUpdateMessage", "",
      StreamPolicyUpdateMessage(1, {TavrinStreamPolicy(9, TavrinStreamRuntimeTier::activeLive, 500, 1'000'000),
                                    TavrinStreamPolicy(2, TavrinStreamRuntimeTier::passiveSnapshot, -1, std::nullopt)})
          .toJson());
  StartDesktopStreamMessage desktop{.displayWidth = 1920, .displayHeight = 1080, .targetFrameRate = 60};
  desktop.bitrateAdaptationCeiling = 5;
  TavrinDesktopMediaPlanResolver::resolveHostPlan(tavrin::media::TavrinVideoCodec::pyrowave,
                                                  TavrinMediaPacketFamily::mosaicMediaUnit(),
                                                  tavrin::media::TavrinMediaPathProfile::wired,
                                                  [](auto) { return true; })
      .plan.apply(desktop);
  add("StartDesktopStreamMessage", "", desktop.toJson());
  DesktopStreamStartedMessage started{.streamID = 1, .desktopSessionID = UUID::random(), .width = 10, .height = 10,
                                      .frameRate = 60, .codec = tavrin::media::TavrinVideoCodec::h264,
                                      .displayCount = 1};
  started.setDesktopVisibleBounds(tavrin::Rect{{5, 5}, {-2, 3}}, tavrin::Size{10, 10});
  add("DesktopStreamStartedMessage", "", started.toJson());
  if (auto contract = started.streamReadyDesktopGeometryContract()) add("StreamReadyDesktopGeometryContract", "", contract->toJson());

  const std::string path = ::testing::TempDir() + "wire-bodies-" + std::to_string(::getpid()) + ".json";
  std::ofstream(path) << samples.dump();
  const auto run = testing::runPython("body_checker.py", "check '" + path + "' 2>&1");
  std::remove(path.c_str());
  EXPECT_EQ(run.exitStatus, 0) << run.output;
}

TEST(WireBodyCheckerTest, EveryBodyKindHasItsRecord) {
  using T = ControlMessageType;
  for (auto kind : {T::sessionBootstrapRequest, T::sessionBootstrapResponse, T::disconnect, T::error,
                    T::hostCaptureRecoveryStatus, T::hostPowerStatus, T::featureEnvelope, T::cursorUpdate,
                    T::cursorPositionUpdate, T::startCustomStream, T::stopCustomStream, T::customStreamStarted,
                    T::customStreamStopped, T::customStreamFailed, T::hostHardwareIconRequest, T::hostHardwareIcon,
                    T::hostWallpaperRequest, T::hostWallpaper, T::hostApplicationRestartResult,
                    T::remoteClientStreamOptionsState, T::remoteClientStreamOptionsCommand, T::transportRefreshRequest,
                    T::startStream, T::windowList, T::windowUpdate, T::streamStarted, T::streamReady, T::stopStream,
                    T::sessionStateUpdate, T::sharedClipboardStatus, T::sharedClipboardUpdate,
                    T::hostSoftwareUpdateStatusRequest, T::hostSoftwareUpdateStatus, T::hostSoftwareUpdateInstallResult,
                    T::hostSupportLogArchiveRequest, T::hostSupportLogArchive, T::wakeProxyRequest, T::wakeProxyResult,
                    T::startDesktopStream, T::desktopStreamStarted, T::desktopCursorPresentationChange,
                    T::stopDesktopStream, T::cancelStreamSetup, T::desktopStreamStopped, T::desktopStreamFailed,
                    T::displayResolutionChange, T::streamScaleChange, T::streamRefreshRateChange,
                    T::streamEncoderSettingsChange, T::menuBarUpdate, T::menuActionRequest, T::appListRequest,
                    T::appListProgress, T::appListComplete, T::selectApp, T::appStreamStarted,
                    T::appAtlasMediaUpdate, T::streamPolicyUpdate, T::appWindowCloseBlockedAlert,
                    T::appWindowCloseAlertActionRequest, T::appWindowCloseAlertActionResult, T::appWindowInventory,
                    T::appWindowResizeResult, T::appWindowSwapRequest, T::appWindowSwapResult,
                    T::windowAddedToStream, T::windowRemovedFromStream, T::windowStreamFailed, T::appTerminated}) {
    SCOPED_TRACE(std::string(caseName(kind)));
    EXPECT_NE(testing::wireBodyRecordForKind(kind), nullptr);
  }
}

}  // namespace
}  // namespace tavrin::wire
