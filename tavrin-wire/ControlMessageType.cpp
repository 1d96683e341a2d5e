#include "tavrin-wire/ControlMessageType.hpp"

#include <array>
#include <string>

#include "platform/foundation/Json.hpp"

namespace tavrin::wire {

namespace {

struct KindEntry {
  ControlMessageType type;
  std::string_view name;
  std::uint32_t cap;
};

constexpr KindEntry kKinds[] = {
    {ControlMessageType::sessionBootstrapRequest, "sessionBootstrapRequest", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::sessionBootstrapResponse, "sessionBootstrapResponse", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::disconnect, "disconnect", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::ping, "ping", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::pong, "pong", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::windowListRequest, "windowListRequest", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::windowList, "windowList", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::windowUpdate, "windowUpdate", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::startStream, "startStream", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::stopStream, "stopStream", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::streamStarted, "streamStarted", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::streamMetricsUpdate, "streamMetricsUpdate", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::streamReady, "streamReady", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::inputEvent, "inputEvent", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::priorityInputEvent, "priorityInputEvent", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::keyframeRequest, "keyframeRequest", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::keyframeRecoveryAck, "keyframeRecoveryAck", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::hostCaptureRecoveryStatus, "hostCaptureRecoveryStatus", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::cursorUpdate, "cursorUpdate", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::cursorPositionUpdate, "cursorPositionUpdate", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::displayResolutionChange, "displayResolutionChange", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::streamScaleChange, "streamScaleChange", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::streamRefreshRateChange, "streamRefreshRateChange", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::streamEncoderSettingsChange, "streamEncoderSettingsChange", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::receiverMediaFeedback, "receiverMediaFeedback", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::streamEncoderSettingsChangeAck, "streamEncoderSettingsChangeAck", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::sessionStateUpdate, "sessionStateUpdate", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::appListRequest, "appListRequest", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::appListComplete, "appListComplete", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::selectApp, "selectApp", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::appStreamStarted, "appStreamStarted", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::windowAddedToStream, "windowAddedToStream", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::windowRemovedFromStream, "windowRemovedFromStream", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::windowStreamFailed, "windowStreamFailed", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::appWindowInventory, "appWindowInventory", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::appWindowSwapRequest, "appWindowSwapRequest", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::appWindowCloseBlockedAlert, "appWindowCloseBlockedAlert", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::appWindowCloseAlertActionRequest, "appWindowCloseAlertActionRequest", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::appWindowCloseAlertActionResult, "appWindowCloseAlertActionResult", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::appWindowSwapResult, "appWindowSwapResult", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::appWindowResizeResult, "appWindowResizeResult", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::appTerminated, "appTerminated", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::streamPolicyUpdate, "streamPolicyUpdate", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::menuBarUpdate, "menuBarUpdate", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::menuActionRequest, "menuActionRequest", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::hostHardwareIconRequest, "hostHardwareIconRequest", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::hostHardwareIcon, "hostHardwareIcon", TavrinControlMessageLimits::maxInlineAssetPayloadBytes},
    {ControlMessageType::hostSupportLogArchiveRequest, "hostSupportLogArchiveRequest", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::hostSupportLogArchive, "hostSupportLogArchive", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::hostWallpaperRequest, "hostWallpaperRequest", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::hostWallpaper, "hostWallpaper", TavrinControlMessageLimits::maxHostWallpaperPayloadBytes},
    {ControlMessageType::remoteClientStreamOptionsState, "remoteClientStreamOptionsState", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::remoteClientStreamOptionsCommand, "remoteClientStreamOptionsCommand", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::appListProgress, "appListProgress", TavrinControlMessageLimits::maxLargeMetadataPayloadBytes},
    {ControlMessageType::appAtlasMediaUpdate, "appAtlasMediaUpdate", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::startDesktopStream, "startDesktopStream", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::stopDesktopStream, "stopDesktopStream", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::desktopStreamStarted, "desktopStreamStarted", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::desktopStreamStopped, "desktopStreamStopped", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::desktopStreamFailed, "desktopStreamFailed", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::desktopCursorPresentationChange, "desktopCursorPresentationChange", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::qualityTestRequest, "qualityTestRequest", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::qualityTestResult, "qualityTestResult", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::qualityTestStageComplete, "qualityTestStageComplete", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::qualityTestCancel, "qualityTestCancel", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::audioStreamStarted, "audioStreamStarted", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::audioStreamStopped, "audioStreamStopped", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::hostSoftwareUpdateStatusRequest, "hostSoftwareUpdateStatusRequest", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::hostSoftwareUpdateStatus, "hostSoftwareUpdateStatus", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::hostSoftwareUpdateInstallRequest, "hostSoftwareUpdateInstallRequest", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::hostSoftwareUpdateInstallResult, "hostSoftwareUpdateInstallResult", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::transportRefreshRequest, "transportRefreshRequest", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::sharedClipboardStatus, "sharedClipboardStatus", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::sharedClipboardUpdate, "sharedClipboardUpdate", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::hostApplicationRestartRequest, "hostApplicationRestartRequest", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::hostApplicationRestartResult, "hostApplicationRestartResult", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::wakeProxyRequest, "wakeProxyRequest", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::wakeProxyResult, "wakeProxyResult", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::hostPowerStatus, "hostPowerStatus", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::streamPauseAll, "streamPauseAll", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::streamResumeAll, "streamResumeAll", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::cancelStreamSetup, "cancelStreamSetup", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::startCustomStream, "startCustomStream", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::stopCustomStream, "stopCustomStream", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::customStreamStarted, "customStreamStarted", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::customStreamStopped, "customStreamStopped", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::customStreamFailed, "customStreamFailed", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::featureEnvelope, "featureEnvelope", TavrinControlMessageLimits::maxPayloadBytes},
    {ControlMessageType::error, "error", TavrinControlMessageLimits::maxPayloadBytes},
};

constexpr std::size_t kKindCount = std::size(kKinds);
static_assert(kKindCount == 89);

struct ByteInfo {
  std::uint32_t cap = 0;
  std::uint8_t entry = 0;
  bool known = false;
};

constexpr std::array<ByteInfo, 256> makeByteTable() {
  std::array<ByteInfo, 256> table{};
  for (std::size_t i = 0; i < kKindCount; ++i) {
    auto& info = table[rawValue(kKinds[i].type)];
    info.known = true;
    info.cap = kKinds[i].cap;
    info.entry = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr auto kByteTable = makeByteTable();

constexpr std::array<ControlMessageType, kKindCount> makeOrder() {
  std::array<ControlMessageType, kKindCount> order{};
  for (std::size_t i = 0; i < kKindCount; ++i) order[i] = kKinds[i].type;
  return order;
}

constexpr auto kOrder = makeOrder();

}  // namespace

std::optional<ControlMessageType> controlMessageTypeFromRawValue(std::uint8_t byte) noexcept {
  if (!kByteTable[byte].known) return std::nullopt;
  return static_cast<ControlMessageType>(byte);
}

bool isControlMessageTypeByte(std::uint8_t byte) noexcept { return kByteTable[byte].known; }

std::string_view caseName(ControlMessageType type) noexcept {
  const auto& info = kByteTable[rawValue(type)];
  return info.known ? kKinds[info.entry].name : std::string_view{};
}

std::uint32_t payloadLimit(ControlMessageType type) noexcept {
  const auto& info = kByteTable[rawValue(type)];
  return info.known ? info.cap : TavrinControlMessageLimits::maxPayloadBytes;
}

std::span<const ControlMessageType> allControlMessageTypes() noexcept { return kOrder; }

Json toJson(ControlMessageType type) { return Json(rawValue(type)); }

ControlMessageType controlMessageTypeFromJson(const Json& json, std::string_view what) {
  auto byte = platform::foundation::asInteger<std::uint8_t>(json, what);
  if (auto type = controlMessageTypeFromRawValue(byte)) return *type;
  throw platform::foundation::JsonDecodingError("Unknown control message type " + std::to_string(byte) + " for \"" +
                                                std::string(what) + "\".");
}

}  // namespace tavrin::wire
