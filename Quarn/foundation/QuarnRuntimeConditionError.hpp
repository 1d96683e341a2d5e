// A condition of the remote side that a caller can wait out or act on:
// credentials are required, or approval is pending. Integer raw values 1 and
// 2, which are also the codes it reports under "Quarn.QuarnRuntimeConditionError".
//
//   throw QuarnRuntimeConditionError::approvalPending();
#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/Error.hpp"

namespace quarn {

class QuarnRuntimeConditionError : public platform::foundation::Error {
 public:
  enum class Case { credentialsRequired = 1, approvalPending = 2 };

  /// The text diagnostics compare an error's domain with.
  static constexpr const char* diagnosticsDomain = "Quarn.QuarnRuntimeConditionError";

  explicit QuarnRuntimeConditionError(Case value);
  [[nodiscard]] static QuarnRuntimeConditionError credentialsRequired() { return QuarnRuntimeConditionError(Case::credentialsRequired); }
  [[nodiscard]] static QuarnRuntimeConditionError approvalPending() { return QuarnRuntimeConditionError(Case::approvalPending); }
  /// 1 and 2 give a value; every other integer gives none.
  [[nodiscard]] static std::optional<QuarnRuntimeConditionError> fromRawValue(int rawValue);

  [[nodiscard]] Case value() const noexcept { return value_; }
  [[nodiscard]] int rawValue() const noexcept { return static_cast<int>(value_); }
  /// "Credentials are required" or "Waiting for peer approval"; the same as description().
  [[nodiscard]] const std::string& message() const noexcept { return description(); }

  friend bool operator==(const QuarnRuntimeConditionError& a, const QuarnRuntimeConditionError& b) {
    return a.value_ == b.value_;
  }
  friend std::strong_ordering operator<=>(const QuarnRuntimeConditionError& a, const QuarnRuntimeConditionError& b) {
    return a.rawValue() <=> b.rawValue();
  }

 private:
  Case value_;
};

}  // namespace quarn

template <>
struct std::hash<quarn::QuarnRuntimeConditionError> {
  std::size_t operator()(const quarn::QuarnRuntimeConditionError& e) const noexcept {
    return std::hash<int>{}(e.rawValue());
  }
};
