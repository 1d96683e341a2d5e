// The canonical JSON text of signed session records: compact, the keys of
// every object in ascending code-point order (byte order of their UTF-8),
// "/" and non-ASCII characters written raw, the short escapes \b \f \n \r \t
// and \" \\, and every other control character as a lower-case \u00xx.
// Python's json.dumps(sort_keys=True, separators=(",", ":"), ensure_ascii=False)
// writes the same bytes for the values used here.
#pragma once

#include <string>

#include "platform/foundation/JsonFwd.hpp"

namespace quarn::detail {

/// Throws JsonDecodingError (the encoder's failure) for text that is not
/// UTF-8 or a number that is not finite.
[[nodiscard]] std::string canonicalJsonText(const platform::foundation::Json& value);

}  // namespace quarn::detail
