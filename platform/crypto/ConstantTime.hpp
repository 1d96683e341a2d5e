// Comparison of secrets (tags, tokens, codes) whose time does not depend on
// where the first difference lies. Lengths are not secret: a length mismatch
// returns false at once.
#pragma once

#include "platform/foundation/Bytes.hpp"

namespace platform::crypto {

[[nodiscard]] bool constantTimeEquals(platform::foundation::ByteView a, platform::foundation::ByteView b) noexcept;

}  // namespace platform::crypto
