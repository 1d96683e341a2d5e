#include "tavrin-input/TavrinInputEventValidator.hpp"

#include <cmath>
#include <optional>
#include <string>

#include "tavrin-input/TavrinContinuousInputBatch.hpp"
#include "tavrin-input/TavrinInputEvent.hpp"

namespace tavrin::input::TavrinInputEventValidator {

namespace {

constexpr double kMaximumTime = 1e12;
constexpr double kMaximumLocation = 16;
constexpr double kMaximumMagnitude = 1e6;
constexpr std::int64_t kMaximumClickCount = 16;
constexpr std::size_t kMaximumTextBytes = 4096;
constexpr double kMaximumDimension = 16384;
constexpr double kMaximumArea = 33554432;  // 2^25
constexpr double kMaximumScaleFactor = 8;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kEightPi = 25.132741228718345;

// Comparisons with NaN are false, so each check below also refuses NaN.
bool time(double t) { return std::isfinite(t) && t >= 0 && t <= kMaximumTime; }
bool location(const Point& p) {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::fabs(p.x) <= kMaximumLocation &&
         std::fabs(p.y) <= kMaximumLocation;
}
bool optionalLocation(const std::optional<Point>& p) { return !p || location(*p); }
bool magnitude(double v) { return std::isfinite(v) && std::fabs(v) <= kMaximumMagnitude; }
bool pressure(double p) { return std::isfinite(p) && p >= 0 && p <= 1; }
bool clickCount(std::int64_t c) { return c >= 0 && c <= kMaximumClickCount; }
bool text(const std::optional<std::string>& t) { return !t || t->size() <= kMaximumTextBytes; }  // UTF-8 bytes
bool size(const Size& s) {
  return std::isfinite(s.width) && std::isfinite(s.height) && s.width > 0 && s.width <= kMaximumDimension &&
         s.height > 0 && s.height <= kMaximumDimension && s.width * s.height <= kMaximumArea;
}
bool pixelCount(std::int64_t w, std::int64_t h) {
  return w >= 1 && w <= 16384 && h >= 1 && h <= 16384 && w * h <= 33554432;
}
bool window(std::uint32_t id) { return id != 0; }
bool bounded(double v, double limit) { return std::isfinite(v) && std::fabs(v) <= limit; }

bool stylus(const TavrinStylusEvent& s) {
  return bounded(s.altitudeAngle, kTwoPi) && bounded(s.azimuthAngle, kEightPi) && bounded(s.tiltX, 2) &&
         bounded(s.tiltY, 2) && (!s.rollAngle || bounded(*s.rollAngle, kEightPi)) &&
         (!s.zOffset || (std::isfinite(*s.zOffset) && *s.zOffset >= 0 && *s.zOffset <= 1));
}

bool key(const TavrinKeyEvent& k) { return time(k.timestamp) && text(k.characters) && text(k.charactersIgnoringModifiers); }

bool mouse(const TavrinMouseEvent& m) {
  return location(m.location) && clickCount(m.clickCount) && pressure(m.pressure) && (!m.stylus || stylus(*m.stylus)) &&
         time(m.timestamp);
}

bool pointerBatch(const TavrinPointerSampleBatch& b) {
  if (b.samples.empty() || b.samples.size() > maximumPointerSampleCount) return false;
  if (!clickCount(b.clickCount) || !time(b.timestamp)) return false;
  for (const auto& s : b.samples)
    if (!location(s.location) || !pressure(s.pressure) || !stylus(s.stylus) || !time(s.timestamp)) return false;
  return true;
}

bool finiteWithin(double v, double low, double high) { return std::isfinite(v) && v >= low && v <= high; }

}  // namespace

bool isValid(const TavrinInputEvent& event) {
  using Case = TavrinInputEvent::Case;
  const auto c = event.eventCase();
  if (TavrinInputEvent::isMouseCase(c)) return mouse(*event.payloadIf<TavrinMouseEvent>());
  switch (c) {
    case Case::keyDown:
    case Case::keyUp:
      return key(*event.payloadIf<TavrinKeyEvent>());
    case Case::flagsChanged:
    case Case::windowFocus:
      return true;
    case Case::hostSystemAction: {
      const auto& r = *event.payloadIf<TavrinHostSystemActionRequest>();
      return !r.fallbackKeyEvent || key(*r.fallbackKeyEvent);
    }
    case Case::pointerSampleBatch:
      return pointerBatch(*event.payloadIf<TavrinPointerSampleBatch>());
    case Case::scrollWheel: {
      const auto& s = *event.payloadIf<TavrinScrollEvent>();
      return magnitude(s.deltaX) && magnitude(s.deltaY) && optionalLocation(s.location) && time(s.timestamp);
    }
    case Case::swipe: {
      const auto& s = *event.payloadIf<TavrinSwipeEvent>();
      return magnitude(s.deltaX) && magnitude(s.deltaY) && optionalLocation(s.location) && time(s.timestamp);
    }
    case Case::magnify: {
      const auto& m = *event.payloadIf<TavrinMagnifyEvent>();
      return magnitude(m.magnification) && optionalLocation(m.location) && time(m.timestamp);
    }
    case Case::rotate: {
      const auto& r = *event.payloadIf<TavrinRotateEvent>();
      return magnitude(r.rotation) && optionalLocation(r.location) && time(r.timestamp);
    }
    case Case::windowResize: {
      const auto& r = *event.payloadIf<TavrinResizeEvent>();
      return window(r.windowID()) && size(r.newSize()) && std::isfinite(r.scaleFactor()) && r.scaleFactor() > 0 &&
             r.scaleFactor() <= kMaximumScaleFactor && size(r.pixelSize()) && time(r.timestamp());
    }
    case Case::relativeResize: {
      const auto& r = *event.payloadIf<TavrinRelativeResizeEvent>();
      bool pixels = (r.pixelWidth() == 0 && r.pixelHeight() == 0) || pixelCount(r.pixelWidth(), r.pixelHeight());
      return window(r.windowID()) && finiteWithin(r.aspectRatio(), 0.01, 64) &&
             finiteWithin(r.relativeScale(), 0.01, 1) && size(r.clientScreenSize()) && pixels && time(r.timestamp());
    }
    case Case::pixelResize: {
      const auto& r = *event.payloadIf<TavrinPixelResizeEvent>();
      return window(r.windowID) && pixelCount(r.pixelWidth, r.pixelHeight) && time(r.timestamp);
    }
    default:
      return false;
  }
}

bool isValid(const TavrinInputEvent& event, std::uint32_t targetWindowID) {
  if (!isValid(event)) return false;
  if (auto* r = event.payloadIf<TavrinResizeEvent>()) return r->windowID() == targetWindowID;
  if (auto* r = event.payloadIf<TavrinRelativeResizeEvent>()) return r->windowID() == targetWindowID;
  if (auto* r = event.payloadIf<TavrinPixelResizeEvent>()) return r->windowID == targetWindowID;
  return true;
}

bool isValid(const TavrinMouseEvent& mouseEvent) { return mouse(mouseEvent); }

bool isValid(const TavrinContinuousInputBatch& batch) {
  const auto& samples = batch.samples();
  if (batch.streamID() == 0) return false;
  if (samples.empty() || samples.size() > maximumPointerSampleCount) return false;
  if (!clickCount(batch.clickCount()) || !time(batch.baseTimestamp())) return false;
  for (const auto& s : samples) {
    if (!time(s.timestamp) || !optionalLocation(s.location) || !magnitude(s.valueX) || !magnitude(s.valueY) ||
        !pressure(s.pressure) || (s.stylus && !stylus(*s.stylus)))
      return false;
  }
  return true;
}

}  // namespace tavrin::input::TavrinInputEventValidator
