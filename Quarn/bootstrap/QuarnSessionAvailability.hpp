// The state of a host's console session as the bootstrap control protocol
// reports it: whether a usable user session exists and, if not, what a
// client must supply to get one. Every control reply carries one.
//
//   auto state = quarn::sessionAvailabilityFromRawValue("credentialsRequired");
//   if (state && quarn::requiresCredentials(*state)) { ... }
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/JsonFwd.hpp"

namespace quarn {

enum class QuarnSessionAvailability {
  ready = 0,
  credentialsRequired = 1,
  credentialsAndUserIdentifierRequired = 2,
  unavailable = 3,
};

inline constexpr std::array<QuarnSessionAvailability, 4> allQuarnSessionAvailabilities{
    QuarnSessionAvailability::ready, QuarnSessionAvailability::credentialsRequired,
    QuarnSessionAvailability::credentialsAndUserIdentifierRequired, QuarnSessionAvailability::unavailable};

/// The case name, "ready".
[[nodiscard]] std::string_view rawValue(QuarnSessionAvailability state);
/// Exact, case-sensitive match of a raw value (no trimming); no value otherwise.
[[nodiscard]] std::optional<QuarnSessionAvailability> sessionAvailabilityFromRawValue(std::string_view text);

/// True for ready only.
[[nodiscard]] bool isReady(QuarnSessionAvailability state);
/// True for every case but ready, unavailable included: a test for "not ready".
[[nodiscard]] bool requiresCredentials(QuarnSessionAvailability state);
/// True for credentialsAndUserIdentifierRequired only.
[[nodiscard]] bool requiresUserIdentifier(QuarnSessionAvailability state);

/// The raw value as a JSON string.
[[nodiscard]] platform::foundation::Json toJson(QuarnSessionAvailability state);
/// Throws JsonDecodingError for a non-string or a text that is no raw value.
[[nodiscard]] QuarnSessionAvailability sessionAvailabilityFromJson(const platform::foundation::Json& value);

}  // namespace quarn

template <>
struct std::hash<quarn::QuarnSessionAvailability> {
  std::size_t operator()(quarn::QuarnSessionAvailability s) const noexcept {
    return std::hash<int>{}(static_cast<int>(s));
  }
};
