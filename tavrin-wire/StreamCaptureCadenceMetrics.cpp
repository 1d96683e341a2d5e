#include "tavrin-wire/StreamCaptureCadenceMetrics.hpp"

namespace tavrin::wire {

using platform::foundation::Json;

namespace {
constexpr std::string_view kFieldNames[] = {TAVRIN_WIRE_STREAM_CAPTURE_CADENCE_FIELDS(TAVRIN_WIRE_FIELD_KEY)};
}  // namespace

std::span<const std::string_view> StreamCaptureCadenceMetrics::fieldNames() { return kFieldNames; }

Json StreamCaptureCadenceMetrics::toJson() const {
  Json json = Json::object();
#define ENCODE(kind, name, Type, missing, norm) TAVRIN_WIRE_FIELD_ENCODE_##kind((*this), name)
  TAVRIN_WIRE_STREAM_CAPTURE_CADENCE_FIELDS(ENCODE)
#undef ENCODE
  return json;
}

StreamCaptureCadenceMetrics StreamCaptureCadenceMetrics::fromJson(const Json& json) {
  detail::requireObject(json, "captureCadence");
  StreamCaptureCadenceMetrics m;
#define DECODE(kind, name, Type, missing, norm) TAVRIN_WIRE_FIELD_DECODE_##kind(m, name, Type, missing)
  TAVRIN_WIRE_STREAM_CAPTURE_CADENCE_FIELDS(DECODE)
#undef DECODE
  return m;
}

}  // namespace tavrin::wire
