#include "tavrin-wire/StreamCaptureCadenceMetrics.hpp"

#include "platform/foundation/Json.hpp"

namespace tavrin::wire {

using platform::foundation::Json;

namespace {
constexpr std::string_view kCadenceFieldNames[] = {TAVRIN_WIRE_STREAM_CAPTURE_CADENCE_FIELDS(TAVRIN_WIRE_FIELD_KEY)};
}  // namespace

std::span<const std::string_view> StreamCaptureCadenceMetrics::fieldNames() { return kCadenceFieldNames; }

Json StreamCaptureCadenceMetrics::toJson() const {
  Json json = Json::object();
  const auto& source = *this;
  TAVRIN_WIRE_STREAM_CAPTURE_CADENCE_FIELDS(TAVRIN_WIRE_FIELD_ENCODE)
  return json;
}

StreamCaptureCadenceMetrics StreamCaptureCadenceMetrics::fromJson(const Json& json) {
  detail::requireObject(json, "captureCadence");
  StreamCaptureCadenceMetrics target;
  TAVRIN_WIRE_STREAM_CAPTURE_CADENCE_FIELDS(TAVRIN_WIRE_FIELD_DECODE)
  return target;
}

}  // namespace tavrin::wire
