#include "tavrin-wire/RemoteClientStreamOptionsMessages.hpp"

#include "platform/foundation/Json.hpp"
#include "tavrin-wire/detail/WireCoding.hpp"

namespace tavrin::wire {

namespace pf = platform::foundation;

Json RemoteClientStreamOptionsStateMessage::toJson() const {
  Json j = Json::object();
  j["displayMode"] = pf::rawValueJson(displayMode);
  j["statusOverlayEnabled"] = statusOverlayEnabled;
  j["desktopCursorLockAvailable"] = desktopCursorLockAvailable;
  j["desktopCursorLockMode"] = pf::rawValueJson(desktopCursorLockMode);
  return j;
}

RemoteClientStreamOptionsStateMessage RemoteClientStreamOptionsStateMessage::fromJson(const Json& json) {
  RemoteClientStreamOptionsStateMessage m;
  m.displayMode = pf::requireEnum<TavrinStreamOptionsDisplayMode>(json, "displayMode");
  m.statusOverlayEnabled = pf::requireBool(json, "statusOverlayEnabled");
  m.desktopCursorLockAvailable = pf::requireBool(json, "desktopCursorLockAvailable");
  m.desktopCursorLockMode = pf::requireEnum<TavrinDesktopCursorLockMode>(json, "desktopCursorLockMode");
  return m;
}

Json RemoteClientStreamOptionsCommandMessage::toJson() const {
  Json j = Json::object();
  detail::putOptionalEnum(j, "displayMode", displayMode);
  pf::putOptional(j, "statusOverlayEnabled", statusOverlayEnabled);
  if (desktopCursorPresentation) j["desktopCursorPresentation"] = desktopCursorPresentation->toJson();
  detail::putOptionalEnum(j, "desktopCursorLockMode", desktopCursorLockMode);
  pf::putOptional(j, "stopAppBundleIdentifier", stopAppBundleIdentifier);
  pf::putOptional(j, "stopDesktopStream", stopDesktopStream);
  return j;
}

RemoteClientStreamOptionsCommandMessage RemoteClientStreamOptionsCommandMessage::fromJson(const Json& json) {
  RemoteClientStreamOptionsCommandMessage m;
  m.displayMode = pf::optionalEnum<TavrinStreamOptionsDisplayMode>(json, "displayMode");
  m.statusOverlayEnabled = pf::optionalBool(json, "statusOverlayEnabled");
  m.desktopCursorPresentation =
      pf::optionalRecord(json, "desktopCursorPresentation", TavrinDesktopCursorPresentation::fromJson);
  m.desktopCursorLockMode = pf::optionalEnum<TavrinDesktopCursorLockMode>(json, "desktopCursorLockMode");
  m.stopAppBundleIdentifier = pf::optionalString(json, "stopAppBundleIdentifier");
  m.stopDesktopStream = pf::optionalBool(json, "stopDesktopStream");
  return m;
}

}  // namespace tavrin::wire
