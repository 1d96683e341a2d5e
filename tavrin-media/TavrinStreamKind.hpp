// The kind of a stream (application, desktop, custom) and the latency mode
// the user picks.
//
// A stream kind travels as an object with one key, the case name, holding an
// empty object: {"desktop": {}}. A latency mode travels as its raw text.
//
//   auto kind = streamKindFromJson(Json::parse(R"({"app":{}})"));
//   auto name = displayName(TavrinStreamLatencyMode::lowestLatency);   // "Most Responsive"
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "tavrin-core/TavrinJsonCoding.hpp"
#include "tavrin-media/TavrinMediaPathProfile.hpp"

namespace tavrin::media {

enum class TavrinStreamKind { app, desktop, custom };
[[nodiscard]] std::string_view caseName(TavrinStreamKind kind);
[[nodiscard]] Json toJson(TavrinStreamKind kind);
/// Throws JsonDecodingError("Invalid number of keys found, expected one.")
/// unless exactly one key names a case; its value must be an object.
[[nodiscard]] TavrinStreamKind streamKindFromJson(const Json& json);

enum class TavrinStreamLatencyMode { lowestLatency, balanced, smoothest };
PLATFORM_RAW_VALUES(TavrinStreamLatencyMode, {TavrinStreamLatencyMode::lowestLatency, "lowestLatency"},
                  {TavrinStreamLatencyMode::balanced, "balanced"}, {TavrinStreamLatencyMode::smoothest, "smoothest"})
/// "Most Responsive", "Balanced", "Smoothest".
[[nodiscard]] std::string displayName(TavrinStreamLatencyMode mode);
[[nodiscard]] std::string detailDescription(TavrinStreamLatencyMode mode);

}  // namespace tavrin::media
