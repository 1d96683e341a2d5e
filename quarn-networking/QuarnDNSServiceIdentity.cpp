#include "quarn-networking/QuarnDNSServiceIdentity.hpp"

#include <vector>

#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/Json.hpp"
#include "platform/foundation/Utf8.hpp"
#include "platform/foundation/Text.hpp"
#include "platform/foundation/Hashing.hpp"

namespace quarn::networking {

namespace pf = platform::foundation;

namespace {
std::optional<std::uint32_t> droppingZero(std::optional<std::uint32_t> index) {
  if (index && *index == 0) return std::nullopt;
  return index;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

QuarnDNSServiceIdentity::QuarnDNSServiceIdentity(std::string name, std::string_view type, std::string_view domain,
                                                 std::optional<std::uint32_t> interfaceIndex)
    : name_(std::move(name)),
      type_(normalizedLabel(type, "")),
      domain_(normalizedLabel(domain, "local")),
      interfaceIndex_(droppingZero(interfaceIndex)) {}

std::string QuarnDNSServiceIdentity::normalizedLabel(std::string_view label, std::string_view fallback) {
  std::string text = pf::trimmingWhitespaceAndNewlines(label);
  while (!text.empty() && text.back() == '.') text.pop_back();
  if (text.empty()) return std::string(fallback);
  return text;
}

std::string QuarnDNSServiceIdentity::escapedInstanceName(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 4);
  for (char c : name) {
    // "." and "\" are single bytes that never occur inside a multi-byte
    // UTF-8 character, so a byte walk escapes exactly those characters.
    if (c == '.' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::optional<std::size_t> QuarnDNSServiceIdentity::firstUnescapedDot(std::string_view text) {
  // A byte walk: the continuation bytes of a multi-byte UTF-8 character are
  // never "." or a backslash, so an escaped character's lead byte takes the
  // escape and its other bytes pass as plain characters.
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (escaped) {
      escaped = false;
    } else if (text[i] == '\\') {
      escaped = true;
    } else if (text[i] == '.') {
      return i;
    }
  }
  return std::nullopt;
}

std::optional<std::string> QuarnDNSServiceIdentity::unescapedInstanceName(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c != '\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) return std::nullopt;
    if (i + 3 < text.size() && isDigit(text[i + 1]) && isDigit(text[i + 2]) && isDigit(text[i + 3])) {
      int value = (text[i + 1] - '0') * 100 + (text[i + 2] - '0') * 10 + (text[i + 3] - '0');
      if (value >= 256) return std::nullopt;
      out.push_back(static_cast<char>(value));
      i += 4;
      continue;
    }
    out.push_back(text[i + 1]);
    i += 2;
  }
  if (!pf::isValidUtf8(out)) return std::nullopt;
  return out;
}

std::optional<QuarnDNSServiceIdentity> QuarnDNSServiceIdentity::parse(std::string_view fullyQualifiedName,
                                                                      std::optional<std::uint32_t> interfaceIndex) {
  auto dot = firstUnescapedDot(fullyQualifiedName);
  if (!dot) return std::nullopt;
  std::string_view instance = fullyQualifiedName.substr(0, *dot);
  std::string_view rest = fullyQualifiedName.substr(*dot + 1);

  std::vector<std::string_view> labels;
  std::size_t start = 0;
  while (start <= rest.size()) {
    auto end = rest.find('.', start);
    if (end == std::string_view::npos) end = rest.size();
    if (end > start) labels.push_back(rest.substr(start, end - start));
    start = end + 1;
  }
  if (labels.size() < 3) return std::nullopt;

  std::string type = std::string(labels[0]) + "." + std::string(labels[1]);
  std::string domain;
  for (std::size_t k = 2; k < labels.size(); ++k) {
    if (k > 2) domain += ".";
    domain += labels[k];
  }
  auto name = unescapedInstanceName(instance);
  if (!name) return std::nullopt;
  return QuarnDNSServiceIdentity(std::move(*name), type, domain, interfaceIndex);
}

std::string QuarnDNSServiceIdentity::queryName() const { return type_ + "." + domain_; }

std::string QuarnDNSServiceIdentity::fullyQualifiedName() const {
  return escapedInstanceName(name_) + "." + type_ + "." + domain_;
}

pf::Json QuarnDNSServiceIdentity::toJson() const {
  pf::Json json = pf::Json::object();
  json["name"] = name_;
  json["type"] = type_;
  json["domain"] = domain_;
  pf::putOptional(json, "interfaceIndex", interfaceIndex_);
  return json;
}

QuarnDNSServiceIdentity QuarnDNSServiceIdentity::fromJson(const pf::Json& json) {
  return QuarnDNSServiceIdentity(Raw{}, pf::requireString(json, "name"), pf::requireString(json, "type"),
                                 pf::requireString(json, "domain"),
                                 pf::optionalInteger<std::uint32_t>(json, "interfaceIndex"));
}

}  // namespace quarn::networking

std::size_t std::hash<quarn::networking::QuarnDNSServiceIdentity>::operator()(
    const quarn::networking::QuarnDNSServiceIdentity& id) const noexcept {
  using platform::foundation::hashCombine;
  std::size_t seed = 0;
  hashCombine(seed, id.name());
  hashCombine(seed, id.type());
  hashCombine(seed, id.domain());
  hashCombine(seed, id.interfaceIndex().has_value());
  if (id.interfaceIndex()) hashCombine(seed, *id.interfaceIndex());
  return seed;
}

#include "quarn-networking/QuarnDNSServiceInstance.hpp"

std::size_t std::hash<quarn::networking::QuarnDNSServiceInstance>::operator()(
    const quarn::networking::QuarnDNSServiceInstance& i) const noexcept {
  using platform::foundation::hashCombine;
  std::size_t seed = 0;
  hashCombine(seed, i.identity);
  hashCombine(seed, i.hostName.has_value());
  if (i.hostName) hashCombine(seed, *i.hostName);
  hashCombine(seed, i.addresses.size());
  for (const auto& address : i.addresses) hashCombine(seed, address);
  hashCombine(seed, i.port);
  hashCombine(seed, i.txtRecord);
  hashCombine(seed, i.timeToLive.has_value());
  if (i.timeToLive) hashCombine(seed, *i.timeToLive);
  return seed;
}

std::size_t std::hash<quarn::networking::QuarnDNSServiceConfiguration>::operator()(
    const quarn::networking::QuarnDNSServiceConfiguration& c) const noexcept {
  using platform::foundation::hashCombine;
  std::size_t seed = 0;
  hashCombine(seed, c.serviceType);
  hashCombine(seed, c.domain);
  hashCombine(seed, c.interfaceIndex.has_value());
  if (c.interfaceIndex) hashCombine(seed, *c.interfaceIndex);
  hashCombine(seed, c.includePeerToPeer);
  return seed;
}
