#include "tavrin-input/TavrinResizeEvent.hpp"

#include <cmath>

#include "platform/foundation/Json.hpp"
#include "tavrin-input/detail/Coding.hpp"

namespace tavrin::input {

using platform::foundation::Json;
namespace pf = platform::foundation;

TavrinResizeEvent::TavrinResizeEvent(std::uint32_t windowID, Size newSize, double scaleFactor, double timestamp)
    : windowID_(windowID),
      newSize_(newSize),
      scaleFactor_(scaleFactor),
      pixelSize_{newSize.width * scaleFactor, newSize.height * scaleFactor},
      timestamp_(timestamp) {}

Json TavrinResizeEvent::toJson() const {
  Json j = Json::object();
  j["windowID"] = windowID_;
  j["newSize"] = tavrin::toJson(newSize_);
  j["scaleFactor"] = tavrin::finiteNumber(scaleFactor_, "scaleFactor");
  j["pixelSize"] = tavrin::toJson(pixelSize_);
  j["timestamp"] = tavrin::finiteNumber(timestamp_, "timestamp");
  return j;
}

TavrinResizeEvent TavrinResizeEvent::fromJson(const Json& json) {
  TavrinResizeEvent e;
  e.windowID_ = detail::requireInteger<std::uint32_t>(json, "windowID");
  e.newSize_ = detail::requireSize(json, "newSize");
  e.scaleFactor_ = pf::requireDouble(json, "scaleFactor");
  e.pixelSize_ = detail::requireSize(json, "pixelSize");
  e.timestamp_ = pf::requireDouble(json, "timestamp");
  return e;
}

std::size_t TavrinResizeEvent::hashValue() const {
  return detail::hashFields(windowID_, newSize_, scaleFactor_, pixelSize_, timestamp_);
}

TavrinRelativeResizeEvent::TavrinRelativeResizeEvent(std::uint32_t windowID, double aspectRatio, double relativeScale,
                                                     Size clientScreenSize, std::int64_t pixelWidth,
                                                     std::int64_t pixelHeight, double timestamp)
    : windowID_(windowID),
      aspectRatio_(aspectRatio),
      clientScreenSize_(clientScreenSize),
      pixelWidth_(pixelWidth),
      pixelHeight_(pixelHeight),
      timestamp_(timestamp) {
  double scale = (std::isnan(relativeScale) || relativeScale < 0.01) ? 0.01 : relativeScale;
  relativeScale_ = scale > 1.0 ? 1.0 : scale;
}

Json TavrinRelativeResizeEvent::toJson() const {
  Json j = Json::object();
  j["windowID"] = windowID_;
  j["aspectRatio"] = tavrin::finiteNumber(aspectRatio_, "aspectRatio");
  j["relativeScale"] = tavrin::finiteNumber(relativeScale_, "relativeScale");
  j["clientScreenSize"] = tavrin::toJson(clientScreenSize_);
  j["pixelWidth"] = pixelWidth_;
  j["pixelHeight"] = pixelHeight_;
  j["timestamp"] = tavrin::finiteNumber(timestamp_, "timestamp");
  return j;
}

TavrinRelativeResizeEvent TavrinRelativeResizeEvent::fromJson(const Json& json) {
  TavrinRelativeResizeEvent e;
  e.windowID_ = detail::requireInteger<std::uint32_t>(json, "windowID");
  e.aspectRatio_ = pf::requireDouble(json, "aspectRatio");
  e.relativeScale_ = pf::requireDouble(json, "relativeScale");
  e.clientScreenSize_ = detail::requireSize(json, "clientScreenSize");
  e.pixelWidth_ = detail::requireInteger<std::int64_t>(json, "pixelWidth");
  e.pixelHeight_ = detail::requireInteger<std::int64_t>(json, "pixelHeight");
  e.timestamp_ = pf::requireDouble(json, "timestamp");
  return e;
}

std::size_t TavrinRelativeResizeEvent::hashValue() const {
  return detail::hashFields(windowID_, aspectRatio_, relativeScale_, clientScreenSize_, pixelWidth_, pixelHeight_,
                            timestamp_);
}

Json TavrinPixelResizeEvent::toJson() const {
  Json j = Json::object();
  j["windowID"] = windowID;
  j["pixelWidth"] = pixelWidth;
  j["pixelHeight"] = pixelHeight;
  j["timestamp"] = tavrin::finiteNumber(timestamp, "timestamp");
  return j;
}

TavrinPixelResizeEvent TavrinPixelResizeEvent::fromJson(const Json& json) {
  TavrinPixelResizeEvent e;
  e.windowID = detail::requireInteger<std::uint32_t>(json, "windowID");
  e.pixelWidth = detail::requireInteger<std::int64_t>(json, "pixelWidth");
  e.pixelHeight = detail::requireInteger<std::int64_t>(json, "pixelHeight");
  e.timestamp = pf::requireDouble(json, "timestamp");
  return e;
}

std::size_t TavrinPixelResizeEvent::hashValue() const {
  return detail::hashFields(windowID, pixelWidth, pixelHeight, timestamp);
}

}  // namespace tavrin::input
