// The host's confirmation of a running desktop stream (kind
// desktopStreamStarted), sent in answer to a start request and again after a
// resize (phase resize): the media stream and desktop session, size, frame
// rate, codec, the media settings the host accepted, the transition that led
// here, how the desktop is captured, the accepted geometry contract, the
// visible part of the desktop, and whether the stream stands in for an app
// stream. Values are carried unchanged.
//
//   DesktopStreamStartedMessage started{.streamID = 4, .desktopSessionID = session, .width = 2560,
//                                       .height = 1440, .frameRate = 60, .codec = TavrinVideoCodec::hevc,
//                                       .displayCount = 1};
//   started.setDesktopVisibleBounds(Rect{{0, 0}, {1280, 720}}, Size{2560, 1440});
//   auto contract = started.streamReadyDesktopGeometryContract();
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/RawValues.hpp"
#include "platform/foundation/Uuid.hpp"
#include "tavrin-core/TavrinGeometry.hpp"
#include "tavrin-media/TavrinVideoCodec.hpp"
#include "tavrin-wire/TavrinFeatureIdentifiers.hpp"
#include "tavrin-wire/windows/WindowStreamLifecycleMessages.hpp"

namespace tavrin::wire {

enum class TavrinDesktopTransitionPhase { startup, resize };
PLATFORM_RAW_VALUES(TavrinDesktopTransitionPhase, {TavrinDesktopTransitionPhase::startup, "startup"},
                    {TavrinDesktopTransitionPhase::resize, "resize"})

enum class TavrinDesktopTransitionOutcome { noChange, resized, rolledBack };
PLATFORM_RAW_VALUES(TavrinDesktopTransitionOutcome, {TavrinDesktopTransitionOutcome::noChange, "noChange"},
                    {TavrinDesktopTransitionOutcome::resized, "resized"},
                    {TavrinDesktopTransitionOutcome::rolledBack, "rolledBack"})

enum class TavrinDesktopCaptureSource { virtualDisplay, mainDisplayFallback };
PLATFORM_RAW_VALUES(TavrinDesktopCaptureSource, {TavrinDesktopCaptureSource::virtualDisplay, "virtualDisplay"},
                    {TavrinDesktopCaptureSource::mainDisplayFallback, "mainDisplayFallback"})

enum class TavrinDesktopPresentationRole { desktop, appStreamPlaceholder };
PLATFORM_RAW_VALUES(TavrinDesktopPresentationRole, {TavrinDesktopPresentationRole::desktop, "desktop"},
                    {TavrinDesktopPresentationRole::appStreamPlaceholder, "appStreamPlaceholder"})

}  // namespace tavrin::wire

