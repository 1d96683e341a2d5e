// Where time goes on a stream's input path, on both ends. The client side
// measures capture and send spacing, capture-to-send waits, routes, the age
// of the priority lane's acknowledgement, input sources, continuous-input
// batch flushes and priority send completions; the host side measures
// receive spacing, scheduler depth and dwell, accessibility dwell, cursor
// warps, injection and the age of arriving batches. Statistics are kept per
// event class in windows of the last 256 values; each side writes at most one
// summary line every 2 seconds of its callers' clock (kit logger category
// `client` or `host`) and then starts its windows afresh.
//
// Off unless the latency-diagnostics switch is on; the switch is asked at
// every call, before anything is decoded or locked.
//
//   auto& telemetry = TavrinInputLatencyTelemetry::shared();
//   telemetry.recordClientCapture(event, streamID);
//   telemetry.recordClientSend(event, streamID);
//   telemetry.recordHostPost(message, enqueuedAt, depth);
//
// Times are seconds on the caller's clock (by default seconds since
// 1 January 2001); every operation may be called from any thread and never
// throws. The logger must not call back into the telemetry.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/foundation/RawValues.hpp"
#include "tavrin-input/TavrinContinuousInputBatch.hpp"
#include "tavrin-input/TavrinInputEvent.hpp"

namespace tavrin::wire {
struct ControlMessage;
struct TavrinPriorityInputEnvelope;
}  // namespace tavrin::wire

namespace tavrin::kit {

enum class TavrinInputLatencyEventClass { pointer, scroll, keyboard, touch, resize, focus, other };
PLATFORM_RAW_VALUES(TavrinInputLatencyEventClass, {TavrinInputLatencyEventClass::pointer, "pointer"},
                    {TavrinInputLatencyEventClass::scroll, "scroll"},
                    {TavrinInputLatencyEventClass::keyboard, "keyboard"},
                    {TavrinInputLatencyEventClass::touch, "touch"}, {TavrinInputLatencyEventClass::resize, "resize"},
                    {TavrinInputLatencyEventClass::focus, "focus"}, {TavrinInputLatencyEventClass::other, "other"})

enum class TavrinInputLatencyClientRoute {
  reliable,
  orderedBestEffort,
  priorityProtected,
  priorityRealtimeLatest,
  priorityRealtimeSequenced,
  priorityContinuousBatch,
  priorityFallback,
};
PLATFORM_RAW_VALUES(TavrinInputLatencyClientRoute, {TavrinInputLatencyClientRoute::reliable, "reliable"},
                    {TavrinInputLatencyClientRoute::orderedBestEffort, "orderedBestEffort"},
                    {TavrinInputLatencyClientRoute::priorityProtected, "priorityProtected"},
                    {TavrinInputLatencyClientRoute::priorityRealtimeLatest, "priorityRealtimeLatest"},
                    {TavrinInputLatencyClientRoute::priorityRealtimeSequenced, "priorityRealtimeSequenced"},
                    {TavrinInputLatencyClientRoute::priorityContinuousBatch, "priorityContinuousBatch"},
                    {TavrinInputLatencyClientRoute::priorityFallback, "priorityFallback"})

/// The class of an input event: key events keyboard, mouse cases pointer,
/// pointer sample batches touch, wheel and gestures scroll, the three resizes
/// resize, focus focus, host system actions other.
[[nodiscard]] TavrinInputLatencyEventClass latencyEventClass(const input::TavrinInputEvent& event);
/// The class of an event of this case.
[[nodiscard]] TavrinInputLatencyEventClass latencyEventClass(input::TavrinInputEvent::Case eventCase);
/// The class of a continuous-input batch kind: the moves and drags pointer,
/// pointer sample batches touch, scroll and gestures scroll.
[[nodiscard]] TavrinInputLatencyEventClass latencyEventClass(input::TavrinContinuousInputBatch::Kind kind);

class TavrinInputLatencyTelemetry {
 public:
  static constexpr std::size_t windowCapacity = 256;
  static constexpr double logIntervalSeconds = 2.0;
  static constexpr std::string_view fileID = "TavrinKit/TavrinInputLatencyTelemetry";

