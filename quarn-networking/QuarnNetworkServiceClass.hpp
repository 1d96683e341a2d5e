// The traffic class a backend gives to datagram traffic. An open set of
// texts: the named constants are the classes the backends know, and any other
// text is kept unchanged (decoding accepts any JSON string).
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "platform/foundation/JsonFwd.hpp"

namespace quarn::networking {

struct QuarnNetworkServiceClass {
  std::string rawValue;

  explicit QuarnNetworkServiceClass(std::string text = "best-effort") : rawValue(std::move(text)) {}

  static const QuarnNetworkServiceClass bestEffort;        // "best-effort"
  static const QuarnNetworkServiceClass background;        // "background"
  static const QuarnNetworkServiceClass interactiveVideo;  // "interactive-video"
  static const QuarnNetworkServiceClass interactiveVoice;  // "interactive-voice"
  static const QuarnNetworkServiceClass responsiveData;    // "responsive-data"
  static const QuarnNetworkServiceClass signaling;         // "signaling"

  [[nodiscard]] platform::foundation::Json toJson() const;
  [[nodiscard]] static QuarnNetworkServiceClass fromJson(const platform::foundation::Json& json);

  friend bool operator==(const QuarnNetworkServiceClass&, const QuarnNetworkServiceClass&) = default;
};

inline const QuarnNetworkServiceClass QuarnNetworkServiceClass::bestEffort{"best-effort"};
inline const QuarnNetworkServiceClass QuarnNetworkServiceClass::background{"background"};
inline const QuarnNetworkServiceClass QuarnNetworkServiceClass::interactiveVideo{"interactive-video"};
inline const QuarnNetworkServiceClass QuarnNetworkServiceClass::interactiveVoice{"interactive-voice"};
inline const QuarnNetworkServiceClass QuarnNetworkServiceClass::responsiveData{"responsive-data"};
inline const QuarnNetworkServiceClass QuarnNetworkServiceClass::signaling{"signaling"};

}  // namespace quarn::networking

template <>
struct std::hash<quarn::networking::QuarnNetworkServiceClass> {
  std::size_t operator()(const quarn::networking::QuarnNetworkServiceClass& c) const noexcept {
    return std::hash<std::string>{}(c.rawValue);
  }
};
