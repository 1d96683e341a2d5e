// Dates written as ISO 8601 texts in UTC with whole seconds, the form logs
// and file names use:
//
//   iso8601Text(Date::fromTimeIntervalSince1970(1736929812.7))   // "2025-01-15T08:30:12Z"
//
// Fractions of a second are cut off (towards the past), never rounded up;
// years stay within 0001 to 9999.
#pragma once

#include <string>

#include "platform/foundation/Date.hpp"

namespace platform::foundation {

/// year-month-day "T" hour:minute:second "Z" in UTC.
[[nodiscard]] std::string iso8601Text(const Date& date);

}  // namespace platform::foundation
