// A host name or numeric address, kept as text exactly as given (an IPv6
// address may carry a zone suffix, "fe80::1%en0"). Nothing validates it.
//
//   QuarnNetworkHost host{"10.0.0.2"};
//   host.description();   // "10.0.0.2"
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "platform/foundation/JsonFwd.hpp"

namespace quarn::networking {

struct QuarnNetworkHost {
  std::string rawValue;

  QuarnNetworkHost() = default;
  explicit QuarnNetworkHost(std::string text) : rawValue(std::move(text)) {}
  explicit QuarnNetworkHost(const char* text) : rawValue(text) {}

  /// The text form: the raw value itself.
  [[nodiscard]] const std::string& description() const noexcept { return rawValue; }

  /// A single JSON string.
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// Throws JsonDecodingError when the value is not a string.
  [[nodiscard]] static QuarnNetworkHost fromJson(const platform::foundation::Json& json);

  friend bool operator==(const QuarnNetworkHost&, const QuarnNetworkHost&) = default;
};

}  // namespace quarn::networking

template <>
struct std::hash<quarn::networking::QuarnNetworkHost> {
  std::size_t operator()(const quarn::networking::QuarnNetworkHost& host) const noexcept {
    return std::hash<std::string>{}(host.rawValue);
  }
};
