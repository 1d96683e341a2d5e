// Every JSON body record of the control channel by name, with the kind that
// carries it, for tests and fuzzers that walk all of them: decode a body,
// write it again, and call the record's derived operations.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/foundation/JsonFwd.hpp"
#include "tavrin-wire/ControlMessage.hpp"
#include "tavrin-wire/CursorMessages.hpp"
#include "tavrin-wire/CustomStreamMessages.hpp"
#include "tavrin-wire/ErrorMessage.hpp"
#include "tavrin-wire/HostAssetMessages.hpp"
#include "tavrin-wire/HostStatusMessages.hpp"
#include "tavrin-wire/RemoteClientStreamOptionsMessages.hpp"
#include "tavrin-wire/SessionLifecycleMessages.hpp"
#include "tavrin-wire/TavrinFeatureEnvelope.hpp"
#include "tavrin-wire/TavrinRuntimeCapabilities.hpp"
#include "tavrin-wire/TavrinSessionBootstrap.hpp"
#include "tavrin-wire/TavrinWireProtocol.hpp"
#include "tavrin-wire/desktop/TavrinDesktopCursorPresentation.hpp"
#include "tavrin-wire/host-services/HostSoftwareUpdateMessages.hpp"
#include "tavrin-wire/host-services/SessionStateUpdateMessage.hpp"
#include "tavrin-wire/host-services/SharedClipboardMessages.hpp"
#include "tavrin-wire/host-services/SupportLogAndWakeProxyMessages.hpp"
#include "tavrin-wire/windows/StartStreamMessage.hpp"
#include "tavrin-wire/windows/WindowStreamLifecycleMessages.hpp"
#include "tavrin-wire/testing/StreamingBodyExercises.hpp"

