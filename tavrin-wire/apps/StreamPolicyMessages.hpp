// The runtime policies of the streams of an app: each stream runs live
// (activeLive) or shows a snapshot (passiveSnapshot), at a target frame rate
// and optionally a target bitrate. A StreamPolicyUpdateMessage (kind
// streamPolicyUpdate) carries the policies of a set of streams with an epoch.
// Built here, a policy's frame rate lies in 1 to 120 and an update's policies
// are in ascending stream order; decoded, both are as sent.
//
//   StreamPolicyUpdateMessage update(7, {TavrinStreamPolicy(5, TavrinStreamRuntimeTier::activeLive, 60, {}),
//                                        TavrinStreamPolicy(2, TavrinStreamRuntimeTier::passiveSnapshot, 1, {})});
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/foundation/JsonFwd.hpp"
#include "platform/foundation/RawValues.hpp"

namespace tavrin::wire {

enum class TavrinStreamRuntimeTier { activeLive, passiveSnapshot };
PLATFORM_RAW_VALUES(TavrinStreamRuntimeTier, {TavrinStreamRuntimeTier::activeLive, "activeLive"},
                    {TavrinStreamRuntimeTier::passiveSnapshot, "passiveSnapshot"})

}  // namespace tavrin::wire

#define TAVRIN_WIRE_STREAM_POLICY_FIELDS(X)                            \
  X(REQ, streamID, std::uint16_t, , none)                              \
  X(REQ, tier, ::tavrin::wire::TavrinStreamRuntimeTier, , none)        \
  X(REQ, targetFPS, std::int64_t, , none)                              \
  X(OPT, targetBitrateBps, std::int64_t, , none)
#define TAVRIN_WIRE_STREAM_POLICY_UPDATE_FIELDS(X) \
  X(REQ, epoch, std::uint64_t, , none)             \
  X(REQ, policies, std::vector<::tavrin::wire::TavrinStreamPolicy>, , none)

#include "tavrin-wire/detail/JsonFieldCoding.hpp"

namespace tavrin::wire {

using platform::foundation::Json;

struct TavrinStreamPolicy {
  TAVRIN_WIRE_STREAM_POLICY_FIELDS(TAVRIN_WIRE_FIELD_MEMBER)

  /// targetFPS clamped into 1 to 120; the bitrate has no bound.
  TavrinStreamPolicy(std::uint16_t streamID, TavrinStreamRuntimeTier tier, std::int64_t targetFPS,
                     std::optional<std::int64_t> targetBitrateBps);

  [[nodiscard]] Json toJson() const;
  /// targetFPS as sent, not clamped. Throws JsonDecodingError.
  [[nodiscard]] static TavrinStreamPolicy fromJson(const Json& json);

  friend bool operator==(const TavrinStreamPolicy&, const TavrinStreamPolicy&) = default;

 private:
  TavrinStreamPolicy() = default;
};

struct StreamPolicyUpdateMessage {
  TAVRIN_WIRE_STREAM_POLICY_UPDATE_FIELDS(TAVRIN_WIRE_FIELD_MEMBER)

  /// The policies in ascending streamID order; equal IDs keep their given order.
  StreamPolicyUpdateMessage(std::uint64_t epoch, std::vector<TavrinStreamPolicy> policies);

  [[nodiscard]] Json toJson() const;
  /// The policies in the order of the JSON array. Throws JsonDecodingError.
  [[nodiscard]] static StreamPolicyUpdateMessage fromJson(const Json& json);

  friend bool operator==(const StreamPolicyUpdateMessage&, const StreamPolicyUpdateMessage&) = default;

 private:
  StreamPolicyUpdateMessage() = default;
};

}  // namespace tavrin::wire
