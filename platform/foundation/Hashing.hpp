// Hash combination for the std::hash specialisations of value records: each
// record folds its fields, in declaration order, into one seed.
//
//   std::size_t seed = 0;
//   hashCombine(seed, record.id);
//   hashCombine(seed, record.name);
//   // or: return hashFields(record.id, record.name, record.scale);
//
// Floating-point fields hash so that 0 and -0 agree (they compare equal);
// an optional hashes its presence and then its value.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <type_traits>

#include "platform/foundation/Bytes.hpp"

namespace platform::foundation {

inline void hashCombineRaw(std::size_t& seed, std::size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
}

[[nodiscard]] inline std::size_t hashBytes(ByteView bytes) {
  return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

template <typename T>
void hashCombine(std::size_t& seed, const T& value) {
  if constexpr (std::is_floating_point_v<T>) {
    hashCombineRaw(seed, std::hash<T>{}(value == 0 ? T(0) : value));
  } else if constexpr (std::is_same_v<T, Bytes>) {
    hashCombineRaw(seed, hashBytes(value));
  } else {
    hashCombineRaw(seed, std::hash<T>{}(value));
  }
}

template <typename T>
void hashCombine(std::size_t& seed, const std::optional<T>& value) {
  hashCombineRaw(seed, value.has_value() ? 1 : 0);
  if (value) hashCombine(seed, *value);
}

template <typename... Fields>
[[nodiscard]] std::size_t hashFields(const Fields&... fields) {
  std::size_t seed = 0;
  (hashCombine(seed, fields), ...);
  return seed;
}

}  // namespace platform::foundation
