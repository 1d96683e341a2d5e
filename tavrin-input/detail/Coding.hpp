// Coding helpers of the input model (points and sizes as members), and the
// platform readers and hashing it uses. Module-private.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "tavrin-core/TavrinGeometry.hpp"
#include "platform/foundation/Hashing.hpp"
#include "platform/foundation/JsonFwd.hpp"
#include "tavrin-core/TavrinJsonCoding.hpp"

namespace tavrin::input::detail {

using platform::foundation::Json;
using platform::foundation::JsonDecodingError;

using platform::foundation::asInteger;
using platform::foundation::hashCombine;
using platform::foundation::hashFields;
using platform::foundation::optionalInteger;
using platform::foundation::optionalRecord;
using platform::foundation::requireInteger;
using platform::foundation::requireRecord;

[[nodiscard]] inline tavrin::Point requirePoint(const Json& o, std::string_view k) {
  return tavrin::pointFromJson(platform::foundation::requireMember(o, k), k);
}
[[nodiscard]] inline std::optional<tavrin::Point> optionalPoint(const Json& o, std::string_view k) {
  if (auto* m = platform::foundation::optionalMember(o, k)) return tavrin::pointFromJson(*m, k);
  return std::nullopt;
}
[[nodiscard]] inline tavrin::Size requireSize(const Json& o, std::string_view k) {
  return tavrin::sizeFromJson(platform::foundation::requireMember(o, k), k);
}

}  // namespace tavrin::input::detail
