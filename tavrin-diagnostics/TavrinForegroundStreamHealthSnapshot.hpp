// The client's picture of one stream in the foreground at one moment: its
// controller and video media stream, the latest packet, the latest frame
// submitted for display, how fast frames become visible, what waits, and the
// decoder's health. Two snapshots of the same stream tell whether a frame was
// submitted in between.
#pragma once

#include <cstdint>

namespace tavrin::diagnostics {

struct TavrinForegroundStreamHealthSnapshot {
  std::uint16_t streamID = 0;
  bool hasController = false;
  bool hasVideoMediaStream = false;
  double latestPacketTime = 0;
  /// The latest frame submitted for display; 0 while none has been.
  std::uint64_t submittedSequence = 0;
  /// A greater generation counts as newer whatever its sequence.
  std::uint64_t submittedGeneration = 0;
  double submittedTime = 0;
  double visibleFrameFPS = 0;
  std::int64_t pendingFrameCount = 0;
  double pendingFrameAgeMs = 0;
  bool decodeHealthy = false;
  bool isAwaitingKeyframe = false;

  friend bool operator==(const TavrinForegroundStreamHealthSnapshot&,
                         const TavrinForegroundStreamHealthSnapshot&) = default;

  /// Whether this snapshot shows a submission newer than the earlier one saw
  /// (the caller pairs snapshots of one stream; times are not compared).
  [[nodiscard]] bool hasSubmittedFrame(const TavrinForegroundStreamHealthSnapshot& earlier) const {
    if (submittedSequence == 0) return false;
    if (submittedGeneration != earlier.submittedGeneration) return submittedGeneration > earlier.submittedGeneration;
    return earlier.submittedSequence < submittedSequence;
  }
};

}  // namespace tavrin::diagnostics
