#include "platform/http/Url.hpp"

#include <cctype>

namespace platform::http {

namespace {

bool isSchemeCharacter(char c, bool first) {
  const auto u = static_cast<unsigned char>(c);
  if (std::isalpha(u)) return true;
  return !first && (std::isdigit(u) || c == '+' || c == '-' || c == '.');
}

bool hasForbiddenByte(std::string_view text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return true;
  }
  return false;
}

bool isIPv6Literal(const std::string& host) { return host.find(':') != std::string::npos; }

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
  if (text.empty() || hasForbiddenByte(text)) return std::nullopt;
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!isSchemeCharacter(text[i], i == 0)) return std::nullopt;
  }
  Url url;
  url.scheme = std::string(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return std::nullopt;
  rest.remove_prefix(2);
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  const auto authorityEnd = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authorityEnd);
  rest = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view portText;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    url.host = std::string(authority.substr(1, close - 1));
    if (url.host.empty() || !isIPv6Literal(url.host)) return std::nullopt;
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      portText = after.substr(1);
      if (portText.empty()) return std::nullopt;
    }
  } else {
    const auto portColon = authority.find(':');
    url.host = std::string(authority.substr(0, portColon));
    if (portColon != std::string_view::npos) {
      portText = authority.substr(portColon + 1);
      if (portText.empty()) return std::nullopt;
    }
    for (char c : url.host) {
      if (c == '[' || c == ']' || c == '\\') return std::nullopt;
    }
  }
  if (!portText.empty()) {
    if (portText.size() > 5) return std::nullopt;
    std::uint32_t port = 0;
    for (char c : portText) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (port > 65535) return std::nullopt;
    url.port = static_cast<std::uint16_t>(port);
  }
  const auto question = rest.find('?');
  url.path = std::string(rest.substr(0, question));
  if (question != std::string_view::npos) url.query = std::string(rest.substr(question + 1));
  return url;
}

std::string Url::text() const {
  std::string out = scheme + "://" + hostHeader() + path;
  if (query) out += "?" + *query;
  return out;
}

std::uint16_t Url::effectivePort() const {
  if (port) return *port;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "http" || scheme == "ws") return 80;
  return 0;
}

std::string Url::target() const {
  std::string out = path.empty() ? std::string("/") : path;
  if (query) out += "?" + *query;
  return out;
}

std::string Url::hostHeader() const {
  std::string out = isIPv6Literal(host) ? "[" + host + "]" : host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

Url Url::appendingPath(std::string_view relative) const {
  Url url = *this;
  std::string base = path;
  while (!base.empty() && base.back() == '/') base.pop_back();
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  while (!relative.empty() && relative.back() == '/') relative.remove_suffix(1);
  url.path = relative.empty() ? (base.empty() ? path : base) : base + "/" + std::string(relative);
  return url;
}

std::string percentEncodeQueryValue(std::string_view value) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(digits[u >> 4]);
      out.push_back(digits[u & 0x0f]);
    }
  }
  return out;
}

}  // namespace platform::http
