// A copy of the whole process environment, for code that takes its
// environment as an injected map (tests pass their own).
//
//   auto mode = readMode(platform::foundation::processEnvironment());
#pragma once

#include <map>
#include <string>

namespace platform::foundation {

/// Every variable of the process environment, name to value.
[[nodiscard]] std::map<std::string, std::string> processEnvironment();

}  // namespace platform::foundation
