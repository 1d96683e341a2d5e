#include "Quarn/bootstrap-records/QuarnBootstrapEndpoint.hpp"

#include "platform/foundation/Hashing.hpp"
#include "platform/foundation/Json.hpp"

namespace quarn {

namespace pf = platform::foundation;

std::string_view rawValue(QuarnBootstrapEndpointSource source) {
  switch (source) {
    case QuarnBootstrapEndpointSource::user: return "user";
    case QuarnBootstrapEndpointSource::auto_: return "auto";
    case QuarnBootstrapEndpointSource::lastSeen: return "lastSeen";
  }
  return "user";
}

std::optional<QuarnBootstrapEndpointSource> bootstrapEndpointSourceFromRawValue(std::string_view text) {
  for (auto source : allQuarnBootstrapEndpointSources)
    if (rawValue(source) == text) return source;
  return std::nullopt;
}

int resolverPriority(QuarnBootstrapEndpointSource source) { return static_cast<int>(source); }

pf::Json toJson(QuarnBootstrapEndpointSource source) { return std::string(rawValue(source)); }

QuarnBootstrapEndpointSource bootstrapEndpointSourceFromJson(const pf::Json& value) {
  auto text = pf::asString(value, "source");
  if (auto source = bootstrapEndpointSourceFromRawValue(text)) return *source;
  throw pf::JsonDecodingError("Cannot initialize QuarnBootstrapEndpointSource from invalid String value " + text);
}

pf::Json QuarnBootstrapEndpoint::toJson() const {
  pf::Json j = pf::Json::object();
  j["host"] = host;
  j["port"] = port;
  j["source"] = quarn::toJson(source);
  return j;
}

QuarnBootstrapEndpoint QuarnBootstrapEndpoint::fromJson(const pf::Json& value) {
  QuarnBootstrapEndpoint e;
  e.host = pf::requireString(value, "host");
  e.port = pf::requireInteger<std::uint16_t>(value, "port");
  e.source = bootstrapEndpointSourceFromJson(pf::requireMember(value, "source"));
  return e;
}

}  // namespace quarn

std::size_t std::hash<quarn::QuarnBootstrapEndpoint>::operator()(const quarn::QuarnBootstrapEndpoint& e) const noexcept {
  std::size_t seed = 0;
  platform::foundation::hashCombine(seed, e.host);
  platform::foundation::hashCombine(seed, e.port);
  platform::foundation::hashCombine(seed, e.source);
  return seed;
}
