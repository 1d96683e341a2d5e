// Hash combination for the std::hash specialisations of value records.
//
//   std::size_t seed = 0;
//   tavrin::hashCombine(seed, record.id);
//   tavrin::hashCombine(seed, record.name);
#pragma once

#include <cstddef>
#include <functional>

namespace tavrin {

template <typename T>
void hashCombine(std::size_t& seed, const T& value) {
  seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
}

}  // namespace tavrin
