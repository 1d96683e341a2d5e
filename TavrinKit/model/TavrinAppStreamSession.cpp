#include "TavrinKit/model/TavrinAppStreamSession.hpp"

#include <algorithm>

namespace tavrin::kit {

TavrinAppStreamSession::TavrinAppStreamSession(Fields f)
    : id(f.id),
      bundleIdentifier(std::move(f.bundleIdentifier)),
      appName(std::move(f.appName)),
      appPath(std::move(f.appPath)),
      clientID(f.clientID),
      clientName(std::move(f.clientName)),
      requestedDisplayResolution(f.requestedDisplayResolution),
      requestedClientScaleFactor(f.requestedClientScaleFactor),
      maxVisibleSlots(std::max<std::int64_t>(f.maxVisibleSlots, 1)),
      bitrateBudgetBps(f.bitrateBudgetBps),
      state(f.state),
      windowStreams(std::move(f.windowStreams)),
      hiddenWindows(std::move(f.hiddenWindows)),
      knownWindowIDs(std::move(f.knownWindowIDs)),
      streamActivityByStreamID(std::move(f.streamActivityByStreamID)),
      streamBitrateTargetsByStreamID(std::move(f.streamBitrateTargetsByStreamID)),
      startTime(f.startTime),
      disconnectedAt(f.disconnectedAt) {}

bool TavrinAppStreamSession::reservationExpired(platform::foundation::Date now) const {
  return isReserved() && state.reservationExpiresAt && now > *state.reservationExpiresAt;
}

}  // namespace tavrin::kit
