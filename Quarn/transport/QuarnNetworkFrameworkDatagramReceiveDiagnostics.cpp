#include "Quarn/transport/QuarnNetworkFrameworkDatagramReceiveDiagnostics.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Quarn/foundation/QuarnLogger.hpp"

namespace quarn {

namespace {

double sampleMs(double from, double to) { return std::max(0.0, to - from) * 1000.0; }

std::string formatMs(double value) {
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), "%.1f", value);
  return std::string(text.data()) + "ms";
}

}  // namespace

void QuarnNetworkFrameworkDatagramReceiveDiagnostics::Histogram::record(double x) {
  if (!std::isfinite(x) || x < 0 || x > 1000) return;
  ++sampleCount;
  maximumMs = std::max(maximumMs, x);
  for (std::size_t i = 0; i < bucketUpperBoundsMs.size(); ++i) {
    if (x <= bucketUpperBoundsMs[i]) {
      ++bucketCounts[i];
      return;
    }
  }
}

double QuarnNetworkFrameworkDatagramReceiveDiagnostics::Histogram::percentile(double q) const {
  if (sampleCount == 0) return 0;
  q = std::clamp(q, 0.0, 1.0);
  auto rank = static_cast<std::uint64_t>(std::ceil(static_cast<double>(sampleCount) * q));
  if (rank == 0) rank = 1;
  std::uint64_t running = 0;
  for (std::size_t i = 0; i < bucketCounts.size(); ++i) {
    running += bucketCounts[i];
    if (running >= rank) return bucketUpperBoundsMs[i];
  }
  return bucketUpperBoundsMs.back();
}

void QuarnNetworkFrameworkDatagramReceiveDiagnostics::recordRegistration(double at) {
  std::lock_guard guard(lock_);
  currentRegistrationAt_ = at;
  if (lastCallbackAt_) rearmGap_.record(sampleMs(*lastCallbackAt_, at));
}

void QuarnNetworkFrameworkDatagramReceiveDiagnostics::recordCallback(double at) {
  std::lock_guard guard(lock_);
  ++callbackCount_;
  if (lastCallbackAt_) callbackGap_.record(sampleMs(*lastCallbackAt_, at));
  if (currentRegistrationAt_) armToCallback_.record(sampleMs(*currentRegistrationAt_, at));
  currentRegistrationAt_.reset();
  lastCallbackAt_ = at;
  if (!lastLogAt_) lastLogAt_ = at;
}

void QuarnNetworkFrameworkDatagramReceiveDiagnostics::recordConsumerResume(
    double afterCallbackAt, QuarnNetworkFrameworkDatagramReceiveStrategy strategy, double at) {
  Snapshot summary;
  LogWriter writer;
  {
    std::lock_guard guard(lock_);
    callbackToResume_.record(sampleMs(afterCallbackAt, at));
    if (!lastLogAt_ || at - *lastLogAt_ < 1.0 || callbackCount_ == 0) return;
    summary = snapshotLocked();
    callbackCount_ = 0;
    callbackGap_ = {};
    rearmGap_ = {};
    armToCallback_ = {};
    callbackToResume_ = {};
    lastLogAt_ = at;
    writer = logWriter_;
  }
  if (writer) return writer(logLine(strategy, summary));
  QuarnLogger::transport([&] { return logLine(strategy, summary); },
                         PLATFORM_CALL_SITE_NAMED("recordConsumerResume(afterCallbackAt:strategy:at:)"));
}

QuarnNetworkFrameworkDatagramReceiveDiagnostics::Snapshot QuarnNetworkFrameworkDatagramReceiveDiagnostics::snapshot()
    const {
  std::lock_guard guard(lock_);
  return snapshotLocked();
}

QuarnNetworkFrameworkDatagramReceiveDiagnostics::Snapshot
QuarnNetworkFrameworkDatagramReceiveDiagnostics::snapshotLocked() const {
  Snapshot s;
  s.callbackCount = callbackCount_;
  s.callbackGapP95Ms = callbackGap_.percentile(0.95);
  s.callbackGapP99Ms = callbackGap_.percentile(0.99);
  s.callbackGapMaxMs = callbackGap_.maximumMs;
  s.rearmGapP95Ms = rearmGap_.percentile(0.95);
  s.rearmGapP99Ms = rearmGap_.percentile(0.99);
  s.rearmGapMaxMs = rearmGap_.maximumMs;
  s.armToCallbackP95Ms = armToCallback_.percentile(0.95);
  s.armToCallbackP99Ms = armToCallback_.percentile(0.99);
  s.armToCallbackMaxMs = armToCallback_.maximumMs;
  s.callbackToResumeP95Ms = callbackToResume_.percentile(0.95);
  s.callbackToResumeP99Ms = callbackToResume_.percentile(0.99);
  s.callbackToResumeMaxMs = callbackToResume_.maximumMs;
  return s;
}

void QuarnNetworkFrameworkDatagramReceiveDiagnostics::setLogWriterForTesting(LogWriter writer) {
  std::lock_guard guard(lock_);
  logWriter_ = std::move(writer);
}

std::string QuarnNetworkFrameworkDatagramReceiveDiagnostics::logLine(QuarnNetworkFrameworkDatagramReceiveStrategy strategy,
                                                                    const Snapshot& s) {
  std::string line = "Datagram receive diagnostics strategy=" + std::string(platform::foundation::rawValue(strategy)) +
                     " callbacks=" + std::to_string(s.callbackCount);
  const std::pair<const char*, double> items[] = {
      {"callbackGapP95=", s.callbackGapP95Ms},           {"callbackGapP99=", s.callbackGapP99Ms},
      {"callbackGapMax=", s.callbackGapMaxMs},           {"rearmGapP95=", s.rearmGapP95Ms},
      {"rearmGapP99=", s.rearmGapP99Ms},                 {"rearmGapMax=", s.rearmGapMaxMs},
      {"armToCallbackP95=", s.armToCallbackP95Ms},       {"armToCallbackP99=", s.armToCallbackP99Ms},
      {"armToCallbackMax=", s.armToCallbackMaxMs},       {"callbackToResumeP95=", s.callbackToResumeP95Ms},
      {"callbackToResumeP99=", s.callbackToResumeP99Ms}, {"callbackToResumeMax=", s.callbackToResumeMaxMs},
  };
  for (const auto& [label, value] : items) line += std::string(" ") + label + formatMs(value);
  return line;
}

}  // namespace quarn
