#include "quarn-networking/QuarnNetworkEndpoint.hpp"

#include "platform/foundation/Hashing.hpp"
#include "platform/foundation/Json.hpp"

namespace quarn::networking {
using platform::foundation::hashCombine;

using platform::foundation::Json;
using platform::foundation::JsonDecodingError;

QuarnNetworkEndpoint QuarnNetworkEndpoint::makeHostPort(QuarnNetworkHost host, std::uint16_t port) {
  return QuarnNetworkEndpoint(HostPort{std::move(host), port});
}

QuarnNetworkEndpoint QuarnNetworkEndpoint::makeService(std::string name, std::string type, std::string domain,
                                                       std::optional<std::string> interfaceName) {
  return QuarnNetworkEndpoint(Service{std::move(name), std::move(type), std::move(domain), std::move(interfaceName)});
}

QuarnNetworkEndpoint QuarnNetworkEndpoint::makeOpaque(std::string description) {
  return QuarnNetworkEndpoint(Opaque{std::move(description)});
}

std::optional<QuarnNetworkEndpoint::HostPort> QuarnNetworkEndpoint::hostPort() const {
  if (auto* v = std::get_if<HostPort>(&value_)) return *v;
  return std::nullopt;
}

std::optional<QuarnNetworkEndpoint::Service> QuarnNetworkEndpoint::service() const {
  if (auto* v = std::get_if<Service>(&value_)) return *v;
  return std::nullopt;
}

std::optional<std::string> QuarnNetworkEndpoint::opaqueDescription() const {
  if (auto* v = std::get_if<Opaque>(&value_)) return v->description;
  return std::nullopt;
}

std::string QuarnNetworkEndpoint::description() const {
  if (auto* hp = std::get_if<HostPort>(&value_)) {
    std::string host = hp->host.rawValue;
    bool bracketed = !host.empty() && (host.front() == '[' || host.back() == ']');
    if (host.find(':') != std::string::npos && !bracketed) host = "[" + host + "]";
    return host + ":" + std::to_string(hp->port);
  }
  if (auto* s = std::get_if<Service>(&value_)) {
    std::string text;
    for (const std::string* part : {&s->name, &s->type, &s->domain}) {
      if (part->empty()) continue;
      if (!text.empty()) text += ".";
      text += *part;
    }
    if (s->interfaceName && !s->interfaceName->empty()) text += "%" + *s->interfaceName;
    return text;
  }
  return std::get<Opaque>(value_).description;
}

Json QuarnNetworkEndpoint::toJson() const {
  Json outer = Json::object();
  if (auto* hp = std::get_if<HostPort>(&value_)) {
    Json inner = Json::object();
    inner["host"] = hp->host.rawValue;
    inner["port"] = hp->port;
    outer["hostPort"] = std::move(inner);
  } else if (auto* s = std::get_if<Service>(&value_)) {
    Json inner = Json::object();
    inner["name"] = s->name;
    inner["type"] = s->type;
    inner["domain"] = s->domain;
    platform::foundation::putOptional(inner, "interfaceName", s->interfaceName);
    outer["service"] = std::move(inner);
  } else {
    Json inner = Json::object();
    inner["description"] = std::get<Opaque>(value_).description;
    outer["opaque"] = std::move(inner);
  }
  return outer;
}

QuarnNetworkEndpoint QuarnNetworkEndpoint::fromJson(const Json& json) {
  namespace pf = platform::foundation;
  if (!json.is_object()) throw JsonDecodingError("Expected an object for \"QuarnNetworkEndpoint\".");
  int found = 0;
  for (const char* key : {"hostPort", "service", "opaque"})
    if (json.contains(key)) ++found;
  if (found != 1) throw JsonDecodingError("Invalid number of keys found, expected one.");
  if (json.contains("hostPort")) {
    const Json& inner = json.at("hostPort");
    return makeHostPort(QuarnNetworkHost(pf::requireString(inner, "host")),
                        pf::requireInteger<std::uint16_t>(inner, "port"));
  }
  if (json.contains("service")) {
    const Json& inner = json.at("service");
    return makeService(pf::requireString(inner, "name"), pf::requireString(inner, "type"),
                       pf::requireString(inner, "domain"), pf::optionalString(inner, "interfaceName"));
  }
  return makeOpaque(pf::requireString(json.at("opaque"), "description"));
}

std::size_t QuarnNetworkEndpoint::hashValue() const noexcept {
  std::size_t seed = 0;
  hashCombine(seed, value_.index());
  if (auto* hp = std::get_if<HostPort>(&value_)) {
    hashCombine(seed, hp->host);
    hashCombine(seed, hp->port);
  } else if (auto* s = std::get_if<Service>(&value_)) {
    hashCombine(seed, s->name);
    hashCombine(seed, s->type);
    hashCombine(seed, s->domain);
    hashCombine(seed, s->interfaceName.has_value());
    if (s->interfaceName) hashCombine(seed, *s->interfaceName);
  } else {
    hashCombine(seed, std::get<Opaque>(value_).description);
  }
  return seed;
}

}  // namespace quarn::networking
