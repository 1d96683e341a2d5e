// Calls an optional session-switch entry point that a shared library may
// offer, loaded afresh on every call: open the library, look the symbol up,
// call it with the user's NUL-terminated name, close the library. The entry
// point takes `const char*` and returns a 32-bit status, 0 when the switch
// was accepted.
//
//   auto status = callSessionSwitchEntryPoint(path, "SLSSessionSwitchToUser", "ada");
//   if (!status) { /* not available on this system */ }
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace platform::console {

/// No value when the library does not open or lacks the symbol (the library
/// is closed again in that case); a user name holding NUL gives no value.
[[nodiscard]] std::optional<std::int32_t> callSessionSwitchEntryPoint(const std::filesystem::path& library,
                                                                      const std::string& symbol,
                                                                      const std::string& userName);

}  // namespace platform::console
