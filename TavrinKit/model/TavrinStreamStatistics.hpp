// The kit's summary of one running stream, with its drop rate and its latency
// text ("12.3 ms" in English, "12,3 ms" with a decimal comma).
#pragma once

#include <cstdint>
#include <string>

namespace tavrin::kit {

struct TavrinStreamStatistics {
  double currentFrameRate = 0;
  std::uint64_t processedFrames = 0;
  std::uint64_t droppedFrames = 0;
  double averageLatencyMs = 0;
  double bandwidthUtilization = 0;
  double rttMs = 0;
  double packetLoss = 0;
  std::string qualityLevel;
  double uptime = 0;

  /// dropped / (processed + dropped), a fraction; 0 without frames.
  [[nodiscard]] double dropRate() const;
  /// The average latency with one fraction digit in the current locale, then " ms".
  [[nodiscard]] std::string formattedLatency() const;
};

}  // namespace tavrin::kit
