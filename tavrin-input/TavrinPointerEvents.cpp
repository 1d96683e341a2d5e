// Coding and scroll rules of the mouse, scroll and gesture records.
#include "platform/foundation/Json.hpp"
#include "tavrin-input/TavrinMouseEvent.hpp"
#include "tavrin-input/TavrinScrollEvent.hpp"
#include "tavrin-input/detail/Coding.hpp"

namespace tavrin::input {

using platform::foundation::Json;
namespace pf = platform::foundation;

namespace {

void putLocation(Json& j, const std::optional<Point>& location) {
  if (location) j["location"] = tavrin::toJson(*location);
}

bool isBoundary(TavrinScrollPhase p) {
  return p == TavrinScrollPhase::began || p == TavrinScrollPhase::ended || p == TavrinScrollPhase::cancelled;
}

}  // namespace

Json TavrinMouseEvent::toJson() const {
  Json j = Json::object();
  j["button"] = mouseButtonToJson(button);
  j["location"] = tavrin::toJson(location);
  j["clickCount"] = clickCount;
  j["modifiers"] = modifiers.toJson();
  j["pressure"] = tavrin::finiteNumber(pressure, "pressure");
  if (stylus) j["stylus"] = stylus->toJson();
  j["timestamp"] = tavrin::finiteNumber(timestamp, "timestamp");
  return j;
}

TavrinMouseEvent TavrinMouseEvent::fromJson(const Json& json) {
  TavrinMouseEvent e;
  e.button = mouseButtonFromJson(pf::requireMember(json, "button"));
  e.location = detail::requirePoint(json, "location");
  e.clickCount = detail::requireInteger<std::int64_t>(json, "clickCount");
  e.modifiers = TavrinModifierFlags::fromJson(pf::requireMember(json, "modifiers"));
  e.pressure = pf::requireDouble(json, "pressure");
  e.stylus = detail::optionalRecord(json, "stylus", TavrinStylusEvent::fromJson);
  e.timestamp = pf::requireDouble(json, "timestamp");
  return e;
}

std::size_t TavrinMouseEvent::hashValue() const {
  return detail::hashFields(rawValue(button), location, clickCount, modifiers, pressure, stylus, timestamp);
}

bool TavrinScrollEvent::isBoundaryScrollEvent() const { return isBoundary(phase) || isBoundary(momentumPhase); }

bool TavrinScrollEvent::hasNativeScrollMetadata() const {
  return phase != TavrinScrollPhase::none || momentumPhase != TavrinScrollPhase::none;
}

bool TavrinScrollEvent::isMergeableNativeContinuousScrollEvent() const {
  return !isBoundary(phase) && !isBoundary(momentumPhase) &&
         (phase == TavrinScrollPhase::changed || momentumPhase == TavrinScrollPhase::changed);
}

std::optional<TavrinScrollEvent> TavrinScrollEvent::mergedWithCompatibleNativeContinuousScrollEvent(
    const TavrinScrollEvent& next) const {
  if (!isMergeableNativeContinuousScrollEvent() || !next.isMergeableNativeContinuousScrollEvent()) return std::nullopt;
  bool sameLocation = (!location && !next.location) ||
                      (location && next.location && location->x == next.location->x && location->y == next.location->y);
  if (!sameLocation || modifiers != next.modifiers || isPrecise != next.isPrecise) return std::nullopt;
  TavrinScrollEvent merged = next;
  merged.deltaX = deltaX + next.deltaX;
  merged.deltaY = deltaY + next.deltaY;
  return merged;
}

Json TavrinScrollEvent::toJson() const {
  Json j = Json::object();
  j["deltaX"] = tavrin::finiteNumber(deltaX, "deltaX");
  j["deltaY"] = tavrin::finiteNumber(deltaY, "deltaY");
  putLocation(j, location);
  j["phase"] = scrollPhaseToJson(phase);
  j["momentumPhase"] = scrollPhaseToJson(momentumPhase);
  j["modifiers"] = modifiers.toJson();
  j["isPrecise"] = isPrecise;
  j["timestamp"] = tavrin::finiteNumber(timestamp, "timestamp");
  return j;
}

TavrinScrollEvent TavrinScrollEvent::fromJson(const Json& json) {
  TavrinScrollEvent e;
  e.deltaX = pf::requireDouble(json, "deltaX");
  e.deltaY = pf::requireDouble(json, "deltaY");
  e.location = detail::optionalPoint(json, "location");
  e.phase = scrollPhaseFromJson(pf::requireMember(json, "phase"));
  e.momentumPhase = scrollPhaseFromJson(pf::requireMember(json, "momentumPhase"));
  e.modifiers = TavrinModifierFlags::fromJson(pf::requireMember(json, "modifiers"));
  e.isPrecise = pf::requireBool(json, "isPrecise");
  e.timestamp = pf::requireDouble(json, "timestamp");
  return e;
}

std::size_t TavrinScrollEvent::hashValue() const {
  return detail::hashFields(deltaX, deltaY, location, rawValue(phase), rawValue(momentumPhase), modifiers, isPrecise,
                            timestamp);
}

namespace {

// Magnify and rotate share one shape and differ only in the name of their value.
template <typename Event>
Json gestureToJson(const Event& e, const char* valueKey, double value) {
  Json j = Json::object();
  j[valueKey] = tavrin::finiteNumber(value, valueKey);
  putLocation(j, e.location);
  j["phase"] = scrollPhaseToJson(e.phase);
  j["modifiers"] = e.modifiers.toJson();
  j["timestamp"] = tavrin::finiteNumber(e.timestamp, "timestamp");
  return j;
}

template <typename Event>
Event gestureFromJson(const Json& json, const char* valueKey, double Event::*value) {
  Event e;
  e.*value = pf::requireDouble(json, valueKey);
  e.location = detail::optionalPoint(json, "location");
  e.phase = scrollPhaseFromJson(pf::requireMember(json, "phase"));
  e.modifiers = TavrinModifierFlags::fromJson(pf::requireMember(json, "modifiers"));
  e.timestamp = pf::requireDouble(json, "timestamp");
  return e;
}

}  // namespace

Json TavrinMagnifyEvent::toJson() const { return gestureToJson(*this, "magnification", magnification); }
TavrinMagnifyEvent TavrinMagnifyEvent::fromJson(const Json& json) {
  return gestureFromJson<TavrinMagnifyEvent>(json, "magnification", &TavrinMagnifyEvent::magnification);
}
std::size_t TavrinMagnifyEvent::hashValue() const {
  return detail::hashFields(magnification, location, rawValue(phase), modifiers, timestamp);
}

Json TavrinRotateEvent::toJson() const { return gestureToJson(*this, "rotation", rotation); }
TavrinRotateEvent TavrinRotateEvent::fromJson(const Json& json) {
  return gestureFromJson<TavrinRotateEvent>(json, "rotation", &TavrinRotateEvent::rotation);
}
std::size_t TavrinRotateEvent::hashValue() const {
  return detail::hashFields(rotation, location, rawValue(phase), modifiers, timestamp);
}

Json TavrinSwipeEvent::toJson() const {
  Json j = Json::object();
  j["deltaX"] = tavrin::finiteNumber(deltaX, "deltaX");
  j["deltaY"] = tavrin::finiteNumber(deltaY, "deltaY");
  putLocation(j, location);
  j["phase"] = scrollPhaseToJson(phase);
  j["modifiers"] = modifiers.toJson();
  j["timestamp"] = tavrin::finiteNumber(timestamp, "timestamp");
  return j;
}

TavrinSwipeEvent TavrinSwipeEvent::fromJson(const Json& json) {
  TavrinSwipeEvent e;
  e.deltaX = pf::requireDouble(json, "deltaX");
  e.deltaY = pf::requireDouble(json, "deltaY");
  e.location = detail::optionalPoint(json, "location");
  e.phase = scrollPhaseFromJson(pf::requireMember(json, "phase"));
  e.modifiers = TavrinModifierFlags::fromJson(pf::requireMember(json, "modifiers"));
  e.timestamp = pf::requireDouble(json, "timestamp");
  return e;
}

std::size_t TavrinSwipeEvent::hashValue() const {
  return detail::hashFields(deltaX, deltaY, location, rawValue(phase), modifiers, timestamp);
}

}  // namespace tavrin::input
