#include "TavrinKit/model/TavrinStreamStatistics.hpp"

#include "platform/foundation/NumberFormatting.hpp"

namespace tavrin::kit {

double TavrinStreamStatistics::dropRate() const {
  const double processed = static_cast<double>(processedFrames);
  const double dropped = static_cast<double>(droppedFrames);
  const double total = processed + dropped;
  return total > 0 ? dropped / total : 0;
}

std::string TavrinStreamStatistics::formattedLatency() const {
  return platform::foundation::formattedDecimal(averageLatencyMs, 1) + " ms";
}

}  // namespace tavrin::kit
