#include "tavrin-wire/apps/StreamPolicyMessages.hpp"

#include <algorithm>
#include <utility>

namespace tavrin::wire {

TavrinStreamPolicy::TavrinStreamPolicy(std::uint16_t streamID, TavrinStreamRuntimeTier tier, std::int64_t targetFPS,
                                       std::optional<std::int64_t> targetBitrateBps)
    : streamID(streamID), tier(tier), targetFPS(std::clamp<std::int64_t>(targetFPS, 1, 120)),
      targetBitrateBps(targetBitrateBps) {}

StreamPolicyUpdateMessage::StreamPolicyUpdateMessage(std::uint64_t epoch, std::vector<TavrinStreamPolicy> policies)
    : epoch(epoch), policies(std::move(policies)) {
  std::stable_sort(this->policies.begin(), this->policies.end(),
                   [](const auto& a, const auto& b) { return a.streamID < b.streamID; });
}

TAVRIN_WIRE_DEFINE_TABLE_CODING(TavrinStreamPolicy, TAVRIN_WIRE_STREAM_POLICY_FIELDS)
TAVRIN_WIRE_DEFINE_TABLE_CODING(StreamPolicyUpdateMessage, TAVRIN_WIRE_STREAM_POLICY_UPDATE_FIELDS)

}  // namespace tavrin::wire
