#include "Quarn/bootstrap/QuarnBootstrapTelemetryEvent.hpp"

#include "platform/foundation/Json.hpp"

namespace quarn {

namespace pf = platform::foundation;

std::string_view rawValue(QuarnBootstrapTelemetryEventKind kind) {
  return kind == QuarnBootstrapTelemetryEventKind::analytics ? "analytics" : "diagnostic";
}

std::optional<QuarnBootstrapTelemetryEventKind> bootstrapTelemetryEventKindFromRawValue(std::string_view text) {
  if (text == "analytics") return QuarnBootstrapTelemetryEventKind::analytics;
  if (text == "diagnostic") return QuarnBootstrapTelemetryEventKind::diagnostic;
  return std::nullopt;
}

pf::Json toJson(QuarnBootstrapTelemetryEventKind kind) { return std::string(rawValue(kind)); }

QuarnBootstrapTelemetryEventKind bootstrapTelemetryEventKindFromJson(const pf::Json& value) {
  auto text = pf::asString(value, "kind");
  if (auto kind = bootstrapTelemetryEventKindFromRawValue(text)) return *kind;
  throw pf::JsonDecodingError("Cannot initialize QuarnBootstrapTelemetryEventKind from invalid String value " + text);
}

std::string_view rawValue(QuarnBootstrapTelemetryEventSource) { return "daemon"; }

std::optional<QuarnBootstrapTelemetryEventSource> bootstrapTelemetryEventSourceFromRawValue(std::string_view text) {
  if (text == "daemon") return QuarnBootstrapTelemetryEventSource::daemon;
  return std::nullopt;
}

pf::Json toJson(QuarnBootstrapTelemetryEventSource source) { return std::string(rawValue(source)); }

QuarnBootstrapTelemetryEventSource bootstrapTelemetryEventSourceFromJson(const pf::Json& value) {
  auto text = pf::asString(value, "source");
  if (auto source = bootstrapTelemetryEventSourceFromRawValue(text)) return *source;
  throw pf::JsonDecodingError("Cannot initialize QuarnBootstrapTelemetryEventSource from invalid String value " +
                              text);
}

namespace {

pf::Json encodeDate(const pf::Date& date, QuarnTelemetryDateCoding dates) {
  if (dates == QuarnTelemetryDateCoding::millisecondsSince1970) return date.timeIntervalSince1970() * 1000.0;
  return pf::jsonDate2001(date);
}

pf::Date decodeDate(const pf::Json& value, QuarnTelemetryDateCoding dates) {
  if (dates == QuarnTelemetryDateCoding::millisecondsSince1970) return pf::asDateMillis1970(value, "timestamp");
  return pf::asDate2001(value, "timestamp");
}

}  // namespace

pf::Json QuarnBootstrapTelemetryEventEnvelope::toJson(QuarnTelemetryDateCoding dates) const {
  pf::Json j = pf::Json::object();
  j["id"] = pf::jsonUUID(id);
  j["timestamp"] = encodeDate(timestamp, dates);
  j["kind"] = quarn::toJson(kind);
  j["eventName"] = eventName;
  pf::putOptional(j, "message", message);
  pf::Json meta = pf::Json::object();
  for (const auto& [key, text] : metadata) meta[key] = text;
  j["metadata"] = std::move(meta);
  j["source"] = quarn::toJson(source);
  return j;
}

QuarnBootstrapTelemetryEventEnvelope QuarnBootstrapTelemetryEventEnvelope::fromJson(const pf::Json& value,
                                                                                    QuarnTelemetryDateCoding dates) {
  QuarnBootstrapTelemetryEventEnvelope e;
  e.id = pf::requireUUID(value, "id");
  e.timestamp = decodeDate(pf::requireMember(value, "timestamp"), dates);
  e.kind = bootstrapTelemetryEventKindFromJson(pf::requireMember(value, "kind"));
  e.eventName = pf::requireString(value, "eventName");
  e.message = pf::optionalString(value, "message");
  const auto& meta = pf::requireMember(value, "metadata");
  if (!meta.is_object()) throw pf::JsonDecodingError("Expected an object for \"metadata\".");
  for (const auto& [key, text] : meta.items()) e.metadata[key] = pf::asString(text, "metadata");
  e.source = bootstrapTelemetryEventSourceFromJson(pf::requireMember(value, "source"));
  return e;
}

}  // namespace quarn
