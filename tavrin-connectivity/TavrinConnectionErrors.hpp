// The connection errors that the connectivity layer raises itself, each
// built in one place so that its sentence stays the same everywhere.
#pragma once

#include "tavrin-core/TavrinError.hpp"

namespace tavrin::connectivity {

struct TavrinConnectionErrors {
  static constexpr const char* authenticatedSessionClosedBeforeControlStreamOpenedDetail =
      "Authenticated Quarn session closed before Tavrin control stream opened";

  /// TavrinError::connectionFailed carrying a QuarnConnectionFailure of reason
  /// closed, no POSIX code and the detail above.
  [[nodiscard]] static TavrinError authenticatedSessionClosedBeforeControlStreamOpened();
};

}  // namespace tavrin::connectivity
