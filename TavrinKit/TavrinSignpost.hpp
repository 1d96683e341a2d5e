// Single performance marks in the signpost log "com.tavrin" / "performance",
// off unless TAVRIN_SIGNPOST reads as true (read once, at the first call).
//
//   TavrinSignpost::emitEvent("FirstFrameDecoded");
//
// While the switch is off a call costs one read of a ready flag, and no log
// handle is made; while no tracer takes the marks it costs the enabled test.
// Safe from any thread.
#pragma once

#include "platform/log/Signpost.hpp"

namespace tavrin::kit::TavrinSignpost {

void emitEvent(platform::log::SignpostName name);

/// Whether the performance log handle has been made (for tests).
[[nodiscard]] bool hasMadeLogHandle();

}  // namespace tavrin::kit::TavrinSignpost
