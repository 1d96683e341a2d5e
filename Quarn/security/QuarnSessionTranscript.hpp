// The two hellos of a session in role order. Only the key schedule uses it:
// its JSON, with keys sorted at every level and "/" unescaped, is hashed into
// the salt of the session keys.
#pragma once

#include "Quarn/session-records/QuarnSessionHello.hpp"
#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/JsonFwd.hpp"

namespace quarn {

struct QuarnSessionTranscript {
  QuarnSessionHello initiatorHello;
  QuarnSessionHello receiverHello;

  /// {"initiatorHello", "receiverHello"}.
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// The bytes the key schedule hashes: compact, sorted keys, unescaped "/".
  [[nodiscard]] platform::foundation::Bytes encodedForKeySchedule() const;
};

}  // namespace quarn
