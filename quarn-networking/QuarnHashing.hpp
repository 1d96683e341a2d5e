// Hash combining for the value types of the networking library and the peer
// model: each type folds its fields, in declaration order, into one seed.
//
//   std::size_t seed = 0;
//   hashCombine(seed, name);
//   hashCombine(seed, port);
#pragma once

#include <cstddef>
#include <functional>

namespace quarn::networking {

template <typename T>
void hashCombine(std::size_t& seed, const T& value) {
  seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
}

}  // namespace quarn::networking