// Each field: X(kind, name, Type, builder default, normalisation), in declaration order.
#define TAVRIN_WIRE_DESKTOP_STREAM_STARTED_FIELDS(X)                                                      \
  X(REQ, streamID, std::uint16_t, , none)                                                                 \
  X(REQ, desktopSessionID, ::platform::foundation::UUID, , none)                                          \
  X(REQ, width, std::int64_t, , none)                                                                     \
  X(REQ, height, std::int64_t, , none)                                                                    \
  X(REQ, frameRate, std::int64_t, , none)                                                                 \
  X(REQ, codec, ::tavrin::media::TavrinVideoCodec, , none)                                                \
  X(OPT, startupAttemptID, ::platform::foundation::UUID, , none)                                          \
  X(REQ, displayCount, std::int64_t, , none)                                                              \
  X(OPT, dimensionToken, std::uint16_t, , none)                                                           \
  X(OPT, acceptedMediaMaxPacketSize, std::int64_t, , none)                                                \
  X(OPT, mediaPacketFamily, ::tavrin::wire::TavrinMediaPacketFamily, , none)                              \
  X(OPT, transitionID, ::platform::foundation::UUID, , none)                                              \
  X(OPT, transitionPhase, ::tavrin::wire::TavrinDesktopTransitionPhase, , none)                           \
  X(OPT, transitionOutcome, ::tavrin::wire::TavrinDesktopTransitionOutcome, , none)                       \
  X(OPT, desktopPresentationGeneration, std::uint64_t, , none)                                            \
  X(RQD, captureSource, ::tavrin::wire::TavrinDesktopCaptureSource,                                       \
    ::tavrin::wire::TavrinDesktopCaptureSource::virtualDisplay, none)                                     \
  X(RQD, allowsClientResize, bool, true, none)                                                            \
  X(OPT, acceptedDisplayScaleFactor, double, , none)                                                      \
  X(OPT, presentationWidth, std::int64_t, , none)                                                         \
  X(OPT, presentationHeight, std::int64_t, , none)                                                        \
  X(OPT, desktopGeometryContractID, ::platform::foundation::UUID, , none)                                 \
  X(OPT, desktopGeometrySceneIdentity, std::string, , none)                                               \
  X(OPT, desktopGeometryDisplayPixelWidth, std::int64_t, , none)                                          \
  X(OPT, desktopGeometryDisplayPixelHeight, std::int64_t, , none)                                         \
  X(OPT, desktopGeometryEncodedPixelWidth, std::int64_t, , none)                                          \
  X(OPT, desktopGeometryEncodedPixelHeight, std::int64_t, , none)                                         \
  X(OPT, desktopGeometryRefreshTargetHz, std::int64_t, , none)                                            \
  X(OPT, desktopVisibleBoundsX, double, , none)                                                           \
  X(OPT, desktopVisibleBoundsY, double, , none)                                                           \
  X(OPT, desktopVisibleBoundsWidth, double, , none)                                                       \
  X(OPT, desktopVisibleBoundsHeight, double, , none)                                                      \
  X(OPT, desktopVisibleBoundsReferenceWidth, double, , none)                                              \
  X(OPT, desktopVisibleBoundsReferenceHeight, double, , none)                                             \
  X(OPT, presentationRole, ::tavrin::wire::TavrinDesktopPresentationRole, , none)                         \
  X(OPT, associatedAppSessionID, ::platform::foundation::UUID, , none)                                    \
  X(OPT, associatedAppStartupRequestID, ::platform::foundation::UUID, , none)                             \
  X(OPT, associatedBundleIdentifier, std::string, , none)

#include "tavrin-wire/detail/JsonFieldCoding.hpp"

namespace tavrin::wire {

using platform::foundation::Json;

/// Built with designated initialisers: captureSource starts as virtualDisplay,
/// allowsClientResize as true, every optional field as none.
struct DesktopStreamStartedMessage {
  TAVRIN_WIRE_DESKTOP_STREAM_STARTED_FIELDS(TAVRIN_WIRE_FIELD_MEMBER)

  /// presentationWidth (else width) by presentationHeight (else height); each side on its own.
  [[nodiscard]] Size presentationSize() const noexcept;
  /// The stored rectangle when x, y, width and height are all present and the extents are
  /// greater than 0 (NaN is not); else none. The reference size is not consulted.
  [[nodiscard]] std::optional<Rect> desktopVisibleBounds() const noexcept;
  /// The reference width by height when both are present and greater than 0; else none.
  [[nodiscard]] std::optional<Size> desktopVisibleBoundsReferenceSize() const noexcept;
  /// The accepted geometry in the stream-ready form, or none without desktopGeometryContractID.
  /// Sizes are taken from the integer fields directly (the display and encoded sizes fall
  /// back on width and height, the logical size on presentationSize's integer sides).
  [[nodiscard]] std::optional<StreamReadyDesktopGeometryContract> streamReadyDesktopGeometryContract() const;
  /// Sets the six visible-bounds fields from the standardised rectangle and the size, or
  /// clears all six when either is none or has an extent that is not greater than 0.
  void setDesktopVisibleBounds(const std::optional<Rect>& bounds, const std::optional<Size>& referenceSize) noexcept;

  /// The nine required fields always, each optional one when present. Throws
  /// JsonEncodingError for a scale factor or bounds value that is not finite.
  [[nodiscard]] Json toJson() const;
  /// The nine required keys (captureSource and allowsClientResize among them) must be
  /// present; nothing is defaulted or clamped. Throws JsonDecodingError.
  [[nodiscard]] static DesktopStreamStartedMessage fromJson(const Json& json);

  friend bool operator==(const DesktopStreamStartedMessage&, const DesktopStreamStartedMessage&) = default;
};

}  // namespace tavrin::wire
