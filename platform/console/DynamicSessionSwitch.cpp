#include "platform/console/DynamicSessionSwitch.hpp"

#include <dlfcn.h>

namespace platform::console {

std::optional<std::int32_t> callSessionSwitchEntryPoint(const std::filesystem::path& library,
                                                        const std::string& symbol, const std::string& userName) {
  if (userName.find('\0') != std::string::npos || symbol.empty()) return std::nullopt;
  void* handle = ::dlopen(library.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!handle) return std::nullopt;
  using EntryPoint = std::int32_t (*)(const char*);
  void* address = ::dlsym(handle, symbol.c_str());
  if (!address) {
    ::dlclose(handle);
    return std::nullopt;
  }
  const auto entry = reinterpret_cast<EntryPoint>(address);
  const std::int32_t status = entry(userName.c_str());
  ::dlclose(handle);
  return status;
}

}  // namespace platform::console
