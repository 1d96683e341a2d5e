// Counts recurring breadcrumb-only events per suppression key, in a tumbling
// time window and over the life of the state, and says when an occurrence is
// to be escalated: when a count first reaches its threshold and at every
// multiple of the threshold after that. A plain value owned by its caller;
// counters saturate at the largest int64 rather than wrap.
//
//   TavrinDiagnosticsSuppressionState state;
//   if (state.shouldEscalate(classification, platform::foundation::Date::now())) captureAnyway();
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/foundation/Date.hpp"
#include "tavrin-diagnostics/TavrinDiagnosticsSubmissionPolicy.hpp"

namespace tavrin::diagnostics {

struct TavrinDiagnosticsSuppressionState {
  struct Bucket {
    /// Start of the current window, seconds since 1 January 2001.
    double windowStart = 0;
    /// Occurrences in the current window, the latest included.
    std::int64_t windowCount = 0;
    /// Occurrences since the state was created.
    std::int64_t launchCount = 0;
    friend bool operator==(const Bucket&, const Bucket&) = default;
  };

  static constexpr double defaultWindow = 600.0;
  static constexpr std::int64_t defaultWindowThreshold = 5;
  static constexpr std::int64_t defaultLaunchThreshold = 10;

  /// One bucket per key seen; never removed.
  std::map<std::string, Bucket> buckets;

  /// Counts a breadcrumb-only classification with a key and answers whether
  /// to escalate it. Anything else answers false and leaves the state alone.
  /// An occurrence more than `window` seconds after the window's start opens
  /// a new window at its own time. A threshold of 0 escalates nothing (only 0
  /// is a multiple of 0); -1 escalates every occurrence.
  [[nodiscard]] bool shouldEscalate(const TavrinDiagnosticsEventClassification& classification,
                                    const platform::foundation::Date& at, double window = defaultWindow,
                                    std::int64_t windowThreshold = defaultWindowThreshold,
                                    std::int64_t launchThreshold = defaultLaunchThreshold);

  friend bool operator==(const TavrinDiagnosticsSuppressionState&, const TavrinDiagnosticsSuppressionState&) = default;
};

}  // namespace tavrin::diagnostics
