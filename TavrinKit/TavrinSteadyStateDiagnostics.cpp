#include "TavrinKit/TavrinSteadyStateDiagnostics.hpp"

#include <optional>
#include <string_view>

#include "TavrinKit/TavrinEnvironmentValue.hpp"
#include "platform/foundation/Text.hpp"

namespace tavrin::kit::TavrinSteadyStateDiagnostics {

namespace {

constexpr std::string_view primaryVariable = "TAVRIN_STEADY_STATE_DIAGNOSTICS";
constexpr std::string_view verboseVariable = "TAVRIN_STREAMING_VERBOSE_DIAGNOSTICS";

template <typename Lookup>
bool enabledBy(Lookup lookup) {
  return TavrinEnvironmentValue::isTruthy(lookup(primaryVariable)) ||
         TavrinEnvironmentValue::isTruthy(lookup(verboseVariable));
}

}  // namespace

bool isEnabled(const std::map<std::string, std::string, std::less<>>& environment) {
  return enabledBy([&](std::string_view name) -> std::optional<std::string_view> {
    const auto it = environment.find(name);
    if (it == environment.end()) return std::nullopt;
    return std::string_view(it->second);
  });
}

bool isEnabled() {
  static const bool enabled = enabledBy([](std::string_view name) -> std::optional<std::string> {
    return platform::foundation::environmentValue(std::string(name).c_str());
  });
  return enabled;
}

}  // namespace tavrin::kit::TavrinSteadyStateDiagnostics