namespace tavrin::wire::testing {

struct WireBodyRecord {
  std::string name;
  std::optional<ControlMessageType> kind;
  /// Decodes the body (throwing the decoder's error), calls the record's derived operations,
  /// and returns what the decoded record writes.
  std::function<Json(const Json&)> roundTrip;
};

namespace detail {

template <typename T>
void exercise(const T&) {}

inline void exercise(const TavrinRuntimeCapabilities& caps) {
  const auto combined = TavrinRuntimeCapabilities::currentCombined();
  (void)caps.negotiated(combined);
  (void)caps.negotiated(caps);
  (void)caps.supportsFeatureEnvelope(TavrinControlFeature::sharedClipboard());
  (void)caps.withAdditionalControlFeatures({TavrinControlFeature::featureEnvelopeChannel()});
  const std::vector order{TavrinMediaPacketFamily::mosaicMediaUnit(), TavrinMediaPacketFamily::fixedHeaderFullFrame()};
  for (auto topology : {TavrinMediaTopologyKind::singleUnit, TavrinMediaTopologyKind::mosaic}) {
    (void)caps.selectedMediaPacketFamilyForSend(std::nullopt, topology, {}, order);
    (void)caps.selectedMediaPacketFamilyForSend(combined, topology, caps.controlFeatures(), order);
    (void)combined.selectedMediaPacketFamilyForSend(caps, topology, {}, order);
  }
}
inline void exercise(const TavrinSessionBootstrapRequest& r) {
  if (r.clientCapabilities) exercise(*r.clientCapabilities);
  (void)TavrinWireProtocol::isCompatible(TavrinWireProtocol::currentControlVersion,
                                         TavrinWireProtocol::minimumControlVersion, r.protocolVersion,
                                         r.minimumProtocolVersion);
  (void)TavrinWireProtocol::negotiatedVersion(TavrinWireProtocol::currentControlVersion,
                                              TavrinWireProtocol::minimumControlVersion, r.protocolVersion,
                                              r.minimumProtocolVersion);
}
inline void exercise(const TavrinSessionBootstrapResponse& r) {
  if (r.hostCapabilities) exercise(*r.hostCapabilities);
}
inline void exercise(const ErrorMessage& m) { (void)runtimeConditionError(m.code); }
inline void exercise(const TavrinFeatureEnvelope& e) {
  (void)std::hash<TavrinFeatureEnvelope>{}(e);
  (void)(e == e);
}
inline void exercise(const TavrinDesktopCursorPresentation& p) {
  (void)std::hash<TavrinDesktopCursorPresentation>{}(p);
  (void)p.hidesLocalCursor();
  (void)p.lockClientCursorPreference();
  auto copy = p;
  copy.setLockClientCursorPreference(!p.lockClientCursorPreference(TavrinDesktopCursorSource::host),
                                     TavrinDesktopCursorSource::host);
}
inline void exercise(const RemoteClientStreamOptionsCommandMessage& m) {
  if (m.desktopCursorPresentation) exercise(*m.desktopCursorPresentation);
}
inline void exercise(const StartCustomStreamMessage& m) {
  (void)m.resolvedHostBufferDepth();
  (void)m.resolvedHostBufferingPolicy();
}
inline void exercise(const StartStreamMessage& m) {
  (void)m.resolvedHostBufferDepth();
  (void)m.resolvedHostBufferingPolicy();
}
inline void exercise(const TavrinCustomStreamStartedMessage& m) { (void)(m == m); }
inline void exercise(const StreamReadyDesktopGeometryContract& c) {
  (void)std::hash<StreamReadyDesktopGeometryContract>{}(c);
  (void)(c == c);
}
inline void exercise(const StreamReadyMessage& m) {
  if (m.desktopGeometryContract) exercise(*m.desktopGeometryContract);
}
inline void exercise(const SharedClipboardUpdateMessage& m) {
  auto token = m.orderingToken();
  (void)(token < TavrinSharedClipboardOrderingToken{m.logicalVersion + 1, m.changeID});
  (void)(token == token);
}
inline void exercise(const SessionStateUpdateMessage& m) {
  (void)isReady(m.state);
  (void)requiresCredentials(m.state);
  (void)requiresUserIdentifier(m.state);
}
inline void exercise(const WakeProxyRequestMessage& m) { (void)(m == m); }
inline void exercise(const HostSoftwareUpdateInstallResultMessage& m) { exercise(m.status); }

template <typename T>
WireBodyRecord entry(std::string name, std::optional<ControlMessageType> kind) {
  return {std::move(name), kind, [](const Json& json) {
            const T value = T::fromJson(json);
            exercise(value);
            return value.toJson();
          }};
}

}  // namespace detail

/// Every body record, nested ones included.
inline const std::vector<WireBodyRecord>& wireBodyRecords() {
  using T = ControlMessageType;
  using detail::entry;
  static const std::vector<WireBodyRecord> records{
      entry<TavrinSessionBootstrapRequest>("TavrinSessionBootstrapRequest", T::sessionBootstrapRequest),
      entry<TavrinSessionBootstrapResponse>("TavrinSessionBootstrapResponse", T::sessionBootstrapResponse),
      entry<DisconnectMessage>("DisconnectMessage", T::disconnect),
      entry<TransportRefreshRequestMessage>("TransportRefreshRequestMessage", T::transportRefreshRequest),
      entry<ClientBackgroundLeaseMessage>("ClientBackgroundLeaseMessage", std::nullopt),
      entry<ErrorMessage>("ErrorMessage", T::error),
      entry<HostCaptureRecoveryStatusMessage>("HostCaptureRecoveryStatusMessage", T::hostCaptureRecoveryStatus),
      entry<HostPowerStatusMessage>("HostPowerStatusMessage", T::hostPowerStatus),
      entry<TavrinRuntimeCapabilities>("TavrinRuntimeCapabilities", std::nullopt),
      entry<TavrinFeatureEnvelope>("TavrinFeatureEnvelope", T::featureEnvelope),
      entry<CursorUpdateMessage>("CursorUpdateMessage", T::cursorUpdate),
      entry<CursorPositionUpdateMessage>("CursorPositionUpdateMessage", T::cursorPositionUpdate),
      entry<StartCustomStreamMessage>("StartCustomStreamMessage", T::startCustomStream),
      entry<StopCustomStreamMessage>("StopCustomStreamMessage", T::stopCustomStream),
      entry<TavrinCustomStreamStartedMessage>("TavrinCustomStreamStartedMessage", T::customStreamStarted),
      entry<TavrinCustomStreamStoppedMessage>("TavrinCustomStreamStoppedMessage", T::customStreamStopped),
      entry<CustomStreamFailedMessage>("CustomStreamFailedMessage", T::customStreamFailed),
      entry<HostHardwareIconRequestMessage>("HostHardwareIconRequestMessage", T::hostHardwareIconRequest),
      entry<HostHardwareIconMessage>("HostHardwareIconMessage", T::hostHardwareIcon),
      entry<HostWallpaperRequestMessage>("HostWallpaperRequestMessage", T::hostWallpaperRequest),
      entry<HostWallpaperMessage>("HostWallpaperMessage", T::hostWallpaper),
      entry<HostApplicationRestartResultMessage>("HostApplicationRestartResultMessage", T::hostApplicationRestartResult),
      entry<TavrinDesktopCursorPresentation>("TavrinDesktopCursorPresentation", std::nullopt),
      entry<RemoteClientStreamOptionsStateMessage>("RemoteClientStreamOptionsStateMessage",
                                                   T::remoteClientStreamOptionsState),
      entry<RemoteClientStreamOptionsCommandMessage>("RemoteClientStreamOptionsCommandMessage",
                                                     T::remoteClientStreamOptionsCommand),
      entry<StartStreamMessage>("StartStreamMessage", T::startStream),
      entry<WindowListMessage>("WindowListMessage", T::windowList),
      entry<WindowUpdateMessage>("WindowUpdateMessage", T::windowUpdate),
      entry<StreamStartedMessage>("StreamStartedMessage", T::streamStarted),
      entry<StreamReadyDesktopGeometryContract>("StreamReadyDesktopGeometryContract", std::nullopt),
      entry<StreamReadyMessage>("StreamReadyMessage", T::streamReady),
      entry<StopStreamMessage>("StopStreamMessage", T::stopStream),
      entry<SessionStateUpdateMessage>("SessionStateUpdateMessage", T::sessionStateUpdate),
      entry<SharedClipboardStatusMessage>("SharedClipboardStatusMessage", T::sharedClipboardStatus),
      entry<SharedClipboardRepresentation>("SharedClipboardRepresentation", std::nullopt),
      entry<SharedClipboardUpdateMessage>("SharedClipboardUpdateMessage", T::sharedClipboardUpdate),
      entry<HostSoftwareUpdateStatusRequestMessage>("HostSoftwareUpdateStatusRequestMessage",
                                                    T::hostSoftwareUpdateStatusRequest),
      entry<HostSoftwareUpdateStatusMessage>("HostSoftwareUpdateStatusMessage", T::hostSoftwareUpdateStatus),
      entry<HostSoftwareUpdateInstallResultMessage>("HostSoftwareUpdateInstallResultMessage",
                                                    T::hostSoftwareUpdateInstallResult),
      entry<HostSupportLogArchiveRequestMessage>("HostSupportLogArchiveRequestMessage", T::hostSupportLogArchiveRequest),
      entry<HostSupportLogArchiveMessage>("HostSupportLogArchiveMessage", T::hostSupportLogArchive),
      entry<WakeProxyRequestMessage>("WakeProxyRequestMessage", T::wakeProxyRequest),
      entry<WakeProxyResultMessage>("WakeProxyResultMessage", T::wakeProxyResult),
      // App and desktop streams.
      entry<media::TavrinAppAtlasRegion>("TavrinAppAtlasRegion", std::nullopt),
      entry<media::TavrinAppAtlasLayout>("TavrinAppAtlasLayout", std::nullopt),
      entry<StartDesktopStreamMessage>("StartDesktopStreamMessage", T::startDesktopStream),
      entry<DesktopStreamStartedMessage>("DesktopStreamStartedMessage", T::desktopStreamStarted),
      entry<DesktopCursorPresentationChangeMessage>("DesktopCursorPresentationChangeMessage",
                                                    T::desktopCursorPresentationChange),
      entry<StopDesktopStreamMessage>("StopDesktopStreamMessage", T::stopDesktopStream),
      entry<CancelStreamSetupMessage>("CancelStreamSetupMessage", T::cancelStreamSetup),
      entry<DesktopStreamStoppedMessage>("DesktopStreamStoppedMessage", T::desktopStreamStopped),
      entry<DesktopStreamFailedMessage>("DesktopStreamFailedMessage", T::desktopStreamFailed),
      entry<DisplayResolutionChangeMessage>("DisplayResolutionChangeMessage", T::displayResolutionChange),
      entry<StreamScaleChangeMessage>("StreamScaleChangeMessage", T::streamScaleChange),
      entry<StreamRefreshRateChangeMessage>("StreamRefreshRateChangeMessage", T::streamRefreshRateChange),
      entry<StreamEncoderSettingsChangeMessage>("StreamEncoderSettingsChangeMessage", T::streamEncoderSettingsChange),
      entry<TavrinKeyboardShortcut>("TavrinKeyboardShortcut", std::nullopt),
      entry<TavrinMenuItem>("TavrinMenuItem", std::nullopt),
      entry<TavrinMenu>("TavrinMenu", std::nullopt),
      entry<TavrinMenuBar>("TavrinMenuBar", std::nullopt),
      entry<MenuBarUpdateMessage>("MenuBarUpdateMessage", T::menuBarUpdate),
      entry<MenuActionRequestMessage>("MenuActionRequestMessage", T::menuActionRequest),
      entry<TavrinInstalledApp>("TavrinInstalledApp", std::nullopt),
      entry<AppListRequestMessage>("AppListRequestMessage", T::appListRequest),
      entry<AppListProgressMessage>("AppListProgressMessage", T::appListProgress),
      entry<AppListCompleteMessage>("AppListCompleteMessage", T::appListComplete),
      entry<SelectAppMessage>("SelectAppMessage", T::selectApp),
      entry<AppStreamStartedMessage::AppStreamWindow>("AppStreamStartedMessage.AppStreamWindow", std::nullopt),
      entry<AppStreamStartedMessage>("AppStreamStartedMessage", T::appStreamStarted),
      entry<AppAtlasMediaUpdateMessage>("AppAtlasMediaUpdateMessage", T::appAtlasMediaUpdate),
      entry<TavrinStreamPolicy>("TavrinStreamPolicy", std::nullopt),
      entry<StreamPolicyUpdateMessage>("StreamPolicyUpdateMessage", T::streamPolicyUpdate),
      entry<AppWindowCloseBlockedAlertMessage::Action>("AppWindowCloseBlockedAlertMessage.Action", std::nullopt),
      entry<AppWindowCloseBlockedAlertMessage>("AppWindowCloseBlockedAlertMessage", T::appWindowCloseBlockedAlert),
      entry<AppWindowCloseAlertActionRequestMessage>("AppWindowCloseAlertActionRequestMessage",
                                                     T::appWindowCloseAlertActionRequest),
      entry<AppWindowCloseAlertActionResultMessage>("AppWindowCloseAlertActionResultMessage",
                                                    T::appWindowCloseAlertActionResult),
      entry<AppWindowInventoryMessage::WindowMetadata>("AppWindowInventoryMessage.WindowMetadata", std::nullopt),
      entry<AppWindowInventoryMessage::Slot>("AppWindowInventoryMessage.Slot", std::nullopt),
      entry<AppWindowInventoryMessage>("AppWindowInventoryMessage", T::appWindowInventory),
      entry<AppWindowResizeResultMessage>("AppWindowResizeResultMessage", T::appWindowResizeResult),
      entry<AppWindowSwapRequestMessage>("AppWindowSwapRequestMessage", T::appWindowSwapRequest),
      entry<AppWindowSwapResultMessage>("AppWindowSwapResultMessage", T::appWindowSwapResult),
      entry<WindowAddedToStreamMessage>("WindowAddedToStreamMessage", T::windowAddedToStream),
      entry<WindowRemovedFromStreamMessage>("WindowRemovedFromStreamMessage", T::windowRemovedFromStream),
      entry<WindowStreamFailedMessage>("WindowStreamFailedMessage", T::windowStreamFailed),
      entry<AppTerminatedMessage>("AppTerminatedMessage", T::appTerminated),
      entry<ControlMessage>("ControlMessage", std::nullopt),
  };
  return records;
}

inline const WireBodyRecord* findWireBodyRecord(std::string_view name) {
  for (const auto& record : wireBodyRecords())
    if (record.name == name) return &record;
  return nullptr;
}

inline const WireBodyRecord* wireBodyRecordForKind(ControlMessageType kind) {
  for (const auto& record : wireBodyRecords())
    if (record.kind == kind) return &record;
  return nullptr;
}

}  // namespace tavrin::wire::testing
