#include "tavrin-wire/windows/StartStreamMessage.hpp"

#include "platform/foundation/Json.hpp"
#include "tavrin-wire/detail/WireCoding.hpp"

namespace tavrin::wire {

namespace pf = platform::foundation;
using namespace media;

StartStreamMessage::StartStreamMessage(
    std::uint32_t windowID, std::int64_t targetFrameRate, std::optional<double> scaleFactor,
    std::optional<std::int64_t> displayWidth, std::optional<std::int64_t> displayHeight,
    std::optional<std::int64_t> keyFrameInterval, std::optional<std::int64_t> captureQueueDepth,
    std::optional<TavrinStreamColorDepth> colorDepth, std::optional<std::int64_t> bitrate,
    std::optional<TavrinStreamLatencyMode> latencyMode, std::optional<TavrinHostBufferingPolicy> hostBufferingPolicy,
    std::optional<TavrinHostBufferDepth> hostBufferDepth, std::optional<bool> allowRuntimeQualityAdjustment,
    std::optional<TavrinAdaptiveStreamPriority> adaptiveStreamPriority,
    std::optional<bool> lowLatencyHighResolutionCompressionBoost, std::optional<bool> disableResolutionCap,
    std::optional<double> streamScale, std::optional<TavrinAudioConfiguration> audioConfiguration,
    std::optional<float> compressionQualityCeiling, std::optional<std::int64_t> mediaMaxPacketSize,
    std::optional<TavrinNetworkPathKind> clientTransportPathKind,
    std::optional<TavrinMediaPathProfile> clientMediaPathProfile, std::optional<std::string> clientPathSignature,
    std::optional<TavrinNetworkPathKind> clientPolicyPathKind,
    std::optional<TavrinMediaPathProfile> clientPolicyMediaPathProfile, std::optional<TavrinVideoCodec> codec)
    : windowID(windowID),
      targetFrameRate(targetFrameRate),
      scaleFactor(scaleFactor),
      displayWidth(displayWidth),
      displayHeight(displayHeight),
      keyFrameInterval(keyFrameInterval),
      captureQueueDepth(captureQueueDepth),
      colorDepth(colorDepth),
      bitrate(bitrate),
      latencyMode(latencyMode),
      hostBufferingPolicy(hostBufferingPolicy),
      hostBufferDepth(hostBufferDepth),
      allowRuntimeQualityAdjustment(allowRuntimeQualityAdjustment),
      adaptiveStreamPriority(adaptiveStreamPriority),
      lowLatencyHighResolutionCompressionBoost(lowLatencyHighResolutionCompressionBoost),
      disableResolutionCap(disableResolutionCap),
      streamScale(streamScale),
      audioConfiguration(std::move(audioConfiguration)),
      compressionQualityCeiling(compressionQualityCeiling),
      mediaMaxPacketSize(mediaMaxPacketSize),
      clientTransportPathKind(clientTransportPathKind),
      clientMediaPathProfile(clientMediaPathProfile),
      clientPathSignature(std::move(clientPathSignature)),
      clientPolicyPathKind(clientPolicyPathKind),
      clientPolicyMediaPathProfile(clientPolicyMediaPathProfile),
      codec(codec) {}

TavrinHostBufferingPolicy StartStreamMessage::resolvedHostBufferingPolicy() const noexcept {
  return hostBufferingPolicy.value_or(TavrinHostBufferingPolicy::freshestFrame);
}

TavrinHostBufferDepth StartStreamMessage::resolvedHostBufferDepth() const noexcept {
  return hostBufferDepth.value_or(TavrinHostBufferDepth::standard);
}

Json StartStreamMessage::toJson() const {
  Json j = Json::object();
  j["windowID"] = windowID;
  j["targetFrameRate"] = targetFrameRate;
  if (scaleFactor) j["scaleFactor"] = pf::finiteNumber(*scaleFactor, "scaleFactor");
  pf::putOptional(j, "displayWidth", displayWidth);
  pf::putOptional(j, "displayHeight", displayHeight);
  pf::putOptional(j, "keyFrameInterval", keyFrameInterval);
  pf::putOptional(j, "captureQueueDepth", captureQueueDepth);
  detail::putOptionalEnum(j, "colorDepth", colorDepth);
  pf::putOptional(j, "bitrate", bitrate);
  detail::putOptionalEnum(j, "latencyMode", latencyMode);
  detail::putOptionalEnum(j, "hostBufferingPolicy", hostBufferingPolicy);
  detail::putOptionalEnum(j, "hostBufferDepth", hostBufferDepth);
  pf::putOptional(j, "allowRuntimeQualityAdjustment", allowRuntimeQualityAdjustment);
  detail::putOptionalEnum(j, "adaptiveStreamPriority", adaptiveStreamPriority);
  pf::putOptional(j, "lowLatencyHighResolutionCompressionBoost", lowLatencyHighResolutionCompressionBoost);
  pf::putOptional(j, "disableResolutionCap", disableResolutionCap);
  if (streamScale) j["streamScale"] = pf::finiteNumber(*streamScale, "streamScale");
  if (audioConfiguration) j["audioConfiguration"] = audioConfiguration->toJson();
  pf::putOptional(j, "bitrateAdaptationCeiling", bitrateAdaptationCeiling);
  if (compressionQualityCeiling)
    j["compressionQualityCeiling"] = detail::finiteFloat(*compressionQualityCeiling, "compressionQualityCeiling");
  pf::putOptional(j, "encoderMaxWidth", encoderMaxWidth);
  pf::putOptional(j, "encoderMaxHeight", encoderMaxHeight);
  pf::putOptional(j, "mediaMaxPacketSize", mediaMaxPacketSize);
  detail::putOptionalEnum(j, "clientTransportPathKind", clientTransportPathKind);
  detail::putOptionalEnum(j, "clientMediaPathProfile", clientMediaPathProfile);
  pf::putOptional(j, "clientPathSignature", clientPathSignature);
  detail::putOptionalEnum(j, "clientPolicyPathKind", clientPolicyPathKind);
  detail::putOptionalEnum(j, "clientPolicyMediaPathProfile", clientPolicyMediaPathProfile);
  detail::putOptionalEnum(j, "upscalingMode", upscalingMode);
  detail::putOptionalEnum(j, "codec", codec);
  return j;
}

StartStreamMessage StartStreamMessage::fromJson(const Json& json) {
  StartStreamMessage m;
  m.windowID = pf::requireInteger<std::uint32_t>(json, "windowID");
  m.targetFrameRate = pf::requireInteger<std::int64_t>(json, "targetFrameRate");
  m.scaleFactor = pf::optionalDouble(json, "scaleFactor");
  m.displayWidth = pf::optionalInteger<std::int64_t>(json, "displayWidth");
  m.displayHeight = pf::optionalInteger<std::int64_t>(json, "displayHeight");
  m.keyFrameInterval = pf::optionalInteger<std::int64_t>(json, "keyFrameInterval");
  m.captureQueueDepth = pf::optionalInteger<std::int64_t>(json, "captureQueueDepth");
  m.colorDepth = pf::optionalEnum<TavrinStreamColorDepth>(json, "colorDepth");
  m.bitrate = pf::optionalInteger<std::int64_t>(json, "bitrate");
  m.latencyMode = pf::optionalEnum<TavrinStreamLatencyMode>(json, "latencyMode");
  m.hostBufferingPolicy = pf::optionalEnum<TavrinHostBufferingPolicy>(json, "hostBufferingPolicy");
  m.hostBufferDepth = pf::optionalEnum<TavrinHostBufferDepth>(json, "hostBufferDepth");
  m.allowRuntimeQualityAdjustment = pf::optionalBool(json, "allowRuntimeQualityAdjustment");
  m.adaptiveStreamPriority = pf::optionalEnum<TavrinAdaptiveStreamPriority>(json, "adaptiveStreamPriority");
  m.lowLatencyHighResolutionCompressionBoost = pf::optionalBool(json, "lowLatencyHighResolutionCompressionBoost");
  m.disableResolutionCap = pf::optionalBool(json, "disableResolutionCap");
  m.streamScale = pf::optionalDouble(json, "streamScale");
  m.audioConfiguration = pf::optionalRecord(json, "audioConfiguration", TavrinAudioConfiguration::fromJson);
  m.bitrateAdaptationCeiling = pf::optionalInteger<std::int64_t>(json, "bitrateAdaptationCeiling");
  m.compressionQualityCeiling = pf::optionalFloat(json, "compressionQualityCeiling");
  m.encoderMaxWidth = pf::optionalInteger<std::int64_t>(json, "encoderMaxWidth");
  m.encoderMaxHeight = pf::optionalInteger<std::int64_t>(json, "encoderMaxHeight");
  m.mediaMaxPacketSize = pf::optionalInteger<std::int64_t>(json, "mediaMaxPacketSize");
  m.clientTransportPathKind = pf::optionalEnum<TavrinNetworkPathKind>(json, "clientTransportPathKind");
  m.clientMediaPathProfile = pf::optionalEnum<TavrinMediaPathProfile>(json, "clientMediaPathProfile");
  m.clientPathSignature = pf::optionalString(json, "clientPathSignature");
  m.clientPolicyPathKind = pf::optionalEnum<TavrinNetworkPathKind>(json, "clientPolicyPathKind");
  m.clientPolicyMediaPathProfile = pf::optionalEnum<TavrinMediaPathProfile>(json, "clientPolicyMediaPathProfile");
  m.upscalingMode = pf::optionalEnum<TavrinUpscalingMode>(json, "upscalingMode");
  m.codec = pf::optionalEnum<TavrinVideoCodec>(json, "codec");
  return m;
}

}  // namespace tavrin::wire
