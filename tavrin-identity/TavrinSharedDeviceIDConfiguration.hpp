// Where the shared device UUID is stored: a defaults key and, optionally, a
// suite (the standard defaults when absent).
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/JsonFwd.hpp"

namespace tavrin::identity {

struct TavrinSharedDeviceIDConfiguration {
  std::string key;
  std::optional<std::string> suiteName;

  friend bool operator==(const TavrinSharedDeviceIDConfiguration&, const TavrinSharedDeviceIDConfiguration&) = default;

  /// "key" always, "suiteName" only when present.
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// "key" required; a missing or null "suiteName" gives none. Throws JsonDecodingError.
  [[nodiscard]] static TavrinSharedDeviceIDConfiguration fromJson(const platform::foundation::Json& json);
};

}  // namespace tavrin::identity
