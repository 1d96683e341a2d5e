// A passing condition on the host: the session is locked, or host approval
// is pending. An error value with integer raw values (1 and 2), ordered by
// declaration; its code is the raw value and its diagnostics domain the
// stored constant diagnosticsDomain.
//
//   if (auto c = TavrinRuntimeConditionError::fromRawValue(code)) throw *c;
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/foundation/Error.hpp"

namespace tavrin {

class TavrinRuntimeConditionError : public platform::foundation::Error {
 public:
  enum class Case : std::int64_t { sessionLocked = 1, waitingForHostApproval = 2 };

  static constexpr const char* diagnosticsDomain = "TavrinKit.TavrinRuntimeConditionError";
  static constexpr const char* typeNameText = "TavrinCore.TavrinRuntimeConditionError";

  explicit TavrinRuntimeConditionError(Case condition);
  [[nodiscard]] static TavrinRuntimeConditionError sessionLocked() { return TavrinRuntimeConditionError(Case::sessionLocked); }
  [[nodiscard]] static TavrinRuntimeConditionError waitingForHostApproval() {
    return TavrinRuntimeConditionError(Case::waitingForHostApproval);
  }
  /// 1 and 2 give a value; any other integer gives none.
  [[nodiscard]] static std::optional<TavrinRuntimeConditionError> fromRawValue(std::int64_t raw);

  [[nodiscard]] Case condition() const noexcept { return condition_; }
  [[nodiscard]] std::int64_t rawValue() const noexcept { return static_cast<std::int64_t>(condition_); }
  [[nodiscard]] const std::string& errorDescription() const noexcept { return description(); }

  friend bool operator==(const TavrinRuntimeConditionError& a, const TavrinRuntimeConditionError& b) noexcept {
    return a.condition_ == b.condition_;
  }
  friend std::strong_ordering operator<=>(const TavrinRuntimeConditionError& a,
                                          const TavrinRuntimeConditionError& b) noexcept {
    return a.rawValue() <=> b.rawValue();
  }

 private:
  Case condition_;
};

}  // namespace tavrin

template <>
struct std::hash<tavrin::TavrinRuntimeConditionError> {
  std::size_t operator()(const tavrin::TavrinRuntimeConditionError& e) const noexcept {
    return std::hash<std::int64_t>{}(e.rawValue());
  }
};
