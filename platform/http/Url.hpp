// An absolute URL taken apart: scheme, host, optional port, path and query.
// The parts are kept as written (no case folding, no decoding), so a scheme
// test compares exact text. Parsing refuses what no request may carry:
// spaces and control characters anywhere, user information, a bad port.
//
//   auto url = Url::parse("https://signal.example.net/api?x=1");
//   auto ws = url->appendingPath("v1/session/ws");   // path "/api/v1/session/ws"
//   ws.scheme = "wss";
//   ws.query = "role=" + percentEncodeQueryValue(role);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::http {

struct Url {
  std::string scheme;
  /// Without the brackets of an IPv6 literal; empty for "file:///".
  std::string host;
  std::optional<std::uint16_t> port;
  /// Empty or beginning with "/".
  std::string path;
  /// The text after "?", still percent-encoded; none without a "?".
  std::optional<std::string> query;

  /// Any fragment is dropped.
  [[nodiscard]] static std::optional<Url> parse(std::string_view text);

  /// The URL written out again.
  [[nodiscard]] std::string text() const;
  /// The port, or the scheme's usual one: 443 for https and wss, 80 for http and ws, else 0.
  [[nodiscard]] std::uint16_t effectivePort() const;
  /// The request target: the path ("/" when empty) and the query.
  [[nodiscard]] std::string target() const;
  /// The host as a Host header writes it: brackets around IPv6, ":port" when one was given.
  [[nodiscard]] std::string hostHeader() const;
  /// `relative` appended as path components: the path already there stays in
  /// front, slashes at the join make one, and the result has no trailing "/".
  [[nodiscard]] Url appendingPath(std::string_view relative) const;

  friend bool operator==(const Url&, const Url&) = default;
};

/// Every byte but the unreserved ones (letters, digits, "-", ".", "_", "~") as %XX.
[[nodiscard]] std::string percentEncodeQueryValue(std::string_view value);

}  // namespace platform::http
