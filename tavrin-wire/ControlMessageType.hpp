// The kinds of control-channel message, one byte each on the wire, with the
// case name of each kind and the payload cap the receiver enforces.
//
//   if (auto type = controlMessageTypeFromRawValue(0x04)) caseName(*type);   // "ping"
//   payloadLimit(ControlMessageType::hostWallpaper);                          // 96 MiB
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/foundation/JsonFwd.hpp"

namespace tavrin::wire {

using platform::foundation::Json;

/// Payload caps of the control channel, in bytes.
struct TavrinControlMessageLimits {
  /// Every kind without a cap of its own.
  static constexpr std::uint32_t maxPayloadBytes = 8'388'608;
  /// appListProgress.
  static constexpr std::uint32_t maxLargeMetadataPayloadBytes = 33'554'432;
  /// hostHardwareIcon.
  static constexpr std::uint32_t maxInlineAssetPayloadBytes = 4'194'304;
  /// The size bound of a generated host wallpaper; not a frame cap.
  static constexpr std::uint32_t maxGeneratedHostWallpaperBytes = 67'108'864;
  /// hostWallpaper.
  static constexpr std::uint32_t maxHostWallpaperPayloadBytes = 100'663'296;
  /// The largest cap plus the 5 header bytes: the largest valid frame.
  static constexpr std::uint32_t maxFrameBytes = maxHostWallpaperPayloadBytes + 5;
  /// maxFrameBytes plus 1 MiB of slack for a receive buffer.
  static constexpr std::uint32_t maxReceiveBufferBytes = maxFrameBytes + 1'048'576;
};

/// The 89 message kinds, in declaration order; the value is the wire byte.
enum class ControlMessageType : std::uint8_t {
  sessionBootstrapRequest = 0x01,
  sessionBootstrapResponse = 0x02,
  disconnect = 0x03,
  ping = 0x04,
  pong = 0x05,
  windowListRequest = 0x20,
  windowList = 0x21,
  windowUpdate = 0x22,
  startStream = 0x23,
  stopStream = 0x24,
  streamStarted = 0x25,
  streamMetricsUpdate = 0x27,
  streamReady = 0x28,
  inputEvent = 0x30,
  priorityInputEvent = 0x31,
  keyframeRequest = 0x42,
  keyframeRecoveryAck = 0x43,
  hostCaptureRecoveryStatus = 0x44,
  cursorUpdate = 0x50,
  cursorPositionUpdate = 0x51,
  displayResolutionChange = 0x61,
  streamScaleChange = 0x62,
  streamRefreshRateChange = 0x63,
  streamEncoderSettingsChange = 0x64,
  receiverMediaFeedback = 0x65,
  streamEncoderSettingsChangeAck = 0x66,
  sessionStateUpdate = 0x70,
  appListRequest = 0x80,
  appListComplete = 0x81,
  selectApp = 0x82,
  appStreamStarted = 0x83,
  windowAddedToStream = 0x84,
  windowRemovedFromStream = 0x85,
  windowStreamFailed = 0x86,
  appWindowInventory = 0x87,
  appWindowSwapRequest = 0x88,
  appWindowCloseBlockedAlert = 0x89,
  appWindowCloseAlertActionRequest = 0x8A,
  appWindowCloseAlertActionResult = 0x8B,
  appWindowSwapResult = 0x8C,
  appWindowResizeResult = 0x8D,
  appTerminated = 0x8E,
  streamPolicyUpdate = 0x8F,
  menuBarUpdate = 0x90,
  menuActionRequest = 0x91,
  hostHardwareIconRequest = 0x93,
  hostHardwareIcon = 0x94,
  hostSupportLogArchiveRequest = 0x97,
  hostSupportLogArchive = 0x98,
  hostWallpaperRequest = 0x9A,
  hostWallpaper = 0x9B,
  remoteClientStreamOptionsState = 0x9C,
  remoteClientStreamOptionsCommand = 0x9D,
  appListProgress = 0x9E,
  appAtlasMediaUpdate = 0x9F,
  startDesktopStream = 0xA0,
  stopDesktopStream = 0xA1,
  desktopStreamStarted = 0xA2,
  desktopStreamStopped = 0xA3,
  desktopStreamFailed = 0xA6,
  desktopCursorPresentationChange = 0xA7,
  qualityTestRequest = 0xA4,
  qualityTestResult = 0xA5,
  qualityTestStageComplete = 0xA8,
  qualityTestCancel = 0xA9,
  audioStreamStarted = 0xB0,
  audioStreamStopped = 0xB1,
  hostSoftwareUpdateStatusRequest = 0xB2,
  hostSoftwareUpdateStatus = 0xB3,
  hostSoftwareUpdateInstallRequest = 0xB4,
  hostSoftwareUpdateInstallResult = 0xB5,
  transportRefreshRequest = 0xB6,
  sharedClipboardStatus = 0xB7,
  sharedClipboardUpdate = 0xB8,
  hostApplicationRestartRequest = 0xB9,
  hostApplicationRestartResult = 0xBA,
  wakeProxyRequest = 0xBB,
  wakeProxyResult = 0xBC,
  hostPowerStatus = 0xBD,
  streamPauseAll = 0xC0,
  streamResumeAll = 0xC1,
  cancelStreamSetup = 0xC2,
  startCustomStream = 0xD0,
  stopCustomStream = 0xD1,
  customStreamStarted = 0xD2,
  customStreamStopped = 0xD3,
  customStreamFailed = 0xD4,
  featureEnvelope = 0xE0,
  error = 0xFF,
};

/// The wire byte of a kind.
[[nodiscard]] constexpr std::uint8_t rawValue(ControlMessageType type) noexcept {
  return static_cast<std::uint8_t>(type);
}
/// The kind of a wire byte, or no value for a byte that names no kind.
[[nodiscard]] std::optional<ControlMessageType> controlMessageTypeFromRawValue(std::uint8_t byte) noexcept;
/// Whether a byte names a kind.
[[nodiscard]] bool isControlMessageTypeByte(std::uint8_t byte) noexcept;
/// The case name as the catalogue writes it ("hostWallpaper").
[[nodiscard]] std::string_view caseName(ControlMessageType type) noexcept;
/// The largest payload the receiver accepts for the kind.
[[nodiscard]] std::uint32_t payloadLimit(ControlMessageType type) noexcept;
/// Every kind, in declaration order.
[[nodiscard]] std::span<const ControlMessageType> allControlMessageTypes() noexcept;

/// The raw byte as a JSON number.
[[nodiscard]] Json toJson(ControlMessageType type);
/// Reads a JSON number that is a kind's byte; throws JsonDecodingError otherwise.
[[nodiscard]] ControlMessageType controlMessageTypeFromJson(const Json& json, std::string_view what = "type");

}  // namespace tavrin::wire

template <>
struct std::hash<tavrin::wire::ControlMessageType> {
  std::size_t operator()(tavrin::wire::ControlMessageType type) const noexcept { return tavrin::wire::rawValue(type); }
};
