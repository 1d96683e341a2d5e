// What crosses the layers of a queued unreliable send: the per-packet
// options with their importance, the completion every packet gets exactly
// once, and the batch item a stream submits under one profile.
//
//   QuarnQueuedUnreliableSendOptions keyframe(deadline, Importance::realtimeKeyframe, frameID, 0, 3);
//   keyframe.dropsWhenQueueFull;   // false: keyframes are protected by default
//   QuarnQueuedUnreliableBatchItem item{packet, keyframe, [](std::exception_ptr error) { ... }};
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/foundation/Bytes.hpp"
#include "platform/foundation/JsonFwd.hpp"

namespace quarn {

/// Called once per packet, from any thread: null when the transport is done
/// with it, else the error (a QuarnQueuedUnreliableSendDrop for a drop).
using QuarnQueuedUnreliableSendCompletion = std::function<void(std::exception_ptr)>;

struct QuarnQueuedUnreliableSendOptions {
  enum class Importance { normal, realtimeInterFrame, realtimeKeyframe, realtimeRecovery, realtimeParity };

  /// Seconds on the system uptime clock after which the packet is stale; none for no deadline.
  std::optional<double> deadlineUptime;
  Importance importance = Importance::normal;
  std::optional<std::uint64_t> frameID;
  std::optional<std::int64_t> fragmentIndex;
  std::optional<std::int64_t> fragmentCount;
  /// The queue may drop the packet once its deadline has passed.
  bool dropsWhenExpired = true;
  /// The queue may evict the packet to make room.
  bool dropsWhenQueueFull = true;

  /// `none`: no deadline, normal, no frame fields, both drop flags true.
  QuarnQueuedUnreliableSendOptions() = default;
  /// An absent drop flag takes the importance's default; a given fragment
  /// index or count below 0 is stored as 0.
  QuarnQueuedUnreliableSendOptions(std::optional<double> deadlineUptime, Importance importance,
                                   std::optional<std::uint64_t> frameID = std::nullopt,
                                   std::optional<std::int64_t> fragmentIndex = std::nullopt,
                                   std::optional<std::int64_t> fragmentCount = std::nullopt,
                                   std::optional<bool> dropsWhenExpired = std::nullopt,
                                   std::optional<bool> dropsWhenQueueFull = std::nullopt);

  [[nodiscard]] static const QuarnQueuedUnreliableSendOptions& none();

  /// Field names as keys; absent optionals left out. Throws JsonEncodingError
  /// for a deadline that is not finite.
  [[nodiscard]] platform::foundation::Json toJson() const;
  /// "importance", "dropsWhenExpired" and "dropsWhenQueueFull" required; no
  /// defaults and no clamping are applied.
  [[nodiscard]] static QuarnQueuedUnreliableSendOptions fromJson(const platform::foundation::Json& json);

  friend bool operator==(const QuarnQueuedUnreliableSendOptions&, const QuarnQueuedUnreliableSendOptions&) = default;
};

using QuarnQueuedUnreliableImportance = QuarnQueuedUnreliableSendOptions::Importance;

/// "normal", "realtimeInterFrame", "realtimeKeyframe", "realtimeRecovery", "realtimeParity".
[[nodiscard]] std::string_view rawValue(QuarnQueuedUnreliableImportance importance);
[[nodiscard]] std::optional<QuarnQueuedUnreliableImportance> queuedUnreliableImportanceFromRawValue(std::string_view text);
/// Eviction rank when a queue is full, lowest first: parity 0, inter-frame 1,
/// normal 2, keyframe and recovery 3.
[[nodiscard]] std::int64_t queueFullDropPriority(QuarnQueuedUnreliableImportance importance);
/// 2 for keyframes and recovery data, 1 for everything else.
[[nodiscard]] std::int64_t sendPriority(QuarnQueuedUnreliableImportance importance);
/// Inter-frame, keyframe and recovery data.
[[nodiscard]] bool isRealtimeFrameData(QuarnQueuedUnreliableImportance importance);
/// Keyframe and recovery data: their drop flags default to false.
[[nodiscard]] bool isProtectedRealtimeFrameData(QuarnQueuedUnreliableImportance importance);
/// Every realtime kind, parity included.
[[nodiscard]] bool usesRealtimeDeadlinePacing(QuarnQueuedUnreliableImportance importance);
[[nodiscard]] bool dropsWithRealtimeFrameDataSibling(QuarnQueuedUnreliableImportance importance);

/// One element of a batch that a stream submits under one profile. No coded form.
struct QuarnQueuedUnreliableBatchItem {
  platform::foundation::Bytes data;
  QuarnQueuedUnreliableSendOptions options;
  QuarnQueuedUnreliableSendCompletion onComplete;
};

}  // namespace quarn
