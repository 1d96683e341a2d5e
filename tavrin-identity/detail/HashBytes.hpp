// Hashing of byte strings for the records' std::hash specialisations.
#pragma once

#include <functional>
#include <string_view>

#include "platform/foundation/Bytes.hpp"

namespace tavrin::identity::detail {
inline std::size_t hashBytes(const platform::foundation::Bytes& bytes) {
  return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}
}  // namespace tavrin::identity::detail

