// The bodies that start and stop custom streams: a video stream of a named
// kind, asked for by the client with free text metadata for its source.
// The client's StartCustomStreamMessage carries a startupRequestID that the
// host's TavrinCustomStreamStartedMessage or CustomStreamFailedMessage
// repeats; the started message gives the stream its ID, which
// StopCustomStreamMessage and TavrinCustomStreamStoppedMessage then name.
//
//   StartCustomStreamMessage start(UUID::random(), "camera", {}, 1280, 720, 240);  // stored at 120 fps
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/RawValues.hpp"
#include "platform/foundation/Uuid.hpp"
#include "tavrin-core/TavrinNetworkPathKind.hpp"
#include "tavrin-media/TavrinApplication.hpp"
#include "tavrin-media/TavrinMediaPathProfile.hpp"
#include "tavrin-media/TavrinStreamColorDepth.hpp"
#include "tavrin-media/TavrinStreamKind.hpp"
#include "tavrin-media/TavrinStreamSettings.hpp"
#include "tavrin-media/TavrinVideoCodec.hpp"

namespace tavrin::wire {

using platform::foundation::Json;
using platform::foundation::UUID;

struct StartCustomStreamMessage {
  StartCustomStreamMessage() = default;
  /// Width and height raised to at least 1, the frame rate clamped to 1...120; the thirteen
  /// optional fields that are not arguments start absent.
  StartCustomStreamMessage(UUID startupRequestID, std::string kind, std::map<std::string, std::string> metadata,
                           std::int64_t displayWidth, std::int64_t displayHeight, std::int64_t targetFrameRate,
                           std::optional<double> streamScale = std::nullopt,
                           std::optional<media::TavrinAdaptiveStreamPriority> adaptiveStreamPriority = std::nullopt,
                           std::optional<float> compressionQualityCeiling = std::nullopt,
                           std::optional<std::int64_t> mediaMaxPacketSize = std::nullopt,
                           std::optional<TavrinNetworkPathKind> clientTransportPathKind = std::nullopt,
                           std::optional<media::TavrinMediaPathProfile> clientMediaPathProfile = std::nullopt,
                           std::optional<std::string> clientPathSignature = std::nullopt,
                           std::optional<TavrinNetworkPathKind> clientPolicyPathKind = std::nullopt,
                           std::optional<media::TavrinMediaPathProfile> clientPolicyMediaPathProfile = std::nullopt);

  UUID startupRequestID;
  std::string kind;
  std::map<std::string, std::string> metadata;
  std::int64_t displayWidth = 1;
  std::int64_t displayHeight = 1;
  std::int64_t targetFrameRate = 1;
  std::optional<std::int64_t> keyFrameInterval;
  std::optional<std::int64_t> bitrate;
  std::optional<media::TavrinStreamLatencyMode> latencyMode;
  std::optional<media::TavrinHostBufferingPolicy> hostBufferingPolicy;
  std::optional<media::TavrinHostBufferDepth> hostBufferDepth;
  std::optional<bool> allowRuntimeQualityAdjustment;
  std::optional<media::TavrinAdaptiveStreamPriority> adaptiveStreamPriority;
  std::optional<bool> lowLatencyHighResolutionCompressionBoost;
  std::optional<bool> disableResolutionCap;
  std::optional<double> streamScale;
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

  /// The six required keys always, each optional key when present. Throws JsonEncodingError
  /// for a scale or quality ceiling that is not finite.
  [[nodiscard]] Json toJson() const;
  /// Values are stored as read, without the constructor's clamps; an enumeration text that is
  /// no raw value fails the whole message, also in an optional field.
  [[nodiscard]] static StartCustomStreamMessage fromJson(const Json& json);
};

struct StopCustomStreamMessage {
  std::uint16_t streamID = 0;

  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static StopCustomStreamMessage fromJson(const Json& json);
};

struct TavrinCustomStreamStartedMessage {
  UUID startupRequestID;
  std::uint16_t streamID = 0;
  media::TavrinCustomStreamDescriptor descriptor;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t frameRate = 0;
  media::TavrinVideoCodec codec = media::TavrinVideoCodec::hevc;
  std::optional<UUID> startupAttemptID;
  std::optional<std::uint16_t> dimensionToken;
  std::optional<std::int64_t> acceptedMediaMaxPacketSize;

  friend bool operator==(const TavrinCustomStreamStartedMessage&, const TavrinCustomStreamStartedMessage&) = default;

  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static TavrinCustomStreamStartedMessage fromJson(const Json& json);
};

enum class TavrinCustomStreamStoppedReason {
  clientRequested,
  sourceStopped,
  hostShutdown,
  error,
  streamTakenOverByAnotherClient,
};
PLATFORM_RAW_VALUES(TavrinCustomStreamStoppedReason,
                    {TavrinCustomStreamStoppedReason::clientRequested, "clientRequested"},
                    {TavrinCustomStreamStoppedReason::sourceStopped, "sourceStopped"},
                    {TavrinCustomStreamStoppedReason::hostShutdown, "hostShutdown"},
                    {TavrinCustomStreamStoppedReason::error, "error"},
                    {TavrinCustomStreamStoppedReason::streamTakenOverByAnotherClient, "streamTakenOverByAnotherClient"})

struct TavrinCustomStreamStoppedMessage {
  using Reason = TavrinCustomStreamStoppedReason;

  std::uint16_t streamID = 0;
  Reason reason = Reason::clientRequested;

  friend bool operator==(const TavrinCustomStreamStoppedMessage&, const TavrinCustomStreamStoppedMessage&) = default;

  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static TavrinCustomStreamStoppedMessage fromJson(const Json& json);
};

struct CustomStreamFailedMessage {
  UUID startupRequestID;
  std::string reason;

  [[nodiscard]] Json toJson() const;
  [[nodiscard]] static CustomStreamFailedMessage fromJson(const Json& json);
};

}  // namespace tavrin::wire