  /// The last 256 accepted values, oldest first. Negative and non-finite
  /// values are refused (negative zero counts as zero).
  class SampleWindow {
   public:
    void append(double value);
    /// The value at ceil((n - 1) * p) of the sorted values (p clamped to 0..1); 0 when empty.
    [[nodiscard]] double percentile(double fraction) const;
    /// The largest value; 0 when empty.
    [[nodiscard]] double maximum() const;
    [[nodiscard]] bool empty() const { return count_ == 0; }
    [[nodiscard]] std::size_t size() const { return count_; }
    /// Empties the window and keeps its storage.
    void removeAll() { count_ = 0, start_ = 0; }
    /// The values in arrival order, oldest first.
    [[nodiscard]] std::vector<double> values() const;

   private:
    std::array<double, windowCapacity> storage_{};
    std::size_t start_ = 0;
    std::size_t count_ = 0;
  };

  using Counts = std::map<std::string, std::uint64_t, std::less<>>;

  /// The statistics of one event class. Windows hold milliseconds, except
  /// the two sample-count windows.
  struct ClassStats {
    // Client side.
    std::unordered_map<std::string, double> lastClientSourceTimestampByName;
    SampleWindow clientSourceGapMs;
    SampleWindow clientSourceToForwardMs;
    SampleWindow clientSourceToSuppressMs;
    Counts clientSourceCounts;
    Counts clientSuppressionCounts;
    Counts clientBatchFlushCounts;
    SampleWindow clientBatchSampleCount;
    SampleWindow clientBatchOldestAgeMs;
    SampleWindow clientBatchNewestAgeMs;
    SampleWindow clientBatchTimerDelayMs;
    SampleWindow clientPrioritySendCompletionMs;
    std::uint64_t clientPrioritySendCompletionErrors = 0;
    double lastClientCaptureTimestamp = 0;
    SampleWindow clientCaptureGapMs;
    double lastClientSendTimestamp = 0;
    SampleWindow clientSendGapMs;
    SampleWindow clientCaptureToSendMs;
    std::array<std::uint64_t, 7> clientRouteCounts{};
    SampleWindow priorityAckAgeMs;
    std::optional<std::string> lastPriorityRouteState;
    std::uint64_t clientFallbackCount = 0;
    // Host side.
    double lastHostReceiveTimestamp = 0;
    SampleWindow hostReceiveGapMs;
    std::int64_t hostSchedulerDepthMax = 0;
    SampleWindow hostSchedulerDwellMs;
    SampleWindow hostSchedulerDispatchAgeMs;
    SampleWindow hostAccessibilityDwellMs;
    SampleWindow hostCursorWarpMs;
    SampleWindow hostInjectionDurationMs;
    SampleWindow hostInjectionAgeMs;
    SampleWindow hostBatchSampleCount;
    SampleWindow hostBatchOldestAgeMs;
    SampleWindow hostBatchNewestAgeMs;

    /// Any client window, count table or count holds something (the
    /// last-seen times, source times and route state do not count).
    [[nodiscard]] bool hasClientData() const;
    [[nodiscard]] bool hasHostData() const;
    /// Empties the client windows and count tables, zeroes the client counts.
    void resetClient();
    /// Empties the host windows and zeroes the largest scheduler depth.
    void resetHost();
  };

  enum class Side { client, host };
  /// Hands a summary to the logger; the message is built only by calling `message`.
  using SummaryWriter = std::function<void(Side side, const std::function<std::string()>& message)>;

  struct Options {
    /// Asked at every record call; the process's latency-diagnostics switch by default.
    std::function<bool()> isEnabled{};
    /// The kit logger's `client` and `host` entries by default.
    SummaryWriter writeSummary{};
  };

  /// The process's instance, with the standard switch and logger.
  [[nodiscard]] static TavrinInputLatencyTelemetry& shared();
  /// A separate instance; missing options take their defaults.
  explicit TavrinInputLatencyTelemetry(Options options);
  TavrinInputLatencyTelemetry(const TavrinInputLatencyTelemetry&) = delete;
  TavrinInputLatencyTelemetry& operator=(const TavrinInputLatencyTelemetry&) = delete;

  /// Wall-clock seconds since 1 January 2001.
  [[nodiscard]] static double currentTime();
  /// max(a - b, 0) x 1000; 0 when the difference is not a number.
  [[nodiscard]] static double elapsedMilliseconds(double end, double start);

