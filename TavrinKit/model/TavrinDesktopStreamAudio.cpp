#include "TavrinKit/model/TavrinDesktopStreamAudio.hpp"

#include <algorithm>
#include <cmath>

#include "platform/foundation/NumberParsing.hpp"
#include "platform/foundation/Text.hpp"

namespace tavrin::kit {

tavrin::media::TavrinAudioConfiguration resolvedForDesktopStreamMode(
    const tavrin::media::TavrinAudioConfiguration& configuration, tavrin::media::TavrinDesktopStreamMode mode) {
  auto resolved = configuration;
  if (mode == tavrin::media::TavrinDesktopStreamMode::secondary) resolved.enabled = false;
  return resolved;
}

double TavrinBackgroundHeartbeatConfiguration::durationSeconds(const std::map<std::string, std::string>& environment) {
  auto it = environment.find(std::string(environmentKey));
  if (it == environment.end()) return defaultDurationSeconds;
  const std::string text = platform::foundation::trimmingWhitespaceAndNewlines(it->second);
  // Only the plain decimal and exponent forms count; the C reader would also
  // take hexadecimal numbers and the words inf and nan.
  const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E';
  });
  auto value = plain ? platform::foundation::parseCLocaleDouble(text) : std::nullopt;
  if (!value || !std::isfinite(*value)) return defaultDurationSeconds;
  return std::clamp(*value, 1.0, 3600.0);
}

}  // namespace tavrin::kit
