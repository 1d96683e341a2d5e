// The kind of local network path a direct transport is meant for (wired,
// wifi, awdl, other). The library and the portable networking module share
// one type: the portable module's.
#pragma once

#include "quarn-networking/QuarnDirectPathKind.hpp"

namespace quarn {

using networking::QuarnDirectPathKind;
using networking::allDirectPathKinds;
using networking::rawValue;
using networking::toJson;
using networking::directPathKindFromRawValue;
using networking::directPathKindFromJson;

}  // namespace quarn
