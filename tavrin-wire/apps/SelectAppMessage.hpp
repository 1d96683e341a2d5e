// The client's request to stream one application of the host (kind
// selectApp), named by its bundle identifier from the app list. It carries
// the start request's startupRequestID, the appSessionID of the streaming
// session it opens, the client's display, how many windows it shows at once,
// encoder and quality settings, audio, its network path, and the codec and
// upscaling it wants. Values are carried unchanged, except that a request
// built here shows at least one window.
//
//   SelectAppMessage request({.bundleIdentifier = "com.example.editor", .targetFrameRate = 60,
//                             .maxConcurrentVisibleWindows = 2});
//   request.upscalingMode = TavrinUpscalingMode::spatial;   // set after building, as the encoder bounds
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

// Each field: X(kind, name, Type, builder default, how the initialiser takes it): arg (as
// given), atLeastOne (raised to 1), set (no argument: none until set afterwards).
#define TAVRIN_WIRE_SELECT_APP_FIELDS(X)                                                                   \
  X(RQD, startupRequestID, ::platform::foundation::UUID, ::platform::foundation::UUID::random(), arg)      \
  X(RQD, appSessionID, ::platform::foundation::UUID, ::platform::foundation::UUID::random(), arg)          \
  X(REQ, bundleIdentifier, std::string, , arg)                                                             \
  X(REQ, targetFrameRate, std::int64_t, , arg)                                                             \
  X(OPT, scaleFactor, double, , arg)                                                                       \
  X(OPT, displayWidth, std::int64_t, , arg)                                                                \
  X(OPT, displayHeight, std::int64_t, , arg)                                                               \
  X(OPT, keyFrameInterval, std::int64_t, , arg)                                                            \
  X(OPT, captureQueueDepth, std::int64_t, , arg)                                                           \
  X(OPT, colorDepth, ::tavrin::media::TavrinStreamColorDepth, , arg)                                       \
  X(OPT, bitrate, std::int64_t, , arg)                                                                     \
  X(OPT, enteredBitrate, std::int64_t, , arg)                                                              \
  X(OPT, latencyMode, ::tavrin::media::TavrinStreamLatencyMode, , arg)                                     \
  X(OPT, hostBufferingPolicy, ::tavrin::media::TavrinHostBufferingPolicy, , arg)                           \
  X(OPT, hostBufferDepth, ::tavrin::media::TavrinHostBufferDepth, , arg)                                   \
  X(OPT, allowRuntimeQualityAdjustment, bool, , arg)                                                       \
  X(OPT, allowEncoderCatchUpQualityAdjustment, bool, , arg)                                                \
  X(OPT, adaptiveStreamPriority, ::tavrin::media::TavrinAdaptiveStreamPriority, , arg)                     \
  X(OPT, lowLatencyHighResolutionCompressionBoost, bool, , arg)                                            \
  X(OPT, disableResolutionCap, bool, , arg)                                                                \
  X(OPT, audioConfiguration, ::tavrin::media::TavrinAudioConfiguration, , arg)                             \
  X(OPT, bitrateAdaptationCeiling, std::int64_t, , set)                                                    \
  X(OPT, compressionQualityCeiling, float, , arg)                                                          \
  X(OPT, encoderMaxWidth, std::int64_t, , set)                                                             \
  X(OPT, encoderMaxHeight, std::int64_t, , set)                                                            \
  X(OPT, mediaMaxPacketSize, std::int64_t, , arg)                                                          \
  X(OPT, clientTransportPathKind, ::tavrin::TavrinNetworkPathKind, , arg)                                  \
  X(OPT, clientMediaPathProfile, ::tavrin::media::TavrinMediaPathProfile, , arg)                           \
  X(OPT, clientPathSignature, std::string, , arg)                                                          \
  X(OPT, clientPolicyPathKind, ::tavrin::TavrinNetworkPathKind, , arg)                                     \
  X(OPT, clientPolicyMediaPathProfile, ::tavrin::media::TavrinMediaPathProfile, , arg)                     \
  X(OPT, upscalingMode, ::tavrin::media::TavrinUpscalingMode, , set)                                       \
  X(OPT, codec, ::tavrin::media::TavrinVideoCodec, , arg)                                                  \
  X(RQD, maxConcurrentVisibleWindows, std::int64_t, 1, atLeastOne)                                         \
  X(OPT, sizePreset, ::tavrin::media::TavrinDisplaySizePreset, , arg)

#include "tavrin-wire/detail/JsonFieldCoding.hpp"

#define TAVRIN_WIRE_SELECT_APP_ARGUMENT_arg(kind, name, Type, missing) TAVRIN_WIRE_FIELD_MEMBER_##kind(name, Type, missing)
#define TAVRIN_WIRE_SELECT_APP_ARGUMENT_atLeastOne(kind, name, Type, missing) \
  TAVRIN_WIRE_FIELD_MEMBER_##kind(name, Type, missing)
#define TAVRIN_WIRE_SELECT_APP_ARGUMENT_set(kind, name, Type, missing)
#define TAVRIN_WIRE_SELECT_APP_ARGUMENT(kind, name, Type, missing, takes) \
  TAVRIN_WIRE_SELECT_APP_ARGUMENT_##takes(kind, name, Type, missing)

namespace tavrin::wire {

using platform::foundation::Json;

struct SelectAppMessage {
  TAVRIN_WIRE_SELECT_APP_FIELDS(TAVRIN_WIRE_FIELD_MEMBER)

  /// What the initialiser takes, named: fresh random startupRequestID and appSessionID,
  /// one visible window, every optional setting none. bitrateAdaptationCeiling,
  /// encoderMaxWidth, encoderMaxHeight and upscalingMode are not among them.
  struct Arguments {
    TAVRIN_WIRE_SELECT_APP_FIELDS(TAVRIN_WIRE_SELECT_APP_ARGUMENT)
  };

  /// Stores every argument unchanged but maxConcurrentVisibleWindows, which is raised to 1;
  /// the four fields without an argument start as none.
  explicit SelectAppMessage(Arguments arguments);

  /// The buffering policy asked for, freshestFrame when none.
  [[nodiscard]] media::TavrinHostBufferingPolicy resolvedHostBufferingPolicy() const noexcept {
    return hostBufferingPolicy.value_or(media::TavrinHostBufferingPolicy::freshestFrame);
  }
  /// The buffer depth asked for, standard when none.
  [[nodiscard]] media::TavrinHostBufferDepth resolvedHostBufferDepth() const noexcept {
    return hostBufferDepth.value_or(media::TavrinHostBufferDepth::standard);
  }

  /// The five required fields always, each optional one when present. Throws
  /// JsonEncodingError for a scale or quality ceiling that is not finite.
  [[nodiscard]] Json toJson() const;
  /// startupRequestID, appSessionID, bundleIdentifier, targetFrameRate and
  /// maxConcurrentVisibleWindows required; nothing is defaulted or clamped (0 windows stays 0).
  [[nodiscard]] static SelectAppMessage fromJson(const Json& json);

 private:
  SelectAppMessage() = default;
};

}  // namespace tavrin::wire
