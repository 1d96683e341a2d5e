// The traffic profiles of queued unreliable sends, with the limits the
// session recommends for each. Every queued unreliable send names one; the
// multiplexed stream bounds its pending batches of a profile by
// `maxQueuedPackets`, and the transports keep one ordered send queue per
// profile (with limits of their own, not these).
//
//   auto limits = recommendedLimits(QuarnQueuedUnreliableSendProfile::proximityRealtimeDisplay);
//   limits.toJson();   // {"maxOutstandingPackets":96,"maxOutstandingBytes":196608,"maxQueuedPackets":32}
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/foundation/JsonFwd.hpp"

namespace quarn {

/// The twelve profiles; the declaration order is the case index.
enum class QuarnQueuedUnreliableSendProfile {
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

inline constexpr std::size_t queuedUnreliableSendProfileCount = 12;

/// Every profile in index order.
[[nodiscard]] const std::array<QuarnQueuedUnreliableSendProfile, queuedUnreliableSendProfileCount>&
allQueuedUnreliableSendProfiles();
/// The case index, 0 ... 11.
[[nodiscard]] constexpr std::size_t index(QuarnQueuedUnreliableSendProfile profile) {
  return static_cast<std::size_t>(profile);
}
/// The case name.
[[nodiscard]] std::string_view rawValue(QuarnQueuedUnreliableSendProfile profile);
/// Exact, case-sensitive match; any other text gives no value.
[[nodiscard]] std::optional<QuarnQueuedUnreliableSendProfile> queuedUnreliableSendProfileFromRawValue(
    std::string_view text);
[[nodiscard]] platform::foundation::Json toJson(QuarnQueuedUnreliableSendProfile profile);
/// Throws JsonDecodingError for a non-string or a text that names no profile.
[[nodiscard]] QuarnQueuedUnreliableSendProfile queuedUnreliableSendProfileFromJson(const platform::foundation::Json& json);

/// True for proximityRealtimeDisplay and proximityRealtimeDisplaySingleLane:
/// their batches have an ordering queue of their own on each stream.
[[nodiscard]] constexpr bool usesRealtimeDisplaySendPolicy(QuarnQueuedUnreliableSendProfile profile) {
  return profile == QuarnQueuedUnreliableSendProfile::proximityRealtimeDisplay ||
         profile == QuarnQueuedUnreliableSendProfile::proximityRealtimeDisplaySingleLane;
}
/// True for proximityRealtimeDisplay only.
[[nodiscard]] constexpr bool requiresIndependentUnreliableLane(QuarnQueuedUnreliableSendProfile profile) {
  return profile == QuarnQueuedUnreliableSendProfile::proximityRealtimeDisplay;
}

struct QuarnQueuedUnreliableSendLimits {
  /// Packets handed on and not yet completed.
  std::int64_t maxOutstandingPackets = 0;
  /// Payload bytes outstanding at once.
  std::int64_t maxOutstandingBytes = 0;
  /// Queued entries that may wait; none means no cap (not zero).
  std::optional<std::int64_t> maxQueuedPackets;

  /// {"maxOutstandingPackets","maxOutstandingBytes","maxQueuedPackets"}; the
  /// last only when present.
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// The first two keys required as integers; "maxQueuedPackets" may be missing or null.
  [[nodiscard]] static QuarnQueuedUnreliableSendLimits fromJson(const platform::foundation::Json& json);

  friend bool operator==(const QuarnQueuedUnreliableSendLimits&, const QuarnQueuedUnreliableSendLimits&) = default;
};

/// The recommended limits of a profile.
[[nodiscard]] QuarnQueuedUnreliableSendLimits recommendedLimits(QuarnQueuedUnreliableSendProfile profile);

}  // namespace quarn
