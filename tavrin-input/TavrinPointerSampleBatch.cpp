#include "tavrin-input/TavrinPointerSampleBatch.hpp"

#include "platform/foundation/Json.hpp"
#include "tavrin-input/detail/Coding.hpp"

namespace tavrin::input {

using platform::foundation::Json;
using platform::foundation::JsonDecodingError;
namespace pf = platform::foundation;

Json TavrinStylusEvent::toJson() const {
  Json j = Json::object();
  j["altitudeAngle"] = tavrin::finiteNumber(altitudeAngle, "altitudeAngle");
  j["azimuthAngle"] = tavrin::finiteNumber(azimuthAngle, "azimuthAngle");
  j["tiltX"] = tavrin::finiteNumber(tiltX, "tiltX");
  j["tiltY"] = tavrin::finiteNumber(tiltY, "tiltY");
  if (rollAngle) j["rollAngle"] = tavrin::finiteNumber(*rollAngle, "rollAngle");
  if (zOffset) j["zOffset"] = tavrin::finiteNumber(*zOffset, "zOffset");
  j["isHovering"] = isHovering;
  return j;
}

TavrinStylusEvent TavrinStylusEvent::fromJson(const Json& json) {
  TavrinStylusEvent s;
  s.altitudeAngle = pf::requireDouble(json, "altitudeAngle");
  s.azimuthAngle = pf::requireDouble(json, "azimuthAngle");
  s.tiltX = pf::requireDouble(json, "tiltX");
  s.tiltY = pf::requireDouble(json, "tiltY");
  s.rollAngle = pf::optionalDouble(json, "rollAngle");
  s.zOffset = pf::optionalDouble(json, "zOffset");
  s.isHovering = pf::requireBool(json, "isHovering");
  return s;
}

std::size_t TavrinStylusEvent::hashValue() const {
  return detail::hashFields(altitudeAngle, azimuthAngle, tiltX, tiltY, rollAngle, zOffset, isHovering);
}

Json TavrinPointerSample::toJson() const {
  Json j = Json::object();
  j["location"] = tavrin::toJson(location);
  j["pressure"] = tavrin::finiteNumber(pressure, "pressure");
  j["stylus"] = stylus.toJson();
  j["timestamp"] = tavrin::finiteNumber(timestamp, "timestamp");
  return j;
}

TavrinPointerSample TavrinPointerSample::fromJson(const Json& json) {
  TavrinPointerSample s;
  s.location = detail::requirePoint(json, "location");
  s.pressure = pf::requireDouble(json, "pressure");
  s.stylus = TavrinStylusEvent::fromJson(pf::requireMember(json, "stylus"));
  s.timestamp = pf::requireDouble(json, "timestamp");
  return s;
}

std::size_t TavrinPointerSample::hashValue() const {
  return detail::hashFields(location, pressure, stylus, timestamp);
}

std::optional<TavrinPointerSampleBatchPhase> pointerSampleBatchPhaseFromRawValue(std::uint8_t raw) {
  if (raw > 4) return std::nullopt;
  return static_cast<TavrinPointerSampleBatchPhase>(raw);
}

Json TavrinPointerSampleBatch::toJson() const {
  Json j = Json::object();
  j["phase"] = rawValue(phase);
  j["button"] = mouseButtonToJson(button);
  j["modifiers"] = modifiers.toJson();
  j["clickCount"] = clickCount;
  j["isButtonPressed"] = isButtonPressed;
  Json list = Json::array();
  for (const auto& s : samples) list.push_back(s.toJson());
  j["samples"] = std::move(list);
  j["timestamp"] = tavrin::finiteNumber(timestamp, "timestamp");
  return j;
}

TavrinPointerSampleBatch TavrinPointerSampleBatch::fromJson(const Json& json) {
  TavrinPointerSampleBatch b;
  auto rawPhase = detail::requireInteger<std::uint8_t>(json, "phase");
  auto phase = pointerSampleBatchPhaseFromRawValue(rawPhase);
  if (!phase)
    throw JsonDecodingError("Cannot initialize TavrinPointerSampleBatchPhase from invalid UInt8 value " +
                            std::to_string(rawPhase));
  b.phase = *phase;
  b.button = mouseButtonFromJson(pf::requireMember(json, "button"));
  b.modifiers = TavrinModifierFlags::fromJson(pf::requireMember(json, "modifiers"));
  b.clickCount = detail::requireInteger<std::int64_t>(json, "clickCount");
  b.isButtonPressed = pf::requireBool(json, "isButtonPressed");
  const Json& list = pf::requireMember(json, "samples");
  if (!list.is_array()) throw JsonDecodingError("Expected an array for \"samples\".");
  b.samples.reserve(list.size());
  for (const auto& s : list) b.samples.push_back(TavrinPointerSample::fromJson(s));
  b.timestamp = pf::requireDouble(json, "timestamp");
  return b;
}

std::size_t TavrinPointerSampleBatch::hashValue() const {
  std::size_t seed = detail::hashFields(rawValue(phase), rawValue(button), modifiers, clickCount, isButtonPressed);
  for (const auto& s : samples) detail::hashCombine(seed, s.hashValue());
  detail::hashCombine(seed, samples.size());
  detail::hashCombine(seed, timestamp);
  return seed;
}

}  // namespace tavrin::input
