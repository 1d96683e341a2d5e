// The client's request to stream a whole desktop (kind startDesktopStream):
// the display it wants, encoder and quality settings, the cursor
// presentation, audio, its network path and the desktop geometry contract.
// The codec and media packet family come from the desktop media plan
// (TavrinDesktopMediaPlan::apply). Values are carried unchanged; the host
// checks and honours them.
//
//   StartDesktopStreamMessage request{.displayWidth = 2560, .displayHeight = 1440, .targetFrameRate = 60};
//   plan.apply(request);
//   auto message = ControlMessage::withContent(ControlMessageType::startDesktopStream, request);
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/Uuid.hpp"
#include "tavrin-core/TavrinNetworkPathKind.hpp"
#include "tavrin-media/TavrinAudioConfiguration.hpp"
#include "tavrin-media/TavrinMediaPathProfile.hpp"
#include "tavrin-media/TavrinStreamColorDepth.hpp"
#include "tavrin-media/TavrinStreamKind.hpp"
#include "tavrin-media/TavrinStreamSettings.hpp"
#include "tavrin-media/TavrinVideoCodec.hpp"
#include "tavrin-wire/TavrinFeatureIdentifiers.hpp"
#include "tavrin-wire/desktop/TavrinDesktopCursorPresentation.hpp"

// Each field: X(kind, name, Type, builder default, normalisation), in declaration order.
#define TAVRIN_WIRE_START_DESKTOP_STREAM_FIELDS(X)                                              \
  X(RQD, startupRequestID, ::platform::foundation::UUID, ::platform::foundation::UUID::random(), none) \
  X(OPT, scaleFactor, double, , none)                                                           \
  X(REQ, displayWidth, std::int64_t, , none)                                                    \
  X(REQ, displayHeight, std::int64_t, , none)                                                   \
  X(REQ, targetFrameRate, std::int64_t, , none)                                                 \
  X(OPT, keyFrameInterval, std::int64_t, , none)                                                \
  X(OPT, captureQueueDepth, std::int64_t, , none)                                               \
  X(OPT, colorDepth, ::tavrin::media::TavrinStreamColorDepth, , none)                           \
  X(OPT, mode, ::tavrin::media::TavrinDesktopStreamMode, , none)                                \
  X(OPT, cursorPresentation, ::tavrin::wire::TavrinDesktopCursorPresentation, , none)          \
  X(OPT, enteredBitrate, std::int64_t, , none)                                                  \
  X(OPT, bitrate, std::int64_t, , none)                                                         \
  X(OPT, latencyMode, ::tavrin::media::TavrinStreamLatencyMode, , none)                         \
  X(OPT, hostBufferingPolicy, ::tavrin::media::TavrinHostBufferingPolicy, , none)               \
  X(OPT, hostBufferDepth, ::tavrin::media::TavrinHostBufferDepth, , none)                       \
  X(OPT, allowRuntimeQualityAdjustment, bool, , none)                                           \
  X(OPT, allowEncoderCatchUpQualityAdjustment, bool, , none)                                    \
  X(OPT, adaptiveStreamPriority, ::tavrin::media::TavrinAdaptiveStreamPriority, , none)         \
  X(OPT, lowLatencyHighResolutionCompressionBoost, bool, , none)                                \
  X(OPT, disableResolutionCap, bool, , none)                                                    \
  X(OPT, streamScale, double, , none)                                                           \
  X(OPT, audioConfiguration, ::tavrin::media::TavrinAudioConfiguration, , none)                 \
  X(OPT, dataPort, std::uint16_t, , none)                                                       \
  X(OPT, bitrateAdaptationCeiling, std::int64_t, , none)                                        \
  X(OPT, compressionQualityCeiling, float, , none)                                              \
  X(OPT, encoderMaxWidth, std::int64_t, , none)                                                 \
  X(OPT, encoderMaxHeight, std::int64_t, , none)                                                \
  X(OPT, mediaMaxPacketSize, std::int64_t, , none)                                              \
  X(OPT, mediaPacketFamily, ::tavrin::wire::TavrinMediaPacketFamily, , none)                    \
  X(OPT, clientTransportPathKind, ::tavrin::TavrinNetworkPathKind, , none)                      \
  X(OPT, clientMediaPathProfile, ::tavrin::media::TavrinMediaPathProfile, , none)               \
  X(OPT, clientPathSignature, std::string, , none)                                              \
  X(OPT, clientPolicyPathKind, ::tavrin::TavrinNetworkPathKind, , none)                         \
  X(OPT, clientPolicyMediaPathProfile, ::tavrin::media::TavrinMediaPathProfile, , none)         \
  X(OPT, upscalingMode, ::tavrin::media::TavrinUpscalingMode, , none)                           \
  X(OPT, codec, ::tavrin::media::TavrinVideoCodec, , none)                                      \
  X(OPT, useHostResolution, bool, , none)                                                       \
  X(OPT, desktopGeometryContractID, ::platform::foundation::UUID, , none)                       \
  X(OPT, desktopGeometrySceneIdentity, std::string, , none)                                     \
  X(OPT, desktopGeometryDisplayPixelWidth, std::int64_t, , none)                                \
  X(OPT, desktopGeometryDisplayPixelHeight, std::int64_t, , none)                               \
  X(OPT, desktopGeometryEncodedPixelWidth, std::int64_t, , none)                                \
  X(OPT, desktopGeometryEncodedPixelHeight, std::int64_t, , none)                               \
  X(OPT, desktopGeometryRefreshTargetHz, std::int64_t, , none)

#include "tavrin-wire/detail/JsonFieldCoding.hpp"

namespace tavrin::wire {

using platform::foundation::Json;

/// Built with designated initialisers: startupRequestID starts as a fresh random UUID,
/// every optional field as none.
struct StartDesktopStreamMessage {
  TAVRIN_WIRE_START_DESKTOP_STREAM_FIELDS(TAVRIN_WIRE_FIELD_MEMBER)

  /// A copy of `source` under `startupRequestID` (a fresh random UUID when none), with
  /// `targetFrameRate` replaced when one is given.
  [[nodiscard]] static StartDesktopStreamMessage copying(
      const StartDesktopStreamMessage& source, std::optional<platform::foundation::UUID> startupRequestID,
      std::optional<std::int64_t> targetFrameRate);

  /// The buffering policy asked for, freshestFrame when none.
  [[nodiscard]] media::TavrinHostBufferingPolicy resolvedHostBufferingPolicy() const noexcept {
    return hostBufferingPolicy.value_or(media::TavrinHostBufferingPolicy::freshestFrame);
  }
  /// The buffer depth asked for, standard when none.
  [[nodiscard]] media::TavrinHostBufferDepth resolvedHostBufferDepth() const noexcept {
    return hostBufferDepth.value_or(media::TavrinHostBufferDepth::standard);
  }

  /// The four required fields always, each optional one when present. Throws
  /// JsonEncodingError for a scale or quality ceiling that is not finite.
  [[nodiscard]] Json toJson() const;
  /// startupRequestID, displayWidth, displayHeight and targetFrameRate required; nothing is
  /// defaulted or clamped. Throws JsonDecodingError.
  [[nodiscard]] static StartDesktopStreamMessage fromJson(const Json& json);

  friend bool operator==(const StartDesktopStreamMessage&, const StartDesktopStreamMessage&) = default;
};

}  // namespace tavrin::wire
