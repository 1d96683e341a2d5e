#include "tavrin-wire/windows/WindowStreamLifecycleMessages.hpp"

#include <algorithm>

#include "platform/foundation/Hashing.hpp"
#include "platform/foundation/Json.hpp"
#include "tavrin-wire/detail/WireCoding.hpp"

namespace tavrin::wire {

namespace pf = platform::foundation;
using media::TavrinWindow;

namespace {

Json windowArray(const std::vector<TavrinWindow>& windows) {
  return detail::jsonArray(windows, [](const TavrinWindow& w) { return w.toJson(); });
}

std::vector<TavrinWindow> requireWindows(const Json& json, std::string_view key) {
  return detail::requireArray(json, key, TavrinWindow::fromJson);
}

}  // namespace

Json WindowListMessage::toJson() const {
  Json j = Json::object();
  j["windows"] = windowArray(windows);
  return j;
}

WindowListMessage WindowListMessage::fromJson(const Json& json) { return {requireWindows(json, "windows")}; }

Json WindowUpdateMessage::toJson() const {
  Json j = Json::object();
  j["added"] = windowArray(added);
  j["removed"] = detail::jsonArray(removed, [](std::uint32_t id) { return Json(id); });
  j["updated"] = windowArray(updated);
  return j;
}

WindowUpdateMessage WindowUpdateMessage::fromJson(const Json& json) {
  WindowUpdateMessage m;
  m.added = requireWindows(json, "added");
  m.removed = detail::requireArray(json, "removed",
                                   [](const Json& item) { return pf::asInteger<std::uint32_t>(item, "removed"); });
  m.updated = requireWindows(json, "updated");
  return m;
}

Json StreamStartedMessage::toJson() const {
  Json j = Json::object();
  j["streamID"] = streamID;
  j["windowID"] = windowID;
  j["width"] = width;
  j["height"] = height;
  j["frameRate"] = frameRate;
  j["codec"] = pf::rawValueJson(codec);
  if (startupAttemptID) j["startupAttemptID"] = pf::jsonUUID(*startupAttemptID);
  pf::putOptional(j, "minWidth", minWidth);
  pf::putOptional(j, "minHeight", minHeight);
  pf::putOptional(j, "dimensionToken", dimensionToken);
  pf::putOptional(j, "acceptedMediaMaxPacketSize", acceptedMediaMaxPacketSize);
  return j;
}

StreamStartedMessage StreamStartedMessage::fromJson(const Json& json) {
  StreamStartedMessage m;
  m.streamID = pf::requireInteger<std::uint16_t>(json, "streamID");
  m.windowID = pf::requireInteger<std::uint32_t>(json, "windowID");
  m.width = pf::requireInteger<std::int64_t>(json, "width");
  m.height = pf::requireInteger<std::int64_t>(json, "height");
  m.frameRate = pf::requireInteger<std::int64_t>(json, "frameRate");
  m.codec = pf::requireEnum<media::TavrinVideoCodec>(json, "codec");
  m.startupAttemptID = pf::optionalUUID(json, "startupAttemptID");
  m.minWidth = pf::optionalInteger<std::int64_t>(json, "minWidth");
  m.minHeight = pf::optionalInteger<std::int64_t>(json, "minHeight");
  m.dimensionToken = pf::optionalInteger<std::uint16_t>(json, "dimensionToken");
  m.acceptedMediaMaxPacketSize = pf::optionalInteger<std::int64_t>(json, "acceptedMediaMaxPacketSize");
  return m;
}

StreamReadyDesktopGeometryContract::StreamReadyDesktopGeometryContract(
    UUID contractID, std::optional<std::string> sceneIdentity, std::int64_t logicalWidth, std::int64_t logicalHeight,
    std::int64_t displayPixelWidth, std::int64_t displayPixelHeight, std::int64_t encodedPixelWidth,
    std::int64_t encodedPixelHeight, std::optional<std::int64_t> refreshTargetHz)
    : contractID_(contractID),
      sceneIdentity_(sceneIdentity && sceneIdentity->empty() ? std::nullopt : std::move(sceneIdentity)),
      logicalWidth_(logicalWidth),
      logicalHeight_(logicalHeight),
      displayPixelWidth_(displayPixelWidth),
      displayPixelHeight_(displayPixelHeight),
      encodedPixelWidth_(encodedPixelWidth),
      encodedPixelHeight_(encodedPixelHeight),
      refreshTargetHz_(refreshTargetHz ? std::optional(std::max<std::int64_t>(*refreshTargetHz, 1)) : std::nullopt) {}

Json StreamReadyDesktopGeometryContract::toJson() const {
  Json j = Json::object();
  j["contractID"] = pf::jsonUUID(contractID_);
  pf::putOptional(j, "sceneIdentity", sceneIdentity_);
  j["logicalWidth"] = logicalWidth_;
  j["logicalHeight"] = logicalHeight_;
  j["displayPixelWidth"] = displayPixelWidth_;
  j["displayPixelHeight"] = displayPixelHeight_;
  j["encodedPixelWidth"] = encodedPixelWidth_;
  j["encodedPixelHeight"] = encodedPixelHeight_;
  pf::putOptional(j, "refreshTargetHz", refreshTargetHz_);
  return j;
}

StreamReadyDesktopGeometryContract StreamReadyDesktopGeometryContract::fromJson(const Json& json) {
  StreamReadyDesktopGeometryContract c;
  c.contractID_ = pf::requireUUID(json, "contractID");
  c.sceneIdentity_ = pf::optionalString(json, "sceneIdentity");
  c.logicalWidth_ = pf::requireInteger<std::int64_t>(json, "logicalWidth");
  c.logicalHeight_ = pf::requireInteger<std::int64_t>(json, "logicalHeight");
  c.displayPixelWidth_ = pf::requireInteger<std::int64_t>(json, "displayPixelWidth");
  c.displayPixelHeight_ = pf::requireInteger<std::int64_t>(json, "displayPixelHeight");
  c.encodedPixelWidth_ = pf::requireInteger<std::int64_t>(json, "encodedPixelWidth");
  c.encodedPixelHeight_ = pf::requireInteger<std::int64_t>(json, "encodedPixelHeight");
  c.refreshTargetHz_ = pf::optionalInteger<std::int64_t>(json, "refreshTargetHz");
  return c;
}

Json StreamReadyMessage::toJson() const {
  Json j = Json::object();
  j["streamID"] = streamID;
  j["startupAttemptID"] = pf::jsonUUID(startupAttemptID);
  j["kind"] = pf::rawValueJson(kind);
  if (desktopGeometryContract) j["desktopGeometryContract"] = desktopGeometryContract->toJson();
  return j;
}

StreamReadyMessage StreamReadyMessage::fromJson(const Json& json) {
  StreamReadyMessage m;
  m.streamID = pf::requireInteger<std::uint16_t>(json, "streamID");
  m.startupAttemptID = pf::requireUUID(json, "startupAttemptID");
  m.kind = pf::requireEnum<TavrinStartupStreamKind>(json, "kind");
  m.desktopGeometryContract =
      pf::optionalRecord(json, "desktopGeometryContract", StreamReadyDesktopGeometryContract::fromJson);
  return m;
}

Json StopStreamMessage::toJson() const {
  Json j = Json::object();
  j["streamID"] = streamID;
  j["minimizeWindow"] = minimizeWindow;
  detail::putOptionalEnum(j, "origin", origin);
  return j;
}

StopStreamMessage StopStreamMessage::fromJson(const Json& json) {
  StopStreamMessage m;
  m.streamID = pf::requireInteger<std::uint16_t>(json, "streamID");
  m.minimizeWindow = pf::requireBool(json, "minimizeWindow");
  m.origin = pf::optionalEnum<Origin>(json, "origin");
  return m;
}

}  // namespace tavrin::wire

std::size_t std::hash<tavrin::wire::StreamReadyDesktopGeometryContract>::operator()(
    const tavrin::wire::StreamReadyDesktopGeometryContract& c) const noexcept {
  return platform::foundation::hashFields(c.contractID(), c.sceneIdentity(), c.logicalWidth(), c.logicalHeight(),
                                          c.displayPixelWidth(), c.displayPixelHeight(), c.encodedPixelWidth(),
                                          c.encodedPixelHeight(), c.refreshTargetHz());
}
