// Shared coding and hashing helpers of the input model. Module-private.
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
#include "platform/foundation/Json.hpp"
#include "tavrin-core/TavrinJsonCoding.hpp"

namespace tavrin::input::detail {

using platform::foundation::Json;
using platform::foundation::JsonDecodingError;

/// An integer of type T read from a JSON number. Integral floating values
/// ("3.0") are accepted when they fit; fractions and out-of-range values fail.
template <typename T>
[[nodiscard]] T asInteger(const Json& v, std::string_view what) {
  static_assert(std::is_integral_v<T>);
  auto outOfRange = [&] { return JsonDecodingError("Number out of range for \"" + std::string(what) + "\"."); };
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) throw outOfRange();
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    auto s = v.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (s < 0 || static_cast<std::uint64_t>(s) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        throw outOfRange();
    } else {
      if (s < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          s > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        throw outOfRange();
    }
    return static_cast<T>(s);
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    // Range first (as long double covers every 64-bit bound), then the cast.
    if (!std::isfinite(d) || d != std::trunc(d)) throw outOfRange();
    long double ld = d;
    if (ld < static_cast<long double>(std::numeric_limits<T>::min()) ||
        ld > static_cast<long double>(std::numeric_limits<T>::max()))
      throw outOfRange();
    if (std::is_unsigned_v<T> || d >= 0) {
      if (ld >= 18446744073709551616.0L) throw outOfRange();
      return static_cast<T>(static_cast<std::uint64_t>(ld));
    }
    return static_cast<T>(static_cast<std::int64_t>(ld));
  }
  throw JsonDecodingError("Expected an integer for \"" + std::string(what) + "\".");
}

template <typename T>
[[nodiscard]] T requireInteger(const Json& o, std::string_view k) {
  return asInteger<T>(platform::foundation::requireMember(o, k), k);
}

template <typename T>
[[nodiscard]] std::optional<T> optionalInteger(const Json& o, std::string_view k) {
  if (auto* m = platform::foundation::optionalMember(o, k)) return asInteger<T>(*m, k);
  return std::nullopt;
}

/// Decodes a member with a record's own decoder.
template <typename Decode>
[[nodiscard]] auto requireRecord(const Json& o, std::string_view k, Decode decode) {
  return decode(platform::foundation::requireMember(o, k));
}
template <typename Decode>
[[nodiscard]] auto optionalRecord(const Json& o, std::string_view k, Decode decode)
    -> std::optional<decltype(decode(o))> {
  if (auto* m = platform::foundation::optionalMember(o, k)) return decode(*m);
  return std::nullopt;
}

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

// Hashing: combines field hashes; floats hash so that 0 and -0 agree.
inline void hashCombine(std::size_t& seed, std::size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}
inline std::size_t hashDouble(double v) { return std::hash<double>{}(v == 0 ? 0.0 : v); }
inline void hashField(std::size_t& seed, const tavrin::Point& p);
inline void hashField(std::size_t& seed, const tavrin::Size& s);

template <typename T>
inline void hashField(std::size_t& seed, const T& v) {
  if constexpr (std::is_floating_point_v<T>) hashCombine(seed, hashDouble(v));
  else hashCombine(seed, std::hash<T>{}(v));
}
template <typename T>
inline void hashField(std::size_t& seed, const std::optional<T>& v) {
  hashCombine(seed, v.has_value() ? 1 : 0);
  if (v) hashField(seed, *v);
}
inline void hashField(std::size_t& seed, const tavrin::Point& p) {
  hashField(seed, p.x);
  hashField(seed, p.y);
}
inline void hashField(std::size_t& seed, const tavrin::Size& s) {
  hashField(seed, s.width);
  hashField(seed, s.height);
}

template <typename... Fields>
[[nodiscard]] std::size_t hashFields(const Fields&... fields) {
  std::size_t seed = 0;
  (hashField(seed, fields), ...);
  return seed;
}

}  // namespace tavrin::input::detail
