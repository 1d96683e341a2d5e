#include "tavrin-wire/HostAssetMessages.hpp"

#include "platform/foundation/Json.hpp"

namespace tavrin::wire {

namespace pf = platform::foundation;

Json HostHardwareIconRequestMessage::toJson() const {
  Json j = Json::object();
  j["preferredMaxPixelSize"] = preferredMaxPixelSize;
  return j;
}

HostHardwareIconRequestMessage HostHardwareIconRequestMessage::fromJson(const Json& json) {
  return {pf::requireInteger<std::int64_t>(json, "preferredMaxPixelSize")};
}

Json HostHardwareIconMessage::toJson() const {
  Json j = Json::object();
  j["pngData"] = pf::jsonBytes(pngData);
  pf::putOptional(j, "iconName", iconName);
  pf::putOptional(j, "hardwareModelIdentifier", hardwareModelIdentifier);
  pf::putOptional(j, "hardwareMachineFamily", hardwareMachineFamily);
  return j;
}

HostHardwareIconMessage HostHardwareIconMessage::fromJson(const Json& json) {
  HostHardwareIconMessage m;
  m.pngData = pf::requireBytes(json, "pngData");
  m.iconName = pf::optionalString(json, "iconName");
  m.hardwareModelIdentifier = pf::optionalString(json, "hardwareModelIdentifier");
  m.hardwareMachineFamily = pf::optionalString(json, "hardwareMachineFamily");
  return m;
}

Json HostWallpaperRequestMessage::toJson() const {
  Json j = Json::object();
  j["requestID"] = pf::jsonUUID(requestID);
  j["preferredMaxPixelWidth"] = preferredMaxPixelWidth;
  j["preferredMaxPixelHeight"] = preferredMaxPixelHeight;
  return j;
}

HostWallpaperRequestMessage HostWallpaperRequestMessage::fromJson(const Json& json) {
  HostWallpaperRequestMessage m;
  m.requestID = pf::requireUUID(json, "requestID");
  m.preferredMaxPixelWidth = pf::requireInteger<std::int64_t>(json, "preferredMaxPixelWidth");
  m.preferredMaxPixelHeight = pf::requireInteger<std::int64_t>(json, "preferredMaxPixelHeight");
  return m;
}

Json HostWallpaperMessage::toJson() const {
  Json j = Json::object();
  if (requestID) j["requestID"] = pf::jsonUUID(*requestID);
  if (imageData) j["imageData"] = pf::jsonBytes(*imageData);
  j["pixelWidth"] = pixelWidth;
  j["pixelHeight"] = pixelHeight;
  pf::putOptional(j, "errorMessage", errorMessage);
  return j;
}

HostWallpaperMessage HostWallpaperMessage::fromJson(const Json& json) {
  HostWallpaperMessage m;
  m.requestID = pf::optionalUUID(json, "requestID");
  m.imageData = pf::optionalBytes(json, "imageData");
  m.pixelWidth = pf::requireInteger<std::int64_t>(json, "pixelWidth");
  m.pixelHeight = pf::requireInteger<std::int64_t>(json, "pixelHeight");
  m.errorMessage = pf::optionalString(json, "errorMessage");
  return m;
}

Json HostApplicationRestartResultMessage::toJson() const {
  Json j = Json::object();
  j["accepted"] = accepted;
  j["message"] = message;
  return j;
}

HostApplicationRestartResultMessage HostApplicationRestartResultMessage::fromJson(const Json& json) {
  return {pf::requireBool(json, "accepted"), pf::requireString(json, "message")};
}

}  // namespace tavrin::wire
