#include "tavrin-media/TavrinStreamKind.hpp"

#include "platform/foundation/Json.hpp"
#include "platform/foundation/Localization.hpp"

namespace tavrin::media {

namespace {
constexpr std::string_view kStreamKindNames[] = {"app", "desktop", "custom"};
}

std::string_view caseName(TavrinStreamKind kind) { return kStreamKindNames[static_cast<std::size_t>(kind)]; }

Json toJson(TavrinStreamKind kind) { return singleCaseObject(caseName(kind)); }

TavrinStreamKind streamKindFromJson(const Json& json) {
  auto [name, payload] = decodeSingleCaseKey(json, kStreamKindNames);
  (void)payload;
  if (name == "app") return TavrinStreamKind::app;
  if (name == "desktop") return TavrinStreamKind::desktop;
  return TavrinStreamKind::custom;
}

std::string displayName(TavrinStreamLatencyMode mode) {
  switch (mode) {
    case TavrinStreamLatencyMode::lowestLatency:
      return platform::foundation::localizedString("Most Responsive");
    case TavrinStreamLatencyMode::balanced:
      return platform::foundation::localizedString("Balanced");
    case TavrinStreamLatencyMode::smoothest:
      return platform::foundation::localizedString("Smoothest");
  }
  return {};
}

std::string detailDescription(TavrinStreamLatencyMode mode) {
  switch (mode) {
    case TavrinStreamLatencyMode::lowestLatency:
      return platform::foundation::localizedString(
          "Minimizes capture to encode to decode to display latency at all times using minimal buffering and "
          "immediate latest-frame presentation, even when FPS drops.");
    case TavrinStreamLatencyMode::balanced:
      return platform::foundation::localizedString(
          "Keeps latency close to lowest-latency presentation while smoothing short receive jitter on display ticks.");
    case TavrinStreamLatencyMode::smoothest:
      return platform::foundation::localizedString(
          "Targets steady visual cadence by presenting frames in order and dropping stale backlog when needed.");
  }
  return {};
}

}  // namespace tavrin::media
