#pragma once

#include <string_view>

#include "platform/foundation/Bytes.hpp"

namespace platform::crypto::tests {

// Test vectors are written in hexadecimal.
inline foundation::Bytes hex(std::string_view text) { return foundation::parseHex(text).value(); }

}  // namespace platform::crypto::tests
