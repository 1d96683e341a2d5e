#include "tavrin-connectivity/TavrinConnectionErrors.hpp"

#include <exception>

#include "Quarn/peers/QuarnConnectionFailure.hpp"

namespace tavrin::connectivity {

TavrinError TavrinConnectionErrors::authenticatedSessionClosedBeforeControlStreamOpened() {
  return TavrinError::connectionFailed(std::make_exception_ptr(
      quarn::QuarnConnectionFailure(quarn::QuarnConnectionFailureReason::closed, std::nullopt,
                                    std::string(authenticatedSessionClosedBeforeControlStreamOpenedDetail))));
}

}  // namespace tavrin::connectivity
