// The windows, limits and timeouts of a transfer engine and its chunk
// scheduler. Every field can be written; clamped() gives the record with the
// bounds every user relies on (chunk ≤ per-transfer window ≤ global window,
// chunk ≤ small-object threshold, counts and limits at least 1, timeouts at
// least 1 ms). The engine and the scheduler each keep a clamped copy, so a
// value written after construction (a chunk size of 0, a window below the
// chunk) cannot hang a transfer, and changing a record later changes no
// engine that already exists.
//
//   auto configuration = QuarnTransferConfiguration::defaultConfiguration();
//   configuration.chunkSize = 64 * 1024;
//   auto engine = QuarnTransferEngine::make(session, configuration);   // clamps its copy
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/foundation/RawValues.hpp"

namespace quarn {

/// The scheduling policy's name; the scheduler has one algorithm.
enum class QuarnTransferSchedulerPolicy { adaptiveHybrid };
PLATFORM_RAW_VALUES(QuarnTransferSchedulerPolicy, {QuarnTransferSchedulerPolicy::adaptiveHybrid, "adaptiveHybrid"})

struct QuarnTransferConfiguration {
  using Duration = std::chrono::nanoseconds;

  QuarnTransferSchedulerPolicy schedulerPolicy = QuarnTransferSchedulerPolicy::adaptiveHybrid;
  /// Largest single chunk grant, bytes (at least 16,384).
  std::int64_t chunkSize = 524'288;
  /// Most bytes granted and not yet released for one transfer.
  std::int64_t perTransferWindowBytes = 4'194'304;
  /// Most bytes granted and not yet released across the engine's transfers.
  std::int64_t globalWindowBytes = 33'554'432;
  /// A transfer with at most this many bytes left takes two chunks per turn.
  std::int64_t smallObjectThresholdBytes = 8'388'608;
  /// Most transfers tracked per direction, and the buffer of undelivered incoming offers.
  std::int64_t maxActiveTransfersPerDirection = 32;
  /// Most inbound data streams waiting for their transfer.
  std::int64_t maxPendingDataStreams = 32;
  Duration pendingDataStreamTimeout = std::chrono::seconds(10);
  Duration offerDecisionTimeout = std::chrono::seconds(120);
  Duration activeTransferTimeout = std::chrono::seconds(86'400);
  std::uint64_t maxOfferByteLength = 68'719'476'736ull;
  std::int64_t maxOfferLogicalNameBytes = 4'096;
  std::int64_t maxOfferContentTypeBytes = 1'024;
  std::int64_t maxOfferMetadataEntries = 64;
  std::int64_t maxOfferMetadataBytes = 65'536;
  /// Largest encoded control message, checked when sending and when receiving.
  std::int64_t maxControlMessageBytes = 262'144;

  /// The defaults above (already within every bound).
  [[nodiscard]] static const QuarnTransferConfiguration& defaultConfiguration();

  /// A copy with the bounds applied in order, each later one using the
  /// clamped earlier values: chunkSize at least 16,384; the per-transfer
  /// window at least the chunk; the global window at least the per-transfer
  /// window; the small-object threshold at least the chunk; the counts and
  /// size limits at least 1 (maxOfferByteLength 0 becomes 1); each timeout
  /// at least exactly 1 ms.
  [[nodiscard]] QuarnTransferConfiguration clamped() const;

  friend bool operator==(const QuarnTransferConfiguration&, const QuarnTransferConfiguration&) = default;
};

/// Feeds the policy's raw value, then every other field in declaration order.
[[nodiscard]] std::size_t hashValue(const QuarnTransferConfiguration& configuration);

}  // namespace quarn

template <>
struct std::hash<quarn::QuarnTransferConfiguration> {
  std::size_t operator()(const quarn::QuarnTransferConfiguration& c) const { return quarn::hashValue(c); }
};
