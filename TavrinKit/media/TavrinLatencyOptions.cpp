#include "TavrinKit/media/TavrinLatencyOptions.hpp"

#include <algorithm>

#include "TavrinKit/TavrinEnvironmentValue.hpp"
#include "TavrinKit/TavrinLogger.hpp"
#include "platform/foundation/CachedDefaultsSuite.hpp"
#include "platform/foundation/DefaultsSuite.hpp"
#include "platform/foundation/ProcessEnvironment.hpp"

namespace tavrin::kit::TavrinLatencyOptions {

namespace pf = platform::foundation;

namespace {

std::optional<std::string_view> lookUpOption(const Environment& environment, std::string_view name) {
  auto it = environment.find(std::string(name));
  if (it == environment.end()) return std::nullopt;
  return std::string_view(it->second);
}

}  // namespace

std::string environmentKey(std::string_view key) {
  std::string result;
  for (char c : key) {
    const bool upper = c >= 'A' && c <= 'Z';
    if (upper && !result.empty()) result += '_';
    result += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return result;
}

std::optional<std::string> stringValue(std::string_view key, const Environment& environment,
                                       const pf::DefaultsSuite& defaults) {
  if (auto value = lookUpOption(environment, key)) return TavrinEnvironmentValue::normalizedToken(value);
  if (auto value = lookUpOption(environment, environmentKey(key))) return TavrinEnvironmentValue::normalizedToken(value);
  auto stored = defaults.string(key);
  if (!stored) return std::nullopt;
  return TavrinEnvironmentValue::normalizedToken(std::string_view(*stored));
}

bool booleanValue(std::string_view key, bool defaultValue, const Environment& environment,
                  const pf::DefaultsSuite& defaults) {
  if (auto value = lookUpOption(environment, key)) {
    if (auto parsed = TavrinEnvironmentValue::boolean(value)) return *parsed;
  } else if (auto snake = lookUpOption(environment, environmentKey(key))) {
    if (auto parsed = TavrinEnvironmentValue::boolean(snake)) return *parsed;
  }
  const auto values = defaults.values();
  auto object = values.object(key);
  if (!object) return defaultValue;
  if (auto text = values.string(key)) {
    if (auto parsed = TavrinEnvironmentValue::boolean(std::string_view(*text))) return *parsed;
  }
  return pf::DefaultsSuite::coercedBoolean(*object);
}

TavrinVideoIngressMode videoIngressMode(const Environment& environment, const pf::DefaultsSuite& defaults) {
  return stringValue(videoIngressModeKey, environment, defaults) == "direct" ? TavrinVideoIngressMode::direct
                                                                             : TavrinVideoIngressMode::processor;
}

bool disablePriorityInput(const Environment& environment, const pf::DefaultsSuite& defaults) {
  return booleanValue(disablePriorityInputKey, false, environment, defaults);
}

bool disableStreamingBackgroundRefresh(const Environment& environment, const pf::DefaultsSuite& defaults) {
  return booleanValue(disableStreamingBackgroundRefreshKey, true, environment, defaults);
}

bool latencyDiagnosticsEnabled(const Environment& environment, const pf::DefaultsSuite& defaults) {
  const auto tokens = TavrinLogger::environmentTokens(lookUpOption(environment, "TAVRIN_LOG"));
  const auto has = [&](std::string_view t) { return std::find(tokens.begin(), tokens.end(), t) != tokens.end(); };
  if (has("all") && !has("none")) return true;
  return booleanValue(latencyDiagnosticsKey, false, environment, defaults);
}

namespace {

// The process's switches are asked on input paths (every event): each is
// kept, and worked out again from the standard suite only once its file
// changed, so a call costs an atomic load and never a file read. The process
// environment is taken once, at the first call.
const pf::CachedDefaultsSuite& standardDefaults() {
  static const pf::CachedDefaultsSuite defaults(pf::DefaultsSuite::standard());
  return defaults;
}

const Environment& startEnvironment() {
  static const Environment environment = pf::processEnvironment();
  return environment;
}

}  // namespace

TavrinVideoIngressMode videoIngressMode() {
  static const pf::CachedDefaultsValue<TavrinVideoIngressMode> value(
      standardDefaults(), [](const pf::DefaultsSuite& suite) { return videoIngressMode(startEnvironment(), suite); });
  return value.value();
}
bool disablePriorityInput() {
  static const pf::CachedDefaultsValue<bool> value(standardDefaults(), [](const pf::DefaultsSuite& suite) {
    return disablePriorityInput(startEnvironment(), suite);
  });
  return value.value();
}
bool disableStreamingBackgroundRefresh() {
  static const pf::CachedDefaultsValue<bool> value(standardDefaults(), [](const pf::DefaultsSuite& suite) {
    return disableStreamingBackgroundRefresh(startEnvironment(), suite);
  });
  return value.value();
}
bool latencyDiagnosticsEnabled() {
  static const pf::CachedDefaultsValue<bool> value(standardDefaults(), [](const pf::DefaultsSuite& suite) {
    return latencyDiagnosticsEnabled(startEnvironment(), suite);
  });
  return value.value();
}

}  // namespace tavrin::kit::TavrinLatencyOptions
