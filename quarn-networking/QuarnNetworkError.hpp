// The error of every operation of the network backends: a code from a closed
// set and a human-readable detail. Its description is the detail alone.
//
//   throw QuarnNetworkError(QuarnNetworkErrorCode::invalidConfiguration,
//                           "Receive limit must be at least one byte.");
//
// Diagnostics identity: domain and type name "QuarnNetworking.QuarnNetworkError",
// code the position of the error code (0 cancelled ... 8 other).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Error.hpp"
#include "platform/foundation/JsonFwd.hpp"

namespace quarn::networking {

enum class QuarnNetworkErrorCode {
  cancelled,
  closed,
  connectionRefused,
  invalidConfiguration,
  networkDown,
  timedOut,
  unreachable,
  unsupported,
  other,
};

/// The case name, "connectionRefused".
[[nodiscard]] std::string_view rawValue(QuarnNetworkErrorCode code);
/// No value for any other text.
[[nodiscard]] std::optional<QuarnNetworkErrorCode> networkErrorCodeFromRawValue(std::string_view text);

class QuarnNetworkError : public platform::foundation::Error {
 public:
  static constexpr const char* typeNameText = "QuarnNetworking.QuarnNetworkError";

  QuarnNetworkError(QuarnNetworkErrorCode code, std::string detail);

  [[nodiscard]] QuarnNetworkErrorCode networkCode() const noexcept { return networkCode_; }
  [[nodiscard]] const std::string& detail() const noexcept { return description(); }

  /// {"code":"timedOut","detail":"..."}
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// Both keys required; an unknown code text fails.
  [[nodiscard]] static QuarnNetworkError fromJson(const platform::foundation::Json& json);

  friend bool operator==(const QuarnNetworkError& a, const QuarnNetworkError& b) {
    return a.networkCode_ == b.networkCode_ && a.detail() == b.detail();
  }

 private:
  QuarnNetworkErrorCode networkCode_;
};

}  // namespace quarn::networking

template <>
struct std::hash<quarn::networking::QuarnNetworkError> {
  std::size_t operator()(const quarn::networking::QuarnNetworkError& e) const noexcept;
};
