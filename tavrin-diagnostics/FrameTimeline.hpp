// Following one encoded frame from its first packet to the display: the
// dependency epoch it was encoded in, why it was dropped (if it was), and the
// moments at which it passed each stage. A timeline never reads a clock: the
// caller supplies every time stamp, on one clock of its choosing. Each
// marking... builder returns a changed copy and leaves the original alone.
//
//   FrameTimeline frame;
//   frame.streamID = 1;
//   frame.frameNumber = 7;
//   auto received = frame.markingPacketReceived(10.0, 3).markingReassembled(12.5, 48'000, 4, 1.5);
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "tavrin-core/TavrinJsonCoding.hpp"

namespace tavrin::diagnostics {

/// The epoch of a frame's dependency chain. Ordered by plain unsigned
/// comparison: there is no wrap-around rule, so 65535 orders after 0.
class DependencyEpoch {
 public:
  constexpr DependencyEpoch() = default;
  constexpr explicit DependencyEpoch(std::uint16_t rawValue) : rawValue_(rawValue) {}
  [[nodiscard]] constexpr std::uint16_t rawValue() const noexcept { return rawValue_; }
  friend constexpr auto operator<=>(const DependencyEpoch&, const DependencyEpoch&) = default;

 private:
  std::uint16_t rawValue_ = 0;
};

/// Why a frame never reached the display. Raw values are the case names.
enum class FrameDropReason {
  stalePacket,
  payloadIntegrity,
  awaitingKeyframe,
  epochMismatch,
  timeout,
  memoryBudget,
  decodeBacklog,
  decodeQueueEviction,
  decodeFailure,
  malformedKeyframe,
  rendererQueueEviction,
  staleRendererFrame,
  generationMismatch,
};
PLATFORM_RAW_VALUES(FrameDropReason, {FrameDropReason::stalePacket, "stalePacket"},
                  {FrameDropReason::payloadIntegrity, "payloadIntegrity"},
                  {FrameDropReason::awaitingKeyframe, "awaitingKeyframe"},
                  {FrameDropReason::epochMismatch, "epochMismatch"}, {FrameDropReason::timeout, "timeout"},
                  {FrameDropReason::memoryBudget, "memoryBudget"}, {FrameDropReason::decodeBacklog, "decodeBacklog"},
                  {FrameDropReason::decodeQueueEviction, "decodeQueueEviction"},
                  {FrameDropReason::decodeFailure, "decodeFailure"},
                  {FrameDropReason::malformedKeyframe, "malformedKeyframe"},
                  {FrameDropReason::rendererQueueEviction, "rendererQueueEviction"},
                  {FrameDropReason::staleRendererFrame, "staleRendererFrame"},
                  {FrameDropReason::generationMismatch, "generationMismatch"})

/// The stages one frame passed, with its counts and its drop reason. Every
/// field is stored as given; only the builders combine values.
struct FrameTimeline {
  std::uint16_t streamID = 0;
  std::uint32_t frameNumber = 0;
  DependencyEpoch dependencyEpoch;
  bool isKeyframe = false;
  std::int64_t encodedByteCount = 0;
  std::int64_t fragmentCount = 0;
  std::int64_t receivedFragmentCount = 0;
  std::optional<double> firstPacketReceiveTime;
  std::optional<double> lastPacketReceiveTime;
  std::optional<double> reassemblyCompleteTime;
  std::optional<double> decodeSubmitTime;
  std::optional<double> decodeCallbackTime;
  std::optional<double> renderEnqueueTime;
  std::optional<double> displayPresentationAcceptedTime;
  double queueAgeMs = 0;
  std::optional<FrameDropReason> dropReason;

  friend bool operator==(const FrameTimeline&, const FrameTimeline&) = default;

  /// First time kept once set; last time = `at`; the received count only grows.
  [[nodiscard]] FrameTimeline markingPacketReceived(double at, std::int64_t receivedFragmentCount) const;
  /// As a packet mark, plus reassembly time = `at`, the byte count only grows,
  /// and the queue age replaced by the argument clamped below at 0.
  [[nodiscard]] FrameTimeline markingReassembled(double at, std::int64_t byteCount,
                                                 std::int64_t receivedFragmentCount, double queueAgeMs) const;
  [[nodiscard]] FrameTimeline markingDecodeSubmitted(double at) const;
  [[nodiscard]] FrameTimeline markingDecodeCallback(double at) const;
  /// Render time = `at`; the queue age keeps the larger of old and the clamped argument.
  [[nodiscard]] FrameTimeline markingRenderEnqueued(double at, double queueAgeMs) const;
  [[nodiscard]] FrameTimeline markingDisplayAccepted(double at) const;
  /// Sets the reason (the last one wins); fills the last packet time only when absent.
  [[nodiscard]] FrameTimeline markingDropped(FrameDropReason reason, double at) const;
};

}  // namespace tavrin::diagnostics

/// A drop reason hashes as its raw text.
template <>
struct std::hash<tavrin::diagnostics::FrameDropReason> {
  std::size_t operator()(tavrin::diagnostics::FrameDropReason reason) const noexcept {
    return std::hash<std::string_view>{}(tavrin::rawValue(reason));
  }
};

template <>
struct std::hash<tavrin::diagnostics::DependencyEpoch> {
  std::size_t operator()(tavrin::diagnostics::DependencyEpoch epoch) const noexcept {
    return std::hash<std::uint16_t>{}(epoch.rawValue());
  }
};
