// Where time goes on the datagram receive path of a UDP connection: four
// latency histograms (callback to callback, callback to the next
// registration, registration to callback, callback to the reader's resume),
// in fixed buckets up to one second, summarised in one "transport" log line
// at most once a second while datagrams flow. Times are system uptime in
// seconds. Thread-safe; one lock, taken after a pump's lock, never before it.
//
//   diagnostics->recordRegistration(uptime);
//   diagnostics->recordCallback(uptime);
//   diagnostics->recordConsumerResume(callbackAt, QuarnNetworkFrameworkDatagramReceiveStrategy::direct, uptime);
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/RawValues.hpp"

namespace quarn {

/// How a UDP connection receives: through its pump outside the connection
/// ("direct") or by the connection itself, one read per receive ("actor_isolated").
enum class QuarnNetworkFrameworkDatagramReceiveStrategy { direct, actorIsolated };
PLATFORM_RAW_VALUES(QuarnNetworkFrameworkDatagramReceiveStrategy,
                    {QuarnNetworkFrameworkDatagramReceiveStrategy::direct, "direct"},
                    {QuarnNetworkFrameworkDatagramReceiveStrategy::actorIsolated, "actor_isolated"});

class QuarnNetworkFrameworkDatagramReceiveDiagnostics {
 public:
  static constexpr std::array<double, 14> bucketUpperBoundsMs{0.25, 0.5, 1, 2, 4, 8, 16.7, 33.3, 50, 80, 125, 250, 500,
                                                              1000};
  struct Histogram {
    std::uint64_t sampleCount = 0;
    double maximumMs = 0;
    std::array<std::uint64_t, 14> bucketCounts{};

    /// Ignores samples that are not finite, negative or above 1000 ms.
    void record(double sampleMs);
    /// The upper bound of the bucket where the running count reaches the rank; 0 when empty.
    [[nodiscard]] double percentile(double q) const;
  };
  struct Snapshot {
    std::uint64_t callbackCount = 0;
    double callbackGapP95Ms = 0, callbackGapP99Ms = 0, callbackGapMaxMs = 0;
    double rearmGapP95Ms = 0, rearmGapP99Ms = 0, rearmGapMaxMs = 0;
    double armToCallbackP95Ms = 0, armToCallbackP99Ms = 0, armToCallbackMaxMs = 0;
    double callbackToResumeP95Ms = 0, callbackToResumeP99Ms = 0, callbackToResumeMaxMs = 0;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
  };
  using LogWriter = std::function<void(const std::string&)>;

  QuarnNetworkFrameworkDatagramReceiveDiagnostics() = default;

  void recordRegistration(double at);
  /// Counted whatever the callback reported.
  void recordCallback(double at);
  /// Writes the summary line (and opens a new window) when the window is at
  /// least a second old and saw a callback.
  void recordConsumerResume(double afterCallbackAt, QuarnNetworkFrameworkDatagramReceiveStrategy strategy, double at);
  [[nodiscard]] Snapshot snapshot() const;

  /// Lines go here instead of the logger (tests); the window closes either way.
  void setLogWriterForTesting(LogWriter writer);
  /// The summary line's text for a snapshot.
  [[nodiscard]] static std::string logLine(QuarnNetworkFrameworkDatagramReceiveStrategy strategy,
                                           const Snapshot& snapshot);

 private:
  [[nodiscard]] Snapshot snapshotLocked() const;

  mutable std::mutex lock_;
  std::uint64_t callbackCount_ = 0;
  std::optional<double> lastCallbackAt_;
  std::optional<double> currentRegistrationAt_;
  std::optional<double> lastLogAt_;
  Histogram callbackGap_;
  Histogram rearmGap_;
  Histogram armToCallback_;
  Histogram callbackToResume_;
  LogWriter logWriter_;
};

}  // namespace quarn
