// Three small items of media vocabulary: the twelve traffic profiles of the
// session's queued unreliable send path (same cases, same order as the
// session's own profiles, so they convert by position), how a stream's media
// is produced, and a decoder's queue and in-flight budget.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "platform/foundation/Hashing.hpp"
#include "tavrin-core/TavrinJsonCoding.hpp"
#include "tavrin-media/TavrinMediaPathProfile.hpp"

namespace tavrin::media {

enum class TavrinMediaSendProfile {
  interactiveMedia,
  highThroughputMedia,
  proximityInteractiveMedia,
  proximityRealtimeDisplay,
  proximityRealtimeDisplaySingleLane,
  interactiveAudio,
  proximityInteractiveAudio,
  priorityInputRealtime,
  priorityInputRealtimeSequenced,
  priorityInputContinuous,
  priorityInputProtected,
  throughputProbe,
};
PLATFORM_RAW_VALUES(TavrinMediaSendProfile, {TavrinMediaSendProfile::interactiveMedia, "interactiveMedia"},
                  {TavrinMediaSendProfile::highThroughputMedia, "highThroughputMedia"},
                  {TavrinMediaSendProfile::proximityInteractiveMedia, "proximityInteractiveMedia"},
                  {TavrinMediaSendProfile::proximityRealtimeDisplay, "proximityRealtimeDisplay"},
                  {TavrinMediaSendProfile::proximityRealtimeDisplaySingleLane, "proximityRealtimeDisplaySingleLane"},
                  {TavrinMediaSendProfile::interactiveAudio, "interactiveAudio"},
                  {TavrinMediaSendProfile::proximityInteractiveAudio, "proximityInteractiveAudio"},
                  {TavrinMediaSendProfile::priorityInputRealtime, "priorityInputRealtime"},
                  {TavrinMediaSendProfile::priorityInputRealtimeSequenced, "priorityInputRealtimeSequenced"},
                  {TavrinMediaSendProfile::priorityInputContinuous, "priorityInputContinuous"},
                  {TavrinMediaSendProfile::priorityInputProtected, "priorityInputProtected"},
                  {TavrinMediaSendProfile::throughputProbe, "throughputProbe"})

/// The profile's position, 0 ... 11, shared with the session's send profiles.
[[nodiscard]] constexpr std::size_t position(TavrinMediaSendProfile p) { return static_cast<std::size_t>(p); }

enum class TavrinMediaStrategy { fullFrameHEVC, appAtlas, custom };
PLATFORM_RAW_VALUES(TavrinMediaStrategy, {TavrinMediaStrategy::fullFrameHEVC, "fullFrameHEVC"},
                  {TavrinMediaStrategy::appAtlas, "appAtlas"}, {TavrinMediaStrategy::custom, "custom"})

struct TavrinDecodeBudgetPolicy {
  TavrinDecodeBudgetPolicy() = default;
  /// Each number raised to at least 1.
  TavrinDecodeBudgetPolicy(std::int64_t maximumQueuedFrames, std::int64_t maximumInFlightSubmissions);

  std::int64_t maximumQueuedFrames = 1;
  std::int64_t maximumInFlightSubmissions = 1;

  friend bool operator==(const TavrinDecodeBudgetPolicy&, const TavrinDecodeBudgetPolicy&) = default;

  [[nodiscard]] Json toJson() const;
  /// Stores the numbers as read.
  [[nodiscard]] static TavrinDecodeBudgetPolicy fromJson(const Json& json);
};

}  // namespace tavrin::media

template <>
struct std::hash<tavrin::media::TavrinDecodeBudgetPolicy> {
  std::size_t operator()(const tavrin::media::TavrinDecodeBudgetPolicy& p) const noexcept {
    std::size_t seed = 0;
    platform::foundation::hashCombine(seed, p.maximumQueuedFrames);
    platform::foundation::hashCombine(seed, p.maximumInFlightSubmissions);
    return seed;
  }
};
