#include "tavrin-wire/CustomStreamMessages.hpp"

#include <algorithm>

#include "platform/foundation/Json.hpp"
#include "tavrin-wire/detail/WireCoding.hpp"

namespace tavrin::wire {

namespace pf = platform::foundation;
using namespace media;

StartCustomStreamMessage::StartCustomStreamMessage(
    UUID startupRequestID, std::string kind, std::map<std::string, std::string> metadata, std::int64_t displayWidth,
    std::int64_t displayHeight, std::int64_t targetFrameRate, std::optional<double> streamScale,
    std::optional<TavrinAdaptiveStreamPriority> adaptiveStreamPriority, std::optional<float> compressionQualityCeiling,
    std::optional<std::int64_t> mediaMaxPacketSize, std::optional<TavrinNetworkPathKind> clientTransportPathKind,
    std::optional<TavrinMediaPathProfile> clientMediaPathProfile, std::optional<std::string> clientPathSignature,
    std::optional<TavrinNetworkPathKind> clientPolicyPathKind,
    std::optional<TavrinMediaPathProfile> clientPolicyMediaPathProfile)
    : startupRequestID(startupRequestID),
      kind(std::move(kind)),
      metadata(std::move(metadata)),
      displayWidth(std::max<std::int64_t>(displayWidth, 1)),
      displayHeight(std::max<std::int64_t>(displayHeight, 1)),
      targetFrameRate(std::clamp<std::int64_t>(targetFrameRate, 1, 120)),
      adaptiveStreamPriority(adaptiveStreamPriority),
      streamScale(streamScale),
      compressionQualityCeiling(compressionQualityCeiling),
      mediaMaxPacketSize(mediaMaxPacketSize),
      clientTransportPathKind(clientTransportPathKind),
      clientMediaPathProfile(clientMediaPathProfile),
      clientPathSignature(std::move(clientPathSignature)),
      clientPolicyPathKind(clientPolicyPathKind),
      clientPolicyMediaPathProfile(clientPolicyMediaPathProfile) {}

TavrinHostBufferingPolicy StartCustomStreamMessage::resolvedHostBufferingPolicy() const noexcept {
  return hostBufferingPolicy.value_or(TavrinHostBufferingPolicy::freshestFrame);
}

TavrinHostBufferDepth StartCustomStreamMessage::resolvedHostBufferDepth() const noexcept {
  return hostBufferDepth.value_or(TavrinHostBufferDepth::standard);
}

Json StartCustomStreamMessage::toJson() const {
  Json j = Json::object();
  j["startupRequestID"] = pf::jsonUUID(startupRequestID);
  j["kind"] = kind;
  j["metadata"] = detail::stringMap(metadata);
  j["displayWidth"] = displayWidth;
  j["displayHeight"] = displayHeight;
  j["targetFrameRate"] = targetFrameRate;
  pf::putOptional(j, "keyFrameInterval", keyFrameInterval);
  pf::putOptional(j, "bitrate", bitrate);
  detail::putOptionalEnum(j, "latencyMode", latencyMode);
  detail::putOptionalEnum(j, "hostBufferingPolicy", hostBufferingPolicy);
  detail::putOptionalEnum(j, "hostBufferDepth", hostBufferDepth);
  pf::putOptional(j, "allowRuntimeQualityAdjustment", allowRuntimeQualityAdjustment);
  detail::putOptionalEnum(j, "adaptiveStreamPriority", adaptiveStreamPriority);
  pf::putOptional(j, "lowLatencyHighResolutionCompressionBoost", lowLatencyHighResolutionCompressionBoost);
  pf::putOptional(j, "disableResolutionCap", disableResolutionCap);
  if (streamScale) j["streamScale"] = pf::finiteNumber(*streamScale, "streamScale");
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

StartCustomStreamMessage StartCustomStreamMessage::fromJson(const Json& json) {
  StartCustomStreamMessage m;
  m.startupRequestID = pf::requireUUID(json, "startupRequestID");
  m.kind = pf::requireString(json, "kind");
  m.metadata = detail::requireStringMap(json, "metadata");
  m.displayWidth = pf::requireInteger<std::int64_t>(json, "displayWidth");
  m.displayHeight = pf::requireInteger<std::int64_t>(json, "displayHeight");
  m.targetFrameRate = pf::requireInteger<std::int64_t>(json, "targetFrameRate");
  m.keyFrameInterval = pf::optionalInteger<std::int64_t>(json, "keyFrameInterval");
  m.bitrate = pf::optionalInteger<std::int64_t>(json, "bitrate");
  m.latencyMode = pf::optionalEnum<TavrinStreamLatencyMode>(json, "latencyMode");
  m.hostBufferingPolicy = pf::optionalEnum<TavrinHostBufferingPolicy>(json, "hostBufferingPolicy");
  m.hostBufferDepth = pf::optionalEnum<TavrinHostBufferDepth>(json, "hostBufferDepth");
  m.allowRuntimeQualityAdjustment = pf::optionalBool(json, "allowRuntimeQualityAdjustment");
  m.adaptiveStreamPriority = pf::optionalEnum<TavrinAdaptiveStreamPriority>(json, "adaptiveStreamPriority");
  m.lowLatencyHighResolutionCompressionBoost = pf::optionalBool(json, "lowLatencyHighResolutionCompressionBoost");
  m.disableResolutionCap = pf::optionalBool(json, "disableResolutionCap");
  m.streamScale = pf::optionalDouble(json, "streamScale");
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

Json StopCustomStreamMessage::toJson() const {
  Json j = Json::object();
  j["streamID"] = streamID;
  return j;
}

StopCustomStreamMessage StopCustomStreamMessage::fromJson(const Json& json) {
  return {pf::requireInteger<std::uint16_t>(json, "streamID")};
}

Json TavrinCustomStreamStartedMessage::toJson() const {
  Json j = Json::object();
  j["startupRequestID"] = pf::jsonUUID(startupRequestID);
  j["streamID"] = streamID;
  j["descriptor"] = descriptor.toJson();
  j["width"] = width;
  j["height"] = height;
  j["frameRate"] = frameRate;
  j["codec"] = pf::rawValueJson(codec);
  if (startupAttemptID) j["startupAttemptID"] = pf::jsonUUID(*startupAttemptID);
  pf::putOptional(j, "dimensionToken", dimensionToken);
  pf::putOptional(j, "acceptedMediaMaxPacketSize", acceptedMediaMaxPacketSize);
  return j;
}

TavrinCustomStreamStartedMessage TavrinCustomStreamStartedMessage::fromJson(const Json& json) {
  TavrinCustomStreamStartedMessage m;
  m.startupRequestID = pf::requireUUID(json, "startupRequestID");
  m.streamID = pf::requireInteger<std::uint16_t>(json, "streamID");
  m.descriptor = pf::requireRecord(json, "descriptor", TavrinCustomStreamDescriptor::fromJson);
  m.width = pf::requireInteger<std::int64_t>(json, "width");
  m.height = pf::requireInteger<std::int64_t>(json, "height");
  m.frameRate = pf::requireInteger<std::int64_t>(json, "frameRate");
  m.codec = pf::requireEnum<TavrinVideoCodec>(json, "codec");
  m.startupAttemptID = pf::optionalUUID(json, "startupAttemptID");
  m.dimensionToken = pf::optionalInteger<std::uint16_t>(json, "dimensionToken");
  m.acceptedMediaMaxPacketSize = pf::optionalInteger<std::int64_t>(json, "acceptedMediaMaxPacketSize");
  return m;
}

Json TavrinCustomStreamStoppedMessage::toJson() const {
  Json j = Json::object();
  j["streamID"] = streamID;
  j["reason"] = pf::rawValueJson(reason);
  return j;
}

TavrinCustomStreamStoppedMessage TavrinCustomStreamStoppedMessage::fromJson(const Json& json) {
  return {pf::requireInteger<std::uint16_t>(json, "streamID"), pf::requireEnum<Reason>(json, "reason")};
}

Json CustomStreamFailedMessage::toJson() const {
  Json j = Json::object();
  j["startupRequestID"] = pf::jsonUUID(startupRequestID);
  j["reason"] = reason;
  return j;
}

CustomStreamFailedMessage CustomStreamFailedMessage::fromJson(const Json& json) {
  return {pf::requireUUID(json, "startupRequestID"), pf::requireString(json, "reason")};
}

}  // namespace tavrin::wire
