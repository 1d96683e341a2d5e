// The derived operations of the app and desktop streaming bodies, for the
// body registry (WireBodyRegistry.hpp) to call on every decoded value: the
// computed properties, the initialisers that clamp, sort or normalise, window
// removal, menu hashing, and the desktop media plan resolver fed from a
// decoded start request.
#pragma once

#include <functional>

#include "tavrin-wire/apps/AppListMessages.hpp"
#include "tavrin-wire/apps/AppStreamStartedMessages.hpp"
#include "tavrin-wire/apps/AppWindowInventoryMessage.hpp"
#include "tavrin-wire/apps/AppWindowResizeAndSwapMessages.hpp"
#include "tavrin-wire/apps/MenuBarMessages.hpp"
#include "tavrin-wire/apps/SelectAppMessage.hpp"
#include "tavrin-wire/apps/StreamPolicyMessages.hpp"
#include "tavrin-wire/apps/WindowCloseAlertMessages.hpp"
#include "tavrin-wire/apps/WindowMembershipMessages.hpp"
#include "tavrin-wire/desktop/DesktopStreamStartedMessage.hpp"
#include "tavrin-wire/desktop/DesktopStreamStopMessages.hpp"
#include "tavrin-wire/desktop/DisplayAndEncoderChangeMessages.hpp"
#include "tavrin-wire/desktop/StartDesktopStreamMessage.hpp"
#include "tavrin-wire/desktop/TavrinDesktopMediaPlanResolver.hpp"

namespace tavrin::wire::testing::detail {

inline void exercise(const StartDesktopStreamMessage& m) {
  (void)m.resolvedHostBufferingPolicy();
  (void)m.resolvedHostBufferDepth();
  auto copy = StartDesktopStreamMessage::copying(m, m.startupRequestID, std::nullopt);
  if (!(copy == m)) std::abort();
  const auto path = m.clientMediaPathProfile.value_or(media::TavrinMediaPathProfile::unknown);
  const auto family = m.mediaPacketFamily.value_or(TavrinMediaPacketFamily::fixedHeaderFullFrame());
  const auto host = TavrinDesktopMediaPlanResolver::resolveHostPlan(
      m.codec, family, path, [](media::TavrinVideoCodec codec) { return codec != media::TavrinVideoCodec::h264; });
  host.plan.apply(copy);
  std::vector<TavrinVideoCodecCandidate> preferred;
  if (m.codec) preferred.push_back({.codec = *m.codec, .isEnabled = m.useHostResolution.value_or(true)});
  const auto client = TavrinDesktopMediaPlanResolver::resolveClientPlan(
      m.mediaPacketFamily == TavrinMediaPacketFamily::mosaicMediaUnit(), preferred,
      TavrinRuntimeCapabilities::currentCombined(), m.clientMediaPathProfile, m.codec.value_or(media::TavrinVideoCodec::hevc));
  client.plan.apply(copy);
  (void)client.firstRejectionReason();
}

inline void exercise(const DesktopStreamStartedMessage& m) {
  (void)m.presentationSize();
  (void)m.desktopVisibleBoundsReferenceSize();
  if (auto contract = m.streamReadyDesktopGeometryContract()) (void)std::hash<StreamReadyDesktopGeometryContract>{}(*contract);
  auto copy = m;
  copy.setDesktopVisibleBounds(m.desktopVisibleBounds(), m.desktopVisibleBoundsReferenceSize());
}

inline void exercise(const DesktopCursorPresentationChangeMessage& m) {
  (void)std::hash<TavrinDesktopCursorPresentation>{}(m.cursorPresentation);
}

inline void exercise(const TavrinMenuItem& item) {
  (void)std::hash<TavrinMenuItem>{}(item);
  if (!(item == item)) std::abort();
}

inline void exercise(const TavrinMenuBar& bar) {
  (void)std::hash<TavrinMenuBar>{}(bar);
  if (!(bar == bar)) std::abort();
}

inline void exercise(const MenuBarUpdateMessage& m) {
  if (m.menuBar) exercise(*m.menuBar);
}

inline void exercise(const TavrinInstalledApp& app) {
  (void)std::hash<TavrinInstalledApp>{}(app);
  (void)TavrinInstalledApp::isSpecialCaseBundleIdentifier(app.bundleIdentifier);
}

inline void exercise(const AppListRequestMessage& m) {
  const AppListRequestMessage normalised(m.forceRefresh, m.forceIconReset, m.priorityBundleIdentifiers,
                                         m.knownIconBundleIdentifiers, m.requestID);
  // Normalising twice changes nothing more.
  if (tavrinNormalizedBundleIdentifiers(normalised.priorityBundleIdentifiers) != normalised.priorityBundleIdentifiers)
    std::abort();
}

inline void exercise(const AppListProgressMessage& m) {
  for (const auto& app : m.apps) exercise(app);
}

inline void exercise(const AppListCompleteMessage& m) {
  if (AppListCompleteMessage(m.requestID, m.totalAppCount).totalAppCount < 0) std::abort();
}

inline void exercise(const SelectAppMessage& m) {
  (void)m.resolvedHostBufferingPolicy();
  (void)m.resolvedHostBufferDepth();
}

inline void exercise(const TavrinStreamPolicy& p) {
  const TavrinStreamPolicy built(p.streamID, p.tier, p.targetFPS, p.targetBitrateBps);
  if (built.targetFPS < 1 || built.targetFPS > 120) std::abort();
}

inline void exercise(const StreamPolicyUpdateMessage& m) {
  const StreamPolicyUpdateMessage sorted(m.epoch, m.policies);
  for (std::size_t i = 1; i < sorted.policies.size(); ++i)
    if (sorted.policies[i - 1].streamID > sorted.policies[i].streamID) std::abort();
}

inline void exercise(const AppWindowInventoryMessage& m) {
  std::vector<std::uint32_t> ids{0};
  for (const auto& slot : m.slots) ids.push_back(slot.window.windowID);
  for (const auto& window : m.hiddenWindows) ids.push_back(window.windowID);
  for (auto id : ids)
    if (auto rest = m.removingWindow(id); rest && rest->maxVisibleSlots < 1) std::abort();
}

inline void exercise(const AppAtlasMediaUpdateMessage& m) {
  if (!(m == m)) std::abort();
}

inline void exercise(const AppWindowResizeResultMessage& m) {
  if (!(m == m)) std::abort();
}

}  // namespace tavrin::wire::testing::detail
