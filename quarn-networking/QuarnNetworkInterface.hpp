// A network interface and its kind. QuarnNetworkInterfaceType is an open set
// of texts: the named constants cover the common kinds, and any other text
// (as a backend or a decoder may give) is kept unchanged.
//
//   QuarnNetworkInterface en0{"en0", 4, QuarnNetworkInterfaceType::wifi};
//   en0.toJson();   // {"name":"en0","index":4,"type":"wifi"}
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "platform/foundation/JsonFwd.hpp"

namespace quarn::networking {

struct QuarnNetworkInterfaceType {
  std::string rawValue;

  explicit QuarnNetworkInterfaceType(std::string text = "other") : rawValue(std::move(text)) {}

  static const QuarnNetworkInterfaceType wifi;           // "wifi"
  static const QuarnNetworkInterfaceType wiredEthernet;  // "wired-ethernet"
  static const QuarnNetworkInterfaceType cellular;       // "cellular"
  static const QuarnNetworkInterfaceType loopback;       // "loopback"
  static const QuarnNetworkInterfaceType other;          // "other"

  [[nodiscard]] platform::foundation::Json toJson() const;
  /// Any JSON string; throws JsonDecodingError for other JSON values.
  [[nodiscard]] static QuarnNetworkInterfaceType fromJson(const platform::foundation::Json& json);

  friend bool operator==(const QuarnNetworkInterfaceType&, const QuarnNetworkInterfaceType&) = default;
};

inline const QuarnNetworkInterfaceType QuarnNetworkInterfaceType::wifi{"wifi"};
inline const QuarnNetworkInterfaceType QuarnNetworkInterfaceType::wiredEthernet{"wired-ethernet"};
inline const QuarnNetworkInterfaceType QuarnNetworkInterfaceType::cellular{"cellular"};
inline const QuarnNetworkInterfaceType QuarnNetworkInterfaceType::loopback{"loopback"};
inline const QuarnNetworkInterfaceType QuarnNetworkInterfaceType::other{"other"};

struct QuarnNetworkInterface {
  std::string name;
  std::optional<std::int64_t> index;
  QuarnNetworkInterfaceType type;

  QuarnNetworkInterface() = default;
  QuarnNetworkInterface(std::string name, std::optional<std::int64_t> index, QuarnNetworkInterfaceType type)
      : name(std::move(name)), index(index), type(std::move(type)) {}

  /// "name" and "type" always; "index" only when present.
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// "name" and "type" required, "index" optional.
  [[nodiscard]] static QuarnNetworkInterface fromJson(const platform::foundation::Json& json);

  friend bool operator==(const QuarnNetworkInterface&, const QuarnNetworkInterface&) = default;
};

}  // namespace quarn::networking

template <>
struct std::hash<quarn::networking::QuarnNetworkInterfaceType> {
  std::size_t operator()(const quarn::networking::QuarnNetworkInterfaceType& t) const noexcept {
    return std::hash<std::string>{}(t.rawValue);
  }
};

template <>
struct std::hash<quarn::networking::QuarnNetworkInterface> {
  std::size_t operator()(const quarn::networking::QuarnNetworkInterface& i) const noexcept;
};
