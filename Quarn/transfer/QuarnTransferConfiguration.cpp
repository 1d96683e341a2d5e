#include "Quarn/transfer/QuarnTransferConfiguration.hpp"

#include <algorithm>
#include <functional>
#include <string_view>

namespace quarn {

const QuarnTransferConfiguration& QuarnTransferConfiguration::defaultConfiguration() {
  static const QuarnTransferConfiguration value{};
  return value;
}

QuarnTransferConfiguration QuarnTransferConfiguration::clamped() const {
  constexpr std::int64_t smallestChunk = 16'384;
  constexpr Duration shortestTimeout = std::chrono::milliseconds(1);
  QuarnTransferConfiguration c = *this;
  c.chunkSize = std::max(c.chunkSize, smallestChunk);
  c.perTransferWindowBytes = std::max(c.perTransferWindowBytes, c.chunkSize);
  c.globalWindowBytes = std::max(c.globalWindowBytes, c.perTransferWindowBytes);
  c.smallObjectThresholdBytes = std::max(c.smallObjectThresholdBytes, c.chunkSize);
  for (std::int64_t* field :
       {&c.maxActiveTransfersPerDirection, &c.maxPendingDataStreams, &c.maxOfferLogicalNameBytes,
        &c.maxOfferContentTypeBytes, &c.maxOfferMetadataEntries, &c.maxOfferMetadataBytes, &c.maxControlMessageBytes}) {
    *field = std::max<std::int64_t>(*field, 1);
  }
  if (c.maxOfferByteLength == 0) c.maxOfferByteLength = 1;
  for (Duration* field : {&c.pendingDataStreamTimeout, &c.offerDecisionTimeout, &c.activeTransferTimeout}) {
    if (*field < shortestTimeout) *field = shortestTimeout;
  }
  return c;
}

std::size_t hashValue(const QuarnTransferConfiguration& c) {
  std::size_t seed = std::hash<std::string_view>{}(platform::foundation::rawValue(c.schedulerPolicy));
  auto mix = [&seed](std::size_t h) { seed ^= h + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2); };
  for (std::int64_t v :
       {c.chunkSize, c.perTransferWindowBytes, c.globalWindowBytes, c.smallObjectThresholdBytes,
        c.maxActiveTransfersPerDirection, c.maxPendingDataStreams,
        static_cast<std::int64_t>(c.pendingDataStreamTimeout.count()),
        static_cast<std::int64_t>(c.offerDecisionTimeout.count()),
        static_cast<std::int64_t>(c.activeTransferTimeout.count()), static_cast<std::int64_t>(c.maxOfferByteLength),
        c.maxOfferLogicalNameBytes, c.maxOfferContentTypeBytes, c.maxOfferMetadataEntries, c.maxOfferMetadataBytes,
        c.maxControlMessageBytes}) {
    mix(std::hash<std::int64_t>{}(v));
  }
  return seed;
}

}  // namespace quarn
