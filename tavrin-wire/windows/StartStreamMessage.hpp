// The client's request to stream one host window (kind startStream): the
// window's ID from a window list, and the stream settings the client wants.
// Values are carried unchanged; the host checks and honours them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/JsonFwd.hpp"
#include "tavrin-core/TavrinNetworkPathKind.hpp"
#include "tavrin-media/TavrinAudioConfiguration.hpp"
#include "tavrin-media/TavrinMediaPathProfile.hpp"
#include "tavrin-media/TavrinStreamColorDepth.hpp"
#include "tavrin-media/TavrinStreamKind.hpp"
#include "tavrin-media/TavrinStreamSettings.hpp"
#include "tavrin-media/TavrinVideoCodec.hpp"

namespace tavrin::wire {

using platform::foundation::Json;

struct StartStreamMessage {
  StartStreamMessage() = default;
  /// Stores every argument unchanged; bitrateAdaptationCeiling, encoderMaxWidth,
  /// encoderMaxHeight and upscalingMode start as none.
  StartStreamMessage(std::uint32_t windowID, std::int64_t targetFrameRate, std::optional<double> scaleFactor,
                     std::optional<std::int64_t> displayWidth, std::optional<std::int64_t> displayHeight,
                     std::optional<std::int64_t> keyFrameInterval, std::optional<std::int64_t> captureQueueDepth,
                     std::optional<media::TavrinStreamColorDepth> colorDepth, std::optional<std::int64_t> bitrate,
                     std::optional<media::TavrinStreamLatencyMode> latencyMode,
                     std::optional<media::TavrinHostBufferingPolicy> hostBufferingPolicy,
                     std::optional<media::TavrinHostBufferDepth> hostBufferDepth,
                     std::optional<bool> allowRuntimeQualityAdjustment,
                     std::optional<media::TavrinAdaptiveStreamPriority> adaptiveStreamPriority,
                     std::optional<bool> lowLatencyHighResolutionCompressionBoost,
                     std::optional<bool> disableResolutionCap, std::optional<double> streamScale,
                     std::optional<media::TavrinAudioConfiguration> audioConfiguration,
                     std::optional<float> compressionQualityCeiling, std::optional<std::int64_t> mediaMaxPacketSize,
                     std::optional<TavrinNetworkPathKind> clientTransportPathKind,
                     std::optional<media::TavrinMediaPathProfile> clientMediaPathProfile,
                     std::optional<std::string> clientPathSignature,
                     std::optional<TavrinNetworkPathKind> clientPolicyPathKind,
                     std::optional<media::TavrinMediaPathProfile> clientPolicyMediaPathProfile,
                     std::optional<media::TavrinVideoCodec> codec);

  std::uint32_t windowID = 0;
  std::int64_t targetFrameRate = 0;
  std::optional<double> scaleFactor;
  std::optional<std::int64_t> displayWidth;
  std::optional<std::int64_t> displayHeight;
  std::optional<std::int64_t> keyFrameInterval;
  std::optional<std::int64_t> captureQueueDepth;
  std::optional<media::TavrinStreamColorDepth> colorDepth;
  std::optional<std::int64_t> bitrate;
  std::optional<media::TavrinStreamLatencyMode> latencyMode;
  std::optional<media::TavrinHostBufferingPolicy> hostBufferingPolicy;
  std::optional<media::TavrinHostBufferDepth> hostBufferDepth;
  std::optional<bool> allowRuntimeQualityAdjustment;
  std::optional<media::TavrinAdaptiveStreamPriority> adaptiveStreamPriority;
  std::optional<bool> lowLatencyHighResolutionCompressionBoost;
  std::optional<bool> disableResolutionCap;
  std::optional<double> streamScale;
  std::optional<media::TavrinAudioConfiguration> audioConfiguration;
  std::optional<std::int64_t> bitrateAdaptationCeiling;
  std::optional<float> compressionQualityCeiling;
  std::optional<std::int64_t> encoderMaxWidth;
  std::optional<std::int64_t> encoderMaxHeight;
  std::optional<std::int64_t> mediaMaxPacketSize;
  std::optional<TavrinNetworkPathKind> clientTransportPathKind;
  std::optional<media::TavrinMediaPathProfile> clientMediaPathProfile;
  std::optional<std::string> clientPathSignature;
  std::optional<TavrinNetworkPathKind> clientPolicyPathKind;
  std::optional<media::TavrinMediaPathProfile> clientPolicyMediaPathProfile;
  std::optional<media::TavrinUpscalingMode> upscalingMode;
  std::optional<media::TavrinVideoCodec> codec;

  /// The buffering policy asked for, freshestFrame when none.
  [[nodiscard]] media::TavrinHostBufferingPolicy resolvedHostBufferingPolicy() const noexcept;
  /// The buffer depth asked for, standard when none.
  [[nodiscard]] media::TavrinHostBufferDepth resolvedHostBufferDepth() const noexcept;

  /// windowID and targetFrameRate always, each optional when present. Throws
  /// JsonEncodingError for a scale or quality ceiling that is not finite.
  [[nodiscard]] Json toJson() const;
  /// windowID and targetFrameRate required; nothing is defaulted or clamped.
  [[nodiscard]] static StartStreamMessage fromJson(const Json& json);
};

}  // namespace tavrin::wire