  // Client side.
  void recordClientSource(TavrinInputLatencyEventClass eventClass, std::optional<std::uint16_t> streamID,
                          std::string_view source, double timestamp = currentTime(), double now = currentTime());
  void recordClientSourceForward(const input::TavrinInputEvent& event, std::optional<std::uint16_t> streamID,
                                 std::string_view source, double sourceTimestamp, double now = currentTime());
  void recordClientSourceSuppression(TavrinInputLatencyEventClass eventClass, std::optional<std::uint16_t> streamID,
                                     std::string_view source, std::string_view reason, double sourceTimestamp,
                                     double now = currentTime());
  void recordClientContinuousBatchFlush(const input::TavrinContinuousInputBatch& batch, std::string_view reason,
                                        std::optional<double> scheduledAt, double now = currentTime());
  /// `error` is the send's failure, null when it succeeded.
  void recordClientPrioritySendCompletion(const wire::TavrinPriorityInputEnvelope& envelope, double durationMs,
                                          std::exception_ptr error, double now = currentTime());
  void recordClientCapture(const input::TavrinInputEvent& event, std::optional<std::uint16_t> streamID,
                           double now = currentTime());
  void recordClientSend(const input::TavrinInputEvent& event, std::optional<std::uint16_t> streamID,
                        double now = currentTime());
  void recordClientRoute(const input::TavrinInputEvent& event, std::optional<std::uint16_t> streamID,
                         TavrinInputLatencyClientRoute route, std::optional<std::string> priorityRouteState,
                         std::optional<double> priorityAckAgeMs, double now = currentTime());
  void recordClientFallback(const input::TavrinInputEvent& event, std::optional<std::uint16_t> streamID,
                            double now = currentTime());
  /// Records each event the envelope carries, one fallback each.
  void recordClientFallback(const wire::TavrinPriorityInputEnvelope& envelope, double now = currentTime());

  // Host side. The messages' payloads are decoded as input event messages,
  // whatever their type; one that does not decode is ignored.
  void recordHostReceive(const wire::ControlMessage& message, double now = currentTime());
  void recordHostContinuousBatchReceive(const input::TavrinContinuousInputBatch& batch, double now = currentTime());
  void recordHostSchedulerDepth(const wire::ControlMessage& message, std::int64_t depth, double now = currentTime());
  void recordHostPost(const wire::ControlMessage& message, double enqueuedAt, std::int64_t schedulerDepth,
                      double now = currentTime());
  void recordHostAccessibilityDwell(const input::TavrinInputEvent& event, double enqueuedAt,
                                    double now = currentTime());
  void recordHostCursorWarp(TavrinInputLatencyEventClass eventClass, double durationMs, double now = currentTime());
  void recordHostInjection(TavrinInputLatencyEventClass eventClass, double eventTimestamp, double durationMs,
                           double now = currentTime());

  /// The class of a priority envelope's content: a continuous batch's kind,
  /// else the input event message's event; none when neither decodes.
  [[nodiscard]] static std::optional<TavrinInputLatencyEventClass> eventClass(
      const wire::TavrinPriorityInputEnvelope& envelope);
  /// The summary parts of one class ("pointer:captureGapP99=...").
  [[nodiscard]] static std::string clientPart(TavrinInputLatencyEventClass eventClass, const ClassStats& stats);
  [[nodiscard]] static std::string hostPart(TavrinInputLatencyEventClass eventClass, const ClassStats& stats);

  // Inspection.
  [[nodiscard]] std::optional<ClassStats> stats(TavrinInputLatencyEventClass eventClass) const;
  [[nodiscard]] double lastClientLogTime() const;
  [[nodiscard]] double lastHostLogTime() const;

 private:
  template <typename Update>
  void recordLocked(Side side, TavrinInputLatencyEventClass eventClass, double now, Update&& update);
  void logIfNeededLocked(Side side, double now);

  const Options options_;
  mutable std::mutex lock_;
  std::array<std::optional<ClassStats>, 7> statsByClass_;
  double lastClientLogTime_ = 0;
  double lastHostLogTime_ = 0;
};

}  // namespace tavrin::kit
