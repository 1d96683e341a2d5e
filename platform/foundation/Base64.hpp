// Standard Base64 (RFC 4648, with padding). Decoding is strict: the alphabet
// of the standard table only, length a multiple of four, padding only at the
// end, and unused bits zero. Anything else gives no value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Bytes.hpp"

namespace platform::foundation {

[[nodiscard]] std::string base64Encode(ByteView bytes);
[[nodiscard]] std::optional<Bytes> base64Decode(std::string_view text);

}  // namespace platform::foundation
