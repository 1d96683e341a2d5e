// The connection errors that the connectivity layer raises itself, each
// built in one place so that its sentence stays the same everywhere.
#pragma once

#include "tavrin-core/TavrinConnectionFailureDetails.hpp"
#include "tavrin-core/TavrinError.hpp"

namespace tavrin::connectivity {

struct TavrinConnectionErrors {
  static constexpr const char* authenticatedSessionClosedBeforeControlStreamOpenedDetail =
      TavrinConnectionFailureDetails::authenticatedSessionClosedBeforeControlStreamOpened;

  /// TavrinError::connectionFailed carrying a QuarnConnectionFailure of reason
  /// closed, no POSIX code and the detail above.
  [[nodiscard]] static TavrinError authenticatedSessionClosedBeforeControlStreamOpened();
};

}  // namespace tavrin::connectivity
