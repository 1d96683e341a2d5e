// One published way to reach a host for pre-login control: a host name or
// address, a TCP port and where the entry came from.
//
//   QuarnBootstrapEndpoint e{"mac.local", 22, QuarnBootstrapEndpointSource::user};
//   Json j = e.toJson();   // {"host":"mac.local","port":22,"source":"user"}
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/JsonFwd.hpp"

namespace quarn {

/// Where an endpoint came from; the order is the resolver's priority.
enum class QuarnBootstrapEndpointSource {
  user = 0,      // entered by the user
  auto_ = 1,     // detected on the host's interfaces (raw value "auto")
  lastSeen = 2,  // where the host was last seen
};

inline constexpr std::array<QuarnBootstrapEndpointSource, 3> allQuarnBootstrapEndpointSources{
    QuarnBootstrapEndpointSource::user, QuarnBootstrapEndpointSource::auto_, QuarnBootstrapEndpointSource::lastSeen};

/// "user", "auto" or "lastSeen".
[[nodiscard]] std::string_view rawValue(QuarnBootstrapEndpointSource source);
/// Exact match of a raw value; no value otherwise.
[[nodiscard]] std::optional<QuarnBootstrapEndpointSource> bootstrapEndpointSourceFromRawValue(std::string_view text);
/// The resolver priority: user 0, auto 1, lastSeen 2.
[[nodiscard]] int resolverPriority(QuarnBootstrapEndpointSource source);
[[nodiscard]] platform::foundation::Json toJson(QuarnBootstrapEndpointSource source);
/// Throws JsonDecodingError for a non-string or an unknown source.
[[nodiscard]] QuarnBootstrapEndpointSource bootstrapEndpointSourceFromJson(const platform::foundation::Json& value);

struct QuarnBootstrapEndpoint {
  /// Stored unchanged: no trimming, no case change.
  std::string host;
  std::uint16_t port = 0;
  QuarnBootstrapEndpointSource source = QuarnBootstrapEndpointSource::user;

  /// All three keys, always.
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// All three keys required; a port outside 0...65535 or an unknown source fails.
  [[nodiscard]] static QuarnBootstrapEndpoint fromJson(const platform::foundation::Json& value);

  /// Host compared exactly (case-sensitively), then port and source.
  friend bool operator==(const QuarnBootstrapEndpoint&, const QuarnBootstrapEndpoint&) = default;
};

}  // namespace quarn

template <>
struct std::hash<quarn::QuarnBootstrapEndpointSource> {
  std::size_t operator()(quarn::QuarnBootstrapEndpointSource s) const noexcept {
    return std::hash<std::string_view>{}(quarn::rawValue(s));
  }
};

template <>
struct std::hash<quarn::QuarnBootstrapEndpoint> {
  std::size_t operator()(const quarn::QuarnBootstrapEndpoint& e) const noexcept;
};
